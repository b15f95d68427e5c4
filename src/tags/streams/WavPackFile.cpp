#include "tags/streams/WavPackFile.h"

#include "tags/core/ByteReader.h"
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
    if (!ok) {
        const TagBounds tags = m_tags;
        Reset();
        m_tags = tags;
    }
    return ok;
}

bool TWAVPackfile::readV4(StreamSource& src) {
    const std::vector<std::byte> buf = src.read(0, 32 + ProbeSize);
    if (buf.size() < 32)
        return false;
    ByteReader r(buf.data(), buf.size());
    r.seek(8);
    m_version = r.u16le().value_or(0);
    r.seek(12);
    const std::uint32_t total = r.u32le().value_or(0);
    r.seek(24);
    const std::uint32_t flags = r.u32le().value_or(0);
    m_totalSamples = total == 0xFFFFFFFFu ? 0 : total; // all ones: length unknown
    m_channels = (flags & 4) ? 1 : 2;
    m_bits = static_cast<int>((flags & 3) + 1) * 8;
    const std::uint32_t rateIndex = (flags >> 23) & 0x1F;
    m_sampleRate = rateIndex > 14 ? 44100 : kRates[rateIndex];
    m_encoder = (flags & 8) ? QStringLiteral("hybrid lossy") : QStringLiteral("lossless");

    // The encoder's configuration sub-block tells the speed mode.
    const auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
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
    m_valid = true;
    return true;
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
