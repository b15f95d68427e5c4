/*
 * Wraps one SQLite connection to a library file. open checks the file, configures the connection
 * and detects a lock held elsewhere, a newer format or a write-protected file; otherwise it keeps
 * an exclusive lock until the connection closes. Table and index definitions are kept in the
 * bookkeeping tables kv_fields and kv_indexes beside the real schema. createTable, addIndex and
 * tableDef read or write the two together, and text columns are indexed under the library's
 * collation. compactFile and repairFile work on a file by its path. repairFile salvages the
 * readable rows into a fresh file, guided by the bookkeeping tables, and then swaps that file in.
 */
#include "library/engine/Database.h"

#include "library/engine/Collation.h"
#include "platform/AtomicReplace.h"
#include "platform/NativePath.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace kv::db {

namespace {

// Both statements use IF NOT EXISTS, so running the script on a file that already has the tables
// changes nothing. A field is keyed by table and position; an index is keyed by table and name.
constexpr char kMetaSql[] =
    "CREATE TABLE IF NOT EXISTS kv_fields(tbl TEXT NOT NULL, pos INTEGER NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, size INTEGER NOT NULL, required INTEGER NOT NULL, PRIMARY KEY(tbl, pos));"
    "CREATE TABLE IF NOT EXISTS kv_indexes(tbl TEXT NOT NULL, name TEXT NOT NULL, fields TEXT NOT NULL,"
    " options INTEGER NOT NULL, PRIMARY KEY(tbl, name));";

// Whether the bookkeeping tables of kMetaSql are there.
bool metaTablesExist(sqlite3* db) {
    // Both names must be found, which gives a count of 2.
    Statement st(db, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type='table' AND "
                                    "name IN ('kv_fields','kv_indexes')"));
    return st.step() == SQLITE_ROW && st.columnInt(0) == 2;
}

// Empty names, and names starting with kv_ or sqlite_ in any case, are refused. This keeps a
// definition from clashing with the bookkeeping tables or SQLite's own.
bool reservedName(const QString& table) {
    return table.isEmpty() || table.startsWith(QLatin1String("kv_"), Qt::CaseInsensitive) ||
           table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

// DateTime is stored as TEXT and Boolean as INTEGER. A type value outside the enum falls through
// to BLOB.
QString columnType(const FieldDef& f) {
    switch (f.type) {
    case FieldType::String: return QStringLiteral("TEXT");
    case FieldType::Integer:
    case FieldType::Boolean: return QStringLiteral("INTEGER");
    case FieldType::DateTime: return QStringLiteral("TEXT");
    case FieldType::Blob: return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// Number of virtual-machine steps between two progress calls, and a rough
// count of steps per row while an index is built (a table scan feeding the
// sorter, then the index inserts).
constexpr int kProgressSteps = 1000;
constexpr double kIndexStepsPerRow = 14.0;

// fn points at the database's callback. last holds the percent reported most recently, so the same
// percent is not reported twice.
struct ProgressState {
    const ProgressFn* fn = nullptr;
    double expectedSteps = 1;
    double steps = 0;
    int last = -1;
};

// Capped at 99, so 100 comes only from addIndex after the index is committed. Returning 0 lets the
// statement go on; this handler never interrupts it.
int progressHandler(void* p) {
    auto* s = static_cast<ProgressState*>(p);
    s->steps += kProgressSteps;
    int percent = static_cast<int>(s->steps * 100.0 / s->expectedSteps);
    if (percent > 99)
        percent = 99;
    if (percent != s->last && s->fn && *s->fn) {
        s->last = percent;
        (*s->fn)(percent);
    }
    return 0;
}

// A failed count gives 0, and the progress estimate then falls back to a single expected step.
qint64 countRows(sqlite3* db, const QString& table) {
    Statement st(db, QStringLiteral("SELECT count(*) FROM ") + quoteIdent(table));
    return st.step() == SQLITE_ROW ? st.columnInt(0) : 0;
}

// Fields that are not text, or that def does not know, get no collation. With IndexExactText, each
// text field also gets a BINARY key placed after all the other columns. Example: fields artist
// (text) and year with that option give the columns artist COLLATE KVNOCASE, year, artist COLLATE
// BINARY.
QString indexSql(const QString& table, const IndexDef& index, const TableDef* def) {
    QStringList cols;
    QStringList exact;
    for (const QString& f : index.fields) {
        QString c = quoteIdent(f);
        const int fi = def ? def->fieldIndex(f) : -1;
        // Every text index sorts and compares with our case-insensitive
        // collation: filters and look-ups on these tables are case-insensitive,
        // and only an index of the same collation can serve them.
        if (fi >= 0 && def->fields[static_cast<size_t>(fi)].type == FieldType::String) {
            if (index.options & IndexExactText)
                exact << quoteIdent(f) + QStringLiteral(" COLLATE BINARY");
            c += QStringLiteral(" COLLATE ") + QLatin1String(NoCaseCollation);
        }
        cols << c;
    }
    // An exact index keys its texts a second time by their bytes: it sorts as
    // before, and two keys are equal (unique) only when their bytes are.
    cols << exact;
    // Both the primary and the unique option make the index UNIQUE.
    const bool unique = index.options & (IndexPrimary | IndexUnique);
    return QStringLiteral("CREATE %1INDEX %2 ON %3(%4)")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), quoteIdent(sqliteIndexName(table, index.name)),
             quoteIdent(table), cols.join(u','));
}

// A private read-only copy, in memory, of a database file that another
// connection holds exclusively; null when no sound copy could be taken. The
// holder may be writing while the bytes are read, so a copy that fails the
// quick check is taken again a few times.
sqlite3* openLockedCopy(const QString& file) {
    // At most three attempts. A file that cannot be read, an empty file or a failed allocation
    // ends them early.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        const QByteArray bytes = f.readAll();
        f.close();
        if (bytes.isEmpty())
            return nullptr;
        sqlite3* raw = nullptr;
        configureSqlite();
        if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
            !registerCollation(raw)) {
            sqlite3_close_v2(raw);
            return nullptr;
        }
        const auto size = static_cast<sqlite3_int64>(bytes.size());
        auto* data = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
        bool sound = false;
        if (data) {
            std::memcpy(data, bytes.constData(), static_cast<std::size_t>(size));
            // SQLite owns (and frees) the buffer from here on, also on failure.
            if (sqlite3_deserialize(raw, "main", data, size, size,
                                    SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) == SQLITE_OK) {
                Statement check(raw, QStringLiteral("PRAGMA quick_check(1)"));
                // quick_check(1) returns a single row, "ok" when it found no damage. Any other
                // result leads to a fresh read of the file.
                sound = check.ok() && check.step() == SQLITE_ROW && check.columnText(0) == QLatin1String("ok");
            }
        }
        if (sound)
            return raw;
        sqlite3_close_v2(raw);
        if (!data)
            return nullptr;
    }
    return nullptr;
}

} // namespace

Database::Database(QString name) : m_name(std::move(name)) {}

Database::~Database() {
    close();
}

// Closes first, so a connection never outlives the name it was opened with.
void Database::setFileName(const QString& file) {
    close();
    m_fileName = file;
}

void Database::close() noexcept {
    // Statements first: a connection with live statements would linger and
    // keep its lock.
    m_recent = {};
    m_cache.clear();
    m_conn.close();
    // The read-only reason is cleared, so the next open decides it afresh.
    m_readOnly = ReadOnlyReason::None;
}

// The ring of recent entries is searched by the string's data pointer and size, not by its text.
// Passing the same shared QString skips the map look-up; an equal text held in another string
// falls through to the map. Empty SQL is never put in the ring. m_cache owns every statement until
// close.
Statement& Database::cachedStatement(const QString& sql) {
    for (const Recent& r : m_recent)
        if (r.statement && r.sql.constData() == sql.constData() && r.sql.size() == sql.size())
            return *r.statement;
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<Statement>(m_conn.get(), sql)).first;
    if (!sql.isEmpty()) {
        m_recent[m_recentNext] = {sql, it->second.get()};
        m_recentNext = (m_recentNext + 1) % m_recent.size();
    }
    return *it->second;
}

// An empty file counts as a database, because SQLite writes a new one into it. Otherwise the first
// 16 bytes must be the SQLite header string.
bool Database::looksLikeDatabase(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (f.size() == 0)
        return true;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// A busy timeout of 0 makes a lock held by another connection fail at once instead of waiting, and
// open relies on that to detect a holder. Defensive mode and an untrusted schema limit what the
// file's schema can do, and triggers and views are turned off.
bool Database::configure(QString* error) {
    sqlite3* db = m_conn.get();
    sqlite3_busy_timeout(db, 0);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    if (!registerCollation(db)) {
        if (error)
            *error = QStringLiteral("cannot register the text collation");
        return false;
    }
    return true;
}

bool Database::ensureMeta(QString* error) {
    return m_conn.exec(kMetaSql, error) == SQLITE_OK;
}

// Every failure goes through failWith, which stores the message in m_error and in the caller's
// error and closes the connection. A true result can still leave the database read-only, with the
// reason held in m_readOnly.
bool Database::open(bool create, QString* errorOut) {
    QString dummy;
    QString& error = errorOut ? *errorOut : dummy;
    close();
    m_error.clear();
    const auto failWith = [&](const QString& msg) {
        m_error = msg;
        error = msg;
        m_conn.close();
        return false;
    };
    if (m_fileName.isEmpty())
        return failWith(QStringLiteral("no database file given"));
    const QFileInfo info(m_fileName);
    if (info.exists() && !info.isFile())
        return failWith(QStringLiteral("%1 is not a file").arg(m_fileName));
    if (!info.exists() && !create)
        return failWith(QStringLiteral("%1 does not exist").arg(m_fileName));
    // Checked before SQLite sees the file: a file that is not a database is
    // never opened for writing.
    if (info.exists() && !looksLikeDatabase(m_fileName))
        return failWith(QStringLiteral("%1 is not a database").arg(m_fileName));

    sqlite3* raw = nullptr;
    const QByteArray path = platform::nativePath(m_fileName);
    configureSqlite();
    // The file is opened read-write even when it is write-protected. SQLite then opens it
    // read-only, and sqlite3_db_readonly reports that just below.
    int rc = sqlite3_open_v2(path.constData(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0),
                             nullptr);
    m_conn = Connection(raw);
    if (rc != SQLITE_OK)
        return failWith(QStringLiteral("cannot open %1: %2").arg(m_fileName, m_conn.lastError()));
    if (!configure(&error))
        return failWith(error);

    if (sqlite3_db_readonly(raw, "main") == 1)
        m_readOnly = ReadOnlyReason::WriteProtected;

    // Reading the schema tells whether it is a database and whether another
    // connection holds it.
    {
        Statement st(raw, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        // When the prepare fails, its result code is used in place of a step result, so a file
        // SQLite cannot read is judged the same way as a failed step.
        rc = st.ok() ? st.step() : st.prepareResult();
        // Masking with 0xff strips the extended result codes that configure turned on.
        if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT)
            return failWith(QStringLiteral("%1 is not a database").arg(m_fileName));
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
            m_readOnly = ReadOnlyReason::Locked;
            // The statement on the original connection is released before that connection may be
            // replaced below.
            st = Statement();
            // The holder keeps even readers out: the tables are read from a
            // copy of the file taken now, held in memory. The holder's later
            // changes are not seen.
            if (sqlite3* copy = openLockedCopy(m_fileName)) {
                m_conn = Connection(copy);
                if (!configure(&error))
                    return failWith(error);
            }
            return true;
        }
        if (rc != SQLITE_ROW)
            return failWith(QStringLiteral("cannot read %1: %2").arg(m_fileName, m_conn.lastError()));
    }
    int formatVersion = 0;
    {
        Statement st(raw, QStringLiteral("PRAGMA user_version"));
        if (st.step() == SQLITE_ROW)
            formatVersion = static_cast<int>(st.columnInt(0));
        // A file in a newer format is opened read-only rather than changed.
        if (formatVersion > EngineFormatVersion)
            m_readOnly = ReadOnlyReason::NewerFormat;
    }
    if (isReadOnly())
        return true;

    // Exclusive access: the first write takes the exclusive lock, and in this
    // locking mode it is kept until the connection closes.
    m_conn.exec("PRAGMA locking_mode=EXCLUSIVE");
    // BEGIN EXCLUSIVE serves as the test write. Busy or locked means another connection holds the
    // file; any other failure means the file cannot be written.
    rc = m_conn.exec("BEGIN EXCLUSIVE");
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        m_conn.exec("PRAGMA locking_mode=NORMAL");
        m_readOnly = ReadOnlyReason::Locked;
        return true;
    }
    if (rc != SQLITE_OK) {
        m_conn.exec("PRAGMA locking_mode=NORMAL");
        m_readOnly = ReadOnlyReason::WriteProtected;
        return true;
    }
    // The bookkeeping tables and the format number are written only when
    // they are missing or older; a library already in this form is not
    // written on open (no synced write before the first change). Its
    // journal, made at the first change, must then be possible: the folder
    // must be writable.
    bool metaOk = false;
    // The file is already current, so nothing is written. The folder must still accept new files,
    // because SQLite's rollback journal is created there at the first change.
    if (formatVersion == EngineFormatVersion && metaTablesExist(raw)) {
        const QString folder = QFileInfo(m_fileName).absolutePath();
        metaOk = ::access(platform::nativePath(folder).constData(), W_OK) == 0;
    } else {
        QString metaError;
        metaOk = ensureMeta(&metaError) &&
                 m_conn.exec(QStringLiteral("PRAGMA user_version=%1").arg(EngineFormatVersion).toUtf8()) == SQLITE_OK;
    }
    // A failed bookkeeping write or a failed COMMIT rolls back and turns the lock back to normal.
    // Under the exclusive locking mode, a COMMIT that succeeds keeps the lock.
    if (!metaOk || m_conn.exec("COMMIT") != SQLITE_OK) {
        m_conn.exec("ROLLBACK");
        // The test write failed: the file cannot be written here.
        m_conn.exec("PRAGMA locking_mode=NORMAL");
        m_readOnly = ReadOnlyReason::WriteProtected;
    }
    return true;
}

// Removes an existing file and any leftover -journal file beside it, so the new file starts
// without a stale journal. The name is then opened with create.
bool Database::createNew(QString* error) {
    close();
    if (QFileInfo::exists(m_fileName) && !QFile::remove(m_fileName)) {
        m_error = QStringLiteral("cannot replace %1").arg(m_fileName);
        if (error)
            *error = m_error;
        return false;
    }
    QFile::remove(m_fileName + QStringLiteral("-journal"));
    return open(true, error);
}

// Matched with SQLite's ASCII NOCASE, as SQLite compares table names.
bool Database::tableExists(const QString& table) const {
    if (!m_conn)
        return false;
    Statement st(m_conn.get(), QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=? COLLATE NOCASE"));
    st.bind(1, table);
    return st.step() == SQLITE_ROW;
}

// Lists the tables recorded in kv_fields, not those in SQLite's schema.
QStringList Database::tableNames() const {
    QStringList out;
    if (!m_conn)
        return out;
    Statement st(m_conn.get(), QStringLiteral("SELECT DISTINCT tbl FROM kv_fields ORDER BY tbl"));
    while (st.step() == SQLITE_ROW)
        out << st.columnText(0);
    return out;
}

// The CREATE TABLE and the table's field rows share one transaction. Old kv_fields and kv_indexes
// rows under the same name are cleared inside it. Indexes are added after the commit, each in its
// own transaction, so a failed index leaves the table in place.
bool Database::createTable(const TableDef& def, QString* error) {
    const auto fail = [&](const QString& msg) {
        m_error = msg;
        if (error)
            *error = msg;
        return false;
    };
    if (!m_conn)
        return fail(QStringLiteral("the database is not open"));
    if (isReadOnly())
        return fail(QStringLiteral("the database is read-only"));
    if (reservedName(def.name) || def.fields.empty())
        return fail(QStringLiteral("invalid table definition"));
    QStringList cols;
    for (const FieldDef& f : def.fields)
        cols << quoteIdent(f.name) + u' ' + columnType(f) + (f.required ? QStringLiteral(" NOT NULL") : QString());
    Transaction tx(m_conn.get());
    Statement create(m_conn.get(), QStringLiteral("CREATE TABLE %1(%2)").arg(quoteIdent(def.name), cols.join(u',')));
    if (!create.ok() || create.step() != SQLITE_DONE)
        return fail(QStringLiteral("cannot create table %1: %2").arg(def.name, m_conn.lastError()));
    Statement clear(m_conn.get(), QStringLiteral("DELETE FROM kv_fields WHERE tbl=?"));
    clear.bind(1, def.name);
    clear.step();
    Statement clearIdx(m_conn.get(), QStringLiteral("DELETE FROM kv_indexes WHERE tbl=?"));
    clearIdx.bind(1, def.name);
    clearIdx.step();
    Statement ins(m_conn.get(),
                  QStringLiteral("INSERT INTO kv_fields(tbl,pos,name,type,size,required) VALUES(?,?,?,?,?,?)"));
    for (size_t i = 0; i < def.fields.size(); ++i) {
        const FieldDef& f = def.fields[i];
        // The position is the field's index in def, and tableDef restores that order with ORDER BY
        // pos.
        ins.bindAll({def.name, qlonglong(i), f.name, qlonglong(static_cast<int>(f.type)), qlonglong(f.size),
                     qlonglong(f.required)});
        if (ins.step() != SQLITE_DONE)
            return fail(m_conn.lastError());
        ins.reset();
    }
    if (!tx.commit())
        return fail(m_conn.lastError());
    for (const IndexDef& idx : def.indexes)
        if (!addIndex(def.name, idx, error))
            return false;
    return true;
}

// Built from kv_fields in position order. Any type code outside 1..5 makes the whole definition
// unusable. No field rows, or a recorded table that is gone from the schema, give nullopt. The
// returned name is the stored spelling, which may differ in case from the argument.
std::optional<TableDef> Database::tableDef(const QString& table) const {
    if (!m_conn)
        return std::nullopt;
    TableDef def;
    Statement st(m_conn.get(),
                 QStringLiteral("SELECT tbl,name,type,size,required FROM kv_fields WHERE tbl=? COLLATE NOCASE ORDER BY pos"));
    st.bind(1, table);
    while (st.step() == SQLITE_ROW) {
        def.name = st.columnText(0);
        FieldDef f;
        f.name = st.columnText(1);
        const qint64 t = st.columnInt(2);
        if (t < 1 || t > 5)
            return std::nullopt;
        f.type = static_cast<FieldType>(t);
        f.size = static_cast<int>(st.columnInt(3));
        f.required = st.columnInt(4) != 0;
        def.fields.push_back(f);
    }
    if (def.fields.empty() || !tableExists(def.name))
        return std::nullopt;
    def.indexes = indexes(def.name);
    return def;
}

// An index is listed only while the schema holds an index named kvx_, the table, an underscore and
// the index name. Its fields are stored joined with ';'.
std::vector<IndexDef> Database::indexes(const QString& table) const {
    std::vector<IndexDef> out;
    if (!m_conn)
        return out;
    Statement st(m_conn.get(), QStringLiteral("SELECT k.name,k.fields,k.options FROM kv_indexes k"
                                              " JOIN sqlite_schema s ON s.type='index' AND s.name='kvx_'||k.tbl||'_'||k.name"
                                              " WHERE k.tbl=? COLLATE NOCASE ORDER BY s.rowid"));
    st.bind(1, table);
    while (st.step() == SQLITE_ROW)
        out.push_back({st.columnText(0), st.columnText(1).split(u';', Qt::SkipEmptyParts),
                       static_cast<int>(st.columnInt(2))});
    return out;
}

// Drops every index of the table that has SQL text, which leaves out the automatic indexes SQLite
// makes for constraints. The kv_indexes rows are cleared in the same transaction.
bool Database::dropAllIndexes(const QString& table, QString* error) {
    if (!m_conn || isReadOnly()) {
        m_error = QStringLiteral("the database is read-only");
        if (error)
            *error = m_error;
        return false;
    }
    QStringList names;
    {
        Statement st(m_conn.get(),
                     QStringLiteral("SELECT name FROM sqlite_schema WHERE type='index' AND tbl_name=? COLLATE NOCASE"
                                    " AND sql IS NOT NULL"));
        st.bind(1, table);
        while (st.step() == SQLITE_ROW)
            names << st.columnText(0);
    }
    Transaction tx(m_conn.get());
    for (const QString& n : names) {
        Statement drop(m_conn.get(), QStringLiteral("DROP INDEX ") + quoteIdent(n));
        if (drop.step() != SQLITE_DONE) {
            m_error = m_conn.lastError();
            if (error)
                *error = m_error;
            return false;
        }
    }
    Statement clear(m_conn.get(), QStringLiteral("DELETE FROM kv_indexes WHERE tbl=? COLLATE NOCASE"));
    clear.bind(1, table);
    clear.step();
    return tx.commit();
}

// The table name is resolved through tableDef, so the stored spelling names both the SQLite index
// and the bookkeeping row. An index of the same name is dropped and rebuilt, and its kv_indexes
// row replaced, all in one transaction.
bool Database::addIndex(const QString& tableIn, const IndexDef& index, QString* error) {
    const auto fail = [&](const QString& msg) {
        m_error = msg;
        if (error)
            *error = msg;
        return false;
    };
    if (!m_conn || isReadOnly())
        return fail(QStringLiteral("the database is read-only"));
    const std::optional<TableDef> def = tableDef(tableIn);
    if (!def)
        return fail(QStringLiteral("no table %1").arg(tableIn));
    if (index.name.isEmpty() || index.fields.isEmpty())
        return fail(QStringLiteral("invalid index definition"));
    for (const QString& f : index.fields)
        if (def->fieldIndex(f) < 0)
            return fail(QStringLiteral("no field %1 in table %2").arg(f, def->name));
    const QString table = def->name;

    Transaction tx(m_conn.get());
    {
        Statement drop(m_conn.get(), QStringLiteral("DROP INDEX IF EXISTS ") + quoteIdent(sqliteIndexName(table, index.name)));
        drop.step();
    }
    ProgressState state;
    state.fn = &m_progress;
    // At least one step is expected, so an empty table does not divide by zero.
    state.expectedSteps = std::max<double>(1.0, static_cast<double>(countRows(m_conn.get(), table)) * kIndexStepsPerRow);
    if (m_progress)
        sqlite3_progress_handler(m_conn.get(), kProgressSteps, progressHandler, &state);
    Statement create(m_conn.get(), indexSql(table, index, &*def));
    const int rc = create.step();
    // The handler is removed before the result is checked, so it never fires during later
    // statements.
    sqlite3_progress_handler(m_conn.get(), 0, nullptr, nullptr);
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot add index %1 to %2: %3").arg(index.name, table, m_conn.lastError()));
    Statement ins(m_conn.get(), QStringLiteral("INSERT OR REPLACE INTO kv_indexes(tbl,name,fields,options) VALUES(?,?,?,?)"));
    ins.bindAll({table, index.name, index.fields.join(u';'), qlonglong(index.options)});
    if (ins.step() != SQLITE_DONE || !tx.commit())
        return fail(m_conn.lastError());
    // 100 is reported only after the commit; the handler itself stops at 99.
    if (m_progress)
        m_progress(100);
    return true;
}

// Goes through open, so a locked, newer or write-protected file is refused before VACUUM runs. The
// local db closes its connection when it is destroyed.
bool Database::compactFile(const QString& file, QString* error) {
    Database db;
    db.setFileName(file);
    if (!QFileInfo::exists(file)) {
        if (error)
            *error = QStringLiteral("%1 does not exist").arg(file);
        return false;
    }
    if (!db.open(false, error))
        return false;
    if (db.isReadOnly()) {
        if (error)
            *error = QStringLiteral("%1 cannot be written").arg(file);
        return false;
    }
    return db.m_conn.exec("VACUUM", error) == SQLITE_OK;
}

namespace {

// Copies the rows of one table that can still be read, skipping over
// damaged parts of the table by seeking to later row ids.
qint64 salvageRows(sqlite3* src, sqlite3* dst, const TableDef& def, bool* lost) {
    QStringList cols;
    QStringList marks;
    for (const FieldDef& f : def.fields) {
        cols << quoteIdent(f.name);
        marks << QStringLiteral("?");
    }
    // Reads rows in rowid order from a starting id. When the read stops on damage, the loop
    // restarts past the last row it read.
    Statement read(src, QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid>=? ORDER BY rowid")
                            .arg(cols.join(u','), quoteIdent(def.name)));
    // A conflicting row is ignored instead of failing the statement.
    Statement write(dst, QStringLiteral("INSERT OR IGNORE INTO %1(rowid,%2) VALUES(?,%3)")
                             .arg(quoteIdent(def.name), cols.join(u','), marks.join(u',')));
    if (!read.ok() || !write.ok()) {
        *lost = true;
        return 0;
    }
    // Starting at the smallest rowid avoids stepping up from 1 when the ids begin higher. A failed
    // query keeps 1.
    qint64 from = 1;
    {
        Statement min(src, QStringLiteral("SELECT min(rowid) FROM ") + quoteIdent(def.name));
        if (min.step() == SQLITE_ROW && !min.columnIsNull(0))
            from = min.columnInt(0);
    }
    qint64 copied = 0;
    qint64 skip = 1;
    // At most 256 restarts, however much of the table is damaged.
    for (int attempts = 0; attempts < 256; ++attempts) {
        read.reset();
        read.bind(1, qlonglong(from));
        int rc;
        bool any = false;
        while ((rc = read.step()) == SQLITE_ROW) {
            const qint64 id = read.columnInt(0);
            write.bind(1, qlonglong(id));
            for (int i = 0; i < static_cast<int>(def.fields.size()); ++i) {
                QVariant v = read.column(i + 1);
                const FieldDef& f = def.fields[static_cast<size_t>(i)];
                // A missing value in a required column becomes an empty string, so the NOT NULL
                // column accepts the row.
                if (f.required && v.isNull())
                    v = QString();
                write.bind(i + 2, valueForField(f, v));
            }
            if (write.step() == SQLITE_DONE)
                ++copied;
            else
                *lost = true;
            write.reset();
            from = id + 1;
            any = true;
        }
        if (rc == SQLITE_DONE)
            break;
        *lost = true;
        // Example: a read that stops after row 100 tries 102 next. Each further attempt that reads
        // nothing doubles the jump, to 104, 108, 116. An attempt that read rows resets the jump to
        // 1.
        skip = any ? 1 : skip * 2;
        // Stops rather than let the next starting id overflow.
        if (from > std::numeric_limits<qint64>::max() - skip)
            break;
        from += skip;
    }
    return copied;
}

} // namespace

// Opens the damaged file directly instead of through open, and takes an exclusive lock so nothing
// else writes while it is read; a busy file is refused. The source is rolled back at the end and
// never written. The rows go to file.repair, which then replaces the file. When the check failed
// or rows were lost, a copy is first kept as file.damaged.
bool Database::repairFile(const QString& file, RepairReport* reportOut, QString* errorOut) {
    RepairReport local;
    RepairReport& report = reportOut ? *reportOut : local;
    QString dummy;
    QString& error = errorOut ? *errorOut : dummy;
    if (!QFileInfo::exists(file)) {
        error = QStringLiteral("%1 does not exist").arg(file);
        return false;
    }
    if (!looksLikeDatabase(file)) {
        error = QStringLiteral("%1 is not a database").arg(file);
        return false;
    }
    // The damaged file, read as it is.
    sqlite3* rawSrc = nullptr;
    const QByteArray path = platform::nativePath(file);
    configureSqlite();
    if (sqlite3_open_v2(path.constData(), &rawSrc, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        Connection c(rawSrc);
        error = QStringLiteral("cannot open %1: %2").arg(file, c.lastError());
        return false;
    }
    Connection src(rawSrc);
    registerCollation(rawSrc);
    sqlite3_db_config(rawSrc, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(rawSrc, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    src.exec("PRAGMA locking_mode=EXCLUSIVE");
    if ((src.exec("BEGIN EXCLUSIVE") & 0xff) == SQLITE_BUSY) {
        error = QStringLiteral("%1 is in use").arg(file);
        return false;
    }
    {
        // Without a readable schema there is nothing to save, and the file
        // may not be a database at all: it is left as it is.
        Statement schema(rawSrc, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        const int rc = schema.ok() ? schema.step() : schema.prepareResult();
        if (rc != SQLITE_ROW) {
            error = QStringLiteral("%1 is not a database or its first page is lost").arg(file);
            return false;
        }
    }
    {
        // Collects at most 20 problem lines; "ok" alone means none were found.
        Statement check(rawSrc, QStringLiteral("PRAGMA integrity_check(20)"));
        int rc;
        while ((rc = check.step()) == SQLITE_ROW) {
            const QString line = check.columnText(0);
            if (line != u"ok") {
                report.integrityOk = false;
                report.problems << line;
            }
        }
        if (rc != SQLITE_DONE) {
            report.integrityOk = false;
            report.problems << src.lastError();
        }
    }
    // Definitions come from the definition tables; the schema text of the
    // damaged file is never executed.
    std::vector<TableDef> defs;
    {
        QStringList names;
        Statement st(rawSrc, QStringLiteral("SELECT DISTINCT tbl FROM kv_fields"));
        while (st.step() == SQLITE_ROW)
            names << st.columnText(0);
        for (const QString& n : names) {
            TableDef def;
            def.name = n;
            Statement f(rawSrc, QStringLiteral("SELECT name,type,size,required FROM kv_fields WHERE tbl=? ORDER BY pos"));
            f.bind(1, n);
            // An unknown type code or a reserved name drops the whole table and marks rows as
            // lost. The clamp only keeps the cast inside the enum while the loop finishes.
            bool valid = !reservedName(n);
            while (f.step() == SQLITE_ROW) {
                const qint64 t = f.columnInt(1);
                if (t < 1 || t > 5)
                    valid = false;
                def.fields.push_back({f.columnText(0), static_cast<FieldType>(std::clamp<qint64>(t, 1, 5)),
                                      static_cast<int>(f.columnInt(2)), f.columnInt(3) != 0});
            }
            Statement ix(rawSrc, QStringLiteral("SELECT name,fields,options FROM kv_indexes WHERE tbl=?"));
            ix.bind(1, n);
            while (ix.step() == SQLITE_ROW)
                def.indexes.push_back({ix.columnText(0), ix.columnText(1).split(u';', Qt::SkipEmptyParts),
                                       static_cast<int>(ix.columnInt(2))});
            if (valid && !def.fields.empty())
                defs.push_back(def);
            else
                report.rowsLost = true;
        }
    }
    const QString fresh = file + QStringLiteral(".repair");
    QFile::remove(fresh);
    {
        Database out;
        out.setFileName(fresh);
        // The fresh file goes through open, so it gets the bookkeeping tables and the format
        // number.
        if (!out.open(true, &error) || out.isReadOnly()) {
            QFile::remove(fresh);
            if (error.isEmpty())
                error = QStringLiteral("cannot write beside %1").arg(file);
            return false;
        }
        for (const TableDef& d : defs) {
            // Tables are created without indexes and filled first. Indexes are built after the
            // rows, and an index that fails is recorded among the problems instead of failing the
            // repair.
            TableDef bare = d;
            bare.indexes.clear();
            if (!out.createTable(bare, &error)) {
                out.close();
                QFile::remove(fresh);
                return false;
            }
            Transaction tx(out.handle());
            bool lost = false;
            report.rowsCopied += salvageRows(rawSrc, out.handle(), d, &lost);
            report.rowsLost = report.rowsLost || lost;
            if (!tx.commit()) {
                error = out.m_conn.lastError();
                out.close();
                QFile::remove(fresh);
                return false;
            }
            for (const IndexDef& idx : d.indexes) {
                QString ixError;
                if (!out.addIndex(d.name, idx, &ixError))
                    report.problems << ixError;
            }
        }
    }
    // The source's transaction held the lock the whole time. Rolling back and closing release it
    // before the file is copied and replaced.
    src.exec("ROLLBACK");
    src.close();
    if (!report.integrityOk || report.rowsLost) {
        report.keptDamagedFile = file + QStringLiteral(".damaged");
        QFile::remove(report.keptDamagedFile);
        QFile::copy(file, report.keptDamagedFile);
    }
    // The repaired copy takes the file's place atomically (links, mode and
    // owner kept).
    QString replaceError;
    // The repaired copy takes the file's place in one step, keeping its links, mode and owner.
    if (!platform::replaceFileWithCopy(file, fresh, &replaceError)) {
        QFile::remove(fresh);
        error = QStringLiteral("cannot replace %1: %2").arg(file, replaceError);
        return false;
    }
    QFile::remove(fresh);
    // A -journal file left beside the replaced file is removed.
    QFile::remove(file + QStringLiteral("-journal"));
    return true;
}

} // namespace kv::db
