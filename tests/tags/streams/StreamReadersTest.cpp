// Stream properties of real encoder output and of crafted headers, as the
// library records them (Bitrate kbit/s, Samplerate Hz, Duration ms,
// Channelmode: MPEG/Musepack code, other formats channel count).
#include "support/TestSupport.h"
#include "tags/streams/StreamReaders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kv::tags;

namespace {

struct Expect {
    const char* file;
    int bitrate, samplerate, duration, channelmode;
};

QString fixture(const char* name) { return kvtest::fixturesDir() + "streams/" + QString::fromLatin1(name); }

template <class Reader> TTAGRec readRecord(const QString& path, bool* ok = nullptr) {
    Reader r;
    const bool loaded = r.Load(path);
    if (ok)
        *ok = loaded;
    TTAGRec rec;
    r.FillStream(rec);
    return rec;
}

template <class Reader> void checkTable(std::initializer_list<Expect> table) {
    for (const Expect& e : table) {
        SCOPED_TRACE(e.file);
        bool ok = false;
        const TTAGRec rec = readRecord<Reader>(fixture(e.file), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(rec.Bitrate, e.bitrate);
        EXPECT_EQ(rec.Samplerate, e.samplerate);
        EXPECT_EQ(rec.Duration, e.duration);
        EXPECT_EQ(rec.Channelmode, e.channelmode);
    }
}

QByteArray syncsafe(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 3; i >= 0; --i, v >>= 7)
        b[i] = static_cast<char>(v & 0x7F);
    return b;
}

// An ID3v2 tag of `body` bytes of padding; with the footer flag a 10-byte "3DI" footer follows.
QByteArray id3v2(int major, int body, bool footer = false) {
    QByteArray t = QByteArray("ID3") + char(major) + char(0) + char(footer ? 0x10 : 0) + syncsafe(quint32(body));
    t += QByteArray(body, 0);
    if (footer)
        t += QByteArray("3DI") + char(major) + char(0) + char(0x10) + syncsafe(quint32(body));
    return t;
}

QByteArray id3v1() {
    QByteArray t("TAG");
    t += QByteArray(125, ' ');
    return t;
}

QByteArray apeTag(bool withHeader) {
    QByteArray item;
    const QByteArray value("Some title");
    item += char(value.size()) + QByteArray(3, 0) + QByteArray(4, 0) + "Title" + char(0) + value;
    auto block = [&](quint32 flags) {
        QByteArray b("APETAGEX");
        auto le = [&](quint32 v) {
            for (int i = 0; i < 4; ++i, v >>= 8)
                b += char(v & 0xFF);
        };
        le(2000);
        le(quint32(item.size() + 32));
        le(1);
        le(flags);
        b += QByteArray(8, 0);
        return b;
    };
    return (withHeader ? block(0xA0000000u) : QByteArray()) + item + block(withHeader ? 0x80000000u : 0);
}

QByteArray lyrics3() {
    QByteArray fields = QByteArray("IND00002") + "10" + "LYR00011" + "hello world";
    QByteArray block = QByteArray("LYRICSBEGIN") + fields;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(kvtest::writeAll(path, data));
    return path;
}

} // namespace

TEST(StreamFixtures, MpegAudio) {
    checkTable<TMPEGaudio>({
        // CBR: lame's "Info" header is not a VBR header; bytes × 8 / bit rate.
        {"cbr-64k-44k-joint.mp3", 64, 44100, 1071, 3},
        // Xing: 40 frames, 9027 bytes.
        {"vbr-xing-44k.mp3", 69, 44100, 1045, 3},
        // VBRI crafted into the first frame: 40 frames, 12345 bytes.
        {"vbri-44k.mp3", 95, 44100, 1045, 3},
        {"mpeg2-32k-22k-stereo.mp3", 32, 22050, 1071, 2},
        {"mpeg25-16k-11k.mp3", 16, 11025, 1150, 3},
        {"mono-32k-44k.mp3", 32, 44100, 1045, 1},
    });
}

TEST(StreamFixtures, MpegAudioHeaderDetails) {
    TMPEGaudio vbr;
    ASSERT_TRUE(vbr.Load(fixture("vbr-xing-44k.mp3")));
    EXPECT_EQ(vbr.vbr().kind, "Xing");
    EXPECT_EQ(vbr.vbr().frames, 40u);
    EXPECT_EQ(vbr.vbr().bytes, 9027u);
    EXPECT_EQ(vbr.vbr().quality, 40);
    EXPECT_EQ(vbr.vbr().vendor, "LAME3.10");
    EXPECT_EQ(vbr.frame().position, 0u);
    EXPECT_EQ(vbr.frame().version, TMPEGaudio::Mpeg1);
    EXPECT_EQ(vbr.frame().layer, TMPEGaudio::Layer3);

    TMPEGaudio vbri;
    ASSERT_TRUE(vbri.Load(fixture("vbri-44k.mp3")));
    EXPECT_EQ(vbri.vbr().kind, "VBRI");
    EXPECT_EQ(vbri.vbr().quality, 75);

    TMPEGaudio mpeg25;
    ASSERT_TRUE(mpeg25.Load(fixture("mpeg25-16k-11k.mp3")));
    EXPECT_EQ(mpeg25.frame().version, TMPEGaudio::Mpeg25);
    EXPECT_FALSE(mpeg25.vbr().found);
}

TEST(StreamFixtures, FrameLengths) {
    struct {
        int version, layer, kbps, rate;
        bool padding;
        int length;
    } table[] = {
        {TMPEGaudio::Mpeg1, TMPEGaudio::Layer3, 128, 44100, false, 417},
        {TMPEGaudio::Mpeg1, TMPEGaudio::Layer3, 128, 44100, true, 418},
        {TMPEGaudio::Mpeg1, TMPEGaudio::Layer2, 384, 32000, true, 1729},
        {TMPEGaudio::Mpeg2, TMPEGaudio::Layer3, 32, 22050, false, 104},
        {TMPEGaudio::Mpeg25, TMPEGaudio::Layer3, 8, 8000, false, 72},
        {TMPEGaudio::Mpeg1, TMPEGaudio::Layer1, 32, 44100, false, 32},  // 8 whole slots of 4 bytes
        {TMPEGaudio::Mpeg1, TMPEGaudio::Layer1, 32, 44100, true, 36},
        {TMPEGaudio::Mpeg2, TMPEGaudio::Layer1, 32, 16000, false, 96},  // Layer I frames are 384 samples in MPEG-2 too
        {TMPEGaudio::Mpeg1, TMPEGaudio::LayerReserved, 32, 44100, false, 0},
    };
    for (const auto& t : table)
        EXPECT_EQ(TMPEGaudio::frameLength(t.version, t.layer, t.kbps, t.rate, t.padding), t.length)
            << t.version << " " << t.layer << " " << t.kbps << " " << t.rate;
}

TEST(StreamFixtures, Aac) {
    checkTable<TAACfile>({
        // 45 ADTS frames of 8329 bytes in all (variable: the walk covers the file).
        {"adts-lc-44k.aac", 64, 44100, 1045, 2},
        // ADIF constant 128000 bit/s, one front element: 4000 bytes → 250 ms.
        {"adif-128k-44k.aac", 128, 44100, 250, 1},
    });
    TAACfile adts;
    ASSERT_TRUE(adts.Load(fixture("adts-lc-44k.aac")));
    EXPECT_EQ(adts.headerType(), TAACfile::HeaderADTS);
    EXPECT_EQ(adts.bitRateType(), TAACfile::BitrateVariable);
    EXPECT_EQ(adts.frames(), 45u);
    EXPECT_EQ(adts.bitRate(), 63769);
    EXPECT_EQ(adts.mpegVersion(), 4);
    EXPECT_EQ(adts.profile(), 1);
    TAACfile adif;
    ASSERT_TRUE(adif.Load(fixture("adif-128k-44k.aac")));
    EXPECT_EQ(adif.headerType(), TAACfile::HeaderADIF);
    EXPECT_EQ(adif.bitRateType(), TAACfile::BitrateConstant);
    EXPECT_EQ(adif.profile(), 1);
}

TEST(StreamFixtures, Musepack) {
    checkTable<TMPEGplus>({
        // SV8 from mpcenc: 44100 samples, mid/side stereo → joint stereo.
        {"sv8-44k.mpc", 37, 44100, 1000, 3},
        // SV7: 38 frames at 48 kHz; 4000 bytes → round(4000 × 8 × 48 / 38 / 1152).
        {"sv7-48k.mpc", 35, 48000, 912, 3},
    });
    TMPEGplus sv8;
    ASSERT_TRUE(sv8.Load(fixture("sv8-44k.mpc")));
    EXPECT_EQ(sv8.streamVersion(), 8);
    EXPECT_EQ(sv8.channels(), 2);
    EXPECT_EQ(sv8.samples(), 44100u);
    TMPEGplus sv7;
    ASSERT_TRUE(sv7.Load(fixture("sv7-48k.mpc")));
    EXPECT_EQ(sv7.streamVersion(), 7);
    EXPECT_EQ(sv7.frames(), 38u);
}

TEST(StreamFixtures, MusepackOldStreamVersions) {
    // SV4-6 headers: version in bits 1-4 of byte 1, header bit rate in the top 9 bits (SV4, SV5).
    QTemporaryDir dir;
    struct {
        int versionBits, version, bitrate;
        quint8 byte2;
        int channelmode;
    } table[] = {{3, 4, 160, 0x00, 3}, {7, 5, 128, 0x01, 2}, {11, 6, 0, 0x80, 3}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.version);
        QByteArray h(32, 0);
        const quint32 w0 = (quint32(t.bitrate) << 23) | (quint32(t.versionBits) << 9) | (quint32(t.byte2) << 16);
        for (int i = 0; i < 4; ++i)
            h[i] = char((w0 >> (8 * i)) & 0xFF);
        const quint32 frames = t.version == 4 ? (100u << 16) : 100u;
        for (int i = 0; i < 4; ++i)
            h[4 + i] = char((frames >> (8 * i)) & 0xFF);
        h += QByteArray(4000, 0);
        TMPEGplus r;
        ASSERT_TRUE(r.Load(writeTemp(dir, "old.mpc", h)));
        EXPECT_EQ(r.streamVersion(), t.version);
        EXPECT_EQ(r.frames(), 100u);
        EXPECT_EQ(r.durationMs(), 2612); // 100 × 1152 / 44100
        EXPECT_EQ(r.channelmode(), t.channelmode);
        if (t.bitrate)
            EXPECT_EQ(r.bitrate(), t.bitrate);
        else
            EXPECT_EQ(r.bitrate(), 12); // round(4032 × 8 × 44.1 / 100 / 1152) = round(12.35)
    }
}

TEST(StreamFixtures, WavPack) {
    checkTable<TWAVPackfile>({
        {"wv-lossless-44k.wv", 164, 44100, 1000, 2},
        {"wv-lossy-44k.wv", 102, 44100, 1000, 2},
        {"wv-mono-high-44k.wv", 167, 44100, 1000, 1},
        // Version 3: 88200 samples; the 44 bytes before the audio do not count.
        {"wv-v3-lossless-high.wv", 16, 44100, 2000, 2},
    });
    struct {
        const char* file;
        int version;
        const char* encoder;
    } modes[] = {{"wv-lossless-44k.wv", 0x410, "lossless (normal)"},
                 {"wv-lossy-44k.wv", 0x410, "hybrid lossy"},
                 {"wv-mono-high-44k.wv", 0x410, "lossless (high)"},
                 {"wv-v3-lossless-high.wv", 3, "lossless (high mode)"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.file);
        TWAVPackfile r;
        ASSERT_TRUE(r.Load(fixture(m.file)));
        EXPECT_EQ(r.version(), m.version);
        EXPECT_EQ(r.encoder(), QLatin1String(m.encoder));
    }
}

TEST(StreamFixtures, Wav) {
    checkTable<TWAVfile>({
        // 16-bit stereo 44.1 kHz reports 1411 kbit/s like a CD track.
        {"pcm16-44k-stereo.wav", 1411, 44100, 50, 2},
        {"pcm8-8k-mono.wav", 64, 8000, 500, 1},
        {"ext-24bit-48k.wav", 2304, 48000, 20, 2},
    });
    TWAVfile ext;
    ASSERT_TRUE(ext.Load(fixture("ext-24bit-48k.wav")));
    EXPECT_EQ(ext.formatTag(), 0xFFFE);
    EXPECT_EQ(ext.bitsPerSample(), 24);
    EXPECT_EQ(ext.headerSize(), 68u);
    TWAVfile pcm;
    ASSERT_TRUE(pcm.Load(fixture("pcm16-44k-stereo.wav")));
    EXPECT_EQ(pcm.headerSize(), 44u);
    EXPECT_EQ(pcm.dataSize(), 8820u);
}

TEST(StreamFixtures, WavWithFactAndListChunks) {
    // A compressed-format WAV: "fact" gives the sample count; a LIST chunk
    // before "data" does not disturb the header size.
    auto le16 = [](int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); };
    auto le32 = [&](quint32 v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); };
    QByteArray fmt = le16(2) + le16(1) + le32(22050) + le32(11100) + le16(512) + le16(4) + le16(2) + le16(0);
    QByteArray body = QByteArray("WAVE") + "fmt " + le32(quint32(fmt.size())) + fmt + "fact" + le32(4) +
                      le32(44100) + "LIST" + le32(5) + "INFOx" + char(0) + "data" + le32(1000) +
                      QByteArray(1000, 0);
    QTemporaryDir dir;
    TWAVfile r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "adpcm.wav", QByteArray("RIFF") + le32(quint32(body.size())) + body)));
    EXPECT_EQ(r.sampleCount(), 44100u);
    EXPECT_EQ(r.durationMs(), 2000);
    EXPECT_EQ(r.bitrate(), 88);
    EXPECT_EQ(r.channelmode(), 1);
    EXPECT_EQ(r.headerSize(), quint64(8 + body.size() - 1000));
}

TEST(StreamFixtures, Monkey) {
    checkTable<TMonkey>({
        // 3970: 294912 blocks per frame; 2 × 294912 + 1000 samples.
        {"ape-old-3970.ape", 2, 44100, 13397, 2},
        // 3990: 73728 blocks per frame; 2 × 73728 + 1000 samples.
        {"ape-new-3990.ape", 15, 44100, 3366, 2},
    });
    TMonkey oldApe, newApe;
    ASSERT_TRUE(oldApe.Load(fixture("ape-old-3970.ape")));
    ASSERT_TRUE(newApe.Load(fixture("ape-new-3990.ape")));
    EXPECT_EQ(oldApe.version(), 3970);
    EXPECT_EQ(oldApe.totalSamples(), 590824u);
    EXPECT_EQ(oldApe.compressionName(), "Normal");
    EXPECT_EQ(oldApe.bits(), 16);
    EXPECT_EQ(newApe.version(), 3990);
    EXPECT_EQ(newApe.totalSamples(), 148456u);
    EXPECT_EQ(newApe.compressionName(), "High");
}

TEST(StreamFixtures, MonkeyBlocksPerFrameByVersion) {
    // Old-layout header with 2 frames: total = blocks per frame + 10.
    QTemporaryDir dir;
    struct {
        int version, level, flags;
        std::uint64_t samples;
        int bits;
    } table[] = {{3950, 2000, 0, 294912 + 10, 16}, {3900, 2000, 1, 73728 + 10, 8},
                 {3800, 4000, 8, 73728 + 10, 24}, {3800, 3000, 0, 9216 + 10, 16}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.version);
        QByteArray h("MAC ");
        auto le16 = [&](int v) { h += char(v & 0xFF); h += char((v >> 8) & 0xFF); };
        auto le32 = [&](quint32 v) { le16(int(v & 0xFFFF)); le16(int(v >> 16)); };
        le16(t.version); le16(t.level); le16(t.flags); le16(2); le32(44100); le32(44); le32(0); le32(2); le32(10);
        TMonkey r;
        ASSERT_TRUE(r.Load(writeTemp(dir, "a.ape", h + QByteArray(100, 0))));
        EXPECT_EQ(r.totalSamples(), t.samples);
        EXPECT_EQ(r.bits(), t.bits);
    }
}

TEST(StreamFixtures, MonkeyAtHalfTheWavSizeIs720) {
    // 1000 samples of 16-bit stereo: WAV size 4044; a 2022-byte file is 50 %.
    QByteArray d = QByteArray("MAC ") + char(0xA6) + char(0x0F) + QByteArray(2, 0); // 4006
    auto le32 = [&](quint32 v) { for (int i = 0; i < 4; ++i, v >>= 8) d += char(v & 0xFF); };
    le32(52);
    d += QByteArray(52 - d.size(), 0);
    QByteArray h;
    auto h16 = [&](int v) { h += char(v & 0xFF); h += char((v >> 8) & 0xFF); };
    h16(2000); h16(0);
    for (quint32 v : {73728u, 1000u, 1u})
        for (int i = 0; i < 4; ++i)
            h += char((v >> (8 * i)) & 0xFF);
    h16(16); h16(2);
    for (int i = 0; i < 4; ++i)
        h += char((44100u >> (8 * i)) & 0xFF);
    d += h;
    d += QByteArray(2022 - d.size(), 0);
    QTemporaryDir dir;
    TMonkey r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "half.ape", d)));
    EXPECT_DOUBLE_EQ(r.ratio(), 50.0);
    EXPECT_EQ(r.bitrate(), 720);
    EXPECT_EQ(r.durationMs(), 23);
}

TEST(StreamFixtures, CdTrack) {
    TCDAtrack r;
    ASSERT_TRUE(r.Load(fixture("track07.cda")));
    EXPECT_EQ(r.trackNumber(), 7);
    EXPECT_EQ(r.discSerial(), 0x12345678u);
    EXPECT_EQ(r.position(), 150u);
    EXPECT_EQ(r.length(), 13500u);
    TTAGRec rec;
    r.FillStream(rec);
    r.FillTag(rec);
    EXPECT_EQ(rec.Duration, 180000);
    EXPECT_EQ(rec.Samplerate, 44100);
    EXPECT_EQ(rec.Bitrate, 1411);
    EXPECT_EQ(rec.Channelmode, 2);
    EXPECT_EQ(rec.Size, 180000 * 1440);
    EXPECT_EQ(rec.Track, "07");
    EXPECT_EQ(rec.TagVersion, "vCda");
}

TEST(StreamFixtures, AacFourMinutesAt128k) {
    // A constant ADTS stream (buffer fullness below 0x7FF) is measured on its
    // first frame: 32000 Hz × 512 bytes × 8 / 1024 = 128000 bit/s; 3840000
    // bytes of stream then last 240 s.
    QByteArray frame(512, 0);
    const quint64 bits = (0xFFFull << 44) | (1ull << 40) /*protection absent*/ | (1ull << 38) /*LC*/ |
                         (5ull << 34) /*32000*/ | (2ull << 30) /*stereo*/ | (512ull << 13) | (0x100ull << 2);
    for (int i = 0; i < 7; ++i)
        frame[i] = char((bits >> (8 * (6 - i))) & 0xFF);
    QByteArray file = frame;
    file += QByteArray(3840000 - 512, 0);
    QTemporaryDir dir;
    TAACfile r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "long.aac", file)));
    EXPECT_EQ(r.bitRateType(), TAACfile::BitrateConstant);
    EXPECT_EQ(r.bitRate(), 128000);
    EXPECT_EQ(r.bitrate(), 128);
    EXPECT_EQ(r.durationMs(), 240000);
    EXPECT_EQ(r.samplerate(), 32000);
    EXPECT_EQ(r.channelmode(), 2);
}

// The stream values of a file do not change when tags are put around its
// audio: ID3v2 (stacked, with a footer), APE (with and without header),
// Lyrics3 and ID3v1 at the end.
TEST(StreamTags, ValuesIgnoreTagsAroundTheAudio) {
    struct Case {
        const char* file;
        std::function<TTAGRec(const QString&)> read;
    } cases[] = {
        {"cbr-64k-44k-joint.mp3", [](const QString& p) { return readRecord<TMPEGaudio>(p); }},
        {"vbr-xing-44k.mp3", [](const QString& p) { return readRecord<TMPEGaudio>(p); }},
        {"mono-32k-44k.mp3", [](const QString& p) { return readRecord<TMPEGaudio>(p); }},
        {"adts-lc-44k.aac", [](const QString& p) { return readRecord<TAACfile>(p); }},
        {"adif-128k-44k.aac", [](const QString& p) { return readRecord<TAACfile>(p); }},
        {"sv8-44k.mpc", [](const QString& p) { return readRecord<TMPEGplus>(p); }},
        {"sv7-48k.mpc", [](const QString& p) { return readRecord<TMPEGplus>(p); }},
        {"ape-new-3990.ape", nullptr},
    };
    const QByteArray heads[] = {id3v2(3, 100), id3v2(4, 2000, true) + id3v2(3, 50), id3v2(4, 0)};
    const QByteArray tails[] = {id3v1(), apeTag(true) + id3v1(), apeTag(false), lyrics3() + id3v1(),
                                apeTag(true) + lyrics3() + id3v1()};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        if (!c.read)
            continue;
        SCOPED_TRACE(c.file);
        const TTAGRec plain = c.read(fixture(c.file));
        ASSERT_GT(plain.Samplerate, 0);
        const QByteArray audio = kvtest::readAll(fixture(c.file));
        for (const QByteArray& head : heads)
            for (const QByteArray& tail : tails) {
                const TTAGRec rec = c.read(writeTemp(dir, QString::fromLatin1(c.file), head + audio + tail));
                EXPECT_EQ(rec.Bitrate, plain.Bitrate);
                EXPECT_EQ(rec.Samplerate, plain.Samplerate);
                EXPECT_EQ(rec.Duration, plain.Duration);
                EXPECT_EQ(rec.Channelmode, plain.Channelmode);
            }
    }
}

TEST(StreamTags, WavPackIgnoresApeTag) {
    QTemporaryDir dir;
    const QByteArray audio = kvtest::readAll(fixture("wv-lossless-44k.wv"));
    const TTAGRec plain = readRecord<TWAVPackfile>(fixture("wv-lossless-44k.wv"));
    const TTAGRec tagged = readRecord<TWAVPackfile>(writeTemp(dir, "t.wv", audio + apeTag(true)));
    EXPECT_EQ(tagged.Bitrate, plain.Bitrate);
    EXPECT_EQ(tagged.Duration, plain.Duration);
}

TEST(StreamTags, MpegAfterLargeId3v2UsesOnlyTheAudioBytes) {
    // 500 KB of tag (pictures): the CBR duration counts the bytes from the
    // first frame to the audio end only.
    QTemporaryDir dir;
    const QByteArray audio = kvtest::readAll(fixture("mono-32k-44k.mp3"));
    TMPEGaudio r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "big.mp3", id3v2(3, 500 * 1024) + audio + id3v1())));
    EXPECT_EQ(r.frame().position, quint64(500 * 1024 + 10));
    EXPECT_EQ(r.audioEnd() - r.audioStart(), quint64(audio.size()));
    EXPECT_EQ(r.durationMs(), 1045);
}

TEST(StreamTags, MpegFirstFrameAfterJunk) {
    // Padding and junk after the tag, including a lone frame-like pattern
    // that is not followed by a second header, are skipped; the junk may
    // cross the boundaries of the read blocks.
    QTemporaryDir dir;
    const QByteArray audio = kvtest::readAll(fixture("cbr-64k-44k-joint.mp3"));
    for (int junk : {1, 1000, 2400, 3458, 5000, 70000}) {
        SCOPED_TRACE(junk);
        QByteArray pad(junk, 0);
        if (junk >= 4)
            pad.replace(0, 4, QByteArray::fromHex("fffb5064")); // a valid header with nothing behind it
        TMPEGaudio r;
        ASSERT_TRUE(r.Load(writeTemp(dir, "junk.mp3", id3v2(3, 20) + pad + audio)));
        EXPECT_EQ(r.frame().position, quint64(30 + junk));
        EXPECT_EQ(r.bitrate(), 64);
    }
}

TEST(StreamTags, XingWithZeroFramesCountsTheFrames) {
    // The frame carrying the header is 128 kbit/s, the music around 66: the
    // CBR formula over the header frame's rate would give half the length.
    QTemporaryDir dir;
    QByteArray d = kvtest::readAll(fixture("vbr-xing-44k.mp3"));
    d.replace(36 + 8, 4, QByteArray(4, 0)); // frames = 0
    TMPEGaudio r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "zero.mp3", d)));
    EXPECT_TRUE(r.vbr().found);
    EXPECT_EQ(r.vbr().frames, 0u);
    EXPECT_EQ(r.durationMs(), 1045); // the 40 frames after the header's, as with the count
    EXPECT_EQ(r.bitrate(), 66);      // (9027 − 417 header-frame bytes) × 8 / 1.045 s
}

TEST(StreamTags, EncxMarksVbrWithoutFrames) {
    QTemporaryDir dir;
    QByteArray d = kvtest::readAll(fixture("vbr-xing-44k.mp3"));
    d.replace(36, 4, "ENCX");
    TMPEGaudio r;
    ASSERT_TRUE(r.Load(writeTemp(dir, "encx.mp3", d)));
    EXPECT_EQ(r.vbr().kind, "ENCX");
    EXPECT_EQ(r.bitrate(), 128);
}

TEST(StreamTags, MpegChannelModeCodes) {
    // Header mode bits 0..3 → stereo 2, joint 3, dual 4, mono 1.
    QTemporaryDir dir;
    const int expected[4] = {2, 3, 4, 1};
    for (int mode = 0; mode < 4; ++mode) {
        QByteArray d = kvtest::readAll(fixture("mpeg2-32k-22k-stereo.mp3"));
        // Every frame header: rewrite the mode bits (frames are 104 bytes, no padding at 32k/22.05k).
        for (int at = 0; at + 4 <= d.size() && quint8(d[at]) == 0xFF;) {
            d[at + 3] = char((quint8(d[at + 3]) & 0x3F) | (mode << 6));
            at += 104 + ((quint8(d[at + 2]) >> 1) & 1);
        }
        TMPEGaudio r;
        ASSERT_TRUE(r.Load(writeTemp(dir, "mode.mp3", d)));
        EXPECT_EQ(r.channelmode(), expected[mode]) << mode;
    }
}
