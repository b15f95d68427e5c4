/*
 * Maps the display menu value to a mode and banner width, picks the paint box by visibility
 * priority, and clamps two display settings.
 */
#include "playback/analysis/DisplaySwitch.h"

#include "playback/analysis/TAnalysis.h"

#include <algorithm>

namespace kv::playback {

// For example, 8 with the banner shown gives horizontal meters at width 282, while 3, 4, 7 and 9
// all give off with width 0.
TScopeChoice ScopeChoice(int audioScope, bool bannerShown) {
    switch (audioScope) {
    case 1:
        return {dmSpectrum, 282};
    case 2:
        return {dmSpectrum, 154};
    case 5:
        return {dmWaveform, 282};
    case 6:
        return {dmWaveform, 154};
    case 8:
        return {bannerShown ? dmHorizontalMeters : dmVerticalMeters, 282};
    default:
        return {dmOff, 0};
    }
}

TDisplayBox ChooseDisplayBox(int displayMode, bool miniVisibleAndEnabled, bool bannerVisible, bool panelVisible) {
    // Negative modes count as off too, before any visibility is looked at.
    if (displayMode <= dmOff)
        return TDisplayBox::None;
    if (miniVisibleAndEnabled)
        return TDisplayBox::MiniPlayer;
    if (bannerVisible)
        return TDisplayBox::Banner;
    if (panelVisible)
        return TDisplayBox::Panel;
    return TDisplayBox::None;
}

int ClampBarSize(int size) { return std::clamp(size, 0, 2); }

int ClampLedWidth(int width) { return std::clamp(width, 1, 64); }

} // namespace kv::playback
