#pragma once

#include "platform/NativePath.h"

#include <QString>

#include <taglib/audioproperties.h>
#include <taglib/tstring.h>

namespace kv::tags {

// Texts between TagLib and Qt, through UTF-8.
inline QString qstr(const TagLib::String& s) {
    const TagLib::ByteVector u = s.data(TagLib::String::UTF8);
    return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

inline TagLib::String tstr(const QString& s) {
    return TagLib::String(s.toUtf8().toStdString(), TagLib::String::UTF8);
}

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
