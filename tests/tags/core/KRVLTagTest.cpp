/*
 * Drives TKRVLTag end to end on MP3 fixtures copied into temporary folders. It covers decoding of
 * the tag-version switch string, choosing a file kind by extension, SetFileName reading a TTAGRec
 * according to the switches, and WriteTags writing and then reading the file back into Record().
 * Most tests set the switches with SetTagVersions, call SetFileName, edit the returned record and
 * pass it to WriteTags. Written files are checked with TagLib and with audioHash, which hashes
 * only the bytes outside the tags, so the audio must stay byte-identical. The last test wraps
 * saves in a platform WriteGroup to check that staged writes match what later lands on disk.
 */
#include "platform/AtomicReplace.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#include "TagTestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Goes through the wide-string form so TagLib text, including non-Latin characters, can be
// compared with QString literals.
QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// Switch values are character positions in the tag-version string, so position p is queried as
// sw(p).
TKRVLTag::Switch sw(int p) {
    return static_cast<TKRVLTag::Switch>(p);
}

// An MP3 holding an APE tag (title "from ape") and an ID3v1 tag (title "from v1").
QString mp3WithApeAndV1(const QTemporaryDir& dir) {
    // The APE tag is written before the ID3v1 tag. Both carry the artist "Artist", which the
    // album-key checks rely on, while their titles show which tag was chosen.
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), QStringLiteral("both.mp3"));
    TAPETag ape;
    ape.SetTitle(QStringLiteral("from ape"));
    ape.SetArtist(QStringLiteral("Artist"));
    EXPECT_TRUE(ape.WriteTag(path));
    TID3v1 v1;
    v1.SetTitle(QStringLiteral("from v1"));
    v1.SetArtist(QStringLiteral("Artist"));
    EXPECT_TRUE(v1.Save(path));
    return path;
}

TKRVLTag* plainTag(TKRVLTag& t) {
    // An identity Resolve leaves each string as read, so expectations can compare against the
    // literal values written.
    t.Resolve = [](const QString& s) { return s; };
    return &t;
}

} // namespace

TEST(KRVLTag, TagVersionsDecoding) {
    TKRVLTag a, b;
    // Position 17 is '-' in one string and '0' in the other. The loop shows both read as off, yet
    // TagVersions returns the text given rather than a normalised form.
    a.SetTagVersions(QStringLiteral("1001-1001-1001111-"));
    b.SetTagVersions(QStringLiteral("1001-1001-10011110"));
    for (int p = 0; p < 18; ++p)
        EXPECT_EQ(a.IsOn(sw(p)), b.IsOn(sw(p))) << p;
    EXPECT_EQ(a.TagVersions(), QStringLiteral("1001-1001-1001111-")); // the text used is kept
    // Traced from "1001-1001-1001111-": positions 0-3 read 1,0,0,1, the separators at 4 and 9 are
    // off, 5-8 repeat 1,0,0,1, and 10-17 read 1,0,0,1,1,1,1, then off for the final '-'.
    const bool expected[18] = {1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0};
    for (int p = 0; p < 18; ++p)
        EXPECT_EQ(a.IsOn(sw(p)), expected[p]) << p;

    // Each of these is rejected and leaves the default string: all switches off, one character
    // short, empty, and one character too long.
    for (const char* bad : {"0000-0000-00000000", "1001-1001-1001111", "", "1001-1001-10011110x"}) {
        TKRVLTag t;
        t.SetTagVersions(QString::fromLatin1(bad));
        EXPECT_EQ(t.TagVersions(), QStringLiteral("1001-1001-10011110")) << bad;
    }
    TKRVLTag c;
    // There is no '-' here, yet position 4 is still off, so separator positions are fixed by index
    // and not by the character found there.
    c.SetTagVersions(QStringLiteral("1111111111111111x1"));
    EXPECT_FALSE(c.IsOn(sw(4))); // separators are never switches
    EXPECT_FALSE(c.IsOn(sw(16))); // any character but '1' is off
    EXPECT_TRUE(c.IsOn(sw(17)));
}

TEST(KRVLTag, DispatchByExtension) {
    using K = TKRVLTag::Kind;
    const struct {
        const char* name;
        K kind;
    } cases[] = {{"a.MP3", K::Mp3}, {"a.aac", K::Aac}, {"a.ape", K::Ape},   {"a.cda", K::Cda},  {"a.fla", K::Flac},
                 {"a.FLAC", K::Flac}, {"a.ogg", K::Ogg}, {"a.m4a", K::Mp4}, {"a.m4b", K::Mp4}, {"a.mp4", K::Mp4},
                 {"a.mpc", K::Mpc}, {"a.mpp", K::Mpc}, {"a.mp+", K::Mpc},   {"a.wav", K::Wav},  {"a.wma", K::Wma},
                 {"a.wv", K::WavPack}, {"a.opus", K::Ogg}, {"dir.mp3/a", K::None}, {"noext", K::None}};
    // Matching ignores case (MP3, FLAC) and looks only at the last path component, so "dir.mp3/a"
    // has no kind. .opus shares Ogg, and three extensions map to Mpc.
    for (const auto& c : cases)
        EXPECT_EQ(TKRVLTag::KindOf(QString::fromLatin1(c.name)), c.kind) << c.name;
}

TEST(KRVLTag, MissingFileGivesClearedRecord) {
    TKRVLTag t;
    plainTag(t);
    // A path in a folder that does not exist gives a cleared record rather than an error: tag
    // version "----", both gains 9999, empty text, and an Extra list that is still allocated.
    const TTAGRec r = t.SetFileName(QStringLiteral("/nonexistent/folder/x.mp3"));
    EXPECT_EQ(r.TagVersion, QStringLiteral("----"));
    EXPECT_EQ(r.TrackGain, 9999);
    EXPECT_EQ(r.AlbumGain, 9999);
    EXPECT_TRUE(r.Title.isEmpty());
    ASSERT_TRUE(r.Extra);
}

TEST(KRVLTag, Precedence) {
    QTemporaryDir dir;
    const QString path = mp3WithApeAndV1(dir);
    const struct {
        const char* versions;
        const char* title;
        const char* tagVersion;
    } cases[] = {
        {"1001-1001-10011110", "from v1", "v1.1"},  // ID3v2 on but absent, APE off, ID3v1 on
        {"1001-1001-10011111", "from ape", "vApe"}, // APE on
        {"1001-1001-10010011", "from ape", "vApe"}, // ID3v1 off, APE on
        {"1001-1001-10010010", "from ape", "vApe"}, // nothing chosen: first found (APE before ID3v1)
        {"1001-1001-10001111", "from ape", "vApe"},
    };
    // Going by the case comments, position 15 selects ID3v1 and 17 selects APE. With both on, APE
    // is reported; with one on, that tag is used; with neither, the first tag found wins, and APE
    // is found before ID3v1.
    for (const auto& c : cases) {
        TKRVLTag t;
        plainTag(t);
        t.SetTagVersions(QString::fromLatin1(c.versions));
        const TTAGRec r = t.SetFileName(path);
        EXPECT_EQ(r.Title, QString::fromLatin1(c.title)) << c.versions;
        EXPECT_EQ(r.TagVersion, QString::fromLatin1(c.tagVersion)) << c.versions;
        // Both tags hold artist "Artist" and no album, so the key is the same whichever tag
        // supplies the fields.
        EXPECT_EQ(r.AlbumIndex, MakeAlbumIndex(QString(), QStringLiteral("Artist"), QString()));
        // Path is the absolute folder with a trailing slash and Size is the file length, both
        // filled from the file whichever tag wins.
        EXPECT_EQ(r.Path, QFileInfo(path).absolutePath() + u'/');
        EXPECT_EQ(r.Size, QFileInfo(path).size());
    }
}

TEST(KRVLTag, Lyrics3FlagJoinsAnotherTag) {
    QTemporaryDir dir;
    const QString path = mp3WithApeAndV1(dir);
    TID3v1 v1;
    v1.Load(path);
    v1.SetLyrics(QStringLiteral("la la"));
    ASSERT_TRUE(v1.Save(path));
    TKRVLTag t;
    plainTag(t);
    // Position 15 off and 17 on chooses APE, so the Lyrics3 block written above belongs to a tag
    // that is not chosen.
    t.SetTagVersions(QStringLiteral("1001-1001-10010011"));
    const TTAGRec r = t.SetFileName(path);
    EXPECT_EQ(r.TagVersion, QStringLiteral("vApe"));
    // The flag still reports the Lyrics3 block of the unchosen ID3v1 tag.
    EXPECT_TRUE(r.HasLyrics);
    EXPECT_TRUE(r.Lyrics.isEmpty()); // fields are never merged
}

TEST(KRVLTag, CachingAndRereadAfterWrite) {
    QTemporaryDir dir;
    const QString path = mp3WithApeAndV1(dir);
    TKRVLTag t;
    plainTag(t);
    const TTAGRec first = t.SetFileName(path);
    // ReloadPending is false right after a read, and again after the write below, which rereads at
    // once.
    EXPECT_FALSE(t.ReloadPending());
    // Changed behind its back: the same name returns the cached record.
    TID3v1 v1;
    v1.Load(path);
    v1.SetTitle(QStringLiteral("changed"));
    ASSERT_TRUE(v1.Save(path));
    EXPECT_EQ(t.SetFileName(path).Title, QStringLiteral("from v1"));
    // A write always reads the file back.
    TTAGRec rec = t.Record();
    // rec still carries the cached title "from v1", so the write puts it back over "changed"; the
    // reread then shows it next to the new album.
    rec.Album = QStringLiteral("New album");
    t.WriteTags(rec);
    EXPECT_FALSE(t.ReloadPending());
    EXPECT_EQ(t.Record().Album, QStringLiteral("New album"));
    EXPECT_EQ(t.Record().Title, QStringLiteral("from v1"));
}

TEST(KRVLTag, ExtraIsSharedAndSorted) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    TAPETag ape;
    // The items are added Zeta before Alpha, but Extra lists them sorted by key in the form
    // "APE|key|value".
    ape.SetItem(QStringLiteral("Zeta"), QStringLiteral("z"));
    ape.SetItem(QStringLiteral("Alpha"), QStringLiteral("a"));
    ASSERT_TRUE(ape.WriteTag(path));
    TKRVLTag t;
    plainTag(t);
    const TTAGRec r = t.SetFileName(path);
    ASSERT_EQ(r.Extra->size(), 2);
    EXPECT_EQ(r.Extra->at(0), QStringLiteral("APE|Alpha|a"));
    EXPECT_EQ(r.Extra->at(1), QStringLiteral("APE|Zeta|z"));
    // A copy sees the list of the last read.
    t.SetFileName(QStringLiteral("/nonexistent.mp3"));
    EXPECT_TRUE(r.Extra->isEmpty());
}

TEST(KRVLTag, SongRating) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    TAPETag ape;
    // Only the album rating is set. With the song's own Rating at 0, SongRating takes the album
    // rating of 4.
    ape.SetAlbumRating(4);
    ape.SetTitle(QStringLiteral("x"));
    ASSERT_TRUE(ape.WriteTag(path));
    TKRVLTag t;
    plainTag(t);
    const TTAGRec r = t.SetFileName(path);
    EXPECT_EQ(r.Rating, 0);
    EXPECT_EQ(r.AlbumRating, 4);
    EXPECT_EQ(r.SongRating, 4);
}

// MPEG switches: ID3v2 off, ID3v1 on, remove on, APE on. Every written tag is
// read back by TagLib field by field and the audio is unchanged.
TEST(KRVLTag, WritesID3v1AndApeReadBackByTagLib) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-vbr.mp3"));
    const QByteArray audio = audioHash(path);
    TKRVLTag t;
    plainTag(t);
    // Positions 15, 16 and 17 are on and every other position is off, matching the switches named
    // above.
    t.SetTagVersions(QStringLiteral("0000-0000-00000111"));
    TTAGRec rec = t.SetFileName(path);
    // Ü fits both tags, but Ω fits only the APE tag, so the two encodings give different results.
    rec.Title = QStringLiteral("Überschrift");
    rec.Artist = QStringLiteral("Ωmega Artist");
    rec.Album = QStringLiteral("Album");
    rec.Year = QStringLiteral("1999");
    // The ID3v1 tag keeps only the track number (3), while the total of 12 reaches the APE tag as
    // a separate TRACKS item.
    rec.Track = QStringLiteral("03");
    rec.Tracks = QStringLiteral("12");
    rec.Genre = QStringLiteral("rock");
    rec.Comment = QStringLiteral("Nice");
    rec.Occasion = QStringLiteral("Party");
    // Gains are in hundredths of a dB, so -650 is written as "-6.50 dB".
    rec.TrackGain = -650;
    rec.Rating = 3;
    t.WriteTags(rec);
    EXPECT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u';').toStdString();
    EXPECT_EQ(audioHash(path), audio);

    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    ASSERT_TRUE(f.isValid());
    ASSERT_NE(f.ID3v1Tag(), nullptr);
    EXPECT_EQ(q(f.ID3v1Tag()->title()), QStringLiteral("Überschrift"));
    // Ω has no 8-bit form and comes back as '?'.
    EXPECT_EQ(q(f.ID3v1Tag()->artist()), QStringLiteral("?mega Artist")); // 8-bit tag
    EXPECT_EQ(f.ID3v1Tag()->track(), 3u);
    EXPECT_EQ(f.ID3v1Tag()->year(), 1999u);
    // "rock" is matched without regard to case and stored as the list entry "Rock".
    EXPECT_EQ(q(f.ID3v1Tag()->genre()), QStringLiteral("Rock"));
    ASSERT_NE(f.APETag(), nullptr);
    EXPECT_EQ(q(f.APETag()->title()), QStringLiteral("Überschrift"));
    EXPECT_EQ(q(f.APETag()->artist()), QStringLiteral("Ωmega Artist")); // UTF-8: nothing lost
    EXPECT_EQ(q(f.APETag()->album()), QStringLiteral("Album"));
    EXPECT_EQ(q(f.APETag()->comment()), QStringLiteral("Nice"));
    EXPECT_EQ(f.APETag()->track(), 3u);
    const auto items = f.APETag()->itemListMap();
    ASSERT_TRUE(items.contains("OCCASION"));
    EXPECT_EQ(q(items["OCCASION"].toString()), QStringLiteral("Party"));
    EXPECT_EQ(q(items["REPLAYGAIN_TRACK_GAIN"].toString()), QStringLiteral("-6.50 dB"));
    EXPECT_EQ(q(items["TRACKS"].toString()), QStringLiteral("12"));

    // The record read back shows what the file holds (ID3v1 off → APE first).
    EXPECT_EQ(t.Record().TagVersion, QStringLiteral("vApe"));
    EXPECT_EQ(t.Record().Artist, QStringLiteral("Ωmega Artist"));
    EXPECT_EQ(t.Record().TrackGain, -650);
    EXPECT_EQ(t.Record().Occasion, QStringLiteral("Party"));

    // Switching APE off with "remove" on takes the APE tag away again.
    t.SetTagVersions(QStringLiteral("0000-0000-0000011-"));
    t.WriteTags(t.Record());
    TAPETag ape;
    ape.ReadTag(path);
    EXPECT_FALSE(ape.Exists());
    EXPECT_EQ(t.Record().TagVersion, QStringLiteral("v1.1"));
    EXPECT_EQ(audioHash(path), audio);
}

TEST(KRVLTag, RemoveLyricsOption) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    TKRVLTag t;
    plainTag(t);
    t.SetTagVersions(QStringLiteral("0000-0000-00000111"));
    TTAGRec rec = t.SetFileName(path);
    rec.Title = QStringLiteral("t");
    rec.Lyrics = QStringLiteral("line one\r\nline two");
    t.WriteTags(rec);
    EXPECT_EQ(t.Record().Lyrics, QStringLiteral("line one\r\nline two"));
    EXPECT_TRUE(t.Record().HasLyrics);
    t.RemoveLyrics = true;
    t.WriteTags(t.Record());
    EXPECT_TRUE(t.Record().Lyrics.isEmpty());
    EXPECT_FALSE(t.Record().HasLyrics);
    EXPECT_EQ(t.Record().Title, QStringLiteral("t"));
}

TEST(KRVLTag, ReadOnlyAndVanishedFilesAreLeftAlone) {
    QTemporaryDir dir;
    const QString path = mp3WithApeAndV1(dir);
    const QByteArray before = readAll(path);
    // With all write permission removed, WriteTags must fail without touching any byte.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TKRVLTag t;
    plainTag(t);
    t.SetTagVersions(QStringLiteral("0000-0000-00000111"));
    TTAGRec rec = t.SetFileName(path);
    rec.Title = QStringLiteral("never written");
    t.WriteTags(rec);
    EXPECT_FALSE(t.LastWriteOk());
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(t.Record().Title, QStringLiteral("from ape")); // what the file holds

    // Write permission is restored only so the file can be deleted. A write to a vanished file
    // fails, does not recreate it, and the reread clears the record.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(path);
    t.WriteTags(rec);
    EXPECT_FALSE(t.LastWriteOk());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(t.Record().TagVersion, QStringLiteral("----"));
}

TEST(KRVLTag, WavAndCdaAreNeverWrittenWavPackAlwaysGetsApe) {
    QTemporaryDir dir;
    // A RIFF/WAVE header followed by zeros is enough for the file to read as kind Wav.
    QByteArray riff("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    QByteArray fmt(24, '\0');
    const QString wav = dir.filePath(QStringLiteral("a.wav"));
    writeAll(wav, riff + fmt);
    const QByteArray wavBytes = readAll(wav);
    const QString wv = dir.filePath(QStringLiteral("a.wv"));
    // "wvpk" followed by zeros is a WavPack file with no tags yet. After the write it reads back
    // with an APE tag holding the new title.
    writeAll(wv, QByteArray("wvpk") + QByteArray(60, '\0'));
    TKRVLTag t;
    plainTag(t);
    t.SetTagVersions(QStringLiteral("0000-0000-00000111"));
    TTAGRec rec = t.SetFileName(wav);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("vWav"));
    rec.Title = QStringLiteral("x");
    t.WriteTags(rec);
    EXPECT_EQ(readAll(wav), wavBytes);
    EXPECT_FALSE(t.LastWriteOk()) << "a file that cannot take tags is not reported as saved";
    EXPECT_TRUE(t.LastWriteErrors().join(u';').contains(QStringLiteral("no tag writer")));

    rec = t.SetFileName(wv);
    rec.Title = QStringLiteral("wavpack title");
    t.WriteTags(rec);
    EXPECT_EQ(t.Record().TagVersion, QStringLiteral("vApe"));
    EXPECT_EQ(t.Record().Title, QStringLiteral("wavpack title"));
}

TEST(KRVLTag, UnreadKindsKeepOnlyNameFolderAndKey) {
    QTemporaryDir dir;
    for (const char* name : {"a.m4a", "a.wma", "a.xyz"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // 300 filler bytes, "TAG" and 125 more bytes make 428, which puts an ID3v1 signature
        // exactly 128 bytes from the end. These kinds still read no tag from it.
        writeAll(path, QByteArray(300, 'x') + QByteArray("TAG") + QByteArray(125, 'a'));
        TKRVLTag t;
        plainTag(t);
        const TTAGRec r = t.SetFileName(path);
        EXPECT_EQ(r.FileName, path) << name;
        EXPECT_EQ(r.TagVersion, QStringLiteral("----")) << name;
        EXPECT_TRUE(r.Title.isEmpty()) << name;
        // Size stays 0 even though the file holds 428 bytes.
        EXPECT_EQ(r.Size, 0) << name;
        EXPECT_EQ(r.AlbumIndex, QByteArray("00000000")) << name;
        // Nothing read the file's dates: both are now.
        EXPECT_LE(std::abs(r.Accessed.secsTo(QDateTime::currentDateTime())), 60) << name;
        EXPECT_LE(std::abs(r.Created.secsTo(QDateTime::currentDateTime())), 60) << name;
    }
}

// A read of the tags alone (the first read of a save) fills the tag values
// and nothing the file itself says; the next full read has them all.
TEST(KRVLTag, TagsOnlyReadLeavesStreamFileValuesAndKeyUnset) {
    QTemporaryDir dir;
    const QString path = mp3WithApeAndV1(dir);
    TKRVLTag full;
    plainTag(full);
    const TTAGRec all = full.SetFileName(path);
    ASSERT_GT(all.Bitrate, 0);
    TKRVLTag t;
    plainTag(t);
    // Set before SetFileName, this skips the stream and file values. It is cleared again before
    // the write, so the reread afterwards fills them.
    t.ReadTagsOnly = true;
    const TTAGRec tags = t.SetFileName(path);
    EXPECT_EQ(tags.Title, all.Title);
    EXPECT_EQ(tags.Album, all.Album);
    EXPECT_EQ(tags.TagVersion, all.TagVersion);
    EXPECT_EQ(tags.Bitrate, 0);
    EXPECT_EQ(tags.Duration, 0);
    EXPECT_EQ(tags.Size, 0);
    EXPECT_FALSE(tags.Accessed.isValid());
    EXPECT_FALSE(tags.Created.isValid());
    EXPECT_TRUE(tags.Path.isEmpty());
    EXPECT_TRUE(tags.AlbumIndex.isEmpty());
    t.ReadTagsOnly = false;
    TTAGRec rec = tags;
    rec.Album = QStringLiteral("Changed");
    // The tags-only record goes straight to WriteTags, and the reread supplies the file values it
    // lacked.
    t.WriteTags(rec);
    const TTAGRec after = t.Record();
    EXPECT_EQ(after.Album, QStringLiteral("Changed"));
    EXPECT_EQ(after.Bitrate, all.Bitrate);
    EXPECT_EQ(after.Duration, all.Duration);
    EXPECT_EQ(after.Size, QFileInfo(path).size());
    EXPECT_EQ(after.Path, all.Path);
    EXPECT_EQ(after.AlbumIndex, MakeAlbumIndex(after));
    EXPECT_TRUE(after.Accessed.isValid());
}

// A batch of saves inside a write group: each record read back comes from
// what was staged, and after the flush the files read the same from disk,
// down to size and modification time (what the library keeps of them).
TEST(KRVLTag, SavesInAWriteGroupReadTheSameFromDiskAfterTheFlush) {
    QTemporaryDir dir;
    const struct Case {
        const char* fixture;
        const char* versions;
    } cases[] = {
        {"sine-vbr.mp3", TKRVLTag::DefaultTagVersions}, // ID3v2 (in its padding) and ID3v1
        {"sine-cbr.mp3", "0000-0000-00000111"},         // ID3v1 and APE at the tail
    };
    for (const Case& c : cases) {
        const QString path = tagFixture(dir, QString::fromLatin1(c.fixture), QStringLiteral("g-") + c.fixture);
        const QByteArray audio = audioHash(path);
        TKRVLTag t;
        plainTag(t);
        t.SetTagVersions(QString::fromLatin1(c.versions));
        // A first save gives the tags room, so that the next ones are made in place.
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("first");
        // The first save must succeed, because the in-place checks inside the group assume the
        // tags already have room.
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << c.fixture;
        TTAGRec staged;
        {
            // While the group object lives, writes are staged: Record() already shows them, but
            // the file bytes do not.
            kv::platform::WriteGroup group;
            TTAGRec r = t.ReadTags();
            r.Title = QStringLiteral("second");
            t.WriteTags(r);
            ASSERT_TRUE(t.LastWriteOk()) << c.fixture << t.LastWriteErrors().join(u';').toStdString();
            EXPECT_EQ(t.Record().Title, QStringLiteral("second")) << c.fixture;
            EXPECT_FALSE(readAll(path).contains("second")) << c.fixture << ": the write waits for the flush";
            // The same file again in the same group: its queued write lands first.
            TKRVLTag other;
            plainTag(other);
            other.SetTagVersions(QString::fromLatin1(c.versions));
            // A second object reading the same path inside the group sees the staged title, so its
            // staged write builds on the first.
            TTAGRec again = other.SetFileName(path);
            EXPECT_EQ(again.Title, QStringLiteral("second")) << c.fixture;
            again.Album = QStringLiteral("third");
            other.WriteTags(again);
            ASSERT_TRUE(other.LastWriteOk()) << c.fixture;
            staged = other.Record();
            // The test expects flush() to return nothing for these saves; the group then ends at
            // the closing brace.
            EXPECT_TRUE(group.flush().empty()) << c.fixture;
        }
        TKRVLTag fresh;
        plainTag(fresh);
        fresh.SetTagVersions(QString::fromLatin1(c.versions));
        const TTAGRec disk = fresh.SetFileName(path);
        EXPECT_EQ(disk.Title, QStringLiteral("second")) << c.fixture;
        EXPECT_EQ(disk.Album, QStringLiteral("third")) << c.fixture;
        EXPECT_EQ(staged.Title, disk.Title) << c.fixture;
        EXPECT_EQ(staged.Size, disk.Size) << c.fixture;
        EXPECT_EQ(staged.Duration, disk.Duration) << c.fixture;
        // Size, Duration and Accessed of the staged record must all match a fresh read from disk.
        EXPECT_EQ(staged.Accessed, disk.Accessed) << c.fixture;
        EXPECT_EQ(audioHash(path), audio) << c.fixture;
    }
}
