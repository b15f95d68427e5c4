#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of a raw AAC file (".aac") with an ADIF or ADTS header
// after its ID3v2 tags.
class TAACfile {
public:
    enum HeaderType { HeaderNone = 0, HeaderADIF = 1, HeaderADTS = 2 };
    enum BitrateType { BitrateUnknown = 0, BitrateConstant = 1, BitrateVariable = 2 };

    TAACfile() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_headerType != HeaderNone; }
    std::uint64_t fileSize() const { return m_tags.fileSize; }
    int headerType() const { return m_headerType; }
    int mpegVersion() const { return m_mpegVersion; } // 2 or 4
    int profile() const { return m_profile; }         // 0 Main, 1 LC, 2 SSR, 3 LTP
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    int bitRate() const { return m_bitRate; }         // bit/s
    int bitRateType() const { return m_bitRateType; }
    std::uint32_t frames() const { return m_frames; }
    const TagBounds& tags() const { return m_tags; }

    std::int32_t bitrate() const;     // kbit/s
    std::int32_t samplerate() const;
    std::int32_t durationMs() const;
    std::int32_t channelmode() const; // channels
    void FillStream(TTAGRec& rec) const;

    static int sampleRateFromIndex(int index);

private:
    bool readAdif(StreamSource& src);
    bool readAdts(StreamSource& src);
    // False (and no values) when the rate, channels or length cannot be right.
    bool checkPlausible();

    TagBounds m_tags;
    int m_headerType = HeaderNone;
    int m_mpegVersion = 0;
    int m_profile = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bitRate = 0;
    int m_bitRateType = BitrateUnknown;
    std::uint32_t m_frames = 0;
};

} // namespace kv::tags
