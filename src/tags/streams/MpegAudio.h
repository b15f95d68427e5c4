#pragma once

#include "tags/core/TagRecord.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"

#include <QString>

#include <cstdint>

namespace kv::tags {

// Stream properties of an MPEG audio file (".mp3"): the first frame found
// after the ID3v2 tags (a header counts only when a second header follows one
// frame length later), the Xing, VBRI or ENCX header inside that frame, and
// the audio end before the tags at the end. When a Xing or VBRI header has no
// frame count, or counts the file cannot hold, the frames are counted.
class TMPEGaudio {
public:
    enum Version { Mpeg25 = 0, MpegReserved = 1, Mpeg2 = 2, Mpeg1 = 3 }; // the header's two version bits
    enum Layer { LayerReserved = 0, Layer3 = 1, Layer2 = 2, Layer1 = 3 };  // the header's two layer bits

    struct Frame {
        bool found = false;
        std::uint64_t position = 0; // file position of the first frame
        int length = 0;             // bytes, padding included
        int version = MpegReserved;
        int layer = LayerReserved;
        int bitrateIndex = 0;
        int samplerateIndex = 0;
        bool padding = false;
        int channelMode = 0; // header bits: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
        int emphasis = 0;
        int bitrate = 0;     // kbit/s
        int samplerate = 0;  // Hz
    };
    struct VbrHeader {
        bool found = false;
        QString kind;              // "Xing", "VBRI" or "ENCX"
        std::uint32_t frames = 0;
        std::uint32_t bytes = 0;
        int quality = 0;
        QString vendor;            // Xing: the 8 bytes at +120 (the LAME version tag)
    };

    TMPEGaudio() = default;

    bool Load(const QString& fileName);
    bool Load(StreamSource& src);
    void Reset();

    bool Valid() const { return m_frame.found; }
    std::uint64_t fileSize() const { return m_tags.fileSize; }
    const Frame& frame() const { return m_frame; }
    const VbrHeader& vbr() const { return m_vbr; }
    std::uint64_t audioStart() const { return m_audioStart; }
    std::uint64_t audioEnd() const { return m_audioEnd; }
    const TagBounds& tags() const { return m_tags; }

    // The record values (0 without a valid frame).
    std::int32_t bitrate() const;     // kbit/s
    std::int32_t samplerate() const;  // Hz
    std::int32_t durationMs() const;
    std::int32_t channelmode() const; // 1 mono, 2 stereo, 3 joint stereo, 4 dual channel
    // Sets Bitrate, Samplerate, Duration and Channelmode of `rec`.
    void FillStream(TTAGRec& rec) const;

    // Frame length in bytes for a decoded header (0 when invalid); exposed for tests.
    static int frameLength(int version, int layer, int bitrateKbps, int samplerate, bool padding);
    // Samples of one frame divided by 8 (the frame-length coefficient).
    static int coefficient(int version, int layer);

private:
    bool vbrHeaderFits() const;
    void countFrames(StreamSource& src, std::uint64_t from);
    bool plausible();

    TagBounds m_tags;
    Frame m_frame;
    VbrHeader m_vbr;
    std::uint64_t m_audioStart = 0;
    std::uint64_t m_audioEnd = 0;
    // Frames counted one by one when the VBR header cannot be used.
    bool m_walked = false;
    std::uint32_t m_walkFrames = 0;
    std::uint64_t m_walkBytes = 0;
};

} // namespace kv::tags
