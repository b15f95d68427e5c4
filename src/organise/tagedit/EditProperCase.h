#pragma once

#include <QString>

namespace kv::tagedit {

// The proper-case form the tag editor puts into album artist, artist,
// album, title, genre, group and mood when "Use proper word casing" is down.
QString EditProperCase(const QString& text);

} // namespace kv::tagedit
