/*
 * Turns each library command into a QAction owned by this object, itself a child of the window.
 * Each command checks that a library is open, and writable where it adds files, then hands the
 * work to the add and reload helpers or to TLibraryMaintenance. Any step that rewrites the library
 * under the grids is wrapped in the libraryClosing and libraryOpened hooks, in that order, so the
 * grids drop their rows before the change and read them again after it. Every hook is optional,
 * and errors from the maintenance reports go to the host's centred message.
 */
#include "ui/maintenance/TLibraryCommands.h"

#include "app/AppContext.h"
#include "import/maintenance/LibraryMaintenance.h"
#include "library/LibraryService.h"
#include "library/worklist/WorkList.h"
#include "tags/core/KRVLTag.h"
#include "ui/add/AddCommands.h"
#include "ui/add/TFAdd.h"
#include "ui/maintenance/TMigrateDialog.h"

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QShortcut>
#include <QStyle>
#include <QWidget>

namespace kv::ui {

namespace {

// Runs a hook only when one is set, so any member of Hooks may be left empty.
void call(const std::function<void()>& f) {
    if (f)
        f();
}

} // namespace

TLibraryCommands::TLibraryCommands(library::LibraryService& library, library::LibraryUi* ui, QWidget* window,
                                   Hooks hooks)
    : QObject(window), m_lib(library), m_ui(ui), m_window(window), m_hooks(std::move(hooks)) {
    QStyle* st = window->style();
    // Every action is parented to this object and wired to one member slot; an empty key sequence
    // leaves the action without a shortcut.
    const auto action = [this](const QString& name, const QString& text, const QString& tip, const QKeySequence& key,
                               void (TLibraryCommands::*run)()) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        a->setToolTip(tip);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, run);
        return a;
    };
    Bar_FileAdd = action(QStringLiteral("Bar_FileAdd"), QStringLiteral("Add songs to library"),
                         QStringLiteral("Add new songs to library (Ctrl+Shift+A)"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), &TLibraryCommands::AddSongs);
    Bar_FileAdd->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
    Bar_RefreshLibrary = action(QStringLiteral("Bar_RefreshLibrary"), QStringLiteral("Reload from current folder"),
                                QStringLiteral("Reload from current folder (Ctrl+Shift+R)"),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &TLibraryCommands::ReloadFromCurrentFolder);
    Bar_RefreshLibrary->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    // DEL itself is bound to the grids (attachDeleteKey): other panels keep their own DEL.
    Bar_Delete = action(QStringLiteral("Bar_Delete"), QStringLiteral("Delete from library"),
                        QStringLiteral("Delete songs from library (DEL)"), {}, &TLibraryCommands::Delete);
    Bar_Delete->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
    Delete1 = action(QStringLiteral("Delete1"), QStringLiteral("Delete album from library"), {}, {},
                     &TLibraryCommands::DeleteAlbum);
    Delete1->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
    Bar_Clear = action(QStringLiteral("Bar_Clear"), QStringLiteral("Clear all songs from library"),
                       QStringLiteral("Clear all songs from library (Ctrl+DEL)"),
                       QKeySequence(Qt::CTRL | Qt::Key_Delete), &TLibraryCommands::ClearLibrary);
    Bar_Deletedeadlinks = action(QStringLiteral("Bar_Deletedeadlinks"), QStringLiteral("Delete all dead songs from history"),
                                 QStringLiteral("Delete non existing song from history"), {},
                                 &TLibraryCommands::DeleteDeadHistory);
    Searchmissinginformation1 = action(QStringLiteral("Searchmissinginformation1"),
                                       QStringLiteral("Search next incomplete album TAG"), {}, {},
                                       &TLibraryCommands::SearchNextIncompleteAlbum);
    SearchEmptyAlbum1 = action(QStringLiteral("SearchEmptyAlbum1"), QStringLiteral("Search Empty Album"), {}, {},
                               &TLibraryCommands::SearchEmptyAlbum);
    FMigrate = action(QStringLiteral("MigrateDrive"), QStringLiteral("Migrate drive letter"), {}, {},
                      &TLibraryCommands::MigrateLibrary);
}

// The shortcut is a child of the grid, so it is deleted along with the grid; a null grid is
// ignored.
void TLibraryCommands::attachDeleteKey(QWidget* grid) {
    if (!grid)
        return;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Delete), grid);
    shortcut->setContext(Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, &TLibraryCommands::Delete);
}

// With ActionsContextMenu the grid's menu lists its own actions. Delete1 is the same action
// object, so its existing triggered connection runs DeleteAlbum.
void TLibraryCommands::attachAlbumMenu(QWidget* grid) {
    if (!grid)
        return;
    // A right click makes the row under the pointer current and focuses the
    // list before the menu opens.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->addAction(Delete1);
}

// In the folder view (3) the command only refreshes the rows. Otherwise it needs an open, writable
// library and an accepted TFAdd dialog before the grids are closed, the folder is added and the
// grids are reopened.
void TLibraryCommands::AddSongs() {
    // While the folder view is current the command only lists the folder again.
    if (m_hooks.currentView && m_hooks.currentView() == 3) {
        call(m_hooks.rowsChanged);
        return;
    }
    if (!m_lib.isLibraryOpen() || !m_lib.checkWritable())
        return;
    // Without the hook the dialog gets 0, the "no shortcut pressed" value.
    TFAdd dialog(m_hooks.pressedShortcut ? m_hooks.pressedShortcut() : 0, m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    call(m_hooks.libraryClosing);
    AddFolderToLibrary(m_lib, m_ui, dialog.selectedFolder(), dialog.options());
    call(m_hooks.libraryOpened);
}

void TLibraryCommands::ReloadFromCurrentFolder() {
    if (!m_lib.isLibraryOpen() || !m_lib.checkWritable())
        return;
    call(m_hooks.libraryClosing);
    ui::ReloadFromCurrentFolder(m_lib, m_ui);
    call(m_hooks.libraryOpened);
}

// Picks what to delete from the focused grid. On a folder grid, the folder tree deletes the whole
// folder and any other folder grid deletes its selected files. On any other grid, the selected
// songs are deleted if the song grid has rows; if it is empty and the master table is not, the
// current album goes. A grid of kind None deletes nothing, but rowsChanged still runs.
void TLibraryCommands::Delete() {
    if (!m_lib.isLibraryOpen() || !m_hooks.focusedGrid)
        return;
    const library::FocusedGrid grid = m_hooks.focusedGrid();
    // The view is built from the hook itself, not from the `grid` snapshot taken above.
    library::FocusedGridWorkListView view(m_hooks.focusedGrid);
    tags::TKRVLTag tag;
    std::unique_ptr<library::TWorkList> own;
    // The window's work list comes first. Only when the hook is missing or returns null does `own`
    // build a local list, which lives until the method returns; `work` refers to whichever of the
    // two exists.
    std::shared_ptr<library::TWorkList> window = m_hooks.newWorkList ? m_hooks.newWorkList() : nullptr;
    if (!window)
        own = std::make_unique<library::TWorkList>(m_lib, view, tag);
    library::TWorkList& work = window ? *window : *own;
    import::TLibraryMaintenance maintenance(m_lib);
    import::DeleteReport report;
    if (grid.isFolder()) {
        if (grid.kind == library::FocusedGridKind::FolderTree)
            report = maintenance.DeleteFolder(work, grid.folder);
        else
            report = maintenance.DeleteSelectedFiles(work);
    } else if (grid.kind != library::FocusedGridKind::None) {
        if (grid.songs.rowCount() > 0)
            report = maintenance.DeleteSongs(work);
        else if (!m_lib.master().isEmpty()) {
            // Deleting the whole album changes the library beneath the grids, so it is wrapped in
            // closing and opened. It returns early, so rowsChanged is skipped on this path.
            call(m_hooks.libraryClosing);
            report = maintenance.DeleteCurrentAlbum();
            call(m_hooks.libraryOpened);
            if (!report.error.isEmpty())
                host().ShowCenteredMessage(report.error);
            return;
        }
    }
    // Reached on every path except the album one, including when nothing was deleted.
    call(m_hooks.rowsChanged);
    if (!report.error.isEmpty())
        host().ShowCenteredMessage(report.error);
}

// The order matters: focusAlbumList must run before Delete reads the focused grid through its
// hook.
void TLibraryCommands::DeleteAlbum() {
    if (m_hooks.currentView && m_hooks.currentView() == 3)
        return; // no album list in the folder view
    // The album list is the focused grid, so the work list is every song of
    // the album whatever the song grid has selected.
    call(m_hooks.focusAlbumList);
    Delete();
}

void TLibraryCommands::ClearLibrary() {
    if (m_hooks.currentView && m_hooks.currentView() == 3)
        return; // the folder view's list is emptied by the view itself; nothing on disk changes
    // Does nothing on a closed library or an empty master table, so the grids are not reloaded for
    // nothing.
    if (!m_lib.isLibraryOpen() || m_lib.master().isEmpty())
        return;
    call(m_hooks.libraryClosing);
    m_lib.clearLibrary();
    call(m_hooks.libraryOpened);
}

// Runs even with no library open. A failure is reported only when the history is open and
// writable, so a closed or read-only history fails without a message.
void TLibraryCommands::DeleteDeadHistory() {
    import::TLibraryMaintenance maintenance(m_lib);
    bool ok = true;
    maintenance.DeleteDeadHistory(true, &ok);
    call(m_hooks.historyChanged);
    if (!ok && m_lib.history().isOpen() && !m_lib.history().isReadOnly())
        host().ShowCenteredMessage(QStringLiteral("The history could not be cleaned: ") + m_lib.history().lastError());
}

void TLibraryCommands::SearchNextIncompleteAlbum() {
    if (!m_lib.isLibraryOpen() || !m_hooks.focusedGrid)
        return;
    if (m_hooks.currentView && m_hooks.currentView() == 3)
        return;
    import::TLibraryMaintenance maintenance(m_lib);
    // The search starts from the album list's focused row; a negative result means nothing was
    // found and the view is left alone.
    const int row = maintenance.SearchNextIncompleteAlbum(m_hooks.focusedGrid().albums.focusedRow);
    if (row >= 0 && m_hooks.showAlbumRow)
        m_hooks.showAlbumRow(row);
}

void TLibraryCommands::SearchEmptyAlbum() {
    if (!m_lib.isLibraryOpen() || !m_hooks.focusedGrid)
        return;
    import::TLibraryMaintenance maintenance(m_lib);
    // A negative focused row (no current song) is raised to 0, so the search then starts at the
    // first row.
    const int row = maintenance.SearchEmptyAlbum(std::max(0, m_hooks.focusedGrid().songs.focusedRow));
    if (row >= 0 && m_hooks.showSongRow)
        m_hooks.showSongRow(row);
}

// Shows the dialog again until a root is chosen or the dialog is cancelled. It then puts up the
// wait cursor, closes the grids, migrates while reporting progress, reopens the grids and restores
// the cursor.
void TLibraryCommands::MigrateLibrary() {
    if (!m_lib.isLibraryOpen())
        return;
    TMigrateDialog dialog(m_window);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return;
        if (!dialog.selectedRoot().isEmpty())
            break;
        host().ShowCenteredMessage(QStringLiteral("Please select a drive!"));
    }
    dialog.setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    call(m_hooks.libraryClosing);
    import::TLibraryMaintenance maintenance(m_lib);
    maintenance.MigrateLibrary(dialog.selectedRoot(), {}, [&dialog](int value, int maximum) {
        // The floor of 1 keeps the bar's range from being empty: a maximum of 0 gives the range
        // 0..1.
        dialog.progress()->setMaximum(std::max(1, maximum));
        dialog.progress()->setValue(value);
    });
    call(m_hooks.libraryOpened);
    // The cursor is restored only after libraryOpened, so the wait cursor also covers the grids
    // reading the library again.
    QApplication::restoreOverrideCursor();
}

} // namespace kv::ui
