// TOggVorbis: Vorbis and Opus headers, the 30 names, kept comments, the
// sample count, page rebuilding (checked by ogginfo and TagLib), comment
// packets spread over several pages, damaged files.

#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/vorbis/OggVorbis.h"
#include "tags/formats/vorbis/VorbisCommon.h"
#include "VorbisTestUtil.h"

#include <QFile>
#include <QTemporaryDir>

#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;
using namespace vorbistest;

namespace {

TTAGRec recordOf(const TOggVorbis& o) {
    TTAGRec r;
    r.Extra = std::make_shared<QStringList>();
    o.ToRecord(r);
    o.FillStream(r);
    return r;
}

// Page bodies and granule positions after the headers: what must never
// change when only the comments do.
QByteArray audioPagesOf(const QString& path) {
    TOggVorbis o;
    EXPECT_TRUE(o.Load(path));
    const QByteArray f = readAll(path);
    QByteArray out;
    qsizetype pos = o.AudioStart();
    // The walk stops at the first offset with fewer than 27 bytes left or without the "OggS"
    // capture pattern, so the walk never reads past a short header.
    while (pos + 27 <= f.size() && f.mid(pos, 4) == "OggS") {
        // Byte 26 of an Ogg page header is the segment count; the lacing values that follow it add
        // up to the body length, for example two segments of 255 and 10 give a 265-byte body.
        const int nseg = static_cast<std::uint8_t>(f[pos + 26]);
        qsizetype body = 0;
        for (int i = 0; i < nseg; ++i)
            body += static_cast<std::uint8_t>(f[pos + 27 + i]);
        // Keeps the 8-byte granule position at offset 6, then the segment count, the lacing table
        // and the body. The serial number, sequence number and CRC are skipped, so renumbering
        // pages after a header of a different size does not count as a change to the audio.
        out += f.mid(pos + 6, 8) + f.mid(pos + 26, 1 + nseg + body);
        pos += 27 + nseg + body;
    }
    // Whatever follows the last parsable page is appended, so trailing bytes must survive a write
    // too.
    out += f.mid(pos);
    return out;
}

// A file passes only if ogginfo exits with 0 and its output has no "warning" or "error" in any
// letter case; on failure the output is printed with the assertion.
void expectOgginfoClean(const QString& path) {
    const ToolResult r = runTool(QStringLiteral("ogginfo"), {path});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(u"WARNING", Qt::CaseInsensitive)) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(u"ERROR", Qt::CaseInsensitive)) << r.output.toStdString();
}

// Picks the Xiph comment by the file's dynamic type and gives nullptr for any other TagLib file
// type.
TagLib::Ogg::XiphComment* xiphOf(TagLib::File& f) {
    if (auto* v = dynamic_cast<TagLib::Ogg::Vorbis::File*>(&f))
        return v->tag();
    if (auto* o = dynamic_cast<TagLib::Ogg::Opus::File*>(&f))
        return o->tag();
    return nullptr;
}

// Reads the first value of a field through TagLib, choosing the Opus parser only for a ".opus"
// suffix. "<invalid>" marks a file TagLib cannot open, while an empty string means the field is
// absent or has no values, so tests can tell a broken file from a removed field.
QString taglibField(const QString& path, const char* name) {
    std::unique_ptr<TagLib::File> f;
    if (path.endsWith(".opus"))
        f = std::make_unique<TagLib::Ogg::Opus::File>(QFile::encodeName(path).constData());
    else
        f = std::make_unique<TagLib::Ogg::Vorbis::File>(QFile::encodeName(path).constData());
    auto* x = f->isValid() ? xiphOf(*f) : nullptr;
    if (!x)
        return QStringLiteral("<invalid>");
    const auto& map = x->fieldListMap();
    auto it = map.find(name);
    if (it == map.end() || it->second.isEmpty())
        return {};
    return QString::fromStdWString(it->second.front().toWString());
}

} // namespace

TEST(OggVorbis, ReadsVorbisHeadersAndComments) {
    TOggVorbis o;
    ASSERT_TRUE(o.Load(fixturesDir() + "vorbis/tone.ogg"));
    EXPECT_EQ(o.codec(), TOggVorbis::Codec::Vorbis);
    EXPECT_TRUE(o.HasComments());
    // 22050 samples at 22050 Hz give the one-second duration of 1000 ms checked below.
    EXPECT_EQ(o.Samples(), 22050);
    const TTAGRec r = recordOf(o);
    EXPECT_EQ(r.TagVersion, "vOgg");
    EXPECT_EQ(r.Samplerate, 22050);
    EXPECT_EQ(r.Channelmode, 2);
    EXPECT_EQ(r.Duration, 1000);
    // The bitrate is the nominal bitrate rounded to the nearest kbit/s; for example 112500 gives
    // (112500 + 500) / 1000 = 113 by integer division.
    EXPECT_EQ(r.Bitrate, (o.NominalBitrate() + 500) / 1000);
    EXPECT_EQ(r.Title, "Ogg Title");
    EXPECT_EQ(r.Artist, "Ogg Artist");
    EXPECT_EQ(r.Track, "05");
    EXPECT_EQ(r.Tracks, "09");
    EXPECT_EQ(r.Rating, 2);
    EXPECT_EQ(r.AlbumArtist, "Various Artists"); // VA=true and no album artist
    EXPECT_EQ(o.Value(TOggVorbis::VOLUME), "3");
    // The fixture's comments all map to record fields or are kept raw, so nothing spills into
    // Extra.
    EXPECT_TRUE(r.Extra->isEmpty());
    bool encoderKept = false;
    for (const QByteArray& c : o.KeptComments())
        encoderKept |= c == "ENCODER=make.sh";
    EXPECT_TRUE(encoderKept);
}

TEST(OggVorbis, ReadsOpusAt48kHzWithPreSkip) {
    TOggVorbis o;
    ASSERT_TRUE(o.Load(fixturesDir() + "vorbis/tone.opus"));
    EXPECT_EQ(o.codec(), TOggVorbis::Codec::Opus);
    EXPECT_GT(o.PreSkip(), 0);
    // Opus granule positions always count 48 kHz samples and include the pre-skip, so the pre-skip
    // must be subtracted to get exactly one second.
    EXPECT_EQ(o.Samples() - o.PreSkip(), 48000); // one second
    const TTAGRec r = recordOf(o);
    EXPECT_EQ(r.Samplerate, 48000);
    EXPECT_EQ(r.Channelmode, 2);
    EXPECT_EQ(r.Duration, 1000);
    EXPECT_GT(r.Bitrate, 0);
    EXPECT_EQ(r.Title, "Opus Title");
    EXPECT_EQ(r.Artist, QString::fromUtf8("Opus Ärtist"));
    EXPECT_EQ(r.Track, "07");
}

TEST(OggVorbis, MappingCases) {
    struct Case {
        QList<QByteArray> comments;
        const char* field;
        QString expected;
    };
    // Maps a case's field name to the record member; an unknown name gives "?", which matches no
    // expected value, so a misspelt case fails instead of passing silently.
    auto get = [](const TTAGRec& r, const QString& f) -> QString {
        if (f == "Artist") return r.Artist;
        if (f == "AlbumArtist") return r.AlbumArtist;
        if (f == "Comment") return r.Comment;
        if (f == "Title") return r.Title;
        if (f == "Tracks") return r.Tracks;
        if (f == "Rating") return QString::number(r.Rating);
        if (f == "HasWeblinks") return r.HasWeblinks ? "1" : "0";
        return "?";
    };
    const Case cases[] = {
        {{"PERFORMER=P"}, "Artist", "P"},
        {{"PERFORMER=P", "ARTIST=A"}, "Artist", "A"},
        {{"PERFORMER=P"}, "AlbumArtist", "P"},
        {{"DESCRIPTION=D"}, "Comment", "D"},
        {{"TITLE=one", "title=  two  "}, "Title", "two"}, // later replaces, trimmed
        {{"TRACKNUMBER=3/14"}, "Tracks", "14"},
        {{"VA=TRUE"}, "AlbumArtist", ""}, // exact "true" only
        {{"RATING=4/5"}, "Rating", "4"},
        {{"LINKS=x"}, "HasWeblinks", "1"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // vorbiscomment writes the raw comments.
        const QString path = copyFixture(dir, "vorbis/tone.ogg");
        // With -w, vorbiscomment replaces all comments with the -t ones, so each case starts from
        // only its own comments.
        QStringList args{QStringLiteral("-w")};
        for (const QByteArray& comment : c.comments)
            args << QStringLiteral("-t") << QString::fromUtf8(comment);
        args << path;
        ASSERT_EQ(runTool(QStringLiteral("vorbiscomment"), args).exitCode, 0);
        TOggVorbis o;
        ASSERT_TRUE(o.Load(path));
        ASSERT_TRUE(o.HasComments());
        EXPECT_EQ(get(recordOf(o), QString::fromLatin1(c.field)), c.expected) << c.comments.join(',').constData();
    }
}

TEST(OggVorbis, WritesRebuiltPageThatVerifiesAndReadsBack) {
    for (const char* name : {"vorbis/tone.ogg", "vorbis/tone.opus"}) {
        QTemporaryDir dir;
        const QString path = copyFixture(dir, QString::fromLatin1(name));
        // Captured before the write, so the comparison after it proves that only header pages
        // changed.
        const QByteArray audio = audioPagesOf(path);
        TOggVorbis o;
        ASSERT_TRUE(o.Load(path));
        TTAGRec r = recordOf(o);
        r.Title = QStringLiteral("Neuer Titel ✓ 😀");
        r.Album = "New Album";
        r.Rating = 0;
        r.AlbumRating = 9; // becomes 5
        // Track gain is held in hundredths of a dB, so -732 is written as "-7.32 dB".
        r.TrackGain = -732;
        r.Played = 99;     // the play count is kept as read
        o.FromRecord(r);
        ASSERT_TRUE(o.WriteTag(path)) << name;
        // The changed comments still fit in one page, so the header rewrite takes a single page.
        EXPECT_EQ(o.LastWritePages(), 1);
        expectOgginfoClean(path);
        EXPECT_EQ(audioPagesOf(path), audio) << name;
        EXPECT_EQ(taglibField(path, "TITLE"), QStringLiteral("Neuer Titel ✓ 😀")) << name;
        EXPECT_EQ(taglibField(path, "ALBUM"), "New Album");
        EXPECT_EQ(taglibField(path, "ALBUMRATING"), "5");
        EXPECT_EQ(taglibField(path, "REPLAYGAIN_TRACK_GAIN"), "-7.32 dB");
        // A rating of 0 leaves RATING out instead of writing "0".
        EXPECT_TRUE(taglibField(path, "RATING").isEmpty());
        EXPECT_TRUE(taglibField(path, "PLAYCOUNT").isEmpty());
        TOggVorbis back;
        ASSERT_TRUE(back.Load(path));
        EXPECT_EQ(recordOf(back).Duration, 1000);
        if (QString::fromLatin1(name).endsWith(".ogg")) {
            EXPECT_EQ(taglibField(path, "ENCODER"), "make.sh"); // unknown comment kept
            EXPECT_TRUE(taglibField(path, "VOLUME").isEmpty()); // never written
            EXPECT_EQ(taglibField(path, "VA"), "true");
        }
    }
}

TEST(OggVorbis, CommentCountMatchesWrittenComments) {
    TOggVorbis o;
    ASSERT_TRUE(o.Load(fixturesDir() + "vorbis/tone.ogg"));
    // Setting VA to "false" and RATING to 0 should drop both names from the packet, along with
    // VOLUME, which is never written.
    o.SetValue(TOggVorbis::VA, "false");
    o.SetNumber(TOggVorbis::RATING, 0);
    const QByteArray packet = o.BuildCommentPacket();
    // Offset 7 skips the packet type byte and the six letters "vorbis", landing on the vendor
    // length.
    const auto list = kv::tags::vorbis::parseCommentList(packet, 7);
    ASSERT_TRUE(list.complete);
    EXPECT_EQ(packet.at(static_cast<qsizetype>(list.end)), '\x01'); // framing bit right after the last comment
    for (const QByteArray& c : list.comments) {
        EXPECT_FALSE(c.startsWith("VOLUME=")) << c.constData();
        EXPECT_FALSE(c.startsWith("VA=")) << c.constData();
        EXPECT_FALSE(c.startsWith("RATING=")) << c.constData();
    }
    // The order of the fixed names comes first, then the kept ones.
    EXPECT_TRUE(list.comments.front().startsWith("TITLE="));
    EXPECT_EQ(list.comments.back(), "ENCODER=make.sh");
}

TEST(OggVorbis, BigCommentIsSpreadOverPagesAndShrinksBack) {
    for (const char* name : {"vorbis/tone.ogg", "vorbis/tone.opus"}) {
        QTemporaryDir dir;
        const QString path = copyFixture(dir, QString::fromLatin1(name));
        const QByteArray audio = audioPagesOf(path);
        TOggVorbis o;
        ASSERT_TRUE(o.Load(path));
        TTAGRec r = recordOf(o);
        // Each 'ö' takes two bytes in UTF-8, giving 300000 bytes. A page body holds at most 255 ×
        // 255 = 65025 bytes, so 300000 / 65025 ≈ 4.6 needs at least five pages.
        const QString lyrics = QString(150000, u'ö'); // 300 KB of UTF-8: five pages
        r.Lyrics = lyrics;
        o.FromRecord(r);
        ASSERT_TRUE(o.WriteTag(path)) << name;
        EXPECT_GE(o.LastWritePages(), 5);
        expectOgginfoClean(path);
        EXPECT_EQ(audioPagesOf(path), audio) << name;
        EXPECT_EQ(taglibField(path, "LYRICS"), lyrics);
        TOggVorbis big;
        ASSERT_TRUE(big.Load(path));
        EXPECT_EQ(recordOf(big).Lyrics, lyrics);
        EXPECT_EQ(recordOf(big).Duration, 1000);

        // Clearing the lyrics must shrink the header back to one page while leaving the audio
        // pages byte-for-byte the same.
        r.Lyrics.clear();
        big.FromRecord(r);
        ASSERT_TRUE(big.WriteTag(path));
        EXPECT_EQ(big.LastWritePages(), 1);
        expectOgginfoClean(path);
        EXPECT_EQ(audioPagesOf(path), audio);
        EXPECT_TRUE(taglibField(path, "LYRICS").isEmpty());
    }
}

TEST(OggVorbis, RemoveTagLeavesOnlyVendor) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/tone.ogg");
    TOggVorbis o;
    ASSERT_TRUE(o.RemoveTag(path));
    expectOgginfoClean(path);
    TOggVorbis back;
    ASSERT_TRUE(back.Load(path));
    // The comment header itself stays with its vendor string, so HasComments remains true even
    // though every comment is gone.
    EXPECT_TRUE(back.HasComments());
    EXPECT_TRUE(back.KeptComments().isEmpty());
    EXPECT_TRUE(recordOf(back).Title.isEmpty());
    EXPECT_FALSE(back.Vendor.isEmpty());
}

TEST(OggVorbis, ID3v2InFrontIsSkipped) {
    QTemporaryDir dir;
    const QString path = dir.filePath("id3.ogg");
    // An ID3v2.3 tag is prepended to the Ogg data, so the stream no longer starts at offset 0.
    ASSERT_TRUE(writeAll(path, id3v23("front") + readAll(fixturesDir() + "vorbis/tone.ogg")));
    TOggVorbis o;
    ASSERT_TRUE(o.Load(path));
    EXPECT_EQ(recordOf(o).Title, "Ogg Title");
    EXPECT_EQ(recordOf(o).Duration, 1000);
    o.SetValue(TOggVorbis::TITLE, "after");
    ASSERT_TRUE(o.WriteTag(path));
    // The write must rewrite only the Ogg part and keep the leading ID3v2 bytes as they were.
    EXPECT_TRUE(readAll(path).startsWith(id3v23("front")));
    TOggVorbis back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(recordOf(back).Title, "after");
}

TEST(OggVorbis, DispatcherReadsOggAndOpus) {
    QTemporaryDir dir;
    for (const char* name : {"vorbis/tone.ogg", "vorbis/tone.opus"}) {
        const QString path = copyFixture(dir, QString::fromLatin1(name));
        EXPECT_EQ(TKRVLTag::KindOf(path), TKRVLTag::Kind::Ogg);
        TKRVLTag t;
        // Resolve is set to hand back its argument unchanged.
        t.Resolve = [](const QString& n) { return n; };
        TTAGRec r = t.SetFileName(path);
        EXPECT_EQ(r.TagVersion, "vOgg") << name;
        EXPECT_EQ(r.Duration, 1000) << name;
        r.Mood = QStringLiteral("Calm ☾");
        t.WriteTags(r);
        // On failure the collected write errors are printed, joined by commas.
        EXPECT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(',').toStdString();
        EXPECT_EQ(t.Record().Mood, QStringLiteral("Calm ☾"));
        EXPECT_EQ(taglibField(path, "MOOD"), QStringLiteral("Calm ☾"));
        expectOgginfoClean(path);
    }
}

TEST(OggVorbis, DamagedFilesReadWhatTheyCanAndAreNeverWritten) {
    const QByteArray good = readAll(fixturesDir() + "vorbis/tone.ogg");
    TOggVorbis g;
    ASSERT_TRUE(g.LoadFromBytes(good));
    // The second header page holds the start of the comment packet.
    const qsizetype page2 = g.HeaderPages()[1].offset;
    // The packet starts after the 27-byte page header and the lacing table, which holds one byte
    // per segment.
    const qsizetype packet2 = page2 + 27 + g.HeaderPages()[1].segments;

    QByteArray notComment = good; // second page's packet is not a comment header
    // Byte 1 of the packet is the first letter of "vorbis" after the type byte, so changing it
    // breaks the comment header signature.
    notComment[packet2 + 1] = 'x';
    QByteArray hugeCount = good; // comment count of four billion
    {
        // Only the two low bytes of the little-endian vendor length are read, which is enough
        // while the fixture's vendor string is shorter than 65536 bytes.
        const std::uint32_t vendorLen = static_cast<std::uint8_t>(good[packet2 + 7]) |
                                        (static_cast<std::uint8_t>(good[packet2 + 8]) << 8);
        // The comment count follows the type byte, the 6-byte codec name, the 4-byte vendor length
        // and the vendor string: 1 + 6 + 4 = 11 bytes plus the vendor length.
        const qsizetype countAt = packet2 + 11 + vendorLen;
        for (int i = 0; i < 4; ++i)
            hugeCount[countAt + i] = '\xFF';
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loads;
        bool comments;
    };
    // A file loads exactly when its first page is whole. The sample rate then comes from the
    // identification header even when the comments are unusable.
    const Case cases[] = {
        {"second page not a comment header", notComment, true, false},
        {"comment count of four billion", hugeCount, true, false},
        {"truncated in the second page", good.left(page2 + 40), true, false},
        {"first page only", good.left(page2), true, false},
        {"truncated first page", good.left(40), false, false},
        {"garbage", QByteArray(3000, 'O'), false, false},
        {"empty", QByteArray(), false, false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        TOggVorbis o;
        EXPECT_EQ(o.LoadFromBytes(c.bytes), c.loads) << c.name;
        EXPECT_EQ(o.HasComments(), c.comments) << c.name;
        if (c.loads) {
            EXPECT_EQ(recordOf(o).Samplerate, 22050) << c.name;
        }
        const QString path = dir.filePath("case.ogg");
        ASSERT_TRUE(writeAll(path, c.bytes));
        TOggVorbis w;
        // The load result is ignored because several cases are expected to fail loading; the write
        // below must refuse either way.
        w.Load(path);
        w.SetValue(TOggVorbis::TITLE, "x");
        EXPECT_FALSE(w.WriteTag(path)) << c.name;
        // A refused write must leave the file's bytes exactly as they were.
        EXPECT_EQ(readAll(path), c.bytes) << c.name;
    }
}
