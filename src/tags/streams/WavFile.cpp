/*
 * Reads the stream properties of a RIFF WAVE file: it checks the 12-byte RIFF/WAVE header, then
 * walks the chunks, reading "fmt " and "fact", until a "data" chunk that follows a format. A load
 * that fails the plausibility checks resets every field except the file size. The accessors return
 * 0 unless valid; durationMs prefers the "fact" sample count and otherwise divides the data size
 * by the byte rate.
 */
#include "tags/streams/WavFile.h"

#include "tags/core/ByteReader.h"
#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <array>
#include <cstring>

namespace kv::tags {

using streams_detail::roundInt;

bool TWAVfile::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

// Assigns a default-constructed object, so every field returns to its initializer.
void TWAVfile::Reset() { *this = TWAVfile(); }

bool TWAVfile::Load(StreamSource& src) {
    Reset();
    m_fileSize = src.size();
    std::array<std::byte, 12> riff{};
    if (src.readAt(0, riff.data(), riff.size()) != riff.size())
        return false;
    ByteReader r(riff.data(), riff.size());
    if (!r.peekEquals("RIFF"))
        return false;
    r.skip(8);
    if (!r.peekEquals("WAVE"))
        return false;

    // Walk the chunks up to "data": "fmt " gives the format, "fact" the
    // sample count of compressed formats; anything else is skipped.
    bool haveFormat = false;
    std::uint64_t pos = 12;
    // Each chunk needs a full 8-byte header (id, little-endian size).
    while (pos + 8 <= m_fileSize) {
        std::array<std::byte, 8> ch{};
        if (src.readAt(pos, ch.data(), ch.size()) != ch.size())
            break;
        ByteReader c(ch.data(), ch.size());
        const auto id = c.bytes(4);
        const std::uint64_t size = c.u32le().value_or(0);
        const std::uint64_t body = pos + 8;
        // Only the 16 fixed fields are read; a longer "fmt " chunk's extension is ignored.
        if (std::memcmp(id->data(), "fmt ", 4) == 0 && size >= 16) {
            std::array<std::byte, 16> fb{};
            if (src.readAt(body, fb.data(), fb.size()) != fb.size())
                break;
            ByteReader f(fb.data(), fb.size());
            m_formatTag = f.u16le().value_or(0);
            m_channels = f.u16le().value_or(0);
            // Clamped, so a corrupt rate stays positive as an int.
            m_sampleRate = static_cast<int>(std::min<std::uint32_t>(f.u32le().value_or(0), 0x7FFFFFFF));
            m_bytesPerSecond = f.u32le().value_or(0);
            m_blockAlign = f.u16le().value_or(0);
            m_bitsPerSample = f.u16le().value_or(0);
            haveFormat = true;
        } else if (std::memcmp(id->data(), "fact", 4) == 0 && size >= 4) {
            std::array<std::byte, 4> fb{};
            if (src.readAt(body, fb.data(), fb.size()) == fb.size())
                m_sampleCount = ByteReader(fb.data(), fb.size()).u32le().value_or(0);
        } else if (std::memcmp(id->data(), "data", 4) == 0 && haveFormat) {
            // A "data" chunk seen before "fmt " is skipped like any other chunk. The size is
            // clipped to the file: a body at 44 with size 0xFFFFFFFF in a 1044-byte file gives
            // 1000.
            m_headerSize = body;
            m_dataSize = std::min<std::uint64_t>(size, m_fileSize - body);
            break;
        }
        // Chunk bodies are padded to even length: a size of 13 puts the next chunk 14 bytes after
        // the body.
        pos = body + size + (size & 1);
        // Without a "data" chunk, the header size is the end of the last chunk walked, kept within
        // the file.
        m_headerSize = std::min(pos, m_fileSize);
    }
    m_valid = haveFormat && plausibleStream(m_sampleRate, m_channels);
    // A "fact" count of compressed audio claims no more than 8 bit/s could hold.
    if (m_valid && m_sampleCount > 0 &&
        !plausibleDuration(static_cast<double>(m_sampleCount) / m_sampleRate * 1000.0, m_fileSize, 8.0))
        m_valid = false;
    if (!m_valid) {
        // The file size survives the reset for callers that report it.
        const std::uint64_t size = m_fileSize;
        Reset();
        m_fileSize = size;
    }
    return m_valid;
}

std::int32_t TWAVfile::samplerate() const { return m_valid ? m_sampleRate : 0; }
std::int32_t TWAVfile::channelmode() const { return m_valid ? m_channels : 0; }
std::int32_t TWAVfile::bitrate() const {
    // Kilobits per second from the byte rate: 176400 bytes/s gives 1411.
    return m_valid ? static_cast<std::int32_t>(std::uint64_t{m_bytesPerSecond} * 8 / 1000) : 0;
}

std::int32_t TWAVfile::durationMs() const {
    if (!m_valid)
        return 0;
    if (m_sampleCount > 0 && m_sampleRate != 0)
        return roundInt(static_cast<double>(m_sampleCount) / m_sampleRate * 1000.0);
    if (m_bytesPerSecond != 0)
        return roundInt(static_cast<double>(m_dataSize) / m_bytesPerSecond * 1000.0);
    return 0;
}

void TWAVfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
