#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kv::library {

// The rows of one grid as the window shows them: what a command that acts
// on several songs needs to know about a grid, without the widget.
struct GridRows {
    // The file path of each row, in display order (the `filename` field of a
    // song row; the full path of a folder-view file).
    QStringList paths;
    // The table row id of each row (same order as `paths`); empty for the
    // folder view's file grid, whose rows are not library rows.
    std::vector<qint64> rowIds;
    // Positions into `paths` of the selected rows, in the order the user
    // selected them.
    std::vector<int> selection;
    int focusedRow = -1; // -1: no focused row
    int topRow = -1;     // first row in view; -1 when the grid is empty

    int rowCount() const { return static_cast<int>(paths.size()); }
    bool hasSelection() const { return !selection.empty(); }
    // The paths of the selected rows in selection order.
    QStringList selectedPaths() const {
        QStringList out;
        for (int i : selection)
            if (i >= 0 && i < paths.size())
                out << paths.at(i);
        return out;
    }
};

// Which grid holds the keyboard focus.
enum class FocusedGridKind {
    None,              // any other control
    AlbumList,         // the album list of the album view
    DatabaseAlbumList, // the album list of the database view ("Album listing")
    SongGrid,          // the song grid of the album or database view
    FolderFiles,       // the file grid of the folder view
    FolderTree,        // the folder tree of the folder view (acts as its file grid with no selection)
};

// A plain description of the focused grid and its neighbours, taken by the
// window at the moment a command starts.
struct FocusedGrid {
    FocusedGridKind kind = FocusedGridKind::None;
    int view = 1; // 1 album view, 2 database view, 3 folder view

    // The song grid of the current album or database view (empty in the
    // folder view). For an album list this is the list of songs a command
    // acts on.
    GridRows songs;
    // The album list of the current view: `rowIds` are "master" row ids,
    // `paths` the albums' folders.
    GridRows albums;
    // Top row of the database view's album list.
    int databaseAlbumTopRow = -1;
    // The folder view's file grid (empty in the other views) and its folder.
    GridRows files;
    QString folder;

    bool isAlbumList() const {
        return kind == FocusedGridKind::AlbumList || kind == FocusedGridKind::DatabaseAlbumList;
    }
    bool isFolder() const { return kind == FocusedGridKind::FolderFiles || kind == FocusedGridKind::FolderTree; }
    // The rows of the focused grid itself (the song grid for an album list,
    // whose songs are what commands act on).
    const GridRows& focusedRows() const {
        if (isFolder())
            return files;
        return songs;
    }
};

} // namespace kv::library
