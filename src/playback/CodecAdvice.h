#pragma once

#include <QString>

namespace kv::playback {

// The advice shown when playing failed with "Codec!", worded by the tag
// version of the file ("v2.4", "vMP4", anything else).
QString CodecAdviceText(const QString& tagVersion);

// The width the advice box is centred by: the widest line plus 50 pixels.
inline constexpr const char* kCodecAdviceWidthText = "Ensure that you have the appropriate MP4 codecs installed!!";

// The central handler's part: asks the advice question through the host and
// on Yes opens the player help page (setting "Codec help address").
void ShowCodecAdvice(const QString& tagVersion);

} // namespace kv::playback
