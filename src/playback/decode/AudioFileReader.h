#pragma once

#include "playback/decode/Decoder.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kv::playback {

// One audio file as a stream of interleaved PCM blocks for the mixer
// channel and the loudness scan. Back end 1: FFmpeg (16-bit integer, or
// 32-bit float when 24 or 32 bits are requested); back end 2: our own plain
// WAV reader (decoder choice 2, and the fallback when FFmpeg cannot open the
// file). Creation raises ECodecError ("Codec!") when neither opens it.
class TcbAudioFileReader {
public:
    enum Kind { KindNone = 0, KindWav = 2, KindLibrary = 11 };

    // `requestedBits`: the mixer's BitsPerSample (16, 24, 32 or 1 automatic);
    // `decoderChoice`: PreferedDriver(); 0 means "take the module-wide value".
    TcbAudioFileReader(const QString& fileName, int requestedBits, int decoderChoice = 0);
    // Over a given decoder (tests, and callers that opened one themselves).
    TcbAudioFileReader(std::unique_ptr<Decoder> decoder, int kind);
    ~TcbAudioFileReader();

    // Bytes delivered; 0 for a null buffer or a zero count. Fewer than asked
    // means the stream has ended. Never throws.
    std::uint32_t read(void* buffer, std::uint32_t bytes);
    // Position in 100-nanosecond units.
    void seek(std::int64_t position);

    const TWaveFormat& format() const { return FFormat; }
    std::int64_t length() const { return FLength; }       // decoded length in bytes
    std::int64_t position() const { return FPosition; }   // byte position reached or sought
    int kind() const { return FKind; }
    std::int64_t decoderChoice() const { return FDecoderChoice; }
    const QString& fileName() const { return FFileName; }
    // Seeks that reached the back end (a repeated seek to the current
    // position does not).
    int seeksIssued() const { return FSeeksIssued; }

private:
    QString FFileName;
    int FKind = KindNone;
    std::int64_t FDecoderChoice = 1;
    std::int64_t FDuration = 0;
    std::int64_t FLength = 0;
    std::int64_t FPosition = 0;
    std::int64_t FRangeStart = 0;
    std::int64_t FRangeLength = 0;
    std::int64_t FSampleStart = 0;
    std::int64_t FSampleEnd = 0;
    TWaveFormat FFormat;
    std::unique_ptr<Decoder> FDecoder;
    int FSeeksIssued = 0;
    bool FAtEnd = false;
};

} // namespace kv::playback
