#pragma once

#include <QAbstractTableModel>

namespace kv::playback {
class PlaylistService;
}

namespace kv::ui {

// The playlist's rows for its grid: number, artist, title, album, duration
// and file name, in playlist order. Values are read from the table a page
// at a time; `reload()` after the rows changed.
class PlaylistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, Artist, Title, Album, Duration, Filename, ColumnCount };
    static constexpr int FilePathRole = Qt::UserRole + 1;

    explicit PlaylistModel(playback::PlaylistService& playlist, QObject* parent = nullptr);

    void reload();
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    playback::PlaylistService& m_playlist;
    int m_rows = 0;
};

} // namespace kv::ui
