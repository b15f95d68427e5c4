#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace kv::db {

// Owns one sqlite3 connection.
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : m_db(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& o) noexcept : m_db(std::exchange(o.m_db, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            m_db = std::exchange(o.m_db, nullptr);
        }
        return *this;
    }
    ~Connection() { close(); }

    void close() noexcept;
    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

    // Runs statements without parameters (our own fixed SQL only). Returns the
    // SQLite result code; `error` gets the message on failure.
    int exec(const char* sql, QString* error = nullptr) const;
    QString lastError() const;

private:
    sqlite3* m_db = nullptr;
};

// Owns one prepared statement. Values are always bound, never spliced into
// the SQL text.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept
        : m_stmt(std::exchange(o.m_stmt, nullptr)), m_rc(o.m_rc), m_texts(std::move(o.m_texts)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            finalize();
            m_stmt = std::exchange(o.m_stmt, nullptr);
            m_rc = o.m_rc;
            m_texts = std::move(o.m_texts);
        }
        return *this;
    }
    ~Statement() { finalize(); }

    bool ok() const { return m_stmt != nullptr; }
    int prepareResult() const { return m_rc; }
    sqlite3_stmt* get() const { return m_stmt; }

    // Binds by 1-based position. A null QVariant binds NULL; QByteArray a
    // blob; bool/int types an integer; double a real; everything else text.
    void bind(int pos, const QVariant& value);
    // Binds a text (as UTF-8, the file's own encoding: nothing to convert
    // when it is stored or compared).
    void bindText(int pos, QStringView text);
    void bindAll(const QVariantList& values, int first = 1);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset() noexcept;
    void finalize() noexcept;

    int columnCount() const;
    QVariant column(int i) const;
    qint64 columnInt(int i) const { return sqlite3_column_int64(m_stmt, i); }
    QString columnText(int i) const;
    bool columnIsNull(int i) const { return sqlite3_column_type(m_stmt, i) == SQLITE_NULL; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
    // The UTF-8 form of each bound text, kept until it is bound again or the
    // statement is reset (SQLite reads it in place).
    std::vector<QByteArray> m_texts;
};

// A transaction that rolls back unless committed. Opened inside another
// transaction it joins that one.
class Transaction {
public:
    explicit Transaction(sqlite3* db, bool immediate = true);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    bool active() const { return m_active || m_nested; }
    bool commit();

private:
    sqlite3* m_db;
    bool m_active = false;
    bool m_nested = false;
};

// Quotes an identifier from our own definitions ("index", "group" are
// keywords). Never used on outside text.
QString quoteIdent(const QString& name);

// Process-wide SQLite settings, made once before the first connection
// opens: no memory statistics (nothing reads them, and keeping them takes
// a lock at every allocation).
void configureSqlite();

} // namespace kv::db
