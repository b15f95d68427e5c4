#include "tags/formats/mp4/Mp4SampleEntry.h"

#include "tags/core/ByteReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <optional>

namespace kv::tags {

namespace {

// Big-endian bits over a byte span; reads past the end set `failed`.
class Bits {
public:
    explicit Bits(std::span<const std::byte> d) : m_d(d) {}
    std::uint32_t take(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_pos) {
            v <<= 1;
            if (m_pos / 8 >= m_d.size()) {
                failed = true;
                continue;
            }
            v |= (std::to_integer<std::uint32_t>(m_d[m_pos / 8]) >> (7 - m_pos % 8)) & 1u;
        }
        return v;
    }
    std::size_t left() const { return m_pos < m_d.size() * 8 ? m_d.size() * 8 - m_pos : 0; }
    bool failed = false;

private:
    std::span<const std::byte> m_d;
    std::size_t m_pos = 0;
};

int aacRate(Bits& b) {
    static constexpr int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    const std::uint32_t index = b.take(4);
    if (index == 15)
        return int(std::min<std::uint32_t>(b.take(24), 0x7FFFFFFF));
    return index < 13 ? rates[index] : 0;
}

int objectType(Bits& b) {
    const int t = int(b.take(5));
    return t == 31 ? 32 + int(b.take(6)) : t;
}

// The AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) as a decoder plays it.
void audioSpecificConfig(std::span<const std::byte> asc, Mp4AudioConfig& out) {
    Bits b(asc);
    int type = objectType(b);
    int rate = aacRate(b);
    const int config = int(b.take(4));
    static constexpr int channelsOf[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    int channels = config < 8 ? channelsOf[config] : 0;
    int outputRate = 0;
    bool ps = false;
    if (type == 5 || type == 29) { // SBR signalled first: the output rate, then the core
        ps = type == 29;
        outputRate = aacRate(b);
        type = objectType(b);
        if (type == 22)
            b.take(4); // ER BSAC extension channel configuration
    }
    if (b.failed)
        return;
    // Backward-compatible signalling after the GASpecificConfig of an AAC
    // core with a fixed channel configuration: 0x2B7, SBR, the output rate,
    // then 0x548 and the parametric-stereo flag.
    const bool gaCore = type >= 1 && type <= 4;
    if (outputRate == 0 && gaCore && config != 0) {
        b.take(1); // frame length flag
        if (b.take(1))
            b.take(14); // core coder delay
        const bool extension = b.take(1) != 0;
        if (type == 6)
            b.take(3); // layer number
        if (extension)
            b.take(1); // extension flag 3
        if (!b.failed && b.left() >= 16 && b.take(11) == 0x2B7) {
            if (objectType(b) == 5 && b.take(1)) {
                outputRate = aacRate(b);
                if (b.left() >= 12 && b.take(11) == 0x548)
                    ps = b.take(1) != 0;
            }
        }
        if (b.failed)
            outputRate = 0, ps = false;
    }
    out.sampleRate = outputRate > 0 ? outputRate : rate;
    if (ps && channels == 1)
        channels = 2; // parametric stereo: a mono core decoded to two channels
    out.channels = channels;
}

// The esds box body: ES descriptor → decoder config → decoder specific info.
std::optional<std::span<const std::byte>> esdsConfig(ByteReader body) {
    auto descriptor = [&](std::uint8_t want) -> std::optional<std::size_t> {
        const auto tag = body.u8();
        if (!tag || *tag != want)
            return std::nullopt;
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) { // up to four 7-bit groups
            const auto b = body.u8();
            if (!b)
                return std::nullopt;
            length = (length << 7) | (*b & 0x7F);
            if (!(*b & 0x80))
                break;
        }
        return length;
    };
    if (!body.skip(4) || !descriptor(0x03) || !body.skip(2))
        return std::nullopt;
    const auto flags = body.u8();
    if (!flags)
        return std::nullopt;
    if ((*flags & 0x80) && !body.skip(2))
        return std::nullopt;
    if (*flags & 0x40) {
        const auto urlLength = body.u8();
        if (!urlLength || !body.skip(*urlLength))
            return std::nullopt;
    }
    if ((*flags & 0x20) && !body.skip(2))
        return std::nullopt;
    if (!descriptor(0x04) || !body.skip(13))
        return std::nullopt;
    const auto length = descriptor(0x05);
    if (!length)
        return std::nullopt;
    const auto bytes = body.bytes(std::min(*length, body.remaining()));
    if (!bytes)
        return std::nullopt;
    return *bytes;
}

// AC-3 coding mode → full-bandwidth channels.
constexpr int kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int kAc3Rates[3] = {48000, 44100, 32000};

void configBox(const char* type, ByteReader body, Mp4AudioConfig& out) {
    const std::string_view t(type, 4);
    if (t == "esds" && out.codec == u"mp4a") {
        if (const auto asc = esdsConfig(body)) {
            Mp4AudioConfig c;
            audioSpecificConfig(*asc, c);
            if (c.sampleRate > 0)
                out.sampleRate = c.sampleRate;
            if (c.channels > 0)
                out.channels = c.channels;
        }
    } else if (t == "dac3") {
        Bits b(body.data().subspan(body.pos()));
        const std::uint32_t fscod = b.take(2);
        b.take(5 + 3); // bsid, bsmod
        const std::uint32_t acmod = b.take(3);
        const std::uint32_t lfe = b.take(1);
        if (b.failed)
            return;
        if (fscod < 3)
            out.sampleRate = kAc3Rates[fscod];
        out.channels = kAcmodChannels[acmod] + int(lfe);
    } else if (t == "dec3") {
        Bits b(body.data().subspan(body.pos()));
        b.take(13);                              // data rate
        const int substreams = int(b.take(3)) + 1; // independent substreams
        (void)substreams;
        const std::uint32_t fscod = b.take(2);
        b.take(5 + 1 + 1 + 3); // bsid, reserved, asvc, bsmod
        const std::uint32_t acmod = b.take(3);
        const std::uint32_t lfe = b.take(1);
        b.take(3);
        const std::uint32_t dependent = b.take(4);
        int extra = 0;
        if (dependent > 0) {
            // Channel locations of the dependent substreams: pairs and singles.
            static constexpr int perBit[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
            const std::uint32_t loc = b.take(9);
            for (int i = 0; i < 9; ++i)
                if (loc & (1u << (8 - i)))
                    extra += perBit[i];
        }
        if (b.failed)
            return;
        if (fscod < 3)
            out.sampleRate = kAc3Rates[fscod];
        out.channels = kAcmodChannels[acmod] + int(lfe) + extra;
    } else if (t == "dfLa") {
        // Full box header, then metadata blocks; STREAMINFO comes first.
        if (!body.skip(4))
            return;
        const auto header = body.u32be();
        if (!header || (*header >> 24 & 0x7F) != 0 || !body.skip(2 + 2 + 3 + 3))
            return;
        const auto packed = body.u32be();
        if (!packed)
            return;
        out.sampleRate = int(*packed >> 12);
        out.channels = int((*packed >> 9) & 7) + 1;
    } else if (t == "dOps") {
        if (!body.skip(1))
            return;
        const auto channels = body.u8();
        if (!channels)
            return;
        out.channels = *channels;
        out.sampleRate = 48000; // the rate Opus decodes at, whatever the input was
    } else if (t == "alac") {
        // Full box header, then the magic cookie: frame length, version,
        // bit depth, three tuning bytes, channels, max run, max frame bytes,
        // average bit rate, sample rate.
        if (!body.skip(4 + 4 + 1 + 1 + 3))
            return;
        const auto channels = body.u8();
        if (!channels || !body.skip(2 + 4 + 4))
            return;
        const auto rate = body.u32be();
        if (!rate)
            return;
        out.channels = *channels;
        out.sampleRate = int(std::min<std::uint32_t>(*rate, 0x7FFFFFFF));
    }
}

} // namespace

Mp4AudioConfig readMp4SampleEntry(std::span<const std::byte> stsd) {
    Mp4AudioConfig out;
    ByteReader r(stsd);
    // Box header, full box header, entry count.
    if (!r.skip(8 + 4) || !r.u32be())
        return out;
    const auto size = r.u32be();
    const auto fourcc = r.bytes(4);
    if (!size || *size < 8 || !fourcc)
        return out;
    out.codec = QString::fromLatin1(reinterpret_cast<const char*>(fourcc->data()), 4);
    auto entry = r.sub(std::min<std::size_t>(*size - 8, r.remaining()));
    if (!entry || !entry->skip(8)) // reserved, data reference index
        return out;
    const auto version = entry->u16be();
    if (!version || !entry->skip(2 + 4))
        return out;
    const auto channels = entry->u16be();
    if (!channels || !entry->skip(2 + 2 + 2))
        return out;
    const auto rate = entry->u32be(); // 16.16 fixed point
    if (!rate)
        return out;
    out.channels = *channels;
    out.sampleRate = int(*rate >> 16);
    if (*version == 1 && !entry->skip(16))
        return out;
    if (*version == 2) {
        // QuickTime sound description version 2: the rate as a double and
        // the channel count as 32 bits.
        if (!entry->skip(4))
            return out;
        const auto bits = entry->u64be();
        const auto count = entry->u32be();
        if (!bits || !count || !entry->skip(20))
            return out;
        double hz = 0;
        static_assert(sizeof(double) == sizeof(std::uint64_t));
        std::memcpy(&hz, &*bits, sizeof hz);
        out.sampleRate = hz >= 1 && hz <= 0x7FFFFFFF ? int(hz + 0.5) : 0;
        out.channels = int(std::min<std::uint32_t>(*count, 0x7FFFFFFF));
    }
    // The codec's configuration box among the entry's children.
    while (entry->remaining() >= 8) {
        const auto boxSize = entry->u32be();
        const auto type = entry->bytes(4);
        if (!boxSize || !type || *boxSize < 8)
            break;
        auto body = entry->sub(std::min<std::size_t>(*boxSize - 8, entry->remaining()));
        if (!body)
            break;
        configBox(reinterpret_cast<const char*>(type->data()), *body, out);
    }
    return out;
}

} // namespace kv::tags
