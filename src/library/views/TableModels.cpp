/*
 * Builds the column lists of the album, song and playlist grids and exposes one library table to
 * Qt views as a flat table model. The model keeps only the row count taken at `reload()`; each
 * cell is read from the table when a view asks, through `value()`, which refuses rows outside that
 * count or a closed table. `data()` turns the stored value into display text, a decoded thumbnail,
 * an alignment, a tooltip or one of the raw roles, depending on the column's kind. The constructor
 * decides once whether the table is the master (album) table, and that choice sets the path field,
 * the text conversions and the alignment.
 */
#include "library/views/TableModels.h"

#include "library/LibrarySchema.h"
#include "platform/NativePath.h"

namespace kv::library {

namespace {

// Every column built here has the Field kind; an empty sort name means the column has no sort menu
// entry, as with "Discs" or "Tempo".
GridColumn col(int field, const char* caption, const char* sortName = "") {
    return {GridColumn::Field, field, QString::fromLatin1(caption), QString::fromLatin1(sortName)};
}

} // namespace

std::vector<GridColumn> albumColumns() {
    // The thumbnail column reads `master::image` but is drawn through DecorationRole, so it has no
    // text and no sort name.
    return {
        {GridColumn::Thumbnail, master::image, QStringLiteral("Art"), QString()},
        col(master::album, "Album", "Album"),
        col(master::artist, "Artist", "Artist"),
        col(master::genre, "Genre", "Genre"),
        col(master::mood, "Mood", "Mood"),
        col(master::group, "Group", "Group"),
        col(master::rating, "Rating", "Rating"),
        col(master::discs, "Discs"),
        col(master::year, "Year", "Year"),
        col(master::directory, "Folder", "Folder"),
    };
}

std::vector<GridColumn> songColumns() {
    // The Directory column reuses `songs::filename`, and `displayText` reduces it to the folder
    // part.
    return {
        col(songs::track, "Track", "Track"),
        col(songs::title, "Title", "Title"),
        col(songs::artist, "Artist", "Artist"),
        col(songs::album, "Album", "Album"),
        col(songs::duration, "Duration", "Duration"),
        col(songs::genre, "Genre", "Genre"),
        col(songs::year, "Year", "Year"),
        col(songs::bitrate, "Bitrate", "Bitrate"),
        col(songs::samplerate, "Samplerate", "Samplerate"),
        col(songs::songrating, "Rating", "Rating"),
        col(songs::filename, "Filename", "Filename"),
        {GridColumn::Directory, songs::filename, QStringLiteral("Directory"), QStringLiteral("Directory")},
        col(songs::tracks, "Tracks", "Tracks"),
        col(songs::disc, "Disc", "Disc"),
        col(songs::discs, "Discs", "Discs"),
        col(songs::group, "Group", "Group"),
        col(songs::mood, "Mood", "Mood"),
        col(songs::volume, "Volume", "Volume"),
        col(songs::channelmode, "Channelmode", "Channelmode"),
        col(songs::albumrating, "Album rating", "Album rating"),
        col(songs::tempo, "Tempo"),
        col(songs::play, "Played"),
        col(songs::filesize, "Size"),
        col(songs::tag, "Tag"),
        col(songs::accessed, "Modified"),
        col(songs::created, "Created"),
    };
}

std::vector<GridColumn> playlistColumns() {
    // The "#" column comes first and has no sort name; the song columns follow in their default
    // order.
    std::vector<GridColumn> cols{col(songs::number, "#")};
    for (const GridColumn& c : songColumns())
        cols.push_back(c);
    return cols;
}

TableModel::TableModel(db::Table& table, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), m_table(table), m_columns(std::move(columns)) {
    // The table name is compared without case. `m_albums` selects the album text conversions,
    // turns off right alignment and picks `directory` instead of `filename` as the path field.
    m_albums = m_table.name().compare(QLatin1String(MasterTable), Qt::CaseInsensitive) == 0;
    m_pathField = m_albums ? int(master::directory) : int(songs::filename);
}

// Linear scan that returns the first match; the kind must match too. With `songColumns()`,
// `songs::filename` gives 10, while asking for the Directory kind gives 11.
int TableModel::columnOfField(int field, GridColumn::Kind kind) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field == field && m_columns[i].kind == kind)
            return static_cast<int>(i);
    return -1;
}

void TableModel::setDisplayOptions(const DisplayOptions& options) {
    m_options = options;
    // With no rows, `index(0, 0)` would be invalid, so nothing is signalled. Only DisplayRole is
    // named because the options change text alone.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1), {Qt::DisplayRole});
}

void TableModel::reload() {
    // The thumbnail cache is keyed by row id and is emptied inside the reset, so an image decoded
    // before the reload is not reused for the same id.
    beginResetModel();
    m_thumbs.clear();
    // A closed table gives zero rows, so every bounds check below fails and the accessors return
    // empty values.
    m_rows = m_table.isOpen() ? m_table.recordCount() : 0;
    endResetModel();
    emit reloaded();
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : m_rows;
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Rows past `m_rows` are refused even if the table has grown since the last reload, so the model
// never reports more than the views were told.
QVariant TableModel::value(int row, int field) const {
    if (row < 0 || row >= m_rows || !m_table.isOpen())
        return {};
    return m_table.valueAt(row, field);
}

// 0 is the result for a row that is out of range.
qint64 TableModel::rowId(int row) const {
    if (row < 0 || row >= m_rows || !m_table.isOpen())
        return 0;
    return m_table.bookmarkAt(row);
}

QString TableModel::pathAt(int row) const {
    return value(row, m_pathField).toString();
}

int TableModel::rowOfId(qint64 id) const {
    if (!m_table.isOpen())
        return -1;
    const int r = m_table.rowOfBookmark(id);
    // A row found beyond the count taken at the last reload is reported as absent.
    return r < m_rows ? r : -1;
}

// Order matters: Directory columns first, then the album conversions, then the raw playlist
// number, and every other song field goes through `displaySongField` with the current options.
QString TableModel::displayText(int row, const GridColumn& c) const {
    const QVariant v = value(row, c.field);
    if (c.kind == GridColumn::Directory)
        return directoryOf(v.toString());
    if (m_albums) {
        if (c.field == master::rating)
            return displayAlbumRating(v, m_options.albumStars);
        // A true flag shows "Yes" and a false one shows nothing.
        if (c.field == master::organized)
            return v.toBool() ? QStringLiteral("Yes") : QString();
        return v.toString();
    }
    if (c.field == songs::number)
        return v.toString();
    return displaySongField(c.field, v, m_options);
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows || index.column() >= columnCount())
        return {};
    const GridColumn& c = m_columns[static_cast<size_t>(index.column())];
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        // The thumbnail column has no text; its image is given under DecorationRole.
        if (c.kind == GridColumn::Thumbnail)
            return {};
        // A name that is not valid UTF-8 shows U+FFFD for each such byte.
        return platform::displayPath(displayText(row, c));
    case Qt::DecorationRole: {
        if (c.kind != GridColumn::Thumbnail)
            return {};
        const qint64 id = rowId(row);
        // Looked up by row id rather than by row, so a cached image stays with its record when the
        // order changes.
        if (QImage* cached = m_thumbs.object(id))
            return *cached;
        const QByteArray bytes = value(row, c.field).toByteArray();
        // An empty blob or an image that fails to decode is cached as a null image, so that id is
        // not decoded again; a null image gives an empty variant. The copy is taken before the
        // insert because the cache owns the pointer afterwards and may delete it.
        auto* image = new QImage;
        if (!bytes.isEmpty())
            image->loadFromData(bytes);
        const QImage copy = *image;
        m_thumbs.insert(id, image);
        if (copy.isNull())
            return {};
        return copy;
    }
    case Qt::SizeHintRole:
        return {};
    case Qt::TextAlignmentRole: {
        // Album grids keep the default alignment; in song grids only the numeric columns listed
        // below are right-aligned.
        if (m_albums)
            return {};
        switch (c.field) {
        case songs::duration:
        case songs::bitrate:
        case songs::samplerate:
        case songs::filesize:
        case songs::volume:
        case songs::tempo:
        case songs::play:
        case songs::number:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        default: return {};
        }
    }
    case Qt::ToolTipRole:
        // Only the Field column of the path field has a tooltip; the Directory column shares the
        // same field but has none.
        if (c.kind == GridColumn::Field && c.field == m_pathField)
            return platform::displayPath(pathAt(row));
        return {};
    // The custom roles skip every display conversion.
    case RawValueRole: return value(row, c.field);
    case RowIdRole: return rowId(row);
    case FilePathRole: return pathAt(row);
    default: return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return m_columns[static_cast<size_t>(section)].caption;
        return {};
    }
    // Vertical headers show empty text.
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

} // namespace kv::library
