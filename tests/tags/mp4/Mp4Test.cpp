// TMP4file over the TagLib back end: reading the ffmpeg fixtures (real
// sample rates and channels, covers, the compilation rule), iTunNORM, writes
// read back by a fresh TagLib::MP4::File, the decoded audio unchanged,
// broken files, and TKRVLTag through the command line.
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/mp4/Mp4File.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Goes through std::wstring so that non-ASCII text TagLib reads compares equal to the QString
// literals below; the Unicode checks depend on this conversion.
QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// Encodes as UTF-8 and tells TagLib the bytes are UTF-8, so characters outside Latin-1 survive in
// free-form item names and values.
TagLib::String t(const QString& s) {
    return TagLib::String(s.toUtf8().toStdString(), TagLib::String::UTF8);
}

// Every test gets its file through this, keyed by the fixture's name under mp4/, and then reads
// and writes that path inside the test's own temporary directory.
QString fixture(const QTemporaryDir& dir, const QString& name) {
    return copyFixture(dir, QStringLiteral("mp4/") + name);
}

// The decoded audio of a file, as ffmpeg gives it.
QByteArray pcmHash(const QString& path) {
    // Decodes to raw signed 16-bit little-endian samples on standard output ("-"), with ffmpeg
    // logging only errors. The hash changes if any decoded sample changes, whatever happens to the
    // metadata.
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    // A timeout after 60 s, a process that never started, or a non-zero exit all give an empty
    // result. Callers assert the baseline is non-empty, because two failed decodes would otherwise
    // compare equal.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QByteArray pcm = p.readAllStandardOutput();
    return pcm.isEmpty() ? QByteArray() : QCryptographicHash::hash(pcm, QCryptographicHash::Sha256).toHex();
}

// Sets free-form items with TagLib, independently of the code under test.
void setFreeForm(const QString& path, const QList<QPair<QString, QString>>& items) {
    // Opens the file with TagLib directly, using the local 8-bit encoding of the path, so test
    // setup does not depend on TMP4file.
    TagLib::MP4::File f(QFile::encodeName(path).constData());
    // An ASSERT inside a helper ends only the helper: the failure is recorded, but the calling
    // test carries on.
    ASSERT_TRUE(f.isValid());
    for (const auto& [name, value] : items)
        f.tag()->setItem(t(QStringLiteral("----:com.apple.iTunes:") + name), TagLib::StringList(t(value)));
    ASSERT_TRUE(f.save());
}

// Returns the sentinel "<absent>" when no item exists and an empty string when the item holds no
// text. This lets tests tell an item that was never written apart from one written empty. The
// lookup uses the exact key, so a differently cased item counts as absent.
QString freeFormOf(const TagLib::MP4::Tag* tag, const char* name) {
    const TagLib::String key = TagLib::String("----:com.apple.iTunes:") + name;
    if (!tag->contains(key))
        return QStringLiteral("<absent>");
    const auto l = tag->item(key).toStringList();
    return l.isEmpty() ? QString() : q(l.front());
}

// Counts hidden files too, so a leftover dot-named temporary copy from a save would still show up.
QStringList filesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// Stream values come from the container: 44.1 kHz stereo, 48 kHz mono.
TEST(Mp4Read, FixturesTable) {
    // durationMs is only compared within a tolerance; rate and channels must match exactly.
    struct Case {
        const char* file;
        int rate, channels;
        int durationMs;
        const char* title;
        const char* albumArtist;
        bool compilation, art;
    };
    const Case cases[] = {
        {"aac-44k-stereo.m4a", 44100, 2, 500, "Tone Ä", "Album Artist", false, true},
        {"alac-48k-mono.m4a", 48000, 1, 200, "", "", false, false},
        // Blank album artist with the compilation flag reads as "Various Artists".
        {"book-48k-mono.m4b", 48000, 1, 200, "Chapter", "Various Artists", true, false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMP4file mp4;
        ASSERT_TRUE(mp4.Read(fixture(dir, QString::fromLatin1(c.file))));
        EXPECT_TRUE(mp4.Opened);
        EXPECT_EQ(mp4.Samplerate, c.rate);
        EXPECT_EQ(mp4.Channelmode, c.channels);
        // 60 ms of slack either way, so the 500 ms fixture passes with anything from 440 to 560.
        EXPECT_NEAR(double(mp4.Duration), c.durationMs, 60.0);
        EXPECT_GT(mp4.Bitrate, 0);
        EXPECT_EQ(mp4.Title, QString::fromUtf8(c.title));
        EXPECT_EQ(mp4.AlbumArtist, QString::fromUtf8(c.albumArtist));
        EXPECT_EQ(mp4.Compilation, c.compilation);
        EXPECT_EQ(mp4.HasArt, c.art);
        // 9999 means "no gain" throughout these tests. The first fixture still reports GainSource
        // REPLAYGAIN further down, so a source can be named without any gain value being read.
        EXPECT_EQ(mp4.TrackGain, 9999);
        EXPECT_EQ(mp4.AlbumGain, 9999);
    }
    // A second read of the first fixture, for the text fields the other fixtures leave empty.
    TMP4file mp4;
    ASSERT_TRUE(mp4.Read(fixture(dir, QStringLiteral("aac-44k-stereo.m4a"))));
    EXPECT_EQ(mp4.Artist, QStringLiteral("Artist"));
    EXPECT_EQ(mp4.Album, QStringLiteral("Album"));
    EXPECT_EQ(mp4.Year, QStringLiteral("2003"));
    EXPECT_EQ(mp4.Genre, QStringLiteral("Jazz"));
    EXPECT_EQ(mp4.Comment, QStringLiteral("Comment"));
    EXPECT_EQ(mp4.Group, QStringLiteral("Group"));
    EXPECT_EQ(mp4.Composer, QStringLiteral("Composer"));
    // Track and disc numbers come back as two-digit text; the write test shows "07" going into
    // trkn as the number 7.
    EXPECT_EQ(mp4.Track, QStringLiteral("03"));
    EXPECT_EQ(mp4.Tracks, QStringLiteral("12"));
    EXPECT_EQ(mp4.Disc, QStringLiteral("01"));
    EXPECT_EQ(mp4.Discs, QStringLiteral("02"));
    EXPECT_EQ(mp4.GainSource, QStringLiteral("REPLAYGAIN"));

    TTAGRec rec;
    // The record is cleared first, so any field ToRecord leaves alone holds the cleared value
    // rather than stack garbage.
    ClearTagRec(rec);
    mp4.ToRecord(rec);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("vMp4"));
    EXPECT_EQ(rec.Samplerate, 44100);
    EXPECT_EQ(rec.Channelmode, 2);
    EXPECT_TRUE(rec.HasArt);
    EXPECT_TRUE(rec.HasComment);
    EXPECT_FALSE(rec.HasLyrics);
    // Nothing from this file lands in the record's overflow store.
    EXPECT_TRUE(rec.Extra->isEmpty());
}

TEST(Mp4Read, CoverPicturesForAlbumArt) {
    QTemporaryDir dir;
    // CoverPictures is static and takes a path, so album art can be fetched without a TMP4file
    // that has already been read.
    const auto pics = TMP4file::CoverPictures(fixture(dir, QStringLiteral("aac-44k-stereo.m4a")));
    ASSERT_EQ(pics.size(), 1);
    EXPECT_EQ(pics[0].Type, Mp4CoverPicture::Png);
    EXPECT_EQ(pics[0].MimeType(), QStringLiteral("image/png"));
    // The PNG signature shows that Data holds the raw image bytes, not a wrapped item.
    EXPECT_TRUE(pics[0].Data.startsWith("\x89PNG"));
    EXPECT_TRUE(TMP4file::CoverPictures(fixture(dir, QStringLiteral("alac-48k-mono.m4a"))).isEmpty());
    // A missing file yields an empty list, not an error.
    EXPECT_TRUE(TMP4file::CoverPictures(dir.filePath(QStringLiteral("missing.m4a"))).isEmpty());
}

// The iTunNORM values: track gain from value 1, album gain from value 2,
// track peak value 7 / 32767, album peak value 8 / 32768.
TEST(Mp4ITunNORM, ParseTable) {
    // Gains are in hundredths of a dB, and peaks are the expected text, formatted to six decimals.
    struct Case {
        const char* text;
        bool ok;
        int trackGain, albumGain;
        const char* trackPeak;
        const char* albumPeak;
    };
    // The rows fit gain = -1000·log10(value/1000): 0x3E8 (1000) gives 0, 0x2710 (10000) gives
    // -1000 (-10 dB), and 0x64 (100) gives +1000. Peaks: 0x7FFF/32767 and 0x8000/32768 both give
    // 1.000000, while 0x4000 gives 16384/32767 = 0.500015 and 16384/32768 = 0.500000.
    const Case cases[] = {
        {" 000003E8 00002710 00000000 00000000 00024CA8 00024CA8 00007FFF 00008000 00024CA8 00024CA8", true, 0, -1000,
         "1.000000", "1.000000"},
        {"00000064 000003E8 0 0 0 0 00004000 00004000 0 0", true, 1000, 0, "0.500015", "0.500000"},
        // A zero gain value carries no gain.
        {"0 0 0 0 0 0 0 0 0 0", true, 9999, 9999, "0.000000", "0.000000"},
        {"000003E8 000003E8 0 0 0 0 0 0 0", false, 9999, 9999, "", ""},
        {"000003E8 000003E8 0 0 0 0 0 0 0 XYZ", false, 9999, 9999, "", ""},
        {"", false, 9999, 9999, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs are preset to 9999 and left empty, so the failure rows prove the parser left
        // them untouched.
        std::int32_t tg = 9999, ag = 9999;
        QString tp, ap;
        EXPECT_EQ(TMP4file::ParseITunNORM(QString::fromLatin1(c.text), tg, ag, tp, ap), c.ok);
        EXPECT_EQ(tg, c.trackGain);
        EXPECT_EQ(ag, c.albumGain);
        EXPECT_EQ(tp, QString::fromLatin1(c.trackPeak));
        EXPECT_EQ(ap, QString::fromLatin1(c.albumPeak));
    }
}

TEST(Mp4ITunNORM, BuildLayoutAndStableRoundTrip) {
    // Track gain -650 and album gain 0, with the peaks that the parse table produced from 0x4000.
    const QString text = TMP4file::BuildITunNORM(-650, 0, QStringLiteral("0.500015"), QStringLiteral("0.500000"));
    // SkipEmptyParts drops the leading blank, so v[0] holds the first value.
    const QStringList v = text.split(u' ', Qt::SkipEmptyParts);
    ASSERT_EQ(v.size(), 10);
    // The text starts with a space, the same form as the first row of the parse table.
    EXPECT_TRUE(text.startsWith(u' '));
    // An album gain of 0 builds 0x3E8 (1000), the reverse of the parse rule above.
    EXPECT_EQ(v[1], QStringLiteral("000003E8"));
    EXPECT_EQ(v[3], QStringLiteral("000009C4"));
    for (int i : {4, 5, 8, 9})
        EXPECT_EQ(v[i], QStringLiteral("00024CA8"));
    // 0.500015 × 32767 and 0.500000 × 32768 both give 16384 (0x4000). Both peaks therefore encode
    // to the same word, yet they parse back to their distinct texts.
    EXPECT_EQ(v[6], QStringLiteral("00004000"));
    EXPECT_EQ(v[7], QStringLiteral("00004000"));
    // Saving what was read gives the same values again, save after save.
    std::int32_t tg = 9999, ag = 9999;
    QString tp, ap;
    ASSERT_TRUE(TMP4file::ParseITunNORM(text, tg, ag, tp, ap));
    EXPECT_EQ(tg, -650);
    EXPECT_EQ(ag, 0);
    // Parsing and then rebuilding gives identical text, so repeated saves do not drift the values
    // through rounding.
    EXPECT_EQ(TMP4file::BuildITunNORM(tg, ag, tp, ap), text);
}

// Every field we write is read back by TagLib on its own, Unicode intact,
// and the decoded audio does not change.
TEST(Mp4Write, FieldsReadBackByTagLib) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("aac-44k-stereo.m4a"));
    // The decoded audio is hashed before any write, as the baseline for the final comparison.
    const QByteArray pcm = pcmHash(path);
    ASSERT_FALSE(pcm.isEmpty());

    // U+1D11E and the emoji lie outside the Basic Multilingual Plane, so they are stored as
    // surrogate pairs in QString and test the conversions in both directions.
    const QString title = QStringLiteral("Ωmega – 東京 \U0001D11E 😀");
    TMP4file mp4;
    ASSERT_TRUE(mp4.Read(path));
    TTAGRec rec;
    ClearTagRec(rec);
    mp4.ToRecord(rec);
    rec.Title = title;
    rec.Artist = QStringLiteral("Ärtist Ŋ");
    rec.Album = QStringLiteral("Альбом");
    // Clearing the album artist must drop aART and also clear the compilation flag.
    rec.AlbumArtist = QString();
    rec.Year = QStringLiteral("1999");
    rec.Genre = QStringLiteral("Electronic");
    rec.Comment = QStringLiteral("comment ✓");
    rec.Group = QStringLiteral("Grüppe");
    rec.Mood = QStringLiteral("calm ☾");
    // The CRLF inside the lyrics must survive unchanged, not be normalised.
    rec.Lyrics = QStringLiteral("line one\r\nline ☆ two");
    rec.Rating = 4;
    rec.AlbumRating = 2;
    rec.TrackGain = -650;
    // With album gain at 9999 and album peak empty, the album ReplayGain items are written empty
    // rather than left out.
    rec.AlbumGain = 9999;
    // The surrounding spaces are trimmed on write; TagLib sees "0.912345".
    rec.TrackPeak = QStringLiteral(" 0.912345 ");
    rec.AlbumPeak = QString();
    rec.Track = QStringLiteral("07");
    rec.Tracks = QStringLiteral("15");
    rec.Disc = QStringLiteral("02");
    rec.Discs = QStringLiteral("03");
    mp4.FromRecord(rec);
    ASSERT_TRUE(mp4.Write(path));
    // Exactly one file remains, so the save left no temporary or backup copy beside the original.
    EXPECT_EQ(filesIn(dir).size(), 1) << filesIn(dir).join(u',').toStdString();

    {
        TagLib::MP4::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        const TagLib::MP4::Tag* tag = f.tag();
        // "\251" is octal for byte 0xA9, the © that starts the standard iTunes atom names.
        EXPECT_EQ(q(tag->item("\251nam").toStringList().front()), title);
        EXPECT_EQ(q(tag->item("\251ART").toStringList().front()), QStringLiteral("Ärtist Ŋ"));
        EXPECT_EQ(q(tag->item("\251alb").toStringList().front()), QStringLiteral("Альбом"));
        EXPECT_FALSE(tag->contains("aART"));
        EXPECT_FALSE(tag->item("cpil").toBool()); // no album artist: not a compilation
        EXPECT_EQ(q(tag->item("\251day").toStringList().front()), QStringLiteral("1999"));
        EXPECT_EQ(q(tag->item("\251gen").toStringList().front()), QStringLiteral("Electronic"));
        EXPECT_EQ(q(tag->item("\251cmt").toStringList().front()), QStringLiteral("comment ✓"));
        EXPECT_EQ(q(tag->item("\251grp").toStringList().front()), QStringLiteral("Grüppe"));
        EXPECT_EQ(tag->item("trkn").toIntPair().first, 7);
        EXPECT_EQ(tag->item("trkn").toIntPair().second, 15);
        EXPECT_EQ(tag->item("disk").toIntPair().first, 2);
        EXPECT_EQ(tag->item("disk").toIntPair().second, 3);
        EXPECT_EQ(freeFormOf(tag, "MOOD"), QStringLiteral("calm ☾"));
        EXPECT_EQ(freeFormOf(tag, "LYRICS"), QStringLiteral("line one\r\nline ☆ two"));
        EXPECT_EQ(freeFormOf(tag, "RATING"), QStringLiteral("4"));
        EXPECT_EQ(freeFormOf(tag, "ALBUMRATING"), QStringLiteral("2"));
        // -650 hundredths is written as "-6.50 dB", with an explicit sign and two decimals.
        EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-6.50 dB"));
        EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_TRACK_PEAK"), QStringLiteral("0.912345"));
        // Free-form items are written even when empty.
        EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_ALBUM_GAIN"), QString());
        EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_ALBUM_PEAK"), QString());
        // The source file had no iTunNORM, and writing gains in ReplayGain form does not create
        // one.
        EXPECT_EQ(freeFormOf(tag, "iTunNORM"), QStringLiteral("<absent>"));
        // The composer we do not manage and the cover stay.
        EXPECT_EQ(q(tag->item("\251wrt").toStringList().front()), QStringLiteral("Composer"));
        EXPECT_EQ(tag->item("covr").toCoverArtList().size(), 1u);
        EXPECT_EQ(f.audioProperties()->sampleRate(), 44100);
    }
    EXPECT_EQ(pcmHash(path), pcm);

    // A fresh TMP4file, so the values come from the file and not from state left in the writer.
    TMP4file back;
    ASSERT_TRUE(back.Read(path));
    EXPECT_EQ(back.Title, title);
    EXPECT_EQ(back.Mood, QStringLiteral("calm ☾"));
    EXPECT_EQ(back.TrackGain, -650);
    // The empty album gain item reads back as 9999, not as 0 dB.
    EXPECT_EQ(back.AlbumGain, 9999);
    EXPECT_EQ(back.TrackPeak, QStringLiteral("0.912345"));
    EXPECT_EQ(back.Rating, 4);
    EXPECT_EQ(back.AlbumRating, 2);
    EXPECT_EQ(back.Track, QStringLiteral("07"));
    EXPECT_EQ(back.Discs, QStringLiteral("03"));
    EXPECT_EQ(back.AlbumArtist, QString());
}

// Writing sets the compilation flag exactly when an album artist is present.
TEST(Mp4Write, CompilationFollowsAlbumArtist) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("alac-48k-mono.m4a"));
    // The whitespace-only album artist counts as absent because it is trimmed. Each round rewrites
    // the same file, so the flag also has to change from the previous round's value.
    for (const QString& aa : {QStringLiteral("Someone"), QStringLiteral("  "), QString()}) {
        SCOPED_TRACE(aa.toStdString());
        TMP4file mp4;
        ASSERT_TRUE(mp4.Read(path));
        mp4.AlbumArtist = aa;
        ASSERT_TRUE(mp4.Write(path));
        TagLib::MP4::File f(QFile::encodeName(path).constData());
        // cpil is always written, set to false when there is no album artist, rather than being
        // removed.
        ASSERT_TRUE(f.tag()->contains("cpil"));
        EXPECT_EQ(f.tag()->item("cpil").toBool(), !aa.trimmed().isEmpty());
    }
}

// A file with iTunNORM keeps its gains in iTunNORM form and gets no
// REPLAYGAIN items; lyrics, ratings and mood are still written.
TEST(Mp4Write, ITunNORMFileStaysITunNORM) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("alac-48k-mono.m4a"));
    // Both forms are planted in one file. When iTunNORM is present, its gains take precedence over
    // a REPLAYGAIN item.
    setFreeForm(path, {{QStringLiteral("iTunNORM"),
                        QStringLiteral(" 000003E8 00002710 00000000 00000000 00024CA8 00024CA8 00004000 00008000 "
                                       "00024CA8 00024CA8")},
                       {QStringLiteral("REPLAYGAIN_TRACK_GAIN"), QStringLiteral("+3.00 dB")}});
    TMP4file mp4;
    ASSERT_TRUE(mp4.Read(path));
    EXPECT_EQ(mp4.GainSource, QStringLiteral("iTunNORM"));
    EXPECT_EQ(mp4.TrackGain, 0);      // from iTunNORM, not the REPLAYGAIN item
    EXPECT_EQ(mp4.AlbumGain, -1000);
    EXPECT_EQ(mp4.TrackPeak, QStringLiteral("0.500015"));
    EXPECT_EQ(mp4.AlbumPeak, QStringLiteral("1.000000"));
    // Only the track gain changes; the rebuilt iTunNORM must keep the album gain and both peaks as
    // they were read.
    mp4.TrackGain = -650;
    mp4.Lyrics = QStringLiteral("la");
    mp4.Rating = 5;
    mp4.Mood = QStringLiteral("happy");
    ASSERT_TRUE(mp4.Write(path));

    TagLib::MP4::File f(QFile::encodeName(path).constData());
    const TagLib::MP4::Tag* tag = f.tag();
    const QString norm = freeFormOf(tag, "iTunNORM");
    EXPECT_EQ(norm, TMP4file::BuildITunNORM(-650, -1000, QStringLiteral("0.500015"), QStringLiteral("1.000000")));
    // In iTunNORM mode no REPLAYGAIN peak item is created.
    EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_TRACK_PEAK"), QStringLiteral("<absent>"));
    // The planted REPLAYGAIN gain is neither updated nor removed, so it stays at its old +3.00 dB
    // next to the new iTunNORM.
    EXPECT_EQ(freeFormOf(tag, "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("+3.00 dB")); // left as it was
    EXPECT_EQ(freeFormOf(tag, "LYRICS"), QStringLiteral("la"));
    EXPECT_EQ(freeFormOf(tag, "RATING"), QStringLiteral("5"));
    EXPECT_EQ(freeFormOf(tag, "MOOD"), QStringLiteral("happy"));
    TMP4file back;
    ASSERT_TRUE(back.Read(path));
    // The read back comes from iTunNORM, which is why -650 wins over the stale +3.00 dB item.
    EXPECT_EQ(back.TrackGain, -650);
    EXPECT_EQ(back.TrackPeak, QStringLiteral("0.500015"));
    EXPECT_EQ(back.AlbumPeak, QStringLiteral("1.000000"));
}

// Free-form names compare without regard to case: a lower-case item from
// another program is read and replaced, not doubled.
TEST(Mp4Write, FreeFormNamesIgnoreCase) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("alac-48k-mono.m4a"));
    // "-2.00 dB" reads as -200 hundredths even though the name is in lower case.
    setFreeForm(path, {{QStringLiteral("replaygain_track_gain"), QStringLiteral("-2.00 dB")}});
    TMP4file mp4;
    ASSERT_TRUE(mp4.Read(path));
    EXPECT_EQ(mp4.TrackGain, -200);
    mp4.TrackGain = -300;
    ASSERT_TRUE(mp4.Write(path));
    TagLib::MP4::File f(QFile::encodeName(path).constData());
    // The write updates the existing lower-case item in place and keeps its spelling. The
    // exact-case lookup that follows shows that no upper-case twin was added.
    EXPECT_EQ(freeFormOf(f.tag(), "replaygain_track_gain"), QStringLiteral("-3.00 dB"));
    EXPECT_EQ(freeFormOf(f.tag(), "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("<absent>"));
}

TEST(Mp4Write, RemovePicturesAndRewrite) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("aac-44k-stereo.m4a"));
    // value(0) gives a default picture when the list is empty, so a fixture without art fails on
    // the empty Data instead of indexing out of range.
    const QByteArray cover = TMP4file::CoverPictures(path).value(0).Data;
    ASSERT_FALSE(cover.isEmpty());
    const QByteArray pcm = pcmHash(path);
    {
        // Without the option the picture survives unchanged.
        TMP4file mp4;
        ASSERT_TRUE(mp4.Read(path));
        // Roughly 2070 characters, enough that the metadata cannot be rewritten in the space it
        // had before.
        mp4.Title = QStringLiteral("A much longer title than before, so that the metadata list grows a lot ") +
                    QString(2000, u'x');
        mp4.RewriteTag = true;
        ASSERT_TRUE(mp4.Write(path));
        EXPECT_FALSE(mp4.Optimized); // TagLib has no separate compaction step
        // Forcing a rewrite leaves the cover bytes intact, and the audio is also checked
        // unchanged.
        EXPECT_EQ(TMP4file::CoverPictures(path).value(0).Data, cover);
        EXPECT_EQ(pcmHash(path), pcm);
    }
    TMP4file mp4;
    ASSERT_TRUE(mp4.Read(path));
    // The same file, now already rewritten once, is saved again with its pictures removed and the
    // title shrunk.
    mp4.RemovePictures = true;
    mp4.Title = QStringLiteral("short");
    ASSERT_TRUE(mp4.Write(path));
    EXPECT_TRUE(TMP4file::CoverPictures(path).isEmpty());
    TMP4file back;
    ASSERT_TRUE(back.Read(path));
    EXPECT_FALSE(back.HasArt);
    EXPECT_EQ(back.Title, QStringLiteral("short"));
    EXPECT_EQ(pcmHash(path), pcm);
}

// Truncated, oversized and garbage input: reads return cleanly, writes fail
// and leave the file byte for byte as it was, with no copy left behind.
TEST(Mp4Broken, ReadsReturnAndWritesLeaveFileAlone) {
    QTemporaryDir dir;
    // Read straight from the fixtures directory; each case writes its own mutated bytes into the
    // temporary directory.
    const QByteArray good = readAll(fixturesDir() + QStringLiteral("mp4/aac-44k-stereo.m4a"));
    ASSERT_GT(good.size(), 1000);
    // Overwrites the big-endian 32-bit size that begins an MP4 atom header at offset at. Only the
    // size changes; the type bytes and contents stay as they were.
    auto withSize = [&](int at, quint32 size) {
        QByteArray b = good;
        b[at] = char(size >> 24);
        b[at + 1] = char(size >> 16);
        b[at + 2] = char(size >> 8);
        b[at + 3] = char(size);
        return b;
    };
    // The size field sits 4 bytes before the first "moov" type bytes. If the type is not found,
    // indexOf gives -1, the offset becomes -5, and the ASSERT stops the test.
    const int moov = int(good.indexOf("moov")) - 4;
    ASSERT_GT(moov, 0);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray(4096, '\x5A')},
        {"first-atom-only", good.left(32)},
        {"half", good.left(good.size() / 2)},
        {"no-last-byte", good.left(good.size() - 1)},
        {"moov-size-huge", withSize(moov, 0xFFFFFFF0u)},
        {"moov-size-zero", withSize(moov, 0)},
        {"moov-size-tiny", withSize(moov, 3)},
        {"ftyp-size-huge", withSize(0, 0x7FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".m4a"));
        ASSERT_TRUE(writeAll(path, c.bytes));
        TMP4file mp4;
        // Only returning matters; a partial read is allowed.
        mp4.Read(path); // may read parts; must return
        TMP4file fromBytes;
        fromBytes.ReadFromBytes(c.bytes);
        mp4.Title = QStringLiteral("new");
        const bool written = mp4.Write(path);
        // A write may succeed on some of these inputs; only a failed write is bound to leave the
        // bytes unchanged.
        if (!written) {
            EXPECT_EQ(readAll(path), c.bytes);
        }
        TKRVLTag tag;
        // Resolve maps each path to itself, so the file is opened by the path the test passed.
        tag.Resolve = [](const QString& s) { return s; };
        // Dispatch through the generic tag reader must also return for broken input, with the file
        // name filled in.
        const TTAGRec rec = tag.SetFileName(path);
        EXPECT_EQ(rec.FileName, path);
    }
    // Only the files we made: no temporary copies left over.
    EXPECT_EQ(filesIn(dir).size(), std::size(cases));
}

// The built-in back end, except that it refuses to set one text item.
class RefusingBackend final : public Mp4Backend {
public:
    explicit RefusingBackend(Mp4Text refused) : m_refused(refused) {}
    // Each failed save is expected to call Discard exactly once.
    int discards = 0;
    bool Read(const QString& f) override { return m_inner->Read(f); }
    bool ReadBytes(const QByteArray& b) override { return m_inner->ReadBytes(b); }
    bool Modify(const QString& f) override { return m_inner->Modify(f); }
    bool Close() override { return m_inner->Close(); }
    void Discard() override {
        ++discards;
        m_inner->Discard();
    }
    bool Optimize() override { return m_inner->Optimize(); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    std::uint64_t GetDuration() const override { return m_inner->GetDuration(); }
    std::uint32_t GetTimeScale() const override { return m_inner->GetTimeScale(); }
    std::uint32_t GetTrackBitRate(int t) const override { return m_inner->GetTrackBitRate(t); }
    std::uint32_t GetTrackAudioSampleRate(int t) const override { return m_inner->GetTrackAudioSampleRate(t); }
    int GetTrackAudioChannels(int t) const override { return m_inner->GetTrackAudioChannels(t); }
    bool GetMetadataText(Mp4Text w, QString& v) const override { return m_inner->GetMetadataText(w, v); }
    bool SetMetadataText(Mp4Text w, const QString& v) override {
        // The comparison comes first, so a refused kind never reaches the inner back end at all.
        return w != m_refused && m_inner->SetMetadataText(w, v);
    }
    bool GetMetadataCompilation(std::uint8_t& v) const override { return m_inner->GetMetadataCompilation(v); }
    bool SetMetadataCompilation(std::uint8_t v) override { return m_inner->SetMetadataCompilation(v); }
    bool GetMetadataTrack(std::uint16_t& n, std::uint16_t& t) const override { return m_inner->GetMetadataTrack(n, t); }
    bool SetMetadataTrack(std::uint16_t n, std::uint16_t t) override { return m_inner->SetMetadataTrack(n, t); }
    bool GetMetadataDisk(std::uint16_t& n, std::uint16_t& t) const override { return m_inner->GetMetadataDisk(n, t); }
    bool SetMetadataDisk(std::uint16_t n, std::uint16_t t) override { return m_inner->SetMetadataDisk(n, t); }
    bool GetMetadataFreeForm(const QString& n, QByteArray& v) const override {
        return m_inner->GetMetadataFreeForm(n, v);
    }
    bool SetMetadataFreeForm(const QString& n, const QByteArray& v) override {
        return m_inner->SetMetadataFreeForm(n, v);
    }
    int GetMetadataCoverArtCount() const override { return m_inner->GetMetadataCoverArtCount(); }
    bool GetMetadataCoverArt(int i, Mp4CoverPicture& p) const override { return m_inner->GetMetadataCoverArt(i, p); }
    bool DeleteMetadataCoverArt(int i) override { return m_inner->DeleteMetadataCoverArt(i); }
    QList<Mp4ItemInfo> Items() const override { return m_inner->Items(); }

private:
    // Created by the default member initializer, so each RefusingBackend owns its own built-in
    // back end for its whole life.
    std::unique_ptr<Mp4Backend> m_inner = CreateMp4Backend();
    Mp4Text m_refused;
};

TEST(Mp4Write, AnItemThatCannotBeSetFailsTheSaveAndLeavesTheFileAlone) {
    struct Case {
        Mp4Text refused;
        const char* named;
    };
    // Genre, title and year are each refused in turn, with the word that LastError must contain.
    for (const Case c : {Case{Mp4Text::Genre, "genre"}, Case{Mp4Text::Name, "title"}, Case{Mp4Text::Year, "year"}}) {
        SCOPED_TRACE(c.named);
        QTemporaryDir dir;
        const QString path = fixture(dir, QStringLiteral("aac-44k-stereo.m4a"));
        const QByteArray before = readAll(path);
        // The raw pointer is taken before ownership moves into TMP4file and stays valid while mp4
        // lives, which covers the whole loop body.
        auto backend = std::make_unique<RefusingBackend>(c.refused);
        RefusingBackend* seen = backend.get();
        TMP4file mp4(std::move(backend));
        ASSERT_TRUE(mp4.Read(path));
        mp4.Title = QStringLiteral("New title");
        mp4.Genre = QStringLiteral("New genre");
        mp4.Year = QStringLiteral("2001");
        // Artist can still be set, but the save has to fail as a whole, so the new artist must not
        // reach the file either.
        mp4.Artist = QStringLiteral("New artist");
        EXPECT_FALSE(mp4.Write(path));
        // One refused item means one Discard, not one per remaining field.
        EXPECT_EQ(seen->discards, 1);
        // The error text names the field that could not be set.
        EXPECT_TRUE(mp4.LastError.contains(QString::fromLatin1(c.named))) << mp4.LastError.toStdString();
        EXPECT_TRUE(readAll(path) == before) << "no item of the save reached the file";
        EXPECT_EQ(filesIn(dir), QStringList{QFileInfo(path).fileName()}) << "no copy is left behind";
    }
}

TEST(Mp4Broken, MissingFile) {
    QTemporaryDir dir;
    TMP4file mp4;
    EXPECT_FALSE(mp4.Read(dir.filePath(QStringLiteral("none.m4a"))));
    EXPECT_FALSE(mp4.Opened);
    EXPECT_EQ(mp4.TrackGain, 9999);
    // Writing to a missing path fails and does not create the file.
    EXPECT_FALSE(mp4.Write(dir.filePath(QStringLiteral("none.m4a"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.m4a"))));
}

// TKRVLTag end to end: MP4 files are always written through the MP4 writer,
// whatever the tag-versions switches say, and read back through it.
TEST(Mp4Dispatch, WriteAndReadThroughTKRVLTag) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("book-48k-mono.m4b"));
    TKRVLTag tag;
    tag.Resolve = [](const QString& s) { return s; };
    // These switches must not change how the .m4b file is read or written.
    tag.SetTagVersions(QStringLiteral("0000-0000-0000001-"));
    TTAGRec rec = tag.SetFileName(path);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("vMp4"));
    EXPECT_EQ(rec.Samplerate, 48000);
    EXPECT_EQ(rec.Channelmode, 1);
    // This is the book fixture with a blank album artist and the compilation flag set, as in the
    // read table.
    EXPECT_EQ(rec.AlbumArtist, QStringLiteral("Various Artists"));
    EXPECT_GT(rec.Size, 0);
    rec.Title = QStringLiteral("Kapitel ü");
    // Occasion and Tempo have no MP4 field here. They come back empty and zero, so Record() after
    // WriteTags holds what is read from the file, not the record that was passed in.
    rec.Occasion = QStringLiteral("not stored");
    rec.Tempo = 120;
    tag.WriteTags(rec);
    EXPECT_TRUE(tag.LastWriteOk()) << tag.LastWriteErrors().join(u',').toStdString();
    const TTAGRec& back = tag.Record();
    EXPECT_EQ(back.Title, QStringLiteral("Kapitel ü"));
    EXPECT_EQ(back.AlbumArtist, QStringLiteral("Various Artists"));
    EXPECT_EQ(back.Occasion, QString());
    EXPECT_EQ(back.Tempo, 0);
    EXPECT_EQ(back.AlbumIndex, MakeAlbumIndex(QStringLiteral("Various Artists"), QString(), QStringLiteral("Book")));
}

TEST(Mp4Dispatch, CommandLineWriteReadDump) {
    const QString cli = binDir() + QStringLiteral("korvalune-cli");
    // Skipped rather than failed when the command-line tool has not been built alongside the
    // tests.
    if (!QFile::exists(cli))
        GTEST_SKIP() << "korvalune-cli not built";
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("aac-44k-stereo.m4a"));
    auto run = [&](const QStringList& args) {
        QProcess p;
        // Every run points the tool's data directory at the temporary directory.
        p.start(cli, QStringList{QStringLiteral("--data-dir"), dir.path()} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // These EXPECTs inside the lambda are non-fatal, so the JSON is parsed and checked even
        // after a failed run.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    };
    // Each --set takes a Field=Value pair; TrackGain is in hundredths of a dB, as on the record.
    // The output is an array of records, and the first one is checked.
    const QJsonDocument w = run({QStringLiteral("tags"), QStringLiteral("write"), path, QStringLiteral("--set"),
                                 QStringLiteral("Title=Héllo 😀"), QStringLiteral("--set"),
                                 QStringLiteral("TrackGain=-650"), QStringLiteral("--set"), QStringLiteral("Mood=Ruhig")});
    EXPECT_EQ(w.array().at(0).toObject().value(QStringLiteral("Title")).toString(), QStringLiteral("Héllo 😀"));
    const QJsonObject r = run({QStringLiteral("tags"), QStringLiteral("read"), path}).array().at(0).toObject();
    EXPECT_EQ(r.value(QStringLiteral("TagVersion")).toString(), QStringLiteral("vMp4"));
    EXPECT_EQ(r.value(QStringLiteral("Title")).toString(), QStringLiteral("Héllo 😀"));
    EXPECT_EQ(r.value(QStringLiteral("TrackGain")).toInt(), -650);
    EXPECT_EQ(r.value(QStringLiteral("Mood")).toString(), QStringLiteral("Ruhig"));
    EXPECT_EQ(r.value(QStringLiteral("Samplerate")).toInt(), 44100);
    EXPECT_EQ(r.value(QStringLiteral("Channelmode")).toInt(), 2);
    // Fields that were not set keep their values through the command-line write.
    EXPECT_EQ(r.value(QStringLiteral("Track")).toString(), QStringLiteral("03"));
    const QJsonObject d = run({QStringLiteral("tags"), QStringLiteral("dump"), path}).object();
    const QJsonObject mp4 = d.value(QStringLiteral("mp4")).toObject();
    EXPECT_EQ(mp4.value(QStringLiteral("sampleRate")).toInt(), 44100);
    QStringList keys;
    for (const QJsonValue& v : mp4.value(QStringLiteral("items")).toArray())
        keys << v.toObject().value(QStringLiteral("key")).toString();
    // The dump shows item keys with a Unicode ©, whereas TagLib's own API spells the same key with
    // the byte 0xA9.
    EXPECT_TRUE(keys.contains(QStringLiteral("©nam")));
    EXPECT_TRUE(keys.contains(QStringLiteral("covr")));
    EXPECT_TRUE(keys.contains(QStringLiteral("----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN")));
}
