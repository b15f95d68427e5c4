#include "library/engine/Sqlite.h"

#include "platform/NativePath.h"

#include <mutex>

namespace kv::db {

void configureSqlite() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

void Connection::close() noexcept {
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

int Connection::exec(const char* sql, QString* error) const {
    char* msg = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK && error)
        *error = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(msg);
    return rc;
}

QString Connection::lastError() const {
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no database");
}

Statement::Statement(sqlite3* db, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    m_rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &m_stmt, nullptr);
    if (m_rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

void Statement::bind(int pos, const QVariant& v) {
    if (!m_stmt)
        return;
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(m_stmt, pos);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        sqlite3_bind_blob64(m_stmt, pos, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        sqlite3_bind_int64(m_stmt, pos, v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_stmt, pos, v.toDouble());
        break;
    case QMetaType::QString:
        bindText(pos, *static_cast<const QString*>(v.constData()));
        break;
    default:
        bindText(pos, v.toString());
        break;
    }
}

void Statement::bindText(int pos, QStringView text) {
    if (!m_stmt || pos < 1)
        return;
    const auto slot = static_cast<std::size_t>(pos - 1);
    if (m_texts.size() <= slot)
        m_texts.resize(slot + 1);
    QByteArray& utf8 = m_texts[slot];
    // The text's own bytes: a file name that is not valid UTF-8 is stored as
    // it is on the disk (see NativePath.h); any other text is plain UTF-8.
    // ASCII (most texts) goes straight into the slot's buffer, kept from
    // the last bind.
    const qsizetype n = text.size();
    const char16_t* src = text.utf16();
    qsizetype i = 0;
    while (i < n && src[i] < 0x80)
        ++i;
    if (i == n && n > 0) {
        utf8.resize(n);
        char* dst = utf8.data();
        for (qsizetype j = 0; j < n; ++j)
            dst[j] = static_cast<char>(src[j]);
    } else {
        utf8 = platform::nativePath(text);
    }
    // A null array would bind NULL: an empty text stays a text.
    sqlite3_bind_text64(m_stmt, pos, utf8.isNull() ? "" : utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                        SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bindAll(const QVariantList& values, int first) {
    for (int i = 0; i < values.size(); ++i)
        bind(first + i, values[i]);
}

int Statement::step() {
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

void Statement::reset() noexcept {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // Bindings cleared: the texts may go; their buffers stay for the next
    // use of the statement, which binds texts of much the same length.
    for (QByteArray& t : m_texts)
        t.resize(0);
}

void Statement::finalize() noexcept {
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    m_texts.clear();
}

int Statement::columnCount() const {
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString Statement::columnText(int i) const {
    // Read as the stored bytes: SQLite's own conversion to UTF-16 would turn
    // the bytes of a name that is not valid UTF-8 into U+FFFD for good.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    if (!p)
        return QString();
    return platform::pathFromNative(p, sqlite3_column_bytes(m_stmt, i));
}

QVariant Statement::column(int i) const {
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, i));
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(m_stmt, i);
        return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_stmt, i)));
    }
    case SQLITE_TEXT:
        return QVariant(columnText(i));
    default:
        return QVariant();
    }
}

Transaction::Transaction(sqlite3* db, bool immediate) : m_db(db) {
    // Inside a transaction already: this one joins it and the outer one decides.
    m_nested = db && sqlite3_get_autocommit(db) == 0;
    if (m_nested || !db)
        return;
    m_active = sqlite3_exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

Transaction::~Transaction() {
    if (m_active)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Transaction::commit() {
    if (m_nested)
        return true;
    if (!m_active)
        return false;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    m_active = false;
    return true;
}

QString quoteIdent(const QString& name) {
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

} // namespace kv::db
