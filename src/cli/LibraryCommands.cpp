/*
 * Implements the verbs of the library command. runLibrary removes the verb and --yes, then
 * dispatches. albums and songs list rows, and scan lists audio files in a folder without opening
 * any library. add and reload import a folder. compact, repair and clear act on the opened
 * library. Any other verb goes to runLibraryMaintenance and is refused if that does not take it.
 * Results go out as JSON through ctx.printJson, while failures are reported through ctx.message
 * and return 1.
 */
#include "app/AppContext.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "import/FileSearches.h"
#include "import/Importer.h"
#include "library/LibraryService.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace kv::cli {

namespace {

using library::LibraryService;

// Extensions of the audio files the library takes.
const QStringList& audioExtensions() {
    // Matched against the lower-cased suffix, so case in file names does not matter.
    static const QStringList list = {
        QStringLiteral("mp3"), QStringLiteral("mp2"), QStringLiteral("mp1"), QStringLiteral("ogg"),
        QStringLiteral("flac"), QStringLiteral("ape"), QStringLiteral("mpc"), QStringLiteral("mp+"),
        QStringLiteral("mpp"), QStringLiteral("wav"), QStringLiteral("wv"), QStringLiteral("m4a"),
        QStringLiteral("mp4"), QStringLiteral("aac"), QStringLiteral("wma"), QStringLiteral("cda")};
    return list;
}

// Unlike rowsJson, this turns any Blob field of the album table into a boolean "hasImage" that
// says whether its bytes are non-empty, so image data is not printed.
QJsonArray rowsOf(db::Table& table, bool albums) {
    QJsonArray rows;
    const int n = table.recordCount();
    const auto& fields = table.def().fields;
    for (int r = 0; r < n; ++r) {
        QJsonObject o;
        for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
            const QVariant v = table.valueAt(r, f);
            if (albums && fields[static_cast<size_t>(f)].type == db::FieldType::Blob)
                o.insert(QStringLiteral("hasImage"), !v.toByteArray().isEmpty());
            else
                o.insert(fields[static_cast<size_t>(f)].name, jsonValue(v));
        }
        rows.append(o);
    }
    return rows;
}

// Only --filter is accepted; any other leftover, unknown options included, fails in
// noMoreArguments. albums reads the master table, otherwise the songs table.
int listRows(CliContext& ctx, QStringList args, bool albums) {
    const QString filter = takeOption(args, QStringLiteral("--filter"));
    noMoreArguments(args);
    LibraryService lib;
    if (!openLibrary(ctx, lib))
        return 1;
    db::Table& table = albums ? lib.master() : lib.songs();
    if (!applyFilter(ctx, table, filter))
        return 1;
    ctx.printJson(rowsOf(table, albums));
    return 0;
}

int scan(CliContext& ctx, QStringList args) {
    if (args.size() != 1)
        throw UsageError{QStringLiteral("library scan takes one FOLDER")};
    const QFileInfo fi(args.front());
    if (!fi.isDir()) {
        ctx.message(QStringLiteral("no such folder: ") + args.front());
        return 1;
    }
    import::TFileSearches searches;
    searches.KeepFilesFound = false;
    searches.Check4Duplicates = false;
    searches.SearchFile = fi.absoluteFilePath() + (fi.absoluteFilePath().endsWith(u'/') ? QString() : QStringLiteral("/")) +
                          QStringLiteral("*.*");
    QJsonArray files;
    searches.OnFileFind = [&](const QString& folder, const import::TSearchRec& rec) {
        // Directories are skipped; a file is kept when its lower-cased suffix is in
        // audioExtensions.
        if (rec.IsDirectory)
            return;
        if (audioExtensions().contains(QFileInfo(rec.Name).suffix().toLower()))
            files.append(folder + rec.Name);
    };
    searches.Search();
    ctx.printJson(files);
    return 0;
}

QJsonObject importJson(const import::ImportResult& r, LibraryService& lib) {
    // Filtering is switched off on both tables so the counts are whole-library totals.
    lib.master().setFiltered(false);
    lib.songs().setFiltered(false);
    QJsonArray refused;
    for (const import::RefusedFile& f : r.refused)
        refused.append(QJsonObject{{QStringLiteral("file"), f.path}, {QStringLiteral("reason"), f.reason}});
    QJsonObject o{{QStringLiteral("albums"), lib.master().recordCount()},
                  {QStringLiteral("songs"), lib.songs().recordCount()},
                  {QStringLiteral("albumsAdded"), r.albumsAdded},
                  {QStringLiteral("added"), QJsonArray::fromStringList(r.added)},
                  {QStringLiteral("refused"), refused},
                  {QStringLiteral("skipped"), QJsonArray::fromStringList(r.skipped)},
                  {QStringLiteral("stopped"), r.stopped}};
    // These keys appear only when something was removed.
    if (!r.removed.isEmpty() || r.albumsRemoved > 0) {
        o.insert(QStringLiteral("removed"), QJsonArray::fromStringList(r.removed));
        o.insert(QStringLiteral("albumsRemoved"), r.albumsRemoved);
    }
    return o;
}

// library add FOLDER [--verify] [--no-art] [--log] / library reload FOLDER
int addOrReload(CliContext& ctx, QStringList args, bool reload) {
    import::ImportOptions options{false, true, false, false};
    // reload parses no options, so "library reload --verify DIR" leaves --verify behind and fails
    // the one-FOLDER check.
    if (!reload) {
        options.FAddVerify = args.removeAll(QStringLiteral("--verify")) > 0;
        // --no-art inverts the setting: album art stays on unless the flag is given.
        options.FAddAlbumArt = args.removeAll(QStringLiteral("--no-art")) == 0;
        options.FAddLog = args.removeAll(QStringLiteral("--log")) > 0;
    }
    // A leftover argument starting with "--" is an unknown option and gets the usage text.
    if (args.size() != 1 || args.front().startsWith(QStringLiteral("--")))
        throw UsageError{reload ? QStringLiteral("library reload takes one FOLDER")
                                : QStringLiteral("library add takes one FOLDER and the options --verify, --no-art, --log")};
    const QFileInfo fi(args.front());
    if (!fi.isDir()) {
        ctx.message(QStringLiteral("no such folder: ") + args.front());
        return 1;
    }
    // libraryFile is checked directly, not through openLibrary, because add may create a file that
    // does not exist yet.
    if (ctx.libraryFile.isEmpty()) {
        ctx.message(QStringLiteral("no library file: use --library FILE"));
        return 1;
    }
    LibraryService lib;
    // For reload a missing library goes to openLibrary, which reports "no such library".
    if (!QFileInfo::exists(ctx.libraryFile) && !reload) {
        // Adding to a library that does not exist yet creates it.
        if (!lib.newLibrary(ctx.libraryFile)) {
            ctx.message(lib.lastError());
            return 1;
        }
    } else if (!openLibrary(ctx, lib)) {
        return 1;
    }
    import::TImporter importer(lib);
    importer.LogFolder = ctx.dataFolder;
    import::ImportResult result;
    if (reload) {
        result = importer.ReloadFromFolder(fi.absoluteFilePath());
    } else {
        importer.Options = options;
        result = importer.AddFolder(fi.absoluteFilePath());
    }
    // An import error still prints the JSON of whatever was done, then returns 1.
    if (!result.error.isEmpty())
        ctx.message(result.error);
    ctx.printJson(importJson(result, lib));
    return result.error.isEmpty() ? 0 : 1;
}

} // namespace

int runLibrary(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("library needs a verb")};
    const QString verb = args.takeFirst();
    // Taken after the verb, so --yes is accepted anywhere in every verb's arguments.
    takeYes(ctx, args);
    if (verb == u"albums")
        return listRows(ctx, args, true);
    if (verb == u"songs")
        return listRows(ctx, args, false);
    if (verb == u"scan")
        return scan(ctx, args);
    if (verb == u"add" || verb == u"reload")
        return addOrReload(ctx, args, verb == u"reload");
    if (verb == u"compact" || verb == u"repair" || verb == u"clear") {
        noMoreArguments(args);
        LibraryService lib;
        if (!openLibrary(ctx, lib))
            return 1;
        if (verb == u"clear") {
            // An empty master table needs no --yes: nothing is cleared and zero counts are
            // printed.
            if (lib.master().isEmpty()) {
                ctx.printJson(QJsonObject{{QStringLiteral("albums"), 0}, {QStringLiteral("songs"), 0}});
                return 0;
            }
            // Without --yes nothing is cleared; the prompt goes out as a message and the exit is
            // 1.
            if (!ctx.yes) {
                ctx.message(QStringLiteral("This will clear all songs from the current library! Continue? [no: use --yes]"));
                return 1;
            }
            if (!lib.clearLibrary()) {
                ctx.message(lib.lastError());
                return 1;
            }
            ctx.printJson(QJsonObject{{QStringLiteral("albums"), lib.master().recordCount()},
                                      {QStringLiteral("songs"), 0}});
            return 0;
        }
        const bool ok = verb == u"compact" ? lib.compactDatabases() : lib.repairDatabases();
        if (!ok) {
            ctx.message(lib.lastError());
            return 1;
        }
        // The songs filter is switched off so the count covers every song.
        lib.songs().setFiltered(false);
        QJsonObject out{{QStringLiteral("albums"), lib.master().recordCount()},
                        {QStringLiteral("songs"), lib.songs().recordCount()}};
        if (verb == u"repair") {
            // SQLite's integrity check of each file as it was before the
            // repair ("ok", or what it found), the one `sqlite3 FILE
            // "PRAGMA integrity_check"` prints with the collation loaded.
            QJsonArray checks;
            // One entry per file of the last repair: "integrity" is "ok" or the list of problems,
            // and the kept damaged file is added only when it is named.
            for (const LibraryService::RepairedFile& f : lib.lastRepair()) {
                const auto& r = f.report;
                QJsonObject c{{QStringLiteral("file"), f.file},
                              {QStringLiteral("integrity"),
                               r.integrityOk ? QJsonValue(QStringLiteral("ok")) : QJsonValue(QJsonArray::fromStringList(r.problems))},
                              {QStringLiteral("rowsCopied"), r.rowsCopied},
                              {QStringLiteral("rowsLost"), r.rowsLost}};
                if (!r.keptDamagedFile.isEmpty())
                    c.insert(QStringLiteral("damagedFileKept"), r.keptDamagedFile);
                checks.append(c);
                if (!r.integrityOk)
                    ctx.message(QStringLiteral("%1 failed the integrity check (repaired; the damaged file is kept as %2)")
                                    .arg(f.file, r.keptDamagedFile));
            }
            out.insert(QStringLiteral("checks"), checks);
        }
        ctx.printJson(out);
        return 0;
    }
    // code starts at 1 but is overwritten whenever runLibraryMaintenance takes the verb; a false
    // return means the verb is unknown.
    if (int code = 1; runLibraryMaintenance(ctx, verb, args, code))
        return code;
    throw UsageError{QStringLiteral("unknown library verb: ") + verb};
}

} // namespace kv::cli
