/*
 * Reads the fixed RIFF CDDA layout of a track file into a track number, disc serial, start
 * position and length. After a load succeeds it reports fixed stream values: 44100 Hz, 2 channels
 * and 1411 kbit/s. On an invalid load every accessor returns 0 or an empty string.
 */
#include "tags/streams/CdaTrack.h"

#include "tags/core/ByteReader.h"
#include "tags/streams/StreamUtil.h"

#include <array>

namespace kv::tags {

using streams_detail::roundInt;

bool TCDAtrack::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

void TCDAtrack::Reset() { *this = TCDAtrack(); }

bool TCDAtrack::Load(StreamSource& src) {
    Reset();
    std::array<std::byte, 44> buf{};
    // The buffer starts zeroed. At least 36 bytes, which reach the end of the length field, must
    // be read, and any bytes not read stay 0.
    if (src.readAt(0, buf.data(), buf.size()) < 36)
        return false;
    ByteReader r(buf.data(), buf.size());
    if (!r.peekEquals("RIFF"))
        return false;
    r.seek(8);
    if (!r.peekEquals("CDDAfmt "))
        return false;
    // The track number sits at 22, followed by the serial, position and length as 32-bit
    // little-endian values at 24, 28 and 32.
    r.seek(22);
    m_track = r.u16le().value_or(0);
    m_serial = r.u32le().value_or(0);
    m_position = r.u32le().value_or(0);
    m_length = r.u32le().value_or(0);
    // No track is longer than the longest disc (100 minutes of 75 frames a
    // second): a larger length is damage and gives no duration.
    if (m_length > 100u * 60u * 75u)
        m_length = 0;
    // A length over the cap of 100 × 60 × 75 = 450,000 frames still gives a valid track, with a
    // duration of 0.
    m_valid = true;
    return true;
}

std::int32_t TCDAtrack::bitrate() const { return m_valid ? 1411 : 0; }
std::int32_t TCDAtrack::samplerate() const { return m_valid ? 44100 : 0; }
std::int32_t TCDAtrack::channelmode() const { return m_valid ? 2 : 0; }
std::int32_t TCDAtrack::durationMs() const {
    // For example, 16,500 frames / 75 × 1000 = 220,000 ms.
    return m_valid ? roundInt(static_cast<double>(m_length) / 75.0 * 1000.0) : 0;
}

QString TCDAtrack::trackText() const {
    if (!m_valid)
        return {};
    // The number is zero-padded to width 2: 7 gives "07" and 12 stays "12".
    return QStringLiteral("%1").arg(m_track, 2, 10, QLatin1Char('0'));
}

void TCDAtrack::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
    // Low 32 bits, as for a file size.
    rec.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(rec.Duration) * 1440));
}

void TCDAtrack::FillTag(TTAGRec& rec) const {
    if (!m_valid)
        return;
    rec.Track = trackText();
    rec.TagVersion = QStringLiteral("vCda");
}

} // namespace kv::tags
