#pragma once

#include "playback/decode/AudioFileReader.h"
#include "playback/mixer/ByteRing.h"
#include "playback/mixer/Equaliser.h"
#include "playback/output/AudioOutput.h"
#include "tags/core/TagRecord.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace kv::playback {

class TcbDSMixer;
class TcbUpdateChannelThread;

// The streaming channel: decodes the open file through a TcbAudioFileReader
// into the ring that the output plays from, refilled by its own thread.
// Every operation is called from the main thread; end of stream comes back
// to the main thread as a queued call, once per end.
class TcbDSMixerChannel final : public AudioSource {
public:
    enum State : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };
    using Clock = std::function<std::int64_t()>; // milliseconds

    explicit TcbDSMixerChannel(TcbDSMixer& mixer, bool startThread = true);
    ~TcbDSMixerChannel() override;
    TcbDSMixerChannel(const TcbDSMixerChannel&) = delete;
    TcbDSMixerChannel& operator=(const TcbDSMixerChannel&) = delete;

    // Closes what is open and opens the named file; an empty name only
    // closes. Raises ECodecError when no back end decodes the file. False
    // when the lock could not be had within 258 ms (nothing done).
    bool LoadFile(const QString& fileName);
    void Play();
    void PauseResume();
    void Stop();
    void SeekTo(std::int64_t ms);
    std::int64_t ElapsedMs() const;
    // False when the lock could not be had in time (nothing changed).
    bool SetVolume(int v);
    int GetVolume();
    void SetInterval(int n);
    // Continues with the file name placed by the play-order logic. False
    // when that file is missing or cannot be decoded: the channel is then
    // closed and stopped, and the open is not reported.
    bool SwitchFile();
    void StopOutput(bool wait);
    void ReleaseBuffer();
    void CloseFile();

    // The refill turn (the thread calls it under the lock; tests call it
    // directly to drive the channel without real time).
    void UpdateBuffer();
    // Raises "No file opened" without a decoder; creates the output once.
    void PrepareBuffer();
    void FillRegion(std::size_t offset, std::size_t length);

    // AudioSource: the output's clock pulls the ring here.
    void render(std::uint8_t* out, std::size_t bytes) noexcept override;

    // Fields and settings.
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& name) { FFileName = name; }
    State state() const { return FState.load(); }
    bool Started() const { return FStarted; }
    bool EndReached() const { return FEndReached; }
    std::int64_t EndOffset() const { return FEndOffset; }
    int SampleRate() const { return FSampleRate; }
    int Channels() const { return FChannels; }
    int Bits() const { return FBits; }
    int BlockAlign() const { return FBlockAlign; }
    int Length() const { return FLength; }
    int BufferTime() const { return FBufferTime; }
    int BufferBytes() const { return FBufferBytes; }
    std::uint32_t WriteOffset() const { return FWriteOffset; }
    unsigned Interval() const { return FInterval; }
    int Volume() const { return FVolume; }
    int Gain() const { return FGain; }
    int AppliedLevel() const { return FApplied.load(); }
    int DefaultGain() const { return FDefaultGain; }
    void SetDefaultGain(int g) { FDefaultGain = g; }
    int GainMode() const { return FGainMode; }
    void SetGainMode(int m) { FGainMode = m; }
    bool Busy() const { return FBusy; }
    const kv::tags::TTAGRec& TagRecord() const { return FTag; }
    TcbAudioFileReader* Decoder() const { return FDecoder.get(); }
    AudioOutput* Output() const { return FOutput.get(); }
    const ByteRing& Ring() const { return FRing; }
    TEqualiser& Equaliser() { return FEqualiser; }
    TcbUpdateChannelThread* Thread() const { return FThread.get(); }
    std::recursive_timed_mutex& Lock() { return FLock; }
    // How many outputs were created (a kept output on SwitchFile adds none).
    int OutputsCreated() const { return FOutputsCreated; }
    bool UpdatesSuppressed() const { return FUpdatesSuppressed; }
    // The just-played audio goes to the display analyser (while playing).
    bool AnalysisEnabled() const { return FAnalysisEnabled; }
    void SetAnalysisEnabled(bool e) { FAnalysisEnabled = e; }
    const TWaveFormat& Format() const { return FFormat; }
    void SetUpdatesSuppressed(bool s) { FUpdatesSuppressed = s; }

    void SetClock(Clock c) { FClock = std::move(c); }
    void DetachMixer() { FMixer = nullptr; }

    // Events.
    std::function<void(TcbUpdateChannelThread*)> OnUpdate;     // refill thread
    std::function<void(TcbDSMixerChannel*)> OnBufferCreated;   // main thread
    std::function<void(TcbDSMixerChannel*)> OnOpen;            // main thread
    std::function<void(TcbDSMixerChannel*, int)> OnEndOfStream; // main thread, queued
    // The audio just played from a ring region, before it is refilled
    // (refill thread; for the display analyser).
    std::function<void(const std::uint8_t*, std::size_t)> OnPlayed;
    // The output device went away while playing; the channel has stopped
    // and released its output (main thread, queued, once per loss). Without
    // a handler the mixer shows DeviceLostMessage().
    std::function<void(TcbDSMixerChannel*)> OnDeviceLost;
    static QString DeviceLostMessage();
    // Counts losses seen (diagnostics).
    int DeviceLosses() const { return FDeviceLosses; }

private:
    std::int64_t now() const;
    void openDecoder(const QString& name); // decoder + format + length
    void prime();
    void postEndOfStream();
    void postDeviceLost();
    void deviceLost();
    void applyFormatToEqualiser();

    std::vector<std::uint8_t> FWork;
    bool FStarted = false;
    TcbDSMixer* FMixer = nullptr;
    std::atomic<State> FState{Stopped};
    kv::tags::TTAGRec FTag;
    QString FFileName;
    unsigned FInterval = 100;
    TEqualiser FEqualiser;
    std::recursive_timed_mutex FLock;
    std::unique_ptr<QObject> FNotify;
    std::unique_ptr<AudioOutput> FOutput;
    std::unique_ptr<TcbAudioFileReader> FDecoder;
    int FVolume = 0;
    std::int64_t FEndOffset = -1;
    int FSampleRate = 0, FChannels = 0, FBits = 0, FBlockAlign = 0;
    int FLength = 0;
    int FBufferTime = 1536;
    int FBufferBytes = 0;
    std::int64_t FPausedElapsed = 0;
    std::uint32_t FWriteOffset = 0;
    std::atomic<std::int64_t> FStartTick{0};
    int FGain = 0;
    int FDefaultGain = 0;
    int FGainMode = 0;
    bool FUpdatesSuppressed = false;
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FAnalysisEnabled{false};
    bool FEndReached = false;
    std::unique_ptr<TcbUpdateChannelThread> FThread;

    ByteRing FRing;
    TWaveFormat FFormat;
    std::atomic<float> FFactor{1.0f};
    std::atomic<bool> FRenderFloat{false}; // the output's sample type, for the volume in render
    std::atomic<int> FApplied{0};
    std::atomic<unsigned> FGeneration{0};
    int FOutputsCreated = 0;
    std::atomic<bool> FLossPosted{false};
    int FDeviceLosses = 0;
    Clock FClock;
};

} // namespace kv::playback
