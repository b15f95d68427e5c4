#pragma once

#include "library/engine/Database.h"
#include "library/engine/FilterExpression.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv::db {

// A cursor over one table of a database: the rows that pass the filter, in
// the order of the current index, with a current row.
//
// The table holds the row ids of its rows and loads their values a page at
// a time, so a grid can scroll through 100,000 rows with a few hundred
// queries. Writes go to the file at once; inside a transaction of the
// database (`Database::transaction`) many writes cost one commit.
class Table {
public:
    using Bookmark = qint64; // a row id; 0 is no bookmark

    // One column of a grid's sort order.
    struct SortField {
        QString field;
        bool descending = false;
    };

    Table(Database& db, QString name);
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const QString& name() const { return m_name; }
    Database& database() const { return m_db; }
    const TableDef& def() const { return m_def; }
    int fieldIndex(const QString& field) const { return m_def.fieldIndex(field); }

    bool exists() const { return m_db.tableExists(m_name); }
    bool create(const TableDef& def, QString* error = nullptr);

    // Loads the definition and the rows. False when the table is missing or
    // its rows cannot be read (for example while another process holds the
    // file); the table then stays closed.
    bool open(QString* error = nullptr);
    void close() noexcept;
    bool isOpen() const { return m_open; }
    bool refresh();

    // Read-only: the database is, or the flag is set. Clearing the flag
    // only takes when the database can be written.
    bool isReadOnly() const { return m_readOnlyFlag || m_db.isReadOnly(); }
    void setReadOnly(bool on) { m_readOnlyFlag = on; }

    // Filter. An expression that does not parse is refused with a message
    // and the previous filter and rows stay.
    bool setFilter(const QString& expression, QString* error = nullptr);
    const QString& filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool filtered() const { return m_filtered; }

    // Indexes.
    std::vector<IndexDef> indexes() const { return m_db.indexes(m_name); }
    bool dropAllIndexes(QString* error = nullptr);
    bool addIndex(const IndexDef& index, QString* error = nullptr);
    // Orders the rows by an index of the table ("" = the order of insertion).
    bool setCurrentIndex(const QString& index);
    const QString& currentIndex() const { return m_currentIndex; }
    // Orders the rows by these fields (texts without regard to case) before
    // the current index; empty: the index order alone. The current row stays.
    bool setSortOrder(const std::vector<SortField>& order);
    const std::vector<SortField>& sortOrder() const { return m_sortOrder; }

    // Cursor.
    int recordCount();
    int recNo();            // 0-based position, -1 when there are no rows
    bool isEmpty() { return recordCount() == 0; }
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool first();
    bool last();
    bool next();
    bool prior();
    bool moveTo(int row);

    // Values of the current row (the edit buffer while editing). Strings come
    // as QString, integers as qlonglong, booleans as bool, date-times as
    // QDateTime, images as QByteArray.
    QVariant value(int field);
    QVariant value(const QString& field);
    QString text(const QString& field) { return value(field).toString(); }
    QVariantList record();
    // Values of any row by position (for grids).
    QVariant valueAt(int row, int field);
    // The texts of one field in every row, in order (what valueAt gives as
    // text, read in one query of that column alone).
    QStringList columnTexts(int field);

    // Writes.
    bool append(const QVariantList& valuesInFieldOrder, QString* error = nullptr);
    bool edit();
    bool setValue(int field, const QVariant& value);
    bool setValue(const QString& field, const QVariant& value);
    bool post(QString* error = nullptr);
    void cancel();
    bool editing() const { return m_editing; }
    bool deleteCurrent(QString* error = nullptr);
    // Writes some fields of the row `id` with one UPDATE, values as for
    // setValue, without reading the row or moving the cursor (a cursor
    // editing that row cancels its edit). The row's cached values are
    // dropped, and the row order too when a written field the filter or the
    // order depends on changed its value.
    bool writeFields(Bookmark id, const std::vector<int>& fields, const QVariantList& values,
                     QString* error = nullptr);

    Bookmark bookmark();
    // The bookmark (row id) of the row at a position; 0 outside the rows.
    Bookmark bookmarkAt(int row);
    // The position of a bookmarked row among the rows, -1 when it is not there.
    int rowOfBookmark(Bookmark b);
    bool gotoBookmark(Bookmark b);
    bool bookmarkValid(Bookmark b);

    // Positions on the first row (in the current order, among the filtered
    // rows) whose field equals the value.
    bool locate(const QString& field, const QVariant& value, bool caseInsensitive = true);
    // The value of `resultField` in the first row whose `keyField` equals
    // `key`; invalid when there is none. The current row does not move.
    QVariant lookup(const QString& keyField, const QVariant& key, const QString& resultField,
                    bool caseInsensitive = true);
    // locate() and lookup() for a field that holds paths: a path names the
    // file of its exact bytes, and only where its volume folds case a name
    // that differs in case alone (platform/PathIdentity.h).
    bool locatePath(const QString& field, const QString& path);
    QVariant lookupPath(const QString& keyField, const QString& path, const QString& resultField);

    QString lastError() const { return m_error; }

private:
    bool ensureIds();
    bool loadIds();
    const QVariantList* rowValues(int row);
    // The current row's values: from its page when that is loaded, else the
    // one row alone (a cursor moving through single rows never loads pages).
    const QVariantList* currentValues();
    // Whether a change of these fields may move rows in or out of the filter
    // or to another place in the order.
    bool idsDependOn(const std::vector<int>& changedFields) const;
    QString selectColumns() const;
    QString orderBy() const;
    QVariant fromStored(int field, const QVariant& v) const;
    bool fail(const QString& message, QString* error);
    void setPosition(int row);
    void invalidate(bool idsToo);
    bool checkWritable(QString* error);
    bool prepareValues(const QVariantList& in, QVariantList& out, QString* error);

    Database& m_db;
    QString m_name;
    TableDef m_def;
    bool m_open = false;
    bool m_readOnlyFlag = false;
    QString m_filterText;
    ParsedFilter m_parsed;
    bool m_filtered = false;
    QString m_currentIndex;
    std::vector<IndexDef> m_currentIndexFields; // one entry: the current index
    std::vector<SortField> m_sortOrder;
    mutable QString m_orderByText; // orderBy() as last built; empty when it must be built again
    // locate()'s last statement text with what it was built from.
    struct LocateSql {
        int field = -1;
        bool caseInsensitive = false;
        bool filtered = false;
        QString where;
        QString orderBy;
        QString sql;
    };
    LocateSql m_locateSql;

    std::vector<qint64> m_ids;
    bool m_stale = true;
    int m_pos = -1;
    qint64 m_curId = 0;
    bool m_eof = true;
    bool m_bof = true;

    static constexpr int PageRows = 256;
    static constexpr size_t MaxPages = 64;
    std::unordered_map<int, std::vector<QVariantList>> m_pages;
    std::deque<int> m_pageOrder;

    qint64 m_rowCacheId = 0; // the row held in m_rowCache (0: none)
    QVariantList m_rowCache;

    QString m_insertSql;
    QString m_updateSql;
    QString m_rowSql; // the current row by its id
    std::vector<std::pair<std::vector<int>, QString>> m_writeSql; // writeFields' statements by their fields
    std::vector<std::pair<std::vector<int>, QString>> m_beforeSql; // its reads of the ordering fields
    bool m_editing = false;
    QVariantList m_editBuffer;
    QVariantList m_editOriginal; // the row as edit() found it
    QString m_error;
};

} // namespace kv::db
