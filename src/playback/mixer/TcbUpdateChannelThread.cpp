/*
 * Runs one background thread per channel that calls the channel's UpdateBuffer at a fixed period
 * while active. It sleeps on a condition variable. SetActive(true) and the destructor wake it
 * early through signal, and m_signalled is cleared after each wake, so it works like an auto-reset
 * event. Each turn takes the channel's recursive lock with a timed wait. Analyse is called from
 * the channel's refill on this thread; it creates or reinitialises the display analyser.
 */
#include "playback/mixer/TcbUpdateChannelThread.h"

#include "playback/mixer/TcbDSMixerChannel.h"

#include <chrono>

namespace kv::playback {

TcbUpdateChannelThread::TcbUpdateChannelThread(TcbDSMixerChannel& channel, std::recursive_timed_mutex& lock)
    : m_channel(channel), m_lock(lock) {
    // The thread starts as soon as the object exists, but stays asleep until it is made active.
    m_thread = std::thread([this] { run(); });
}

TcbUpdateChannelThread::~TcbUpdateChannelThread() {
    // The flag is set before signalling, so the woken wait sees the end and run exits before the
    // join.
    m_terminated = true;
    signal();
    if (m_thread.joinable())
        m_thread.join();
}

void TcbUpdateChannelThread::signal() {
    {
        std::lock_guard<std::mutex> g(m_eventLock);
        m_signalled = true;
    }
    m_event.notify_one();
}

void TcbUpdateChannelThread::SetActive(bool active) {
    m_active = active;
    // Deactivation sends no signal; it takes effect at the thread's next wake.
    if (active)
        signal();
}

bool TcbUpdateChannelThread::SetDisplayMode(int mode) {
    std::unique_lock<std::recursive_timed_mutex> g(m_lock, std::chrono::milliseconds(258));
    if (!g.owns_lock())
        return false;
    m_display.Mode = mode;
    return true;
}

bool TcbUpdateChannelThread::SetDisplayTarget(TAnalysisTarget* target, QRgb low, QRgb high, QRgb peak) {
    std::unique_lock<std::recursive_timed_mutex> g(m_lock, std::chrono::milliseconds(258));
    if (!g.owns_lock())
        return false;
    m_display.Target = target;
    m_display.LowColor = low;
    m_display.HighColor = high;
    m_display.PeakColor = peak;
    if (m_analysis)
        m_analysis->ReinitRequest = true;
    return true;
}

void TcbUpdateChannelThread::Analyse(const std::uint8_t* region, std::size_t length, const TSampleLayout& layout) {
    if (m_display.Mode <= dmOff || length == 0)
        return;
    // The analyser is built on first use and rebuilt when a reinit is requested or the sample
    // layout changes. Both use a size of 1024.
    if (!m_analysis)
        m_analysis = std::make_unique<TAnalysis>(m_display, layout, 1024);
    else if (m_analysis->ReinitRequest || m_analysis->Layout().bits != layout.bits ||
             m_analysis->Layout().isFloat != layout.isFloat || m_analysis->Layout().channels != layout.channels)
        m_analysis->Reinitialise(layout, 1024);
    m_analysis->Analyse(region, length);
}

void TcbUpdateChannelThread::run() {
    while (!m_terminated) {
        {
            std::unique_lock<std::mutex> g(m_eventLock);
            if (!m_active)
                m_event.wait(g, [this] { return m_signalled || m_terminated.load(); });
            else
                m_event.wait_for(g, std::chrono::milliseconds(m_period.load()),
                                 [this] { return m_signalled || m_terminated.load(); });
            m_signalled = false;
        }
        if (m_terminated)
            break;
        if (!m_active)
            continue;
        // If the lock is not free within one period, the turn is skipped rather than queued.
        std::unique_lock<std::recursive_timed_mutex> g(m_lock, std::chrono::milliseconds(m_period.load()));
        if (!g.owns_lock())
            continue;
        m_channel.UpdateBuffer();
        ++m_turns;
    }
}

} // namespace kv::playback
