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

// Byte 0 holds the block type, with 0x80 as the last-block flag; the size follows as 24 bits,
// big-endian. Sizes above 24 bits are cut to their low 24 bits.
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
    // 42 = "fLaC" (4) + block header (4) + STREAMINFO body (34). The audio is everything from
    // AudioStart on, so the fixture's other blocks are dropped.
    Parts p{f.left(42), f.mid(t.AudioStart())};
    // Clearing the last-block flag on STREAMINFO lets flacWith append further blocks behind it.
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

// The bytes behind the metadata, compared before and after saves to prove the audio is untouched.
QByteArray audioOf(const QString& path) {
    TFLACfile f;
    EXPECT_TRUE(f.Load(path));
    return readAll(path).mid(f.AudioStart());
}

void expectFlacTestPasses(const QString& path) {
    // Exit code 0 means the reference decoder decoded the file and found it valid; -s silences its
    // progress output.
    const ToolResult r = runTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
}

// Yields "<invalid>" when TagLib cannot open the file or finds no comment block, an empty string
// when the field is missing, and otherwise only the first value.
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
    // Extra is given a list before filling, since the checks below dereference it.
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
    // 4000 samples at 8000 Hz give the 500 ms duration expected below.
    EXPECT_EQ(f.Samples(), 4000u);
    QList<int> types;
    for (const auto& b : f.AllBlocks())
        types << b.type;
    EXPECT_EQ(types, (QList<int>{0, 3, 4, 1})); // STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PADDING
    EXPECT_EQ(f.PaddingSize(), 8192u);
    // The fixture's block order, padding size and last-padding state are what the write test below
    // relies on.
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
    // Maps a field name to its value as text, so one table can check fields of different types; an
    // unknown name gives "?".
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
    // Rows show who wins: ALBUMARTIST over COMPOSER, ENSEMBLE over PERFORMER, TOTALTRACKS over the
    // "/10" in TRACKNUMBER, and the first DISCNUMBER. Numbers are zero-padded ("2" becomes "02").
    // Gains are in hundredths: "+2,5 dB" gives 250, unparsable text gives 0, and no gain gives
    // 9999. A blank COMMENT does not count, and PLAYCOUNT takes only its leading number.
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
        // Each case is a file with one comment block under vendor "v", followed by the fixture's
        // audio.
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
    // After a rewrite, the comment block and padding together fill a whole number of 4096-byte
    // units, leaving room for later in-place edits.
    EXPECT_EQ((g.CommentSize() + g.PaddingSize()) % 4096, 0u);
    EXPECT_TRUE(g.PaddingLast());
    // The rewrite keeps the SEEKTABLE and puts padding last.
    EXPECT_EQ(g.OtherBlocks().size(), 1); // the SEEKTABLE
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);
    EXPECT_EQ(taglibField(path, "TITLE"), QString::fromUtf8("Neuer Titel ✓"));
    // A gain of -732 hundredths is written with two decimals and the dB unit.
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
        // An in-place write covers both block headers (4 bytes each) and both bodies. The sum of
        // comment and padding stays fixed, so g's sizes from the realigned file still apply to
        // every later edit.
        EXPECT_EQ(h.LastWriteBytes(), 8 + g.CommentSize() + g.PaddingSize());
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_EQ(taglibField(path, "ALBUM"), album);
        expectFlacTestPasses(path);
    }

    // Lyrics beyond the padding force a rewrite to the next multiple of 4096.
    TFLACfile big;
    ASSERT_TRUE(big.Load(path));
    TTAGRec r = recordOf(big);
    // 9000 copies of a two-byte UTF-8 letter make 18000 bytes, more than comment plus padding can
    // hold.
    r.Lyrics = QString(9000, u'ü');
    big.FromRecord(r);
    ASSERT_TRUE(big.WriteTag(path));
    EXPECT_FALSE(big.LastWriteInPlace());
    TFLACfile after;
    ASSERT_TRUE(after.Load(path));
    EXPECT_GT(after.CommentSize(), 18000u);
    // The grown block is realigned again to the next multiple of 4096.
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
    // Reads the first picture's bytes through TagLib; an empty array means no picture was found.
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
            // Round 2 writes a 6000-character comment, more than the padding left by earlier
            // rounds, which forces a second rewrite.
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
    // RemoveTag empties the comments but keeps the comment block itself, with its vendor string.
    EXPECT_TRUE(f.HasComments());
    EXPECT_TRUE(recordOf(f).Title.isEmpty());
    EXPECT_FALSE(f.Vendor.isEmpty()); // RemoveTag keeps the vendor string
}

TEST(FLACfile, WrittenCommentOrderAndOptions) {
    TFLACfile f;
    // Of the Extra lines, only FLAC ones are written, and a value keeps everything after the
    // second bar, so "x|y" stays whole. Other tags' lines and a name holding "=" are left out.
    TTAGRec r;
    r.Extra = std::make_shared<QStringList>(QStringList{"FLAC|MUSICBRAINZ_ID|x|y", "TXXX|Source|CD", "PRIV|a", "COMM|bad=name|v"});
    r.AlbumArtist = "AA";
    r.Artist = "AR";
    r.Title = "T";
    r.Track = "01";
    // Rating 0 and TrackGain 9999 mean no value, so RATING and REPLAYGAIN_TRACK_GAIN are absent
    // from the expected list.
    r.Rating = 0;
    r.AlbumRating = 2;
    r.Played = 5;
    r.TrackGain = 9999;
    r.AlbumGain = -650;
    f.FromRecord(r);
    // Url and Various are members set directly, not carried by the record.
    f.Url = "http://u";
    f.Various = true;
    const QByteArray body = f.BuildCommentBody();
    const QByteArray expected = commentBody(
        TFLACfile::DefaultVendor,
        {"ALBUMARTIST=AA", "ARTIST=AR", "TRACKNUMBER=01", "TITLE=T", "REPLAYGAIN_ALBUM_GAIN=-6.50 dB",
         "ALBUMRATING=2", "URL=http://u", "VARIOUS=true", "PLAYCOUNT=5", "MUSICBRAINZ_ID=x|y"});
    EXPECT_EQ(body, expected);
    // CleanTags drops URL, VARIOUS, PLAYCOUNT and the carried Extra lines, leaving only the
    // record's own fields.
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
    // The FLAC reader measures the leading ID3v2 tag and starts its block walk behind it.
    EXPECT_EQ(f.ID3v2Size(), tag.size());
    // On its own, the FLAC reader takes its fields from the comment block, not from the ID3v2
    // title.
    EXPECT_EQ(recordOf(f).Title, "Flac Title");
    TTAGRec r = recordOf(f);
    r.Title = "Rewritten";
    f.FromRecord(r);
    ASSERT_TRUE(f.WriteTag(path)); // a rewrite (realign)
    // A direct FLAC write keeps the leading ID3v2 tag byte for byte.
    EXPECT_TRUE(readAll(path).startsWith(tag));
    EXPECT_EQ(audioOf(path), audio);
    expectFlacTestPasses(path);
    EXPECT_EQ(taglibField(path, "TITLE"), "Rewritten");

    // Through the dispatcher: ID3v2 and comments on, remove off → both kept;
    // the record comes from ID3v2 ("v2.F").
    {
        TKRVLTag t;
        t.Resolve = [](const QString& n) { return n; };
        // The middle group of four holds the FLAC switches, the same positions as the cases of the
        // later comments test.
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
        // The file now starts with the FLAC marker, so the ID3v2 tag was removed; the album
        // written earlier survives in the comments.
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
    // The album index stored on read must match one computed afresh from the record.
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
    // A comment no field stands for survives the dispatcher's write as an Extra line.
    EXPECT_TRUE(t.Record().Extra->contains("FLAC|ENCODED-BY|make.sh"));
    expectFlacTestPasses(path);
}

TEST(FLACfile, DamagedChainsReadWhatTheyCanAndAreNeverWritten) {
    const QByteArray good = flacWith({{4, commentBody("v", {"TITLE=T"})}, {1, QByteArray(100, '\0')}});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool damaged;
        // Sizes are taken from the comment and padding blocks that flacWith put after STREAMINFO.
        bool writable; // succeeds (then `flac -t` must pass) or leaves the file as it was
        bool taglib = true; // TagLib refuses zero-size blocks other than padding
    };
    QByteArray pastEnd = good;
    // Byte 43 is the high byte of the comment block's 24-bit size, whose header starts at byte 42;
    // 0x7F there claims about 8 MB.
    pastEnd[42 + 1] = '\x7F'; // comment block size far beyond the file
    QByteArray noLast = good;
    {
        TFLACfile g;
        g.LoadFromBytes(good);
        // Overwriting the padding's type byte with 0x01 keeps it a padding block but clears its
        // last flag, so the walk reads audio as a header.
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
        // An exception counts as a failed write; the check below then demands the file be
        // unchanged.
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
            // Every refused write must leave each byte as it was.
            EXPECT_EQ(readAll(path), c.bytes) << c.name;
        }
    }
}

TEST(FLACfile, ReadOnlyFileIsRefusedAndUnchanged) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, "vorbis/tone.flac");
    const QByteArray before = readAll(path);
    // With write permission removed, WriteTag must report failure rather than partly change the
    // file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TFLACfile f;
    ASSERT_TRUE(f.Load(path));
    f.Title = QStringLiteral("x");
    EXPECT_FALSE(f.WriteTag(path));
    EXPECT_EQ(readAll(path), before);
}

namespace {

// An ID3v2.3 frame: id, flags 0, body.
QByteArray id3Frame(const QByteArray& id, const QByteArray& body) {
    QByteArray f = id;
    const auto n = static_cast<std::uint32_t>(body.size());
    f += static_cast<char>(n >> 24);
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    f += QByteArray(2, '\0');
    return f + body;
}

// An ID3v2.3 tag of the frames, unsynchronisation off, no padding.
QByteArray id3Tag(const QList<QByteArray>& frames) {
    QByteArray body;
    for (const QByteArray& f : frames)
        body += f;
    const auto size = static_cast<std::uint32_t>(body.size());
    QByteArray h("ID3\x03\x00\x00", 6);
    // The tag size is syncsafe: seven bits per byte, computed here inline.
    h += static_cast<char>((size >> 21) & 0x7F);
    h += static_cast<char>((size >> 14) & 0x7F);
    h += static_cast<char>((size >> 7) & 0x7F);
    h += static_cast<char>(size & 0x7F);
    return h + body;
}

// A mono 16-bit PCM WAV of a short saw tone.
QByteArray sawWav(int samples) {
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        // The samples ramp from -15000 to 14700 in steps of 300, repeating every 100 samples.
        const auto v = static_cast<std::int16_t>((i % 100) * 300 - 15000);
        pcm += static_cast<char>(v & 0xFF);
        pcm += static_cast<char>((v >> 8) & 0xFF);
    }
    // 36 is the header size in front of the data chunk minus the first 8 bytes; the whole file is
    // 44 + pcm bytes.
    QByteArray w = "RIFF" + le32(static_cast<std::uint32_t>(36 + pcm.size())) + "WAVEfmt ";
    w += le32(16);
    w += QByteArray("\x01\x00\x01\x00", 4); // PCM, one channel
    // Byte rate 16000 = 8000 samples/s × 2 bytes per sample.
    w += le32(8000) + le32(16000);
    w += QByteArray("\x02\x00\x10\x00", 4); // block align 2, 16 bits
    return w + "data" + le32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// The comments as metaflac lists them, one NAME=value a line.
QStringList metaflacComments(const QString& path) {
    const ToolResult r = runTool(QStringLiteral("metaflac"), {QStringLiteral("--export-tags-to=-"), path});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    // Empty lines are skipped, so a file without comments gives an empty list.
    return r.output.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// A FLAC file made by the encoder with comments no field stands for, and an
// ID3v2 tag in front whose user text and private frames the record carries as
// Extra lines. Whichever tag the record is read from, each save keeps the
// file's own comments once each and writes no name made from another tag's
// frames.
TEST(FLACfile, CommentsNoFieldStandsForSurviveEverySave) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("saw.wav");
    const QString encoded = dir.filePath("saw.flac");
    ASSERT_TRUE(writeAll(wav, sawWav(4000)));
    ASSERT_EQ(runTool(QStringLiteral("flac"), {"-s", "-f", "-o", encoded, wav}).exitCode, 0);
    const QStringList own = {"MUSICBRAINZ_TRACKID=0e3a1c2b-8f51-4c6e-9d43-2a7b5c9e1f00",
                             "MUSICBRAINZ_ALBUMARTISTID=89ad4ac3-39f7-470e-963a-56509c546377",
                             "ENCODED-BY=flac test", "MY FIELD=a|b = c", QString::fromUtf8("NOTE=ünïcode ✓")};
    QStringList setArgs = {"--remove-all-tags", "--set-tag=TITLE=Encoder Title", "--set-tag=ALBUM=First"};
    for (const QString& c : own)
        setArgs << QStringLiteral("--set-tag=") + c;
    setArgs << encoded;
    ASSERT_EQ(runTool(QStringLiteral("metaflac"), setArgs).exitCode, 0);
    const QStringList& kept = own;
    // The frames are a title (encoding 0), a user text "Source" = "CD", and a private frame whose
    // owner name starts with "WM/" followed by 3 data bytes.
    const QByteArray id3 = id3Tag({id3Frame("TIT2", QByteArray("\0Id3 Title", 10)),
                                   id3Frame("TXXX", QByteArray("\0Source\0CD", 10)),
                                   id3Frame("PRIV", QByteArray("WM/MediaClassPrimaryID\0\x01\x02\x03", 26))});
    const QByteArray withId3 = id3 + readAll(encoded);

    struct Case {
        const char* switches; // the four FLAC positions of the tag versions
        bool fromId3;         // the record comes from the ID3v2 tag
        bool commentsWritten;
    };
    const Case cases[] = {
        {"1100", true, true},  // ID3v2 and comments
        {"1101", true, true},  // the same, other tags removed
        {"1001", false, true}, // comments only (the default)
        {"0100", true, false}, // ID3v2 only, comments left as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        const QString path = dir.filePath(QStringLiteral("case-%1.flac").arg(QLatin1String(c.switches)));
        ASSERT_TRUE(writeAll(path, withId3));
        const QByteArray audio = audioOf(path);
        // Only the FLAC group of switches varies; the first and last groups stay as in the
        // dispatcher test above.
        const QString versions = QStringLiteral("1001-%1-10011110").arg(QLatin1String(c.switches));
        // A second save starts from the file the first one wrote, so comments duplicated by a save
        // would show up here.
        for (int save = 1; save <= 2; ++save) {
            SCOPED_TRACE(save);
            TKRVLTag t;
            t.Resolve = [](const QString& n) { return n; };
            t.SetTagVersions(versions);
            TTAGRec rec = t.SetFileName(path);
            if (save == 1) {
                EXPECT_EQ(rec.TagVersion, c.fromId3 ? "v2.F" : "vFla");
                EXPECT_EQ(rec.Extra->contains("TXXX|Source|CD"), c.fromId3);
            }
            rec.Album = QStringLiteral("Saved %1").arg(save);
            t.WriteTags(rec);
            ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(',').toStdString();

            const QStringList comments = metaflacComments(path);
            // Each of the file's own comments must appear exactly once after every save.
            for (const QString& k : kept)
                EXPECT_EQ(comments.count(k), 1) << k.toStdString() << "\n"
                                                << comments.join('\n').toStdString();
            // The ID3v2 tag's own text item becomes a comment only when the
            // save removes that tag (and then once); a kept tag keeps it.
            const bool id3Removed = QByteArray(c.switches) == "1001";
            EXPECT_EQ(comments.count(QStringLiteral("SOURCE=CD")), id3Removed && c.commentsWritten ? 1 : 0)
                << comments.join('\n').toStdString();
            for (const QString& line : comments) {
                // The private frame's owner name and the PRIV id must never turn into comment
                // names.
                EXPECT_FALSE(line.startsWith(u"WM/")) << line.toStdString();
                if (!id3Removed) {
                    EXPECT_FALSE(line.startsWith(u"Source=", Qt::CaseInsensitive)) << line.toStdString();
                }
                EXPECT_FALSE(line.startsWith(u"PRIV", Qt::CaseInsensitive)) << line.toStdString();
            }
            EXPECT_EQ(comments.contains(QStringLiteral("ALBUM=Saved %1").arg(save)), c.commentsWritten)
                << comments.join('\n').toStdString();
            // Fields no record member holds, one with bars and " = " in its value, must read back
            // unchanged through TagLib.
            EXPECT_EQ(taglibField(path, "MUSICBRAINZ_TRACKID"), "0e3a1c2b-8f51-4c6e-9d43-2a7b5c9e1f00");
            EXPECT_EQ(taglibField(path, "MY FIELD"), "a|b = c");
            EXPECT_EQ(audioOf(path), audio);
            expectFlacTestPasses(path);
        }
    }
}

// Comments that are not NAME=value with a valid name are not carried on;
// valid ones are kept byte for byte (lower-case names and empty values too),
// and a record's own FLAC lines only add what the file lacks.
TEST(FLACfile, KeptCommentsMalformedAndRecordLines) {
    TFLACfile f;
    ASSERT_TRUE(f.LoadFromBytes(
        flacWith({{4, commentBody("v", {"TITLE=t", "NOEQUALS", "=novalue", "bad\x01name=v",
                                        "MUSICBRAINZ_ALBUMID=m", "custom=lower", "EMPTY="})}})));
    TTAGRec r;
    r.Title = "t";
    // CUSTOM is not added, since the file already has "custom"; ADDED is new and is appended.
    // Lines of other tags are never written.
    r.Extra = std::make_shared<QStringList>(QStringList{"FLAC|CUSTOM|other", "FLAC|ADDED|x", "TXXX|Source|CD",
                                                        "PRIV|WM/Provider|Application data...", "APE|Key|v"});
    f.FromRecord(r);
    EXPECT_EQ(f.BuildCommentBody(),
              commentBody("v", {"TITLE=t", "MUSICBRAINZ_ALBUMID=m", "custom=lower", "EMPTY=", "ADDED=x"}));
    f.CleanTags = true;
    // With CleanTags, only fields from the record are written.
    EXPECT_EQ(f.BuildCommentBody(), commentBody("v", {"TITLE=t"}));
}

namespace {

// The metadata blocks after STREAMINFO of a FLAC file in memory, as
// (type, body), and the file with them replaced (last flags set anew).
QList<QPair<int, QByteArray>> blocksOf(const QByteArray& file) {
    TFLACfile f;
    EXPECT_TRUE(f.LoadFromBytes(file));
    QList<QPair<int, QByteArray>> out;
    // Index 0 is STREAMINFO and is skipped; each body starts 4 bytes past its block's offset,
    // behind the header.
    for (qsizetype i = 1; i < f.AllBlocks().size(); ++i) {
        const TFLACfile::Block& b = f.AllBlocks()[i];
        out.append({b.type, file.mid(b.offset + 4, b.size)});
    }
    return out;
}

QByteArray withBlocks(const QByteArray& file, const QList<QPair<int, QByteArray>>& blocks) {
    TFLACfile f;
    EXPECT_TRUE(f.LoadFromBytes(file));
    QByteArray out = file.left(42);
    // Clears the last flag on STREAMINFO so the given blocks can follow; only the final given
    // block gets the flag.
    out[4] = static_cast<char>(out[4] & 0x7F);
    for (qsizetype i = 0; i < blocks.size(); ++i)
        out += blockHeader(blocks[i].first, i == blocks.size() - 1, static_cast<int>(blocks[i].second.size())) +
               blocks[i].second;
    return out + file.mid(f.AudioStart());
}

// The types of the file's metadata blocks, as metaflac lists them.
QList<int> metaflacBlockTypes(const QString& path) {
    const ToolResult r = runTool(QStringLiteral("metaflac"), {QStringLiteral("--list"), path});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    QList<int> types;
    // metaflac prints one "type: N (NAME)" line per block; the first word after "type: " is the
    // number.
    for (const QString& line : r.output.split(u'\n'))
        if (line.trimmed().startsWith(u"type: "))
            types << line.trimmed().mid(6).section(u' ', 0, 0).toInt();
    return types;
}

// A Vorbis comment as mutagen reads it; "<no mutagen>" when the module is
// not installed (Debian python3-mutagen).
QString mutagenField(const QString& path, const QString& name) {
    const QString script = QStringLiteral(
        "import sys\n"
        "try:\n"
        "    import mutagen.flac\n"
        "except ImportError:\n"
        "    print('<no mutagen>'); sys.exit(0)\n"
        "f = mutagen.flac.FLAC(sys.argv[1])\n"
        "v = f.tags.get(sys.argv[2]) if f.tags else None\n"
        "sys.stdout.write(v[0] if v else '')\n");
    // Tries the system interpreter first, then python3 on the PATH; both failing or lacking the
    // module gives "<no mutagen>".
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        const ToolResult r = runTool(python, {QStringLiteral("-c"), script, path, name});
        if (r.exitCode == 0 && !r.output.startsWith(u"<no mutagen>"))
            return r.output;
    }
    return QStringLiteral("<no mutagen>");
}

} // namespace

// A file with a second comment block (one tool added its own beside the
// encoder's): both are read, a name taking its values from the first block
// that holds it, and a save writes one block holding the new values, the
// audio untouched. Wherever the second block stands, and when it is cut
// short.
TEST(FLACfile, SecondCommentBlockIsReadWithTheFirstAndMergedIntoOne) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("saw.wav");
    const QString encoded = dir.filePath("saw.flac");
    ASSERT_TRUE(writeAll(wav, sawWav(6000)));
    ASSERT_EQ(runTool(QStringLiteral("flac"), {"-s", "-f", "-o", encoded, wav}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("metaflac"), {"--remove-all-tags", "--set-tag=TITLE=Old Title",
                                                   "--set-tag=ALBUM=Old Album", "--set-tag=MY FIELD=one",
                                                   "--set-tag=REPLAYGAIN_TRACK_GAIN=-1.00 dB", encoded})
                  .exitCode,
              0);
    const QByteArray original = readAll(encoded);
    const QList<QPair<int, QByteArray>> blocks = blocksOf(original);
    // The index of the encoder's first comment block; the cases place the second block relative to
    // it.
    qsizetype first = -1;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        if (blocks[i].first == 4 && first < 0)
            first = i;
    ASSERT_GE(first, 0);

    const QByteArray second = commentBody(
        "second tool", {"TITLE=New Title", "ARTIST=Second Artist", "ALBUM=New Album", "MY FIELD=two", "MY FIELD=three",
                        "MUSICBRAINZ_TRACKID=0e3a1c2b", "REPLAYGAIN_TRACK_GAIN=-5.00 dB", "ENCODED-BY=second tool"});
    // The block ends in the middle of its last comment.
    const QByteArray cut = second.left(second.size() - 5);

    struct Case {
        const char* name;
        QByteArray body;
        qsizetype at; // index in the encoder's blocks the second one goes before
        bool noPadding;
    };
    const Case cases[] = {
        {"right behind the first", second, first + 1, false},
        {"last, behind the padding", second, blocks.size(), false},
        {"last, no padding at all", second, blocks.size(), true},
        {"cut short", cut, first + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<int, QByteArray>> layout = blocks;
        if (c.noPadding)
            layout.removeIf([](const QPair<int, QByteArray>& b) { return b.first == 1; });
        // Without padding the list is one entry shorter, so the insert position is clamped to the
        // end.
        layout.insert(std::min(c.at, layout.size()), {4, c.body});
        const QString path = dir.filePath(QStringLiteral("two-blocks.flac"));
        ASSERT_TRUE(writeAll(path, withBlocks(original, layout)));
        ASSERT_EQ(metaflacBlockTypes(path).count(4), 2);
        const QByteArray audio = audioOf(path);
        // Bytes 8 to 41 are the STREAMINFO body behind the 4-byte marker and its 4-byte header.
        const QByteArray streamInfo = readAll(path).mid(8, 34);

        TFLACfile f;
        ASSERT_TRUE(f.Load(path));
        EXPECT_EQ(f.ExtraCommentBlocks(), 1);
        const TTAGRec read = recordOf(f);
        // Title, album and track gain come from the first block; artist is only in the second, so
        // it is taken from there.
        EXPECT_EQ(read.Title, "Old Title");
        EXPECT_EQ(read.Artist, "Second Artist");
        EXPECT_EQ(read.Album, "Old Album");
        EXPECT_EQ(read.TrackGain, -100);
        EXPECT_TRUE(read.Extra->contains("FLAC|MY FIELD|one"));
        // MY FIELD takes only the first block's value; the second block's two values are not
        // added.
        EXPECT_FALSE(read.Extra->contains("FLAC|MY FIELD|two"));
        EXPECT_TRUE(read.Extra->contains("FLAC|MUSICBRAINZ_TRACKID|0e3a1c2b"));

        for (int save = 1; save <= 2; ++save) {
            SCOPED_TRACE(save);
            TKRVLTag t;
            t.Resolve = [](const QString& n) { return n; };
            TTAGRec rec = t.SetFileName(path);
            EXPECT_EQ(rec.Artist, "Second Artist");
            rec.Title = QStringLiteral("Saved %1").arg(save);
            t.WriteTags(rec);
            ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(',').toStdString();

            EXPECT_EQ(metaflacBlockTypes(path).count(4), 1);
            TFLACfile g;
            ASSERT_TRUE(g.Load(path));
            EXPECT_EQ(g.ExtraCommentBlocks(), 0);
            // After the merge, names found only in the second block (ARTIST, MUSICBRAINZ_TRACKID)
            // are kept. ENCODED-BY appears only when the second block was not cut, since cutting
            // destroyed that comment.
            QStringList expected = {QStringLiteral("TITLE=Saved %1").arg(save), "ARTIST=Second Artist",
                                    "ALBUM=Old Album", "MY FIELD=one", "REPLAYGAIN_TRACK_GAIN=-1.00 dB",
                                    "MUSICBRAINZ_TRACKID=0e3a1c2b"};
            if (c.body == second)
                expected << "ENCODED-BY=second tool";
            QStringList comments = metaflacComments(path);
            // The exact count proves the merge left no duplicate from either block.
            EXPECT_EQ(comments.size(), expected.size()) << comments.join('\n').toStdString();
            for (const QString& e : expected)
                EXPECT_EQ(comments.count(e), 1) << e.toStdString() << "\n" << comments.join('\n').toStdString();
            EXPECT_EQ(audioOf(path), audio);
            EXPECT_EQ(readAll(path).mid(8, 34), streamInfo); // the MD5 of the audio among it
            expectFlacTestPasses(path);
            EXPECT_EQ(taglibField(path, "TITLE"), QStringLiteral("Saved %1").arg(save));
            EXPECT_EQ(taglibField(path, "ARTIST"), "Second Artist");
            // mutagen is optional; its checks run only when it could be loaded.
            const QString m = mutagenField(path, QStringLiteral("title"));
            if (m != u"<no mutagen>") {
                EXPECT_EQ(m, QStringLiteral("Saved %1").arg(save));
                EXPECT_EQ(mutagenField(path, QStringLiteral("artist")), "Second Artist");
            }
        }
    }
}

// STREAMINFO fields reach past any real stream (a 20-bit rate): a header
// claiming such a rate gives no stream values; a real one gives them.
TEST(FLACfile, ImplausibleStreamInfoGivesNoStreamValues) {
    const auto file = [](int rate, int channels) {
        QByteArray info(34, '\0');
        info[0] = 0x10; // block sizes 4096
        info[2] = 0x10;
        // The 20-bit rate is spread over bytes 10 to 12, and channels − 1 takes 3 bits after it in
        // byte 12.
        info[10] = char(rate >> 12);
        info[11] = char(rate >> 4);
        info[12] = char(((rate & 0xF) << 4) | ((channels - 1) << 1));
        info[13] = char(0xF0); // 16 bits per sample, then the sample count
        info[16] = char(0xAC);
        info[17] = 0x44; // 44100 samples
        QByteArray f("fLaC");
        f += char(0x80); // last block, STREAMINFO
        // The STREAMINFO body is 34 (0x22) bytes; 4000 bytes of 0xFF stand behind it as audio.
        f += QByteArray("\x00\x00\x22", 3);
        f += info;
        f += QByteArray(4000, '\xff');
        return f;
    };
    const struct Case {
        int rate;
        int channels;
        bool values;
    } cases[] = {{44100, 2, true}, {768000, 8, true}, {1048575, 2, false}, {800000, 1, false}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("s%1.flac").arg(c.rate));
        ASSERT_TRUE(writeAll(path, file(c.rate, c.channels)));
        TFLACfile flac;
        ASSERT_TRUE(flac.Load(path)) << c.rate;
        TTAGRec rec;
        flac.FillStream(rec);
        EXPECT_EQ(rec.Samplerate, c.values ? c.rate : 0) << c.rate;
        EXPECT_EQ(rec.Channelmode, c.values ? c.channels : 0) << c.rate;
        EXPECT_EQ(rec.Duration > 0, c.values) << c.rate;
    }
}
