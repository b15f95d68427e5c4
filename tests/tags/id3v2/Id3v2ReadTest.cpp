// Reading ID3v2 tags into the record: real fixtures, every version, the
// slot rules, Extra lines, unsynchronisation, extended headers and bad input.

#include "Id3v2TestUtil.h"

#include "tags/formats/id3v2/Id3v2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace id3test;

namespace {

// Reads the file's ID3v2 tag and converts it into a record. ReadTag is expected to succeed. When
// out is given, the reader is copied there so a test can also check Version, Size or PictureCount.
TTAGRec readRecord(const QString& path, TID3v2* out = nullptr) {
    TID3v2 id3;
    EXPECT_TRUE(id3.ReadTag(path));
    TTAGRec rec;
    id3.ToRecord(rec);
    if (out)
        *out = id3;
    return rec;
}

} // namespace

// Checks tags written by two other encoders, a file with no tag at all, and a path that does not
// exist. All copied fixtures share one temporary directory.
TEST(Id3v2Read, FixturesFromOtherWriters) {
    QTemporaryDir dir;
    {
        // ffmpeg, v2.4, UTF-8 text, syncsafe sizes.
        TID3v2 id3;
        // The reader is passed out so its major version can be compared as well as the record's
        // TagVersion text.
        const TTAGRec r = readRecord(sineFixture(dir, "ffmpeg-v24.mp3"), &id3);
        EXPECT_EQ(id3.Version(), 4);
        EXPECT_EQ(r.TagVersion, "v2.4");
        EXPECT_EQ(r.Title, QStringLiteral("Grüße aus Köln ✓"));
        EXPECT_EQ(r.Artist, QStringLiteral("Ånnä"));
        EXPECT_EQ(r.Album, "Album 4");
        EXPECT_EQ(r.Track, "03");
        EXPECT_EQ(r.Tracks, "12");
        EXPECT_EQ(r.Disc, "01");
        EXPECT_EQ(r.Discs, "02");
        EXPECT_EQ(r.Year, "2004");
        EXPECT_EQ(r.Genre, "Pop");
        EXPECT_EQ(r.AlbumArtist, "Various"); // from TPE2
        // This fixture has no gain frames, and both gains hold 9999. The iTunNORM case with too
        // few values also expects 9999.
        EXPECT_EQ(r.TrackGain, 9999);
        EXPECT_EQ(r.AlbumGain, 9999);
        ASSERT_TRUE(r.Extra);
        // Frames with no record slot appear in Extra as "ID|description|value" lines. The failure
        // message prints every Extra line.
        EXPECT_TRUE(r.Extra->contains("TSSE|Encoder HW/SW|Lavf59.27.100")) << r.Extra->join("\n").toStdString();
    }
    {
        // ffmpeg, v2.3, UTF-16 text with BOM.
        const TTAGRec r = readRecord(sineFixture(dir, "ffmpeg-v23.mp3"));
        EXPECT_EQ(r.TagVersion, "v2.3");
        EXPECT_EQ(r.Title, QStringLiteral("Grüße aus Köln ✓"));
        EXPECT_EQ(r.Album, "Album 3");
        EXPECT_EQ(r.Year, "2004");
        EXPECT_EQ(r.Track, "03");
    }
    {
        // lame, v2.3.
        const TTAGRec r = readRecord(sineFixture(dir, "lame-v23.mp3"));
        EXPECT_EQ(r.TagVersion, "v2.3");
        EXPECT_EQ(r.Title, "Lame Title");
        EXPECT_EQ(r.Artist, "Lame Artist");
        EXPECT_EQ(r.Album, "Lame Album");
        EXPECT_EQ(r.Year, "1999");
        EXPECT_EQ(r.Track, "04");
        EXPECT_EQ(r.Tracks, "09");
        EXPECT_EQ(r.Genre, "Rock");
        EXPECT_EQ(r.Comment, "lame comment");
        EXPECT_TRUE(r.HasComment);
    }
    {
        TID3v2 id3;
        // A file without a tag is not a read failure: ReadTag returns true, Exists is false and
        // Size is 0.
        EXPECT_TRUE(id3.ReadTag(sineFixture(dir, "sine.mp3")));
        EXPECT_FALSE(id3.Exists());
        EXPECT_EQ(id3.Size(), 0);
    }
    TID3v2 missing;
    // Only a path with no file behind it makes ReadTag return false.
    EXPECT_FALSE(missing.ReadTag(dir.filePath("nothing-here.mp3")));
}

// One text frame in, one record field out.
TEST(Id3v2Read, SlotRules) {
    // Each case holds the v2.3 frame bytes and a name for failure traces. Its check lambda holds
    // the expectations for the resulting record.
    struct Case {
        QByteArray frames;
        const char* what;
        std::function<void(const TTAGRec&)> check;
    };
    const std::vector<Case> cases = {
        {frame(3, "TCON", text("(13)")), "genre number only", [](auto& r) { EXPECT_EQ(r.Genre, "Pop"); }},
        {frame(3, "TCON", text("(13)Pop")), "genre number + name", [](auto& r) { EXPECT_EQ(r.Genre, "Pop"); }},
        {frame(3, "TRCK", text("3/12")), "track/tracks",
         [](auto& r) {
             EXPECT_EQ(r.Track, "03");
             EXPECT_EQ(r.Tracks, "12");
         }},
        {frame(3, "TRCK", text("107")), "track 107", [](auto& r) {
             // Per these expectations, a slashless three-digit value 107 becomes track 07 and
             // track count 01.
             EXPECT_EQ(r.Track, "07");
             EXPECT_EQ(r.Tracks, "01");
         }},
        {frame(3, "TXXX", txxx("RATING", "7")), "rating not limited", [](auto& r) { EXPECT_EQ(r.Rating, 7); }},
        {frame(3, "TDRA", text("4")) + frame(3, "TXXX", txxx("ALBUM RATING", "2")), "TDRA first",
         [](auto& r) { EXPECT_EQ(r.AlbumRating, 4); }},
        {frame(3, "TXXX", txxx("album rating", "3")), "TXXX case-insensitive",
         [](auto& r) { EXPECT_EQ(r.AlbumRating, 3); }},
        {frame(3, "TIT1", text("Group title")), "title from TIT1", [](auto& r) { EXPECT_EQ(r.Title, "Group title"); }},
        {frame(3, "TOAL", text("Orig")), "album from TOAL", [](auto& r) { EXPECT_EQ(r.Album, "Orig"); }},
        {frame(3, "TCOM", text("Comp")), "the composer is no album artist",
         [](auto& r) {
             // A composer frame alone fills neither AlbumArtist nor Artist.
             EXPECT_EQ(r.AlbumArtist, "");
             EXPECT_EQ(r.Artist, "");
         }},
        {frame(3, "TCOM", text("Comp")) + frame(3, "TPE2", text("Band")), "album artist from TPE2, artist from it",
         [](auto& r) {
             EXPECT_EQ(r.AlbumArtist, "Band");
             // With no TPE1, Artist is filled from TPE2.
             EXPECT_EQ(r.Artist, "Band");
         }},
        {frame(3, "TCOM", text("Comp")) + frame(3, "TPE2", text("Band")) +
             frame(3, "TXXX", txxx("ALBUM ARTIST", "AA")) + frame(3, "TPE1", text("Art")),
         "album artist precedence",
         [](auto& r) {
             // The frame order here is TCOM, TPE2, TXXX "ALBUM ARTIST", TPE1. The TXXX value wins
             // AlbumArtist, while TPE1 still wins Artist.
             EXPECT_EQ(r.AlbumArtist, "AA");
             EXPECT_EQ(r.Artist, "Art");
         }},
        {frame(3, "TDVA", text("TRUE")), "compilation", [](auto& r) { EXPECT_EQ(r.AlbumArtist, "Various Artists"); }},
        {frame(3, "TDRC", text("2011-04-03")), "year from TDRC", [](auto& r) { EXPECT_EQ(r.Year, "2011"); }},
        {frame(3, "TYER", text("1987")) + frame(3, "TDRC", text("2011")), "TYER first",
         [](auto& r) { EXPECT_EQ(r.Year, "1987"); }},
        {frame(3, "TBPM", text("128/x")), "tempo", [](auto& r) { EXPECT_EQ(r.Tempo, 128); }},
        {frame(3, "PCNT", be32(42)), "binary play counter", [](auto& r) { EXPECT_EQ(r.Played, 42); }},
        {frame(3, "TDGR", text("grp")) + frame(3, "TDMD", text("calm")) + frame(3, "MEMO", text("a memo")),
         "group mood memo",
         [](auto& r) {
             EXPECT_EQ(r.Group, "grp");
             EXPECT_EQ(r.Mood, "calm");
             EXPECT_EQ(r.Memo, "a memo");
             EXPECT_TRUE(r.HasMemo);
         }},
        {frame(3, "TXXX", txxx("replaygain_track_gain", "-6,50 dB")) +
             frame(3, "TXXX", txxx("REPLAYGAIN_ALBUM_GAIN", "+1.25 dB")) +
             frame(3, "TXXX", txxx("REPLAYGAIN_TRACK_PEAK", "0.988831")) +
             frame(3, "TXXX", txxx("REPLAYGAIN_ALBUM_PEAK", "1.000000")),
         "replay gain",
         [](auto& r) {
             // Gains are kept in hundredths of a dB: "-6,50 dB" (comma decimal, lower-case key)
             // gives -650 and "+1.25 dB" gives 125. Peaks are kept as text, unchanged.
             EXPECT_EQ(r.TrackGain, -650);
             EXPECT_EQ(r.AlbumGain, 125);
             EXPECT_EQ(r.TrackPeak, "0.988831");
             EXPECT_EQ(r.AlbumPeak, "1.000000");
         }},
        {frame(3, "COMM", comm("iTunNORM", " 000003E8 00000FA0 00000BB8 00001388 00024CA8 00024CA8 00004000 "
                                           "00007FFF 00024CA8 00024CA8")),
         "iTunNORM",
         [](auto& r) {
             EXPECT_EQ(r.TrackGain, 0);       // 1000 -> 0 dB
             EXPECT_EQ(r.AlbumGain, -602);    // 4000 -> -6.02 dB
             EXPECT_EQ(r.TrackPeak, "0.500015");
             EXPECT_EQ(r.AlbumPeak, "1.000000");
             // The iTunNORM COMM is used for gains and peaks only, so it does not become the
             // record's comment.
             EXPECT_EQ(r.Comment, "");
         }},
        {frame(3, "COMM", comm("iTunNORM", "0001 0002")), "iTunNORM without 10 values",
         [](auto& r) { EXPECT_EQ(r.TrackGain, 9999); }},
        {frame(3, "USLT", comm("", "line one\r\nline two")), "lyrics",
         [](auto& r) {
             // Lyrics keep their CRLF line breaks as stored.
             EXPECT_EQ(r.Lyrics, "line one\r\nline two");
             EXPECT_TRUE(r.HasLyrics);
         }},
        {frame(3, "APIC", QByteArray("\0image/png\0\3\0PNGDATA", 20)) + frame(3, "APIC", QByteArray("\0image/png\0\4\0X", 14)),
         "pictures", [](auto& r) { EXPECT_TRUE(r.HasArt); }},
        {frame(3, "COMM", comm("", "  spaced  ")), "comment trimmed",
         [](auto& r) {
             EXPECT_EQ(r.Comment, "spaced");
             EXPECT_TRUE(r.HasComment);
         }},
        {frame(3, "TIT2", QByteArray("\1\xFF\xFE" "A\0\xAC\x20", 7)), "UTF-16 LE with BOM",
         [](auto& r) { EXPECT_EQ(r.Title, QStringLiteral("A€")); }},
        {frame(3, "TIT2", QByteArray("\1\xFE\xFF\0A\x20\xAC", 7)), "UTF-16 BE with BOM",
         [](auto& r) { EXPECT_EQ(r.Title, QStringLiteral("A€")); }},
        {frame(3, "TIT2", QByteArray("\2\0A\x20\xAC", 5)), "UTF-16 BE", [](auto& r) { EXPECT_EQ(r.Title, QStringLiteral("A€")); }},
        {frame(3, "TIT2", QByteArray("\0Caf\xE9\0junk", 10)), "Latin-1 ends at NUL",
         [](auto& r) { EXPECT_EQ(r.Title, QStringLiteral("Café")); }},
    };
    // fileWithTag uses the same default file name for every case, so each case overwrites the
    // previous file.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is wrapped in a v2.3 tag with 64 zero bytes of padding, so reading must stop
        // cleanly at the padding after the last frame.
        const QString path = fileWithTag(dir, tag(3, c.frames, 64));
        c.check(readRecord(path));
    }
}

// Frames that have no record slot become Extra lines. The middle part is the frame's own
// description for TXXX and COMM, and a fixed name for the frame id otherwise. PRIV binary data is
// shown only as "Application data...". TIT2 goes to Title, so the size check confirms that exactly
// these seven lines exist.
TEST(Id3v2Read, ExtraLines) {
    QTemporaryDir dir;
    const QByteArray frames =
        frame(3, "TXXX", txxx("MusicBrainz Album Id", "abc")) + frame(3, "COMM", comm("Songs-DB", "db text")) +
        frame(3, "WXXX", QByteArray("\0desc\0http://x.org", 18)) + frame(3, "WOAR", "http://artist.org") +
        frame(3, "PRIV", QByteArray("WM/Provider\0\1\2\3", 15)) + frame(3, "TSSE", text("enc 1.0")) +
        frame(3, "TENC", text("me")) + frame(3, "TIT2", text("Title"));
    const TTAGRec r = readRecord(fileWithTag(dir, tag(3, frames)));
    ASSERT_TRUE(r.Extra);
    const QStringList want = {"TXXX|MusicBrainz Album Id|abc", "COMM|Songs-DB|db text", "WXXX|User URL|http://x.org",
                              "WOAR|Artist webpage|http://artist.org", "PRIV|WM/Provider|Application data...",
                              "TSSE|Encoder HW/SW|enc 1.0", "TENC|Encoded by|me"};
    for (const QString& w : want)
        EXPECT_TRUE(r.Extra->contains(w)) << w.toStdString() << "\n" << r.Extra->join("\n").toStdString();
    EXPECT_EQ(r.Extra->size(), want.size());
    // The WXXX and WOAR frames are what set HasWeblinks.
    EXPECT_TRUE(r.HasWeblinks);
}

// v2.2 frames have three-character ids and 3-byte sizes (see frame22). They fill the same record
// slots as their v2.3 counterparts, and the v2.2 PIC frame sets HasArt.
TEST(Id3v2Read, Version22) {
    QTemporaryDir dir;
    const QByteArray frames = frame22("TT2", text("Old Title")) + frame22("TP1", text("Old Artist")) +
                              frame22("TAL", text("Old Album")) + frame22("TRK", text("5/10")) +
                              frame22("TYE", text("1996")) + frame22("TCO", text("(17)Rock")) +
                              frame22("COM", comm("", "old comment")) + frame22("TXX", txxx("foo", "bar")) +
                              frame22("WXX", QByteArray("\0site\0http://y", 15)) + frame22("WAR", "http://a") +
                              frame22("PIC", QByteArray("\0JPG\3\0data", 10));
    TID3v2 id3;
    // The v2.2 tag carries 20 bytes of padding after its frames.
    const TTAGRec r = readRecord(fileWithTag(dir, tag(2, frames, 20)), &id3);
    EXPECT_EQ(id3.Version(), 2);
    EXPECT_EQ(r.TagVersion, "v2.2");
    EXPECT_EQ(r.Title, "Old Title");
    EXPECT_EQ(r.Artist, "Old Artist");
    EXPECT_EQ(r.Album, "Old Album");
    EXPECT_EQ(r.Track, "05");
    EXPECT_EQ(r.Tracks, "10");
    EXPECT_EQ(r.Year, "1996");
    EXPECT_EQ(r.Genre, "Rock");
    EXPECT_EQ(r.Comment, "old comment");
    EXPECT_TRUE(r.HasWeblinks);
    EXPECT_TRUE(r.HasArt);
    // TXX is listed under the v2.3 id TXXX, not under its own three-character id.
    EXPECT_TRUE(r.Extra->contains("TXXX|foo|bar"));
    // Listed as the frames a save turns them into.
    EXPECT_TRUE(r.Extra->contains("WXXX|User URL|http://y")) << r.Extra->join("\n").toStdString();
}

TEST(Id3v2Read, UnsynchronisationAndExtendedHeaders) {
    QTemporaryDir dir;
    // A UTF-16 title: its BOM 0xFF 0xFE needs unsynchronisation.
    const QByteArray title = QByteArray("\1\xFF\xFE", 3) + QByteArray("T\0\xFF\0\xE9\0", 6);
    const QString want = QStringLiteral("T\u00FF\u00E9");
    {
        // v2.3: the whole tag after the header is unsynchronised.
        const QByteArray body = frame(3, "TIT2", title) + frame(3, "TPE1", text("A"));
        // Header flag 0x80 marks the whole tag body as unsynchronised; the body passed in is
        // already converted. Ten bytes of padding follow.
        const QString path = fileWithTag(dir, tag(3, unsync(body), 10, 0x80), "u3.mp3");
        const TTAGRec r = readRecord(path);
        EXPECT_EQ(r.Title, want);
        EXPECT_EQ(r.Artist, "A");
        TagLibView tl(path);
        // TagLib reads the same title from the built file, showing the handmade bytes form a valid
        // tag.
        EXPECT_EQ(tl.text("TIT2"), want); // the fixture itself is valid
    }
    {
        // v2.4: frame-level unsynchronisation (flag 0x02), size of the stored bytes.
        const QByteArray stored = unsync(title);
        // The second flag byte 0x02 marks only this frame as unsynchronised. Its size counts the
        // stored bytes including the inserted zeros, so the reader must undo the conversion after
        // cutting the frame.
        const QByteArray body = frame(4, "TIT2", stored, 0, 0x02) + frame(4, "TPE1", text("A"));
        const QString path = fileWithTag(dir, tag(4, body, 10), "u4.mp3");
        EXPECT_EQ(readRecord(path).Title, want);
        TagLibView tl(path);
        EXPECT_EQ(tl.text("TIT2"), want);
    }
    {
        // v2.3 extended header: size 6 (excluding its own 4 bytes), flags, padding size.
        const QByteArray ext = be32(6) + QByteArray(6, '\0');
        // Tag flag 0x40 announces the extended header, and the reader must skip its 10 bytes
        // before the first frame.
        const QString path = fileWithTag(dir, tag(3, ext + frame(3, "TIT2", text("Ext3")), 0, 0x40), "e3.mp3");
        EXPECT_EQ(readRecord(path).Title, "Ext3");
    }
    {
        // v2.4 extended header: syncsafe size including itself, flag bytes, CRC flag data.
        const QByteArray ext = syncsafe(12) + QByteArray("\1\x20\5", 3) + QByteArray(5, '\1');
        const QString path = fileWithTag(dir, tag(4, ext + frame(4, "TIT2", text("Ext4")), 0, 0x40), "e4.mp3");
        EXPECT_EQ(readRecord(path).Title, "Ext4");
    }
    {
        // v2.4 with a footer: the tag region is 10 bytes longer.
        QByteArray t = tag(4, frame(4, "TIT2", text("Foot")), 0, 0x10);
        // Tag flag 0x10 announces a footer. The footer is a copy of the 10-byte header with "ID3"
        // changed to "3DI".
        QByteArray footer = t.left(10);
        footer[0] = '3';
        footer[1] = 'D';
        footer[2] = 'I';
        const QString path = fileWithTag(dir, t + footer, "f4.mp3");
        TID3v2 id3;
        EXPECT_EQ(readRecord(path, &id3).Title, "Foot");
        // Size covers header, frames and footer, so it is the built tag plus 10.
        EXPECT_EQ(id3.Size(), t.size() + 10);
    }
}

TEST(Id3v2Read, V24FrameSizes) {
    QTemporaryDir dir;
    // The text body is 301 bytes including the encoding byte. As a plain number the size bytes are
    // 00 00 01 2D. Read as syncsafe they give 1*128 + 45 = 173 instead of 301, so only the right
    // reading lands on TPE1.
    const QByteArray longText = text(QByteArray(300, 'x'));
    {
        // Standard syncsafe size above 127.
        const QString path = fileWithTag(dir, tag(4, frame(4, "TIT2", longText) + frame(4, "TPE1", text("B")), 50), "s.mp3");
        const TTAGRec r = readRecord(path);
        EXPECT_EQ(r.Title.size(), 300);
        EXPECT_EQ(r.Artist, "B");
    }
    {
        // A v2.4 frame size written as a plain number (some writers do): only
        // that reading leads to the next frame.
        const QString path =
            fileWithTag(dir, tag(4, frame(4, "TIT2", longText, 0, 0, true) + frame(4, "TPE1", text("B")), 50), "p.mp3");
        const TTAGRec r = readRecord(path);
        EXPECT_EQ(r.Title.size(), 300);
        EXPECT_EQ(r.Artist, "B");
    }
    {
        // The same with binary data full of zero bytes (a picture) in front.
        QByteArray pic = QByteArray("\0image/png\0\3\0", 14);
        for (int i = 0; i < 242; ++i) // 256 bytes: plain 0x100, read syncsafe as 128
            pic.append(char(i % 3 == 0 ? 0 : 1 + i % 100));
        const QString path = fileWithTag(
            dir, tag(4, frame(4, "APIC", pic, 0, 0, true) + frame(4, "TPE1", text("C")) + frame(4, "TIT2", text("D")), 50),
            "p2.mp3");
        // Zero bytes recur in the picture data, so a wrong reading of the APIC size would land
        // inside it. Only the plain reading reaches TPE1 and TIT2 and counts exactly one picture.
        TID3v2 id3;
        const TTAGRec r = readRecord(path, &id3);
        EXPECT_EQ(r.Artist, "C");
        EXPECT_EQ(r.Title, "D");
        EXPECT_EQ(id3.PictureCount(), 1);
    }
}

// Each byte sequence is written alone, with no audio, to the same file. ReadTag must return true
// every time, and Exists and Title are compared per case. Dump and every frame's DisplayText then
// run over the same bytes.
TEST(Id3v2Read, MalformedInputReturnsCleanly) {
    QTemporaryDir dir;
    const QByteArray good = frame(3, "TIT2", text("Good")) + frame(3, "TPE1", text("Art"));
    // exists is the expected Exists(), and title is the expected Title() read as Latin-1.
    struct Case {
        const char* what;
        QByteArray bytes;
        bool exists;
        const char* title;
    };
    // Two good frames are followed by a TALB header declaring 2^31 bytes. The expectation is that
    // the frames before it stay readable.
    QByteArray hugeFrame = tag(3, good + "TALB" + be32(0x80000000u) + QByteArray(2, '\0') + QByteArray(20, 'z'));
    QByteArray pastEnd = tag(3, good + "TALB" + be32(5000) + QByteArray(2, '\0') + text("short"));
    QByteArray sizePastFile = tag(3, good);
    // Byte 6 is the highest syncsafe size byte, so 0x7F there means 0x7F << 21 bytes, far beyond
    // the file.
    sizePastFile[6] = 0x7F; // about 256 MiB
    // All four size bytes are 0xFF, which has the top bit set that syncsafe bytes must keep clear.
    // Such a header is expected to count as no tag.
    QByteArray garbageSize("ID3\3\0\0\xFF\xFF\xFF\xFF", 10);
    // Flag 0x40 claims an extended header, whose size field declares 0x7FFFFFFF bytes.
    QByteArray extHuge = tag(3, be32(0x7FFFFFFF) + good, 0, 0x40);
    // A valid TT2 is followed by a TP1 declaring 0xFFFFFF bytes, of which only one exists.
    QByteArray v22Huge = tag(2, frame22("TT2", text("T")) + "TP1" + QByteArray("\xFF\xFF\xFF", 3) + "x");
    // A zero-size TIT2 comes before a valid TPE1. The expected title is empty.
    QByteArray zeroFrame = tag(3, QByteArray("TIT2") + be32(0) + QByteArray(2, '\0') + frame(3, "TPE1", text("Art")));
    QByteArray v5 = tag(5, good);
    // An unsynchronised tag whose TIT2 body ends in a single 0xFF with nothing after it.
    QByteArray unsyncTrailing = tag(3, QByteArray("TIT2\0\0\0\3\0\0\0\xFF", 12), 0, 0x80);
    const std::vector<Case> cases = {
        {"empty file", QByteArray(), false, ""},
        {"ID3 only", QByteArray("ID3"), false, ""},
        {"header only", QByteArray("ID3\3\0\0\0\0\0\0", 10), true, ""},
        {"garbage after ID3", QByteArray("ID3") + QByteArray(200, '\xEE'), false, ""},
        {"size bytes not syncsafe", garbageSize, false, ""},
        {"size past the end of the file", sizePastFile, false, ""},
        {"frame size 2^31", hugeFrame, true, "Good"},
        {"frame size past the tag", pastEnd, true, "Good"},
        {"extended header too big", extHuge, true, ""},
        {"v2.2 frame past the tag", v22Huge, true, "T"},
        {"zero-size frame", zeroFrame, true, ""},
        {"unknown major version", v5, true, ""},
        {"lone 0xFF at the end", unsyncTrailing, true, ""},
        {"truncated frame header", tag(3, good + "TAL"), true, "Good"},
        {"lower-case id", tag(3, frame(3, "tit2", text("x")) + good), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("bad.mp3");
        kvtest::writeAll(path, c.bytes);
        TID3v2 id3;
        EXPECT_TRUE(id3.ReadTag(path));
        EXPECT_EQ(id3.Exists(), c.exists);
        EXPECT_EQ(id3.Title(), QString::fromLatin1(c.title));
        // Every tag-dump and frame-list path holds up too.
        TID3v2::Dump(path);
        // The frame list of the tag class is walked as well, displaying every frame it exposes.
        TID3v2Class cls(path);
        for (int i = 0; i < cls.FrameCount(); ++i)
            cls.Frame(i)->DisplayText();
    }
}

// The header declares a 65 MiB tag inside a 70 MiB file, so the size fits the file but exceeds 64
// MiB.
TEST(Id3v2Read, TagAbove64MiBIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.mp3");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tag(3, frame(3, "TIT2", text("Big"))).left(10));
        // Resizing first makes the file 70 MiB long, so only the 64 MiB limit, not the file's end,
        // can cause the refusal. The header is then rewritten at offset 0.
        ASSERT_TRUE(f.resize(70ll * 1024 * 1024)); // sparse
        ASSERT_TRUE(f.seek(0));
        QByteArray h = tag(3, frame(3, "TIT2", text("Big")));
        const QByteArray size = syncsafe(65u * 1024 * 1024);
        // Bytes 6..9 of the header are the syncsafe size, here 65 * 1024 * 1024 = 68157440.
        h.replace(6, 4, size);
        f.write(h);
    }
    TID3v2 id3;
    EXPECT_TRUE(id3.ReadTag(path));
    EXPECT_FALSE(id3.Exists());
    // ReadTag still succeeds but reports no tag. The header read marks the size as Oversized.
    EXPECT_TRUE(ReadId3v2Header(path).Oversized);
    TID3v2Class cls(path);
    EXPECT_EQ(cls.FrameCount(), 0);
    // With no frames loaded, saving throws EID3LibException and the file keeps its full length.
    EXPECT_THROW(cls.SaveTag(), EID3LibException);
    EXPECT_EQ(QFile(path).size(), 70ll * 1024 * 1024);
}

// Dump lists each tag stacked at the file start. It also lists each tag's frames with id, flags
// and display text.
TEST(Id3v2Read, DumpListsStackedTagsAndFrames) {
    QTemporaryDir dir;
    // t1 is a v2.4 tag with 5 padding bytes. Its APIC has MIME "image/png", picture type 3,
    // description "d" and 3 data bytes.
    const QByteArray t1 = tag(4, frame(4, "TIT2", text("One")) + frame(4, "APIC", QByteArray("\0image/png\0\3d\0PNG", 17)), 5);
    const QByteArray t2 = tag(3, frame(3, "TXXX", txxx("k", "v"), 0x40, 0), 0);
    const QString path = fileWithTag(dir, t1 + t2);
    const auto dump = TID3v2::Dump(path);
    ASSERT_EQ(dump.size(), 2);
    EXPECT_EQ(dump[0].Version, 4);
    // Size includes the 5 padding bytes, since t1 contains them.
    EXPECT_EQ(dump[0].Size, t1.size());
    ASSERT_EQ(dump[0].Frames.size(), 2);
    EXPECT_EQ(dump[0].Frames[0].Id, "TIT2");
    EXPECT_EQ(dump[0].Frames[0].Text, "One");
    // Picture text is "MIME|type name|description|N bytes", with type 3 shown as "Cover (front)".
    EXPECT_EQ(dump[0].Frames[1].Text, "image/png|Cover (front)|d|3 bytes");
    // The second tag starts right after the first one, padding included.
    EXPECT_EQ(dump[1].Offset, t1.size());
    // The two flag bytes are combined with the first byte high, so f0 = 0x40 shows as 0x4000.
    EXPECT_EQ(dump[1].Frames[0].Flags, 0x4000);
    EXPECT_EQ(dump[1].Frames[0].Text, "k|v");
}
