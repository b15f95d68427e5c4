#pragma once

#include "playback/decode/WaveFormat.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kv::playback {

// What an output pulls its samples from. `render` runs on the output's own
// clock (the device's callback thread for SDL): it must fill exactly `bytes`
// bytes, never lock and never allocate.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void render(std::uint8_t* out, std::size_t bytes) noexcept = 0;
};

// One audio output back end: SdlOutput (the sound device), NullOutput (a
// clock of its own that tests advance), FileOutput (a NullOutput that keeps
// what it pulled in a WAV file).
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the output for `format`, pulling from `source`; starts paused.
    // False with a reason in `error` when the device refuses.
    virtual bool open(const TWaveFormat& format, AudioSource* source, QString* error) = 0;
    virtual void close() = 0;
    // Starts (true) or pauses (false) pulling.
    virtual void play(bool run) = 0;
    // Bytes pulled from the source and not yet heard (an estimate).
    virtual std::int64_t delay() const = 0;
    // Stops pulling and returns only when no `render` runs any more.
    virtual void cancel() = 0;
    virtual bool isOpen() const = 0;
    // The device went away while open (unplugged, or the sound server
    // stopped serving it). Any thread.
    virtual bool lost() const { return false; }
    virtual const TWaveFormat& format() const = 0;
};

} // namespace kv::playback
