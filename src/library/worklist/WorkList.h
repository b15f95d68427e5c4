#pragma once

#include "library/views/FocusedGrid.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kv::tags {
class TKRVLTag;
}

namespace kv::library {

class LibraryService;

// What the work list needs of the window's grids. The window implements it
// over its views; the command line uses `TableWorkListView` (the song grid
// shows the "songs" table as it is filtered); tests fake it.
//
// Rows are file paths: the song grid's `filename` values in display order,
// the folder file grid's full paths in display order. The focused grid is
// one of the album lists, the song grid, the folder file grid or the folder
// tree (which acts as the file grid with no selection).
class WorkListView {
public:
    virtual ~WorkListView() = default;

    virtual FocusedGridKind focusedGrid() = 0;
    // Song grid.
    virtual QStringList songRows() = 0;
    virtual QStringList songSelection() { return {}; } // selection order
    virtual int songFocusedRow() { return -1; }
    // Folder file grid.
    virtual QStringList fileRows() { return {}; }
    virtual QStringList fileSelection() { return {}; }
    // Album lists.
    virtual int albumFocusedRow() { return -1; }
    virtual int databaseAlbumTopRow() { return -1; }

    // Painting of the album list, the database album list, the song grid and
    // the folder file grid.
    virtual void suspendPainting() {}
    virtual void resumePainting() {}
    virtual void beginWait() {}
    // Ends the operation: wait cursor reset, `FBusy` and `FLoading` cleared.
    virtual void finishOperation() {}
    virtual void setStatus(int panel, const QString& text) { (void)panel, (void)text; }
    virtual void refreshStatus() {}

    // Song grid: select and focus the row of `path` (scrolling it into view).
    virtual void focusSongRow(const QString& path) { (void)path; }
    virtual void focusSongRowAt(int row) { (void)row; }
    virtual void clearSongSelection() {}
    virtual void selectFocusedSongRow() {}
    virtual void scrollSongsIntoView(const QStringList& paths) { (void)paths; }
    // Folder file grid.
    virtual void clearFileSelection() {}
    virtual void focusFileRow(const QString& path) { (void)path; }
    // Album lists.
    virtual void restoreAlbumRow(int row) { (void)row; }
    virtual void restoreDatabaseAlbumTopRow(int row) { (void)row; }
    // Loads the songs of the selected albums into the song grid (FetchAlbumSongs).
    virtual void fetchAlbumSongs() {}
    // The command wrote tags or moved files: the grids read their rows again
    // before the focus and selection are restored.
    virtual void reloadRows() {}
    // The song now current changed (the tag panels show it).
    virtual void currentSongChanged() {}

    // The tag editor's album-artist box and compilation button.
    virtual bool albumArtistEdited() { return false; }
    virtual QString albumArtistText() { return {}; }
    virtual bool compilationDown() { return false; }
    virtual void setCompilationDown(bool down) { (void)down; }
    // Switches the editor's compilation mode (the answer Yes of the album check).
    virtual void switchCompilationMode() {}
};

// What the work list needs of the player. Until a player is attached the
// default reports that nothing plays.
class WorkListPlayer {
public:
    virtual ~WorkListPlayer() = default;
    virtual QString playingFile() { return {}; } // empty when nothing plays
    virtual bool isReleased() { return false; }  // the playing file is let go for a write
    virtual void release() {}
    virtual void takeUp() {}                      // undoes release
    virtual void stop() {}
};

// Player modes of ShowWorkItem.
enum WorkItemPlayerMode { ReleasePlaying = 0, StopPlaying = 1, PlayerUntouched = 2 };

// The list of songs a command acts on, built from the selection of the
// focused grid, with the album check, the making of each entry the current
// song and the restoring of grids, focus and selection afterwards.
//
// A command calls BuildWorkList; then for each position ShowWorkItem, its
// own work, PumpMessages and ConfirmStop; finally FinishWorkList.
class TWorkList {
public:
    TWorkList(LibraryService& library, WorkListView& view, tags::TKRVLTag& currentTag);
    ~TWorkList();
    TWorkList(const TWorkList&) = delete;
    TWorkList& operator=(const TWorkList&) = delete;

    void setPlayer(WorkListPlayer* player);
    WorkListPlayer& player() { return *m_player; }
    // The audio-file test of the folder grid (the import's extension list).
    void setAudioFileTest(std::function<bool(const QString&)> test) { m_isAudio = std::move(test); }

    // Fills the list; an empty list means the command does nothing.
    void BuildWorkList(bool albumCheck);
    // Makes entry `position` the current song; nothing outside the list.
    void ShowWorkItem(int position, WorkItemPlayerMode mode);
    // Restores grids, focus and selection and ends the operation.
    void FinishWorkList();

    const QStringList& entries() const { return m_list; }
    int count() const { return static_cast<int>(m_list.size()); }
    bool isEmpty() const { return m_list.isEmpty(); }
    const QString& neighbourPath() const { return m_neighbour; }
    // The list held songs of one album by several artists (album check).
    bool multipleArtists() const { return m_multipleArtists; }
    // The last build ended early: a question was answered Cancel, or the
    // library is read-only.
    bool cancelled() const { return m_cancelled; }
    // The album key of the current tag (after ShowWorkItem).
    QString currentAlbumKey() const;

    LibraryService& library() { return m_lib; }
    WorkListView& view() { return m_view; }
    tags::TKRVLTag& currentTag() { return m_tag; }

private:
    void collect(FocusedGridKind kind);
    void albumCheck();
    bool albumListFocused(FocusedGridKind kind) const;

    LibraryService& m_lib;
    WorkListView& m_view;
    tags::TKRVLTag& m_tag;
    WorkListPlayer m_noPlayer;
    WorkListPlayer* m_player = &m_noPlayer;
    std::function<bool(const QString&)> m_isAudio;

    QStringList m_list;
    FocusedGridKind m_kind = FocusedGridKind::None;
    int m_songRow = -1;
    int m_albumRow = -1;
    int m_dbAlbumRow = -1;
    QString m_neighbour;
    bool m_multipleArtists = false;
    bool m_paintingSuspended = false;
    bool m_cancelled = false;
};

// The command line's view: the song grid is the "songs" table with its
// filter, focused, nothing selected.
class TableWorkListView : public WorkListView {
public:
    explicit TableWorkListView(LibraryService& library) : m_lib(library) {}
    FocusedGridKind focusedGrid() override { return FocusedGridKind::SongGrid; }
    QStringList songRows() override;

private:
    LibraryService& m_lib;
};

// A view over the window's description of its grids (FocusedGrid), taken
// afresh each time the rows are asked for (they change while a command
// deletes songs); the grid effects go to the callbacks given.
class FocusedGridWorkListView : public WorkListView {
public:
    explicit FocusedGridWorkListView(std::function<FocusedGrid()> snapshot);

    FocusedGridKind focusedGrid() override;
    QStringList songRows() override;
    QStringList songSelection() override;
    int songFocusedRow() override;
    QStringList fileRows() override;
    QStringList fileSelection() override;
    int albumFocusedRow() override;
    int databaseAlbumTopRow() override;

private:
    const FocusedGrid& current();
    const FocusedGrid& fresh();

    std::function<FocusedGrid()> m_snapshot;
    FocusedGrid m_grid;
    bool m_taken = false;
};

} // namespace kv::library
