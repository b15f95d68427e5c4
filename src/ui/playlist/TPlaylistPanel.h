#pragma once

#include "playback/playlist/PlaylistService.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QToolBar;

namespace kv::library {
class LibraryService;
}
namespace kv::tags {
class TKRVLTag;
}

namespace kv::ui {

class PlaylistModel;

// The "Playlist" tab: the playlist grid, its tool bar with the totals label
// and its pop-up menu. The handlers carry the playlist commands; the window
// tells the panel where songs come from and how the player plays a row.
class TPlaylistPanel : public QWidget, private playback::PlaylistUi {
    Q_OBJECT
public:
    struct Hooks {
        // The songs of the grid that last had the focus (paths in the
        // grid's order; `libraryPaths` for library grids).
        std::function<playback::EnqueueRequest()> focusedSongs;
        // Whether the album grid lists an album (random fill); null: all.
        std::function<bool(const QString& albumKey)> albumListed;
        // The first status panel.
        std::function<void(const QString&)> setStatus;
        // The program's file dialog: a playlist file to open or save
        // (empty when cancelled), and a folder to copy to.
        std::function<QString(bool save, const QString& startFolder)> chooseFile;
        std::function<QString(const QString& caption)> chooseFolder;
        // Plays a row of the playlist (double-click).
        std::function<void(int row)> playRow;
    };

    // `grid` becomes the panel's grid (created when null).
    TPlaylistPanel(library::LibraryService& lib, tags::TKRVLTag* tag, QTableView* grid = nullptr,
                   QWidget* parent = nullptr);
    ~TPlaylistPanel() override;

    void setHooks(Hooks hooks);
    playback::PlaylistService& service() { return *FPlaylist; }
    QTableView* grid() const { return FGrid; }
    PlaylistModel* model() const { return FModel; }
    QLabel* totalsLabel() const { return Bar_PlaylistTotal; }
    QMenu* popupMenu() const { return FPopup; }
    QToolBar* toolBar() const { return FToolBar; }
    // The enqueue command, for the window's INS key, menus and the mini player.
    QAction* enqueueAction() const { return FEnqueAction; }

    // The rows and the totals label again (after the playlist database opened).
    void Rebuild();

    int focusedRow() const;
    void setFocusedRow(int row);
    QList<int> selectedRows() const;

    // ---- handlers
    void PLR_EnqueClick();
    void BAR_RandomAddClick();
    void Bar_loadPlaylistClick();
    void Bar_SavePlaylistClick();
    void Bar_ClearPlaylistClick();
    void Bar_DeleteFromPlaylistClick();
    void Bar_MoveUpInPlaylistClick();
    void Bar_MoveDownInPlaylistClick();
    void BAR_CopyPlayListFilesClick();

signals:
    // The rows or their order changed (the mini player's list follows).
    void playlistChanged();

private:
    void setStatus(const QString& text) override;
    void setTotals(const QString& text) override;
    void rowsChanged() override;
    QString playlistFolder() const;
    QAction* command(const QString& name, const QString& text, const QString& tip, const QKeySequence& key,
                     void (TPlaylistPanel::*handler)());

    library::LibraryService& FLib;
    std::unique_ptr<tags::TKRVLTag> FOwnTag;
    std::unique_ptr<playback::PlaylistService> FPlaylist;
    Hooks FHooks;
    QTableView* FGrid = nullptr;
    PlaylistModel* FModel = nullptr;
    QToolBar* FToolBar = nullptr;
    QLabel* Bar_PlaylistTotal = nullptr;
    QMenu* FPopup = nullptr;
    QAction* FEnqueAction = nullptr;
};

} // namespace kv::ui
