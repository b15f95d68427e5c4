// korvalune-cli library delete / migrate / dead-history: the maintenance
// commands over the same core the window uses.
#include "app/AppContext.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "import/maintenance/LibraryMaintenance.h"
#include "library/LibraryService.h"
#include "library/worklist/WorkList.h"
#include "tags/core/KRVLTag.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace kv::cli {

namespace {

using library::LibraryService;

// Filtering is switched off on both tables before counting, so after a filtered delete the totals
// still cover the whole library.
QJsonObject counts(LibraryService& lib) {
    lib.master().setFiltered(false);
    lib.songs().setFiltered(false);
    return {{QStringLiteral("albums"), lib.master().recordCount()}, {QStringLiteral("songs"), lib.songs().recordCount()}};
}

// library delete --filter EXPR [--with-files] --yes
int deleteSongs(CliContext& ctx, QStringList args) {
    // Removed before --filter is taken, so the flag may stand anywhere:
    // ["--filter","--with-files","x"] becomes ["--filter","x"], giving filter "x".
    const bool withFiles = args.removeAll(QStringLiteral("--with-files")) > 0;
    const QString filter = takeStrictOption(args, QStringLiteral("--filter"));
    noMoreArguments(args);
    // A blank or all-space expression is refused as a usage error before the library is opened.
    if (filter.trimmed().isEmpty())
        throw UsageError{QStringLiteral("library delete needs --filter EXPR")};
    LibraryService lib;
    if (!openLibrary(ctx, lib, LibraryAccess::Writing))
        return 1;
    QString error;
    // After this the songs table shows only the matches, so recordCount gives the number named in
    // the prompt.
    if (!lib.setSongsFilter(filter, &error)) {
        ctx.message(error);
        return 1;
    }
    const int matching = lib.songs().recordCount();
    // Without --yes nothing is deleted; the count goes into the message and the exit is 1.
    if (!ctx.yes) {
        ctx.message(QStringLiteral("This will delete %1 songs from the library%2! [no: use --yes]")
                        .arg(matching)
                        .arg(withFiles ? QStringLiteral(" and move their files to the trash") : QString()));
        return 1;
    }
    library::TableWorkListView view(lib);
    tags::TKRVLTag tag;
    library::TWorkList work(lib, view, tag);
    import::TLibraryMaintenance maintenance(lib);
    maintenance.AlbumWaitMs = 0;
    // The work list is built over a view of the lib's tables, with the songs filter set above; the
    // mode picks row-only or row-and-file deletion.
    const import::DeleteReport r =
        maintenance.DeleteSongs(work, withFiles ? library::DeleteRowAndFile : library::DeleteRowOnly);
    QJsonObject o = counts(lib);
    o.insert(QStringLiteral("deleted"), QJsonArray::fromStringList(r.rowsDeleted));
    o.insert(QStringLiteral("albumsDeleted"), QJsonArray::fromStringList(r.albumsDeleted));
    // The file and folder lists are printed only with --with-files.
    if (withFiles) {
        o.insert(QStringLiteral("filesTrashed"), QJsonArray::fromStringList(r.filesTrashed));
        o.insert(QStringLiteral("filesKept"), QJsonArray::fromStringList(r.filesKept));
        o.insert(QStringLiteral("foldersRemoved"), QJsonArray::fromStringList(r.foldersRemoved));
    }
    if (!r.error.isEmpty())
        ctx.message(r.error);
    ctx.printJson(o);
    return r.error.isEmpty() ? 0 : 1;
}

// library migrate --to ROOT [--from ROOT]
int migrate(CliContext& ctx, QStringList args) {
    const QString to = takeStrictOption(args, QStringLiteral("--to"));
    const QString from = takeStrictOption(args, QStringLiteral("--from"));
    noMoreArguments(args);
    if (to.isEmpty())
        throw UsageError{QStringLiteral("library migrate needs --to ROOT")};
    LibraryService lib;
    if (!openLibrary(ctx, lib, LibraryAccess::Writing))
        return 1;
    import::TLibraryMaintenance maintenance(lib);
    const auto r = maintenance.MigrateLibrary(to, from);
    if (!r.ok)
        return 1; // the message is out already
    QJsonObject o = counts(lib);
    o.insert(QStringLiteral("albumsMigrated"), r.albums);
    o.insert(QStringLiteral("songsMigrated"), r.songs);
    ctx.printJson(o);
    return 0;
}

// library dead-history --yes
int deadHistory(CliContext& ctx, QStringList args) {
    noMoreArguments(args);
    LibraryService lib;
    // Only the playlist database is opened here; ctx.libraryFile is not opened by this command.
    if (!lib.openPlaylistDatabase()) {
        ctx.message(lib.lastError());
        return 1;
    }
    if (lib.history().isReadOnly()) {
        ctx.message(QStringLiteral("The playlist is already locked!"));
        return 1;
    }
    // Stored paths are resolved against the library when one is given.
    import::TLibraryMaintenance maintenance(lib);
    // The question goes to the host and the command returns 1 without removing anything; only
    // --yes proceeds to the deletion.
    if (!ctx.yes) {
        host().AskYesNo(QStringLiteral("Clear all non existing songs from history?"));
        return 1;
    }
    bool ok = false;
    const QStringList removed = maintenance.DeleteDeadHistory(false, &ok);
    // The history filter is switched off so the printed count covers every entry left.
    lib.history().setFiltered(false);
    ctx.printJson(QJsonObject{{QStringLiteral("removed"), QJsonArray::fromStringList(removed)},
                              {QStringLiteral("history"), lib.history().recordCount()}});
    // The removed entries are printed even when the walk stopped early; that case adds a message
    // and exits with 1.
    if (!ok)
        ctx.message(QStringLiteral("the history could not be walked to its end"));
    return ok ? 0 : 1;
}

} // namespace

// code is written only when the verb matches; otherwise it keeps the caller's value.
bool runLibraryMaintenance(CliContext& ctx, const QString& verb, const QStringList& args, int& code) {
    if (verb == u"delete")
        code = deleteSongs(ctx, args);
    else if (verb == u"migrate")
        code = migrate(ctx, args);
    else if (verb == u"dead-history")
        code = deadHistory(ctx, args);
    else
        return false;
    return true;
}

} // namespace kv::cli
