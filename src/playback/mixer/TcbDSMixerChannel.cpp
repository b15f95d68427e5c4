/*
 * Streams a decoded file into a byte ring that an AudioOutput plays from. LoadFile opens the
 * decoder. Play creates the output once through PrepareBuffer, primes the ring and activates the
 * refill thread. That thread's periodic UpdateBuffer turns call FillRegion on the free span
 * between the write offset and what the output has already read. render is pulled by the output;
 * it drains the ring and scales the samples by the current volume factor. End of stream and device
 * loss reach the main thread as queued calls through FNotify. FGeneration lets Stop, CloseFile and
 * new opens cancel ends that were posted earlier. FLock serialises main-thread operations against
 * refill turns.
 */
#include "playback/mixer/TcbDSMixerChannel.h"

#include "app/Utilities.h"
#include "platform/FileSystem.h"
#include "playback/AudioLibrary.h"
#include "playback/PlaybackTags.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "playback/mixer/Volume.h"

#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kv::playback {

namespace {

// The timed wait used by LoadFile, Play, PauseResume, Stop, SeekTo, SetVolume and SwitchFile. When
// it runs out, each of them returns without acting.
constexpr std::chrono::milliseconds kLockWait{258};

// Clears the busy flag on every way out.
struct BusyGuard {
    std::atomic<bool>& busy;
    ~BusyGuard() { busy = false; }
};

} // namespace

TcbDSMixerChannel::TcbDSMixerChannel(TcbDSMixer& mixer, bool startThread)
    : FMixer(&mixer), FNotify(std::make_unique<QObject>()) {
    // The thread must exist before SetInterval, so that SetInterval can hand it its period.
    if (startThread)
        FThread = std::make_unique<TcbUpdateChannelThread>(*this, FLock);
    SetInterval(100);
    mixer.AddChannel(this);
}

TcbDSMixerChannel::~TcbDSMixerChannel() {
    // Leaves the mixer first and joins the thread next, so that no refill turn runs while
    // CloseFile frees the buffers.
    if (FMixer)
        FMixer->RemoveChannel(this);
    FThread.reset(); // joins the refill thread
    CloseFile();
}

std::int64_t TcbDSMixerChannel::now() const {
    // An installed clock replaces steady_clock, so time can be driven by hand.
    if (FClock)
        return FClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TcbDSMixerChannel::openDecoder(const QString& name) {
    const int bits = FMixer ? static_cast<int>(FMixer->BitsPerSample()) : 16;
    auto reader = std::make_unique<TcbAudioFileReader>(name, bits);
    FDecoder = std::move(reader);
    FFormat = FDecoder->format();
    FSampleRate = static_cast<int>(FFormat.nSamplesPerSec);
    FChannels = FFormat.nChannels;
    FBits = FFormat.wBitsPerSample;
    FBlockAlign = FFormat.nBlockAlign;
    // A tag duration wins. Otherwise the length is bytes × 1000 / bytes per second: 1,764,000
    // bytes at 176,400 B/s gives 10,000 ms.
    if (FTag.Duration != 0)
        FLength = FTag.Duration;
    else if (FFormat.nAvgBytesPerSec != 0)
        FLength = static_cast<int>(FDecoder->length() * 1000 / FFormat.nAvgBytesPerSec);
    else
        FLength = 0;
    // Any end-of-stream still queued for the previous file now carries a stale generation and is
    // dropped.
    ++FGeneration;
    FEndOffset = -1;
    FEndReached = false;
}

bool TcbDSMixerChannel::LoadFile(const QString& fileName) {
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    if (!g.owns_lock())
        return false;
    BusyGuard busy{FBusy};
    // CloseFile runs even for an empty name, so an empty name only closes.
    CloseFile();
    FFileName = fileName;
    if (fileName.isEmpty())
        return true;
    FTag = ReadPlaybackTags(fileName);
    openDecoder(fileName);
    if (OnOpen)
        OnOpen(this);
    return true;
}

void TcbDSMixerChannel::applyFormatToEqualiser() {
    FEqualiser.SetFormat(FSampleRate, FChannels, FFormat.isFloat());
}

void TcbDSMixerChannel::PrepareBuffer() {
    if (FOutput)
        return;
    if (!FDecoder)
        throw std::runtime_error("No file opened");
    if (!FMixer || !FMixer->Initialize())
        throw ECodecError();
    // At least one second of audio whatever the interval.
    FBufferBytes = std::max(1, FBufferTime / 1000) * static_cast<int>(FFormat.nAvgBytesPerSec);
    FRing.allocate(static_cast<std::size_t>(FBufferBytes));
    FWork.assign(static_cast<std::size_t>(FBufferBytes), 0);
    FRenderFloat = FFormat.isFloat();
    QString error;
    std::unique_ptr<AudioOutput> out = FMixer->CreateOutput(FMixer->SelectedDeviceName());
    // A failed open leaves `out` unusable, so the default device (an empty name) gets one more
    // try.
    if (!out || !out->open(FFormat, this, &error)) {
        // Once more on the default device.
        out = FMixer->CreateOutput(QString());
        if (!out || !out->open(FFormat, this, &error)) {
            // Both tries failed: the ring and work buffer are freed again, so the next Play starts
            // from nothing.
            FRing.release();
            FWork.clear();
            FMixer->Message(QStringLiteral("Your soundcard driver does not support selected modes!"));
            throw ECodecError();
        }
    }
    // Because FOutput is now set, later calls return at the top and the output is created only
    // once per buffer.
    FOutput = std::move(out);
    ++FOutputsCreated;
    // With automatic output settings the output follows the first file.
    if (FMixer->SamplesPerSec() == 1 || FMixer->BitsPerSample() == 1)
        FMixer->AdoptFormat(FFormat.nSamplesPerSec, FFormat.wBitsPerSample);
    applyFormatToEqualiser();
    if (OnBufferCreated)
        OnBufferCreated(this);
}

void TcbDSMixerChannel::FillRegion(std::size_t offset, std::size_t length) {
    if (length == 0 || !FDecoder)
        return;
    // Once the data has ended nothing more is written: the output plays
    // silence when it reaches the end of what was written.
    if (FEndOffset >= 0)
        return;
    // Only the span that starts at the ring's current write offset is filled; any other request is
    // ignored, so calls must follow the ring in order.
    if (offset + length > FWork.size() || offset != FRing.writeOffset())
        return;
    std::uint8_t* w = FWork.data() + offset;
    // The region is zeroed first, so any bytes the decoder does not supply are silence.
    std::memset(w, 0, length);
    if (OnPlayed) {
        try {
            // The ring still holds the audio played from this span, so the callback and the
            // analyser see it before it is overwritten. Their exceptions are swallowed so the
            // refill goes on.
            OnPlayed(FRing.at(offset), length);
        } catch (...) {
        }
    }
    if (FAnalysisEnabled && FThread && FThread->DisplayMode() > 0) {
        try {
            const TSampleLayout layout{FFormat.wBitsPerSample, FFormat.isFloat(), FFormat.nChannels};
            FThread->Analyse(FRing.at(offset), length, layout);
        } catch (...) {
        }
    }
    std::size_t got = FDecoder->read(w, static_cast<std::uint32_t>(length));
    // The byte count is trimmed to whole frames: 1003 bytes with a block align of 4 become 1000.
    if (FBlockAlign > 0)
        got -= got % static_cast<std::size_t>(FBlockAlign);
    FEqualiser.process(w, got);
    FRing.write(w, got);
    // A short read marks the end. FEndOffset then makes every later call return early, so the end
    // is posted once per stream.
    if (got != length) {
        FEndReached = true;
        FEndOffset = static_cast<std::int64_t>(offset + got);
        postEndOfStream();
    } else {
        FEndReached = false;
    }
}

void TcbDSMixerChannel::postEndOfStream() {
    const unsigned gen = FGeneration.load();
    QMetaObject::invokeMethod(
        FNotify.get(),
        [this, gen] {
            // A file opened since the end was posted has its own end to come.
            if (gen == FGeneration.load() && OnEndOfStream)
                OnEndOfStream(this, 0);
        },
        Qt::QueuedConnection);
}

QString TcbDSMixerChannel::DeviceLostMessage() {
    return QStringLiteral("The sound device is no longer available; playback has stopped.");
}

void TcbDSMixerChannel::postDeviceLost() {
    // While one loss is already pending, further detections post nothing.
    if (FLossPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        FNotify.get(), [this] { deviceLost(); }, Qt::QueuedConnection);
}

void TcbDSMixerChannel::deviceLost() {
    // Main thread: stop, and let go of the dead output so that the next Play
    // opens a device again (the default one when the chosen one is gone).
    ++FDeviceLosses;
    ReleaseBuffer();
    // The flag is cleared only after the release, so the next loss can be posted again.
    FLossPosted = false;
    if (OnDeviceLost)
        OnDeviceLost(this);
    else if (FMixer)
        FMixer->Message(DeviceLostMessage());
}

void TcbDSMixerChannel::prime() {
    // The volume is set again here, so the volume factor is current before any audio is written.
    SetVolume(FVolume);
    const std::size_t queuedBefore = FRing.queued();
    const std::size_t free = FRing.freeSpace();
    const std::size_t off = FRing.writeOffset();
    const std::size_t first = std::min(free, FRing.size() - off);
    FillRegion(off, first);
    if (free > first)
        FillRegion(0, free - first);
    // Play time 0 is when the first new byte is heard: after what is still
    // queued of the previous file.
    const std::int64_t ahead =
        FFormat.nAvgBytesPerSec ? static_cast<std::int64_t>(queuedBefore) * 1000 / FFormat.nAvgBytesPerSec : 0;
    FStartTick = now() + ahead;
    FWriteOffset = static_cast<std::uint32_t>(FRing.writeOffset());
    FOutput->play(true);
    FStarted = true;
}

void TcbDSMixerChannel::UpdateBuffer() {
    // This skips the turn while another operation has the channel marked busy. The guard clears
    // the flag again on exit.
    if (FBusy.exchange(true))
        return;
    BusyGuard busy{FBusy};
    if (FState != Playing)
        return;
    try {
        if (!FDecoder)
            return;
        // This creates the output on the first turn only; a failure throws and is swallowed below,
        // so the thread keeps running.
        PrepareBuffer();
        if (FOutput->lost()) {
            postDeviceLost();
            return;
        }
        if (!FStarted) {
            // After Stop or a kept-output SwitchFile the ring is primed afresh, and the start tick
            // is moved past the audio still queued.
            prime();
            return;
        }
        if (!FUpdatesSuppressed && OnUpdate)
            OnUpdate(FThread.get());
        // From the write offset up to the play cursor, split at the ring's end.
        const std::size_t free = FRing.freeSpace();
        const std::size_t off = FRing.writeOffset();
        const std::size_t first = std::min(free, FRing.size() - off);
        FillRegion(off, first);
        if (free > first)
            FillRegion(0, free - first);
        FWriteOffset = static_cast<std::uint32_t>(FRing.writeOffset());
    } catch (...) {
    }
}

void TcbDSMixerChannel::render(std::uint8_t* out, std::size_t bytes) noexcept {
    const std::size_t n = FRing.read(out, bytes);
    // A short read leaves the tail silent; n, not bytes, bounds the scaling below.
    if (n < bytes)
        std::memset(out + n, 0, bytes - n);
    const float f = FFactor.load(std::memory_order_relaxed);
    // Full level, or nothing read, needs no scaling.
    if (f == 1.0f || n == 0)
        return;
    if (FRenderFloat.load(std::memory_order_relaxed)) {
        // The float path scales 4-byte samples in place. Otherwise the samples are taken as
        // 16-bit.
        for (std::size_t i = 0; i + 4 <= n; i += 4) {
            float v;
            std::memcpy(&v, out + i, 4);
            v *= f;
            std::memcpy(out + i, &v, 4);
        }
    } else {
        for (std::size_t i = 0; i + 2 <= n; i += 2) {
            std::int16_t v;
            std::memcpy(&v, out + i, 2);
            // Samples are rounded and clamped to the int16 range: with f = 0.5, −32768 becomes
            // −16384.
            const float s = std::nearbyint(static_cast<float>(v) * f);
            v = static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
            std::memcpy(out + i, &v, 2);
        }
    }
}

void TcbDSMixerChannel::Play() {
    if (FState == Playing)
        return;
    // The state and file checks run before the lock. A missing file leaves the channel as it was.
    if (FFileName.isEmpty() || !platform::fileExists(FFileName))
        return;
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    if (!g.owns_lock())
        return;
    BusyGuard busy{FBusy};
    const bool wasPaused = FState == Paused;
    bool primed = false;
    try {
        if (!FStarted) {
            PrepareBuffer();
            prime();
            primed = true;
        }
    } catch (...) {
        return;
    }
    if (FThread && FThread->Analysis())
        FThread->Analysis()->ReinitRequest = true;
    FAnalysisEnabled = true;
    FUpdatesSuppressed = false;
    // Resuming shifts the start tick back by the elapsed time at pause, so ElapsedMs continues
    // from where it stopped. After priming, prime has already set the tick.
    if (wasPaused && !primed) {
        FStartTick = now() - FPausedElapsed;
        if (FOutput)
            FOutput->play(true);
    } else if (!primed) {
        FStartTick = now();
    }
    FState = Playing;
    if (FThread)
        FThread->SetActive(true);
}

void TcbDSMixerChannel::PauseResume() {
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    if (!g.owns_lock())
        return;
    if (FState == Playing) {
        // The elapsed time is frozen here for ElapsedMs and for the next resume.
        FPausedElapsed = std::max<std::int64_t>(0, now() - FStartTick);
        if (FThread)
            FThread->SetActive(false);
        if (FOutput)
            FOutput->play(false);
        FState = Paused;
    } else if (FState == Paused) {
        // The lock is recursive, so Play can take it again while this call holds it.
        Play();
    }
}

void TcbDSMixerChannel::Stop() {
    // With no output or already stopped there is nothing to undo, and the lock is not taken.
    if (!FOutput || FState == Stopped)
        return;
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    if (!g.owns_lock())
        return;
    if (FThread)
        FThread->SetActive(false);
    FOutput->cancel();
    // An end posted before the stop belongs to the stream as it was.
    ++FGeneration;
    FState = Stopped;
    if (TAnalysis* a = FThread ? FThread->Analysis() : nullptr) {
        if (FAnalysisEnabled)
            a->Finish();
        a->Busy = false;
    }
    FAnalysisEnabled = false;
    // The ring, the equaliser and the decoder position all go back to the start, so the next Play
    // primes from byte 0.
    FRing.reset();
    FEqualiser.Reset();
    if (FDecoder)
        FDecoder->seek(0);
    FBusy = false;
    FWriteOffset = 0;
    FStarted = false;
    FEndOffset = -1;
    FEndReached = false;
}

void TcbDSMixerChannel::SeekTo(std::int64_t ms) {
    {
        std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
        if (!g.owns_lock() || !FDecoder)
            return;
        Stop();
        // The position is clamped at 0 and scaled by 10000 for the decoder: 2500 ms becomes
        // 25,000,000.
        FDecoder->seek(std::max<std::int64_t>(0, ms) * 10000);
    }
    // Play takes the lock itself. The start tick is then set so that ElapsedMs reports `ms` at
    // once, replacing the one prime set.
    Play();
    if (FState == Playing)
        FStartTick = now() - ms;
}

std::int64_t TcbDSMixerChannel::ElapsedMs() const {
    switch (FState.load()) {
    case Paused:
        return FPausedElapsed;
    case Playing:
        return std::max<std::int64_t>(0, now() - FStartTick);
    default:
        return 0;
    }
}

bool TcbDSMixerChannel::SetVolume(int v) {
    // The refill thread applies the volume too when it primes the ring.
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    // Without the lock nothing changes: the refill thread may be reading
    // the volume and gain right now.
    if (!g.owns_lock())
        return false;
    FVolume = v;
    // This recomputes the gain from the tags for the current mode. ApplyVolume may then lower it
    // to keep the total at or below 0.
    FGain = GainForMode(FGainMode, FTag.TrackGain, FTag.AlbumGain, FDefaultGain, FGain);
    const AppliedVolume a = ApplyVolume(v, FGain);
    FGain = a.gain;
    // An unchanged level leaves both atomics as they are.
    if (FApplied.load() == a.total && FFactor.load() == LevelFactor(a.total))
        return true;
    FApplied = a.total;
    FFactor = LevelFactor(a.total);
    return true;
}

int TcbDSMixerChannel::GetVolume() {
    const int level = FApplied.load();
    // The volume is derived from the applied level: with a level of −600 and a gain of 200, the
    // volume becomes −800.
    FVolume = level - FGain;
    return level;
}

void TcbDSMixerChannel::SetInterval(int n) {
    // Intervals below 70 are raised to 70. With n = 100, the buffer time is 153600 / 100 = 1536 ms
    // and the thread period is 1536 / 100 = 15 ms.
    if (n < 70)
        n = 70;
    FBufferTime = 153600 / n;
    if (FThread)
        FThread->SetPeriod(FBufferTime / n);
    FInterval = static_cast<unsigned>(n);
}

bool TcbDSMixerChannel::SwitchFile() {
    std::unique_lock<std::recursive_timed_mutex> g(FLock, kLockWait);
    if (!g.owns_lock())
        return false;
    const QString resolved = ResolveStoredPath(FFileName);
    bool opened = false;
    try {
        if (platform::fileExists(resolved)) {
            FTag = ReadPlaybackTags(FFileName);
            bool kept = false;
            if (FState == Playing && FOutput) {
                const int bits = FMixer ? static_cast<int>(FMixer->BitsPerSample()) : 16;
                auto next = std::make_unique<TcbAudioFileReader>(resolved, bits);
                // The new decoder is kept only if its format has the same layout as the open
                // output. Otherwise the file goes through LoadFile and Play, which close and
                // reopen everything.
                if (next->format().sameLayout(FOutput->format())) {
                    // Same layout: keep the output and what it still has to
                    // play; the next turn continues with the new file.
                    FDecoder.reset();
                    FDecoder = std::move(next);
                    FFormat = FDecoder->format();
                    FSampleRate = static_cast<int>(FFormat.nSamplesPerSec);
                    FChannels = FFormat.nChannels;
                    FBits = FFormat.wBitsPerSample;
                    FBlockAlign = FFormat.nBlockAlign;
                    FLength = FTag.Duration != 0 ? FTag.Duration
                                                 : static_cast<int>(FDecoder->length() * 1000 / FFormat.nAvgBytesPerSec);
                    ++FGeneration;
                    if (FThread && FThread->Analysis())
                        FThread->Analysis()->ReinitRequest = true;
                    FAnalysisEnabled = true;
                    FBusy = false;
                    FState = Playing;
                    // FStarted false makes the next refill turn prime after what is still queued
                    // from the previous file, while FGeneration cancels the old file's pending
                    // end.
                    FStarted = false;
                    FEndOffset = -1;
                    FEndReached = false;
                    kept = true;
                }
            }
            if (!kept) {
                LoadFile(resolved);
                Play();
            }
            opened = FDecoder != nullptr;
        }
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        // A file that is missing or cannot be decoded leaves the channel
        // closed and stopped: nothing plays on under its name.
        const QString name = FFileName;
        // CloseFile clears the state; the name is put back afterwards so the caller still sees
        // which file failed.
        CloseFile();
        FFileName = name;
        return false;
    }
    if (FThread)
        FThread->SetActive(FState == Playing);
    // The lock is released before OnOpen, so the handler runs without holding it; if the handler
    // throws, playback is stopped.
    g.unlock();
    try {
        if (OnOpen)
            OnOpen(this);
    } catch (...) {
        Stop();
    }
    return true;
}

void TcbDSMixerChannel::StopOutput(bool wait) {
    if (wait)
        WaitPumping(100, true);
    else
        Stop();
    // Either way the output is paused afterwards.
    if (FOutput)
        FOutput->play(false);
}

void TcbDSMixerChannel::ReleaseBuffer() {
    // This blocks without a time limit, unlike the timed operations.
    std::lock_guard<std::recursive_timed_mutex> g(FLock);
    if (FOutput) {
        Stop();
        if (FThread)
            FThread->SetActive(false);
        FOutput->cancel();
        FEqualiser.Reset();
        FOutput->close();
        // With no output left, the next PrepareBuffer opens a device again.
        FOutput.reset();
    }
    FWork.clear();
    FWork.shrink_to_fit();
    FRing.release();
    FState = Stopped;
    FWriteOffset = 0;
    FStarted = false;
    FEndOffset = -1;
}

void TcbDSMixerChannel::CloseFile() {
    std::lock_guard<std::recursive_timed_mutex> g(FLock);
    // The output and ring go before the decoder, so render and the refill thread have nothing left
    // to read from it.
    ReleaseBuffer();
    FDecoder.reset();
    // A closed channel has no song length.
    FLength = 0;
    ++FGeneration;
}

} // namespace kv::playback
