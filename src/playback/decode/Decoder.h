#pragma once

#include "playback/decode/WaveFormat.h"

#include <cstddef>
#include <cstdint>

namespace kv::playback {

// One open audio stream delivering interleaved PCM in `format()`.
// Back ends: FfmpegDecoder (compressed and PCM formats through FFmpeg) and
// WavDecoder (plain PCM WAV files, our own reader).
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual const TWaveFormat& format() const = 0;
    // Decoded length in bytes of `format()`; 0 when unknown.
    virtual std::int64_t lengthBytes() const = 0;
    // Up to `bytes` bytes (a whole number of frames); fewer only at the end
    // of the stream or on a decoding failure.
    virtual std::size_t read(void* buffer, std::size_t bytes) = 0;
    // Moves to a byte position (a whole number of frames); later reads start
    // there. False when the back end could not move.
    virtual bool seekBytes(std::int64_t position) = 0;
};

} // namespace kv::playback
