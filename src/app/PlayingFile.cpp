/*
 * Holds the process-wide player hook, which stays null until a player installs one.
 */
#include "app/PlayingFile.h"

namespace kv {

namespace {
PlayingFileHook* g_hook = nullptr;
}

PlayingFileHook* playingFileHook() {
    return g_hook;
}

void setPlayingFileHook(PlayingFileHook* hook) {
    g_hook = hook;
}

} // namespace kv
