#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of a WavPack file (".wv"): the "wvpk" block header of
// version 4 and later with the metadata sub-blocks of the first block
// (channel count, a rate outside the table, DSD), or the RIFF header and
// "wvpk" header of version 3. A file whose length the encoder did not know
// takes it from its last block.
class TWAVPackfile {
public:
    TWAVPackfile() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_valid; }
    std::uint64_t fileSize() const { return m_tags.fileSize; }
    int version() const { return m_version; }
    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    int bits() const { return m_bits; }
    std::uint32_t totalSamples() const { return m_totalSamples; }
    double duration() const;       // seconds
    double bitRateKbps() const;    // kbit/s
    QString encoder() const { return m_encoder; } // "lossless (high)", "hybrid lossy", …
    const TagBounds& tags() const { return m_tags; }

    std::int32_t bitrate() const;
    std::int32_t samplerate() const;
    std::int32_t durationMs() const;
    std::int32_t channelmode() const;
    void FillStream(TTAGRec& rec) const;

private:
    bool readV4(StreamSource& src);
    bool readV3(StreamSource& src);
    std::uint32_t lengthFromLastBlock(StreamSource& src) const;
    bool plausible() const;

    TagBounds m_tags;
    bool m_valid = false;
    int m_version = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bits = 0;
    std::uint32_t m_totalSamples = 0;
    std::uint64_t m_audioOffset = 0; // version 3: bytes before the audio
    QString m_encoder;
};

} // namespace kv::tags
