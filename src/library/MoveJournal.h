#pragma once

#include <QString>
#include <QStringList>

#include "library/FollowMovedFiles.h"

#include <vector>

namespace kv::db {
class Database;
}

namespace kv::library {

// Crash safety of the file moves that organising makes for library songs.
//
// Each file operation is written to the table "organise_journal" (and
// committed) before it is made; the song rows are changed and the entry is
// removed in one transaction afterwards. An entry found when the library
// opens again belongs to a batch that a crash or a kill cut short: by the
// files on disk it is finished (the rows follow the file) or undone (the
// file stays where its row says), so every song ends up either at its old
// path with its old row or at its new path with its new row.
class MoveJournal {
public:
    static constexpr const char* TableName = "organise_journal";

    enum class Kind {
        Move = 1,       // source renamed (or copied and removed) to target
        DropSource = 2, // the file already at target survives; source is deleted
        Delete = 3,     // source (an existing file the user let go) is deleted
    };

    struct Entry {
        qint64 id = 0;
        Kind kind = Kind::Move;
        QString source;
        QString target;
        qint64 sourceSize = -1;    // identity of the source when recorded
        qint64 sourceMtimeMs = -1;
        bool targetExisted = false; // a file stood at target when recorded (never ours to remove)
    };

    explicit MoveJournal(db::Database& db) : m_db(db) {}

    // Creates the table when it is missing (the database must be writable).
    bool ensureTable(QString* error = nullptr);
    // Records the entries in one committed transaction and fills their ids.
    bool record(std::vector<Entry>& entries, QString* error = nullptr);
    // Removes an entry; joins the caller's transaction when one is open.
    bool remove(qint64 id);
    std::vector<Entry> pending() const;

    // The part file a copy across volumes writes before it is renamed to
    // the target.
    static QString partFileOf(const QString& target);

    struct Recovery {
        QStringList finished; // sources whose move was completed
        QStringList undone;   // sources left (or put back) at their old path
        std::vector<FileMove> moved; // the finished moves, for the rows that follow files
    };
    // Finishes or undoes every pending entry. Nothing happens for a
    // read-only database or one without the table.
    Recovery recover();

    // ---- row helpers shared with the organiser (they join an open transaction)
    // Points the row of `from` at `to` (exact paths); a different row that
    // already holds `to` is removed first. Also follows the album's folder.
    bool moveSongRow(const QString& from, const QString& to);
    // Removes the row of `path` and its album row when no song keeps that key.
    bool removeSongRow(const QString& path);
    // Removes the album row of `key` when no song holds the key any more.
    bool removeAlbumIfUnused(const QString& key);

private:
    db::Database& m_db;
};

} // namespace kv::library
