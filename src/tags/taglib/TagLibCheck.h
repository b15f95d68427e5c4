#pragma once

#include "platform/NativePath.h"

#include <QString>

#include <taglib/audioproperties.h>

namespace kv::tags {

// Whether the saved copy `copyName` is still a file of its kind that TagLib
// reads (`File`: TagLib's MP4 or ASF file class), with a tag and the play
// time `lengthBefore` (milliseconds) it had before the save.
template <typename File>
bool SavedCopyReadsBack(const QString& copyName, int lengthBefore) {
    const QByteArray name = platform::nativePath(copyName);
    File check(name.constData(), true, TagLib::AudioProperties::Average);
    if (!check.isValid() || !check.tag())
        return false;
    const int length = check.audioProperties() ? check.audioProperties()->lengthInMilliseconds() : -1;
    return length == lengthBefore;
}

} // namespace kv::tags
