#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kv::organise {

// The program's three file operations. They never raise: the result says
// whether they succeeded.

// How a move went.
enum class MoveResult {
    Renamed,          // renamed in place (same volume)
    Copied,           // copied across volumes and the source deleted
    CopiedSourceKept, // copied across volumes, but the source could not be removed
    AlreadyThere,     // the source is missing or equals the target: nothing to do
    NoFolder,         // the target's folder could not be created
    SourceMissing,    // the source vanished while the move ran
    TargetExists,     // a file is at the target and overwriting was not allowed
    Failed,           // the copy failed (full or read-only destination); nothing changed
};

// Moves a file. The target's folder is created with all missing parents.
// `overwrite` lets an existing target be replaced; without it the move
// fails on an existing target. A move across volumes copies into a part
// file beside the target and syncs it, compares its size and content with
// the source, renames it into place and syncs the folder, and only then
// deletes the source (to the trash), so the target is never seen half
// written and the source never goes before a whole copy is safe. A source
// that cannot be deleted then is reported (CopiedSourceKept, `error`).
MoveResult MoveFileEx(const QString& source, const QString& target, bool overwrite, QString* error = nullptr);

// Tests: the renames of the moves above ask this first; a value is taken as
// the rename's errno (0 for success) and the rename is not made, nothing
// means the real rename goes ahead. EXDEV simulates a move across volumes.
using RenameHook = std::function<std::optional<int>(const QString& from, const QString& to)>;
void SetRenameHookForTests(RenameHook hook);

// Move file (source, target): the move above, replacing an existing target.
// True when the file is at the target afterwards (or had nothing to move).
bool MoveFile(const QString& source, const QString& target);

// Copy file (source, target): the contents are copied in pieces of 16,384
// bytes, the window kept alive between pieces, into a part file that is
// renamed over the target when complete. False when the source does not
// exist or the copy failed (the target is then unchanged).
bool CopyFile(const QString& source, const QString& target);

// Delete file (path): a file in the program's temporary folder is deleted
// outright; any other goes to the trash. A file the trash cannot take stays
// where it is (it is never deleted outright instead). True when the file is
// gone.
bool DeleteFile(const QString& path);

// Removes `folder` when it holds no entry at all (hidden ones count).
// True when it was removed.
bool RemoveFolderIfEmpty(const QString& folder);

// Whether two paths lie on one volume (a rename can move between them).
bool SameVolume(const QString& a, const QString& b);

} // namespace kv::organise
