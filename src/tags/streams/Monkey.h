#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of a Monkey's Audio file (".ape"): the "MAC " header
// after the ID3v2 tags, old layout (version below 3980) or descriptor and
// header (3980 and later).
class TMonkey {
public:
    TMonkey() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_valid; }
    std::uint64_t fileSize() const { return m_tags.fileSize; }
    int version() const { return m_version; }
    int compressionLevel() const { return m_compression; }
    // "Fast", "Normal", "High", "Extra High", "Insane", "BrainDead", "Unknown", or the number.
    QString compressionName() const;
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    int bits() const { return m_bits; }
    int formatFlags() const { return m_flags; }
    std::uint64_t totalSamples() const { return m_totalSamples; }
    double duration() const;   // seconds
    double ratio() const;      // per cent of the uncompressed WAV size
    // Tags at the start and end: 128 for ID3v1 + ID3v2 size + APE tag size.
    std::uint64_t tagsSize() const;
    const TagBounds& tags() const { return m_tags; }

    std::int32_t bitrate() const;
    std::int32_t samplerate() const;
    std::int32_t durationMs() const;
    std::int32_t channelmode() const;
    void FillStream(TTAGRec& rec) const;

private:
    TagBounds m_tags;
    bool m_valid = false;
    int m_version = 0;
    int m_compression = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bits = 0;
    int m_flags = 0;
    std::uint64_t m_totalSamples = 0;
};

} // namespace kv::tags
