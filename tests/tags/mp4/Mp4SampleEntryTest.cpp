// The rate and channels of MP4 sound tracks as the codec configuration in
// the sample entry states them, on "stsd" boxes built from bytes: AAC (plain,
// HE-AAC with SBR signalled either way, parametric stereo), AC-3, E-AC-3,
// FLAC, Opus and ALAC, another codec's entry fields, damaged boxes.
#include "tags/formats/mp4/Mp4SampleEntry.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

using namespace kv::tags;

namespace {

void be(QByteArray& b, quint64 v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b += char((v >> (8 * i)) & 0xFF);
}

QByteArray box(const char* type, const QByteArray& body) {
    QByteArray b;
    be(b, quint64(8 + body.size()), 4);
    return b + QByteArray(type, 4) + body;
}

// Bit fields, most significant first, padded to whole bytes.
QByteArray bits(std::initializer_list<std::pair<quint32, int>> fields) {
    std::vector<int> v;
    for (const auto& [value, n] : fields)
        for (int i = n - 1; i >= 0; --i)
            v.push_back(int((value >> i) & 1));
    QByteArray out((int(v.size()) + 7) / 8, 0);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i])
            out[int(i / 8)] = char(quint8(out[int(i / 8)]) | (0x80 >> (i % 8)));
    return out;
}

// The stsd box of one audio sample entry with the given entry fields and children.
QByteArray stsd(const char* codec, int channels, quint32 rate, const QByteArray& children) {
    QByteArray e(6, 0);
    be(e, 1, 2); // data reference index
    be(e, 0, 2); // version
    be(e, 0, 2);
    be(e, 0, 4);
    be(e, quint64(channels), 2);
    be(e, 16, 2);
    be(e, 0, 2);
    be(e, 0, 2);
    be(e, quint64(rate > 65535 ? 0 : rate) << 16, 4);
    QByteArray body(4, 0);
    be(body, 1, 4);
    return box("stsd", body + box(codec, e + children));
}

// An esds box around an AudioSpecificConfig.
QByteArray esds(const QByteArray& asc) {
    QByteArray dsi = QByteArray(1, 0x05) + char(asc.size()) + asc;
    QByteArray dcd = QByteArray(1, 0x04) + char(13 + dsi.size()) + QByteArray(1, 0x40) + QByteArray(12, 0) + dsi;
    QByteArray es = QByteArray(1, 0x03) + char(3 + dcd.size()) + QByteArray(2, 0) + QByteArray(1, 0) + dcd;
    return box("esds", QByteArray(4, 0) + es);
}

Mp4AudioConfig read(const QByteArray& b) {
    return readMp4SampleEntry(std::as_bytes(std::span(b.constData(), std::size_t(b.size()))));
}

} // namespace

TEST(Mp4SampleEntry, CodecConfigurations) {
    QByteArray flacInfo(4, 0);
    flacInfo += bits({{0x00, 8}, {34, 24}}); // STREAMINFO header
    flacInfo += bits({{4096, 16}, {4096, 16}, {0, 24}, {0, 24}, {96000, 20}, {5, 3}, {23, 5}, {0, 4}, {1000, 32}});
    flacInfo += QByteArray(16, 0);
    QByteArray dops;
    be(dops, 0, 1);     // version
    be(dops, 6, 1);     // output channels
    be(dops, 312, 2);   // pre-skip
    be(dops, 44100, 4); // input rate
    be(dops, 0, 2);
    be(dops, 1, 1); // mapping family
    dops += QByteArray(8, 0);
    QByteArray cookie(4, 0);
    be(cookie, 4096, 4);
    cookie += QByteArray("\x00\x18\x28\x0a\x0e", 5);
    be(cookie, 2, 1);
    be(cookie, 255, 2);
    be(cookie, 0, 4);
    be(cookie, 0, 4);
    be(cookie, 192000, 4);

    const struct {
        const char* what;
        QByteArray stsd;
        const char* codec;
        int rate, channels;
    } table[] = {
        {"AAC LC stereo", stsd("mp4a", 2, 44100, esds(bits({{2, 5}, {4, 4}, {2, 4}, {0, 3}}))), "mp4a", 44100, 2},
        // The entry's channel field is a fixed 2; the configuration says mono.
        {"AAC LC mono", stsd("mp4a", 2, 44100, esds(bits({{2, 5}, {4, 4}, {1, 4}, {0, 3}}))), "mp4a", 44100, 1},
        // HE-AAC, SBR signalled first: a 22050 Hz core played at 44100.
        {"HE-AAC explicit", stsd("mp4a", 2, 22050, esds(bits({{5, 5}, {7, 4}, {2, 4}, {4, 4}, {2, 5}, {0, 3}}))),
         "mp4a", 44100, 2},
        // HE-AAC v2: a mono 24 kHz core, parametric stereo, 48 kHz out.
        {"HE-AAC v2", stsd("mp4a", 2, 24000, esds(bits({{29, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}}))), "mp4a",
         48000, 2},
        // SBR signalled after the core's configuration (backward compatible).
        {"HE-AAC compatible",
         stsd("mp4a", 2, 22050, esds(bits({{2, 5}, {7, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {4, 4}}))),
         "mp4a", 44100, 2},
        {"HE-AAC compatible, SBR flag off",
         stsd("mp4a", 2, 22050, esds(bits({{2, 5}, {7, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {0, 1}}))), "mp4a",
         22050, 2},
        // AC-3 3/2 with LFE at 48 kHz: 5.1.
        {"AC-3 5.1", stsd("ac-3", 2, 48000, box("dac3", bits({{0, 2}, {8, 5}, {0, 3}, {7, 3}, {1, 1}, {10, 5}, {0, 5}}))),
         "ac-3", 48000, 6},
        {"AC-3 mono 44.1", stsd("ac-3", 2, 44100, box("dac3", bits({{1, 2}, {8, 5}, {0, 3}, {1, 3}, {0, 1}, {10, 5}, {0, 5}}))),
         "ac-3", 44100, 1},
        {"E-AC-3 stereo",
         stsd("ec-3", 2, 44100,
              box("dec3", bits({{192, 13}, {0, 3}, {1, 2}, {16, 5}, {0, 1}, {0, 1}, {0, 3}, {2, 3}, {0, 1}, {0, 3},
                                {0, 4}, {0, 1}}))),
         "ec-3", 44100, 2},
        // E-AC-3 5.1 with a dependent substream adding the Lrs/Rrs pair: 7.1.
        {"E-AC-3 7.1",
         stsd("ec-3", 2, 48000,
              box("dec3", bits({{640, 13}, {0, 3}, {0, 2}, {16, 5}, {0, 1}, {0, 1}, {0, 3}, {7, 3}, {1, 1}, {0, 3},
                                {1, 4}, {0x080, 9}}))),
         "ec-3", 48000, 8},
        {"FLAC 96 kHz 6 channels", stsd("fLaC", 2, 96000, box("dfLa", flacInfo)), "fLaC", 96000, 6},
        {"Opus 6 channels from 44.1 kHz input", stsd("Opus", 2, 48000, box("dOps", dops)), "Opus", 48000, 6},
        {"ALAC 192 kHz", stsd("alac", 2, 192000, box("alac", cookie)), "alac", 192000, 2},
        {"another codec: the entry's fields", stsd("twos", 1, 8000, {}), "twos", 8000, 1},
        {"esds cut short: the entry's fields", stsd("mp4a", 2, 32000, esds({}).left(12)), "mp4a", 32000, 2},
        {"dac3 without its bits", stsd("ac-3", 2, 48000, box("dac3", {})), "ac-3", 48000, 2},
        {"nothing", QByteArray(), "", 0, 0},
        {"stsd without an entry", stsd("mp4a", 2, 44100, {}).left(16), "", 0, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const Mp4AudioConfig a = read(c.stsd);
        EXPECT_EQ(a.codec, QString::fromLatin1(c.codec));
        EXPECT_EQ(a.sampleRate, c.rate);
        EXPECT_EQ(a.channels, c.channels);
    }
}
