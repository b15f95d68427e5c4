#pragma once

namespace kv::playback {

// The choices of the player's display menu ("Audio Scope"): 1 large
// spectrum, 2 small spectrum, 5 large waveform, 6 small waveform, 8 VU
// meters, 9 none.
struct TScopeChoice {
    int DisplayMode = 0;  // TDisplayMode
    int BannerWidth = 0;  // width of the banner's display area; 0 hidden
};

// The display mode and banner width for an "Audio Scope" value. VU meters
// are horizontal when the banner is shown, else vertical. Values the menu
// does not offer count as "None".
TScopeChoice ScopeChoice(int audioScope, bool bannerShown);

// Which paint box the display goes to.
enum class TDisplayBox { None, MiniPlayer, Banner, Panel };

// The mini player's box when it is visible with its display enabled, else the
// banner's when the banner is visible, else the panel's when that is visible;
// None with mode 0 or nothing visible.
TDisplayBox ChooseDisplayBox(int displayMode, bool miniVisibleAndEnabled, bool bannerVisible, bool panelVisible);

// "Spectrum size" and "VU Meter led width" as the display takes them.
int ClampBarSize(int size);
int ClampLedWidth(int width);

} // namespace kv::playback
