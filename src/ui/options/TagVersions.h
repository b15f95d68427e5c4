#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace kv::ui {

// The tag-versions string ("TAG Versions"/"Tag versions"): 18 characters, four
// groups of switches with '1' meaning on. The options dialog edits it with
// sixteen check boxes; box i stands for one character position.
inline constexpr int kTagVersionBoxes = 16;
using TagVersionFlags = std::array<bool, kTagVersionBoxes>;

// What the dialog builds the string from before it sets the ticked boxes.
inline constexpr const char* kTagVersionsTemplate = "0000-0000-0000000-";

// The check boxes' object names, in box order: APE_APETag … MP3_APETag.
const QStringList& tagVersionBoxNames();
// The character position of box i (0 … 15) in the string.
int tagVersionPosition(int box);

// Box i is on when the character at its position is '1'; a short string
// leaves the missing positions off.
TagVersionFlags decodeTagVersions(const QString& text);
// The template with '1' at the position of every ticked box.
QString encodeTagVersions(const TagVersionFlags& flags);

} // namespace kv::ui
