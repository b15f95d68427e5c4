#pragma once

#include <QString>

#include <vector>

namespace kv::library {

class LibraryService;

// A file that moved (or was renamed): its stored name before and after.
struct FileMove {
    QString from;
    QString to;
};

// The playlist and history rows follow files that moved: every row whose
// file name is a move's `from`, byte for byte, takes its `to`, all in one
// transaction. The playlist database is opened first when it is closed and
// its file exists (without one there are no rows to follow). False with
// `error` when the rows could not be written; they are then unchanged.
bool FollowMovedFiles(LibraryService& lib, const std::vector<FileMove>& moves, QString* error = nullptr);

} // namespace kv::library
