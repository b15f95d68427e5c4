#pragma once

#include "library/worklist/WorkList.h"

#include <QString>

#include <functional>
#include <memory>

class QTableView;

namespace kv::library {
class LibraryService;
}
namespace kv::tags {
class TKRVLTag;
}

namespace kv::ui {

class TLibraryViewsUi;
class TTagEditor;

// The work list of the main window: the rows and selection of the focused
// grid (album list, song grid, folder file grid or folder tree), the grid
// effects while the entries are made current (selecting and scrolling the
// song or file row, restoring the album row and the selection afterwards),
// the album check's questions on the tag editor's compilation button, and
// the player (a file in a delete or organise list stops playback).
class TWindowWorkList final : public library::WorkListView, public library::WorkListPlayer {
public:
    struct Hooks {
        std::function<void()> beginWait;
        std::function<void()> finishOperation;
        std::function<void(int panel, const QString& text)> setStatus;
        // The file playing now (empty when nothing plays) and stopping it.
        std::function<QString()> playingFile;
        std::function<void()> stopPlayback;
        // The song now current changed (the editor shows it once the list
        // is done).
        std::function<void(const QString& file)> currentSongChanged;
    };

    TWindowWorkList(library::LibraryService& library, TLibraryViewsUi* views, TTagEditor* editor, Hooks hooks);
    ~TWindowWorkList() override;

    library::TWorkList& list() { return *m_list; }

    // ---- WorkListView
    library::FocusedGridKind focusedGrid() override;
    QStringList songRows() override;
    QStringList songSelection() override;
    int songFocusedRow() override;
    QStringList fileRows() override;
    QStringList fileSelection() override;
    int albumFocusedRow() override;
    int databaseAlbumTopRow() override;
    void suspendPainting() override;
    void resumePainting() override;
    void beginWait() override;
    void finishOperation() override;
    void setStatus(int panel, const QString& text) override;
    void refreshStatus() override;
    void focusSongRow(const QString& path) override;
    void focusSongRowAt(int row) override;
    void clearSongSelection() override;
    void selectFocusedSongRow() override;
    void scrollSongsIntoView(const QStringList& paths) override;
    void clearFileSelection() override;
    void focusFileRow(const QString& path) override;
    void restoreAlbumRow(int row) override;
    void restoreDatabaseAlbumTopRow(int row) override;
    void fetchAlbumSongs() override;
    void reloadRows() override;
    void currentSongChanged() override;
    bool albumArtistEdited() override;
    QString albumArtistText() override;
    bool compilationDown() override;
    void setCompilationDown(bool down) override;
    void switchCompilationMode() override;

    // ---- WorkListPlayer. The playing file is released around each write
    // by the tag writer's hook, so the list itself only stops playback.
    QString playingFile() override;
    void stop() override;

private:
    QTableView* songGrid() const;
    QTableView* albumGrid() const;
    int songRowOf(const QString& path) const;
    void selectSongRow(int row, bool select);

    library::LibraryService& m_lib;
    TLibraryViewsUi* m_views;
    TTagEditor* m_editor;
    Hooks m_hooks;
    library::FocusedGridWorkListView m_rows;
    std::unique_ptr<library::TWorkList> m_list;
    std::unique_ptr<tags::TKRVLTag> m_ownTag;
    bool m_finishing = false;
};

} // namespace kv::ui
