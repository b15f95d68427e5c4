#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of a RIFF WAVE file (".wav"): the "fmt " chunk, the
// "fact" sample count and the "data" chunk.
class TWAVfile {
public:
    TWAVfile() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_valid; }
    int formatTag() const { return m_formatTag; } // 1 PCM, 3 float, 0xFFFE extensible…
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    std::uint32_t bytesPerSecond() const { return m_bytesPerSecond; }
    int blockAlign() const { return m_blockAlign; }
    int bitsPerSample() const { return m_bitsPerSample; }
    std::uint32_t sampleCount() const { return m_sampleCount; } // from "fact", 0 without one
    std::uint64_t dataSize() const { return m_dataSize; }       // bounded by the file
    std::uint64_t headerSize() const { return m_headerSize; }   // bytes before the audio data
    std::uint64_t fileSize() const { return m_fileSize; }

    std::int32_t bitrate() const;
    std::int32_t samplerate() const;
    std::int32_t durationMs() const;
    std::int32_t channelmode() const;
    void FillStream(TTAGRec& rec) const;

private:
    bool m_valid = false;
    int m_formatTag = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    std::uint32_t m_bytesPerSecond = 0;
    int m_blockAlign = 0;
    int m_bitsPerSample = 0;
    std::uint32_t m_sampleCount = 0;
    std::uint64_t m_dataSize = 0;
    std::uint64_t m_headerSize = 0;
    std::uint64_t m_fileSize = 0;
};

} // namespace kv::tags
