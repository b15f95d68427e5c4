// The main window's file-naming commands: "Get tag from filename",
// "Renumber songs" and the image rename tools.

#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/views/FocusedGrid.h"
#include "ui/QtAppHost.h"
#include "ui/TWaitCursor.h"
#include "ui/organise/NamingCommands.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QToolButton>

namespace kv::ui {

namespace {

// A row's file: the path the model keeps for it (user role), else its text.
QString pathAt(const QAbstractItemModel* model, int row, int column) {
    const QModelIndex i = model->index(row, column);
    const QString stored = model->data(i, Qt::UserRole).toString();
    return stored.isEmpty() ? model->data(i, Qt::DisplayRole).toString() : stored;
}

} // namespace

QStringList TMain1::NamingSelectedFiles() const {
    const library::FocusedGrid g = focusedGrid();
    const library::GridRows& rows = g.focusedRows();
    // An album list acts on all the songs of its album.
    QStringList files = g.isAlbumList() ? rows.paths : rows.selectedPaths();
    if (files.isEmpty() && rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
        files << rows.paths.at(rows.focusedRow);
    files.removeAll(QString());
    return files;
}

QString TMain1::NamingCurrentFile() const {
    const library::FocusedGrid g = focusedGrid();
    const library::GridRows& rows = g.focusedRows();
    if (rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
        return rows.paths.at(rows.focusedRow);
    const QStringList selected = rows.selectedPaths();
    return selected.isEmpty() ? QString() : selected.front();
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
