#pragma once

#include "playback/output/AudioOutput.h"

#include <memory>

namespace kv::playback {

// The sound device through SDL's audio subsystem (the caller has it
// initialised). An empty device name opens the default device. SDL converts
// the stream to whatever the hardware takes.
class SdlOutput final : public AudioOutput {
public:
    explicit SdlOutput(const QString& deviceName);
    ~SdlOutput() override;

    bool open(const TWaveFormat& format, AudioSource* source, QString* error) override;
    void close() override;
    void play(bool run) override;
    std::int64_t delay() const override;
    void cancel() override;
    bool isOpen() const override { return m_device != 0; }
    bool lost() const override;
    const TWaveFormat& format() const override { return m_format; }

private:
    static void callback(void* user, std::uint8_t* stream, int len);

    QString m_deviceName;
    std::uint32_t m_device = 0; // SDL_AudioDeviceID
    TWaveFormat m_format;
    AudioSource* m_source = nullptr;
    std::int64_t m_deviceBytes = 0;
};

} // namespace kv::playback
