/*
 * Prepares a mixer for the command-line audio commands. It starts the audio library, applies the
 * sample-rate, bits and driver settings and sends mixer messages to standard error. A named device
 * must appear in the mixer's device list before it is selected.
 */
#include "cli/CliAudio.h"

#include "app/Settings.h"
#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixer.h"

namespace kv::cli {

bool SetUpCliMixer(CliContext& ctx, playback::TcbDSMixer& mixer, const QString& device) {
    playback::StartAudioLibrary();
    mixer.SetMessageHandler([&ctx](const QString& m) { ctx.message(m); });
    mixer.SetSamplesPerSecIndex(ctx.settings->get(keys::Samplerate));
    mixer.SetBitsPerSampleIndex(ctx.settings->get(keys::Bitrate));
    mixer.SetPreferedDriver(ctx.settings->get(keys::Driver));
    if (!device.isEmpty() && !mixer.DeviceNames().contains(device)) {
        ctx.message(QStringLiteral("no such output device: ") + device);
        return false;
    }
    mixer.SelectDeviceByName(device);
    return true;
}

} // namespace kv::cli
