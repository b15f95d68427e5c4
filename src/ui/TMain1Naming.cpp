// The main window's file-naming commands: "Get tag from filename",
// "Renumber songs" and the image rename tools.

#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "ui/QtAppHost.h"
#include "ui/TWaitCursor.h"
#include "ui/organise/NamingCommands.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QToolButton>

namespace kv::ui {

namespace {

// The column of a grid whose header reads `name`; -1 when there is none.
int columnNamed(const QAbstractItemModel* model, const QString& name) {
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

// A row's file: the path the model keeps for it (user role), else its text.
QString pathAt(const QAbstractItemModel* model, int row, int column) {
    const QModelIndex i = model->index(row, column);
    const QString stored = model->data(i, Qt::UserRole).toString();
    return stored.isEmpty() ? model->data(i, Qt::DisplayRole).toString() : stored;
}

} // namespace

QTableView* TMain1::NamingSongGrid() const {
    // The grid that holds the focus, else the song grid of the current view.
    for (QTableView* g : {FSongGrid, FDatabaseSongGrid, FFileGrid, FPlaylistGrid, FHistoryGrid})
        if (g && g->hasFocus())
            return g;
    switch (mainState().FCurrentView) {
    case 2: return FDatabaseSongGrid;
    case 3: return FFileGrid;
    default: return FSongGrid;
    }
}

QStringList TMain1::NamingSelectedFiles() const {
    QTableView* grid = NamingSongGrid();
    if (!grid || !grid->model() || !grid->selectionModel())
        return {};
    const int column = columnNamed(grid->model(), QStringLiteral("Filename"));
    if (column < 0)
        return {};
    QStringList files;
    for (const QModelIndex& i : grid->selectionModel()->selectedRows())
        files << pathAt(grid->model(), i.row(), column);
    files.removeAll(QString());
    return files;
}

QString TMain1::NamingCurrentFile() const {
    QTableView* grid = NamingSongGrid();
    if (!grid || !grid->model())
        return {};
    const int column = columnNamed(grid->model(), QStringLiteral("Filename"));
    const QModelIndex current = grid->currentIndex();
    if (column < 0 || !current.isValid())
        return {};
    return pathAt(grid->model(), current.row(), column);
}

void TMain1::CreateNamingCommands() {
    NamingHost h;
    h.selectedFiles = [this] { return NamingSelectedFiles(); };
    h.currentFile = [this] { return NamingCurrentFile(); };
    h.properCase = [this] { return Bar_SaveProperCase && Bar_SaveProperCase->isChecked(); };
    h.focusedImage = [this]() -> QString {
        if (!FArtGrid || !FArtGrid->model() || !FArtGrid->currentIndex().isValid())
            return {};
        const QString path = pathAt(FArtGrid->model(), FArtGrid->currentIndex().row(), 0);
        return QDir::isAbsolutePath(path) ? path : QString();
    };
    h.beginBatch = [this] { FWaitCursor->BeginWait(); };
    h.stopRequested = [] {
        kv::host().PumpMessages();
        return ConfirmStop();
    };
    h.endBatch = [this] { FinishOperation(); };
    h.message = [](const QString& text) { kv::host().ShowCenteredMessage(text); };
    FNaming = new TNamingCommands(*FSettings, this, std::move(h));

    // The Tags menu's entries.
    for (QAction* a : menuBar()->actions()) {
        if (!a->menu())
            continue;
        for (QAction* entry : a->menu()->actions()) {
            if (entry->text() == u"Get tag from filename") {
                entry->setObjectName(QStringLiteral("Menu_GetTagFromFilename"));
                entry->setEnabled(true);
                connect(entry, &QAction::triggered, FNaming, &TNamingCommands::GetTagFromFilename);
            } else if (entry->text() == u"Renumber songs") {
                entry->setObjectName(QStringLiteral("Bar_RenumberSongs"));
                entry->setToolTip(QStringLiteral("Renumber songs (Ctrl+R)"));
                entry->setEnabled(true);
                connect(entry, &QAction::triggered, FNaming, &TNamingCommands::RenumberSongs);
            }
        }
    }

    // The image list's menu: the rename templates and "File rename".
    if (FArtGrid) {
        FArtGrid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(FArtGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            QMenu menu(this);
            menu.addMenu(FNaming->renameTemplateMenu());
            menu.addAction(FNaming->fileRenameAction());
            menu.exec(FArtGrid->viewport()->mapToGlobal(pos));
        });
    }
}

} // namespace kv::ui
