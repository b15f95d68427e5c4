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
    QString rowFile(int row) override { return row >= 0 && row < m_rows.rowCount() ? m_rows.paths.at(row) : QString(); }

    // The album grid: its current album key and the move to the next album.
    std::function<QString()> CurrentAlbumKey;
    std::function<bool()> NextAlbum;
    QString rowAlbumKey(int) override { return currentAlbumKey(); }
    QString currentAlbumKey() override { return CurrentAlbumKey ? CurrentAlbumKey() : QString(); }
    bool nextAlbum() override { return NextAlbum ? NextAlbum() : false; }

private:
    void refresh() {
        if (m_fetch)
            m_rows = m_fetch();
    }
    kv::playback::PlayerViewKind m_kind;
    RowsFn m_fetch;
    kv::library::GridRows m_rows;
};

} // namespace kv::ui
