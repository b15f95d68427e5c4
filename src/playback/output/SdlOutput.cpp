/*
 * Plays an AudioSource through an SDL audio device. open maps the wave format to an SDL sample
 * format and opens the named or default device with a static callback whose user data is this
 * object, so SDL's audio thread calls render on the source directly. play pauses or unpauses the
 * device, delay reports the device buffer size, and cancel waits out a running callback.
 */
#include "playback/output/SdlOutput.h"

#include <SDL.h>

namespace kv::playback {

SdlOutput::SdlOutput(const QString& deviceName) : m_deviceName(deviceName) {}

SdlOutput::~SdlOutput() { close(); }

void SdlOutput::callback(void* user, std::uint8_t* stream, int len) {
    auto* self = static_cast<SdlOutput*>(user);
    self->m_source->render(stream, static_cast<std::size_t>(len));
}

bool SdlOutput::open(const TWaveFormat& format, AudioSource* source, QString* error) {
    close();
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.nSamplesPerSec);
    want.channels = static_cast<Uint8>(format.nChannels);
    // Float is taken only at 32 bits; a float format of another depth falls to the integer
    // branches by its bit count.
    if (format.isFloat() && format.wBitsPerSample == 32)
        want.format = AUDIO_F32LSB;
    else if (format.wBitsPerSample == 16)
        want.format = AUDIO_S16LSB;
    else if (format.wBitsPerSample == 32)
        want.format = AUDIO_S32LSB;
    else if (format.wBitsPerSample == 8)
        want.format = AUDIO_U8;
    else {
        if (error)
            *error = QStringLiteral("unsupported sample format");
        return false;
    }
    want.samples = 1024;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const QByteArray name = m_deviceName.toUtf8();
    // The source is set before the device opens and cleared again if the open fails, since the
    // callback reads it.
    m_source = source;
    const SDL_AudioDeviceID dev =
        SDL_OpenAudioDevice(m_deviceName.isEmpty() ? nullptr : name.constData(), 0, &want, &have, 0);
    if (dev == 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        m_source = nullptr;
        return false;
    }
    m_device = dev;
    m_format = format;
    // have.size is the buffer size SDL chose, in bytes; delay reports it while the device is open.
    m_deviceBytes = static_cast<std::int64_t>(have.size);
    return true;
}

void SdlOutput::close() {
    if (m_device != 0) {
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    m_source = nullptr;
}

void SdlOutput::play(bool run) {
    if (m_device != 0)
        SDL_PauseAudioDevice(m_device, run ? 0 : 1);
}

bool SdlOutput::lost() const {
    // SDL marks a device it lost as disabled; its status is then "stopped"
    // although we never closed it.
    return m_device != 0 && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED;
}

std::int64_t SdlOutput::delay() const { return m_device != 0 ? m_deviceBytes : 0; }

void SdlOutput::cancel() {
    if (m_device == 0)
        return;
    // Pausing takes the device's lock: once it returns no callback runs.
    SDL_PauseAudioDevice(m_device, 1);
    SDL_LockAudioDevice(m_device);
    SDL_UnlockAudioDevice(m_device);
}

} // namespace kv::playback
