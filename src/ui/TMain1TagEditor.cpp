// The main window's side of the tag editor: the focused song fills it, the
// focused grid's selection is what Save writes, and the views reload after a
// save.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/views/LibraryViews.h"
#include "tags/core/KRVLTag.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/worklist/TWindowWorkList.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace kv::ui {

namespace {

tagedit::TTagEditService::Selection selectionOf(const library::FocusedGrid& g) {
    using Sel = tagedit::TTagEditService::Selection;
    Sel sel;
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
    sel.ctrl = mods.testFlag(Qt::ControlModifier);
    sel.shift = mods.testFlag(Qt::ShiftModifier);
    const library::GridRows& rows = g.focusedRows();
    sel.grid = g.isFolder() ? Sel::FolderFiles : g.isAlbumList() ? Sel::AlbumList : Sel::SongGrid;
    sel.selectedRows = static_cast<int>(rows.selection.size());
    sel.gridRows = rows.rowCount();
    sel.folder = g.folder;
    return sel;
}

// The songs Save writes: every song of the album for an album list, else
// the selected rows in selection order (the focused row when none is
// selected).
QStringList workListOf(const library::FocusedGrid& g) {
    const library::GridRows& rows = g.focusedRows();
    if (g.isAlbumList())
        return rows.paths;
    QStringList list = rows.selectedPaths();
    if (list.isEmpty() && rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
        list << rows.paths.at(rows.focusedRow);
    return list;
}

} // namespace

void TMain1::ShowSongInEditor(const QString& path) {
    if (path.isEmpty() || !FLibrary->isLibraryOpen())
        FTagEditor->ClearEditor();
    else
        FTagEditor->ShowFile(path, selectionOf(FLibraryViews->focusedGrid()));
    RescanImages();
}

void TMain1::ConnectTagEditor() {
    FTagEditor->setLibrary(FLibrary.get());
    FTagEditor->currentTag().SetTagVersions(FSettings->get(keys::TagVersions));
    connect(FLibraryViews, &TLibraryViewsUi::currentSongChanged, this, [this](const QString& path) {
        // A command going through its work list makes each entry current;
        // the editor shows the song again when the list is done.
        const MainState& ms = mainState();
        if (ms.FBusy && (FTagEditor->service().inWorkList() || ms.FLoading))
            return;
        ShowSongInEditor(path);
    });
    FTagEditor->WorkList = [this] { return workListOf(FLibraryViews->focusedGrid()); };
    FTagEditor->MakeWorkList = [this]() -> std::shared_ptr<library::TWorkList> {
        // Without a library the editor saves the song it shows.
        if (!FLibrary->isLibraryOpen())
            return nullptr;
        std::shared_ptr<TWindowWorkList> work = NewWorkList();
        return std::shared_ptr<library::TWorkList>(work, &work->list());
    };
    // The Tags menu's and the tool bar's save entries run the editor's Save;
    // Ctrl+S itself stays with the editor's button (one owner per key).
    const auto adoptSave = [this](QAction* a) {
        a->setShortcut({});
        a->setEnabled(true);
        connect(a, &QAction::triggered, FTagEditor, [this] { FTagEditor->Bar_SaveTag->click(); });
    };
    for (QAction* top : menuBar()->actions())
        if (top->menu())
            for (QAction* entry : top->menu()->actions())
                if (entry->text() == u"Save tag information") {
                    entry->setObjectName(QStringLiteral("Menu_SaveTag"));
                    entry->setText(QStringLiteral("Save tag information\tCtrl+S"));
                    adoptSave(entry);
                }
    if (FFileToolbar)
        for (QAction* a : FFileToolbar->actions())
            if (a->toolTip() == u"Save tag information (enter or Ctrl+S)" && !a->isEnabled()) {
                a->setObjectName(QStringLiteral("Bar_SaveTagInformation"));
                adoptSave(a);
            }
    FTagEditor->AfterSave = [this] {
        const QString file = FTagEditor->currentFile();
        if (FLibrary->isLibraryOpen())
            FLibraryViews->views().ReloadAll();
        if (!file.isEmpty())
            FTagEditor->ShowFile(file, selectionOf(FLibraryViews->focusedGrid()));
    };
    // The song grids' artist column follows the album-artist mode.
    connect(FTagEditor, &TTagEditor::artistColumnShown, this, [this](bool shown) {
        for (QTableView* grid : {FLibraryViews->songGrid(), FLibraryViews->databaseSongGrid()}) {
            if (!grid || !grid->model())
                continue;
            for (int c = 0; c < grid->model()->columnCount(); ++c)
                if (grid->model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Artist"))
                    grid->setColumnHidden(c, !shown);
        }
    });
}

} // namespace kv::ui
