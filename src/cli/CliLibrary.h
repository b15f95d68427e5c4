#pragma once

// What the commands share: reading their options, opening the library,
// selecting songs by --filter or by file arguments, and library rows as JSON.

#include "cli/Cli.h"
#include "library/LibraryService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

namespace kv::cli {

// ---------------------------------------------------------------- options

// Removes "NAME VALUE" from the arguments and returns VALUE (empty when the
// option is not given); `present` tells whether it was given.
QString takeOption(QStringList& args, const QString& name, bool* present = nullptr);
// The same, but a value that starts with "--" counts as a missing value.
QString takeStrictOption(QStringList& args, const QString& name);
// Removes every NAME from the arguments; true when there was one.
bool takeFlag(QStringList& args, const QString& name);
// Removes "--yes" from the arguments and answers Yes to the questions.
void takeYes(CliContext& ctx, QStringList& args);
// In a loop over the arguments: the value after args[i] (the option
// `option`); `i` moves onto it.
QString nextValue(const QStringList& args, int& i, const QString& option);
// Usage error for anything left over.
void noMoreArguments(const QStringList& args);
// Usage error for an argument that looks like an option nobody took.
void refuseUnknownOptions(const QStringList& args);
// The arguments as absolute paths.
QStringList absolutePaths(const QStringList& files);

// ---------------------------------------------------------------- library

// True when --library (or the stored last library) names an existing file.
bool libraryExists(const CliContext& ctx);

enum class LibraryAccess { Reading, Writing };
// Opens the command's library file; says why not on standard error. For
// Writing a library in read-only mode is refused as well.
bool openLibrary(CliContext& ctx, library::LibraryService& lib, LibraryAccess access = LibraryAccess::Reading);

// Shows the rows of `table` that pass the filter expression, all rows for an
// empty one; a bad expression is reported and false returned.
bool applyFilter(CliContext& ctx, db::Table& table, const QString& filter);
// The file names of the rows `songs` shows, in its order.
QStringList songFiles(db::Table& songs);
// The files of the library songs the filter selects (every song for an empty
// one), in the songs table's order; the table shows all rows afterwards so
// that songs are found by file name.
bool filteredSongFiles(CliContext& ctx, library::LibraryService& lib, const QString& filter, QStringList& files,
                       QList<qint64>* rows = nullptr);

// The songs a command acts on: the FILE arguments, or the songs that
// `--filter EXPR` selects.
struct SongSelection {
    QStringList files;
    QList<qint64> rows; // with a filter: each file's library row (row id)
    library::LibraryService library; // open when the selection used it
};

// What becomes of the library when files are given.
enum class LibraryForFiles {
    Unused,          // the library is not opened
    FollowIfOpens,   // opened when it exists, so that its rows follow the files; one that does not open is passed by
    FollowOrFail,    // opened when it exists; one that does not open fails the command
};

// Takes `--filter EXPR` or the files from the arguments (usage errors for
// unknown options, both, or neither) and fills the selection.
bool selectSongs(CliContext& ctx, QStringList& args, SongSelection& sel, LibraryForFiles forFiles);

// ---------------------------------------------------------------- JSON

// A library value as JSON: numbers, booleans, ISO dates, else text.
QJsonValue jsonValue(const QVariant& v);
// One row of a table: field name to value.
QJsonObject rowJson(db::Table& table, int row);
// Every row the table shows.
QJsonArray rowsJson(db::Table& table);

} // namespace kv::cli
