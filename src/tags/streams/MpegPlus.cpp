/*
 * Reads Musepack stream properties. Load finds the tag bounds and reads 32 bytes at the audio
 * start. It hands "MPCK" streams to readSv8 and decodes the older fixed header itself. Both paths
 * end in checkPlausible, which on failure resets every field except the tag bounds, so Valid()
 * turns false. The getters then take duration from frames × 1152 samples (SV4 to 7.1) or from the
 * SV8 sample count. Bitrate comes from the header value (SV4 and SV5) or from the audio bytes over
 * that duration.
 */
#include "tags/streams/MpegPlus.h"

#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <array>
#include <cstring>

namespace kv::tags {

using streams_detail::roundInt;

namespace {

// Indexed by a two-bit rate field: the low two bits of byte 10 for SV7, or the SV8 rate index once
// it is checked to be at most 3.
constexpr int kRates[4] = {44100, 48000, 37800, 32000};

// Little-endian 32-bit read; the caller must have at least 4 bytes at `p`.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// SV8 variable-length number: 7 bits per byte, high bit = more follows.
bool varint(const std::uint8_t* p, std::size_t n, std::size_t& at, std::uint64_t& out) {
    out = 0;
    // Reads at most 9 bytes (63 bits). A ninth byte that still has the high bit set, or running
    // past `n`, gives false. Example: 0x81 0x05 gives (1 << 7) | 5 = 133.
    for (int i = 0; i < 9; ++i) {
        if (at >= n)
            return false;
        const std::uint8_t b = p[at++];
        out = (out << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

} // namespace

// Resets first, so a file that cannot be opened leaves an empty object, not the previous file's
// values.
bool TMPEGplus::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

// Assigning a default object clears every field, m_tags included.
void TMPEGplus::Reset() { *this = TMPEGplus(); }

bool TMPEGplus::Load(StreamSource& src) {
    Reset();
    m_tags = findTagBounds(src);
    const std::uint64_t start = m_tags.audioStart();
    std::array<std::uint8_t, 32> h{};
    const std::size_t got = src.readAt(start, h.data(), h.size());
    // "MPCK" needs only 4 bytes; the older header needs 12, for w0, w1 and bytes 10 and 11.
    if (got >= 4 && std::memcmp(h.data(), "MPCK", 4) == 0)
        return readSv8(src, start);
    if (got < 12)
        return false;

    const std::uint32_t w0 = le32(h.data()), w1 = le32(h.data() + 4);
    int version = 0;
    if (w0 == 0x072B504D)
        version = 7;
    else if (w0 == 0x172B504D)
        version = 71;
    else {
        // The version comes from bits 1 to 4 of byte 1; any value other than 3, 7 or 11 is not
        // Musepack.
        switch ((h[1] >> 1) & 0x0F) {
        case 3: version = 4; break;
        case 7: version = 5; break;
        case 11: version = 6; break;
        default: return false;
        }
    }
    m_streamVersion = version;
    // Stream versions before 7 have no rate field: their byte 10 is part of
    // the frame count, and every such stream is 44.1 kHz.
    m_sampleRate = version >= 7 ? kRates[h[10] & 3] : 44100;
    // SV7 and later take joint stereo (3) when the low 7 bits of byte 11 are below 0x40, otherwise
    // stereo (2). Older streams use byte 2. Either way the stream counts as 2 channels.
    if (version >= 7)
        m_channelMode = (h[11] & 0x7F) < 0x40 ? 3 : 2;
    else
        m_channelMode = (h[2] & 0x7F) == 0 ? 3 : 2;
    m_channels = 2;
    // SV4 keeps its frame count in the upper 16 bits of the second word.
    m_frames = version == 4 ? (w1 >> 16) : w1;
    // The top 9 bits of the first word for SV4 and SV5. Zero elsewhere makes bitrate() work it out
    // from the audio size.
    m_headerBitrate = (version == 4 || version == 5) ? static_cast<int>(w0 >> 23) : 0;
    return checkPlausible();
}

// Example: SV7 with 1000 frames at 44100 Hz gives 1000 × 1152 / 44100 × 1000 ≈ 26122 ms, which
// must fit the audio bytes at 256 bit/s.
bool TMPEGplus::checkPlausible() {
    // A frame of digital silence is a few bytes: 256 bit/s is below any
    // stream an encoder writes.
    const double ms = m_streamVersion == 8 ? static_cast<double>(m_samples) / m_sampleRate * 1000.0
                                           : static_cast<double>(m_frames) * 1152.0 / m_sampleRate * 1000.0;
    if (plausibleStream(m_sampleRate, m_channels) &&
        plausibleDuration(ms, m_tags.audioEnd() - m_tags.audioStart(), 256.0))
        return true;
    // The tag bounds are kept, so fileSize() and tags() still answer for a rejected file.
    const TagBounds tags = m_tags;
    Reset();
    m_tags = tags;
    return false;
}

bool TMPEGplus::readSv8(StreamSource& src, std::uint64_t start) {
    // Packets: 2-letter key, size (of the whole packet) as a variable-length
    // number, payload. The stream header "SH" comes before the first audio packet.
    std::uint64_t pos = start + 4;
    // At most 32 packets are scanned, each from a 64-byte read. A key that is not two capital
    // letters ends the search.
    for (int i = 0; i < 32 && pos < m_tags.fileSize; ++i) {
        std::array<std::uint8_t, 64> p{};
        const std::size_t got = src.readAt(pos, p.data(), p.size());
        if (got < 3 || p[0] < 'A' || p[0] > 'Z' || p[1] < 'A' || p[1] > 'Z')
            return false;
        std::size_t at = 2;
        std::uint64_t size = 0;
        // The size includes the key and the size field itself, so a size below `at` is a packet
        // shorter than its own header. A size of 0 would also leave `pos` in place.
        if (!varint(p.data(), got, at, size) || size < at)
            return false;
        if (p[0] == 'S' && p[1] == 'H') {
            // Clamped to the bytes read, so header fields beyond the 64-byte read make the parse
            // fail.
            const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(size, got));
            at += 4; // CRC
            // The byte after the CRC is the stream version, and only 8 is accepted.
            if (at >= end || p[at++] != 8)
                return false;
            std::uint64_t samples = 0, silence = 0;
            if (!varint(p.data(), end, at, samples) || !varint(p.data(), end, at, silence) || at + 2 > end)
                return false;
            // The rate index is the top 3 bits, so values 4 to 7 would overrun kRates and are
            // rejected. Channels are the top 4 bits of the next byte plus one (1 to 16).
            const int rateIndex = p[at] >> 5;
            const int channels = (p[at + 1] >> 4) + 1;
            const bool midSide = (p[at + 1] >> 3) & 1;
            if (rateIndex > 3)
                return false;
            m_streamVersion = 8;
            m_sampleRate = kRates[rateIndex];
            m_channels = channels;
            m_channelMode = channels == 1 ? 1 : midSide ? 3 : 2;
            // Silence at or beyond the sample count gives 0 rather than wrapping around.
            m_samples = samples > silence ? samples - silence : 0;
            return checkPlausible();
        }
        if (p[0] == 'A' && p[1] == 'P')
            return false; // audio before a stream header
        // Skips the whole packet to the next key.
        pos += size;
    }
    return false;
}

std::int32_t TMPEGplus::samplerate() const { return Valid() ? m_sampleRate : 0; }
std::int32_t TMPEGplus::channelmode() const { return Valid() ? m_channelMode : 0; }

// Example: SV8 with 2646000 samples at 44100 Hz gives 60000 ms.
std::int32_t TMPEGplus::durationMs() const {
    if (!Valid() || m_sampleRate <= 0)
        return 0;
    if (m_streamVersion == 8)
        return roundInt(static_cast<double>(m_samples) / m_sampleRate * 1000.0);
    return roundInt(static_cast<double>(m_frames) * 1152.0 / m_sampleRate * 1000.0);
}

// Example: SV7 with 1000000 audio bytes, 1000 frames and 44100 Hz gives 8000000 × 44.1 / 1000 /
// 1152 = 306.25, which rounds to 306 kbit/s.
std::int32_t TMPEGplus::bitrate() const {
    if (!Valid())
        return 0;
    if (m_headerBitrate != 0)
        return m_headerBitrate;
    const double audio = static_cast<double>(m_tags.audioEnd() - m_tags.audioStart());
    if (m_streamVersion == 8) {
        const double seconds = static_cast<double>(m_samples) / m_sampleRate;
        return seconds > 0 ? roundInt(audio * 8.0 / seconds / 1000.0) : 0;
    }
    if (m_frames < 1)
        return 0;
    return roundInt(audio * 8.0 * (m_sampleRate / 1000.0) / m_frames / 1152.0);
}

// Each value is 0 when the stream is not valid.
void TMPEGplus::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
