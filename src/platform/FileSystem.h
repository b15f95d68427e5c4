#pragma once

#include <QDateTime>
#include <QString>

namespace kv::platform {

// Volume root (mount point) of a path, with a trailing '/'. The path need not
// exist: its nearest existing ancestor decides. Empty for an empty path.
QString volumeRoot(const QString& path);

// Replaces the volume root `fromRoot` at the start of `path` by `toRoot`.
// Returns an empty string when `path` does not start with `fromRoot`.
QString replaceVolumeRoot(const QString& path, const QString& fromRoot, const QString& toRoot);

// Moves a file or folder to the desktop's trash. False when it could not.
bool moveToTrash(const QString& path);

// Free bytes on the volume holding the path; -1 when unknown.
qint64 freeSpace(const QString& path);

// Marks a folder hidden where the platform has such an attribute (not on
// POSIX, where hidden means a leading dot, which we do not impose).
void setHidden(const QString& path);

// Creation time of a file (birth time when the file system records it,
// otherwise the last status change), in local time.
QDateTime creationTime(const QString& path);

} // namespace kv::platform
