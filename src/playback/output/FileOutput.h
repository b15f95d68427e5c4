#pragma once

#include "playback/output/NullOutput.h"

#include <QFile>

namespace kv::playback {

// A NullOutput that writes what it pulls into a WAV file (header completed
// on close): what the channel rendered, equaliser and volume included.
class FileOutput final : public NullOutput {
public:
    explicit FileOutput(const QString& path) : m_file(path) {}
    ~FileOutput() override { close(); }

    bool open(const TWaveFormat& format, AudioSource* source, QString* error) override;
    void close() override;

protected:
    void consumed(const std::uint8_t* data, std::size_t bytes) override;

private:
    QFile m_file;
    std::int64_t m_dataBytes = 0;
};

// Writes a canonical 44-byte WAV header for `format` and `dataBytes`
// (integer PCM as tag 1, float as tag 3).
QByteArray WavHeader(const TWaveFormat& format, std::int64_t dataBytes);

} // namespace kv::playback
