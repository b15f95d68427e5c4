#include "app/AppContext.h"
#include "cli/Commands.h"
#include "library/LibraryService.h"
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

QJsonValue jsonOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int: return static_cast<double>(v.toLongLong());
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        return t.isValid() ? QJsonValue(t.toString(Qt::ISODate)) : QJsonValue(QString());
    }
    default: return v.toString();
    }
}

QJsonObject playlistJson(PlaylistService& playlist) {
    db::Table& t = playlist.table();
    QJsonArray rows;
    const int n = playlist.count();
    const auto& fields = t.def().fields;
    for (int r = 0; r < n; ++r) {
        QJsonObject o;
        for (int f = 0; f < static_cast<int>(fields.size()); ++f)
            o.insert(fields[static_cast<size_t>(f)].name, jsonOf(t.valueAt(r, f)));
        rows.append(o);
    }
    return {{QStringLiteral("rows"), rows}, {QStringLiteral("totals"), playlist.UpdateTotals(false)}};
}

QString takeValue(QStringList& args, const QString& name) {
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return {};
    if (i + 1 >= args.size())
        throw UsageError{name + QStringLiteral(" needs a value")};
    const QString v = args.at(i + 1);
    args.remove(i, 2);
    return v;
}

// The row of playlist number N (1-based position); usage error otherwise.
int rowArgument(const QString& text, int count) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1)
        throw UsageError{QStringLiteral("N must be a playlist position from 1: ") + text};
    if (n > count)
        throw UsageError{QStringLiteral("the playlist has %1 songs, there is no song %2").arg(count).arg(n)};
    return n - 1;
}

// Paths of the library songs that pass the filter, in the songs view's order.
bool filteredPaths(CliContext& ctx, LibraryService& lib, const QString& filter, QStringList& paths) {
    if (ctx.libraryFile.isEmpty() || !QFileInfo::exists(ctx.libraryFile)) {
        ctx.message(QStringLiteral("no library file: use --library FILE"));
        return false;
    }
    if (!lib.openLibrary(ctx.libraryFile)) {
        ctx.message(lib.lastError());
        return false;
    }
    db::Table& songs = lib.songs();
    songs.setFiltered(true);
    QString error;
    if (!songs.setFilter(filter, &error)) {
        ctx.message(error);
        return false;
    }
    const int n = songs.recordCount();
    for (int r = 0; r < n; ++r)
        paths << songs.valueAt(r, library::songs::filename).toString();
    return true;
}

} // namespace

int runPlaylist(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("playlist needs a verb")};
    const QString verb = args.takeFirst();
    if (args.removeAll(QStringLiteral("--yes")) > 0)
        ctx.yes = true;

    LibraryService lib;
    tags::TKRVLTag tag;
    PlaylistService playlist(lib, tag);
    if (!lib.openPlaylistDatabase()) {
        ctx.message(lib.lastError());
        return 1;
    }
    const auto noMore = [&] {
        if (!args.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument: ") + args.front()};
    };

    if (verb == u"list") {
        noMore();
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    if (verb == u"add") {
        const QString filter = takeValue(args, QStringLiteral("--filter"));
        playback::EnqueueRequest request;
        if (!filter.isEmpty()) {
            noMore();
            if (!filteredPaths(ctx, lib, filter, request.paths))
                return 1;
            request.libraryPaths = true;
        } else {
            if (args.isEmpty())
                throw UsageError{QStringLiteral("playlist add takes FILE... or --filter EXPR")};
            for (const QString& a : args)
                request.paths << QFileInfo(a).absoluteFilePath();
        }
        const int added = playlist.Enqueue(request);
        if (added < 0)
            return 1;
        QJsonObject o = playlistJson(playlist);
        o.insert(QStringLiteral("added"), added);
        ctx.printJson(o);
        return 0;
    }
    if (verb == u"clear") {
        noMore();
        if (playlist.count() > 0 && !playlist.Clear())
            return 1;
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    if (verb == u"load" || verb == u"save") {
        if (args.size() != 1)
            throw UsageError{QStringLiteral("playlist %1 takes one FILE.m3u").arg(verb)};
        const QString file = QFileInfo(args.front()).absoluteFilePath();
        if (verb == u"load") {
            if (!QFileInfo(file).isFile()) {
                ctx.message(QStringLiteral("no such playlist file: ") + file);
                return 1;
            }
            const int added = playlist.LoadM3u(file);
            if (added < 0)
                return 1;
            QJsonObject o = playlistJson(playlist);
            o.insert(QStringLiteral("added"), added);
            ctx.printJson(o);
            return 0;
        }
        if (playlist.count() == 0) {
            ctx.message(QStringLiteral("the playlist is empty: nothing to save"));
            return 1;
        }
        QString error;
        if (!playlist.SaveM3u(file, &error)) {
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
        const int row = rowArgument(args.at(0), playlist.count());
        const int now = args.at(1) == u"up" ? playlist.MoveUp(row) : playlist.MoveDown(row);
        if (now < 0)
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
        playlist.Delete({row}, row);
        if (playlist.refused())
            return 1;
        ctx.printJson(playlistJson(playlist));
        return 0;
    }
    throw UsageError{QStringLiteral("unknown playlist verb: ") + verb};
}

} // namespace kv::cli
