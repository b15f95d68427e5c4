// Stream values of headers built from bytes: the WavPack metadata sub-blocks
// (custom rate, channel info, DSD) and a length found from the last block,
// Musepack stream versions without a rate field, the channels of an ADIF
// program configuration, MP3 frame counts that do not fit the file and tags
// appended at its end, and the limits every reader holds its values to.
#include "support/TestSupport.h"
#include "tags/streams/StreamReaders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv::tags;

namespace {

void le(QByteArray& b, quint64 v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8)
        b += char(v & 0xFF);
}

// A sub-block: id, size in 16-bit words (odd sizes flagged and padded;
// sizes above 255 words in three bytes).
QByteArray subBlock(int id, const QByteArray& data) {
    QByteArray b;
    const bool odd = data.size() % 2;
    const int words = (int(data.size()) + 1) / 2;
    b += char(id | (odd ? 0x40 : 0) | (words > 255 ? 0x80 : 0));
    le(b, quint64(words), words > 255 ? 3 : 1);
    b += data;
    if (odd)
        b += char(0);
    return b;
}

// A WavPack 4 block: the 32-byte header and the sub-blocks, then `audio`
// bytes of a bitstream sub-block.
QByteArray wvBlock(quint32 total, quint32 index, quint32 samples, quint32 flags, const QByteArray& subs,
                   int audio = 64) {
    QByteArray body = subs + subBlock(0x0A, QByteArray(audio, char(0x5A)));
    QByteArray b("wvpk");
    le(b, quint64(24 + body.size()), 4);
    le(b, 0x410, 2);
    le(b, 0, 2);
    le(b, total, 4);
    le(b, index, 4);
    le(b, samples, 4);
    le(b, flags, 4);
    le(b, 0, 4); // CRC
    return b + body;
}

constexpr quint32 Stereo16 = 1;         // 2 bytes per sample
constexpr quint32 rateIndex(int i) { return quint32(i) << 23; }
constexpr quint32 Dsd = 0x80000000u;

QByteArray apeFooter() {
    QByteArray b("APETAGEX");
    le(b, 2000, 4);
    le(b, 32, 4);
    le(b, 0, 4);
    le(b, 0, 4);
    b += QByteArray(8, 0);
    return b;
}

TTAGRec values(StreamSource& src, bool (*load)(StreamSource&, TTAGRec&)) {
    TTAGRec r;
    load(src, r);
    return r;
}

template <class Reader> bool loadInto(StreamSource& src, TTAGRec& rec) {
    Reader reader;
    const bool ok = reader.Load(src);
    reader.FillStream(rec);
    return ok;
}

struct Expect {
    const char* what;
    QByteArray file;
    bool (*load)(StreamSource&, TTAGRec&);
    int samplerate, channels, durationMs;
};

void check(const Expect& e) {
    SCOPED_TRACE(e.what);
    MemorySource src(e.file.constData(), std::size_t(e.file.size()));
    const TTAGRec r = values(src, e.load);
    EXPECT_EQ(r.Samplerate, e.samplerate);
    EXPECT_EQ(r.Channelmode, e.channels);
    EXPECT_EQ(r.Duration, e.durationMs);
}

// Musepack SV4-SV6 header: version bits, 100 frames; byte 10 set to what an
// SV7 header would read as the 32 kHz index.
QByteArray oldMusepack(int versionBits, int version) {
    QByteArray h(32, 0);
    const quint32 w0 = (quint32(128) << 23) | (quint32(versionBits) << 9);
    for (int i = 0; i < 4; ++i)
        h[i] = char((w0 >> (8 * i)) & 0xFF);
    const quint32 frames = version == 4 ? (100u << 16) : 100u;
    for (int i = 0; i < 4; ++i)
        h[4 + i] = char((frames >> (8 * i)) & 0xFF);
    h[10] = char(3);
    return h + QByteArray(20000, char(0x11));
}

// ADIF header, constant rate 128000 bit/s, with one program configuration
// element of the given front elements (true = channel pair) and LFE count.
QByteArray adif(std::initializer_list<bool> front, int lfe) {
    std::vector<int> bits;
    auto put = [&](quint32 v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back(int((v >> i) & 1));
    };
    put(0x41444946, 32); // "ADIF"
    put(0, 1);           // no copyright id
    put(0, 1);           // original/copy
    put(0, 1);           // home
    put(0, 1);           // constant bit stream
    put(128000, 23);
    put(0, 4);           // one program configuration element
    put(0, 20);          // buffer fullness
    put(0, 4);           // element instance tag
    put(1, 2);           // LC
    put(4, 4);           // 44100 Hz
    put(quint32(front.size()), 4);
    put(0, 4);           // side
    put(0, 4);           // back
    put(quint32(lfe), 2);
    put(0, 3);           // associated data
    put(0, 4);           // coupling
    put(0, 1);           // mono mixdown
    put(0, 1);           // stereo mixdown
    put(0, 1);           // matrix mixdown
    int tag = 0;
    for (const bool pair : front) {
        put(pair ? 1 : 0, 1);
        put(quint32(tag++), 4);
    }
    for (int i = 0; i < lfe; ++i)
        put(quint32(i), 4);
    QByteArray out((int(bits.size()) + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[int(i / 8)] = char(quint8(out[int(i / 8)]) | (0x80 >> (i % 8)));
    return out + QByteArray(4000 - out.size(), char(0x21));
}

} // namespace

TEST(StreamHeaders, WavPackSubBlocks) {
    QByteArray customRate;
    le(customRate, 12345, 3);
    QByteArray unknown = wvBlock(0xFFFFFFFFu, 0, 44100, Stereo16 | rateIndex(9), {}) +
                         wvBlock(0xFFFFFFFFu, 44100, 22050, Stereo16 | rateIndex(9), {}, 4000);
    const Expect table[] = {
        {"index 15: the rate sub-block", wvBlock(24690, 0, 24690, Stereo16 | rateIndex(15), subBlock(0x27, customRate)),
         loadInto<TWAVPackfile>, 12345, 2, 2000},
        {"index 15 without the rate sub-block: no values", wvBlock(24690, 0, 24690, Stereo16 | rateIndex(15), {}),
         loadInto<TWAVPackfile>, 0, 0, 0},
        {"channel info: four channels",
         wvBlock(44100, 0, 44100, Stereo16 | rateIndex(9), subBlock(0x0D, QByteArray("\x04\x33", 2))),
         loadInto<TWAVPackfile>, 44100, 4, 1000},
        // DSD64: the table says 88200 bytes a second, the DSD block's shift 2
        // makes it the 352800 Hz a decoder plays; 352800 samples are 1 s.
        {"DSD", wvBlock(352800, 0, 352800, Dsd | rateIndex(12), subBlock(0x0E, QByteArray("\x02\x00\x00", 3)), 8000),
         loadInto<TWAVPackfile>, 352800, 2, 1000},
        {"unknown length: the last block's index + samples", unknown, loadInto<TWAVPackfile>, 44100, 2, 1500},
        {"unknown length, tag after the blocks", unknown + apeFooter(), loadInto<TWAVPackfile>, 44100, 2, 1500},
        {"unknown length, no block to find", wvBlock(0xFFFFFFFFu, 0, 0, Stereo16 | rateIndex(9), {}),
         loadInto<TWAVPackfile>, 44100, 2, 0},
        {"a sample count far beyond what the bytes hold",
         wvBlock(0xF0000000u, 0, 44100, Stereo16 | rateIndex(0), {}), loadInto<TWAVPackfile>, 0, 0, 0},
    };
    for (const Expect& e : table)
        check(e);
}

TEST(StreamHeaders, MusepackAndAdif) {
    const Expect table[] = {
        // No rate field before SV7: always 44.1 kHz (100 × 1152 samples).
        {"SV4", oldMusepack(3, 4), loadInto<TMPEGplus>, 44100, 3, 2612},
        {"SV5", oldMusepack(7, 5), loadInto<TMPEGplus>, 44100, 3, 2612},
        {"SV6", oldMusepack(11, 6), loadInto<TMPEGplus>, 44100, 3, 2612},
        // Channels: a pair counts two, a single element and an LFE one each.
        {"ADIF stereo pair", adif({true}, 0), loadInto<TAACfile>, 44100, 2, 250},
        {"ADIF mono", adif({false}, 0), loadInto<TAACfile>, 44100, 1, 250},
        {"ADIF 5.1", adif({false, true, true}, 1), loadInto<TAACfile>, 44100, 6, 250},
    };
    for (const Expect& e : table)
        check(e);
}

TEST(StreamHeaders, ImplausibleValuesGiveNone) {
    // Monkey's Audio 3.98 layout with a damaged header: a rate of 2^31 − 1
    // and 50688 channels.
    auto monkey = [](quint32 rate, int channels, quint32 frames) {
        QByteArray d("MAC ");
        le(d, 3990, 2);
        le(d, 0, 2);
        le(d, 52, 4); // descriptor bytes
        d += QByteArray(52 - d.size(), 0);
        le(d, 2000, 2);     // compression
        le(d, 0, 2);        // flags
        le(d, 73728, 4);    // blocks per frame
        le(d, 1000, 4);     // final frame blocks
        le(d, frames, 4);   // frames
        le(d, 16, 2);       // bits
        le(d, quint64(channels), 2);
        le(d, rate, 4);
        return d + QByteArray(20000, char(0x33));
    };
    QByteArray wav("RIFF");
    le(wav, 36 + 1000, 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    le(wav, 1, 2);
    le(wav, 2, 2);
    le(wav, 0x7FFFFFFF, 4);
    le(wav, 4, 4);
    le(wav, 4, 2);
    le(wav, 16, 2);
    wav += "data";
    le(wav, 1000, 4);
    wav += QByteArray(1000, 0);
    const Expect table[] = {
        {"Monkey's, sound header", monkey(44100, 2, 3), loadInto<TMonkey>, 44100, 2, 3366}, // 2 × 73728 + 1000
        {"Monkey's, rate 2^31 − 1", monkey(0x7FFFFFFF, 2, 3), loadInto<TMonkey>, 0, 0, 0},
        {"Monkey's, 50688 channels", monkey(44100, 50688, 3), loadInto<TMonkey>, 0, 0, 0},
        {"Monkey's, no channels", monkey(44100, 0, 3), loadInto<TMonkey>, 0, 0, 0},
        {"Monkey's, a billion frames in 20 KB", monkey(44100, 2, 1000000000), loadInto<TMonkey>, 0, 0, 0},
        {"WAV, rate 2^31 − 1", wav, loadInto<TWAVfile>, 0, 0, 0},
    };
    for (const Expect& e : table)
        check(e);
}

TEST(StreamHeaders, MpegFrameCountsAndTrailingTags) {
    const QByteArray vbr = kvtest::readAll(kvtest::fixturesDir() + "streams/vbr-xing-44k.mp3");
    const QByteArray cbr = kvtest::readAll(kvtest::fixturesDir() + "streams/cbr-64k-44k-joint.mp3");
    ASSERT_FALSE(vbr.isEmpty());
    ASSERT_FALSE(cbr.isEmpty());
    // The Xing header of a longer file, cut after about half its frames:
    // the frames it still holds, not the 40 the header counts.
    const QByteArray cut = vbr.left(vbr.size() / 2);
    QByteArray huge = vbr;
    huge.replace(36 + 8, 4, QByteArray("\x00\x10\x00\x00", 4)); // 1 Mi frames in 9 KB
    // An ID3v2.4 tag with a footer appended after an APE tag, as some
    // players write it: the audio ends before both.
    QByteArray id3 = QByteArray("ID3\x04\x00\x10", 6) + QByteArray("\x00\x00\x00\x14", 4) + QByteArray(20, 0) +
                     QByteArray("3DI\x04\x00\x10", 6) + QByteArray("\x00\x00\x00\x14", 4);
    const QByteArray ape = apeFooter();
    struct {
        const char* what;
        QByteArray file;
        int minMs, maxMs;
    } table[] = {
        {"whole", vbr, 1045, 1045},
        {"cut in half", cut, 470, 560},
        {"frame count beyond the file", huge, 1045, 1045},
        {"CBR", cbr, 1071, 1071},
        {"CBR + APE + appended ID3v2", cbr + ape + id3, 1071, 1071},
        {"CBR + appended ID3v2 + ID3v1", cbr + id3 + QByteArray("TAG") + QByteArray(125, ' '), 1071, 1071},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        MemorySource src(c.file.constData(), std::size_t(c.file.size()));
        TMPEGaudio r;
        ASSERT_TRUE(r.Load(src));
        EXPECT_GE(r.durationMs(), c.minMs);
        EXPECT_LE(r.durationMs(), c.maxMs);
    }
}
