#include "tags/streams/WavPackFile.h"

#include "tags/core/ByteReader.h"
#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kv::tags {

using streams_detail::roundInt;

namespace {

constexpr int kRates[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                            32000, 44100, 48000, 64000, 88200, 96000, 192000};

constexpr std::size_t ProbeSize = 4096;

} // namespace

bool TWAVPackfile::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

void TWAVPackfile::Reset() { *this = TWAVPackfile(); }

bool TWAVPackfile::Load(StreamSource& src) {
    Reset();
    m_tags = findTailTags(src);
    char magic[4];
    if (src.readAt(0, magic, 4) != 4)
        return false;
    bool ok = false;
    if (std::memcmp(magic, "wvpk", 4) == 0)
        ok = readV4(src);
    else if (std::memcmp(magic, "RIFF", 4) == 0)
        ok = readV3(src);
    if (ok && !plausible())
        ok = false;
    if (!ok) {
        const TagBounds tags = m_tags;
        Reset();
        m_tags = tags;
    }
    return ok;
}

namespace {

constexpr std::uint32_t BlockLimit = 1024 * 1024; // the format's largest block
constexpr std::uint32_t FlagMono = 4;
constexpr std::uint32_t FlagDsd = 0x80000000u;

struct BlockHeader {
    std::uint32_t size = 0; // bytes after the first 8
    int version = 0;
    std::uint32_t total = 0;
    std::uint32_t index = 0;
    std::uint32_t samples = 0;
    std::uint32_t flags = 0;
};

bool parseHeader(const std::uint8_t* p, std::size_t n, BlockHeader& h) {
    if (n < 32 || std::memcmp(p, "wvpk", 4) != 0)
        return false;
    ByteReader r(reinterpret_cast<const std::byte*>(p), n);
    r.seek(4);
    h.size = r.u32le().value_or(0);
    h.version = r.u16le().value_or(0);
    r.skip(2); // block index and total sample high bytes (always 0 below 4 Gi samples)
    h.total = r.u32le().value_or(0);
    h.index = r.u32le().value_or(0);
    h.samples = r.u32le().value_or(0);
    h.flags = r.u32le().value_or(0);
    return h.size >= 24 && h.size <= BlockLimit && h.version >= 0x402 && h.version <= 0x410;
}

} // namespace

bool TWAVPackfile::readV4(StreamSource& src) {
    const std::vector<std::byte> buf = src.read(0, 32 + ProbeSize);
    const auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
    BlockHeader h;
    if (!parseHeader(p, buf.size(), h)) {
        // Not a block header we know: the header fields as they stand.
        if (buf.size() < 32)
            return false;
        ByteReader r(buf.data(), buf.size());
        r.seek(8);
        h.version = r.u16le().value_or(0);
        r.seek(12);
        h.total = r.u32le().value_or(0);
        r.seek(24);
        h.flags = r.u32le().value_or(0);
        h.size = 24;
    }
    m_version = h.version;
    const std::uint32_t flags = h.flags;
    m_channels = (flags & FlagMono) ? 1 : 2;
    m_bits = static_cast<int>((flags & 3) + 1) * 8;
    const std::uint32_t rateIndex = (flags >> 23) & 0x0F;
    m_sampleRate = rateIndex > 14 ? 44100 : kRates[rateIndex];
    m_encoder = (flags & 8) ? QStringLiteral("hybrid lossy") : QStringLiteral("lossless");

    // The metadata sub-blocks of the first block: the channel count of
    // files with more than two channels, the rate of a rate the index table
    // does not hold and the rate multiplier of DSD audio.
    const std::size_t blockEnd = std::min<std::size_t>(buf.size(), std::size_t{8} + h.size);
    int dsdShift = -1;
    bool customRate = false;
    for (std::size_t at = 32; at + 2 <= blockEnd;) {
        const std::uint8_t id = p[at];
        std::size_t size = 0, data = 0;
        if (id & 0x80) {
            if (at + 4 > blockEnd)
                break;
            size = (std::size_t{p[at + 1]} | (std::size_t{p[at + 2]} << 8) | (std::size_t{p[at + 3]} << 16)) * 2;
            data = at + 4;
        } else {
            size = std::size_t{p[at + 1]} * 2;
            data = at + 2;
        }
        if (data > blockEnd)
            break;
        // What of the sub-block was read: the audio sub-blocks (a DSD block
        // among them) may reach past it.
        const std::size_t stored = (id & 0x40) && size > 0 ? size - 1 : size;
        const std::size_t used = std::min(stored, blockEnd - data);
        const bool whole = used == stored;
        const std::uint8_t* d = p + data;
        switch (id & 0x3F) {
        case 0x0D: // channel info: the count, then the channel mask
            if (whole && used >= 1) {
                int channels = d[0];
                if (used >= 6) // more than 255 channels: 12 bits
                    channels |= (d[2] & 0x0F) << 8;
                m_channels = channels;
            }
            break;
        case 0x0E: // DSD block: the first byte holds the rate shift
            if (used >= 1)
                dsdShift = d[0] & 0x1F;
            break;
        case 0x27: // sample rate (24 bits; 32 in newer files)
            if (whole && used >= 3) {
                std::uint32_t rate = std::uint32_t{d[0]} | (std::uint32_t{d[1]} << 8) | (std::uint32_t{d[2]} << 16);
                if (used >= 4)
                    rate |= std::uint32_t{d[3]} << 24;
                if (rateIndex == 15) {
                    m_sampleRate = static_cast<int>(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
                    customRate = true;
                }
            }
            break;
        default: break;
        }
        if (!whole)
            break;
        at = data + size;
    }
    // The encoder's configuration sub-block tells the speed mode.
    for (std::size_t i = 32; i + 2 < buf.size(); ++i) {
        if (p[i] == 0x65 && p[i + 1] == 0x02) {
            switch (p[i + 2]) {
            case 8: m_encoder += QStringLiteral(" (high)"); break;
            case 0: m_encoder += QStringLiteral(" (normal)"); break;
            case 2: m_encoder += QStringLiteral(" (fast)"); break;
            case 6: m_encoder += QStringLiteral(" (very fast)"); break;
            default: break;
            }
            break;
        }
    }
    if (rateIndex == 15 && !customRate)
        m_sampleRate = 0; // a custom rate the block does not give
    // DSD audio: the table rate counts bytes of eight 1-bit samples and the
    // sub-block multiplies it; the decoders' output rate (as ffprobe reports).
    if ((flags & FlagDsd) && dsdShift >= 0 && dsdShift < 8)
        m_sampleRate = static_cast<int>(std::min<std::int64_t>(std::int64_t{m_sampleRate} << dsdShift, 0x7FFFFFFF));

    if (h.total == 0xFFFFFFFFu)
        m_totalSamples = lengthFromLastBlock(src); // all ones: the encoder did not know the length
    else
        m_totalSamples = h.total;
    m_valid = true;
    return true;
}

std::uint32_t TWAVPackfile::lengthFromLastBlock(StreamSource& src) const {
    // The last block ends where the tags begin; its index plus its samples is
    // the length. Searched backwards over at most two of the largest blocks.
    const std::uint64_t end = m_tags.audioEnd();
    constexpr std::size_t Window = 64 * 1024;
    const std::uint64_t lowest = end > 2 * std::uint64_t{BlockLimit} ? end - 2 * std::uint64_t{BlockLimit} : 0;
    std::vector<std::uint8_t> w;
    std::uint64_t hi = end;
    std::uint32_t fallback = 0;
    while (hi > lowest) {
        const std::uint64_t lo = hi > lowest + Window ? hi - Window : lowest;
        // Windows overlap by a header, so none is cut in two.
        const std::uint64_t readEnd = std::min<std::uint64_t>(end, hi + 32);
        w.resize(static_cast<std::size_t>(readEnd - lo));
        w.resize(src.readAt(lo, w.data(), w.size()));
        for (std::size_t i = w.size() >= 4 ? w.size() - 4 + 1 : 0; i-- > 0;) {
            if (lo + i >= hi || w[i] != 'w' || w[i + 1] != 'v' || w[i + 2] != 'p' || w[i + 3] != 'k')
                continue;
            BlockHeader h;
            if (!parseHeader(w.data() + i, w.size() - i, h) || h.samples == 0)
                continue;
            const std::uint64_t blockEnd = lo + i + 8 + h.size;
            const std::uint64_t length = std::uint64_t{h.index} + h.samples;
            if (length >= 0xFFFFFFFFu)
                continue;
            if (blockEnd == end)
                return static_cast<std::uint32_t>(length);
            if (blockEnd < end && fallback == 0)
                fallback = static_cast<std::uint32_t>(length); // junk after the last block
        }
        if (fallback)
            return fallback;
        hi = lo;
    }
    return fallback;
}

bool TWAVPackfile::readV3(StreamSource& src) {
    std::array<std::byte, 12> riff{};
    if (src.readAt(0, riff.data(), riff.size()) != riff.size() ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return false;
    const std::uint64_t fileSize = m_tags.fileSize;

    bool haveFormat = false;
    std::uint64_t pos = 12;
    while (pos + 8 <= fileSize) {
        std::array<std::byte, 8> ch{};
        if (src.readAt(pos, ch.data(), ch.size()) != ch.size())
            return false;
        ByteReader c(ch.data(), ch.size());
        const auto id = c.bytes(4);
        const std::uint64_t size = c.u32le().value_or(0);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(id->data(), "fmt ", 4) == 0 && size >= 16) {
            std::array<std::byte, 16> fb{};
            if (src.readAt(body, fb.data(), fb.size()) != fb.size())
                return false;
            ByteReader f(fb.data(), fb.size());
            f.skip(2); // format tag
            m_channels = f.u16le().value_or(0);
            m_sampleRate = static_cast<int>(std::min<std::uint32_t>(f.u32le().value_or(0), 0x7FFFFFFF));
            f.skip(6); // bytes per second, block align
            m_bits = f.u16le().value_or(0);
            haveFormat = true;
        } else if (std::memcmp(id->data(), "data", 4) == 0 && haveFormat) {
            // The WavPack header follows the data chunk's header.
            std::array<std::byte, 36> hb{};
            if (src.readAt(body, hb.data(), hb.size()) != hb.size())
                return false;
            ByteReader h(hb.data(), hb.size());
            if (!h.peekEquals("wvpk"))
                return false;
            h.seek(8);
            m_version = h.u16le().value_or(0);
            const int lossyBits = h.u16le().value_or(0);
            const int flags = h.u16le().value_or(0);
            h.skip(2); // shift
            m_totalSamples = h.u32le().value_or(0);
            m_channels = 2 - (flags & 1);
            if (m_sampleRate == 0)
                m_sampleRate = 44100;
            m_audioOffset = body;

            constexpr int Fast = 0x02, High = 0x10, Hybrid = 0x08, Wvc = 0x80;
            if (lossyBits == 0) {
                m_encoder = (flags & Fast)   ? QStringLiteral("lossless (fast mode)")
                            : (flags & High) ? QStringLiteral("lossless (high mode)")
                                             : QStringLiteral("lossless");
            } else if (flags & (Hybrid | Wvc)) {
                m_encoder = QStringLiteral("hybrid") +
                            ((flags & Wvc) ? QStringLiteral(" lossless") : QStringLiteral(" lossy")) +
                            ((flags & High) ? QStringLiteral(" (high)") : QString());
            } else {
                m_encoder = QStringLiteral("%1-bit lossy").arg(lossyBits) +
                            ((flags & High) ? QStringLiteral(" high") : (flags & Fast) ? QStringLiteral(" fast") : QString());
            }
            m_valid = true;
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

bool TWAVPackfile::plausible() const {
    // Lossless blocks of silence are a few dozen bytes for up to 131072
    // samples: 8 bit/s is below anything an encoder writes.
    const double ms = m_sampleRate > 0 ? static_cast<double>(m_totalSamples) / m_sampleRate * 1000.0 : 0.0;
    return plausibleStream(m_sampleRate, m_channels) && plausibleDuration(ms, m_tags.fileSize, 8.0);
}

double TWAVPackfile::duration() const {
    return m_valid && m_sampleRate > 0 ? static_cast<double>(m_totalSamples) / m_sampleRate : 0.0;
}

double TWAVPackfile::bitRateKbps() const {
    const double d = duration();
    if (d <= 0)
        return 0.0;
    const std::uint64_t tail = m_tags.tailSize();
    const std::uint64_t used = tail + m_audioOffset;
    const double audio = m_tags.fileSize > used ? static_cast<double>(m_tags.fileSize - used) : 0.0;
    return audio * 8.0 / d / 1000.0;
}

std::int32_t TWAVPackfile::bitrate() const { return roundInt(bitRateKbps()); }
std::int32_t TWAVPackfile::samplerate() const { return m_valid ? m_sampleRate : 0; }
std::int32_t TWAVPackfile::durationMs() const { return roundInt(duration() * 1000.0); }
std::int32_t TWAVPackfile::channelmode() const { return m_valid ? m_channels : 0; }

void TWAVPackfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
