#include "playback/AudioLibrary.h"

#include "playback/AudioLibraryLoader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <mutex>

namespace kv::playback {

namespace {
std::atomic<bool> g_ready{false};
std::atomic<int> g_driver{1};
std::mutex g_startLock;
} // namespace

void StartAudioLibrary() {
    std::lock_guard<std::mutex> guard(g_startLock);
    if (g_ready)
        return;
    if (!LoadDecodingLibraries())
        return; // not ready: only our own WAV reader decodes
    try {
        // Damaged files are expected; their complaints are not for the user.
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_deinit(); // local files only
        g_ready = true;
    } catch (...) {
        g_ready = false;
    }
}

void StopAudioLibrary() {
    std::lock_guard<std::mutex> guard(g_startLock);
    g_ready = false;
}

bool AudioLibraryReady() { return g_ready; }

int PreferedDriver() { return g_driver; }
void SetPreferedDriverValue(int value) { g_driver = value; }

void CheckResult(long result) {
    if (result != 0)
        throw ECodecError();
}

} // namespace kv::playback
