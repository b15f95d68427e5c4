#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of a Musepack file (".mpc", ".mpp", ".mp+"): stream
// versions 4 to 7.1 from the 32-byte header (versions 4 to 6 are always
// 44.1 kHz), and version 8 ("MPCK") from its stream header packet (the
// sample count less the silence at the start).
class TMPEGplus {
public:
    TMPEGplus() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_streamVersion != 0; }
    // 4, 5, 6, 7, 71 (7.1) or 8; 0 when not Musepack.
    int streamVersion() const { return m_streamVersion; }
    int sampleRate() const { return m_sampleRate; }
    // 1 mono, 2 stereo, 3 joint stereo (SV8: mid/side), 0 unknown.
    int channelMode() const { return m_channelMode; }
    int channels() const { return m_channels; }
    std::uint64_t fileSize() const { return m_tags.fileSize; }
    std::uint32_t frames() const { return m_frames; }        // SV4-7.1
    std::uint64_t samples() const { return m_samples; }      // SV8, less the silence at the start
    int headerBitrate() const { return m_headerBitrate; }    // SV4 and SV5, kbit/s
    const TagBounds& tags() const { return m_tags; }

    std::int32_t bitrate() const;
    std::int32_t samplerate() const;
    std::int32_t durationMs() const;
    std::int32_t channelmode() const;
    void FillStream(TTAGRec& rec) const;

private:
    bool readSv8(StreamSource& src, std::uint64_t start);
    // False (and no values) when the rate, channels or length cannot be right.
    bool checkPlausible();

    TagBounds m_tags;
    int m_streamVersion = 0;
    int m_sampleRate = 0;
    int m_channelMode = 0;
    int m_channels = 0;
    std::uint32_t m_frames = 0;
    std::uint64_t m_samples = 0;
    int m_headerBitrate = 0;
};

} // namespace kv::tags
