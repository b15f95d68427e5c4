// Malformed input: every reader returns promptly with a cleared or partial
// result, never crashes or reads outside its data.
#include "support/TestSupport.h"
#include "tags/streams/StreamReaders.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace kv::tags;

namespace {

// Hides each reader type behind two callables, one reading a StreamSource and one reading a file
// path, so that every test can loop over all the readers by name.
struct AnyReader {
    const char* name;
    std::function<bool(StreamSource&, TTAGRec&)> load;
    std::function<bool(const QString&, TTAGRec&)> loadFile;
};

// Each call builds a fresh reader. FillStream runs even when Load fails, so the tests see exactly
// what a failed reader leaves in the record.
template <class R> AnyReader make(const char* name) {
    return {name,
            [](StreamSource& s, TTAGRec& rec) {
                R r;
                const bool ok = r.Load(s);
                r.FillStream(rec);
                return ok;
            },
            [](const QString& f, TTAGRec& rec) {
                R r;
                const bool ok = r.Load(f);
                r.FillStream(rec);
                return ok;
            }};
}

// The names here are the ones the short-header table matches against.
std::vector<AnyReader> readers() {
    return {make<TMPEGaudio>("mpeg"),     make<TAACfile>("aac"),        make<TMonkey>("monkey"),
            make<TMPEGplus>("mpc"),       make<TWAVfile>("wav"),        make<TWAVPackfile>("wavpack"),
            make<TCDAtrack>("cda")};
}

// Only the four stream values are checked; tag text fields are not looked at.
bool allZero(const TTAGRec& r) { return r.Bitrate == 0 && r.Samplerate == 0 && r.Duration == 0 && r.Channelmode == 0; }


} // namespace

TEST(StreamBadInput, EmptyAndMissingFiles) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.bin");
    ASSERT_TRUE(kvtest::writeAll(empty, QByteArray()));
    for (const AnyReader& r : readers()) {
        SCOPED_TRACE(r.name);
        TTAGRec rec;
        EXPECT_FALSE(r.loadFile(empty, rec));
        EXPECT_TRUE(allZero(rec));
        TTAGRec rec2;
        EXPECT_FALSE(r.loadFile(dir.filePath("missing.bin"), rec2));
        EXPECT_TRUE(allZero(rec2));
        TTAGRec rec3;
        // A directory path must fail like a missing file instead of being read as data.
        EXPECT_FALSE(r.loadFile(dir.path(), rec3));
        EXPECT_TRUE(allZero(rec3));
    }
}

TEST(StreamBadInput, TruncatedFixturesNeverCrash) {
    // Every fixture cut at many lengths, through every reader.
    const QDir fixtures(kvtest::fixturesDir() + "streams");
    const QStringList files = fixtures.entryList({"*.mp3", "*.aac", "*.mpc", "*.ape", "*.wv", "*.wav", "*.cda"});
    // The floor keeps a mistyped pattern or a moved fixture folder from letting the test pass with
    // no files at all.
    ASSERT_GE(files.size(), 15);
    const auto all = readers();
    for (const QString& f : files) {
        const QByteArray d = kvtest::readAll(fixtures.filePath(f));
        // The step is a 97th of the file, at least 1, so a 9700-byte file is cut at 0, 100, …,
        // 9600. The full length is never tried.
        for (int len = 0; len < d.size(); len += std::max(1, int(d.size() / 97))) {
            for (const AnyReader& r : all) {
                MemorySource src(d.constData(), std::size_t(len));
                TTAGRec rec;
                // The result is ignored; only crashes and negative values count as failures here.
                r.load(src, rec);
                EXPECT_GE(rec.Duration, 0) << f.toStdString() << " " << len << " " << r.name;
                EXPECT_GE(rec.Samplerate, 0);
            }
        }
    }
}

TEST(StreamBadInput, TooShortHeadersGiveZeros) {
    struct {
        const char* reader;
        QByteArray data;
    } table[] = {
        {"mpeg", QByteArray::fromHex("fffb9064")},
        {"aac", QByteArray("ADIF")},
        {"aac", QByteArray::fromHex("fff1")},
        {"monkey", QByteArray("MAC ")},
        {"monkey", QByteArray("MAC ") + char(0xA6) + char(0x0F)},
        {"mpc", QByteArray("MP+")},
        {"mpc", QByteArray("MPCK")},
        {"mpc", QByteArray("MPCKSH")},
        {"wav", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)},
        {"wavpack", QByteArray("wvpk")},
        {"wavpack", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)},
        {"cda", QByteArray("RIFF\x24\0\0\0CDDAfmt ", 16)},
    };
    for (const auto& t : table) {
        for (const AnyReader& r : readers()) {
            // Compared as std::string, because name is a const char* and == would compare
            // pointers.
            if (std::string(r.name) != t.reader)
                continue;
            SCOPED_TRACE(t.data.toHex().toStdString());
            MemorySource src(t.data.constData(), std::size_t(t.data.size()));
            TTAGRec rec;
            // Each header is cut short of the fields it needs, so loading must fail and leave the
            // record zeroed.
            EXPECT_FALSE(r.load(src, rec)) << r.name;
            EXPECT_TRUE(allZero(rec)) << r.name;
        }
    }
}

TEST(StreamBadInput, SizesPastTheEnd) {
    // Little-endian, the byte order of both the RIFF and the Monkey's Audio size fields.
    auto le32 = [](quint32 v) {
        QByteArray b;
        for (int i = 0; i < 4; ++i, v >>= 8)
            b += char(v & 0xFF);
        return b;
    };
    // Monkey's Audio descriptor length far past the end of the file.
    {
        // The 0xFFFFFFF0 length starts at offset 8, right after the magic, version and padding,
        // and reaches far past the 100 bytes that follow.
        const QByteArray d = QByteArray("MAC ") + char(0xA6) + char(0x0F) + QByteArray(2, 0) + le32(0xFFFFFFF0u) +
                             QByteArray(100, 0);
        MemorySource src(d.constData(), std::size_t(d.size()));
        TMonkey m;
        EXPECT_FALSE(m.Load(src));
        EXPECT_EQ(m.durationMs(), 0);
    }
    // WAV chunks with huge sizes: the walk ends, the data size stays inside the file.
    {
        // The PCM fmt body: format 1, 2 channels, 44100 Hz (0xAC44), 176400 bytes/s (0x2B110),
        // block align 4, 16 bits.
        const QByteArray fmt = QByteArray::fromHex("01000200" "44ac0000" "10b10200" "04001000");
        const QByteArray d = QByteArray("RIFF") + le32(0xFFFFFFFFu) + "WAVE" + "JUNK" + le32(4) + "abcd" + "fmt " +
                             le32(16) + fmt + "data" + le32(0xFFFFFFFFu) + QByteArray(1764, 0);
        MemorySource src(d.constData(), std::size_t(d.size()));
        TWAVfile w;
        ASSERT_TRUE(w.Load(src));
        // The declared 0xFFFFFFFF is clamped to the 1764 bytes present. 1764 / 176400 bytes/s
        // gives 10 ms.
        EXPECT_EQ(w.dataSize(), 1764u);
        EXPECT_EQ(w.durationMs(), 10);
    }
    {
        // The JUNK chunk claims nearly 4 GB while only 4 bytes follow, so no fmt chunk is ever
        // reached and the load fails.
        const QByteArray d = QByteArray("RIFF") + le32(100) + "WAVE" + "JUNK" + le32(0xFFFFFFF0u) + "abcd";
        MemorySource src(d.constData(), std::size_t(d.size()));
        TWAVfile w;
        EXPECT_FALSE(w.Load(src));
    }
    // SV8 packet sizes that point past the end, and a size field that never ends.
    for (const QByteArray& d : {QByteArray("MPCKXX\xFF\xFF\xFF\x7F", 10), QByteArray("MPCKSH\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80", 16),
                                QByteArray("MPCKSH\x05", 7) + QByteArray(3, 0)}) {
        MemorySource src(d.constData(), std::size_t(d.size()));
        TMPEGplus m;
        EXPECT_FALSE(m.Load(src));
    }
    // Huge Xing and VBRI counts stay within the record's range.
    {
        QByteArray d = kvtest::readAll(kvtest::fixturesDir() + "streams/vbr-xing-44k.mp3");
        // The Xing tag of this fixture sits at offset 36. Skipping its 4-byte name and 4-byte
        // flags, the 8 bytes set to 0xFF cover the frame and byte counts.
        d.replace(36 + 8, 8, QByteArray(8, char(0xFF)));
        MemorySource src(d.constData(), std::size_t(d.size()));
        TMPEGaudio m;
        ASSERT_TRUE(m.Load(src));
        EXPECT_GT(m.durationMs(), 0);
        EXPECT_GE(m.bitrate(), 0);
    }
}

TEST(StreamBadInput, RandomDataWithSyncPatterns) {
    // Random bytes sprinkled densely with MPEG and ADTS sync words: whatever
    // a reader makes of them, it returns promptly with values in range.
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        // Between 20000 and 39999 bytes per round.
        QByteArray d(20000 + int(rng() % 20000), 0);
        for (char& c : d)
            c = char(rng());
        for (int k = 0; k < 200; ++k) {
            // at stays at most size - 5, so at + 1 is always inside the buffer.
            const int at = int(rng() % quint32(d.size() - 4));
            d[at] = char(0xFF);
            // 0xFF 0xFB is an MPEG-1 Layer III sync without CRC, and 0xFF 0xF1 is an ADTS sync;
            // 100 of each are planted per round.
            d[at + 1] = char(k % 2 ? 0xFB : 0xF1);
        }
        for (const AnyReader& r : readers()) {
            MemorySource src(d.constData(), std::size_t(d.size()));
            TTAGRec rec;
            r.load(src, rec);
            EXPECT_GE(rec.Duration, 0);
            EXPECT_GE(rec.Bitrate, 0);
            EXPECT_GE(rec.Samplerate, 0);
        }
    }
}

TEST(StreamBadInput, LoneHeaderIsNotAFrame) {
    // One valid header with garbage one frame length later.
    QByteArray d = QByteArray::fromHex("fffb9064") + QByteArray(2000, char(0x11));
    MemorySource src(d.constData(), std::size_t(d.size()));
    TMPEGaudio m;
    EXPECT_FALSE(m.Load(src));
    TTAGRec rec;
    // Even after the failed load, FillStream must leave the record zeroed rather than holding the
    // lone header's values.
    m.FillStream(rec);
    EXPECT_TRUE(allZero(rec));
}
