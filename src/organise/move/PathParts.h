#pragma once

#include "tags/core/TagRecord.h"

#include <QString>

// Small pieces shared by the organise preview and the organiser.
namespace kv::organise::parts {

// Paths compare without regard to letter case, as the volumes do.
inline QString folded(const QString& s) { return s.toCaseFolded(); }

// "a/b/c.mp3" -> "a/b/"; a bare name has no folder.
QString folderOf(const QString& path);
// "a/b/c.mp3" -> "c.mp3".
QString nameOf(const QString& path);

// A naming template's failure codes instead of a path.
bool isCode(const QString& p);

// The file's tags; a record with only the file name when they cannot be read.
tags::TTAGRec readRecord(const QString& file);

} // namespace kv::organise::parts
