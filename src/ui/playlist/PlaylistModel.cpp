/*
 * Presents the playlist as a flat six-column table for its grid. Only the row count is kept,
 * copied from PlaylistService by reload(), which resets the model; data() reads each cell from the
 * service's table on every call.
 */
#include "ui/playlist/PlaylistModel.h"

#include "app/Utilities.h"
#include "library/LibrarySchema.h"
#include "playback/playlist/PlaylistService.h"

#include <QFileInfo>

namespace kv::ui {

namespace songs = library::songs;

PlaylistModel::PlaylistModel(playback::PlaylistService& playlist, QObject* parent)
    : QAbstractTableModel(parent), m_playlist(playlist) {
    reload();
}

void PlaylistModel::reload() {
    beginResetModel();
    // data() refuses rows at or past this snapshot, so the view never reads beyond the count seen
    // at the last reset.
    m_rows = m_playlist.count();
    endResetModel();
}

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    // Flat table: no row has children.
    return parent.isValid() ? 0 : m_rows;
}

int PlaylistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    db::Table& t = m_playlist.table();
    const int row = index.row();
    // FilePathRole answers with the file name whatever the column.
    if (role == FilePathRole)
        return t.valueAt(row, songs::filename);
    if (role == Qt::TextAlignmentRole)
        return index.column() == Number || index.column() == Duration
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // Display and tool tip show the same text; any other role gets an empty value.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Number: return t.valueAt(row, songs::number);
    case Artist: return t.valueAt(row, songs::artist);
    case Title: {
        const QString title = t.valueAt(row, songs::title).toString();
        // A song with no title shows its file's complete base name, e.g. "/music/a.b.mp3" shows
        // "a.b".
        return title.isEmpty() ? QFileInfo(t.valueAt(row, songs::filename).toString()).completeBaseName() : title;
    }
    case Album: return t.valueAt(row, songs::album);
    case Duration: return FormatDuration(t.valueAt(row, songs::duration).toLongLong(), false);
    case Filename: return t.valueAt(row, songs::filename);
    default: return {};
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Captions are indexed by the Column enum, so their order must follow it; sections outside
    // 0..ColumnCount-1 get an empty value.
    static const char* captions[ColumnCount] = {"#", "Artist", "Title", "Album", "Duration", "Filename"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QVariant();
}

} // namespace kv::ui
