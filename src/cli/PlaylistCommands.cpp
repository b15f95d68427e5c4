/*
 * Implements the playlist verbs of the command line. runPlaylist takes the verb, builds a
 * LibraryService, a TKRVLTag and a PlaylistService over them, opens the playlist database and
 * dispatches on list, add, clear, load, save, move or delete. Every verb except save ends by
 * printing the whole playlist through playlistJson, adding an "added" count or the new "position"
 * where the verb yields one. Bad arguments throw UsageError. Failures reported by the service
 * return 1, with any message shown by the service itself or through ctx.message.
 */
#include "app/AppContext.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "library/LibraryService.h"
#include "platform/FileSystem.h"
#include "playback/playlist/M3uFile.h"
#include "playback/playlist/PlaylistService.h"
#include "tags/core/KRVLTag.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace kv::cli {

namespace {

using library::LibraryService;
using playback::PlaylistService;

// Builds one JSON row per playlist entry from the playlist's table, in row order, plus whatever
// UpdateTotals(false) returns as "totals". An empty playlist gives an empty rows array.
QJsonObject playlistJson(PlaylistService& playlist) {
    QJsonArray rows;
    for (int r = 0, n = playlist.count(); r < n; ++r)
        rows.append(rowJson(playlist.table(), r));
    return {{QStringLiteral("rows"), rows}, {QStringLiteral("totals"), playlist.UpdateTotals(false)}};
}

// The row of playlist number N (1-based position); usage error otherwise.
int rowArgument(const QString& text, int count) {
    // Converts a 1-based position to a 0-based row. With count 5, "5" gives 4, while "6", "0",
    // "-1" and "x" all throw.
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1)
        throw UsageError{QStringLiteral("N must be a playlist position from 1: ") + text};
    // With an empty playlist count is 0, so every N fails here.
    if (n > count)
        throw UsageError{QStringLiteral("the playlist has %1 songs, there is no song %2").arg(count).arg(n)};
    return n - 1;
}

} // namespace

int runPlaylist(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("playlist needs a verb")};
    const QString verb = args.takeFirst();
    takeYes(ctx, args);

    LibraryService lib;
    tags::TKRVLTag tag;
    PlaylistService playlist(lib, tag);
    // The playlist database must open before any verb runs. On failure the library's last error is
    // shown and 1 is returned.
    if (!lib.openPlaylistDatabase()) {
        ctx.message(lib.lastError());
        return 1;
    }
    // Shorthand for verbs that take no operands, so extra arguments are rejected.
    const auto noMore = [&] { noMoreArguments(args); };

    if (verb == u"list") {
        noMore();
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    if (verb == u"add") {
        // --filter is taken out of args first, so its value is not treated as a file. With a
        // filter, any other argument is rejected.
        const QString filter = takeOption(args, QStringLiteral("--filter"));
        playback::EnqueueRequest request;
        if (!filter.isEmpty()) {
            noMore();
            // A filter needs the song library opened as well, and the matching files are collected
            // into request.paths. Either step failing returns 1.
            if (!openLibrary(ctx, lib) || !filteredSongFiles(ctx, lib, filter, request.paths))
                return 1;
            request.libraryPaths = true;
        } else {
            if (args.isEmpty())
                throw UsageError{QStringLiteral("playlist add takes FILE... or --filter EXPR")};
            // FILE arguments are made absolute against the current directory before they are
            // enqueued.
            request.paths = absolutePaths(args);
        }
        const int added = playlist.Enqueue(request);
        // The step counts as failed on a negative count or on any non-empty lastError, even when
        // some rows were added.
        if (added < 0 || !playlist.lastError().isEmpty())
            return 1;
        QJsonObject o = playlistJson(playlist);
        o.insert(QStringLiteral("added"), added);
        ctx.printJson(o);
        return 0;
    }
    if (verb == u"clear") {
        noMore();
        // An empty playlist skips Clear entirely, so clearing nothing still succeeds and prints
        // the empty playlist.
        if (playlist.count() > 0 && !playlist.Clear())
            return 1; // refused, or the failure is shown
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    if (verb == u"load" || verb == u"save") {
        if (args.size() != 1)
            throw UsageError{QStringLiteral("playlist %1 takes one FILE.m3u").arg(verb)};
        // The same absolute path is used for the existence check, the load and the save.
        const QString file = QFileInfo(args.front()).absoluteFilePath();
        if (verb == u"load") {
            if (!platform::isFile(file)) {
                ctx.message(QStringLiteral("no such playlist file: ") + file);
                return 1;
            }
            const int added = playlist.LoadM3u(file);
            if (added < 0 || !playlist.lastError().isEmpty())
                return 1;
            QJsonObject o = playlistJson(playlist);
            o.insert(QStringLiteral("added"), added);
            ctx.printJson(o);
            return 0;
        }
        // Saving stops before SaveM3u when the playlist is empty, so no file is written.
        if (playlist.count() == 0) {
            ctx.message(QStringLiteral("the playlist is empty: nothing to save"));
            return 1;
        }
        QString error;
        if (!playlist.SaveM3u(file, &error)) {
            // SaveM3u may fail without filling error. The exit code is still 1, only with no
            // message.
            if (!error.isEmpty())
                ctx.message(error);
            return 1;
        }
        ctx.printJson(QJsonObject{{QStringLiteral("file"), playback::M3uFileName(file)},
                                  {QStringLiteral("songs"), playlist.count()}});
        return 0;
    }
    if (verb == u"move") {
        if (args.size() != 2 || (args.at(1) != u"up" && args.at(1) != u"down"))
            throw UsageError{QStringLiteral("playlist move takes N up or N down")};
        // The row is checked against the current count before the move is attempted.
        const int row = rowArgument(args.at(0), playlist.count());
        // The returned row is 0-based and is printed shifted by one. A return of 1 prints position
        // 2.
        const int now = args.at(1) == u"up" ? playlist.MoveUp(row) : playlist.MoveDown(row);
        if (now < 0 || !playlist.lastError().isEmpty())
            return 1;
        QJsonObject o = playlistJson(playlist);
        o.insert(QStringLiteral("position"), now + 1);
        ctx.printJson(o);
        return 0;
    }
    if (verb == u"delete") {
        if (args.size() != 1)
            throw UsageError{QStringLiteral("playlist delete takes one N")};
        const int row = rowArgument(args.at(0), playlist.count());
        // Delete gives no result here. Success is judged only by refused() and lastError.
        playlist.Delete({row}, row);
        if (playlist.refused() || !playlist.lastError().isEmpty())
            return 1;
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    throw UsageError{QStringLiteral("unknown playlist verb: ") + verb};
}

} // namespace kv::cli
