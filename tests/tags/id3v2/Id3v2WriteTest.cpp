// Writing ID3v2 tags: every write read back by TagLib field by field and by
// our own reader, the audio bytes untouched, the padding rule, removal of
// stacked tags, gains, and failures that leave the file as it was.

#include "Id3v2TestUtil.h"

#include "tags/formats/id3v2/Id3v2.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv::tags;
using namespace id3test;

namespace {

// Sets every field the record carries to a distinct, non-empty value so that each frame written
// can be checked on its own. Gains are whole numbers that TagLib later shows divided by 100: -650
// becomes "-6.50 dB" and 125 becomes "1.25 dB". Lyrics keep a CRLF so that line endings are
// compared too.
TTAGRec sampleRecord() {
    TTAGRec r;
    r.Title = "A Title";
    r.Artist = "The Artist";
    r.AlbumArtist = "Album Artist";
    r.Album = "The Album";
    r.Year = "2021";
    r.Genre = "Jazz";
    r.Comment = "plain comment";
    r.Track = "03";
    r.Tracks = "12";
    r.Disc = "01";
    r.Discs = "02";
    r.Group = "grp";
    r.Mood = "mellow";
    r.Tempo = 120;
    r.Memo = "memo text";
    r.Lyrics = "la la\r\nla";
    r.Rating = 4;
    r.AlbumRating = 3;
    r.TrackGain = -650;
    r.AlbumGain = 125;
    r.TrackPeak = "0.988831";
    r.AlbumPeak = "1.000000";
    return r;
}

// Reads the file, puts the record in, writes with the given options.
void write(const QString& path, const TTAGRec& rec, int version = 3, bool removePictures = false,
           bool clean = false, bool rewrite = false) {
    // Reads the file first, so frames that the record does not cover come from the file and go
    // back into the new tag. ASSERT_TRUE ends only this helper on failure, not the calling test,
    // so a failed read still lets the test's own checks run.
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadTag(path));
    id3.FromRecord(rec);
    id3.Id3v2Version = version;
    id3.RemovePictures = removePictures;
    id3.CleanTags = clean;
    id3.RewriteTag = rewrite;
    EXPECT_TRUE(id3.WriteTag(path));
}

// Returns an empty record with a failed expectation when the read fails, so callers compare
// against defaults rather than crash.
TTAGRec read(const QString& path) {
    TID3v2 id3;
    EXPECT_TRUE(id3.ReadTag(path));
    TTAGRec rec;
    id3.ToRecord(rec);
    return rec;
}

// TagLib's field list for a TXXX frame holds the description first and the value second. A missing
// frame or a frame without a value gives an empty string, so comparing with "" checks that the
// frame is absent.
QString userText(TagLib::ID3v2::Tag* tag, const char* desc) {
    auto* f = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, desc);
    if (!f || f->fieldList().size() < 2)
        return {};
    return tl(f->fieldList()[1]);
}

// Decodes the syncsafe tag size in header bytes 6 to 9, which carry 7 bits each. For example, 4096
// is stored as 00 00 20 00: 0x20 shifted left by 7 gives 4096. The size counts the frames and
// padding but not the 10-byte header.
std::uint32_t sizeField(const QByteArray& b) {
    return (std::uint32_t(std::uint8_t(b[6])) << 21) | (std::uint32_t(std::uint8_t(b[7])) << 14) |
           (std::uint32_t(std::uint8_t(b[8])) << 7) | std::uint32_t(std::uint8_t(b[9]));
}

} // namespace

class Id3v2WriteVersions : public ::testing::TestWithParam<int> {};

TEST_P(Id3v2WriteVersions, TagLibReadsEveryField) {
    const int version = GetParam();
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    const QByteArray audio = kvtest::readAll(path);
    write(path, sampleRecord(), version);

    TagLibView v(path);
    ASSERT_TRUE(v.tag());
    EXPECT_EQ(v.version(), version);
    EXPECT_EQ(v.text("TIT2"), "A Title");
    EXPECT_EQ(v.text("TPE1"), "The Artist");
    EXPECT_EQ(v.text("TALB"), "The Album");
    EXPECT_EQ(v.text("TCON"), "Jazz");
    // Track and total count are joined into one TRCK value, and disc and disc count into TPOS, in
    // the same way.
    EXPECT_EQ(v.text("TRCK"), "03/12");
    EXPECT_EQ(v.text("TPOS"), "01/02");
    EXPECT_EQ(v.text("TBPM"), "120");
    EXPECT_EQ(v.text("TDRC"), "2021"); // TagLib shows TYER of v2.3 as TDRC
    EXPECT_EQ(v.text("TDGR"), "grp");
    EXPECT_EQ(v.text("TDMD"), "mellow");
    EXPECT_EQ(v.count("MEMO"), 1); // our own frame: TagLib keeps it as an unknown frame
    EXPECT_EQ(v.count("TPE2"), 0); // the file had none: none appears
    EXPECT_EQ(v.count("POPM"), 0);
    auto* tag = v.tag();
    EXPECT_EQ(tl(tag->comment()), "plain comment");
    const auto uslt = tag->frameListMap()["USLT"];
    ASSERT_EQ(uslt.size(), 1u);
    auto* lyr = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(uslt.front());
    ASSERT_TRUE(lyr);
    EXPECT_EQ(tl(lyr->text()), "la la\r\nla");
    EXPECT_EQ(QByteArray(lyr->language().data(), 3), "eng");
    EXPECT_EQ(userText(tag, "ALBUM ARTIST"), "Album Artist");
    EXPECT_EQ(userText(tag, "RATING"), "4");
    EXPECT_EQ(userText(tag, "ALBUM RATING"), "3");
    EXPECT_EQ(userText(tag, "REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");
    EXPECT_EQ(userText(tag, "REPLAYGAIN_ALBUM_GAIN"), "1.25 dB");
    EXPECT_EQ(userText(tag, "REPLAYGAIN_TRACK_PEAK"), "0.988831");
    EXPECT_EQ(userText(tag, "REPLAYGAIN_ALBUM_PEAK"), "1.000000");
    // There are seven TXXX frames: ALBUM ARTIST, RATING, ALBUM RATING and the four REPLAYGAIN
    // values. No other field of the sample record may produce one.
    EXPECT_EQ(tag->frameListMap()["TXXX"].size(), 7u);
    // TagLib finds the same audio.
    TagLib::MPEG::File withAudio(QFile::encodeName(path).constData(), true);
    // Opening with audio properties makes TagLib look for MPEG frames after the tag. This fails if
    // the written tag size is wrong.
    ASSERT_TRUE(withAudio.audioProperties());
    EXPECT_EQ(withAudio.audioProperties()->sampleRate(), 8000);

    // Our reader gives the record back.
    const TTAGRec r = read(path);
    const TTAGRec s = sampleRecord();
    // TagVersion follows the version the tag was written in, for example "v2.4" when the parameter
    // is 4.
    EXPECT_EQ(r.TagVersion, QStringLiteral("v2.%1").arg(version));
    EXPECT_EQ(r.Title, s.Title);
    EXPECT_EQ(r.Artist, s.Artist);
    EXPECT_EQ(r.AlbumArtist, s.AlbumArtist);
    EXPECT_EQ(r.Album, s.Album);
    EXPECT_EQ(r.Year, s.Year);
    EXPECT_EQ(r.Genre, s.Genre);
    EXPECT_EQ(r.Comment, s.Comment);
    EXPECT_EQ(r.Track, s.Track);
    EXPECT_EQ(r.Tracks, s.Tracks);
    EXPECT_EQ(r.Disc, s.Disc);
    EXPECT_EQ(r.Discs, s.Discs);
    EXPECT_EQ(r.Group, s.Group);
    EXPECT_EQ(r.Mood, s.Mood);
    EXPECT_EQ(r.Tempo, s.Tempo);
    EXPECT_EQ(r.Memo, s.Memo);
    EXPECT_EQ(r.Lyrics, s.Lyrics);
    EXPECT_EQ(r.Rating, s.Rating);
    EXPECT_EQ(r.AlbumRating, s.AlbumRating);
    EXPECT_EQ(r.TrackGain, s.TrackGain);
    EXPECT_EQ(r.AlbumGain, s.AlbumGain);
    EXPECT_EQ(r.TrackPeak, s.TrackPeak);
    EXPECT_EQ(r.AlbumPeak, s.AlbumPeak);
    EXPECT_TRUE(r.HasLyrics && r.HasMemo && r.HasComment);
    // Tempo and memo frames are also listed as Extra lines.
    EXPECT_EQ(*r.Extra, (QStringList{"TBPM|BPM|120", "MEMO||memo text"})) << r.Extra->join("\n").toStdString();

    // The audio is untouched, and the tag starts where it should.
    EXPECT_EQ(sha(audioOf(path)), sha(audio));
    // A second save of the same record changes nothing at all.
    const QByteArray once = kvtest::readAll(path);
    // Writing back the record exactly as it was read must produce an identical file. This includes
    // the padding, the frame order and the encodings.
    write(path, r, version);
    EXPECT_EQ(kvtest::readAll(path), once);
}

TEST_P(Id3v2WriteVersions, UnicodeTextRoundTrip) {
    const int version = GetParam();
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    TTAGRec rec;
    rec.Title = QStringLiteral("Ærø café");                // fits Latin-1: encoding 0
    rec.Artist = QStringLiteral("Чайковский");             // Cyrillic
    rec.Album = QStringLiteral("東京 € 🎵");               // CJK, euro, outside the BMP
    rec.Comment = QStringLiteral("naïve – “quoted”");
    rec.AlbumArtist = QStringLiteral("Björk & 坂本");
    rec.Lyrics = QStringLiteral("Ünïcödé\r\n第二行");
    rec.TrackPeak = QStringLiteral("0.5");
    // Only the fields set here go into the file, so the empty fields must not add frames that
    // would disturb the lookups below.
    write(path, rec, version);

    TagLibView v(path);
    EXPECT_EQ(v.text("TIT2"), rec.Title);
    EXPECT_EQ(v.text("TPE1"), rec.Artist);
    EXPECT_EQ(v.text("TALB"), rec.Album);
    EXPECT_EQ(tl(v.tag()->comment()), rec.Comment);
    EXPECT_EQ(userText(v.tag(), "ALBUM ARTIST"), rec.AlbumArtist);
    const auto uslt = v.tag()->frameListMap()["USLT"];
    ASSERT_EQ(uslt.size(), 1u);
    // USLT's toString gives the lyrics text, so both the CRLF and the mixed scripts must survive.
    EXPECT_EQ(tl(uslt.front()->toString()), rec.Lyrics);
    EXPECT_EQ(userText(v.tag(), "REPLAYGAIN_TRACK_PEAK"), "0.5");
    const TTAGRec r = read(path);
    EXPECT_EQ(r.Title, rec.Title);
    EXPECT_EQ(r.Artist, rec.Artist);
    EXPECT_EQ(r.Album, rec.Album);
    EXPECT_EQ(r.Comment, rec.Comment);
    EXPECT_EQ(r.AlbumArtist, rec.AlbumArtist);
    EXPECT_EQ(r.Lyrics, rec.Lyrics);

    // Encodings: 0 when the text fits Latin-1, else UTF-16 with BOM (v2.3) or UTF-8 (v2.4).
    const auto* title = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(v.tag()->frameListMap()["TIT2"].front());
    const auto* artist = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(v.tag()->frameListMap()["TPE1"].front());
    ASSERT_TRUE(title && artist);
    EXPECT_EQ(title->textEncoding(), TagLib::String::Latin1);
    // Cyrillic does not fit Latin-1, so this frame shows which wide encoding the version uses.
    EXPECT_EQ(artist->textEncoding(), version == 4 ? TagLib::String::UTF8 : TagLib::String::UTF16);
}

TEST_P(Id3v2WriteVersions, FrameSizesFollowTheVersion) {
    // v2.4 frame sizes are syncsafe, v2.3 plain: a 300-byte frame tells them apart.
    const int version = GetParam();
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    TTAGRec rec;
    // 299 characters plus the one encoding byte make a 300-byte frame body. That is over 127, so
    // the two size encodings differ: syncsafe is 00 00 02 2C (2*128+44) and plain is 00 00 01 2C.
    rec.Title = QString(299, QLatin1Char('t'));
    rec.Artist = "after";
    write(path, rec, version);
    const QByteArray b = kvtest::readAll(path);
    const qsizetype at = b.indexOf("TIT2");
    ASSERT_GT(at, 0);
    const QByteArray size = b.mid(at + 4, 4);
    EXPECT_EQ(size, version == 4 ? syncsafe(300) : be32(300));
    // TagLib parses frames by the size rule of the version, so reading both the long title and the
    // following TPE1 proves that the next frame starts where the size says it does.
    EXPECT_EQ(TagLibView(path).text("TIT2").size(), 299);
    EXPECT_EQ(TagLibView(path).text("TPE1"), "after");
    EXPECT_EQ(read(path).Artist, "after");
}

INSTANTIATE_TEST_SUITE_P(V23AndV24, Id3v2WriteVersions, ::testing::Values(3, 4));

TEST(Id3v2Write, VersionIsTheCallersAndDefaultsTo23) {
    QTemporaryDir dir;
    // ffmpeg wrote v2.4; a write with the default options gives v2.3.
    const QString path = sineFixture(dir, "ffmpeg-v24.mp3");
    TID3v2 id3;
    // The default holds before any file is read, and the later read of a v2.4 tag does not change
    // it.
    EXPECT_EQ(id3.Id3v2Version, 3);
    ASSERT_TRUE(id3.ReadTag(path));
    EXPECT_TRUE(id3.WriteTag(path));
    EXPECT_EQ(TagLibView(path).version(), 3);
    // Its UTF-8 frames became UTF-16 (v2.3 has no UTF-8), text intact.
    EXPECT_EQ(TagLibView(path).text("TIT2"), QStringLiteral("Grüße aus Köln ✓"));
    EXPECT_EQ(TagLibView(path).text("TSSE"), "Lavf59.27.100");
    // A v2.3 file written with the defaults stays v2.3.
    const QString p3 = sineFixture(dir, "lame-v23.mp3");
    // The same object is reused, so ReadTag must replace the state left by the first file.
    ASSERT_TRUE(id3.ReadTag(p3));
    id3.SetTitle("changed");
    EXPECT_TRUE(id3.WriteTag(p3));
    EXPECT_EQ(TagLibView(p3).version(), 3);
    EXPECT_EQ(TagLibView(p3).text("TIT2"), "changed");
}

TEST(Id3v2Write, SetterRulesAndTheSpecialFrames) {
    QTemporaryDir dir;
    // Each frame here exercises one rule: a rating above the limit, frames kept as they are,
    // frames that are dropped, a track number without padding, and two frames that must survive
    // byte for byte.
    const QByteArray frames = frame(3, "TXXX", txxx("RATING", "7")) + frame(3, "TCOM", text("Old Comp")) +
                              frame(3, "TPE2", text("Old Band")) + frame(3, "POPM", QByteArray("a@b\0\xFF\0\0\0\1", 9)) +
                              frame(3, "TDRA", text("2")) + frame(3, "TDVA", text("True")) +
                              frame(3, "TDGR", text("g")) + frame(3, "TDMD", text("m")) +
                              frame(3, "TRCK", text("3/12")) + frame(3, "UFID", QByteArray("owner\0id-bytes", 14)) +
                              frame(3, "TXXX", txxx("Keep Me", "yes"));
    // The tag is built as v2.3 with 200 bytes of padding after the frames.
    const QString path = fileWithTag(dir, tag(3, frames, 200));
    const QByteArray audio = audioOf(path);
    TID3v2 id3;
    ASSERT_TRUE(id3.ReadTag(path));
    EXPECT_EQ(id3.Rating(), 7);
    // Feeding back the rating that was read, 7, stores 5, which is the upper limit.
    id3.SetRating(id3.Rating()); // limited to 5 on the way in
    id3.SetAlbumArtist("New AA");
    id3.SetTitle("  padded  ");
    EXPECT_TRUE(id3.WriteTag(path));
    TagLibView v(path);
    EXPECT_EQ(userText(v.tag(), "RATING"), "5");
    EXPECT_EQ(v.text("TCOM"), "Old Comp"); // the composer is the file's own
    EXPECT_EQ(v.text("TPE2"), "New AA");   // the band follows the album artist
    EXPECT_EQ(v.text("TIT2"), "padded");
    // "3/12" was read and is written zero-padded to two digits, as in the record's "03".
    EXPECT_EQ(v.text("TRCK"), "03/12");
    // Another player's rating stays with its bytes.
    EXPECT_TRUE(kvtest::readAll(path).contains(frame(3, "POPM", QByteArray("a@b\0\xFF\0\0\0\1", 9))));
    // TDRA and TDVA were present before the save and are absent afterwards.
    EXPECT_EQ(v.count("TDRA"), 0);
    EXPECT_EQ(v.count("TDVA"), 0);
    EXPECT_EQ(v.text("TDGR"), "g");
    EXPECT_EQ(v.text("TDMD"), "m");
    EXPECT_EQ(userText(v.tag(), "Keep Me"), "yes");
    // A frame we do not manage goes back with its bytes.
    EXPECT_TRUE(kvtest::readAll(path).contains(frame(3, "UFID", QByteArray("owner\0id-bytes", 14))));
    EXPECT_EQ(sha(audioOf(path)), sha(audio));
}

TEST(Id3v2Write, CleanTagsAndRemovePictures) {
    QTemporaryDir dir;
    const QByteArray pic = QByteArray("\0image/jpeg\0\3front\0", 19) + QByteArray(600, '\xAB');
    const QByteArray frames = frame(3, "TIT2", text("T")) + frame(3, "APIC", pic) +
                              frame(3, "TXXX", txxx("Other", "x")) + frame(3, "COMM", comm("Desc", "c")) +
                              frame(3, "TSSE", text("enc")) + frame(3, "TENC", text("me")) +
                              frame(3, "PRIV", QByteArray("o\0d", 3)) + frame(3, "WOAR", "http://a");
    const QString path = fileWithTag(dir, tag(3, frames, 100));
    const QByteArray audio = audioOf(path);
    TTAGRec rec = read(path);
    rec.Memo = "keep memo";
    rec.Tempo = 90;
    rec.Comment = "kept comment";

    // Without the options: pictures survive every save unchanged.
    write(path, rec, 3);
    EXPECT_TRUE(kvtest::readAll(path).contains(frame(3, "APIC", pic)));
    // In a v2.4 save the frame header changes, so only the body is searched for.
    write(path, rec, 4);
    EXPECT_TRUE(kvtest::readAll(path).contains(pic));
    EXPECT_EQ(TagLibView(path).count("TSSE"), 1);

    // CleanTags drops the frames the record does not manage: TSSE, TENC, PRIV, WOAR and the
    // foreign TXXX. The picture stays because RemovePictures is off.
    write(path, rec, 3, false, true);
    TagLibView v(path);
    EXPECT_EQ(v.count("APIC"), 1);
    EXPECT_EQ(v.count("TSSE"), 0);
    EXPECT_EQ(v.count("TENC"), 0);
    EXPECT_EQ(v.count("PRIV"), 0);
    EXPECT_EQ(v.count("WOAR"), 0);
    // The comment with the "Desc" description is gone, and the single COMM left is the record's
    // own comment.
    EXPECT_EQ(v.count("COMM"), 1);
    EXPECT_EQ(tl(v.tag()->comment()), "kept comment");
    EXPECT_EQ(userText(v.tag(), "Other"), "");
    EXPECT_EQ(v.count("MEMO"), 1);
    EXPECT_EQ(read(path).Memo, "keep memo");
    EXPECT_EQ(v.text("TBPM"), "90");

    // RemovePictures alone is enough to drop the APIC frame. HasArt then reads false.
    write(path, rec, 3, true);
    EXPECT_EQ(TagLibView(path).count("APIC"), 0);
    EXPECT_FALSE(read(path).HasArt);
    EXPECT_EQ(sha(audioOf(path)), sha(audio));
}

TEST(Id3v2Write, ITunNormRoundTrip) {
    QTemporaryDir dir;
    const QByteArray norm = " 000003E8 00000FA0 00000BB8 00001388 00024CA8 00024CA8 00004000 00007FFF 00024CA8 00024CA8";
    // The file's only gain data is this iTunNORM comment. The numbers are used only as text to
    // compare against.
    const QString path = fileWithTag(dir, tag(3, frame(3, "COMM", comm("iTunNORM", norm)), 50));
    TTAGRec rec = read(path);
    EXPECT_EQ(rec.TrackGain, 0);
    EXPECT_EQ(rec.AlbumGain, -602);
    rec.TrackGain = -650; // edited in the program
    // The gain edit must go back into the iTunNORM comment, because the file never had REPLAYGAIN
    // frames.
    write(path, rec);
    TagLibView v(path);
    EXPECT_EQ(v.tag()->frameListMap()["TXXX"].size(), 0u); // no REPLAYGAIN frames appear
    const TTAGRec back = read(path);
    EXPECT_EQ(back.TrackGain, -650);
    // The album gain was not edited and reads back unchanged after the comment is rewritten.
    EXPECT_EQ(back.AlbumGain, -602);
    EXPECT_EQ(back.TrackPeak, "0.500015");
    EXPECT_EQ(back.AlbumPeak, "1.000000"); // peaks do not drift from save to save
    EXPECT_EQ(userText(v.tag(), "REPLAYGAIN_TRACK_GAIN"), "");
    // The written numbers, as iTunes spells them.
    bool found = false;
    // Searches all COMM frames for the one described as iTunNORM, because the file may also hold
    // other comments.
    for (auto* f : v.tag()->frameListMap()["COMM"]) {
        auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f);
        if (c && tl(c->description()) == "iTunNORM") {
            found = true;
            EXPECT_EQ(tl(c->text()), " 00001173 00000F9F 00002B9F 0000270F 00024CA8 00024CA8 00004000 00007FFF "
                                     "00024CA8 00024CA8");
        }
    }
    EXPECT_TRUE(found);
}

TEST(Id3v2Write, PaddingRule) {
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    const QByteArray audio = kvtest::readAll(path);
    TTAGRec rec;
    rec.Title = QString(1000, QLatin1Char('a'));
    // 1000 Latin-1 characters plus the encoding byte and the 10-byte frame header make 1011 bytes,
    // which rounds up to 4096.
    write(path, rec);
    // A new tag: the frames' total rounded up to the next multiple of 4096 above it.
    QByteArray b = kvtest::readAll(path);
    EXPECT_EQ(sizeField(b), 4096u);
    // The file holds only the header, the 4096-byte tag and the untouched audio. No bytes are left
    // over from the old layout.
    EXPECT_EQ(b.size(), 10 + 4096 + audio.size());

    // Shrinking by 100 bytes: in place, same size, zero padding.
    rec.Title = QString(900, QLatin1Char('a'));
    // The frames shrink to 911 bytes and still fit, so the tag keeps its size and the freed 100
    // bytes become padding.
    write(path, rec);
    b = kvtest::readAll(path);
    EXPECT_EQ(sizeField(b), 4096u);
    EXPECT_EQ(b.size(), 10 + 4096 + audio.size());
    EXPECT_EQ(read(path).Title.size(), 900);

    // Growing beyond the old size: rewritten with new padding.
    rec.Title = QString(5000, QLatin1Char('a'));
    // 5011 bytes of frames do not fit in 4096, so the tag is rewritten and 5011 rounds up to 8192.
    write(path, rec);
    b = kvtest::readAll(path);
    EXPECT_EQ(sizeField(b), 8192u);
    EXPECT_EQ(read(path).Title.size(), 5000);

    // Shrinking by more than 4096 bytes: rewritten smaller.
    rec.Title = "short";
    // The padding would be 8192 minus 16, which is more than 4096, so the tag is rewritten at 4096
    // instead of kept.
    write(path, rec);
    b = kvtest::readAll(path);
    EXPECT_EQ(sizeField(b), 4096u);
    EXPECT_EQ(read(path).Title, "short");
    // After the shrink the audio starts directly after the smaller tag and still matches the
    // original bytes.
    EXPECT_EQ(b.mid(10 + 4096), audio);
}

TEST(Id3v2Write, InPlaceAndRewriteDecisions) {
    QTemporaryDir dir;
    // An old tag whose one frame takes 301 bytes, with some padding.
    const QByteArray frames = frame(3, "TIT2", text(QByteArray(290, 'x')));
    struct Case {
        const char* what;
        int oldPadding;
        int newTitle; // bytes of title text in the new tag
        bool remove, realign;
        bool inPlace;
        std::uint32_t newSize; // size field afterwards, 0 when no tag
    };
    // With 4096 bytes of padding the old tag is 4397 bytes and is kept in place. With 4097 it is
    // rewritten down to 4096. Realigning keeps a tag in place only when its size is already a
    // multiple of 4096, as 301 + 3795 = 4096 is.
    const std::vector<Case> cases = {
        {"same size", 0, 290, false, false, true, 301},
        {"shrinks a little", 0, 190, false, false, true, 301},
        {"grows", 0, 291, false, false, false, 4096},
        {"padding exactly 4096", 4096, 290, false, false, true, 4397},
        {"padding 4097", 4097, 290, false, false, false, 4096},
        {"realign of an odd size", 50, 290, false, true, false, 4096},
        {"realign of an aligned size", 4096 - 301, 290, false, true, true, 4096},
        {"removal", 0, 290, true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = fileWithTag(dir, tag(3, frames, c.oldPadding));
        const QByteArray audio = audioOf(path);
        // The lower-level class is driven directly, so SavedInPlace can show which path the save
        // took.
        TID3v2Class cls(path);
        ASSERT_EQ(cls.FrameCount(), 1);
        cls.DeleteFrame(0);
        auto t = std::make_unique<TTxxxTag>(QByteArrayLiteral("TIT2"));
        t->SetText(QString(c.newTitle, QLatin1Char('x')));
        // The replacement frame gets the same ID, so only its length decides the case.
        cls.AddFrame(std::move(t));
        cls.SetRemove(c.remove);
        cls.SetRealign(c.realign);
        EXPECT_TRUE(cls.SaveTag());
        EXPECT_EQ(cls.SavedInPlace(), c.inPlace);
        const QByteArray b = kvtest::readAll(path);
        if (c.newSize == 0) {
            EXPECT_FALSE(b.startsWith("ID3"));
        } else {
            EXPECT_EQ(sizeField(b), c.newSize);
        }
        EXPECT_EQ(audioOf(path), audio);
        // Only the audio file may remain afterwards. A rewrite must not leave its temporary file
        // behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"t.mp3"});
    }
    // A total of exactly 8192 bytes gets 12288.
    const QString path = sineFixture(dir);
    TID3v2Class cls(path);
    auto t = std::make_unique<TTxxxTag>(QByteArrayLiteral("TIT2"));
    // 8181 characters plus 1 encoding byte and 10 header bytes make exactly 8192. The rule rounds
    // to the next multiple above, so the result is 12288.
    t->SetText(QString(8192 - 11, QLatin1Char('y')));
    cls.AddFrame(std::move(t));
    cls.SaveTag();
    EXPECT_EQ(sizeField(kvtest::readAll(path)), 12288u);
}

TEST(Id3v2Write, RemoveStackedTags) {
    QTemporaryDir dir;
    const QByteArray t1 = tag(3, frame(3, "TIT2", text("first")), 30);
    const QByteArray t2 = tag(4, frame(4, "TIT2", text("second")), 10);
    const QByteArray t3 = tag(2, frame22("TT2", text("third")), 0);
    // Three tags of versions 2.3, 2.4 and 2.2 are placed back to back before the audio.
    const QString path = fileWithTag(dir, t1 + t2 + t3);
    const QByteArray audio = kvtest::readAll(kvtest::fixturesDir() + "id3v2/sine.mp3");
    EXPECT_EQ(TID3v2::Dump(path).size(), 3);
    // RemoveTag must take off all three stacked tags, leaving the audio file byte for byte.
    EXPECT_TRUE(TID3v2::RemoveTag(path));
    EXPECT_EQ(kvtest::readAll(path), audio);
    // Nothing to remove: the file is not touched.
    EXPECT_TRUE(TID3v2::RemoveTag(path));
    EXPECT_EQ(kvtest::readAll(path), audio);
    // A tag class with no frames on a file without a tag leaves it alone.
    TID3v2Class empty(path);
    // Saving with no frames on an untagged file succeeds without adding an empty tag.
    EXPECT_TRUE(empty.SaveTag());
    EXPECT_EQ(kvtest::readAll(path), audio);
}

TEST(Id3v2Write, EmptyRecordAddsNoTag) {
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    const QByteArray before = kvtest::readAll(path);
    write(path, TTAGRec());
    EXPECT_EQ(kvtest::readAll(path), before);
    // Clearing every field of a tagged file leaves no frame: the tag goes.
    const QString tagged = sineFixture(dir, "lame-v23.mp3");
    const QByteArray audio = audioOf(tagged);
    // With CleanTags on and an empty record, no frame survives, so the whole tag is removed rather
    // than written empty.
    write(tagged, TTAGRec(), 3, false, true);
    EXPECT_EQ(kvtest::readAll(tagged), audio);
}

TEST(Id3v2Write, Version22TagBecomesTheVersionToWrite) {
    QTemporaryDir dir;
    const QString path = fileWithTag(dir, tag(2, frame22("TT2", text("Old")) + frame22("TP1", text("Art")), 10));
    const QByteArray audio = audioOf(path);
    TTAGRec rec = read(path);
    rec.Title = "New";
    // The default version is 3, so the v2.2 frames are written back under their v2.3 IDs and the
    // untouched artist comes back as TPE1.
    write(path, rec);
    TagLibView v(path);
    EXPECT_EQ(v.version(), 3);
    EXPECT_EQ(v.text("TIT2"), "New");
    EXPECT_EQ(v.text("TPE1"), "Art");
    EXPECT_EQ(audioOf(path), audio);
}

TEST(Id3v2Write, UnsynchronisedTagIsWrittenPlain) {
    QTemporaryDir dir;
    const QByteArray title = QByteArray("\1\xFF\xFE", 3) + QByteArray("T\0\xFF\0", 4);
    const QByteArray body = frame(3, "TIT2", title) + frame(3, "GEOB", QByteArray("\0\xFF\xE0raw", 6));
    // 0x80 in the header flags marks the tag as unsynchronised. The reader must undo this before
    // parsing the frames.
    const QString path = fileWithTag(dir, tag(3, unsync(body), 20, 0x80));
    TTAGRec rec = read(path);
    EXPECT_EQ(rec.Title, QStringLiteral("T\u00FF"));
    rec.Artist = "A";
    write(path, rec);
    const QByteArray b = kvtest::readAll(path);
    // Byte 5 holds the header flags. After the write the tag is plain, so the unsynchronisation
    // flag is not set.
    EXPECT_EQ(std::uint8_t(b[5]), 0); // no unsynchronisation flag
    // The GEOB frame is written back with its decoded bytes, not the unsynchronised ones.
    EXPECT_TRUE(b.contains(frame(3, "GEOB", QByteArray("\0\xFF\xE0raw", 6)))); // decoded bytes kept
    EXPECT_EQ(TagLibView(path).text("TIT2"), QStringLiteral("T\u00FF"));
    EXPECT_EQ(read(path).Artist, "A");
}

TEST(Id3v2Write, FailuresLeaveTheFileAsItWas) {
    QTemporaryDir dir;
    TTAGRec rec;
    rec.Title = QString(6000, QLatin1Char('z')); // needs a rewrite
    {
        // Read-only file: nothing changes, no temporary file is left.
        const QString path = sineFixture(dir, "lame-v23.mp3");
        const QByteArray before = kvtest::readAll(path);
        // Only read permission is left, so both the rewrite path and the in-place path must fail
        // before anything changes.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
        TID3v2 id3;
        ASSERT_TRUE(id3.ReadTag(path));
        id3.FromRecord(rec);
        try {
            id3.WriteTag(path);
            ADD_FAILURE() << "write to a read-only file succeeded";
        } catch (const EID3LibSaveException& e) {
            // The message names the path, so a caller can show it as it is.
            EXPECT_EQ(e.message(), QStringLiteral("Can not write to file %1!").arg(path));
        }
        EXPECT_EQ(kvtest::readAll(path), before);
        // In place (a small change that fits) is refused the same way.
        TID3v2 small;
        ASSERT_TRUE(small.ReadTag(path));
        // This small title change fits the existing tag, so the save tries the in-place path and
        // that path is refused too.
        small.SetTitle("Lame Titlf");
        EXPECT_THROW(small.WriteTag(path), EID3LibSaveException);
        EXPECT_EQ(kvtest::readAll(path), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"lame-v23.mp3"}); // no temporary left
        // Write access is restored so the temporary directory can clean up.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Skipped when running as root, because permission bits do not stop root from creating files.
    if (::geteuid() != 0) {
        // A folder that takes no new file: the temporary cannot be created.
        QTemporaryDir sub;
        const QString path = sineFixture(sub);
        const QByteArray before = kvtest::readAll(path);
        // Without write permission on the folder, the temporary file that a rewrite needs cannot
        // be created next to the target.
        QFile::setPermissions(sub.path(), QFile::ReadOwner | QFile::ExeOwner);
        TID3v2 id3;
        ASSERT_TRUE(id3.ReadTag(path));
        id3.FromRecord(rec);
        try {
            id3.WriteTag(path);
            ADD_FAILURE() << "no exception";
        } catch (const EID3LibSaveException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Could not create temporary file %1!").arg(path));
        }
        // Permissions are restored before the check, so the directory can be read and later
        // deleted.
        QFile::setPermissions(sub.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(kvtest::readAll(path), before);
    }
    {
        // A vanished file: nothing is created.
        const QString path = dir.filePath("gone.mp3");
        TID3v2 id3;
        // ReadTag reports the missing file. The following write must not create the file from the
        // record.
        EXPECT_FALSE(id3.ReadTag(path));
        id3.FromRecord(rec);
        EXPECT_THROW(id3.WriteTag(path), EID3LibException);
        EXPECT_FALSE(QFile::exists(path));
    }
    {
        // A tag whose size runs past the end of the file is not replaced.
        QByteArray t = tag(3, frame(3, "TIT2", text("x")));
        // The top size byte becomes 0x10, which is 16 << 21 = 33554432 bytes. That runs far past
        // the end of the small file.
        t[6] = 0x10;
        const QString path = fileWithTag(dir, t, "cut.mp3");
        const QByteArray before = kvtest::readAll(path);
        TID3v2 id3;
        // The failed read is ignored on purpose. The write and the removal must both refuse the
        // damaged tag.
        id3.ReadTag(path);
        id3.FromRecord(rec);
        EXPECT_THROW(id3.WriteTag(path), EID3LibException);
        EXPECT_FALSE(TID3v2::RemoveTag(path));
        EXPECT_EQ(kvtest::readAll(path), before);
    }
}

TEST(Id3v2Write, RewriteKeepsPermissionsAndReplacesAtomically) {
    QTemporaryDir dir;
    const QString path = sineFixture(dir);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    TTAGRec rec;
    rec.Title = "x";
    write(path, rec);
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // After the rewrite only the target remains, with no temporary file left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"sine.mp3"});
}
