/*
 * Owns the use of SDL's audio subsystem, the cached playback device list and the output format
 * settings, and tracks the channels registered with it. A rate or width change marks the subsystem
 * for a restart, which Initialize carries out after ReleaseDevice has dropped every channel's
 * buffer. Outputs and messages go through replaceable callbacks, defaulting to SdlOutput and the
 * host's centred message.
 */
#include "playback/mixer/TcbDSMixer.h"

#include "app/AppContext.h"
#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/output/SdlOutput.h"

#include <SDL.h>

#include <algorithm>

namespace kv::playback {

TcbDSMixer::TcbDSMixer() { SetPreferedDriverValue(static_cast<int>(m_preferedDriver)); }

TcbDSMixer::~TcbDSMixer() {
    // Buffers are released while the channels are still registered; the channels themselves are
    // not deleted.
    ReleaseDevice();
    // Channels are owned by whoever created them; they unregister themselves.
    for (TcbDSMixerChannel* ch : m_channels)
        ch->DetachMixer();
    m_channels.clear();
}

bool TcbDSMixer::Initialize() {
    // A pending setting change restarts the subsystem even when it is up.
    if (m_needsInit)
        ReleaseDevice();
    else if (m_sdlUp)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Message(QStringLiteral("Your soundcard driver does not supports the selected mode!"));
        // m_sdlUp stays false, so the next call tries again.
        m_needsInit = false;
        return false;
    }
    m_sdlUp = true;
    m_needsInit = false;
    return true;
}

void TcbDSMixer::ReleaseDevice() {
    for (TcbDSMixerChannel* ch : m_channels)
        ch->ReleaseBuffer();
    if (m_sdlUp) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_sdlUp = false;
        // The device list is read anew after the next start.
        m_enumerated = false;
    }
}

void TcbDSMixer::enumerate() {
    if (m_enumerated)
        return;
    // Listing needs the subsystem; starting it here clears m_needsInit, so Initialize keeps it
    // unless a setting changes again.
    if (!m_sdlUp && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        m_sdlUp = true;
        m_needsInit = false;
    }
    m_devices.clear();
    if (m_sdlUp) {
        // 0 asks for playback, not capture, devices; null names become empty entries so indexes
        // match SDL's.
        const int n = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < n; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            m_devices << QString::fromUtf8(name ? name : "");
        }
    }
    m_enumerated = true;
}

int TcbDSMixer::DeviceCount() {
    enumerate();
    return static_cast<int>(m_devices.size());
}

QString TcbDSMixer::DeviceName(int index) {
    enumerate();
    return index >= 0 && index < m_devices.size() ? m_devices[index] : QString();
}

QStringList TcbDSMixer::DeviceNames() {
    enumerate();
    return m_devices;
}

void TcbDSMixer::SelectDevice(int index) {
    // Example: with 3 devices, 2 is stored, 3 is ignored and -7 becomes -1.
    if (index < DeviceCount())
        m_selected = std::max(-1, index);
}

void TcbDSMixer::SelectDeviceByName(const QString& name) {
    if (name.isEmpty()) {
        m_selected = -1;
        return;
    }
    // A name not in the list leaves the selection unchanged.
    const QStringList names = DeviceNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name)
            m_selected = i; // the last such wins
}

QString TcbDSMixer::DriverName() {
    enumerate();
    const char* d = m_sdlUp ? SDL_GetCurrentAudioDriver() : nullptr;
    return QString::fromUtf8(d ? d : "");
}

// -1 gives an empty name through DeviceName's range check.
QString TcbDSMixer::SelectedDeviceName() { return DeviceName(m_selected); }

void TcbDSMixer::SetSamplesPerSecIndex(int index) {
    static const int rates[] = {44100, 48000, 88200, 96000};
    SetSamplesPerSec(index >= 0 && index < 4 ? rates[index] : 1);
}

void TcbDSMixer::SetBitsPerSampleIndex(int index) {
    static const int bits[] = {16, 24, 32};
    SetBitsPerSample(index >= 0 && index < 3 ? bits[index] : 1);
}

void TcbDSMixer::SetSamplesPerSec(std::int64_t v) {
    m_samplesPerSec = v;
    m_needsInit = true;
}

void TcbDSMixer::SetBitsPerSample(std::int64_t v) {
    m_bitsPerSample = v;
    m_needsInit = true;
}

void TcbDSMixer::SetPreferedDriver(std::int64_t v) {
    m_preferedDriver = v == 0 ? 1 : v;
    SetPreferedDriverValue(static_cast<int>(m_preferedDriver));
}

void TcbDSMixer::AdoptFormat(std::int64_t rate, std::int64_t bits) {
    // Unlike the setters, this does not mark the subsystem for a restart.
    m_samplesPerSec = rate;
    m_bitsPerSample = bits;
}

void TcbDSMixer::AddChannel(TcbDSMixerChannel* ch) {
    // Each channel is listed once, however often it is added.
    if (std::find(m_channels.begin(), m_channels.end(), ch) == m_channels.end())
        m_channels.push_back(ch);
}

void TcbDSMixer::RemoveChannel(TcbDSMixerChannel* ch) {
    m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), ch), m_channels.end());
}

std::unique_ptr<AudioOutput> TcbDSMixer::CreateOutput(const QString& deviceName) {
    // A set factory replaces the SDL output.
    if (m_factory)
        return m_factory(deviceName);
    return std::make_unique<SdlOutput>(deviceName);
}

void TcbDSMixer::Message(const QString& text) {
    if (m_message)
        m_message(text);
    else
        host().ShowCenteredMessage(text);
}

} // namespace kv::playback
