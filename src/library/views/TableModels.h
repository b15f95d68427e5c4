#pragma once

#include "library/engine/Table.h"
#include "library/views/DisplayConversions.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QImage>

#include <vector>

namespace kv::library {

// One column of a library grid: a field of the table, or one of the columns
// made from another field.
struct GridColumn {
    enum Kind { Field, Directory, Thumbnail };
    Kind kind = Field;
    int field = -1;   // field number in the table (the source field for Directory)
    QString caption;  // header text
    QString sortName; // the entry of the sort menu ("" when it has none)
};

// The columns of the grids, in their default order.
std::vector<GridColumn> albumColumns();    // thumbnail, album, artist, genre, mood, group, rating, discs, year, folder
std::vector<GridColumn> songColumns();     // every song column of the "Sort songs on" menu, and more
std::vector<GridColumn> playlistColumns(); // "#" then song columns (playlist and history)

// Roles beyond Qt's.
enum GridRole {
    RawValueRole = Qt::UserRole + 1, // the stored value of the cell's field
    RowIdRole,                       // the row id (bookmark) of the row
    FilePathRole,                    // `filename` of a song row, `directory` of an album row
};

// A Qt model over one table of the library. The table keeps the ids of its
// filtered rows in order and reads their values a page at a time, so a grid
// over 100,000 rows asks the database only for the pages it shows. The
// model's row count is taken at `reload()`; call it after every change of
// the table's filter, order or rows.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TableModel(db::Table& table, std::vector<GridColumn> columns, QObject* parent = nullptr);

    db::Table& table() const { return m_table; }
    const std::vector<GridColumn>& columns() const { return m_columns; }
    // The column showing `field` (the first one), -1 when none.
    int columnOfField(int field, GridColumn::Kind kind = GridColumn::Field) const;

    void setDisplayOptions(const DisplayOptions& options);
    const DisplayOptions& displayOptions() const { return m_options; }

    // Reads the row count again and resets the views.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The stored value of a field in a row (no conversion).
    QVariant value(int row, int field) const;
    qint64 rowId(int row) const;
    // `filename` (songs, playlist, history) or `directory` (master) of a row.
    QString pathAt(int row) const;
    // Position of the row with this id, -1 when it is not among the rows.
    int rowOfId(qint64 id) const;

    // Thumbnails are decoded once and kept for this many rows.
    static constexpr int ThumbnailCache = 400;

signals:
    void reloaded();

private:
    QString displayText(int row, const GridColumn& c) const;

    db::Table& m_table;
    std::vector<GridColumn> m_columns;
    DisplayOptions m_options;
    int m_rows = 0;
    int m_pathField = -1;
    bool m_albums = false;
    mutable QCache<qint64, QImage> m_thumbs{ThumbnailCache};
};

} // namespace kv::library
