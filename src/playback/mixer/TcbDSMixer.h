#pragma once

#include "playback/output/AudioOutput.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kv::playback {

class TcbDSMixerChannel;

// The output device object: one per program. Devices are SDL's playback
// devices; the selected index -1 (or an empty "Device" setting) is the
// default device.
class TcbDSMixer {
public:
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>(const QString& deviceName)>;
    using MessageFn = std::function<void(const QString&)>;

    TcbDSMixer();
    ~TcbDSMixer();
    TcbDSMixer(const TcbDSMixer&) = delete;
    TcbDSMixer& operator=(const TcbDSMixer&) = delete;

    // Brings SDL's audio subsystem up (once, and again after an output
    // setting changed). False when the sound system cannot be used.
    bool Initialize();
    bool DeviceReady() const { return m_sdlUp; }
    // The sound system's driver in use ("pulseaudio", "disk", "dummy" …).
    QString DriverName();
    // Every registered channel's ReleaseBuffer, then the audio subsystem.
    void ReleaseDevice();

    int DeviceCount();
    QString DeviceName(int index);
    QStringList DeviceNames();
    void SelectDevice(int index);   // stored only when below DeviceCount(); -1 = default
    // The "Device" setting: empty is the default; else the last device of that name.
    void SelectDeviceByName(const QString& name);
    int SelectedDevice() const { return m_selected; }
    QString SelectedDeviceName();

    std::int64_t SamplesPerSec() const { return m_samplesPerSec; }
    std::int64_t BitsPerSample() const { return m_bitsPerSample; }
    std::int64_t PreferedDriver() const { return m_preferedDriver; }
    // From the settings' indexes: 0 44100, 1 48000, 2 88200, 3 96000, else 1 (automatic).
    void SetSamplesPerSecIndex(int index);
    // 0 16, 1 24, 2 32, else 1 (automatic).
    void SetBitsPerSampleIndex(int index);
    void SetSamplesPerSec(std::int64_t v);
    void SetBitsPerSample(std::int64_t v);
    // 0 is stored as 1; the value is what every new decoder copies.
    void SetPreferedDriver(std::int64_t v);
    // The output format followed the first file (automatic settings).
    void AdoptFormat(std::int64_t rate, std::int64_t bits);
    bool NeedsInitialize() const { return m_needsInit; }

    void AddChannel(TcbDSMixerChannel* ch);
    void RemoveChannel(TcbDSMixerChannel* ch);

    // Opens an output for a channel's buffer on the selected device.
    std::unique_ptr<AudioOutput> CreateOutput(const QString& deviceName);
    void SetOutputFactory(OutputFactory f) { m_factory = std::move(f); }
    // Where the mixer's messages go (default: the host's centred message).
    void SetMessageHandler(MessageFn f) { m_message = std::move(f); }
    void Message(const QString& text);

private:
    void enumerate();

    bool m_sdlUp = false;
    bool m_enumerated = false;
    bool m_needsInit = true;
    int m_selected = -1;
    std::int64_t m_samplesPerSec = 44100;
    std::int64_t m_bitsPerSample = 32;
    std::int64_t m_preferedDriver = 1;
    QStringList m_devices;
    std::vector<TcbDSMixerChannel*> m_channels;
    OutputFactory m_factory;
    MessageFn m_message;
};

} // namespace kv::playback
