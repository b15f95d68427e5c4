// TFLACfile: STREAMINFO, the block walk, the comment table, in-place writes
// and rewrites (checked by `flac -t` and TagLib), damaged block chains.

#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/vorbis/FLACfile.h"
#include "VorbisTestUtil.h"

#include <QFile>
#include <QTemporaryDir>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;
using namespace vorbistest;

namespace {

QByteArray blockHeader(int type, bool last, int size) {
    QByteArray h(4, '\0');
    h[0] = static_cast<char>(type | (last ? 0x80 : 0));
    h[1] = static_cast<char>((size >> 16) & 0xFF);
    h[2] = static_cast<char>((size >> 8) & 0xFF);
    h[3] = static_cast<char>(size & 0xFF);
    return h;
}

struct Parts {
    QByteArray streamInfo; // "fLaC" + STREAMINFO block (flag cleared)
    QByteArray audio;
};
Parts toneParts() {
    const QByteArray f = readAll(fixturesDir() + "vorbis/tone.flac");
    TFLACfile t;
    EXPECT_TRUE(t.LoadFromBytes(f));
    Parts p{f.left(42), f.mid(t.AudioStart())};
    p.streamInfo[4] = static_cast<char>(p.streamInfo[4] & 0x7F);
    return p;
}

// A FLAC file of the fixture's STREAMINFO and audio with the given blocks;
// the last one is marked last.
QByteArray flacWith(const QList<QPair<int, QByteArray>>& blocks) {
    const Parts p = toneParts();
    QByteArray out = p.streamInfo;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        out += blockHeader(blocks[i].first, i == blocks.size() - 1, static_cast<int>(blocks[i].second.size())) + blocks[i].second;
    return out + p.audio;
}

QByteArray audioOf(const QString& path) {
    TFLACfile f;
    EXPECT_TRUE(f.Load(path));
    return readAll(path).mid(f.AudioStart());
}

void expectFlacTestPasses(const QString& path) {
    const ToolResult r = runTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
}

QString taglibField(const QString& path, const char* name) {
    TagLib::FLAC::File f(QFile::encodeName(path).constData());
    if (!f.isValid() || !f.xiphComment())
        return QStringLiteral("<invalid>");
    const auto& map = f.xiphComment()->fieldListMap();
    auto it = map.find(name);
    if (it == map.end() || it->second.isEmpty())
        return {};
    return QString::fromStdWString(it->second.front().toWString());
}

TTAGRec recordOf(const TFLACfile& f) {
    TTAGRec r;
    r.Extra = std::make_shared<QStringList>();
    f.ToRecord(r);
    f.FillStream(r);
    return r;
}

} // namespace

TEST(FLACfile, ReadsStreamInfoBlocksAndCommentTable) {
    TFLACfile f;
    ASSERT_TRUE(f.Load(fixturesDir() + "vorbis/tone.flac"));
    EXPECT_TRUE(f.Valid());
    EXPECT_EQ(f.SampleRate(), 8000);
    EXPECT_EQ(f.Channels(), 1);
    EXPECT_EQ(f.BitsPerSample(), 16);
    EXPECT_EQ(f.Samples(), 4000u);
    QList<int> types;
    for (const auto& b : f.AllBlocks())
        types << b.type;
    EXPECT_EQ(types, (QList<int>{0, 3, 4, 1})); // STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PADDING
    EXPECT_EQ(f.PaddingSize(), 8192u);
    EXPECT_TRUE(f.PaddingLast());
    EXPECT_FALSE(f.Damaged());

    const TTAGRec r = recordOf(f);
    EXPECT_EQ(r.TagVersion, "vFla");
    EXPECT_EQ(r.Samplerate, 8000);
    EXPECT_EQ(r.Channelmode, 1);
    EXPECT_EQ(r.Duration, 500);
    // ratio = size / (4000 × 1 × 2) × 100; bit rate = ratio × 1440 / 100
    EXPECT_EQ(r.Bitrate, static_cast<int>(std::lround(double(QFileInfo(fixturesDir() + "vorbis/tone.flac").size()) / 8000.0 * 1440.0)));
    EXPECT_EQ(r.Title, "Flac Title");
    EXPECT_EQ(r.Artist, "First Artist");               // first ARTIST wins
    EXPECT_EQ(r.TrackGain, -100);                      // last REPLAYGAIN_TRACK_GAIN wins
    EXPECT_EQ(r.Album, QString::fromUtf8("Grüße ✓")); // UTF-8 kept whole
    EXPECT_EQ(r.Track, "03");
    EXPECT_EQ(r.Tracks, "12");
    EXPECT_EQ(r.Rating, 3);
    EXPECT_EQ(r.AlbumRating, 4);                       // ALBUMRATING after RATING: both read
    EXPECT_TRUE(r.Extra->contains("FLAC|ENCODED-BY|make.sh"));
}

TEST(FLACfile, CommentTableCases) {
    struct Case {
        QList<QByteArray> comments;
        const char* field;
        QString expected;
    };
    auto get = [](const TTAGRec& r, const char* field) -> QString {
        const QString f = QString::fromLatin1(field);
        if (f == "AlbumArtist") return r.AlbumArtist;
        if (f == "Tracks") return r.Tracks;
        if (f == "Discs") return r.Discs;
        if (f == "Disc") return r.Disc;
        if (f == "TrackGain") return QString::number(r.TrackGain);
        if (f == "AlbumGain") return QString::number(r.AlbumGain);
        if (f == "HasWeblinks") return r.HasWeblinks ? "1" : "0";
        if (f == "HasComment") return r.HasComment ? "1" : "0";
        if (f == "Played") return QString::number(r.Played);
        if (f == "Extra") return r.Extra->join(u';');
        return QStringLiteral("?");
    };
    const Case cases[] = {
        {{"COMPOSER=C", "ALBUMARTIST=A"}, "AlbumArtist", "A"},
        {{"ALBUM ARTIST=B"}, "AlbumArtist", "B"},
        {{"ENSEMBLE=E", "PERFORMER=P"}, "AlbumArtist", "E"},
        {{"VARIOUS=TRUE"}, "AlbumArtist", "Various Artists"},
        {{"VARIOUS=true", "VARIOUS=false"}, "AlbumArtist", ""}, // last VARIOUS wins
        {{"TRACKNUMBER=4/10", "TOTALTRACKS=11"}, "Tracks", "11"},
        {{"TRACKNUMBER=4/10"}, "Tracks", "10"},
        {{"DISCNUMBER=1/2"}, "Discs", "02"},
        {{"DISCNUMBER=2", "DISCNUMBER=3"}, "Disc", "02"},
        {{"REPLAYGAIN_TRACK_GAIN=minus"}, "TrackGain", "0"},
        {{"REPLAYGAIN_ALBUM_GAIN=+2,5 dB"}, "AlbumGain", "250"},
        {{}, "TrackGain", "9999"},
        {{"URL=http://x"}, "HasWeblinks", "1"},
        {{"COMMENT=   "}, "HasComment", "0"},
        {{"PLAYCOUNT=12/x"}, "Played", "12"},
        {{"title=lower-case name"}, "Extra", ""},
        {{"Custom=a|b", "NOEQUALS"}, "Extra", "FLAC|Custom|a|b;FLAC|NOEQUALS|"},
    };
    for (const Case& c : cases) {
        TFLACfile f;
        ASSERT_TRUE(f.LoadFromBytes(flacWith({{4, commentBody("v", c.comments)}})));
        EXPECT_EQ(get(recordOf(f), c.field), c.expected) << c.comments.join(',').constData();
    }
}

TEST(FLACfile, WritesInPlaceWhilePaddingAllowsThenRewrites) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/tone.flac");
    const QByteArray audio = audioOf(path);

    TFLACfile f;
    ASSERT_TRUE(f.Load(path));
    TTAGRec rec = recordOf(f);
    rec.Title = QStringLiteral("Neuer Titel ✓");
    rec.TrackGain = -732;
    f.FromRecord(rec);
    // 294 + 8192 is no multiple of 4096: the first write realigns.
    ASSERT_TRUE(f.WriteTag(path));
    EXPECT_FALSE(f.LastWriteInPlace());
    TFLACfile g;
    ASSERT_TRUE(g.Load(path));
    EXPECT_EQ((g.CommentSize() + g.PaddingSize()) % 4096, 0u);
    EXPECT_TRUE(g.PaddingLast());
    EXPECT_EQ(g.OtherBlocks().size(), 1); // the SEEKTABLE
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);
    EXPECT_EQ(taglibField(path, "TITLE"), QString::fromUtf8("Neuer Titel ✓"));
    EXPECT_EQ(taglibField(path, "REPLAYGAIN_TRACK_GAIN"), "-7.32 dB");
    EXPECT_EQ(taglibField(path, "ENCODED-BY"), "make.sh");
    EXPECT_EQ(taglibField(path, "ARTIST"), "First Artist");

    // Small edits now fit the padding: only the two blocks are written.
    const qint64 size = QFileInfo(path).size();
    for (const QString& album : {QStringLiteral("A"), QStringLiteral("A much longer album name than before")}) {
        TFLACfile h;
        ASSERT_TRUE(h.Load(path));
        TTAGRec r = recordOf(h);
        r.Album = album;
        h.FromRecord(r);
        ASSERT_TRUE(h.WriteTag(path));
        EXPECT_TRUE(h.LastWriteInPlace());
        EXPECT_EQ(h.LastWriteBytes(), 8 + g.CommentSize() + g.PaddingSize());
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_EQ(taglibField(path, "ALBUM"), album);
        expectFlacTestPasses(path);
    }

    // Lyrics beyond the padding force a rewrite to the next multiple of 4096.
    TFLACfile big;
    ASSERT_TRUE(big.Load(path));
    TTAGRec r = recordOf(big);
    r.Lyrics = QString(9000, u'ü');
    big.FromRecord(r);
    ASSERT_TRUE(big.WriteTag(path));
    EXPECT_FALSE(big.LastWriteInPlace());
    TFLACfile after;
    ASSERT_TRUE(after.Load(path));
    EXPECT_GT(after.CommentSize(), 18000u);
    EXPECT_EQ((after.CommentSize() + after.PaddingSize()) % 4096, 0u);
    EXPECT_EQ(recordOf(after).Lyrics, QString(9000, u'ü'));
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);

    // Shrinking again stays in place.
    r.Lyrics.clear();
    after.FromRecord(r);
    ASSERT_TRUE(after.WriteTag(path));
    EXPECT_TRUE(after.LastWriteInPlace());
    EXPECT_TRUE(taglibField(path, "LYRICS").isEmpty());
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);
}

TEST(FLACfile, PictureBlockSurvivesEverySave) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/picture.flac");
    auto pictureData = [&] {
        TagLib::FLAC::File f(QFile::encodeName(path).constData());
        const auto pics = f.pictureList();
        return pics.isEmpty() ? QByteArray()
                              : QByteArray(pics.front()->data().data(), static_cast<qsizetype>(pics.front()->data().size()));
    };
    const QByteArray picture = pictureData();
    ASSERT_FALSE(picture.isEmpty());
    const QByteArray audio = audioOf(path);
    // Rewrite (padding 512 not aligned), in place, rewrite (grows), RemoveTag.
    for (int round = 0; round < 4; ++round) {
        TFLACfile f;
        ASSERT_TRUE(f.Load(path));
        if (round == 3) {
            ASSERT_TRUE(f.RemoveTag(path));
        } else {
            TTAGRec r = recordOf(f);
            r.Comment = round == 2 ? QString(6000, u'c') : QStringLiteral("round %1").arg(round);
            f.FromRecord(r);
            ASSERT_TRUE(f.WriteTag(path));
        }
        EXPECT_EQ(pictureData(), picture) << round;
        EXPECT_EQ(audioOf(path), audio) << round;
        expectFlacTestPasses(path);
    }
    TFLACfile f;
    ASSERT_TRUE(f.Load(path));
    EXPECT_TRUE(f.HasComments());
    EXPECT_TRUE(recordOf(f).Title.isEmpty());
    EXPECT_FALSE(f.Vendor.isEmpty()); // RemoveTag keeps the vendor string
}

TEST(FLACfile, WrittenCommentOrderAndOptions) {
    TFLACfile f;
    TTAGRec r;
    r.Extra = std::make_shared<QStringList>(QStringList{"FLAC|MUSICBRAINZ_ID|x|y", "TXXX|Source|CD", "PRIV|a", "COMM|bad=name|v"});
    r.AlbumArtist = "AA";
    r.Artist = "AR";
    r.Title = "T";
    r.Track = "01";
    r.Rating = 0;
    r.AlbumRating = 2;
    r.Played = 5;
    r.TrackGain = 9999;
    r.AlbumGain = -650;
    f.FromRecord(r);
    f.Url = "http://u";
    f.Various = true;
    const QByteArray body = f.BuildCommentBody();
    const QByteArray expected = commentBody(TFLACfile::DefaultVendor,
        {"ALBUMARTIST=AA", "ARTIST=AR", "TRACKNUMBER=01", "TITLE=T", "REPLAYGAIN_ALBUM_GAIN=-6.50 dB", "ALBUMRATING=2",
         "URL=http://u", "VARIOUS=true", "PLAYCOUNT=5", "MUSICBRAINZ_ID=x|y", "Source=CD"});
    EXPECT_EQ(body, expected);
    f.CleanTags = true;
    EXPECT_EQ(f.BuildCommentBody(), commentBody(TFLACfile::DefaultVendor,
        {"ALBUMARTIST=AA", "ARTIST=AR", "TRACKNUMBER=01", "TITLE=T", "REPLAYGAIN_ALBUM_GAIN=-6.50 dB", "ALBUMRATING=2"}));
}

TEST(FLACfile, ID3v2InFrontIsKeptOrRemovedBySwitches) {
    QTemporaryDir dir;
    const QString path = dir.filePath("id3.flac");
    const QByteArray tag = id3v23("Id3 Title");
    ASSERT_TRUE(writeAll(path, tag + readAll(fixturesDir() + "vorbis/tone.flac")));
    const QByteArray audio = audioOf(path);

    TFLACfile f;
    ASSERT_TRUE(f.Load(path));
    EXPECT_EQ(f.ID3v2Size(), tag.size());
    EXPECT_EQ(recordOf(f).Title, "Flac Title");
    TTAGRec r = recordOf(f);
    r.Title = "Rewritten";
    f.FromRecord(r);
    ASSERT_TRUE(f.WriteTag(path)); // a rewrite (realign)
    EXPECT_TRUE(readAll(path).startsWith(tag));
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);
    EXPECT_EQ(taglibField(path, "TITLE"), "Rewritten");

    // Through the dispatcher: ID3v2 and comments on, remove off → both kept;
    // the record comes from ID3v2 ("v2.F").
    {
        TKRVLTag t;
        t.Resolve = [](const QString& n) { return n; };
        t.SetTagVersions("1001-1100-10011110");
        TTAGRec rec = t.SetFileName(path);
        EXPECT_EQ(rec.TagVersion, "v2.F");
        EXPECT_EQ(rec.Title, "Id3 Title");
        rec.Album = QStringLiteral("Both");
        t.WriteTags(rec);
        EXPECT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(',').toStdString();
        EXPECT_TRUE(readAll(path).startsWith("ID3"));
        EXPECT_EQ(taglibField(path, "ALBUM"), "Both");
        expectFlacTestPasses(path);
    }
    // Default switches: comments only, tags not chosen removed.
    {
        TKRVLTag t;
        t.Resolve = [](const QString& n) { return n; };
        TTAGRec rec = t.SetFileName(path);
        EXPECT_EQ(rec.TagVersion, "vFla");
        t.WriteTags(rec);
        EXPECT_TRUE(t.LastWriteOk());
        EXPECT_TRUE(readAll(path).startsWith("fLaC"));
        EXPECT_EQ(t.Record().TagVersion, "vFla");
        EXPECT_EQ(t.Record().Album, "Both");
        EXPECT_EQ(audioOf(path), audio);
        expectFlacTestPasses(path);
    }
}

TEST(FLACfile, DispatcherReadsAndWritesFlac) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/tone.flac");
    TKRVLTag t;
    t.Resolve = [](const QString& n) { return n; };
    TTAGRec r = t.SetFileName(path);
    EXPECT_EQ(r.TagVersion, "vFla");
    EXPECT_EQ(r.Duration, 500);
    EXPECT_EQ(r.Samplerate, 8000);
    EXPECT_EQ(r.AlbumIndex, MakeAlbumIndex(r));
    r.Artist = QStringLiteral("Ωmega");
    r.Occasion = "Party";
    r.Played = 7;
    t.WriteTags(r);
    EXPECT_TRUE(t.LastWriteOk());
    EXPECT_EQ(t.Record().Artist, QStringLiteral("Ωmega"));
    EXPECT_EQ(t.Record().Occasion, "Party");
    EXPECT_EQ(t.Record().Played, 7);
    EXPECT_EQ(taglibField(path, "ARTIST"), QStringLiteral("Ωmega"));
    EXPECT_TRUE(t.Record().Extra->contains("FLAC|ENCODED-BY|make.sh"));
    expectFlacTestPasses(path);
}

TEST(FLACfile, DamagedChainsReadWhatTheyCanAndAreNeverWritten) {
    const QByteArray good = flacWith({{4, commentBody("v", {"TITLE=T"})}, {1, QByteArray(100, '\0')}});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool damaged;
        bool writable; // succeeds (then `flac -t` must pass) or leaves the file as it was
        bool taglib = true; // TagLib refuses zero-size blocks other than padding
    };
    QByteArray pastEnd = good;
    pastEnd[42 + 1] = '\x7F'; // comment block size far beyond the file
    QByteArray noLast = good;
    {
        TFLACfile g;
        g.LoadFromBytes(good);
        noLast[static_cast<qsizetype>(g.PaddingOffset())] = '\x01'; // padding without the last-block flag: the walk meets audio
    }
    const Case cases[] = {
        {"size past end", pastEnd, true, false},
        {"no last flag", noLast, true, false},
        {"zero-size paddings", flacWith({{1, {}}, {4, commentBody("v", {"TITLE=T"})}, {1, {}}}), false, true},
        {"zero-size unknown block", flacWith({{10, {}}, {4, commentBody("v", {"TITLE=T"})}}), false, true, false},
        {"four billion comments", flacWith({{4, QByteArray("\x01\x00\x00\x00v\xFF\xFF\xFF\xFF\x05\x00\x00\x00TITLE", 18)}, {1, QByteArray(64, '\0')}}), false, true},
        {"truncated in streaminfo", good.left(30), true, false},
        {"truncated in comments", good.left(60), true, false},
        {"garbage", QByteArray(500, '\xAB'), false, false},
        {"empty", QByteArray(), false, false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        TFLACfile f;
        f.LoadFromBytes(c.bytes);
        EXPECT_EQ(f.Damaged(), c.damaged) << c.name;
        const QString path = dir.filePath(QStringLiteral("case.flac"));
        ASSERT_TRUE(writeAll(path, c.bytes));
        TFLACfile w;
        w.Load(path);
        w.Title = QStringLiteral("written");
        bool ok = false;
        try {
            ok = w.WriteTag(path);
        } catch (...) {
        }
        EXPECT_EQ(ok, c.writable) << c.name;
        if (ok) {
            expectFlacTestPasses(path);
            TFLACfile back;
            EXPECT_TRUE(back.Load(path));
            EXPECT_FALSE(back.Damaged());
            EXPECT_EQ(back.Title, "written") << c.name;
            if (c.taglib) {
                EXPECT_EQ(taglibField(path, "TITLE"), "written") << c.name;
            }
        } else {
            EXPECT_EQ(readAll(path), c.bytes) << c.name;
        }
    }
}

TEST(FLACfile, ReadOnlyFileIsRefusedAndUnchanged) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/tone.flac");
    const QByteArray before = readAll(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TFLACfile f;
    ASSERT_TRUE(f.Load(path));
    f.Title = QStringLiteral("x");
    EXPECT_FALSE(f.WriteTag(path));
    EXPECT_EQ(readAll(path), before);
}
