#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// A CD audio track file (".cda"): the 44-byte RIFF "CDDA" description of
// one track on an audio CD.
class TCDAtrack {
public:
    TCDAtrack() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_valid; }
    int trackNumber() const { return m_track; }
    std::uint32_t discSerial() const { return m_serial; }
    std::uint32_t position() const { return m_position; } // CD frames (75 per second)
    std::uint32_t length() const { return m_length; }     // CD frames

    std::int32_t bitrate() const;     // 1411
    std::int32_t samplerate() const;  // 44100
    std::int32_t durationMs() const;
    std::int32_t channelmode() const; // 2
    // The track number as two digits ("07"), empty when invalid.
    QString trackText() const;
    // Sets Bitrate, Samplerate, Duration, Channelmode, and Size = Duration × 1440
    // (a track file has no audio of its own; callers keep this Size).
    void FillStream(TTAGRec& rec) const;
    // Sets Track and TagVersion "vCda" (a track file's only "tag").
    void FillTag(TTAGRec& rec) const;

private:
    bool m_valid = false;
    int m_track = 0;
    std::uint32_t m_serial = 0;
    std::uint32_t m_position = 0;
    std::uint32_t m_length = 0;
};

} // namespace kv::tags
