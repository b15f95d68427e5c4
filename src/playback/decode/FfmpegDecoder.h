#pragma once

#include "playback/decode/Decoder.h"

#include <QString>

#include <memory>

namespace kv::playback {

// Decoder back end over libavformat/libavcodec, converted by libswresample
// to 16-bit integer or 32-bit float samples at the stream's own rate. Mono
// stays mono; every other layout becomes stereo (down-mixed).
class FfmpegDecoder final : public Decoder {
public:
    ~FfmpegDecoder() override;
    // Null when FFmpeg cannot open or decode the file.
    static std::unique_ptr<FfmpegDecoder> open(const QString& fileName, bool floatOutput);

    const TWaveFormat& format() const override { return m_format; }
    std::int64_t lengthBytes() const override { return m_length; }
    std::size_t read(void* buffer, std::size_t bytes) override;
    bool seekBytes(std::int64_t position) override;

    struct State;

private:
    FfmpegDecoder();
    bool openStream();
    bool decodeMore(); // one more converted frame into the pending buffer; false at the end

    std::unique_ptr<State> d;
    QString m_fileName;
    bool m_float = false;
    TWaveFormat m_format;
    std::int64_t m_length = 0;
};

} // namespace kv::playback
