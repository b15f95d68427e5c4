// Reading a file once (head and tail blocks) gives the same record as every
// reader opening the file itself.

#include "tags/core/FileBlocks.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#include "TagTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Compares the two records field by field, so a failure names the field as well as the file and
// versions string in `what`. The field list is written out by hand, so a field added to TTAGRec is
// not checked until it is added here.
void expectSameRecord(const TTAGRec& a, const TTAGRec& b, const QString& what) {
    const std::string w = what.toStdString();
// `#field` turns the macro argument into a string, so the message shows the field name next to the
// context.
#define KV_SAME(field) EXPECT_EQ(a.field, b.field) << w << ": " #field
    KV_SAME(Bitrate); KV_SAME(Samplerate); KV_SAME(Duration); KV_SAME(Channelmode); KV_SAME(Size);
    KV_SAME(Rating); KV_SAME(SongRating); KV_SAME(AlbumRating); KV_SAME(Tempo); KV_SAME(AlbumGain);
    KV_SAME(TrackGain); KV_SAME(Played); KV_SAME(FileName); KV_SAME(Path); KV_SAME(Artist); KV_SAME(Album);
    KV_SAME(AlbumArtist); KV_SAME(Title); KV_SAME(Year); KV_SAME(TagVersion); KV_SAME(Genre); KV_SAME(Group);
    KV_SAME(Mood); KV_SAME(Occasion); KV_SAME(AlbumPeak); KV_SAME(TrackPeak); KV_SAME(HasArchive);
    KV_SAME(HasWeblinks); KV_SAME(HasLyrics); KV_SAME(HasMemo); KV_SAME(HasComment); KV_SAME(HasArt);
    KV_SAME(Track); KV_SAME(Tracks); KV_SAME(Disc); KV_SAME(Discs); KV_SAME(Comment); KV_SAME(Memo);
    KV_SAME(Lyrics); KV_SAME(Accessed); KV_SAME(Created); KV_SAME(AlbumIndex);
#undef KV_SAME
    // Extra is a shared pointer, so both must be non-null before the lists are compared by value.
    // An ASSERT here returns only from this helper, and the caller's loop goes on to the next
    // versions string.
    ASSERT_TRUE(a.Extra && b.Extra) << w;
    EXPECT_EQ(*a.Extra, *b.Extra) << w << ": Extra";
}

// Reads `path` with a new tag object under the given versions string, with the file-block reader
// on or off. Resolve returns names unchanged, so both ways see the same path.
TTAGRec readWith(const QString& path, bool blocks, const QString& versions) {
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    t.SetTagVersions(versions);
    t.UseFileBlocks = blocks;
    TTAGRec rec = t.SetFileName(path);
    // A copy of the list: the tag object shares its own.
    rec.Extra = std::make_shared<QStringList>(rec.Extra ? *rec.Extra : QStringList());
    return rec;
}

// Reads the file once by name and once through the blocks under each of the three versions
// strings, and requires equal records. Each run is labelled with the path and the versions string.
void compareFile(const QString& path) {
    for (const QString& versions : {QStringLiteral("1001-1001-1001111-"), QStringLiteral("0011-0011-0011111-"),
                                    QStringLiteral("0101-0101-0101111-")}) {
        const TTAGRec before = readWith(path, false, versions);
        const TTAGRec after = readWith(path, true, versions);
        expectSameRecord(before, after, path + u' ' + versions);
    }
}

// Every fixture of the tag and stream folders, a table of files.
QStringList fixtureFiles() {
    // Collects files from three folders under KV_FIXTURES_DIR, sorted by name within each folder.
    // Shell scripts kept beside the fixtures are skipped.
    QStringList out;
    for (const char* folder : {"tags-core", "id3v2", "streams"}) {
        const QDir dir(QStringLiteral(KV_FIXTURES_DIR "/") + QString::fromLatin1(folder));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            if (!name.endsWith(QStringLiteral(".sh")))
                out << dir.filePath(name);
    }
    return out;
}

// A file that cannot be opened reads as an empty array, not as a failure.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates before writing, so a shorter content leaves no old bytes behind. Both the open and the
// full byte count are asserted.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Splits the value into four 7-bit groups, most significant byte first, with the top bit of each
// byte clear. For example 200 gives 00 00 01 48, because 200 >> 7 is 1 and 200 & 0x7F is 72. Bits
// above 28 are dropped.
QByteArray syncsafe(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[3 - i] = static_cast<char>((v >> (7 * i)) & 0x7F);
    return b;
}

} // namespace

TEST(FileBlocks, EveryFixtureGivesTheSameRecord) {
    const QStringList files = fixtureFiles();
    // A lower bound keeps a wrong or empty fixture folder from letting the loop pass with nothing
    // compared.
    ASSERT_GE(files.size(), 20);
    for (const QString& path : files)
        compareFile(path);
}

TEST(FileBlocks, LargeTagsAtBothEndsGiveTheSameRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), QStringLiteral("big.mp3"));
    // An APE tag larger than the tail block, then ID3v1.
    TAPETag ape;
    ape.SetTitle(QStringLiteral("ape title"));
    ape.SetLyrics(QString(100000, u'x'));
    ASSERT_TRUE(ape.WriteTag(path));
    TID3v1 v1;
    v1.SetTitle(QStringLiteral("v1 title"));
    ASSERT_TRUE(v1.Save(path));
    // An ID3v2 tag larger than the head block (one padded TIT2 frame).
    QByteArray text = QByteArray(1, '\0') + "v2 title";
    // The four size bytes are plain big-endian, and only the last one is used because the text is
    // 9 bytes long (encoding byte 0 plus "v2 title"). The two flag bytes are zero.
    QByteArray frame = "TIT2" + QByteArray(1, '\0') + QByteArray(1, '\0') + QByteArray(1, '\0') +
                       QByteArray(1, static_cast<char>(text.size())) + QByteArray(2, '\0') + text;
    // The 200000 zero bytes of padding after the frame are what make the tag larger than the head
    // block.
    const QByteArray body = frame + QByteArray(200000, '\0');
    // The header is "ID3", version 3.0 and no flags, followed by the synchsafe size of the body.
    // That size does not count the 10 header bytes.
    const QByteArray tag = QByteArray("ID3\x03\x00\x00", 6) + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
    const QByteArray original = fileBytes(path);
    writeBytes(path, tag + original);
    compareFile(path);
    // The file also holds APE and ID3v1 titles, yet under this versions string the read must give
    // the ID3v2 title.
    EXPECT_EQ(readWith(path, true, QStringLiteral("1001-1001-1001111-")).Title, QStringLiteral("v2 title"));

    // Cut short: the tags claim more than the file holds.
    writeBytes(path, (tag + original).left(100000));
    compareFile(path);
    // The last 50000 bytes keep the ID3v1 tag and the APE footer, but the APE tag, over 100000
    // bytes long, starts before the file does.
    writeBytes(path, (tag + original).right(50000));
    compareFile(path);
    // Only the three magic bytes with no header, and then an empty file: both read paths must
    // still agree.
    writeBytes(path, QByteArray("ID3"));
    compareFile(path);
    writeBytes(path, QByteArray());
    compareFile(path);
}

TEST(FileBlocks, TailAndHeadEntryPointsMatchTheFileReaders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), QStringLiteral("t.mp3"));
    TAPETag ape;
    ape.SetTitle(QStringLiteral("ape"));
    ASSERT_TRUE(ape.WriteTag(path));
    TID3v1 v1;
    v1.SetTitle(QStringLiteral("v1"));
    v1.SetLyrics(QStringLiteral("some lyrics"));
    ASSERT_TRUE(v1.Save(path));

    const QByteArray file = fileBytes(path);
    const std::int64_t size = file.size();
    // The tail is the last 32768 bytes, or the whole file when it is shorter. Its offset and the
    // full size go with it, so the tail readers can give positions in file terms.
    const std::int64_t tailAt = size > 32768 ? size - 32768 : 0;
    const QByteArray tail = file.mid(tailAt);

    TID3v1 a, b;
    a.Load(path);
    b.LoadFromTail(tail, tailAt, size);
    EXPECT_TRUE(b.Exists());
    EXPECT_EQ(a.Title(), b.Title());
    EXPECT_EQ(a.Lyrics(), b.Lyrics());
    // An equal TailSize means both readers see the same extent of ID3v1 plus lyrics at the end.
    EXPECT_EQ(a.TailSize(), b.TailSize());

    TAPETag c, d;
    c.ReadTag(path);
    d.ReadFromTail(tail, tailAt, size);
    EXPECT_TRUE(d.Exists());
    EXPECT_EQ(c.Title, d.Title);
    // Equal offset and total size show that reading from the tail gives absolute positions, not
    // positions inside the block.
    EXPECT_EQ(c.Offset(), d.Offset());
    EXPECT_EQ(c.TotalSize(), d.TotalSize());

    TagFileBlocks blocks;
    ASSERT_TRUE(blocks.open(path));
    EXPECT_EQ(blocks.size(), size);
    EXPECT_EQ(blocks.readAt(0, size), file);
    // A read is cut at the end of the file: 100 bytes asked at size - 10 give 10. A read at the
    // end of the file or at a negative offset gives nothing.
    EXPECT_EQ(blocks.readAt(size - 10, 100), file.right(10));
    EXPECT_TRUE(blocks.readAt(size, 10).isEmpty());
    EXPECT_TRUE(blocks.readAt(-1, 10).isEmpty());
    // Views give the same bytes as reads: of the head, of the tail, of the
    // middle (read from the file), cut at the end, none outside.
    for (const auto& [offset, length] : std::vector<std::pair<qint64, qint64>>{
             {0, 10}, {size - 128, 128}, {size / 2, 64}, {size - 10, 100}, {0, size}}) {
        // The pairs cover the head, the last 128 bytes, the middle (read from the file), a view
        // cut at the end, and the whole file.
        EXPECT_EQ(blocks.viewAt(offset, length), blocks.readAt(offset, length)) << offset << " " << length;
    }
    EXPECT_TRUE(blocks.viewAt(size, 10).isEmpty());
    EXPECT_TRUE(blocks.viewAt(-1, 10).isEmpty());
    EXPECT_TRUE(blocks.viewAt(0, 0).isEmpty());
    // Opening a directory fails, and so does opening a file that does not exist.
    EXPECT_FALSE(blocks.open(dir.path()));
    EXPECT_FALSE(blocks.open(dir.filePath(QStringLiteral("missing.mp3"))));
}
