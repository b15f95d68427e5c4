#pragma once

#include "library/views/FocusedGrid.h"
#include "library/views/LibraryViews.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QMenu;
class QTableView;
class QToolBox;
class QTreeView;
class QWidget;

namespace kv::library {
class LibraryService;
}

namespace kv::ui {

class FilterBuilder;
class FolderViewUi;
class LetterBar;
class SelectionOrder;

// The widgets of the album, database and folder views and what ties them to
// the library: the grids over the models, the letter bar, the navigation bar
// with its quick filters, custom filter and recent filters, the sort menus,
// the quick search and the status panels.
class TLibraryViewsUi : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Makes a grid in the window's style.
        std::function<QTableView*(const QString& name)> makeGrid;
        std::function<void(int panel, const QString& text)> setStatus;
        std::function<QString(int panel)> statusText;
    };

    TLibraryViewsUi(library::LibraryService& library, Hooks hooks, QObject* parent = nullptr);
    ~TLibraryViewsUi() override;

    library::LibraryViews& views() { return *m_views; }

    // ---- panes (the window places them in its splitters)
    QWidget* albumListPane() const { return m_albumPane; }
    QTableView* albumGrid() const { return m_albumGrid; }
    QTableView* songGrid() const { return m_songGrid; }
    QToolBox* navigationBar() const { return m_nav; }
    QTableView* albumListGrid() const { return m_albumListGrid; }
    QTableView* databaseSongGrid() const { return m_dbSongGrid; }
    // The database view's right pane: the one-row album detail over its songs.
    QWidget* databaseSongPane() const { return m_dbSongPane; }
    QLabel* albumDetail() const { return m_albumDetail; }
    // "Show album detail" changed.
    void ApplyAlbumDetail();
    QTreeView* folderTree() const;
    QTableView* fileGrid() const;
    QWidget* folderFilesPane() const;
    QTableView* historyGrid() const { return m_historyGrid; }
    LetterBar* letterBar() const { return m_letterBar; }
    FilterBuilder* filterBuilder() const { return m_builder; }
    QListWidget* recentList() const { return m_recentList; }
    QListWidget* quickFilterList() const { return m_quickList; }
    FolderViewUi* folderView() const { return m_folder.get(); }
    // Shows "history" in this grid (the window's history tab).
    void attachHistoryGrid(QTableView* grid);

    // ---- library
    void LibraryOpened();
    void LibraryClosing();

    // ---- views
    // Entering view 1, 2 or 3 from `fromView`. `byProgram`: the view was
    // chosen at start; `controlHeld`: Control was held on the menu or button.
    void EnterView(int view, int fromView, bool byProgram, bool controlHeld);
    int currentView() const;

    // ---- commands
    // Quick search (F3, Enter) in the current view; Control held in the
    // database view searches its album list. True when a row was found.
    bool QuickSearch(const QString& text, bool controlHeld);
    void BuildSortMenus(QMenu* albums, QMenu* songs);
    void LoadRecentFilters();
    // Locates the current entry of "playlist" or "history" in the library
    // (or, in the folder view, in its folder).
    bool LocateSong(const QVariantList& entry, bool fromHistory);
    // "Apply filter to library" with an expression (the builder's button).
    bool ApplyCustomFilter(const QString& expression);
    bool ApplyRecentFilter(int row);
    // "Export database to file": the database view's songs with their shown
    // columns, by the file's extension (HTML, XML, CSV, else text).
    bool ExportSongs(const QString& path, QString* error = nullptr);

    // ---- grids for commands
    // The focused grid with its rows and selection (for the work list).
    library::FocusedGrid focusedGrid() const;
    library::FocusedGridKind focusedKind() const { return m_focus; }
    // The song grid of the current album or database view.
    QTableView* currentSongGrid() const;
    QTableView* currentAlbumGrid() const;
    // Refreshes the status panels of the current view.
    void RefreshStatus();

signals:
    // The current song of the library changed (its path; empty for none).
    void currentSongChanged(const QString& path);
    // A double click or Enter on a song or album row.
    void playRequested();
    // "Search song in database" on the history grid: the current history row.
    void locateHistoryRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildAlbumView();
    void buildDatabaseView();
    void setupSongGrid(QTableView* grid);
    void setupAlbumGrid(QTableView* grid, bool thumbnails);
    void syncAlbumGrids();
    void syncSongGrids();
    void selectRow(QTableView* grid, int row);
    void songRowChosen(int row);
    void albumRowChosen(int row);
    void refreshRecentList();
    void updateAlbumDetail();
    void applyQuickFilterItem(int row);
    void updateSortIndicators();
    void updateSortMenus();
    void headerClicked(QTableView* grid, int section, bool albums);
    library::GridRows rowsOf(QTableView* grid, const library::TableModel& model) const;
    SelectionOrder* orderOf(QTableView* grid) const;

    library::LibraryService& m_lib;
    Hooks m_hooks;
    std::unique_ptr<library::LibraryViews> m_views;
    std::unique_ptr<FolderViewUi> m_folder;
    QPointer<QWidget> m_albumPane;
    QTableView* m_albumGrid = nullptr;
    QTableView* m_songGrid = nullptr;
    QTableView* m_albumListGrid = nullptr;
    QTableView* m_dbSongGrid = nullptr;
    QTableView* m_historyGrid = nullptr;
    QToolBox* m_nav = nullptr;
    QWidget* m_dbSongPane = nullptr;
    QLabel* m_albumDetail = nullptr;
    QListWidget* m_quickList = nullptr;
    QListWidget* m_recentList = nullptr;
    LetterBar* m_letterBar = nullptr;
    FilterBuilder* m_builder = nullptr;
    QMenu* m_albumSortMenu = nullptr;
    QMenu* m_songSortMenu = nullptr;
    std::vector<std::pair<QTableView*, SelectionOrder*>> m_orders;
    library::FocusedGridKind m_focus = library::FocusedGridKind::AlbumList;
    bool m_syncing = false;
};

} // namespace kv::ui
