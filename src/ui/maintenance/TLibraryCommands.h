#pragma once

#include "library/views/FocusedGrid.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QWidget;

namespace kv::library {
class LibraryService;
class LibraryUi;
class TWorkList;
}

namespace kv::ui {

// The window's library commands: "Add songs to library", "Reload from
// current folder", delete (DEL on the album, song and folder grids), clear
// library, dead history entries, the incomplete-album and empty-album
// searches and the migration to another volume root. Each is a QAction the
// window puts in its menus and tool bars.
class TLibraryCommands : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<library::FocusedGrid()> focusedGrid;
        std::function<int()> currentView;      // 1 album, 2 database, 3 folder
        std::function<int()> pressedShortcut;  // 1..9, 0 none
        std::function<void()> libraryClosing;  // the grids let go of their rows
        std::function<void()> libraryOpened;   // the grids read the library again
        std::function<void()> rowsChanged;     // rows were deleted
        std::function<void()> historyChanged;
        std::function<void(int row)> showAlbumRow;
        std::function<void(int row)> showSongRow;
        // A work list over the window's grids and player (rows made current
        // and selected, a playing song in the list stopped); without it the
        // commands read the focused grid as it is.
        std::function<std::shared_ptr<library::TWorkList>()> newWorkList;
        // Gives the keyboard focus to the current view's album list.
        std::function<void()> focusAlbumList;
    };

    TLibraryCommands(library::LibraryService& library, library::LibraryUi* ui, QWidget* window, Hooks hooks);

    QAction* addSongsAction() const { return Bar_FileAdd; }
    QAction* reloadAction() const { return Bar_RefreshLibrary; }
    QAction* deleteAction() const { return Bar_Delete; }
    QAction* deleteAlbumAction() const { return Delete1; }
    QAction* clearAction() const { return Bar_Clear; }
    QAction* deadHistoryAction() const { return Bar_Deletedeadlinks; }
    QAction* nextIncompleteAction() const { return Searchmissinginformation1; }
    QAction* emptyAlbumAction() const { return SearchEmptyAlbum1; }
    QAction* migrateAction() const { return FMigrate; }

    // DEL on this grid runs the delete command.
    void attachDeleteKey(QWidget* grid);
    // The album list's popup menu: "Delete album from library".
    void attachAlbumMenu(QWidget* grid);

    void AddSongs();
    void ReloadFromCurrentFolder();
    void Delete();
    // The delete command on the album list: every song of the current album
    // leaves the library (with the same question as DEL), and the album row
    // with its last song.
    void DeleteAlbum();
    void ClearLibrary();
    void DeleteDeadHistory();
    void SearchNextIncompleteAlbum();
    void SearchEmptyAlbum();
    void MigrateLibrary();

private:
    library::LibraryService& m_lib;
    library::LibraryUi* m_ui;
    QWidget* m_window;
    Hooks m_hooks;
    QAction* Bar_FileAdd;
    QAction* Bar_RefreshLibrary;
    QAction* Bar_Delete;
    QAction* Delete1;
    QAction* Bar_Clear;
    QAction* Bar_Deletedeadlinks;
    QAction* Searchmissinginformation1;
    QAction* SearchEmptyAlbum1;
    QAction* FMigrate;
};

} // namespace kv::ui
