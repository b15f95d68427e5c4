#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

namespace kv::platform {

// Volume root (mount point) of a path, with a trailing '/'. The path need not
// exist: its nearest existing ancestor decides. Empty for an empty path.
QString volumeRoot(const QString& path);

// Replaces the volume root `fromRoot` at the start of `path` by `toRoot`.
// Returns an empty string when `path` does not start with `fromRoot`.
QString replaceVolumeRoot(const QString& path, const QString& fromRoot, const QString& toRoot);

// Moves a file or folder to the freedesktop trash by a rename: the home
// trash ($XDG_DATA_HOME/Trash, its "files" and "info" folders made when
// missing) for the home volume, "$topdir/.Trash-$uid" on another volume.
// Each entry gets a unique name and an info record whose Path= holds the
// path's bytes percent-encoded (any name, valid UTF-8 or not) and its
// DeletionDate=. False when it could not: the file then stays where it was;
// there is no other folder it falls back to.
bool moveToTrash(const QString& path);

// ---------------------------------------------------------------------------
// Access to music files and folders by their own names. A path may hold
// escaped bytes (a name that is not valid UTF-8, see NativePath.h), which
// QFile, QFileInfo and QDir cannot open: these helpers reach the file system
// with the name's true bytes. Links are followed unless said otherwise.

struct PathStatus {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;   // a regular file
    qint64 size = 0;       // 0 for folders
    QDateTime modified;    // last write time (local); invalid when missing
    bool writable = false; // this user may write it (only when asked for)
    unsigned mode = 0;     // the permission bits
};
PathStatus pathStatus(const QString& path, bool checkWritable = false);

bool fileExists(const QString& path); // any kind of entry
bool isDir(const QString& path);
bool isFile(const QString& path);
bool isSymLink(const QString& path);
qint64 fileSize(const QString& path); // -1 when missing

// The path with links and "."/".." resolved; empty when it does not exist.
QString canonicalPath(const QString& path);

// open(2) by name: a file descriptor, or -1 with errno set.
int openFile(const QString& path, int flags, unsigned mode = 0666);
// Opens a QFile on the path. For a name QFile cannot open itself the file is
// opened by descriptor: it then has no fileName() and closes the descriptor
// itself.
bool openFile(QFile& file, const QString& path, QIODevice::OpenMode mode);
// The whole file, or nothing when it cannot be read or is larger than `limit`.
QByteArray readFile(const QString& path, qint64 limit = -1, bool* ok = nullptr);

// 0, or the errno of the failure.
int renamePath(const QString& from, const QString& to);
bool removeFile(const QString& path);
bool removeDir(const QString& path); // an empty folder
bool makeDirs(const QString& path);  // with its parents; true when it exists
// Copies a file with its permissions and last write time. Fails when the
// target exists; a failed copy leaves no target behind.
bool copyFile(const QString& from, const QString& to);
bool setPermissions(const QString& path, unsigned mode);
bool setModified(const QString& path, const QDateTime& time);

// The names in a folder, sorted ("." and ".." left out). Empty when it
// cannot be listed.
enum class ListKind { Files = 1, Dirs = 2, All = 3 };
QStringList listFolder(const QString& folder, ListKind kind = ListKind::All);

// Free bytes on the volume holding the path; -1 when unknown.
qint64 freeSpace(const QString& path);

// Marks a folder hidden where the platform has such an attribute (not on
// POSIX, where hidden means a leading dot, which we do not impose).
void setHidden(const QString& path);

// Creation time of a file (birth time when the file system records it,
// otherwise the last status change), in local time.
QDateTime creationTime(const QString& path);

} // namespace kv::platform
