#pragma once

#include <QString>

namespace kv::playback {

// What the playlist asks of the player: the file it plays, whether a file
// can be played, a random row, and letting go of a file around a copy.
// The window connects the real player; the command line and the tests keep
// this default, which plays nothing.
class PlaylistPlayer {
public:
    virtual ~PlaylistPlayer() = default;

    // The file the channel holds; empty when nothing plays.
    virtual QString playingFile() const { return {}; }
    // Whether a file is one the player takes (by its extension).
    virtual bool isPlayableFile(const QString& path) const;
    // A random number in 0 … n.
    virtual int randomIndex(int n) const;
    // Lets go of `path` when it is the playing file (before copying it), and
    // takes it up again at its position afterwards.
    virtual void releaseFile(const QString& path) {}
    virtual void undoRelease() {}
};

// The extension rule of the player: the extensions it plays.
bool IsPlayableExtension(const QString& path);

} // namespace kv::playback
