#pragma once

#include <QString>

namespace kv {

// What a writer of song files asks of the player: before it writes a file,
// the player lets go of it when it is the playing one; afterwards the player
// opens it again and continues where it was.
class PlayingFileHook {
public:
    virtual ~PlayingFileHook() = default;
    // True when `file` is the file the player has open (it is then released
    // and `ResumeAfterWrite` must follow).
    virtual bool ReleaseIfPlaying(const QString& file) = 0;
    // Opens the released file again at its position (or, with "Stop on
    // edit", leaves the player stopped).
    virtual void ResumeAfterWrite() = 0;
};

// The hook in force; null when no player runs (nothing to release).
PlayingFileHook* playingFileHook();
void setPlayingFileHook(PlayingFileHook* hook);

// Releases `file` for the lifetime of the guard when it is playing.
class PlayingFileRelease {
public:
    explicit PlayingFileRelease(const QString& file) {
        if (PlayingFileHook* h = playingFileHook())
            m_released = h->ReleaseIfPlaying(file);
    }
    ~PlayingFileRelease() {
        if (m_released)
            if (PlayingFileHook* h = playingFileHook())
                h->ResumeAfterWrite();
    }
    PlayingFileRelease(const PlayingFileRelease&) = delete;
    PlayingFileRelease& operator=(const PlayingFileRelease&) = delete;
    bool released() const { return m_released; }

private:
    bool m_released = false;
};

} // namespace kv
