#pragma once

#include "library/views/FocusedGrid.h"
#include "playback/player/PlayerView.h"

#include <functional>

namespace kv::ui {

// A window grid as the player sees it, read from the grid's rows as the
// window shows them. The rows are fetched again whenever the player starts
// a walk over the grid (row count or focused row), so an album change in
// between is seen.
class GridPlayerView final : public kv::playback::PlayerView {
public:
    using RowsFn = std::function<kv::library::GridRows()>;
    GridPlayerView(kv::playback::PlayerViewKind kind, RowsFn rows) : m_kind(kind), m_fetch(std::move(rows)) {}

    kv::playback::PlayerViewKind kind() const override { return m_kind; }
    int rowCount() override {
        refresh();
        return m_rows.rowCount();
    }
    int focusedRow() override {
        refresh();
        return m_rows.focusedRow;
    }
    void setFocusedRow(int row) override {
        if (SetFocusedRow)
            SetFocusedRow(row);
    }
    QString rowFile(int row) override { return row >= 0 && row < m_rows.rowCount() ? m_rows.paths.at(row) : QString(); }

    // Focuses a row of the grid (a row picked outside the grid, such as the
    // mini player's list).
    std::function<void(int row)> SetFocusedRow;

    // The song grid: the album key of a row, the album grid's current album
    // key and the move to the next album.
    std::function<QString(int row)> RowAlbumKey;
    std::function<QString()> CurrentAlbumKey;
    std::function<bool()> NextAlbum;
    QString rowAlbumKey(int row) override { return RowAlbumKey ? RowAlbumKey(row) : currentAlbumKey(); }
    QString currentAlbumKey() override { return CurrentAlbumKey ? CurrentAlbumKey() : QString(); }
    bool nextAlbum() override { return NextAlbum ? NextAlbum() : false; }

    // Random picking over every song of the library: a snapshot of the
    // album keys and paths taken when a pick begins, and the album keys the
    // album grid lists.
    struct RandomSong {
        QString albumKey;
        QString file;
    };
    std::function<std::vector<RandomSong>()> AllSongs;
    std::function<bool(const QString& albumKey)> AlbumListed;
    void beginRandomPick() override { m_all = AllSongs ? AllSongs() : std::vector<RandomSong>{}; }
    void endRandomPick() override { m_all.clear(); }
    int randomRecordCount() override { return static_cast<int>(m_all.size()); }
    bool randomRecord(int n, QString* albumKey, QString* file) override {
        if (n < 0 || n >= randomRecordCount())
            return false;
        *albumKey = m_all[static_cast<std::size_t>(n)].albumKey;
        *file = m_all[static_cast<std::size_t>(n)].file;
        return true;
    }
    bool albumListed(const QString& albumKey) override { return AlbumListed ? AlbumListed(albumKey) : true; }

private:
    void refresh() {
        if (m_fetch)
            m_rows = m_fetch();
    }
    kv::playback::PlayerViewKind m_kind;
    RowsFn m_fetch;
    kv::library::GridRows m_rows;
    std::vector<RandomSong> m_all;
};

} // namespace kv::ui
