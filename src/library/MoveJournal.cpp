/*
 * Keeps a journal table of file operations on library songs, so that a batch cut short can be
 * finished or undone when the library opens again. record writes and commits the entries before
 * the files are touched. The caller then changes song rows with moveSongRow or removeSongRow and
 * drops each entry with remove, in one transaction on the shared connection. recover reads the
 * pending entries in rowid order and decides each one only by which of its source and target exist
 * on disk now. Path and key matches on the songs and master tables use exactTextMatch, so each
 * value is bound twice.
 */
#include "library/MoveJournal.h"

#include "library/engine/Collation.h"
#include "library/engine/Database.h"
#include "library/engine/Sqlite.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::library {

using db::Statement;

namespace {

// Kind, source and target are required columns. The source's size and modification time, and
// whether a file stood at the target, may be null. No indexes are defined, because entries are
// only read back in rowid order.
db::TableDef journalDef() {
    using db::FieldDef;
    using db::FieldType;
    return {QString::fromLatin1(MoveJournal::TableName),
            {FieldDef{QStringLiteral("kind"), FieldType::Integer, 0, true},
             FieldDef{QStringLiteral("source"), FieldType::String, 0, true},
             FieldDef{QStringLiteral("target"), FieldType::String, 0, true},
             FieldDef{QStringLiteral("sourcesize"), FieldType::Integer, 0, false},
             FieldDef{QStringLiteral("sourcemtime"), FieldType::Integer, 0, false},
             FieldDef{QStringLiteral("targetexisted"), FieldType::Boolean, 0, false}},
            {}};
}

// Keeps the trailing slash: "/m/a/x.flac" gives "/m/a/". A path without a slash gives an empty
// string, so any two such paths count as one folder.
QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

// A size of -1 (not recorded) never matches, so an entry without an identity never counts as a
// complete copy. A time of -1 skips the time check.
bool sameIdentity(const QString& path, qint64 size, qint64 mtimeMs) {
    const platform::PathStatus fi = platform::pathStatus(path);
    return fi.exists && size >= 0 && fi.size == size &&
           (mtimeMs < 0 || fi.modified.toMSecsSinceEpoch() == mtimeMs);
}

} // namespace

bool MoveJournal::ensureTable(QString* error) {
    if (m_db.tableExists(QString::fromLatin1(TableName)))
        return true;
    return m_db.createTable(journalDef(), error);
}

// The part file is hidden beside the target: "/m/a/x.flac" gives "/m/a/.x.flac.kvpart".
QString MoveJournal::partFileOf(const QString& target) {
    const QFileInfo fi(target);
    return fi.path() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".kvpart");
}

// An empty batch succeeds without touching the database. Each id becomes the inserted rowid. When
// the commit fails, every id is reset to 0, so the caller sees none of the entries as recorded.
bool MoveJournal::record(std::vector<Entry>& entries, QString* error) {
    if (entries.empty())
        return true;
    if (!ensureTable(error))
        return false;
    db::Transaction tx(m_db.handle());
    if (!tx.active()) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db.handle()));
        return false;
    }
    Statement st(m_db.handle(), QStringLiteral("INSERT INTO organise_journal(kind,source,target,sourcesize,sourcemtime,"
                                               "targetexisted) VALUES(?,?,?,?,?,?)"));
    for (Entry& e : entries) {
        // One prepared insert serves the whole batch; it is reset before each row.
        st.reset();
        // Taken before the operation, so recovery knows that a file found at the target was not
        // put there by this move.
        e.targetExisted = platform::fileExists(e.target);
        st.bindAll({static_cast<int>(e.kind), e.source, e.target, e.sourceSize, e.sourceMtimeMs, e.targetExisted});
        if (st.step() != SQLITE_DONE) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(m_db.handle()));
            return false;
        }
        e.id = sqlite3_last_insert_rowid(m_db.handle());
    }
    st.finalize();
    if (!tx.commit()) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db.handle()));
        for (Entry& e : entries)
            e.id = 0;
        return false;
    }
    return true;
}

// Runs on the shared connection, so inside recover it belongs to the same transaction as the row
// changes. It returns true when the delete ran, even if no row had that id.
bool MoveJournal::remove(qint64 id) {
    db::CachedStatement st = m_db.reuse(QStringLiteral("DELETE FROM organise_journal WHERE rowid=?"));
    st.bind(1, id);
    return st.step() == SQLITE_DONE;
}

// Empty when the database is closed or the table was never created. A null size or time reads back
// as -1, the same as Entry's defaults.
std::vector<MoveJournal::Entry> MoveJournal::pending() const {
    std::vector<Entry> out;
    if (!m_db.isOpen() || !m_db.tableExists(QString::fromLatin1(TableName)))
        return out;
    db::CachedStatement st = m_db.reuse(QStringLiteral("SELECT rowid,kind,source,target,sourcesize,sourcemtime,targetexisted "
                                               "FROM organise_journal ORDER BY rowid"));
    while (st.step() == SQLITE_ROW) {
        Entry e;
        e.id = st.columnInt(0);
        e.kind = static_cast<Kind>(st.columnInt(1));
        e.source = st.columnText(2);
        e.target = st.columnText(3);
        e.sourceSize = st.columnIsNull(4) ? -1 : st.columnInt(4);
        e.sourceMtimeMs = st.columnIsNull(5) ? -1 : st.columnInt(5);
        e.targetExisted = st.columnInt(6) != 0;
        out.push_back(e);
    }
    return out;
}

// A song still holding the key keeps the album row, and that counts as success. A failed look-up
// returns false and deletes nothing.
bool MoveJournal::removeAlbumIfUnused(const QString& key) {
    db::CachedStatement used =
        m_db.reuse(QStringLiteral("SELECT 1 FROM songs WHERE ") +
                   db::exactTextMatch(QStringLiteral("index")) + QStringLiteral(" LIMIT 1"));
    used.bindAll({key, key});
    const int rc = used.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        return false;
    db::CachedStatement del =
        m_db.reuse(QStringLiteral("DELETE FROM master WHERE ") + db::exactTextMatch(QStringLiteral("index")));
    del.bindAll({key, key});
    return del.step() == SQLITE_DONE;
}

// The album keys are gathered before the delete, because the rows that hold them are gone after
// it. A path with no row succeeds without any change.
bool MoveJournal::removeSongRow(const QString& path) {
    QStringList keys;
    {
        db::CachedStatement find = m_db.reuse(QStringLiteral("SELECT \"index\" FROM songs WHERE ") +
                                              db::exactTextMatch(QStringLiteral("filename")));
        find.bindAll({path, path});
        while (find.step() == SQLITE_ROW)
            keys << find.columnText(0);
    }
    if (keys.isEmpty())
        return true;
    db::CachedStatement del = m_db.reuse(QStringLiteral("DELETE FROM songs WHERE ") +
                                         db::exactTextMatch(QStringLiteral("filename")));
    del.bindAll({path, path});
    if (del.step() != SQLITE_DONE)
        return false;
    bool ok = true;
    for (const QString& k : keys)
        ok = removeAlbumIfUnused(k) && ok;
    return ok;
}

// Moving a path onto itself is a no-op. A source without a row succeeds. The steps run in a fixed
// order: read the album key, clear rows in the way at the target, rename the row, then let the
// album's directory follow when the folder changed.
bool MoveJournal::moveSongRow(const QString& from, const QString& to) {
    if (from == to)
        return true;
    QString key;
    {
        db::CachedStatement find = m_db.reuse(QStringLiteral("SELECT \"index\" FROM songs WHERE ") +
                                              db::exactTextMatch(QStringLiteral("filename")));
        find.bindAll({from, from});
        if (find.step() != SQLITE_ROW)
            return true; // no row for the file: nothing to follow
        key = find.columnText(0);
    }
    // A row that still names the target (a file the move replaced) would
    // block the update. Where the target's volume folds case, so would a row
    // that names it in another case: the volume holds one file for both.
    // Elsewhere such a row is another file's and stays.
    if (platform::nameFoldsCase(to)) {
        // Deletes every row equal to `to` under the case-folding collation, except the one whose
        // bytes are exactly `from`. Renaming "A.flac" to "a.flac" therefore does not delete the
        // row being moved.
        db::CachedStatement other = m_db.reuse(QStringLiteral("DELETE FROM songs WHERE filename=? COLLATE ") +
                                               QLatin1String(db::NoCaseCollation) +
                                               QStringLiteral(" AND NOT (filename=? COLLATE BINARY)"));
        other.bindAll({to, from});
        if (other.step() != SQLITE_DONE)
            return false;
    } else {
        db::CachedStatement other = m_db.reuse(QStringLiteral("DELETE FROM songs WHERE ") +
                                               db::exactTextMatch(QStringLiteral("filename")));
        other.bindAll({to, to});
        if (other.step() != SQLITE_DONE)
            return false;
    }
    db::CachedStatement upd = m_db.reuse(QStringLiteral("UPDATE songs SET filename=? WHERE ") +
                                         db::exactTextMatch(QStringLiteral("filename")));
    // The new path is bound once; the old path is bound twice, once for each half of
    // exactTextMatch.
    upd.bindAll({to, from, from});
    if (upd.step() != SQLITE_DONE)
        return false;

    // The album row follows its songs when none of them is left in the old folder.
    const QString oldFolder = folderOf(from);
    const QString newFolder = folderOf(to);
    if (oldFolder == newFolder)
        return true;
    // This includes the row just moved, which now names the new folder. Any other song of the
    // album still in the old folder keeps the album there.
    db::CachedStatement left = m_db.reuse(QStringLiteral("SELECT filename FROM songs WHERE ") +
                                          db::exactTextMatch(QStringLiteral("index")));
    left.bindAll({key, key});
    while (left.step() == SQLITE_ROW)
        if (folderOf(left.columnText(0)) == oldFolder)
            return true;
    // Example: moving the last song of key K from "/m/a/x.flac" to "/m/b/x.flac" sets K's
    // directory to "/m/b/".
    db::CachedStatement dir = m_db.reuse(QStringLiteral("UPDATE master SET directory=? WHERE ") +
                                         db::exactTextMatch(QStringLiteral("index")));
    dir.bindAll({newFolder, key, key});
    return dir.step() == SQLITE_DONE;
}

// Each entry gets its own transaction, so its row changes and its removal from the journal commit
// together. A transaction that cannot start or commit stops the loop, and the later entries stay
// pending for the next open.
MoveJournal::Recovery MoveJournal::recover() {
    Recovery out;
    if (!m_db.isOpen() || m_db.isReadOnly())
        return out;
    const std::vector<Entry> entries = pending();
    for (const Entry& e : entries) {
        db::Transaction tx(m_db.handle());
        if (!tx.active())
            return out;
        const bool src = platform::fileExists(e.source);
        const bool dst = platform::fileExists(e.target);
        bool finished = false;
        switch (e.kind) {
        case Kind::Move:
            // The source is gone and the target is present, so the rename or the copy-and-remove
            // finished: the row follows the file.
            if (!src && dst) {
                finished = moveSongRow(e.source, e.target);
            } else if (src && dst && !e.targetExisted && sameIdentity(e.source, e.sourceSize, e.sourceMtimeMs) &&
                       sameIdentity(e.target, e.sourceSize, e.sourceMtimeMs)) {
                // A copy across volumes was complete but its source was not
                // removed yet: the copy goes, the song stays where its row says.
                platform::removeFile(e.target);
            }
            // A part file left behind by an interrupted copy is deleted whatever the outcome.
            platform::removeFile(partFileOf(e.target));
            break;
        case Kind::DropSource:
            // Only a missing source with a present target counts as done. Otherwise nothing on
            // disk is touched and the source is reported as undone.
            if (!src && dst) {
                finished = moveSongRow(e.source, e.target);
            }
            break;
        case Kind::Delete:
            // Finished only when the source is gone. The song row is removed, and its album row
            // too when no other song uses the key.
            if (!src)
                finished = removeSongRow(e.source);
            break;
        }
        // The entry is dropped in every case, since the rows now agree with the files.
        remove(e.id);
        if (!tx.commit())
            return out;
        (finished ? out.finished : out.undone) << e.source;
        // Delete entries have no target, so only finished moves and drops are reported in moved.
        if (finished && e.kind != Kind::Delete)
            out.moved.push_back({e.source, e.target});
    }
    return out;
}

} // namespace kv::library
