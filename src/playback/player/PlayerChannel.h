#pragma once

#include "tags/core/TagRecord.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace kv::playback {

class TcbDSMixerChannel;

// What the player needs of its channel. The program plays through the
// mixer channel (MixerPlayerChannel); tests drive the player with a fake.
class PlayerChannel {
public:
    enum State { Stopped = 0, Playing = 1, Paused = 2 };
    virtual ~PlayerChannel() = default;

    // Closes what is open and opens the named file; empty only closes.
    // Raises ECodecError when the file cannot be decoded.
    virtual void LoadFile(const QString& fileName) = 0;
    virtual void Play() = 0;
    virtual void PauseResume() = 0;
    virtual void Stop() = 0;
    virtual void SeekTo(std::int64_t ms) = 0;
    virtual std::int64_t ElapsedMs() const = 0;
    virtual void SetVolume(int v) = 0;
    virtual int Volume() const = 0;
    virtual QString FileName() const = 0;
    virtual void SetFileName(const QString& name) = 0;
    virtual State state() const = 0;
    virtual int Length() const = 0;
    // Continues with the file name placed by the play-order logic. False
    // when that file is missing or cannot be decoded (the channel is then
    // closed and the open is not reported).
    virtual bool SwitchFile() = 0;
    virtual void StopOutput(bool wait) = 0;
    virtual const kv::tags::TTAGRec& TagRecord() const = 0;
    virtual int GainMode() const = 0;
    virtual void SetGainMode(int mode) = 0;
    virtual int DefaultGain() const = 0;
    virtual void SetDefaultGain(int gain) = 0;

    // Events, set by the player.
    std::function<void()> OnOpen;           // main thread, after a file was opened or switched
    std::function<void()> OnEndOfStream;    // main thread, once per end
    std::function<void()> OnUpdate;         // refill thread, every turn while playing
};

// The mixer channel behind the player interface.
class MixerPlayerChannel final : public PlayerChannel {
public:
    explicit MixerPlayerChannel(TcbDSMixerChannel& channel);
    ~MixerPlayerChannel() override;

    void LoadFile(const QString& fileName) override;
    void Play() override;
    void PauseResume() override;
    void Stop() override;
    void SeekTo(std::int64_t ms) override;
    std::int64_t ElapsedMs() const override;
    void SetVolume(int v) override;
    int Volume() const override;
    QString FileName() const override;
    void SetFileName(const QString& name) override;
    State state() const override;
    int Length() const override;
    bool SwitchFile() override;
    void StopOutput(bool wait) override;
    const kv::tags::TTAGRec& TagRecord() const override;
    int GainMode() const override;
    void SetGainMode(int mode) override;
    int DefaultGain() const override;
    void SetDefaultGain(int gain) override;

    TcbDSMixerChannel& channel() { return m_channel; }

private:
    TcbDSMixerChannel& m_channel;
};

} // namespace kv::playback
