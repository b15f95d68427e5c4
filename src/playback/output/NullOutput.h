#pragma once

#include "playback/output/AudioOutput.h"

#include <QByteArray>

#include <atomic>

namespace kv::playback {

// An output with a clock of its own: nothing is pulled until `advance`
// is called, so the channel's ring and cursor can be driven without real
// time. Optionally keeps everything it pulled.
class NullOutput : public AudioOutput {
public:
    NullOutput() = default;
    ~NullOutput() override = default;

    bool open(const TWaveFormat& format, AudioSource* source, QString* error) override;
    void close() override;
    void play(bool run) override { m_running = run; }
    std::int64_t delay() const override { return 0; }
    void cancel() override { m_running = false; }
    bool isOpen() const override { return m_source != nullptr; }
    bool lost() const override { return m_lost; }
    // Makes the output behave as a device that was unplugged.
    void setLost(bool lost) { m_lost = lost; }
    const TWaveFormat& format() const override { return m_format; }

    // The clock: pulls `bytes` from the source when running (as the device
    // would), returns the bytes pulled.
    std::size_t advance(std::size_t bytes);
    bool running() const { return m_running; }
    void setKeep(bool keep) { m_keep = keep; }
    const QByteArray& pulled() const { return m_pulled; }
    int opens() const { return m_opens; }

protected:
    virtual void consumed(const std::uint8_t* data, std::size_t bytes) { Q_UNUSED(data); Q_UNUSED(bytes); }

private:
    AudioSource* m_source = nullptr;
    TWaveFormat m_format;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lost{false};
    bool m_keep = false;
    QByteArray m_pulled;
    QByteArray m_scratch;
    int m_opens = 0;
};

} // namespace kv::playback
