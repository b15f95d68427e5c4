#pragma once

#include <QString>

#include <cstddef>
#include <span>

namespace kv::tags {

// The sample rate and channel count of an MP4 sound track as its first
// sample entry states them, read from the codec's own configuration box
// where the entry's fields do not hold the real values:
//   - "mp4a": the AudioSpecificConfig in "esds" (the entry's channel field is
//     a fixed 2); with SBR or parametric stereo signalled (HE-AAC), the
//     decoder's output rate and channels, not the core's;
//   - "ac-3" / "ec-3": the "dac3" / "dec3" box (channels from the coding
//     mode and the LFE flag);
//   - "fLaC": the STREAMINFO block in "dfLa";
//   - "Opus": "dOps" (the output channels; Opus always decodes at 48 kHz);
//   - "alac": the ALAC magic cookie (rates above 65535 Hz do not fit the
//     entry's own field);
//   - any other entry: the entry's channel count and sample rate.
// 0 for a value that cannot be found.
struct Mp4AudioConfig {
    QString codec; // the sample entry's four letters
    int sampleRate = 0;
    int channels = 0;
};

// `stsd` holds the whole "stsd" box, its 8-byte box header included.
Mp4AudioConfig readMp4SampleEntry(std::span<const std::byte> stsd);

} // namespace kv::tags
