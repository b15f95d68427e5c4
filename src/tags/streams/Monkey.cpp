/*
 * Reads an audio header that starts with "MAC " after the file's leading tags, then works out the
 * sample count, duration, compression ratio and a bitrate. Load finds the tag bounds and checks
 * the magic and version. It then reads either the older single header or, from version 3980 on, a
 * descriptor followed by a separate header. m_valid is set only when the rate, channels, bit depth
 * and duration pass the plausibility checks. Otherwise the accessors return 0.
 */
#include "tags/streams/Monkey.h"

#include "tags/core/ByteReader.h"
#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <array>

namespace kv::tags {

using streams_detail::roundInt;

bool TMonkey::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

void TMonkey::Reset() { *this = TMonkey(); }

bool TMonkey::Load(StreamSource& src) {
    Reset();
    m_tags = findTagBounds(src);
    const std::uint64_t start = m_tags.audioStart();
    std::array<std::byte, 64> buf{};
    const std::size_t got = src.readAt(start, buf.data(), buf.size());
    ByteReader r(buf.data(), got);
    if (!r.peekEquals("MAC "))
        return false;
    r.skip(4);
    const auto version = r.u16le();
    if (!version)
        return false;
    m_version = *version;

    std::uint32_t totalFrames = 0, finalBlocks = 0, blocksPerFrame = 0;
    // Versions below 3980 keep every field in one header right after the version. The frame size
    // is not stored there but follows from the version and compression level.
    if (m_version < 3980) {
        const auto level = r.u16le(), flags = r.u16le(), channels = r.u16le();
        const auto rate = r.u32le();
        r.skip(8); // WAV header bytes, terminating bytes
        const auto frames = r.u32le(), last = r.u32le();
        if (!r.ok())
            return false;
        m_compression = *level;
        m_flags = *flags;
        m_channels = *channels;
        // Rates beyond the int range are clamped, so the cast keeps a positive value.
        m_sampleRate = static_cast<int>(std::min<std::uint32_t>(*rate, 0x7FFFFFFF));
        totalFrames = *frames;
        finalBlocks = *last;
        // Flag bit 1 selects 8-bit samples and bit 8 selects 24-bit; anything else means 16-bit.
        m_bits = (m_flags & 1) ? 8 : (m_flags & 8) ? 24 : 16;
        if (m_version >= 3950)
            blocksPerFrame = 73728 * 4;
        else if (m_version >= 3900 || (m_version >= 3800 && m_compression == 4000))
            blocksPerFrame = 73728;
        else
            blocksPerFrame = 9216;
    } else {
        r.skip(2); // padding
        const auto descriptorBytes = r.u32le();
        // The descriptor length is counted from the start of the audio and gives where the header
        // begins. A length larger than the file size fails the load.
        if (!descriptorBytes || *descriptorBytes > m_tags.fileSize)
            return false;
        std::array<std::byte, 24> hb{};
        if (src.readAt(start + *descriptorBytes, hb.data(), hb.size()) != hb.size())
            return false;
        ByteReader h(hb.data(), hb.size());
        const auto level = h.u16le(), flags = h.u16le();
        const auto perFrame = h.u32le(), last = h.u32le(), frames = h.u32le();
        const auto bits = h.u16le(), channels = h.u16le();
        const auto rate = h.u32le();
        if (!h.ok())
            return false;
        m_compression = *level;
        m_flags = *flags;
        blocksPerFrame = *perFrame;
        finalBlocks = *last;
        totalFrames = *frames;
        m_bits = *bits;
        m_channels = *channels;
        m_sampleRate = static_cast<int>(std::min<std::uint32_t>(*rate, 0x7FFFFFFF));
    }
    // Every frame but the last is full. Ten frames of 73,728 blocks with 1,000 in the last give 9
    // × 73,728 + 1,000 = 664,552 samples, about 15.07 s at 44,100 Hz. Zero frames leave the total
    // at 0.
    if (totalFrames > 0)
        m_totalSamples = std::uint64_t{totalFrames - 1} * blocksPerFrame + finalBlocks;
    // A damaged header gives no values rather than absurd ones. Frames of
    // silence compress to a few bytes: 8 bit/s is below any real file.
    const double ms = m_sampleRate > 0 ? static_cast<double>(m_totalSamples) / m_sampleRate * 1000.0 : 0.0;
    if (!plausibleStream(m_sampleRate, m_channels) || !plausibleDuration(ms, m_tags.fileSize, 8.0) ||
        m_bits < 1 || m_bits > 32) {
        // The tag bounds are kept through the reset, so callers still see where the tags lie.
        const TagBounds tags = m_tags;
        Reset();
        m_tags = tags;
        return false;
    }
    m_valid = true;
    return true;
}

QString TMonkey::compressionName() const {
    static const char* names[] = {"Unknown", "Fast", "Normal", "High", "Extra High", "Insane", "BrainDead"};
    // Only exact multiples of 1000 up to 6000 get a name: 0 gives "Unknown" and 2500 gives "2500".
    if (m_compression % 1000 == 0 && m_compression / 1000 <= 6)
        return QString::fromLatin1(names[m_compression / 1000]);
    return QString::number(m_compression);
}

double TMonkey::duration() const {
    return m_valid && m_sampleRate > 0 ? static_cast<double>(m_totalSamples) / m_sampleRate : 0.0;
}

double TMonkey::ratio() const {
    if (!m_valid || m_totalSamples == 0)
        return 0.0;
    // This is the size of the same audio as PCM with a 44-byte header. For 1,000,000 samples, 2
    // channels and 16 bits that is 4,000,044 bytes, so a 2,000,022-byte file, tags included, gives
    // 50%.
    const double wavSize = static_cast<double>(m_totalSamples) * m_channels * m_bits / 8.0 + 44.0;
    return static_cast<double>(m_tags.fileSize) / wavSize * 100.0;
}

std::uint64_t TMonkey::tagsSize() const { return m_tags.id3v1Size + m_tags.id3v2Size + m_tags.apeSize; }

// Scales the ratio percent: 50% gives 50 × 1440 / 100 = 720, and an invalid or empty stream gives
// 0.
std::int32_t TMonkey::bitrate() const { return roundInt(ratio() * 1440.0 / 100.0); }
std::int32_t TMonkey::samplerate() const { return m_valid ? m_sampleRate : 0; }
std::int32_t TMonkey::durationMs() const { return roundInt(duration() * 1000.0); }
std::int32_t TMonkey::channelmode() const { return m_valid ? m_channels : 0; }

void TMonkey::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
