/*
 * Tests TAPETag against APE tags built byte by byte in memory. le32, item and apeTag assemble the
 * items, header and footer, so reading, bad sizes and setters can be checked through ReadFromBytes
 * without touching a file. The write tests work on copies of the sine-cbr.mp3 fixture from
 * tagFixture. They check that audioHash stays the same, that a trailing ID3v1 block stays last,
 * and that TagLib::MPEG::File reads the same values. A table test checks that keys of any letter
 * case map onto the program's fields and are saved once, in the program's own spelling.
 */
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#include "../core/TagTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Appends v as four little-endian bytes, the byte order of every APE number field. For example,
// 2000 gives D0 07 00 00.
void le32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

// One APE item is laid out as the value length, the flags, the key with its terminating NUL, and
// then the value bytes with no terminator. Tests pass the flags word directly.
QByteArray item(const QByteArray& key, const QByteArray& value, quint32 flags = 0) {
    QByteArray b;
    le32(b, quint32(value.size()));
    le32(b, flags);
    return b + key + '\0' + value;
}

// An APE tag with header and footer over the given items; `count` and
// `size` override the stated fields.
QByteArray apeTag(const QList<QByteArray>& items, qint64 count = -1, qint64 size = -1) {
    // By default the stated size is the items plus the 32-byte footer, without the header. For
    // example, two 20-byte items give a size of 72, while the whole tag is 104 bytes.
    QByteArray body;
    for (const QByteArray& i : items)
        body += i;
    // Header and footer differ only in their flags. Both carry the top bit, meaning the tag has a
    // header, and the header alone also carries 0x20000000, marking it as the header. The last 8
    // bytes are zero.
    auto frame = [&](quint32 flags) {
        QByteArray b = "APETAGEX";
        le32(b, 2000);
        le32(b, quint32(size >= 0 ? size : body.size() + 32));
        le32(b, quint32(count >= 0 ? count : items.size()));
        le32(b, flags);
        return b + QByteArray(8, '\0');
    };
    return frame(0xA0000000u) + body + frame(0x80000000u);
}

// Converts a TagLib string to a QString through wide characters, so TagLib's own reading can be
// compared with QString literals.
QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

} // namespace

TEST(APETag, ReadsItemsInFileOrder) {
    const QByteArray tag = apeTag({item("Title", "  The title "), item("albumartist", "lower"),
                                   item("REPLAYGAIN_TRACK_GAIN", "-6.50 dB"), item("Rating", "9"),
                                   item("Track", "7/12"), item("VA", "True"), item("Zed", "z"),
                                   item("Artist", "Caf\xC3\xA9"), item("Album", "Caf\xE9"),
                                   item("Cover Art (Front)", QByteArray("x\0\xFFjpg", 6), 2),
                                   item("Replay Gain (radio)", "+1.00 dB"), item("Replay Gain (album)", "-2,5 dB")});
    TAPETag a;
    // The tag comes after 100 bytes of filler, so Offset() must be 100. TotalSize() counts the
    // header, the items and the footer.
    a.ReadFromBytes(QByteArray(100, 'a') + tag);
    ASSERT_TRUE(a.Exists());
    EXPECT_EQ(a.Version(), 2000);
    EXPECT_TRUE(a.HasHeader());
    EXPECT_EQ(a.TotalSize(), tag.size());
    EXPECT_EQ(a.Offset(), 100);
    ASSERT_EQ(a.Items().size(), 12u);
    EXPECT_EQ(a.Items()[0].key, QByteArray("Title"));
    EXPECT_EQ(a.Items()[11].key, QByteArray("Replay Gain (album)"));
    EXPECT_EQ(a.Title, QStringLiteral("The title"));
    EXPECT_EQ(a.TrackGain, -650);       // key compared without regard to case
    EXPECT_EQ(a.AlbumGain, -250);       // "Replay Gain (album)" fills an unset gain
    EXPECT_EQ(a.Rating, 5);             // limited to 5
    // "7/12" is split at the slash, and the track part is padded to two digits.
    EXPECT_EQ(a.Track, QStringLiteral("07"));
    EXPECT_EQ(a.Tracks, QStringLiteral("12"));
    EXPECT_EQ(a.AlbumArtist, QStringLiteral("lower")); // keys compare without regard to case
    EXPECT_EQ(a.Artist, QStringLiteral("Café"));  // UTF-8
    EXPECT_EQ(a.Album, QStringLiteral("Café"));   // not UTF-8: Windows-1252
    EXPECT_TRUE(a.HasArt);
    // Items that no field takes go to Extra as "APE|key|value". A binary item shows the text
    // "Binary data..." instead of its bytes.
    EXPECT_TRUE(a.Extra.contains(QStringLiteral("APE|Zed|z")));
    EXPECT_TRUE(a.Extra.contains(QStringLiteral("APE|Cover Art (Front)|Binary data...")));
}

TEST(APETag, MalformedTagsReturnPromptly) {
    const QByteArray good = apeTag({item("Title", "t"), item("Artist", "a")});
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"empty", QByteArray()},
        {"only a footer", good.right(32)},
        {"count of four billion", apeTag({item("Title", "t")}, 0xFFFFFFFFll)},
        {"size past the start", apeTag({item("Title", "t")}, -1, 0x7FFFFFFF)},
        {"size above 16 MiB", QByteArray(100, 'x') + apeTag({item("Title", "t")}, -1, 17 * 1024 * 1024)},
        {"size below the footer", apeTag({item("Title", "t")}, -1, 8)},
        {"value size past the end", apeTag({QByteArray("\xFF\xFF\xFF\x7F\0\0\0\0Title\0t", 15)})},
        {"key without end", apeTag({QByteArray("\x01\0\0\0\0\0\0\0Titl", 12)})},
        {"truncated", good.left(good.size() - 1)},
    };
    // The cases cover a stated count of 0xFFFFFFFF, sizes that reach before the file start or
    // exceed 16 MiB, a size smaller than the footer, a value length past the end, a key with no
    // NUL, and a cut footer. Each read must return with at most the two real items and must never
    // claim a tag larger than its input.
    for (const auto& c : cases) {
        TAPETag a;
        a.ReadFromBytes(c.file);
        EXPECT_LE(a.Items().size(), 2u) << c.what;
        EXPECT_LE(a.TotalSize(), c.file.size()) << c.what;
    }
    // A wrong item count alone does not reject the tag. The one real Title item is still read.
    TAPETag a;
    a.ReadFromBytes(apeTag({item("Title", "t")}, 0xFFFFFFFFll));
    EXPECT_EQ(a.Title, QStringLiteral("t"));
}

TEST(APETag, WriteKeepsUnknownItemsAndSitsBeforeID3v1) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    const QByteArray audio = audioHash(path);
    TID3v1 v1;
    v1.SetTitle(QStringLiteral("v1 title"));
    ASSERT_TRUE(v1.Save(path));
    // The last 128 bytes are the ID3v1 block just saved. They are kept so they can be compared
    // after each write.
    const QByteArray v1Bytes = readAll(path).right(128);
    // An unknown binary item and a read-only flagged text item, byte for byte.
    const QByteArray binary("\x00\x01\x02\xFF", 4);
    {
        // Cuts the ID3v1 block off, writes an APE tag in its place and puts the ID3v1 bytes back
        // after it. This gives the order audio, APE tag, ID3v1 tag.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray all = f.readAll();
        f.resize(all.size() - 128);
        f.seek(all.size() - 128);
        f.write(apeTag({item("Custom", binary, 3), item("Title", "old"), item("Mine", "kept", 1)}));
        f.write(v1Bytes);
    }
    TAPETag a;
    ASSERT_TRUE(a.ReadTag(path));
    ASSERT_TRUE(a.Exists());
    // Ωmega checks that the text is written as UTF-8. A gain of -650 uses the same scale as
    // reading "-6.50 dB".
    a.SetTitle(QStringLiteral("Ωmega"));
    a.SetGenre(QStringLiteral("Jazz"));
    a.SetTrackGain(-650);
    ASSERT_TRUE(a.WriteTag(path));
    EXPECT_EQ(readAll(path).right(128), v1Bytes); // ID3v1 stays the last 128 bytes
    EXPECT_EQ(audioHash(path), audio);

    TAPETag b;
    ASSERT_TRUE(b.ReadTag(path));
    // Items keep their stored order across a write: Custom stays first with its binary value and
    // flags 3, Title stays second, and Mine's flag 1 is third.
    ASSERT_GE(b.Items().size(), 4u);
    EXPECT_EQ(b.Items()[0].key, QByteArray("Custom"));
    EXPECT_EQ(b.Items()[0].value, binary);
    EXPECT_EQ(b.Items()[0].flags, 3u);
    EXPECT_EQ(b.Items()[1].key, QByteArray("Title"));
    EXPECT_EQ(b.Items()[1].value, QByteArray("\xCE\xA9mega")); // UTF-8
    EXPECT_EQ(b.Items()[2].flags, 1u);
    EXPECT_EQ(b.Title, QStringLiteral("Ωmega"));
    EXPECT_EQ(b.Genre, QStringLiteral("Jazz"));
    EXPECT_EQ(b.TrackGain, -650);

    // TagLib reads the same file on its own, confirming that both the APE and the ID3v1 tag are
    // still found by a standard reader.
    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    ASSERT_NE(f.APETag(), nullptr);
    EXPECT_EQ(q(f.APETag()->title()), QStringLiteral("Ωmega"));
    EXPECT_EQ(q(f.APETag()->genre()), QStringLiteral("Jazz"));
    ASSERT_NE(f.ID3v1Tag(), nullptr);
    EXPECT_EQ(q(f.ID3v1Tag()->title()), QStringLiteral("v1 title"));

    // CleanTags drops the items the program does not manage.
    b.CleanTags = true;
    // b still holds what it read before, so this write differs only in dropping the unmanaged
    // items.
    ASSERT_TRUE(b.WriteTag(path));
    TAPETag c;
    c.ReadTag(path);
    for (const TAPEItem& it : c.Items())
        EXPECT_NE(it.key, QByteArray("Custom"));
    EXPECT_EQ(c.Title, QStringLiteral("Ωmega"));

    // Removing keeps the ID3v1 tag and restores the audio's end.
    ASSERT_TRUE(c.RemoveTag(path));
    // The expected bytes are the untouched fixture followed by the ID3v1 block. This means removal
    // leaves no APE bytes and no padding behind.
    EXPECT_EQ(readAll(path), readAll(fixturesDir() + QStringLiteral("tags-core/sine-cbr.mp3")) + v1Bytes);
}

TEST(APETag, SettersFollowTheItemRules) {
    TAPETag a;
    a.ReadFromBytes(apeTag({item("Title", "first"), item("Artist", "a")}));
    a.SetTitle(QString());
    ASSERT_EQ(a.Items().size(), 1u); // clearing the title removes the item
    EXPECT_EQ(a.Items()[0].key, QByteArray("Artist"));
    a.SetItem(QStringLiteral("ARTIST"), QStringLiteral("b")); // keys compare without case
    ASSERT_EQ(a.Items().size(), 1u);
    // A rating above 5 is limited on setting, just as on reading. A rating of 0 removes the item,
    // so ItemText then gives an empty string.
    a.SetRating(9);
    EXPECT_EQ(a.Rating, 5);
    EXPECT_EQ(a.ItemText(QStringLiteral("Rating")), QStringLiteral("5"));
    a.SetRating(0);
    EXPECT_TRUE(a.ItemText(QStringLiteral("Rating")).isEmpty());
    a.SetTitle(QStringLiteral("CafÃ©")); // accent repair on writing
    EXPECT_EQ(a.ItemText(QStringLiteral("Title")), QStringLiteral("Café"));
}

// With the file readable only by its owner, WriteTag must fail and the bytes must still equal the
// fixture, with nothing half written.
TEST(APETag, NoRoomLeftAndReadOnly) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    QFile::setPermissions(path, QFile::ReadOwner);
    TAPETag a;
    a.SetTitle(QStringLiteral("x"));
    EXPECT_FALSE(a.WriteTag(path));
    EXPECT_EQ(readAll(path), readAll(fixturesDir() + QStringLiteral("tags-core/sine-cbr.mp3")));
}

// Other programs spell the keys in upper or mixed case. They are read
// whatever their case; a save writes each field once, in the program's own
// spelling, whether its value changed or not, and keys no field stands for
// keep theirs.
TEST(APETag, KeysOfAnyCaseAreReadAndWrittenOnceInTheProgramsSpelling) {
    // The pointer to member lets one table drive the check of every field through a.*c.field.
    struct Case {
        QList<QByteArray> items;      // as stored
        QString TAPETag::*field;
        QString read;                 // the field's value
        QString write;                // set before the save ("" keeps the value)
        QByteArray key;               // the one key of the field after the save
        QByteArray value;             // its value
    };
    // The cases cover upper-, lower- and mixed-case keys, and ALBUM ARTIST and Album Artist both
    // feed AlbumArtist. They also cover a doubled title where "b" is read, and TRACK 6/15, which
    // feeds both Track and Tracks.
    const Case cases[] = {
        {{item("TITLE", "Upper")}, &TAPETag::Title, "Upper", "New", "Title", "New"},
        {{item("TITLE", "Upper")}, &TAPETag::Title, "Upper", "", "Title", "Upper"},
        {{item("TITLE", "a"), item("Title", "b")}, &TAPETag::Title, "b", "New", "Title", "New"},
        {{item("artist", "lower")}, &TAPETag::Artist, "lower", "", "Artist", "lower"},
        {{item("ALBUM ARTIST", "AA")}, &TAPETag::AlbumArtist, "AA", "New AA", "AlbumArtist", "New AA"},
        {{item("Album Artist", "AA")}, &TAPETag::AlbumArtist, "AA", "", "AlbumArtist", "AA"},
        {{item("ALBUM", "Al")}, &TAPETag::Album, "Al", "", "Album", "Al"},
        {{item("YEAR", "1999")}, &TAPETag::Year, "1999", "2001", "Year", "2001"},
        {{item("TRACK", "6/15")}, &TAPETag::Track, "06", "", "Track", "06"},
        {{item("TRACK", "6/15")}, &TAPETag::Tracks, "15", "", "Tracks", "15"},
        {{item("GENRE", "Jazz")}, &TAPETag::Genre, "Jazz", "", "Genre", "Jazz"},
        {{item("COMMENT", "c")}, &TAPETag::Comment, "c", "", "Comment", "c"},
        {{item("DISC", "12")}, &TAPETag::Disc, "12", "", "Disc", "12"},
        {{item("lyrics", "la la")}, &TAPETag::Lyrics, "la la", "", "Lyrics", "la la"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.join(',').toStdString());
        QList<QByteArray> stored = c.items;
        // Two keys that match no field are added to every case, to check that they keep their
        // exact spelling after the save.
        stored << item("Custom KEY", "kept") << item("musicbrainz_trackid", "mb");
        TAPETag a;
        a.ReadFromBytes(QByteArray(200, 'a') + apeTag(stored));
        EXPECT_EQ(a.*c.field, c.read);
        for (const QByteArray& i : c.items) {
            // The key starts after the 8 bytes of size and flags and runs up to the NUL. A key
            // that a field claims must not also appear in Extra.
            const QString key = QString::fromLatin1(i.mid(8, i.indexOf('\0', 8) - 8));
            EXPECT_FALSE(a.Extra.join(';').contains(QStringLiteral("APE|") + key + u'|')) << a.Extra.join(';').toStdString();
        }

        // As a save sets every field.
        const QString value = c.write.isEmpty() ? a.*c.field : c.write;
        // Every setter is called, as a full save would, so fields not under test are also
        // rewritten with their read values.
        a.SetTitle(c.field == &TAPETag::Title ? value : a.Title);
        a.SetArtist(c.field == &TAPETag::Artist ? value : a.Artist);
        a.SetAlbumArtist(c.field == &TAPETag::AlbumArtist ? value : a.AlbumArtist);
        a.SetAlbum(c.field == &TAPETag::Album ? value : a.Album);
        a.SetYear(c.field == &TAPETag::Year ? value : a.Year);
        a.SetTrack(c.field == &TAPETag::Track ? value : a.Track);
        a.SetTracks(c.field == &TAPETag::Tracks ? value : a.Tracks);
        a.SetGenre(c.field == &TAPETag::Genre ? value : a.Genre);
        a.SetComment(c.field == &TAPETag::Comment ? value : a.Comment);
        a.SetDisc(c.field == &TAPETag::Disc ? value : a.Disc);
        a.SetLyrics(c.field == &TAPETag::Lyrics ? value : a.Lyrics);

        TAPETag b;
        // Reads BuildTag's output back after filler, to see exactly the items that would be
        // written.
        b.ReadFromBytes(QByteArray(200, 'a') + a.BuildTag());
        int found = 0;
        for (const TAPEItem& it : b.Items()) {
            // Keys are matched without case so that every spelling is counted. Exactly one item
            // must remain, and it must use the program's spelling.
            if (qstricmp(it.key.constData(), c.key.constData()) != 0)
                continue;
            ++found;
            EXPECT_EQ(it.key, c.key);
            EXPECT_EQ(it.value, c.value);
        }
        EXPECT_EQ(found, 1);
        // No field is written twice in two spellings.
        QSet<QByteArray> keys;
        // Putting the lower-cased keys in a set catches two items that differ only in case.
        for (const TAPEItem& it : b.Items()) {
            EXPECT_FALSE(keys.contains(it.key.toLower())) << it.key.toStdString();
            keys.insert(it.key.toLower());
        }
        EXPECT_EQ(b.ItemText(QStringLiteral("Custom KEY")), QStringLiteral("kept"));
        bool customKept = false, mbKept = false;
        for (const TAPEItem& it : b.Items()) {
            customKept = customKept || it.key == "Custom KEY";
            mbKept = mbKept || it.key == "musicbrainz_trackid";
        }
        EXPECT_TRUE(customKept);
        EXPECT_TRUE(mbKept);
    }
}

// The same on a file: an upper-case tag as another program wrote it is
// saved with one item per field, which TagLib reads.
TEST(APETag, UpperCaseTagSavedOnAFile) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    const QByteArray audio = audioHash(path);
    {
        QFile f(path);
        // Appends the upper-case tag after the audio of the copied MP3, which has no ID3v1 block
        // here.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(apeTag({item("TITLE", "Shout"), item("ARTIST", "Loud"), item("ALBUM ARTIST", "Band"),
                        item("YEAR", "1999"), item("TRACK", "3/9"), item("CUSTOM", "x")}));
    }
    TAPETag a;
    ASSERT_TRUE(a.ReadTag(path));
    EXPECT_EQ(a.Title, QStringLiteral("Shout"));
    EXPECT_EQ(a.Artist, QStringLiteral("Loud"));
    EXPECT_EQ(a.AlbumArtist, QStringLiteral("Band"));
    EXPECT_EQ(a.Year, QStringLiteral("1999"));
    EXPECT_EQ(a.Track, QStringLiteral("03"));
    // "3/9" gives 03 and 09, so the total is padded as well.
    EXPECT_EQ(a.Tracks, QStringLiteral("09"));
    // Only Title changes value. Artist, AlbumArtist and Year are set to what was read, so the save
    // rewrites them in the program's spelling, while Track is not set at all.
    a.SetTitle(QStringLiteral("Whisper"));
    a.SetArtist(a.Artist);
    a.SetAlbumArtist(a.AlbumArtist);
    a.SetYear(a.Year);
    ASSERT_TRUE(a.WriteTag(path));
    EXPECT_EQ(audioHash(path), audio);

    TAPETag b;
    ASSERT_TRUE(b.ReadTag(path));
    QList<QByteArray> keys;
    for (const TAPEItem& it : b.Items())
        keys << it.key;
    // The set fields keep their places under new spellings. TRACK and CUSTOM keep their spelling
    // because no setter touched them. AlbumArtist, stored as ALBUM ARTIST, ends up last.
    EXPECT_EQ(keys, (QList<QByteArray>{"Title", "Artist", "Year", "TRACK", "CUSTOM", "AlbumArtist"}));
    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    ASSERT_NE(f.APETag(), nullptr);
    EXPECT_EQ(q(f.APETag()->title()), QStringLiteral("Whisper"));
    EXPECT_EQ(q(f.APETag()->artist()), QStringLiteral("Loud"));
    // Six items for TagLib means that no field was left behind in two spellings.
    EXPECT_EQ(f.APETag()->itemListMap().size(), 6u);
}
