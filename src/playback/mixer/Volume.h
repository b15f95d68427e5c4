#pragma once

#include <cstdint>

namespace kv::playback {

// Volumes and gains are in hundredths of a decibel; 0 is full level and
// -10000 or less is silence. 9999 marks "no gain known".
inline constexpr int kNoGain = 9999;
inline constexpr int kSilence = -10000;

// The result of putting volume `v` and gain `gain` on the output: the
// output takes nothing above 0 dB, so while the total would be above it and
// the gain is positive the gain is lowered by one decibel and tried again.
struct AppliedVolume {
    int gain = 0;   // the gain after lowering
    int total = 0;  // v + gain, what the output plays at (clamped to -10000)
    int retries = 0;
};
AppliedVolume ApplyVolume(int v, int gain);

// Linear amplitude factor of a level in hundredths of a decibel.
float LevelFactor(int hundredthsDb);

// The gain a channel uses for a gain mode (0 none, 1 track, 2 album; other
// modes keep `current`), with 9999 replaced by the default gain.
int GainForMode(int mode, int trackGain, int albumGain, int defaultGain, int current);

// The player's volume slider (10 … 100) as a channel volume:
// round(10000 × log100(p − 10)) − 10000; 10 and below is silence.
int SliderVolume(int position);

} // namespace kv::playback
