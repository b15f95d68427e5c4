/*
 * A cursor over one table of a Database: it holds the table's definition, the ordered list of
 * rowids (m_ids) that the current filter, sort order and current index select, and a position in
 * that list. Rows are read lazily, in pages of PageRows rows fetched by rowid into a bounded
 * cache, or the current row alone through a cached statement. Writes go through cached prepared
 * statements and then drop cached values, marking the id list stale only when a row may have left
 * the filter or moved in the order. ensureIds, called first by most readers, reloads a stale list
 * and keeps the current row where it can. open must succeed before rows can be read; filter and
 * order may be set before or after.
 */
#include "library/engine/Table.h"

#include "library/engine/Collation.h"
#include "platform/PathIdentity.h"

#include <QDateTime>

#include <algorithm>

namespace kv::db {

Table::Table(Database& db, QString name) : m_db(db), m_name(std::move(name)) {}

// Records the message in m_error for later callers and copies it to error when given. It always
// returns false, so callers can write return fail(...).
bool Table::fail(const QString& message, QString* error) {
    m_error = message;
    if (error)
        *error = message;
    return false;
}

// The database fills error itself; on failure m_error gets the database's last message.
bool Table::create(const TableDef& def, QString* error) {
    return m_db.createTable(def, error) || fail(m_db.lastError(), nullptr);
}

// A missing definition while the database is locked by another program is reported as that, not as
// a missing table.
bool Table::open(QString* error) {
    close();
    if (!m_db.isOpen())
        return fail(QStringLiteral("the database is not open"), error);
    const std::optional<TableDef> def = m_db.tableDef(m_name);
    if (!def)
        return fail(m_db.readOnlyReason() == Database::ReadOnlyReason::Locked
                        ? QStringLiteral("%1 is in use by another program").arg(m_db.fileName())
                        : QStringLiteral("no table %1").arg(m_name),
                    error);
    // The ORDER BY text and the locate statement depend on the definition, so both are built
    // again; the name takes the definition's spelling.
    m_def = *def;
    m_orderByText.clear();
    m_locateSql = {};
    m_name = m_def.name;
    // A filter given before the table was opened is parsed now.
    if (!m_filterText.isEmpty()) {
        // A filter set before opening that does not parse against the real definition is dropped,
        // and the table opens showing all rows.
        ParsedFilter p = parseFilter(m_filterText, m_def);
        if (p.ok)
            m_parsed = p;
        else {
            m_parsed = ParsedFilter();
            m_filterText.clear();
        }
    }
    // Set before loading because first() and ensureIds do nothing on a closed table.
    m_open = true;
    if (!loadIds()) {
        m_open = false;
        return fail(m_error, error);
    }
    first();
    return true;
}

// Drops every cache, the position and any pending edit, and marks the ids stale; the filter text,
// sort order and current index are kept for the next open.
void Table::close() noexcept {
    m_insertSql.clear();
    m_updateSql.clear();
    m_rowCacheId = 0;
    m_rowCache.clear();
    m_open = false;
    m_editing = false;
    m_ids.clear();
    m_pages.clear();
    m_pageOrder.clear();
    m_pos = -1;
    m_curId = 0;
    m_eof = m_bof = true;
    m_stale = true;
}

// Cached values are keyed by row number or rowid and become wrong after any write. With idsToo the
// id list is also reloaded at the next ensureIds; the position itself is not touched.
void Table::invalidate(bool idsToo) {
    m_pages.clear();
    m_pageOrder.clear();
    m_rowCacheId = 0;
    m_rowCache.clear();
    if (idsToo)
        m_stale = true;
}

QString Table::selectColumns() const {
    QStringList cols;
    for (const FieldDef& f : m_def.fields)
        cols << quoteIdent(f.name);
    return cols.join(u',');
}

// The order is the sort fields, then the fields of the current index, then rowid, so rows equal in
// every key still have one fixed order between reloads. For example, sorting by Title with an
// exact index on Title gives ORDER BY "Title" COLLATE <NoCaseCollation>,"Title" COLLATE
// BINARY,rowid.
QString Table::orderBy() const {
    // Built again only after the definition, the sort order or the current
    // index changed.
    if (!m_orderByText.isEmpty())
        return m_orderByText;
    QStringList parts;
    for (const SortField& sf : m_sortOrder) {
        const int fi = m_def.fieldIndex(sf.field);
        if (fi < 0)
            continue;
        const FieldDef& f = m_def.fields[static_cast<size_t>(fi)];
        QString c = quoteIdent(f.name);
        // Text fields sort case-insensitively, like the text comparisons of the filter.
        if (f.type == FieldType::String)
            c += QStringLiteral(" COLLATE ") + QLatin1String(NoCaseCollation);
        if (sf.descending)
            c += QStringLiteral(" DESC");
        parts << c;
        // A field with an exact index of its own: texts equal but for case
        // follow in the order of their bytes, so that the index serves the
        // whole order.
        if (f.type == FieldType::String &&
            std::any_of(m_def.indexes.begin(), m_def.indexes.end(), [&](const IndexDef& d) {
                return (d.options & IndexExactText) && d.fields.size() == 1 &&
                       d.fields.front().compare(f.name, Qt::CaseInsensitive) == 0;
            }))
            parts << quoteIdent(f.name) + QStringLiteral(" COLLATE BINARY") +
                         (sf.descending ? QStringLiteral(" DESC") : QString());
    }
    // Only the first entry of m_currentIndexFields is used; setCurrentIndex stores one.
    if (!m_currentIndexFields.empty()) {
        for (const QString& f : m_currentIndexFields.front().fields) {
            const int fi = m_def.fieldIndex(f);
            if (fi < 0)
                continue;
            QString c = quoteIdent(m_def.fields[static_cast<size_t>(fi)].name);
            if (m_def.fields[static_cast<size_t>(fi)].type == FieldType::String)
                c += QStringLiteral(" COLLATE ") + QLatin1String(NoCaseCollation);
            parts << c;
        }
        // Keys equal but for case follow each other in the order of their
        // bytes, as an exact index holds them.
        if (m_currentIndexFields.front().options & IndexExactText)
            for (const QString& f : m_currentIndexFields.front().fields) {
                const int fi = m_def.fieldIndex(f);
                if (fi >= 0 && m_def.fields[static_cast<size_t>(fi)].type == FieldType::String)
                    parts << quoteIdent(m_def.fields[static_cast<size_t>(fi)].name) + QStringLiteral(" COLLATE BINARY");
            }
    }
    parts << QStringLiteral("rowid");
    m_orderByText = QStringLiteral(" ORDER BY ") + parts.join(u',');
    return m_orderByText;
}

// Reads every value of one field in the table's current order and filter, converted as row values
// are and then to text. The cursor and id list are untouched; a closed table, a bad field number
// or a failed prepare gives an empty list.
QStringList Table::columnTexts(int field) {
    QStringList out;
    if (!m_open || field < 0 || field >= static_cast<int>(m_def.fields.size()))
        return out;
    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(quoteIdent(m_def.fields[static_cast<size_t>(field)].name), quoteIdent(m_name));
    const bool useFilter = m_filtered && m_parsed.ok;
    if (useFilter)
        sql += QStringLiteral(" WHERE ") + m_parsed.where;
    sql += orderBy();
    Statement st(m_db.handle(), sql);
    if (!st.ok()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
             nullptr);
        return out;
    }
    if (useFilter)
        st.bindAll(m_parsed.binds);
    while (st.step() == SQLITE_ROW)
        out << fromStored(field, st.column(0)).toString();
    return out;
}

// The new ids go into a separate vector that is swapped in only after the whole read succeeded, so
// a failure leaves the previous list and position.
bool Table::loadIds() {
    QString sql = QStringLiteral("SELECT rowid FROM ") + quoteIdent(m_name);
    const bool useFilter = m_filtered && m_parsed.ok;
    if (useFilter)
        sql += QStringLiteral(" WHERE ") + m_parsed.where;
    sql += orderBy();
    Statement st(m_db.handle(), sql);
    if (!st.ok())
        return fail(QStringLiteral("cannot read %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    nullptr);
    if (useFilter)
        st.bindAll(m_parsed.binds);
    const ProgressFn& progress = m_db.progress();
    qint64 total = 0;
    // The total counts the whole table without the filter, so with a filter the percentage stays
    // below the real share.
    if (progress) {
        Statement count(m_db.handle(), QStringLiteral("SELECT count(*) FROM ") + quoteIdent(m_name));
        if (count.step() == SQLITE_ROW)
            total = count.columnInt(0);
    }
    std::vector<qint64> ids;
    ids.reserve(m_ids.size());
    int rc;
    int lastPercent = -1;
    while ((rc = st.step()) == SQLITE_ROW) {
        ids.push_back(st.columnInt(0));
        // Progress is checked every 16384 rows and capped at 99: with 100000 rows in total, the
        // first report is 16 after 16384 rows.
        if (progress && total > 0 && (ids.size() & 0x3fff) == 0) {
            const int percent = static_cast<int>(std::min<qint64>(99, static_cast<qint64>(ids.size()) * 100 / total));
            if (percent != lastPercent)
                progress(lastPercent = percent);
        }
    }
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot read %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    nullptr);
    m_ids.swap(ids);
    m_stale = false;
    // Cached pages are indexed by row number, which the new list may have changed.
    invalidate(false);
    return true;
}

// After a reload the same rowid stays current if it is still listed. Otherwise the old position is
// clamped to the new list, so position 7 with 5 rows left becomes row 4; an empty list gives -1.
bool Table::ensureIds() {
    if (!m_open)
        return false;
    if (!m_stale)
        return true;
    const qint64 cur = m_curId;
    const int oldPos = m_pos;
    if (!loadIds())
        return false;
    if (m_ids.empty()) {
        setPosition(-1);
        return true;
    }
    const auto it = std::find(m_ids.begin(), m_ids.end(), cur);
    if (it != m_ids.end())
        setPosition(static_cast<int>(it - m_ids.begin()));
    else
        setPosition(std::clamp(oldPos, 0, static_cast<int>(m_ids.size()) - 1));
    return true;
}

bool Table::refresh() {
    if (!m_open)
        return false;
    m_stale = true;
    return ensureIds();
}

// Only the position and current rowid are set; callers set eof and bof, except for an empty list
// or negative row, which sets both.
void Table::setPosition(int row) {
    if (row < 0 || m_ids.empty()) {
        m_pos = -1;
        m_curId = 0;
        m_eof = m_bof = true;
        return;
    }
    m_pos = row;
    m_curId = m_ids[static_cast<size_t>(row)];
}

// Blank text removes the filter and rereads only when the table is open and filtering is on. A
// filter is parsed as soon as a definition is known; before that it is stored as text and parsed
// by open.
bool Table::setFilter(const QString& expression, QString* error) {
    if (expression.trimmed().isEmpty()) {
        m_filterText.clear();
        m_parsed = ParsedFilter();
        if (m_open && m_filtered)
            return refresh();
        return true;
    }
    if (m_open || !m_def.fields.empty()) {
        ParsedFilter p = parseFilter(expression, m_def);
        if (!p.ok)
            return fail(p.error, error);
        const ParsedFilter before = m_parsed;
        const QString beforeText = m_filterText;
        m_parsed = p;
        m_filterText = expression;
        if (m_open && m_filtered) {
            m_stale = true;
            // The filter parsed but the engine may still reject the SQL. The previous filter is
            // then restored and reloaded, and the engine's message is returned.
            if (!ensureIds()) {
                // The engine refused it after all: the previous rows stay.
                m_parsed = before;
                m_filterText = beforeText;
                // Saved first because the second ensureIds can overwrite m_error.
                const QString msg = m_error;
                m_stale = true;
                ensureIds();
                return fail(msg, error);
            }
            first();
        }
        return true;
    }
    // Not opened yet: parsed when the table opens.
    m_filterText = expression;
    return true;
}

// Switching filtering on or off always moves to the first row of the new list.
void Table::setFiltered(bool on) {
    if (on == m_filtered)
        return;
    m_filtered = on;
    if (m_open) {
        m_stale = true;
        ensureIds();
        first();
    }
}

// The current index no longer exists, so it is forgotten and the order is built again without it.
bool Table::dropAllIndexes(QString* error) {
    if (!checkWritable(error))
        return false;
    if (!m_db.dropAllIndexes(m_name, error))
        return fail(m_db.lastError(), nullptr);
    m_currentIndex.clear();
    m_currentIndexFields.clear();
    m_orderByText.clear();
    return true;
}

// The definition's index list is read again so that orderBy sees the options of the new index.
bool Table::addIndex(const IndexDef& index, QString* error) {
    if (!checkWritable(error))
        return false;
    if (!m_db.addIndex(m_name, index, error))
        return fail(m_db.lastError(), nullptr);
    if (m_open)
        if (auto d = m_db.tableDef(m_name))
            m_def.indexes = d->indexes;
    return true;
}

// The name is matched case-insensitively against the database's index list and stored in its own
// spelling; an empty name clears the current index. When open, the ids are reloaded and the
// current row kept.
bool Table::setCurrentIndex(const QString& index) {
    if (index.isEmpty()) {
        m_currentIndex.clear();
        m_currentIndexFields.clear();
        m_orderByText.clear();
    } else {
        const std::vector<IndexDef> all = m_db.indexes(m_name);
        const auto it = std::find_if(all.begin(), all.end(), [&](const IndexDef& d) {
            return d.name.compare(index, Qt::CaseInsensitive) == 0;
        });
        if (it == all.end())
            return fail(QStringLiteral("no index %1 on %2").arg(index, m_name), nullptr);
        m_currentIndex = it->name;
        m_currentIndexFields = {*it};
        m_orderByText.clear();
    }
    if (m_open) {
        m_stale = true;
        ensureIds();
    }
    return true;
}

// Unknown fields are rejected only once the definition is known; before that any names are
// accepted and orderBy skips those it cannot find.
bool Table::setSortOrder(const std::vector<SortField>& order) {
    for (const SortField& sf : order)
        if (m_def.fieldIndex(sf.field) < 0 && !m_def.fields.empty())
            return fail(QStringLiteral("no field %1 in %2").arg(sf.field, m_name), nullptr);
    m_sortOrder = order;
    m_orderByText.clear();
    if (m_open) {
        m_stale = true;
        ensureIds();
    }
    return true;
}

int Table::recordCount() {
    ensureIds();
    return static_cast<int>(m_ids.size());
}

int Table::recNo() {
    ensureIds();
    return m_pos;
}

// Any pending edit is dropped, not posted, as in every move.
bool Table::first() {
    ensureIds();
    cancel();
    m_bof = true;
    m_eof = m_ids.empty();
    setPosition(m_ids.empty() ? -1 : 0);
    // Set again after setPosition so that a non-empty table ends with bof only and an empty one
    // with both flags.
    m_bof = true;
    m_eof = m_ids.empty();
    return !m_ids.empty();
}

// eof is set even though the cursor stands on a row; bof only when the table is empty.
bool Table::last() {
    ensureIds();
    cancel();
    setPosition(m_ids.empty() ? -1 : static_cast<int>(m_ids.size()) - 1);
    m_eof = true;
    m_bof = m_ids.empty();
    return !m_ids.empty();
}

// At the last row the cursor stays where it is and only eof is set.
bool Table::next() {
    ensureIds();
    cancel();
    if (m_pos + 1 >= static_cast<int>(m_ids.size())) {
        m_eof = true;
        return false;
    }
    setPosition(m_pos + 1);
    m_bof = false;
    m_eof = false;
    return true;
}

bool Table::prior() {
    ensureIds();
    cancel();
    if (m_pos <= 0) {
        m_bof = true;
        return false;
    }
    setPosition(m_pos - 1);
    m_bof = false;
    m_eof = false;
    return true;
}

// An out-of-range row leaves the position as it was, though a pending edit has already been
// dropped.
bool Table::moveTo(int row) {
    ensureIds();
    cancel();
    if (row < 0 || row >= static_cast<int>(m_ids.size()))
        return false;
    setPosition(row);
    m_bof = m_eof = false;
    return true;
}

// Converts a stored value to the field's type: NULL integers read as 0, NULL booleans as false,
// and NULL texts, date-times and blobs as empty values of their type.
QVariant Table::fromStored(int field, const QVariant& v) const {
    const FieldDef& f = m_def.fields[static_cast<size_t>(field)];
    switch (f.type) {
    case FieldType::String: return v.isNull() ? QString() : v.toString();
    case FieldType::Integer: return static_cast<qlonglong>(v.toLongLong());
    case FieldType::Boolean: return v.toLongLong() != 0;
    case FieldType::DateTime: return v.isNull() ? QDateTime() : dateTimeFromStored(v.toString());
    case FieldType::Blob: return v.isNull() ? QByteArray() : v.toByteArray();
    }
    return v;
}

// Row r lies in page r / PageRows, so row 2*PageRows+3 is slot 3 of page 2. The SELECT always has
// PageRows placeholders, so one SQL text serves every page; a short last page binds NULL to the
// rest, which matches no rowid.
const QVariantList* Table::rowValues(int row) {
    if (!ensureIds() || row < 0 || row >= static_cast<int>(m_ids.size()))
        return nullptr;
    const int page = row / PageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        const int begin = page * PageRows;
        const int end = std::min<int>(begin + PageRows, static_cast<int>(m_ids.size()));
        QString marks;
        for (int i = 0; i < PageRows; ++i)
            marks += i ? QStringLiteral(",?") : QStringLiteral("?");
        Statement st(m_db.handle(), QStringLiteral("SELECT rowid,%1 FROM %2 WHERE rowid IN (%3)")
                                        .arg(selectColumns(), quoteIdent(m_name), marks));
        if (!st.ok())
            return nullptr;
        for (int i = 0; i < PageRows; ++i)
            st.bind(i + 1, begin + i < end ? QVariant(qlonglong(m_ids[static_cast<size_t>(begin + i)])) : QVariant());
        // SQLite returns rows in any order, so they are mapped back to the list order by rowid. A
        // row deleted since the list was read stays an empty slot, for which nullptr is returned.
        std::unordered_map<qint64, QVariantList> byId;
        const int n = static_cast<int>(m_def.fields.size());
        while (st.step() == SQLITE_ROW) {
            QVariantList values;
            values.reserve(n);
            for (int c = 0; c < n; ++c)
                values << fromStored(c, st.column(c + 1));
            byId.emplace(st.columnInt(0), std::move(values));
        }
        std::vector<QVariantList> rows(static_cast<size_t>(end - begin));
        for (int i = begin; i < end; ++i) {
            auto found = byId.find(m_ids[static_cast<size_t>(i)]);
            if (found != byId.end())
                rows[static_cast<size_t>(i - begin)] = std::move(found->second);
        }
        // When MaxPages pages are held, the page loaded earliest is dropped; a page that is read
        // again keeps its place in that queue.
        if (m_pages.size() >= MaxPages) {
            m_pages.erase(m_pageOrder.front());
            m_pageOrder.pop_front();
        }
        m_pageOrder.push_back(page);
        it = m_pages.emplace(page, std::move(rows)).first;
    }
    const QVariantList& r = it->second[static_cast<size_t>(row - page * PageRows)];
    return r.isEmpty() ? nullptr : &r;
}

// Uses the row's page when it is already loaded, then a one-row cache keyed by rowid, and only
// then reads the single row through the database's cached statement.
const QVariantList* Table::currentValues() {
    if (!ensureIds() || m_pos < 0 || m_pos >= static_cast<int>(m_ids.size()))
        return nullptr;
    if (m_pages.count(m_pos / PageRows))
        return rowValues(m_pos);
    if (m_rowCacheId == m_curId && !m_rowCache.isEmpty())
        return &m_rowCache;
    if (m_rowSql.isEmpty())
        m_rowSql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(selectColumns(), quoteIdent(m_name));
    Statement& st = m_db.cachedStatement(m_rowSql);
    st.bind(1, qlonglong(m_curId));
    QVariantList values;
    if (st.step() == SQLITE_ROW) {
        const int n = static_cast<int>(m_def.fields.size());
        values.reserve(n);
        for (int c = 0; c < n; ++c)
            values << fromStored(c, st.column(c));
    }
    // The shared statement is reset at once so that the next caller can bind it again.
    st.reset();
    if (values.isEmpty())
        return nullptr;
    m_rowCache = std::move(values);
    m_rowCacheId = m_curId;
    return &m_rowCache;
}

// Reads through the page cache without moving the cursor; a bad field or row gives a null
// QVariant.
QVariant Table::valueAt(int row, int field) {
    if (field < 0 || field >= static_cast<int>(m_def.fields.size()))
        return QVariant();
    const QVariantList* r = rowValues(row);
    return r ? r->at(field) : QVariant();
}

// While editing, the edit buffer is returned, so unposted changes are seen.
QVariant Table::value(int field) {
    if (field < 0 || field >= static_cast<int>(m_def.fields.size()))
        return QVariant();
    if (m_editing)
        return m_editBuffer.at(field);
    const QVariantList* r = currentValues();
    return r ? r->at(field) : QVariant();
}

QVariant Table::value(const QString& field) {
    return value(m_def.fieldIndex(field));
}

QVariantList Table::record() {
    if (m_editing)
        return m_editBuffer;
    const QVariantList* r = currentValues();
    return r ? *r : QVariantList();
}

// An open database is enough even when the table itself is not open, which suits the writers that
// need no cursor.
bool Table::checkWritable(QString* error) {
    if (!m_open && !m_db.isOpen())
        return fail(QStringLiteral("the table %1 is not open").arg(m_name), error);
    if (isReadOnly())
        return fail(QStringLiteral("the table %1 is read-only").arg(m_name), error);
    return true;
}

// Produces one stored value per defined field in definition order: missing inputs count as null
// and extra ones are ignored. Since texts become "" rather than NULL, a required text field fails
// on "" as well.
bool Table::prepareValues(const QVariantList& in, QVariantList& out, QString* error) {
    out.clear();
    for (size_t i = 0; i < m_def.fields.size(); ++i) {
        const FieldDef& f = m_def.fields[i];
        const QVariant v = static_cast<qsizetype>(i) < in.size() ? in.at(static_cast<qsizetype>(i)) : QVariant();
        QVariant stored = valueForField(f, v);
        if (f.type == FieldType::String && stored.isNull())
            stored = QString(QLatin1String("")); // texts are never NULL
        if (f.required && (stored.isNull() || (f.type == FieldType::String && stored.toString().isEmpty())))
            return fail(QStringLiteral("the field %1 of %2 needs a value").arg(f.name, m_name), error);
        out << stored;
    }
    return true;
}

bool Table::append(const QVariantList& values, QString* error) {
    if (!m_open)
        return fail(QStringLiteral("the table %1 is not open").arg(m_name), error);
    if (!checkWritable(error))
        return false;
    cancel();
    QVariantList stored;
    if (!prepareValues(values, stored, error))
        return false;
    // One prepared statement serves every append (imports add thousands).
    if (m_insertSql.isEmpty()) {
        QStringList marks;
        for (size_t i = 0; i < m_def.fields.size(); ++i)
            marks << QStringLiteral("?");
        m_insertSql = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)").arg(quoteIdent(m_name), selectColumns(), marks.join(u','));
    }
    Statement& insert = m_db.cachedStatement(m_insertSql);
    insert.bindAll(stored);
    const int rc = insert.step();
    insert.reset();
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot add to %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    error);
    // The new row becomes current; the row list is read again when next used.
    m_curId = sqlite3_last_insert_rowid(m_db.handle());
    m_pos = static_cast<int>(m_ids.size());
    m_eof = m_bof = false;
    invalidate(true);
    return true;
}

// The original values are kept so that post can tell which fields changed.
bool Table::edit() {
    if (m_editing)
        return true;
    if (!m_open || isReadOnly())
        return fail(QStringLiteral("the table %1 is read-only").arg(m_name), nullptr);
    const QVariantList* r = currentValues();
    if (!r)
        return fail(QStringLiteral("no current row in %1").arg(m_name), nullptr);
    m_editBuffer = *r;
    m_editOriginal = *r;
    m_editing = true;
    return true;
}

// The value is kept as given; conversion and the required check happen at post.
bool Table::setValue(int field, const QVariant& value) {
    if (!m_editing || field < 0 || field >= static_cast<int>(m_def.fields.size()))
        return false;
    m_editBuffer[field] = value;
    return true;
}

bool Table::setValue(const QString& field, const QVariant& value) {
    return setValue(m_def.fieldIndex(field), value);
}

void Table::cancel() {
    m_editing = false;
    m_editBuffer.clear();
    m_editOriginal.clear();
}

// Under an active filter any change counts, since the row may leave it. Otherwise only a change to
// a field of the sort order or of the current index can move the row.
bool Table::idsDependOn(const std::vector<int>& changed) const {
    if (changed.empty())
        return false;
    if (m_filtered && m_parsed.ok && !m_filterText.isEmpty())
        return true;
    const auto touched = [&](const QString& field) {
        const int fi = m_def.fieldIndex(field);
        return fi >= 0 && std::find(changed.begin(), changed.end(), fi) != changed.end();
    };
    for (const SortField& sf : m_sortOrder)
        if (touched(sf.field))
            return true;
    for (const IndexDef& idx : m_currentIndexFields)
        for (const QString& f : idx.fields)
            if (touched(f))
                return true;
    return false;
}

// Writes every field of the current row. The original values are converted the same way as the new
// ones, so a text that only differed by its cut does not count as changed.
bool Table::post(QString* error) {
    if (!m_editing)
        return true;
    if (!checkWritable(error))
        return false;
    QVariantList stored;
    if (!prepareValues(m_editBuffer, stored, error))
        return false;
    if (m_updateSql.isEmpty()) {
        QStringList sets;
        for (const FieldDef& f : m_def.fields)
            sets << quoteIdent(f.name) + QStringLiteral("=?");
        m_updateSql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(quoteIdent(m_name), sets.join(u','));
    }
    Statement& st = m_db.cachedStatement(m_updateSql);
    st.bindAll(stored);
    st.bind(static_cast<int>(stored.size()) + 1, qlonglong(m_curId));
    const int rc = st.step();
    st.reset();
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot write to %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    error);
    // The fields whose stored value changed.
    std::vector<int> changed;
    QVariantList before;
    if (m_editOriginal.size() == static_cast<qsizetype>(m_def.fields.size()) &&
        prepareValues(m_editOriginal, before, nullptr)) {
        for (int i = 0; i < static_cast<int>(stored.size()); ++i)
            if (before.at(i) != stored.at(i))
                changed.push_back(i);
    } else {
        for (int i = 0; i < static_cast<int>(stored.size()); ++i)
            changed.push_back(i);
    }
    m_editing = false;
    m_editBuffer.clear();
    m_editOriginal.clear();
    // The row may have left the filter or moved in the order; otherwise only
    // its values are read again.
    invalidate(idsDependOn(changed));
    return true;
}

// Writes some fields of the row with the given rowid, which need not be current. Each set of field
// numbers gets its own UPDATE text, of which 16 are kept, the oldest dropped first. For example,
// with the order on Artist, writing Artist and Rating reads only the old Artist; if it is
// unchanged, only cached values are dropped.
bool Table::writeFields(Bookmark id, const std::vector<int>& fields, const QVariantList& values, QString* error) {
    if (!checkWritable(error))
        return false;
    const int nFields = static_cast<int>(m_def.fields.size());
    if (id == 0 || fields.empty() || static_cast<qsizetype>(fields.size()) != values.size())
        return fail(QStringLiteral("nothing to write to %1").arg(m_name), error);
    QVariantList stored;
    stored.reserve(values.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const int fi = fields[i];
        if (fi < 0 || fi >= nFields)
            return fail(QStringLiteral("no field %1 in %2").arg(fi).arg(m_name), error);
        const FieldDef& f = m_def.fields[static_cast<size_t>(fi)];
        QVariant v = valueForField(f, values.at(static_cast<qsizetype>(i)));
        if (f.type == FieldType::String && v.isNull())
            v = QString(QLatin1String("")); // texts are never NULL
        if (f.required && (v.isNull() || (f.type == FieldType::String && v.toString().isEmpty())))
            return fail(QStringLiteral("the field %1 of %2 needs a value").arg(f.name, m_name), error);
        stored.emplace_back(std::move(v));
    }
    // The statement text of each set of fields is built once.
    auto sql = std::find_if(m_writeSql.begin(), m_writeSql.end(), [&](const auto& e) { return e.first == fields; });
    if (sql == m_writeSql.end()) {
        QString sets;
        for (const int fi : fields) {
            if (!sets.isEmpty())
                sets += u',';
            sets += quoteIdent(m_def.fields[static_cast<size_t>(fi)].name) + QStringLiteral("=?");
        }
        if (m_writeSql.size() >= 16)
            m_writeSql.erase(m_writeSql.begin());
        m_writeSql.emplace_back(fields, QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(quoteIdent(m_name), sets));
        sql = m_writeSql.end() - 1;
    }
    // The written fields the row order depends on, with their values before
    // the write.
    std::vector<int> ordering;
    // Under an active filter every written field may take the row out of the filter, so each
    // counts.
    if (m_filtered && m_parsed.ok && !m_filterText.isEmpty()) {
        for (size_t i = 0; i < fields.size(); ++i)
            ordering.push_back(static_cast<int>(i));
    } else {
        // The fields of the sort order and of the current index, each looked
        // up once (as idsDependOn does for one field).
        std::vector<char> orders(static_cast<size_t>(nFields), 0);
        const auto mark = [&](const QString& field) {
            const int fi = m_def.fieldIndex(field);
            if (fi >= 0)
                orders[static_cast<size_t>(fi)] = 1;
        };
        for (const SortField& sf : m_sortOrder)
            mark(sf.field);
        for (const IndexDef& idx : m_currentIndexFields)
            for (const QString& f : idx.fields)
                mark(f);
        for (size_t i = 0; i < fields.size(); ++i)
            if (orders[static_cast<size_t>(fields[i])])
                ordering.push_back(static_cast<int>(i));
    }
    QVariantList before;
    if (!ordering.empty()) {
        std::vector<int> orderingFields;
        orderingFields.reserve(ordering.size());
        for (const int i : ordering)
            orderingFields.push_back(fields[static_cast<size_t>(i)]);
        auto readSql = std::find_if(m_beforeSql.begin(), m_beforeSql.end(),
                                    [&](const auto& e) { return e.first == orderingFields; });
        if (readSql == m_beforeSql.end()) {
            QString cols;
            for (const int fi : orderingFields) {
                if (!cols.isEmpty())
                    cols += u',';
                cols += quoteIdent(m_def.fields[static_cast<size_t>(fi)].name);
            }
            if (m_beforeSql.size() >= 16)
                m_beforeSql.erase(m_beforeSql.begin());
            m_beforeSql.emplace_back(orderingFields,
                                     QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(cols, quoteIdent(m_name)));
            readSql = m_beforeSql.end() - 1;
        }
        // The old values are read before the write; the comparison after the write decides whether
        // the id list is reloaded.
        Statement& read = m_db.cachedStatement(readSql->second);
        read.bind(1, qlonglong(id));
        if (read.step() == SQLITE_ROW)
            for (int c = 0; c < static_cast<int>(ordering.size()); ++c)
                before << read.column(c);
        read.reset();
    }
    Statement& st = m_db.cachedStatement(sql->second);
    st.bindAll(stored);
    st.bind(static_cast<int>(stored.size()) + 1, qlonglong(id));
    const int rc = st.step();
    st.reset();
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot write to %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    error);
    // A pending edit of the same row holds the old values, so it is dropped.
    if (m_editing && id == m_curId)
        cancel();
    // The row moves when any ordering field's old value differs from the new one, or when no old
    // value could be read. A NULL old text counts as "", as texts are stored.
    bool moves = false;
    for (size_t c = 0; c < ordering.size() && !moves; ++c) {
        const int i = ordering[c];
        const FieldDef& f = m_def.fields[static_cast<size_t>(fields[static_cast<size_t>(i)])];
        QVariant old = static_cast<qsizetype>(c) < before.size() ? before.at(static_cast<qsizetype>(c)) : QVariant();
        if (f.type == FieldType::String && old.isNull())
            old = QString(QLatin1String(""));
        moves = static_cast<qsizetype>(c) >= before.size() || old != stored.at(i);
    }
    invalidate(moves);
    return true;
}

// Removes the rowid from the list directly instead of reloading. The same position then holds the
// next row, or the new last row: deleting row 4 of 5 leaves row 3.
bool Table::deleteCurrent(QString* error) {
    cancel();
    if (!checkWritable(error))
        return false;
    ensureIds();
    if (m_pos < 0)
        return fail(QStringLiteral("no current row in %1").arg(m_name), error);
    Statement& st = m_db.cachedStatement(QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(quoteIdent(m_name)));
    st.bind(1, qlonglong(m_curId));
    const int rc = st.step();
    st.reset();
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("cannot delete from %1: %2").arg(m_name, QString::fromUtf8(sqlite3_errmsg(m_db.handle()))),
                    error);
    m_ids.erase(m_ids.begin() + m_pos);
    // The page slots after the deleted row have shifted by one, so the pages are dropped.
    invalidate(false);
    if (m_ids.empty())
        setPosition(-1);
    else
        setPosition(std::min<int>(m_pos, static_cast<int>(m_ids.size()) - 1));
    m_eof = m_ids.empty();
    return true;
}

// The current rowid, or 0 when there is no current row; unlike a row number it stays valid across
// reloads and reorders.
Table::Bookmark Table::bookmark() {
    ensureIds();
    return m_pos >= 0 ? m_curId : 0;
}

Table::Bookmark Table::bookmarkAt(int row) {
    if (!ensureIds() || row < 0 || row >= static_cast<int>(m_ids.size()))
        return 0;
    return m_ids[static_cast<size_t>(row)];
}

// A linear search of the id list; 0 or a rowid outside the filter gives -1.
int Table::rowOfBookmark(Bookmark b) {
    if (!ensureIds() || b == 0)
        return -1;
    const auto it = std::find(m_ids.begin(), m_ids.end(), b);
    return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

bool Table::bookmarkValid(Bookmark b) {
    ensureIds();
    return b != 0 && std::find(m_ids.begin(), m_ids.end(), b) != m_ids.end();
}

bool Table::gotoBookmark(Bookmark b) {
    ensureIds();
    cancel();
    const auto it = std::find(m_ids.begin(), m_ids.end(), b);
    if (b == 0 || it == m_ids.end())
        return false;
    setPosition(static_cast<int>(it - m_ids.begin()));
    m_eof = m_bof = false;
    return true;
}

// Moves to the first row, in the current order and within the filter, whose field equals the
// value. The value is converted with a copy of the field that has no size and is not required, so
// a long key is not cut. On no match the cursor stays where it was.
bool Table::locate(const QString& field, const QVariant& value, bool caseInsensitive) {
    if (!ensureIds())
        return false;
    const int fi = m_def.fieldIndex(field);
    if (fi < 0)
        return fail(QStringLiteral("no field %1 in %2").arg(field, m_name), nullptr);
    const FieldDef& f = m_def.fields[static_cast<size_t>(fi)];
    QVariantList binds;
    const QVariant stored = valueForField(FieldDef{f.name, f.type, 0, false}, value);
    binds << stored;
    // A case-sensitive text search binds the value twice, once for each condition, and the
    // filter's values follow, in the order their placeholders appear in the SQL.
    if (f.type == FieldType::String && !caseInsensitive)
        binds << stored;
    const bool filtered = m_filtered && m_parsed.ok;
    if (filtered)
        binds << m_parsed.binds;
    // The statement text is built again only when what it is made of changed.
    LocateSql& last = m_locateSql;
    const QString order = orderBy();
    // The statement text is built again only when the field, the case mode, the filter or the
    // order differs from the last search.
    if (last.sql.isEmpty() || last.field != fi || last.caseInsensitive != caseInsensitive ||
        last.filtered != filtered || (filtered && last.where != m_parsed.where) || last.orderBy != order) {
        const QString col = quoteIdent(f.name);
        QString cond;
        if (f.type == FieldType::String) {
            // A case-sensitive match must be equal under both the case-insensitive collation and
            // BINARY.
            cond = col + QStringLiteral("=? COLLATE ") + QLatin1String(NoCaseCollation);
            if (!caseInsensitive)
                cond += QStringLiteral(" AND ") + col + QStringLiteral("=? COLLATE BINARY");
        } else {
            cond = col + QStringLiteral("=?");
        }
        QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE (%2)").arg(quoteIdent(m_name), cond);
        if (filtered)
            sql += QStringLiteral(" AND (") + m_parsed.where + u')';
        sql += order + QStringLiteral(" LIMIT 1");
        last = {fi, caseInsensitive, filtered, filtered ? m_parsed.where : QString(), order, sql};
    }
    Statement& st = m_db.cachedStatement(last.sql);
    st.bindAll(binds);
    const bool found = st.step() == SQLITE_ROW;
    const qint64 id = found ? st.columnInt(0) : 0;
    st.reset();
    return found && gotoBookmark(id);
}

// Reads resultField at the first row whose key matches, then returns to the saved rowid, or to the
// saved position when that row is gone. Any pending edit is dropped, and no match gives a null
// QVariant.
QVariant Table::lookup(const QString& keyField, const QVariant& key, const QString& resultField, bool caseInsensitive) {
    const Bookmark keep = bookmark();
    const int keepPos = m_pos;
    QVariant result;
    if (locate(keyField, key, caseInsensitive))
        result = value(resultField);
    if (!gotoBookmark(keep) && keepPos >= 0)
        moveTo(keepPos);
    return result;
}

// Tries the exact bytes first and retries case-insensitively only when platform::nameFoldsCase
// holds for the path.
bool Table::locatePath(const QString& field, const QString& path) {
    return locate(field, path, false) || (platform::nameFoldsCase(path) && locate(field, path, true));
}

QVariant Table::lookupPath(const QString& keyField, const QString& path, const QString& resultField) {
    const Bookmark keep = bookmark();
    const int keepPos = m_pos;
    QVariant result;
    if (locatePath(keyField, path))
        result = value(resultField);
    if (!gotoBookmark(keep) && keepPos >= 0)
        moveTo(keepPos);
    return result;
}

} // namespace kv::db
