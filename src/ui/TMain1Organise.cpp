// The main window's organise and copy commands.
#include "ui/TMain1.h"

#include "library/LibraryService.h"
#include "library/views/FocusedGrid.h"
#include "ui/organise/OrganiseCommands.h"
#include "ui/organise/TFileExists1.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QAction>
#include <QMenu>
#include <QStyle>

#include <algorithm>

namespace kv::ui {

void TMain1::CreateOrganiseActions(QMenu* tags) {
    Bar_Organize = new QAction(style()->standardIcon(QStyle::SP_ArrowRight), QStringLiteral("Organize and rename songs"),
                               this);
    Bar_Organize->setObjectName(QStringLiteral("Bar_Organize"));
    Bar_Organize->setToolTip(QStringLiteral("Organize and rename songs (Ctrl+Q)"));
    Bar_Organize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(Bar_Organize, &QAction::triggered, this, [this] { Bar_OrganizeClick(); });
    Bar_Copy = new QAction(QStringLiteral("Copy songs to location"), this);
    Bar_Copy->setObjectName(QStringLiteral("Bar_Copy"));
    Bar_Copy->setToolTip(QStringLiteral("Copy songs to location (Ctrl+L)"));
    Bar_Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(Bar_Copy, &QAction::triggered, this, [this] { Bar_CopyClick(); });
    tags->addAction(Bar_Organize);
    tags->addAction(Bar_Copy);
}

// The songs the commands act on: the selected rows of the focused grid in
// grid order; every row of the song grid when an album list or the folder
// tree has the focus, or when nothing is selected.
QStringList TMain1::OrganiseWorkList() const {
    if (!FLibraryViews)
        return {};
    const library::FocusedGrid grid = focusedGrid();
    const library::GridRows& rows = grid.focusedRows();
    if (grid.isAlbumList() || grid.kind == library::FocusedGridKind::FolderTree || !rows.hasSelection())
        return rows.paths;
    std::vector<int> picked = rows.selection;
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    QStringList out;
    for (int i : picked)
        if (i >= 0 && i < rows.paths.size())
            out << rows.paths.at(i);
    return out;
}

void TMain1::Bar_OrganizeClick() {
    if (!FLibrary->isLibraryOpen() || !FLibrary->checkWritable())
        return;
    const QStringList work = OrganiseWorkList();
    if (work.isEmpty())
        return;
    QtOrganiseUi ui(this);
    ui.status = [this](const QString& text) { setStatusText(0, text); };
    // A song that moves or goes stops playing first.
    ui.showWorkItem = [this](int, const QString& file, int playerMode) {
        if (playerMode == 1)
            StopIfPlaying(file);
    };
    ui.releaseFile = [this](const QString& file) { StopIfPlaying(file); };
    organise::OrganiseResult result;
    if (!OrganizeSongs(this, *FLibrary, work, &ui, &result))
        return;
    if (!result.lastFolder.isEmpty())
        FLastOrganizeFolder = result.lastFolder;
    setStatusText(0, QStringLiteral("Ready..."));
    // The grids show the songs at their new places.
    FLibraryViews->LibraryOpened();
}

void TMain1::Bar_CopyClick() {
    const QStringList work = OrganiseWorkList();
    if (work.isEmpty())
        return;
    QtOrganiseUi ui(this);
    ui.status = [this](const QString& text) { setStatusText(0, text); };
    CopySongsToLocation(this, work, &ui);
    setStatusText(0, QStringLiteral("Ready..."));
}

} // namespace kv::ui
