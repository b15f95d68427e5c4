#pragma once

#include "library/engine/FieldDefs.h"
#include "library/engine/Sqlite.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kv::db {

// Progress of a long engine step, 0..100.
using ProgressFn = std::function<void(int percent)>;

// Version of the engine's own file layout (the definition tables below),
// kept in the file's user_version.
inline constexpr int EngineFormatVersion = 1;

// A statement from the database's cache, in use until it goes out of scope;
// then it is reset and its bindings cleared, ready for the next use. Two
// uses of the same SQL text must not overlap.
class CachedStatement {
public:
    explicit CachedStatement(Statement& st) : m_st(st) {}
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement() { m_st.reset(); }

    bool ok() const { return m_st.ok(); }
    void bind(int pos, const QVariant& value) { m_st.bind(pos, value); }
    void bindAll(const QVariantList& values, int first = 1) { m_st.bindAll(values, first); }
    int step() { return m_st.step(); }
    QVariant column(int i) const { return m_st.column(i); }
    qint64 columnInt(int i) const { return m_st.columnInt(i); }
    QString columnText(int i) const { return m_st.columnText(i); }
    bool columnIsNull(int i) const { return m_st.columnIsNull(i); }

private:
    Statement& m_st;
};

// One database file holding several tables. Opened exclusively: while it is
// open for writing no other connection or process can use the file; a file
// that is write-protected, held by another process or written by a newer
// version opens read-only instead.
//
// The field and index definitions of every table are stored in the file
// (tables "kv_fields" and "kv_indexes"), so a table can be opened, compacted
// and repaired by name.
//
// A Database, its tables and its statements are used by one thread at a
// time: the connection is opened without SQLite's own locking.
class Database {
public:
    enum class ReadOnlyReason { None, WriteProtected, Locked, NewerFormat };

    explicit Database(QString name = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& name() const { return m_name; }
    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& file); // closes the open file first

    // Opens the file (creating an empty database when it does not exist and
    // `create` is set). False with `error` when it cannot be opened at all,
    // or when it is not a database (such a file is never written).
    bool open(bool create = true, QString* error = nullptr);
    // Creates a new empty database file, replacing whatever file is there.
    bool createNew(QString* error = nullptr);
    void close() noexcept;
    bool isOpen() const { return static_cast<bool>(m_conn); }
    bool isReadOnly() const { return m_readOnly != ReadOnlyReason::None; }
    ReadOnlyReason readOnlyReason() const { return m_readOnly; }
    sqlite3* handle() const { return m_conn.get(); }
    QString lastError() const { return m_error; }

    bool tableExists(const QString& table) const;
    QStringList tableNames() const;
    bool createTable(const TableDef& def, QString* error = nullptr);
    // The stored definition of a table (fields and indexes).
    std::optional<TableDef> tableDef(const QString& table) const;

    // Index definitions of a table that exist in the file.
    std::vector<IndexDef> indexes(const QString& table) const;
    bool dropAllIndexes(const QString& table, QString* error = nullptr);
    bool addIndex(const QString& table, const IndexDef& index, QString* error = nullptr);

    // Called while tables open and indexes are built.
    void setProgress(ProgressFn fn) { m_progress = std::move(fn); }
    const ProgressFn& progress() const { return m_progress; }

    Transaction transaction() const { return Transaction(m_conn.get()); }
    // A prepared statement kept until the database closes (reset after use).
    Statement& cachedStatement(const QString& sql);
    // The same, reset when the returned object goes out of scope.
    CachedStatement reuse(const QString& sql) { return CachedStatement(cachedStatement(sql)); }

    // Whole-file maintenance; the file must not be open anywhere.
    static bool compactFile(const QString& file, QString* error = nullptr);
    struct RepairReport {
        bool integrityOk = true;
        QStringList problems;   // the integrity check's findings (first few)
        qint64 rowsCopied = 0;
        bool rowsLost = false;  // some rows could not be read
        QString keptDamagedFile; // the damaged original, kept beside the file
    };
    static bool repairFile(const QString& file, RepairReport* report = nullptr, QString* error = nullptr);
    // True when the file exists and starts with an SQLite header (or is empty).
    static bool looksLikeDatabase(const QString& file);

private:
    bool configure(QString* error);
    bool ensureMeta(QString* error);

    QString m_name;
    QString m_fileName;
    Connection m_conn;
    std::unordered_map<QString, std::unique_ptr<Statement>> m_cache;
    // The last statements asked for by the very same text (a copy holds its
    // buffer, so the same address means the same text): found without
    // hashing the text again.
    struct Recent {
        QString sql;
        Statement* statement = nullptr;
    };
    std::array<Recent, 8> m_recent;
    std::size_t m_recentNext = 0;
    ReadOnlyReason m_readOnly = ReadOnlyReason::None;
    QString m_error;
    ProgressFn m_progress;
};

} // namespace kv::db
