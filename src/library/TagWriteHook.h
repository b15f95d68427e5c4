#pragma once

#include <QString>

namespace kv::library {

// How the tag editor reaches the player while it writes a file: the file the
// player holds open is released before the write and taken up again after
// it, and a write that failed once is retried after playback stopped. The
// player implements it; the command line and the tests keep the default,
// where nothing plays.
class TagWriteHook {
public:
    virtual ~TagWriteHook() = default;
    // Called before `file` is written; releases it when it is playing.
    virtual void releaseFile(const QString& file) {}
    // Called after the write; resumes what releaseFile let go, at its position.
    virtual void takeUpFile(const QString& file) {}
    // A write failed: stop playback altogether before the retry.
    virtual void stopPlayback() {}
};

} // namespace kv::library
