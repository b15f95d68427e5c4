#pragma once

#include "platform/PathIdentity.h"
#include "tags/core/TagRecord.h"

#include <QString>

// Small pieces shared by the organise preview and the organiser.
namespace kv::organise::parts {

// A path's identity, as its volume tells names apart: its bytes, or its
// case-folded text where the volume folds case (platform/PathIdentity.h).
inline QString folded(const QString& s) { return platform::pathKey(s); }

// "a/b/c.mp3" -> "a/b/"; a bare name has no folder.
QString folderOf(const QString& path);
// "a/b/c.mp3" -> "c.mp3".
QString nameOf(const QString& path);

// A naming template's failure codes instead of a path.
bool isCode(const QString& p);

// The file's tags; a record with only the file name when they cannot be read.
tags::TTAGRec readRecord(const QString& file);

} // namespace kv::organise::parts
