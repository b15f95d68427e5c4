#pragma once

#include <atomic>
#include <condition_variable>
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
    int DisplayMode() const { return m_displayMode; }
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
    std::atomic<int> m_displayMode{0};
    std::atomic<long> m_turns{0};
    // The wake event: auto-reset, initially clear.
    std::mutex m_eventLock;
    std::condition_variable m_event;
    bool m_signalled = false;
    std::thread m_thread;
};

} // namespace kv::playback
