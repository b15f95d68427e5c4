#pragma once

#include "library/TagWriteHook.h"
#include "playback/player/TPlayerInfo.h"

namespace kv::playback {

// The tag editor's hook on the player: the playing file is let go before a
// write and taken up again at its position afterwards; a failed write stops
// playback before its retry.
class PlayerTagWriteHook final : public kv::library::TagWriteHook {
public:
    explicit PlayerTagWriteHook(TPlayerInfo& player) : m_player(player) {}
    void releaseFile(const QString& file) override { m_released = m_player.ReleaseIfPlaying(file); }
    void takeUpFile(const QString&) override {
        if (m_released)
            m_player.ResumeAfterWrite();
        m_released = false;
    }
    void stopPlayback() override {
        m_released = false;
        m_player.StopClick();
    }

private:
    TPlayerInfo& m_player;
    bool m_released = false;
};

} // namespace kv::playback
