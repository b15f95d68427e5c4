/*
 * Wraps one Decoder and tracks its byte position for the callers. Construction uses FFmpeg only
 * when the library is ready and the choice resolves to 1. Otherwise it falls back to the WAV
 * reader, and it throws ECodecError when neither opens the file. read advances the position by
 * what the decoder delivered, and seek converts 100-ns units to a frame-aligned byte offset.
 */
#include "playback/decode/AudioFileReader.h"

#include "playback/AudioLibrary.h"
#include "playback/decode/FfmpegDecoder.h"
#include "playback/decode/WavDecoder.h"

namespace kv::playback {

TcbAudioFileReader::TcbAudioFileReader(const QString& fileName, int requestedBits, int decoderChoice)
    : FFileName(fileName) {
    FDecoderChoice = decoderChoice > 0 ? decoderChoice : PreferedDriver();
    if (AudioLibraryReady() && FDecoderChoice == 1) {
        try {
            FDecoder = FfmpegDecoder::open(fileName.trimmed(), requestedBits == 24 || requestedBits == 32);
            if (FDecoder)
                FKind = KindLibrary;
        } catch (...) {
            FDecoder.reset();
        }
    }
    if (!FDecoder) {
        FDecoder = WavDecoder::open(fileName.trimmed());
        if (!FDecoder)
            throw ECodecError();
        FKind = KindWav;
    }
    FFormat = FDecoder->format();
    FLength = FDecoder->lengthBytes();
    FDuration = FLength;
}

TcbAudioFileReader::TcbAudioFileReader(std::unique_ptr<Decoder> decoder, int kind)
    : FKind(kind), FDecoder(std::move(decoder)) {
    if (!FDecoder)
        throw ECodecError();
    FFormat = FDecoder->format();
    FLength = FDecoder->lengthBytes();
    FDuration = FLength;
}

TcbAudioFileReader::~TcbAudioFileReader() = default;

std::uint32_t TcbAudioFileReader::read(void* buffer, std::uint32_t bytes) {
    if (!buffer || bytes == 0 || !FDecoder || FAtEnd)
        return 0;
    try {
        // FSampleStart and FSampleEnd bracket the bytes of the last read.
        FSampleStart = FPosition;
        const std::size_t got = FDecoder->read(buffer, bytes);
        FPosition += static_cast<std::int64_t>(got);
        FSampleEnd = FPosition;
        return static_cast<std::uint32_t>(got);
    } catch (...) {
        return 0;
    }
}

void TcbAudioFileReader::seek(std::int64_t position) {
    if (!FDecoder || FFormat.nAvgBytesPerSec == 0)
        return;
    // At 176400 bytes per second (44.1 kHz stereo 16-bit), position 12345678 gives 217777 bytes,
    // which is trimmed below to 217776 for a block of 4.
    std::int64_t bytes = position * static_cast<std::int64_t>(FFormat.nAvgBytesPerSec) / 10000000;
    if (bytes < 0)
        bytes = 0;
    // Always on a whole frame: a position inside a frame would swap the
    // channels and bytes of every later sample.
    bytes -= bytes % FFormat.nBlockAlign;
    if (bytes == FPosition)
        return;
    if (FLength > 0 && bytes >= FLength)
        bytes = FLength;
    if (bytes == FPosition)
        return;
    ++FSeeksIssued;
    // At the end nothing more is read; the back end is still moved there.
    FAtEnd = FLength > 0 && bytes >= FLength;
    // A failed back-end move also stops reads: read returns 0 until a later seek recomputes
    // FAtEnd.
    if (!FDecoder->seekBytes(bytes))
        FAtEnd = true;
    FPosition = bytes;
}

} // namespace kv::playback
