#pragma once

#include <QString>
#include <QStringView>

namespace kv::platform {

// Whether two paths name the same file, decided the way the volume holding
// them decides it. On Linux a name is its bytes: "song.mp3" and "Song.mp3"
// are two files, unless the volume folds case itself (FAT, exFAT and NTFS
// mounts, or an ext4/f2fs folder with the casefold attribute); there the
// names fold as the volume folds them (simple Unicode case folding).
//
// Paths are compared as given (absolute paths, no "." or ".." levels, no
// links resolved): this is about names, not about inodes.

// What the volume tells about a folder, as read from statfs(2) and the
// folder's inode flags (FS_IOC_GETFLAGS); `flags` is 0 when they could not
// be read.
struct VolumeFacts {
    long long fsType = 0; // statfs f_type
    unsigned flags = 0;   // inode flags of the folder
};

// Whether a volume with these facts folds the case of names in the folder.
bool factsFoldCase(const VolumeFacts& facts);

// Whether names in `folder` (or its nearest existing ancestor) fold case.
// Answers are remembered per folder; forgetVolumeFacts() drops them (after
// a mount or an attribute change).
bool folderFoldsCase(const QString& folder);
// The same for the folder that holds the file `path`.
bool nameFoldsCase(const QString& path);
void forgetVolumeFacts();

// A path's identity: the path itself where names are exact, its case-folded
// form where its folder folds case. Two paths name the same file exactly
// when their keys are equal; use it to hash or sort paths by identity.
QString pathKey(const QString& path);

// Whether two paths name the same file (see above). Exact bytes are equal or
// not without asking the file system; the volume is asked only for two names
// that differ in case alone.
bool samePath(const QString& a, const QString& b);

// Whether two paths differ in the case of their letters only (their bytes
// differ, their case-folded texts do not). Renaming one to the other is a
// case-only rename, whatever the volume.
bool caseOnlyChange(const QString& from, const QString& to);

// Renames `from` to `to` where the two differ in the case of their names
// only. On a volume that folds case the rename goes through a temporary name
// beside the file; elsewhere it is a plain rename, refused when `to` is
// another file. 0, or the errno of the failure (the file keeps its old name).
int renameCaseOnly(const QString& from, const QString& to);

} // namespace kv::platform
