#pragma once

#include "playback/decode/Decoder.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QIODevice;

namespace kv::playback {

// Where the samples of a plain PCM WAV file are and how they are stored.
struct WavLayout {
    int formatTag = 0;      // 1 integer PCM, 3 IEEE float (extensible files resolved)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;  // 8, 16, 24, 32 (integer) or 32, 64 (float)
    int blockAlign = 0;     // bytes per frame in the file
    std::int64_t dataOffset = 0;
    std::int64_t dataBytes = 0; // whole frames that the file really holds
};

// Reads the RIFF header from the first bytes of a file of `fileSize` bytes.
// Nullopt for anything that is not a plain PCM WAV file we can play
// (compressed formats, more than two channels, odd sample widths).
std::optional<WavLayout> parseWavHeader(std::span<const std::byte> head, std::int64_t fileSize);

// Decoder back end for plain PCM WAV files. 8- and 16-bit files are
// delivered as 16-bit integers, 24- and 32-bit integer and float files as
// 32-bit float; the requested output width plays no part.
class WavDecoder final : public Decoder {
public:
    ~WavDecoder() override;
    static std::unique_ptr<WavDecoder> open(const QString& fileName);
    // Over an already opened device (the decoder takes ownership).
    static std::unique_ptr<WavDecoder> open(std::unique_ptr<QIODevice> device);

    const TWaveFormat& format() const override { return m_format; }
    std::int64_t lengthBytes() const override { return m_frames * m_format.nBlockAlign; }
    std::size_t read(void* buffer, std::size_t bytes) override;
    bool seekBytes(std::int64_t position) override;

    const WavLayout& layout() const { return m_layout; }

private:
    WavDecoder() = default;

    std::unique_ptr<QIODevice> m_dev;
    WavLayout m_layout;
    TWaveFormat m_format;
    std::int64_t m_frames = 0;    // frames in the file
    std::int64_t m_nextFrame = 0; // next frame to deliver
    std::vector<std::uint8_t> m_raw;
};

} // namespace kv::playback
