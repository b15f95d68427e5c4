// Where the audio lies between the tags, and the file source that the
// readers read through.
#include "support/TestSupport.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace kv::tags;

namespace {

// Packs v into four big-endian bytes of seven bits each, the top bit of every byte clear, as the
// ID3v2 size field wants; 200 = 1×128 + 72 gives 00 00 01 48. Bits above 28 are dropped.
QByteArray syncsafe(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 3; i >= 0; --i, v >>= 7)
        b[i] = char(v & 0x7F);
    return b;
}
// Builds a 10-byte header ("ID3", major, revision 0, flags, syncsafe body size) and a zero body;
// flag 0x10 appends 10 more bytes, so id3v2(3, 100) is 110 bytes long and id3v2(4, 100, 0x10) is
// 120.
QByteArray id3v2(int major, quint32 body, quint8 flags = 0) {
    QByteArray t = QByteArray("ID3") + char(major) + char(0) + char(flags) + syncsafe(body);
    return t + QByteArray(int(body) + ((flags & 0x10) ? 10 : 0), 0);
}
QByteArray le32(quint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i, v >>= 8)
        b += char(v & 0xFF);
    return b;
}
// A 32-byte APE footer: 8-byte preamble, version, size, item count 0, flags, 8 zero bytes. The
// size field counts the items plus this footer, so 40 item bytes give 72.
QByteArray apeFooter(quint32 size, quint32 flags) {
    return QByteArray("APETAGEX") + le32(2000) + le32(size) + le32(0) + le32(flags) + QByteArray(8, 0);
}
// Always 128 bytes: "TAG" plus 125 filler bytes.
QByteArray id3v1() { return QByteArray("TAG") + QByteArray(125, 'x'); }

// Runs the tag scan over bytes held in memory, so no file is needed for these cases.
TagBounds bounds(const QByteArray& d) {
    MemorySource src(d.constData(), std::size_t(d.size()));
    return findTagBounds(src);
}

} // namespace

// Each row gives the bytes before 1000 audio bytes and the ID3v2 size and major version expected.
// The stacked row adds both tags, 120 + 30 = 150. A size byte with its top bit set, a size
// reaching past the data, or major 0xFF all yield no tag. In the row whose second header claims
// 100000 bytes, only the first 30 are counted.
TEST(TagBounds, Id3v2HeadersStackedAndFooter) {
    const QByteArray audio(1000, char(0x55));
    struct {
        QByteArray head;
        std::uint64_t size;
        int major;
    } table[] = {
        {QByteArray(), 0, 0},
        {id3v2(3, 100), 110, 3},
        {id3v2(4, 100, 0x10), 120, 4},                      // footer flag: 10 more
        {id3v2(4, 100, 0x10) + id3v2(3, 20), 150, 4},        // stacked tags
        {id3v2(3, 0), 10, 3},
        {QByteArray("ID3") + char(3) + char(0) + char(0) + QByteArray::fromHex("00008000"), 0, 0}, // not syncsafe
        {QByteArray("ID3") + char(3) + char(0) + char(0) + syncsafe(5000), 0, 0}, // past the end: no tag
        {id3v2(3, 20) + QByteArray("ID3") + char(3) + char(0) + char(0) + syncsafe(100000), 30, 3},
        {QByteArray("ID3") + char(char(0xFF)) + char(0) + char(0) + syncsafe(10), 0, 0},
    };
    for (const auto& t : table) {
        // The first ten header bytes in hex name the failing row.
        SCOPED_TRACE(t.head.left(10).toHex().toStdString());
        const TagBounds b = bounds(t.head + audio);
        EXPECT_EQ(b.id3v2Size, t.size);
        EXPECT_EQ(b.id3v2Major, t.major);
        // With only a leading tag, the audio starts right where the ID3v2 tag ends.
        EXPECT_EQ(b.audioStart(), t.size);
    }
}

TEST(TagBounds, TagsAtTheEnd) {
    const QByteArray head = id3v2(3, 50);
    const QByteArray audio(5000, char(0x55));
    const QByteArray lyr = QByteArray("LYRICSBEGIN") + "LYR00003abc";
    // The lyrics size field counts from LYRICSBEGIN up to the six digits: 11 + 11 = 22, written as
    // 000022. The whole block is 22 + 6 + 9 = 37 bytes.
    const QByteArray lyrics = lyr + QByteArray::number(lyr.size()).rightJustified(6, '0') + "LYRICS200";
    const QByteArray apeItems(40, 'i');
    // The first footer copy carries different flags and stands in front of the items as a header.
    // The expected size for this layout is 104, the footer's 72 plus the 32 header bytes; without
    // a header it is just 72.
    const QByteArray apeWithHeader = apeFooter(72, 0xA0000000u) + apeItems + apeFooter(72, 0x80000000u);
    const QByteArray apeNoHeader = apeItems + apeFooter(72, 0);
    struct {
        const char* name;
        QByteArray tail;
        std::uint64_t v1, lyrics3, ape;
    } table[] = {
        {"none", QByteArray(), 0, 0, 0},
        {"id3v1", id3v1(), 128, 0, 0},
        {"ape+header", apeWithHeader, 0, 0, 104},
        {"ape", apeNoHeader, 0, 0, 72},
        {"ape+id3v1", apeWithHeader + id3v1(), 128, 0, 104},
        {"lyrics3+id3v1", lyrics + id3v1(), 128, quint64(lyrics.size()), 0},
        {"ape+lyrics3+id3v1", apeNoHeader + lyrics + id3v1(), 128, quint64(lyrics.size()), 72},
        {"ape size past the start", apeFooter(999999, 0) + id3v1(), 128, 0, 0},
        {"ape size below footer", apeFooter(8, 0), 0, 0, 0},
        {"lyrics3 without begin", QByteArray("XXXXXXXXXXXXXXXXXXXX000010LYRICS200") + id3v1(), 128, 0, 0},
        {"lyrics3 size not a number", QByteArray("LYRICSBEGIN") + "00a011LYRICS200" + id3v1(), 128, 0, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        const TagBounds b = bounds(head + audio + t.tail);
        EXPECT_EQ(b.id3v1Size, t.v1);
        EXPECT_EQ(b.lyrics3Size, t.lyrics3);
        EXPECT_EQ(b.apeSize, t.ape);
        // 60 = id3v2(3, 50): a 10-byte header plus a 50-byte body.
        EXPECT_EQ(b.audioStart(), 60u);
        // The audio ends where the file length minus every end tag found leaves off.
        EXPECT_EQ(b.audioEnd(), quint64(60 + audio.size() + t.tail.size()) - t.v1 - t.lyrics3 - t.ape);
    }
}

TEST(TagBounds, TagsNeverOverlap) {
    // A file that is nothing but tags: the end tags may not reach into the ID3v2 tag.
    const QByteArray d = id3v2(3, 200) + id3v1();
    // The file is 210 + 128 = 338 bytes. The end of the audio may not fall below its start, so
    // audioEnd stays at 210 and the audio is empty.
    const TagBounds b = bounds(d);
    EXPECT_EQ(b.id3v2Size, 210u);
    EXPECT_EQ(b.id3v1Size, 128u);
    EXPECT_EQ(b.audioEnd(), 210u);
    // "TAG" found only inside the ID3v2 tag is no ID3v1 tag.
    const QByteArray inside = QByteArray("ID3") + char(3) + char(0) + char(0) + syncsafe(200) + QByteArray(72, 0) +
                              id3v1();
    EXPECT_EQ(bounds(inside).id3v1Size, 0u);
    EXPECT_EQ(bounds(inside).audioEnd(), 210u);
}

TEST(FileSource, ReadsLikeMemory) {
    QTemporaryDir dir;
    // A fixed seed makes the random contents, offsets and lengths the same on every run.
    std::mt19937 rng(7);
    // The sizes include empty and one-byte files and straddle 4096 and 16 KiB, so reads cross
    // those boundaries.
    for (int size : {0, 1, 100, 4096, 16 * 1024, 16 * 1024 + 1, 20000, 100000}) {
        SCOPED_TRACE(size);
        QByteArray data(size, 0);
        for (char& c : data)
            c = char(rng());
        const QString path = dir.filePath("f.bin");
        ASSERT_TRUE(kvtest::writeAll(path, data));
        FileSource file(path);
        ASSERT_TRUE(file.isOpen());
        MemorySource mem(data.constData(), std::size_t(data.size()));
        EXPECT_EQ(file.size(), quint64(size));
        for (int i = 0; i < 300; ++i) {
            // Offsets run up to 49 bytes past the end and lengths up to 69999, so many reads are
            // cut short or come back empty. The file source must return exactly the same count and
            // bytes as the memory source.
            const std::uint64_t off = rng() % (size + 50);
            const std::size_t n = rng() % 70000;
            const auto a = file.read(off, n);
            const auto b = mem.read(off, n);
            ASSERT_EQ(a.size(), b.size()) << off << " " << n;
            ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << off << " " << n;
        }
    }
}

TEST(FileSource, MissingFileAndFolder) {
    QTemporaryDir dir;
    // An absent file reports itself closed, with size 0, and reads return 0 bytes rather than
    // failing.
    FileSource missing(dir.filePath("nope.mp3"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.size(), 0u);
    char c;
    EXPECT_EQ(missing.readAt(0, &c, 1), 0u);
    // A directory path must not count as an open source either.
    FileSource folder(dir.path());
    EXPECT_FALSE(folder.isOpen());
}

TEST(FileSource, UnicodeFileName) {
    QTemporaryDir dir;
    // The name mixes non-ASCII letters, a dash and a symbol, so the path must reach the file
    // system without losing characters.
    const QString path = dir.filePath(QStringLiteral("Björk – Jóga ♫.mp3"));
    ASSERT_TRUE(kvtest::writeAll(path, "abc"));
    FileSource f(path);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(f.size(), 3u);
}
