#include "playback/mixer/Volume.h"

#include <cmath>

namespace kv::playback {

AppliedVolume ApplyVolume(int v, int gain) {
    AppliedVolume a;
    a.gain = gain;
    // The output refuses levels above 0 dB; each refusal with a positive
    // gain costs one decibel of gain.
    while (v + a.gain > 0 && a.gain > 0) {
        a.gain -= 100;
        ++a.retries;
    }
    a.total = v + a.gain;
    if (a.total > 0)
        a.total = 0; // a positive volume alone is refused too: stay at full level
    if (a.total < kSilence)
        a.total = kSilence;
    return a;
}

float LevelFactor(int hundredthsDb) {
    if (hundredthsDb <= kSilence)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

int GainForMode(int mode, int trackGain, int albumGain, int defaultGain, int current) {
    int g = current;
    switch (mode) {
    case 0: g = 0; break;
    case 1: g = trackGain; break;
    case 2: g = albumGain; break;
    default: break;
    }
    if (g == kNoGain)
        g = defaultGain;
    return g;
}

int SliderVolume(int position) {
    if (position <= 10)
        return kSilence;
    return static_cast<int>(std::lround(10000.0 * std::log10(position - 10.0) / 2.0)) - 10000;
}

} // namespace kv::playback
