/*
 * Shared helpers for the command functions. The option takers remove what they match from a
 * mutable argument list, so that noMoreArguments or refuseUnknownOptions can then reject whatever
 * is left. The library helpers report each reason through ctx.message and return false.
 * selectSongs chains these helpers to fill a SongSelection. The JSON helpers turn the rows a table
 * shows into objects keyed by field name.
 */
#include "cli/CliLibrary.h"

#include "library/LibrarySchema.h"

#include <QDateTime>
#include <QFileInfo>

namespace kv::cli {

// ---------------------------------------------------------------- options

QString takeOption(QStringList& args, const QString& name, bool* present) {
    // indexOf finds only the first copy, so a repeated option leaves the later copy behind for the
    // leftover checks: ["--filter","a","--filter","b"] returns "a" and leaves ["--filter","b"].
    const qsizetype i = args.indexOf(name);
    if (present)
        *present = i >= 0;
    if (i < 0)
        return {};
    // present is already set when this throws, so a trailing name without a value reports
    // present=true before the usage error.
    if (i + 1 >= args.size())
        throw UsageError{name + QStringLiteral(" needs a value")};
    const QString v = args.at(i + 1);
    args.remove(i, 2);
    return v;
}

QString takeStrictOption(QStringList& args, const QString& name) {
    const qsizetype i = args.indexOf(name);
    // Example: ["--to","--from","x"] throws for --to, whereas takeOption would return "--from" and
    // leave ["x"].
    if (i >= 0 && i + 1 < args.size() && args.at(i + 1).startsWith(QStringLiteral("--")))
        throw UsageError{name + QStringLiteral(" needs a value")};
    return takeOption(args, name);
}

bool takeFlag(QStringList& args, const QString& name) {
    // removeAll drops every copy, so a flag given twice is accepted.
    return args.removeAll(name) > 0;
}

void takeYes(CliContext& ctx, QStringList& args) {
    if (takeFlag(args, QStringLiteral("--yes")))
        ctx.yes = true;
}

// The throw comes before the increment, so i moves only on success: with args ["--x","1"] and i=0
// this returns "1" and sets i to 1.
QString nextValue(const QStringList& args, int& i, const QString& option) {
    if (i + 1 >= args.size())
        throw UsageError{option + QStringLiteral(" needs a value")};
    return args[++i];
}

void noMoreArguments(const QStringList& args) {
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("unexpected argument: ") + args.front()};
}

void refuseUnknownOptions(const QStringList& args) {
    // Only the "--" prefix is checked, so an argument such as "-5" passes as a plain argument.
    for (const QString& a : args)
        if (a.startsWith(QStringLiteral("--")))
            throw UsageError{QStringLiteral("unknown option: ") + a};
}

QStringList absolutePaths(const QStringList& files) {
    QStringList out;
    out.reserve(files.size());
    for (const QString& f : files)
        out << QFileInfo(f).absoluteFilePath();
    return out;
}

// ---------------------------------------------------------------- library

bool libraryExists(const CliContext& ctx) {
    return !ctx.libraryFile.isEmpty() && QFileInfo::exists(ctx.libraryFile);
}

namespace {

// Says why there is no library to open; false when there is one.
bool reportMissingLibrary(CliContext& ctx) {
    if (ctx.libraryFile.isEmpty()) {
        ctx.message(QStringLiteral("no library file: use --library FILE"));
        return true;
    }
    if (!QFileInfo::exists(ctx.libraryFile)) {
        ctx.message(QStringLiteral("no such library: ") + ctx.libraryFile);
        return true;
    }
    return false;
}

} // namespace

// Checks run in order: the file's existence, then the open itself (its lastError is reported),
// then read-only mode, which only Writing access refuses.
bool openLibrary(CliContext& ctx, library::LibraryService& lib, LibraryAccess access) {
    if (reportMissingLibrary(ctx))
        return false;
    if (!lib.openLibrary(ctx.libraryFile)) {
        ctx.message(lib.lastError());
        return false;
    }
    if (access == LibraryAccess::Writing && lib.isReadOnly()) {
        ctx.message(QStringLiteral("This library is in readonly mode!"));
        return false;
    }
    return true;
}

bool applyFilter(CliContext& ctx, db::Table& table, const QString& filter) {
    // An empty expression switches filtering off instead of being parsed, so every row is shown.
    if (filter.isEmpty()) {
        table.setFiltered(false);
        return true;
    }
    table.setFiltered(true);
    QString error;
    if (!table.setFilter(filter, &error)) {
        ctx.message(error);
        return false;
    }
    return true;
}

QStringList songFiles(db::Table& songs) {
    return songs.columnTexts(library::songs::filename);
}

bool filteredSongFiles(CliContext& ctx, library::LibraryService& lib, const QString& filter, QStringList& files,
                       QList<qint64>* rows) {
    db::Table& songs = lib.songs();
    if (!applyFilter(ctx, songs, filter))
        return false;
    // Appends rather than assigns, so the caller's list keeps what it already held.
    files << songFiles(songs);
    // Bookmarks are appended in the same row order as the file names, so for the entries added
    // here rows[k] belongs to files[k].
    if (rows)
        for (int r = 0, n = songs.recordCount(); r < n; ++r)
            rows->append(songs.bookmarkAt(r));
    songs.setFiltered(false);
    return true;
}

bool selectSongs(CliContext& ctx, QStringList& args, SongSelection& sel, LibraryForFiles forFiles) {
    // --filter is taken before unknown options are refused, so that option itself is not rejected;
    // what remains must be file arguments.
    const QString filter = takeOption(args, QStringLiteral("--filter"));
    refuseUnknownOptions(args);
    // An empty value counts as no filter, so "--filter ''" with no files gives the no-songs error.
    const bool hasFilter = !filter.isEmpty();
    if (hasFilter && !args.isEmpty())
        throw UsageError{QStringLiteral("give either --filter EXPR or files, not both")};
    if (!hasFilter && args.isEmpty())
        throw UsageError{QStringLiteral("no songs: give files or --filter EXPR")};

    if (hasFilter)
        return openLibrary(ctx, sel.library) && filteredSongFiles(ctx, sel.library, filter, sel.files, &sel.rows);

    // With files, a library that fails to open stops the command only under FollowOrFail;
    // FollowIfOpens reports the reason and carries on with the library closed.
    if (forFiles != LibraryForFiles::Unused && libraryExists(ctx)) {
        if (!sel.library.openLibrary(ctx.libraryFile)) {
            ctx.message(sel.library.lastError());
            if (forFiles == LibraryForFiles::FollowOrFail)
                return false;
        }
    }
    if (sel.library.isLibraryOpen())
        sel.library.songs().setFiltered(false); // rows are found by file name
    sel.files = absolutePaths(args);
    return true;
}

// ---------------------------------------------------------------- JSON

QJsonValue jsonValue(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong:
    // Int and LongLong both become doubles, the only number type JSON values hold.
    case QMetaType::Int: return static_cast<double>(v.toLongLong());
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        // An invalid date becomes an empty string, not null. Every other type, doubles included,
        // falls through to toString.
        return t.isValid() ? QJsonValue(t.toString(Qt::ISODate)) : QJsonValue(QString());
    }
    default: return v.toString();
    }
}

QJsonObject rowJson(db::Table& table, int row) {
    QJsonObject o;
    const auto& fields = table.def().fields;
    for (int f = 0; f < static_cast<int>(fields.size()); ++f)
        o.insert(fields[static_cast<std::size_t>(f)].name, jsonValue(table.valueAt(row, f)));
    return o;
}

QJsonArray rowsJson(db::Table& table) {
    QJsonArray rows;
    // Only the rows the table shows are included, so an active filter narrows the array.
    for (int r = 0, n = table.recordCount(); r < n; ++r)
        rows.append(rowJson(table, r));
    return rows;
}

} // namespace kv::cli
