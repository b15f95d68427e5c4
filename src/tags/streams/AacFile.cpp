#include "tags/streams/AacFile.h"

#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kv::tags {

using streams_detail::BitReader;
using streams_detail::roundInt;

namespace {

// Sequential reads in large blocks (the ADTS walk touches every frame header).
class Window {
public:
    explicit Window(StreamSource& src) : m_src(src) {}
    // `n` bytes at `pos`, or nullptr when the source has fewer.
    const std::uint8_t* at(std::uint64_t pos, std::size_t n) {
        if (pos < m_start || pos + n > m_start + m_buf.size()) {
            // Never more than the source holds from `pos` on.
            const std::uint64_t left = pos < m_src.size() ? m_src.size() - pos : 0;
            if (n > left)
                return nullptr;
            m_buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(n, 64 * 1024), left)));
            m_start = pos;
            m_buf.resize(m_src.readAt(pos, m_buf.data(), m_buf.size()));
            if (n > m_buf.size())
                return nullptr;
        }
        return m_buf.data() + (pos - m_start);
    }

private:
    StreamSource& m_src;
    std::vector<std::uint8_t> m_buf;
    std::uint64_t m_start = 0;
};

bool syncAt(Window& w, std::uint64_t pos) {
    const std::uint8_t* p = w.at(pos, 2);
    return p && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}

} // namespace

int TAACfile::sampleRateFromIndex(int index) {
    static constexpr int rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  0,     0,     0,     0};
    return index >= 0 && index < 16 ? rates[index] : 0;
}

bool TAACfile::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

void TAACfile::Reset() { *this = TAACfile(); }

bool TAACfile::Load(StreamSource& src) {
    Reset();
    m_tags = findTagBounds(src);
    std::array<std::uint8_t, 4> head{};
    if (src.readAt(m_tags.audioStart(), head.data(), head.size()) != head.size())
        return false;
    if (std::memcmp(head.data(), "ADIF", 4) == 0)
        return readAdif(src);
    if (head[0] == 0xFF && head[1] >= 0xF0)
        return readAdts(src);
    return false;
}

bool TAACfile::readAdif(StreamSource& src) {
    std::array<std::uint8_t, 64> buf{};
    const std::size_t got = src.readAt(m_tags.audioStart(), buf.data(), buf.size());
    BitReader r(buf.data(), got);
    const std::uint64_t p = r.bits(32, 1) ? 107 : 35; // a 72-bit copyright id may follow the flag
    const bool variable = r.bits(p, 1) != 0;
    const std::uint32_t rate = r.bits(p + 1, 23);
    const std::uint64_t pce = p + (variable ? 32 : 52);
    const int profile = static_cast<int>(r.bits(pce, 2));
    const int srIndex = static_cast<int>(r.bits(pce + 2, 4));
    // The program configuration element: the counts of front, side and back
    // elements and of LFE channels, then (after the mixdown options) one
    // entry per element whose first bit says whether it is a channel pair.
    const int front = static_cast<int>(r.bits(pce + 6, 4)), side = static_cast<int>(r.bits(pce + 10, 4)),
              back = static_cast<int>(r.bits(pce + 14, 4)), lfe = static_cast<int>(r.bits(pce + 18, 2));
    std::uint64_t at = pce + 20 + 3 + 4; // LFE count, associated data and coupling counts
    for (int k = 0; k < 3; ++k) {          // mono, stereo and matrix mixdown
        const bool present = r.bits(at++, 1) != 0;
        if (present)
            at += k == 2 ? 3 : 4;
    }
    int channels = lfe;
    for (int e = 0; e < front + side + back; ++e, at += 5)
        channels += r.bits(at, 1) ? 2 : 1;
    if (r.failed)
        return false;
    m_headerType = HeaderADIF;
    m_mpegVersion = 4;
    m_bitRateType = variable ? BitrateVariable : BitrateConstant;
    m_bitRate = static_cast<int>(rate);
    m_profile = profile;
    m_sampleRate = sampleRateFromIndex(srIndex);
    m_channels = channels;
    return checkPlausible();
}

bool TAACfile::readAdts(StreamSource& src) {
    Window w(src);
    const std::uint64_t end = m_tags.audioEnd();
    std::uint64_t pos = m_tags.audioStart();
    std::uint64_t total = 0;
    std::uint32_t frames = 0;
    int lengthBit = 30;
    bool first = true;
    bool variable = false;
    bool lostSync = false;
    for (;;) {
        ++frames; // counted before the sync word is checked
        const std::uint8_t* h = w.at(pos, 7);
        if (!h || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
            lostSync = true;
            break;
        }
        BitReader r(h, 7);
        if (first) {
            const bool mpeg2 = r.bits(12, 1) != 0;
            m_mpegVersion = mpeg2 ? 2 : 4;
            m_profile = static_cast<int>(r.bits(16, 2));
            m_sampleRate = sampleRateFromIndex(static_cast<int>(r.bits(18, 4)));
            const int config = static_cast<int>(r.bits(23, 3));
            m_channels = config == 7 ? 8 : config; // 7 is the 7.1 layout
            // MPEG-4 streams of early encoders carry two emphasis bits before
            // the frame length; take that layout only when it alone leads to
            // the next sync word.
            if (!mpeg2) {
                const std::uint32_t a = r.bits(30, 13), b = r.bits(32, 13);
                if (!syncAt(w, pos + a) && a != 0 && b >= 7 && syncAt(w, pos + b))
                    lengthBit = 32;
                h = w.at(pos, 7);
                if (!h)
                    break;
                r = BitReader(h, 7);
            }
            variable = r.bits(static_cast<std::uint64_t>(lengthBit) + 13, 11) == 0x7FF;
            m_headerType = HeaderADTS;
            m_bitRateType = variable ? BitrateVariable : BitrateConstant;
            first = false;
        }
        const std::uint32_t length = r.bits(static_cast<std::uint64_t>(lengthBit), 13);
        total += length;
        // Constant streams are walked too: their first frame's length is not
        // the average (a silent stretch is a run of short frames).
        if (length < 7)
            break;
        pos += length;
        if (pos >= end)
            break;
    }
    if (m_headerType != HeaderADTS)
        return false;
    // The frames walked: a walk that stopped where no sync word followed
    // counted one frame more than it found.
    if (lostSync && frames > 1)
        --frames;
    m_frames = frames;
    m_bitRate = roundInt(m_sampleRate * (static_cast<double>(total) * 8.0 / 1024.0 / frames));
    return checkPlausible();
}

bool TAACfile::checkPlausible() {
    // The lowest rate of a real stream: 7-byte frame headers and little
    // else for 1024 samples at 8 kHz is about 500 bit/s.
    const double ms = m_bitRate > 0
                          ? static_cast<double>(m_tags.audioEnd() - m_tags.audioStart()) * 8.0 / m_bitRate * 1000.0
                          : 0.0;
    if (plausibleStream(m_sampleRate, m_channels) &&
        plausibleDuration(ms, m_tags.audioEnd() - m_tags.audioStart(), 500.0))
        return true;
    const TagBounds tags = m_tags;
    Reset();
    m_tags = tags;
    return false;
}

std::int32_t TAACfile::samplerate() const { return m_sampleRate; }
std::int32_t TAACfile::channelmode() const { return m_channels; }
std::int32_t TAACfile::bitrate() const { return roundInt(m_bitRate / 1000.0); }

std::int32_t TAACfile::durationMs() const {
    if (m_bitRate <= 0)
        return 0;
    const std::uint64_t audio = m_tags.audioEnd() - m_tags.audioStart();
    return roundInt(static_cast<double>(audio) * 8.0 / m_bitRate * 1000.0);
}

void TAACfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
