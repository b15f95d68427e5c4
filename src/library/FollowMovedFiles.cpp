/*
 * Rewrites the filename of playlist and history rows from each move's old name to its new one in
 * one transaction on the playlist database, then refreshes the open tables. Moves that are empty
 * on either side or unchanged are skipped. When no move is left, there is no playlist file, or
 * neither table exists, it returns true without writing. A closed database is opened from its own
 * file name or the default playlist file; a read-only one fails.
 */
#include "library/FollowMovedFiles.h"

#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "platform/FileSystem.h"

namespace kv::library {

bool FollowMovedFiles(LibraryService& lib, const std::vector<FileMove>& moves, QString* error) {
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    bool any = false;
    for (const FileMove& m : moves)
        any = any || (m.from != m.to && !m.from.isEmpty() && !m.to.isEmpty());
    if (!any)
        return true;
    db::Database& d = lib.playlistDatabase();
    if (!d.isOpen()) {
        const QString file = d.fileName().isEmpty() ? LibraryService::defaultPlaylistFile() : d.fileName();
        if (!platform::isFile(file))
            return true;
        if (!lib.openPlaylistDatabase(file))
            return fail(QStringLiteral("the playlist file cannot be opened: ") + lib.lastError());
    }
    if (d.isReadOnly())
        return fail(QStringLiteral("the playlist file is locked"));
    std::vector<db::Table*> tables;
    for (db::Table* t : {&lib.playlist(), &lib.history()})
        if (t->exists())
            tables.push_back(t);
    if (tables.empty())
        return true;

    db::Transaction tx(d.handle());
    for (db::Table* t : tables) {
        const QString name = QString::fromLatin1(t == &lib.playlist() ? PlaylistTable : HistoryTable);
        db::Statement st(d.handle(), QStringLiteral("UPDATE ") + db::quoteIdent(name) +
                                         QStringLiteral(" SET filename=? WHERE filename=? COLLATE BINARY"));
        if (!st.ok())
            return fail(d.lastError());
        // Moves apply in order on the same rows. A chain a to b, then b to c, turns a row "a" into
        // "c".
        for (const FileMove& m : moves) {
            if (m.from == m.to || m.from.isEmpty() || m.to.isEmpty())
                continue;
            st.reset();
            st.bindAll({m.to, m.from});
            if (st.step() != SQLITE_DONE)
                return fail(QStringLiteral("the playlist file cannot be written"));
        }
    }
    if (!tx.commit())
        return fail(QStringLiteral("the playlist file cannot be written"));
    for (db::Table* t : tables)
        if (t->isOpen())
            t->refresh();
    return true;
}

} // namespace kv::library
