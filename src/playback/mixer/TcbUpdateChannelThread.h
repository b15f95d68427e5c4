#pragma once

#include "playback/analysis/TAnalysis.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kv::playback {

class TcbDSMixerChannel;

// The channel's refill thread: while active it wakes every period, takes
// the channel's lock (waiting at most one period) and runs a refill turn.
// While inactive it sleeps until `SetActive(true)`.
class TcbUpdateChannelThread {
public:
    TcbUpdateChannelThread(TcbDSMixerChannel& channel, std::recursive_timed_mutex& lock);
    ~TcbUpdateChannelThread();

    void SetActive(bool active);
    bool Active() const { return m_active; }
    void SetPeriod(int ms) { m_period = ms < 1 ? 1 : ms; }
    int Period() const { return m_period; }
    // The display mode (0: no analysis); taken under the lock, waiting at
    // most 258 ms; does nothing when the lock is not obtained.
    bool SetDisplayMode(int mode);
    int DisplayMode() const { return m_display.Mode; }
    // The paint box and its meter colours; taken under the lock like the mode.
    bool SetDisplayTarget(TAnalysisTarget* target, QRgb low, QRgb high, QRgb peak);
    void SetBarSize(int size) { m_display.BarSize = size; }
    TDisplayConfig& Display() { return m_display; }
    // The display analyser: created by the first analysed region, owned here.
    TAnalysis* Analysis() const { return m_analysis.get(); }
    // Refill thread: one frame from the audio just played from the ring.
    void Analyse(const std::uint8_t* region, std::size_t length, const TSampleLayout& layout);
    // Refill turns run so far (for diagnostics).
    long Turns() const { return m_turns; }

private:
    void run();
    void signal();

    TcbDSMixerChannel& m_channel;
    std::recursive_timed_mutex& m_lock;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_period{15};
    TDisplayConfig m_display;
    std::unique_ptr<TAnalysis> m_analysis;
    std::atomic<long> m_turns{0};
    // The wake event: auto-reset, initially clear.
    std::mutex m_eventLock;
    std::condition_variable m_event;
    bool m_signalled = false;
    std::thread m_thread;
};

} // namespace kv::playback
