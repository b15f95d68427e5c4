/*
 * Implements the main window's side of the work list. The constructor builds a TWorkList that uses
 * this object as both its view and its player. The rows and selection it asks for are read by a
 * FocusedGridWorkListView from the views' focused grid. Its calls back select, scroll and restore
 * grid rows, pause painting, reload rows, answer the album check from the tag editor's state, and
 * stop playback. Grids are looked up through TLibraryViewsUi on every call, so each grid effect
 * does nothing when the views or that grid are absent, and window-level effects go through Hooks,
 * which are skipped when unset. reloadRows sets m_finishing and finishOperation clears it;
 * currentSongChanged reports only while it is set.
 */
#include "ui/worklist/TWindowWorkList.h"

#include "app/AppContext.h"
#include "library/LibraryService.h"
#include "library/views/LibraryViews.h"
#include "platform/PathIdentity.h"
#include "tags/core/KRVLTag.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>

namespace kv::ui {

namespace {

// Calls a std::function hook only when it holds a target, so an unset hook is skipped instead of
// throwing bad_function_call.
template <typename F, typename... A> void call(const F& f, A&&... args) {
    if (f)
        f(std::forward<A>(args)...);
}

// True only with a model, a selection model and row in [0, rowCount); for a 5-row model, rows -1
// and 5 both fail, so songRowOf's -1 for no match is rejected here.
bool validRow(QTableView* grid, int row) {
    return grid && grid->model() && grid->selectionModel() && row >= 0 && row < grid->model()->rowCount();
}

} // namespace

TWindowWorkList::TWindowWorkList(library::LibraryService& library, TLibraryViewsUi* views, TTagEditor* editor,
                                 Hooks hooks)
    : m_lib(library), m_views(views), m_editor(editor), m_hooks(std::move(hooks)),
      m_rows([views]() { return views ? views->focusedGrid() : library::FocusedGrid(); }) {
    // The list writes through the editor's current tag when there is an editor; otherwise it uses
    // a tag owned by this object.
    tags::TKRVLTag* tag = nullptr;
    if (m_editor) {
        tag = &m_editor->currentTag();
    } else {
        m_ownTag = std::make_unique<tags::TKRVLTag>();
        tag = m_ownTag.get();
    }
    m_list = std::make_unique<library::TWorkList>(m_lib, *this, *tag);
    m_list->setPlayer(this);
}

TWindowWorkList::~TWindowWorkList() = default;

QTableView* TWindowWorkList::songGrid() const {
    return m_views ? m_views->currentSongGrid() : nullptr;
}

QTableView* TWindowWorkList::albumGrid() const {
    return m_views ? m_views->currentAlbumGrid() : nullptr;
}

// Scans the song model row by row with platform::samePath and returns the first match; missing
// views, an empty path or no match give -1.
int TWindowWorkList::songRowOf(const QString& path) const {
    if (!m_views || path.isEmpty())
        return -1;
    const library::TableModel& model = m_views->views().songModel();
    for (int r = 0; r < model.rowCount(); ++r)
        if (platform::samePath(model.pathAt(r), path))
            return r;
    return -1;
}

// With select true the row becomes current and is added to the selection as a whole row; with
// false only the current index moves (NoUpdate) and the selection is kept. Either way the grid
// scrolls to it.
void TWindowWorkList::selectSongRow(int row, bool select) {
    QTableView* grid = songGrid();
    if (!validRow(grid, row))
        return;
    const QModelIndex idx = grid->model()->index(row, 0);
    grid->selectionModel()->setCurrentIndex(idx, select ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                                        : QItemSelectionModel::NoUpdate);
    grid->scrollTo(idx);
}

// ---------------------------------------------------------------- rows

library::FocusedGridKind TWindowWorkList::focusedGrid() {
    return m_rows.focusedGrid();
}

QStringList TWindowWorkList::songRows() {
    return m_rows.songRows();
}

QStringList TWindowWorkList::songSelection() {
    return m_rows.songSelection();
}

int TWindowWorkList::songFocusedRow() {
    return m_rows.songFocusedRow();
}

QStringList TWindowWorkList::fileRows() {
    return m_rows.fileRows();
}

QStringList TWindowWorkList::fileSelection() {
    return m_rows.fileSelection();
}

int TWindowWorkList::albumFocusedRow() {
    return m_rows.albumFocusedRow();
}

int TWindowWorkList::databaseAlbumTopRow() {
    return m_rows.databaseAlbumTopRow();
}

// ---------------------------------------------------------------- busy and status

void TWindowWorkList::suspendPainting() {
    if (!m_views)
        return;
    // Only the current song grid is paused here, while resumePainting turns both song grids back
    // on, so painting is restored whichever song grid was current.
    for (QWidget* w : {static_cast<QWidget*>(m_views->albumGrid()), static_cast<QWidget*>(m_views->albumListGrid()),
                       static_cast<QWidget*>(songGrid()), static_cast<QWidget*>(m_views->fileGrid())})
        if (w)
            w->setUpdatesEnabled(false);
}

void TWindowWorkList::resumePainting() {
    if (!m_views)
        return;
    for (QWidget* w : {static_cast<QWidget*>(m_views->albumGrid()), static_cast<QWidget*>(m_views->albumListGrid()),
                       static_cast<QWidget*>(m_views->songGrid()), static_cast<QWidget*>(m_views->databaseSongGrid()),
                       static_cast<QWidget*>(m_views->fileGrid())})
        if (w)
            w->setUpdatesEnabled(true);
}

void TWindowWorkList::beginWait() {
    call(m_hooks.beginWait);
}

void TWindowWorkList::finishOperation() {
    // Cleared before the hook, so a song change raised during or after the finish is not reported
    // until reloadRows sets the flag again.
    m_finishing = false;
    call(m_hooks.finishOperation);
}

void TWindowWorkList::setStatus(int panel, const QString& text) {
    call(m_hooks.setStatus, panel, text);
}

void TWindowWorkList::refreshStatus() {
    if (m_views)
        m_views->RefreshStatus();
}

// ---------------------------------------------------------------- grid effects

void TWindowWorkList::focusSongRow(const QString& path) {
    // A path missing from the song model gives -1, which selectSongRow ignores.
    selectSongRow(songRowOf(path), true);
}

void TWindowWorkList::focusSongRowAt(int row) {
    selectSongRow(row, false);
}

void TWindowWorkList::clearSongSelection() {
    if (QTableView* grid = songGrid())
        grid->clearSelection();
}

// Adds the current row to the selection without clearing other rows; with no current index nothing
// happens.
void TWindowWorkList::selectFocusedSongRow() {
    QTableView* grid = songGrid();
    if (!grid || !grid->selectionModel() || !grid->currentIndex().isValid())
        return;
    grid->selectionModel()->select(grid->currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TWindowWorkList::scrollSongsIntoView(const QStringList& paths) {
    QTableView* grid = songGrid();
    // An empty list returns here before paths.back() and front() could be called on it.
    if (!grid || !grid->model() || paths.isEmpty())
        return;
    // The last row of the list first, so that the first one ends up in view
    // when not all of them fit.
    for (const QString& p : {paths.back(), paths.front()}) {
        const int row = songRowOf(p);
        if (validRow(grid, row))
            grid->scrollTo(grid->model()->index(row, 0));
    }
    // The current row is scrolled to last, so it ends up visible even if the list's ends pushed it
    // off screen.
    if (grid->currentIndex().isValid())
        grid->scrollTo(grid->currentIndex());
}

void TWindowWorkList::clearFileSelection() {
    if (m_views && m_views->fileGrid())
        m_views->fileGrid()->clearSelection();
}

void TWindowWorkList::focusFileRow(const QString& path) {
    if (m_views && m_views->folderView())
        m_views->folderView()->FocusPath(path, false);
}

void TWindowWorkList::restoreAlbumRow(int row) {
    QTableView* grid = albumGrid();
    // An invalid row or one already current returns early, so the selection is neither reset nor
    // scrolled.
    if (!validRow(grid, row) || (grid->currentIndex().isValid() && grid->currentIndex().row() == row))
        return;
    // Only the grid's own row: "master" is where the entries left it.
    const QSignalBlocker block(grid->selectionModel());
    const QModelIndex idx = grid->model()->index(row, 0);
    grid->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->scrollTo(idx);
    // With the selection model's signals blocked the view is not told of the change, so its
    // viewport is repainted by hand.
    grid->viewport()->update();
}

// Restores only a scroll position: the row is placed at the top of the database album list, and
// the selection is left alone.
void TWindowWorkList::restoreDatabaseAlbumTopRow(int row) {
    QTableView* grid = m_views ? m_views->albumListGrid() : nullptr;
    if (validRow(grid, row))
        grid->scrollTo(grid->model()->index(row, 0), QAbstractItemView::PositionAtTop);
}

void TWindowWorkList::fetchAlbumSongs() {
    if (!m_views || !m_lib.isLibraryOpen())
        return;
    // FLoading is false during the fetch and then set back to what it was, so the caller's loading
    // state survives the call.
    MainState& ms = mainState();
    const bool loading = ms.FLoading;
    ms.FLoading = false;
    m_views->views().FetchAlbumSongs();
    ms.FLoading = loading;
}

void TWindowWorkList::reloadRows() {
    // Set first, even without views, so currentSongChanged reports from here on. In view 3 only
    // the folder view's current folder is listed again, and nothing when it has none; in other
    // views all library views reload when a library is open.
    m_finishing = true;
    if (!m_views)
        return;
    if (m_views->currentView() == 3) {
        if (FolderViewUi* folder = m_views->folderView(); folder && !folder->currentFolder().isEmpty())
            folder->ListFolder(folder->currentFolder());
        return;
    }
    if (m_lib.isLibraryOpen())
        m_views->views().ReloadAll();
}

void TWindowWorkList::currentSongChanged() {
    // While the entries are processed the editor stays as it is; it shows
    // the current song again once the grids are restored.
    if (!m_finishing)
        return;
    // Reports the GivenName of the list's current tag.
    call(m_hooks.currentSongChanged, m_list->currentTag().GivenName());
}

// ---------------------------------------------------------------- album check

bool TWindowWorkList::albumArtistEdited() {
    // The album check reads and sets the tag editor service's state; without an editor the queries
    // answer false or empty and the setter does nothing.
    return m_editor && m_editor->service().state().ID3AlbumArtist.changed;
}

QString TWindowWorkList::albumArtistText() {
    return m_editor ? m_editor->service().state().ID3AlbumArtist.text : QString();
}

bool TWindowWorkList::compilationDown() {
    return m_editor && m_editor->service().state().Bar_SaveAlbumArtist;
}

void TWindowWorkList::setCompilationDown(bool down) {
    if (m_editor)
        m_editor->service().state().Bar_SaveAlbumArtist = down;
}

void TWindowWorkList::switchCompilationMode() {
    if (!m_editor)
        return;
    tagedit::TTagEditService& service = m_editor->service();
    // Clicks the album artist button with the opposite of the current Bar_SaveAlbumArtist, then
    // copies the service state to the editor's widgets so they show the new mode.
    service.AlbumArtistButtonClicked(!service.state().Bar_SaveAlbumArtist);
    m_editor->stateToWidgets();
}

// ---------------------------------------------------------------- player

QString TWindowWorkList::playingFile() {
    // Without a hook nothing counts as playing, so the list never needs to stop playback.
    return m_hooks.playingFile ? m_hooks.playingFile() : QString();
}

void TWindowWorkList::stop() {
    call(m_hooks.stopPlayback);
}

} // namespace kv::ui
