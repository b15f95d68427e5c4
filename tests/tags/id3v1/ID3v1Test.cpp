/*
 * Tests TID3v1, which reads and writes ID3v1 tags together with a Lyrics3 block placed in front of
 * the tag. rawTag builds a 128-byte tag with fields at their ID3v1 offsets, and lyrics3 wraps
 * fields in a Lyrics3 v2.00 frame. LoadFromBytes parses such tails from memory, while Load, Save
 * and Remove work on copied MP3 fixtures that TagLib reads back. Malformed tails, a read-only file
 * and an APE tag containing a stray "TAG" check that nothing is taken for a tag when it is not
 * one.
 */
#include "tags/formats/id3v1/ID3v1.h"

#include "../core/TagTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// "TAG" sits at 0, the title from 3, the year at 93 and the comment from 97. Bytes 125 and 126 are
// set raw so a caller can build a v1.0 or a v1.1 tag, and the genre is the last byte.
QByteArray rawTag(const QByteArray& title, const QByteArray& comment30, char b125, char b126, char genre) {
    QByteArray t(128, '\0');
    t.replace(0, 3, "TAG");
    t.replace(3, title.size(), title);
    t.replace(93, 4, "2001");
    t.replace(97, comment30.size(), comment30);
    t[125] = b125;
    t[126] = b126;
    t[127] = genre;
    return t;
}

QByteArray lyrics3(const QByteArray& fields) {
    // The six-digit size counts LYRICSBEGIN and the fields, but not itself or the closing marker.
    // For "LYR00003abc" that is 11 + 11 = 22, written as "000022".
    const QByteArray block = "LYRICSBEGIN" + fields;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

} // namespace

TEST(ID3v1, ReadsVersionsAndFields) {
    TID3v1 v;
    // Byte 125 blank and 126 a letter: ID3v1.1, the letter's code is the track.
    v.LoadFromBytes(QByteArray(200, 'x') + rawTag("Title   ", "Comment with exactly 28 charX", ' ', 'A', 17));
    EXPECT_TRUE(v.Exists());
    EXPECT_EQ(v.Version(), 2);
    EXPECT_EQ(v.Track(), QStringLiteral("65"));
    EXPECT_EQ(v.Comment(), QStringLiteral("Comment with exactly 28 char"));
    EXPECT_EQ(v.Title(), QStringLiteral("Title"));
    EXPECT_EQ(v.Year(), QStringLiteral("2001"));
    EXPECT_EQ(v.GenreName(), QStringLiteral("Rock"));

    // Non-zero bytes at 125 and 126 make a v1.0 tag, so the comment runs the full 30 bytes and
    // there is no track.
    v.LoadFromBytes(rawTag("T", "A comment of thirty characters", 'r', 's', char(200)));
    EXPECT_EQ(v.Version(), 1);
    EXPECT_EQ(v.Comment(), QStringLiteral("A comment of thirty characters"));
    EXPECT_TRUE(v.Track().isEmpty());
    EXPECT_TRUE(v.GenreName().isEmpty()); // 148 and above have no name

    // A zero at byte 125 and a raw 7 at 126 also give v1.1, with the track padded to "07".
    v.LoadFromBytes(rawTag("T", "c", 0, 7, 0));
    EXPECT_EQ(v.Track(), QStringLiteral("07"));
    EXPECT_EQ(v.Version(), 2);
}

TEST(ID3v1, Lyrics3Fields) {
    // Each field is a three-letter id, a five-digit length and the value. LYR is 13 bytes (line1,
    // CR, line2, CR LF), and the 35-byte album is longer than ID3v1's 30.
    const QByteArray fields = "IND0000210" "EAL00035" "An album name longer than thirty ch" "ETT00005Short"
                              "LYR00013line1\rline2\r\n" "AUT00004  Me" "IMG00005 img ";
    TID3v1 v;
    v.LoadFromBytes(QByteArray(50, 'a') + lyrics3(fields) + rawTag("Short", "", 0, 1, 0));
    ASSERT_TRUE(v.Lyrics3Present());
    EXPECT_EQ(v.Album(), QStringLiteral("An album name longer than thirty ch"));
    EXPECT_EQ(v.Title(), QStringLiteral("Short"));
    EXPECT_EQ(v.Lyrics(), QStringLiteral("line1\r\nline2")); // bare CR read as CR LF
    // The author "  Me" loses its leading spaces, and the lyrics above lose their trailing CR LF.
    EXPECT_EQ(v.Author(), QStringLiteral("Me"));
    EXPECT_EQ(v.ImageLink(), QStringLiteral(" img ")); // untrimmed
    EXPECT_EQ(v.Lyrics3Size(), lyrics3(fields).size());
    // TailSize is the Lyrics3 block plus the 128-byte tag after it.
    EXPECT_EQ(v.TailSize(), lyrics3(fields).size() + 128);

    // A Lyrics3 block without an ID3v1 tag is still found.
    v.LoadFromBytes(QByteArray(50, 'a') + lyrics3("LYR00003abc"));
    EXPECT_FALSE(v.Exists());
    EXPECT_EQ(v.Lyrics(), QStringLiteral("abc"));
}

TEST(ID3v1, MalformedTailsCountAsAbsent) {
    const QByteArray tag = rawTag("T", "", 0, 1, 0);
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("TAG"),
        tag.left(127),
        QByteArray("999999LYRICS200") + tag,                        // size past the start of the file
        QByteArray(40, 'x') + QByteArray("000020LYRICS200") + tag, // no LYRICSBEGIN
        QByteArray("abcdefLYRICS200") + tag,                        // size not a number
        QByteArray(10, 'x') + lyrics3("LYR99999abc") + tag,         // field length past the block
        QByteArray(10, 'x') + lyrics3("LYRxxxxxabc") + tag,         // field length not a number
    };
    // Each case lacks a full tag or has a Lyrics3 frame whose size, start marker or field length
    // is out of range or not a number. None may yield lyrics or a tail longer than the input.
    for (const QByteArray& c : cases) {
        TID3v1 v;
        v.LoadFromBytes(c);
        EXPECT_TRUE(v.Lyrics().isEmpty());
        EXPECT_LE(v.TailSize(), c.size());
    }
}

TEST(ID3v1, SaveRoundTripReadByTagLib) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    const QByteArray audio = audioHash(path);
    // The first save adds exactly 128 bytes to this fixture, because without lyrics or an author
    // no Lyrics3 block is written.
    const qint64 size0 = QFileInfo(path).size();
    TID3v1 v;
    v.SetTitle(QStringLiteral("A title that is longer than thirty characters"));
    v.SetArtist(QStringLiteral("Café"));
    v.SetAlbum(QStringLiteral("Album"));
    // Going by the TagLib checks below, "19991 " keeps its first four digits and "112/20" keeps
    // the last two digits before the slash.
    v.SetYear(QStringLiteral("19991 "));
    // This 29-character comment is cut to 28, leaving room for the v1.1 track.
    v.SetComment(QStringLiteral("A comment of 29 characters..."));
    v.SetTrack(QStringLiteral("112/20"));
    v.SetGenreName(QStringLiteral("rOcK"));
    ASSERT_TRUE(v.Save(path));
    // No lyrics and no author: no Lyrics3 block, the title is cut.
    EXPECT_EQ(QFileInfo(path).size(), size0 + 128);
    // A second save replaces the tag rather than appending another, so the length does not change.
    ASSERT_TRUE(v.Save(path));
    EXPECT_EQ(QFileInfo(path).size(), size0 + 128); // saving twice: same length

    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    ASSERT_NE(f.ID3v1Tag(), nullptr);
    EXPECT_EQ(q(f.ID3v1Tag()->title()), QStringLiteral("A title that is longer than th"));
    EXPECT_EQ(q(f.ID3v1Tag()->artist()), QStringLiteral("Café"));
    EXPECT_EQ(q(f.ID3v1Tag()->album()), QStringLiteral("Album"));
    EXPECT_EQ(f.ID3v1Tag()->year(), 1999u);
    EXPECT_EQ(f.ID3v1Tag()->track(), 12u);
    EXPECT_EQ(q(f.ID3v1Tag()->genre()), QStringLiteral("Rock"));
    EXPECT_EQ(q(f.ID3v1Tag()->comment()), QStringLiteral("A comment of 29 characters..")); // cut to 28

    TID3v1 r;
    ASSERT_TRUE(r.Load(path));
    EXPECT_EQ(r.Genre(), 17);
    EXPECT_EQ(r.Track(), QStringLiteral("12"));

    // With lyrics a Lyrics3 block carries the long forms.
    v.SetLyrics(QStringLiteral("one\r\ntwo"));
    v.SetComment(QStringLiteral("A comment that is longer than thirty characters"));
    ASSERT_TRUE(v.Save(path));
    ASSERT_TRUE(r.Load(path));
    EXPECT_TRUE(r.Lyrics3Present());
    EXPECT_EQ(r.Title(), QStringLiteral("A title that is longer than thirty characters"));
    EXPECT_EQ(r.Comment(), QStringLiteral("A comment that is longer than thirty characters"));
    EXPECT_EQ(r.Lyrics(), QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(audioHash(path), audio);
    TagLib::MPEG::File f2(QFile::encodeName(path).constData());
    ASSERT_NE(f2.ID3v1Tag(), nullptr);
    EXPECT_EQ(q(f2.ID3v1Tag()->title()), QStringLiteral("A title that is longer than th"));

    // Removing the tag also removes the Lyrics3 block, leaving a file byte-identical to the
    // fixture.
    ASSERT_TRUE(r.Remove(path));
    EXPECT_EQ(readAll(path), readAll(fixturesDir() + QStringLiteral("tags-core/sine-cbr.mp3")));
}

TEST(ID3v1, TrackAndGenreRules) {
    TID3v1 v;
    const struct {
        const char* in;
        const char* out;
    } tracks[] = {{"112/20", "12"}, {"100", ""}, {"0", ""}, {"7", "7"}, {"x", ""}, {"07/12", "7"}};
    for (const auto& c : tracks) {
        v.SetTrack(QString::fromLatin1(c.in));
        EXPECT_EQ(v.Track(), QString::fromLatin1(c.out)) << c.in;
    }
    // Lookup ignores case and returns 255 for unknown or empty names. 147 still has a name and 148
    // does not.
    EXPECT_EQ(TID3v1::GenreIndexOf(QStringLiteral("ROCK")), 17);
    EXPECT_EQ(TID3v1::GenreIndexOf(QStringLiteral("Synthpop")), 147);
    EXPECT_EQ(TID3v1::GenreIndexOf(QStringLiteral("Nope")), 255);
    EXPECT_EQ(TID3v1::GenreIndexOf(QString()), 255);
    EXPECT_EQ(TID3v1::GenreNameOf(0), QStringLiteral("Blues"));
    EXPECT_EQ(TID3v1::GenreNameOf(148), QString());
}

TEST(ID3v1, ReadOnlyFileUntouched) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    // With the file readable by its owner only, Save must return false and leave every byte equal
    // to the fixture.
    QFile::setPermissions(path, QFile::ReadOwner);
    TID3v1 v;
    v.SetTitle(QStringLiteral("x"));
    EXPECT_FALSE(v.Save(path));
    EXPECT_EQ(readAll(path), readAll(fixturesDir() + QStringLiteral("tags-core/sine-cbr.mp3")));
}

// An APE tag at the very end whose bytes happen to hold "TAG" 128 bytes
// from the end is not an ID3v1 tag: a save must not take it for one.
TEST(ID3v1, ApeTagEndingTheFileIsNotTakenForOne) {
    // The 130-byte block has "APETAGEX" at its start and at 98, where its last 32 bytes begin. The
    // "TAG" at offset 2 lands at 1000 + 2 = 1002, which is 1130 - 128.
    QByteArray ape(130, 'x');
    ape.replace(0, 8, "APETAGEX");
    ape.replace(2, 3, "TAG"); // 128 bytes before the end of the file
    ape.replace(98, 8, "APETAGEX"); // the footer: the last 32 bytes
    const QByteArray file = QByteArray(1000, '\xff') + ape;
    ASSERT_EQ(file.mid(file.size() - 128, 3), QByteArray("TAG"));
    TID3v1 v;
    v.LoadFromBytes(file);
    EXPECT_FALSE(v.Exists());
    // A TailSize of 0 shows the stray bytes are not counted as a tail.
    EXPECT_EQ(v.TailSize(), 0);
    // A real ID3v1 tag after the APE tag is still found.
    TID3v1 w;
    w.LoadFromBytes(file + rawTag("T", "", 0, 1, 0));
    EXPECT_TRUE(w.Exists());
}
