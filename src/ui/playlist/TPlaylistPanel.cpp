/*
 * Builds the playlist tab around a PlaylistService that it owns and registers itself with as that
 * service's user interface, so the service calls back setStatus, setTotals and rowsChanged. Every
 * tool bar command is made by command(), which ignores triggers while mainState().FBusy is set.
 * Handlers read the Control keys from ControlKeys, ask the window through the Hooks given by
 * setHooks, then call the service and move the grid's focus to the row it returns. The destructor
 * detaches from the service.
 */
#include "ui/playlist/TPlaylistPanel.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/LibraryService.h"
#include "platform/AppPaths.h"
#include "tags/core/KRVLTag.h"
#include "ui/playlist/ControlKeys.h"
#include "ui/playlist/PlaylistModel.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace kv::ui {

TPlaylistPanel::TPlaylistPanel(library::LibraryService& lib, tags::TKRVLTag* tag, QTableView* grid, QWidget* parent)
    : QWidget(parent), FLib(lib) {
    setObjectName(QStringLiteral("PlaylistPanel"));
    // With no tag given the panel owns one. FOwnTag is declared before FPlaylist, so it is
    // destroyed after the service that refers to it.
    if (!tag) {
        FOwnTag = std::make_unique<tags::TKRVLTag>();
        tag = FOwnTag.get();
    }
    FPlaylist = std::make_unique<playback::PlaylistService>(lib, *tag);
    FPlaylist->setUi(this);
    // Creating the ControlKeys singleton here installs its key filter before the first command can
    // read it.
    ControlKeys::instance();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("PlaylistToolBar"));
    FToolBar->setIconSize(QSize(16, 16));
    FToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout->addWidget(FToolBar);

    // A given grid is reparented into the panel; otherwise a new one is made.
    FGrid = grid ? grid : new QTableView;
    FGrid->setParent(this);
    FGrid->setObjectName(QStringLiteral("PlaylistGrid"));
    QAbstractItemModel* oldModel = FGrid->model();
    FModel = new PlaylistModel(*FPlaylist, this);
    FGrid->setModel(FModel);
    // The old model is deleted only when the grid owned it; a model owned elsewhere is left alone.
    if (oldModel && oldModel->parent() == FGrid)
        oldModel->deleteLater();
    // A note the window put into the empty grid follows the playlist's rows.
    for (QLabel* note : FGrid->viewport()->findChildren<QLabel*>()) {
        if (!note->objectName().endsWith(QLatin1String("EmptyNote")))
            continue;
        const auto update = [note, this] { note->setVisible(FModel->rowCount() == 0); };
        connect(FModel, &QAbstractItemModel::modelReset, note, update);
        connect(FModel, &QAbstractItemModel::rowsInserted, note, update);
        connect(FModel, &QAbstractItemModel::rowsRemoved, note, update);
        update();
    }
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    FGrid->verticalHeader()->hide();
    // The row height is the font height plus 6 pixels of padding.
    FGrid->verticalHeader()->setDefaultSectionSize(FGrid->fontMetrics().height() + 6);
    FGrid->setWordWrap(false);
    FGrid->setTextElideMode(Qt::ElideMiddle);
    FGrid->setShowGrid(false);
    FGrid->setAlternatingRowColors(true);
    FGrid->horizontalHeader()->setStretchLastSection(true);
    FGrid->setColumnWidth(PlaylistModel::Number, 40);
    FGrid->setColumnWidth(PlaylistModel::Artist, 160);
    FGrid->setColumnWidth(PlaylistModel::Title, 200);
    FGrid->setColumnWidth(PlaylistModel::Album, 160);
    FGrid->setColumnWidth(PlaylistModel::Duration, 70);
    layout->addWidget(FGrid, 1);
    connect(FGrid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Double-click plays only when the window supplied a playRow hook.
        if (index.isValid() && FHooks.playRow)
            FHooks.playRow(index.row());
    });

    QStyle* st = style();
    FEnqueAction = command(QStringLiteral("BAR_Enque"), QStringLiteral("Add to queue"),
                           QStringLiteral("Add selected songs to the playlist (INS; left Ctrl inserts after the "
                                          "focused song, right Ctrl adds the playing song)"),
                           {}, &TPlaylistPanel::PLR_EnqueClick);
    FEnqueAction->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
    QAction* random = command(QStringLiteral("BAR_RandomAdd"), QStringLiteral("Random add 15 songs"),
                              QStringLiteral("Random add 15 songs (Ctrl keeps the playlist)"), {},
                              &TPlaylistPanel::BAR_RandomAddClick);
    random->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
    FToolBar->addSeparator();
    QAction* open = command(QStringLiteral("Bar_loadPlaylist"), QStringLiteral("Open"),
                            QStringLiteral("Open a playlist file (Ctrl+O)"), QKeySequence(Qt::CTRL | Qt::Key_O),
                            &TPlaylistPanel::Bar_loadPlaylistClick);
    open->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    QAction* save = command(QStringLiteral("Bar_SavePlaylist"), QStringLiteral("Save"),
                            QStringLiteral("Save the playlist to a file (Ctrl+S)"), QKeySequence(Qt::CTRL | Qt::Key_S),
                            &TPlaylistPanel::Bar_SavePlaylistClick);
    save->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    QAction* clear = command(QStringLiteral("Bar_ClearPlaylist"), QStringLiteral("Clear"),
                             QStringLiteral("Clear the playlist (Ctrl+Del)"), QKeySequence(Qt::CTRL | Qt::Key_Delete),
                             &TPlaylistPanel::Bar_ClearPlaylistClick);
    clear->setIcon(st->standardIcon(QStyle::SP_DialogResetButton));
    FToolBar->addSeparator();
    QAction* del = command(QStringLiteral("Bar_DeleteFromPlaylist"), QStringLiteral("Delete"),
                           QStringLiteral("Delete the selected songs from the playlist (Del)"),
                           QKeySequence(Qt::Key_Delete), &TPlaylistPanel::Bar_DeleteFromPlaylistClick);
    del->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
    QAction* up = command(QStringLiteral("Bar_MoveUpInPlaylist"), QStringLiteral("Move up"),
                          QStringLiteral("Move the song up (Ctrl+PgUp)"), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                          &TPlaylistPanel::Bar_MoveUpInPlaylistClick);
    up->setIcon(st->standardIcon(QStyle::SP_ArrowUp));
    QAction* down = command(QStringLiteral("Bar_MoveDownInPlaylist"), QStringLiteral("Move down"),
                            QStringLiteral("Move the song down (Ctrl+PgDn)"), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                            &TPlaylistPanel::Bar_MoveDownInPlaylistClick);
    down->setIcon(st->standardIcon(QStyle::SP_ArrowDown));
    FToolBar->addSeparator();
    QAction* copy = command(QStringLiteral("BAR_CopyPlayListFiles"), QStringLiteral("Copy files to ..."),
                            QStringLiteral("Copy songs to location (Ctrl+L)"), QKeySequence(Qt::CTRL | Qt::Key_L),
                            &TPlaylistPanel::BAR_CopyPlayListFilesClick);
    copy->setIcon(st->standardIcon(QStyle::SP_DriveHDIcon));

    auto* spacer = new QWidget(FToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    FToolBar->addWidget(spacer);
    // The placeholder stays until the service reports totals through setTotals.
    Bar_PlaylistTotal = new QLabel(QStringLiteral("0:00 0Mb"), FToolBar);
    Bar_PlaylistTotal->setObjectName(QStringLiteral("Bar_PlaylistTotal"));
    Bar_PlaylistTotal->setContentsMargins(8, 0, 8, 0);
    FToolBar->addWidget(Bar_PlaylistTotal);

    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("PlaylistPopup"));
    QAction* addFromDatabase = FPopup->addAction(QStringLiteral("Add selected song from database"));
    // This menu entry calls the handler directly, outside command()'s FBusy check.
    connect(addFromDatabase, &QAction::triggered, this, [this] { PLR_EnqueClick(); });
    FPopup->addAction(random);
    FPopup->addSeparator();
    FPopup->addAction(open);
    FPopup->addAction(save);
    FPopup->addAction(clear);
    FPopup->addSeparator();
    FPopup->addAction(del);
    FPopup->addAction(up);
    FPopup->addAction(down);
    FPopup->addSeparator();
    FPopup->addAction(copy);
    connect(FGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FPopup->popup(FGrid->viewport()->mapToGlobal(pos)); });
}

TPlaylistPanel::~TPlaylistPanel() {
    // The service outlives this body until the members are destroyed, so it is detached first and
    // cannot call back into a half-destroyed panel.
    FPlaylist->setUi(nullptr);
}

QAction* TPlaylistPanel::command(const QString& name, const QString& text, const QString& tip,
                                 const QKeySequence& key, void (TPlaylistPanel::*handler)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setToolTip(tip);
    // Actions without a key get no shortcut and are not added to the panel.
    if (!key.isEmpty()) {
        // The playlist's keys work while the playlist has the focus; the
        // same keys elsewhere belong to the library.
        a->setShortcut(key);
        // The action must belong to the panel for this context to limit it to focus inside the
        // panel.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    connect(a, &QAction::triggered, this, [this, handler] {
        // While a long operation such as copying sets FBusy, every command made here does nothing.
        if (!mainState().FBusy)
            (this->*handler)();
    });
    FToolBar->addAction(a);
    return a;
}

void TPlaylistPanel::setHooks(Hooks hooks) {
    FHooks = std::move(hooks);
}

void TPlaylistPanel::Rebuild() {
    // The model is reloaded before the totals are updated with false.
    FModel->reload();
    FPlaylist->UpdateTotals(false);
}

void TPlaylistPanel::setStatus(const QString& text) {
    if (FHooks.setStatus)
        FHooks.setStatus(text);
}

void TPlaylistPanel::setTotals(const QString& text) {
    Bar_PlaylistTotal->setText(text);
}

void TPlaylistPanel::rowsChanged() {
    // The focused row is saved before reload because a model reset drops the current index.
    const int focused = focusedRow();
    FModel->reload();
    if (focused >= 0)
        setFocusedRow(std::min(focused, FModel->rowCount() - 1));
    emit playlistChanged();
}

int TPlaylistPanel::focusedRow() const {
    const QModelIndex i = FGrid->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TPlaylistPanel::setFocusedRow(int row) {
    // Rows outside 0..rowCount-1 are ignored.
    if (row < 0 || row >= FModel->rowCount())
        return;
    const QModelIndex i = FModel->index(row, 0);
    // Selects the whole row alone and makes it current, then scrolls it into view.
    FGrid->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FGrid->scrollTo(i);
}

QList<int> TPlaylistPanel::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& i : FGrid->selectionModel()->selectedRows())
        rows << i.row();
    // Sorted ascending because the selection model lists rows in the order they were selected.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString TPlaylistPanel::playlistFolder() const {
    // Falls back to the platform data folder when there are no settings or the path is empty.
    QString folder = settings() ? settings()->get(keys::PlaylistPath) : QString();
    if (folder.isEmpty())
        folder = platform::dataFolder();
    return folder;
}

// ---------------------------------------------------------------- handlers

void TPlaylistPanel::PLR_EnqueClick() {
    playback::EnqueueRequest request;
    ControlKeys& keys = ControlKeys::instance();
    const bool active = host().IsApplicationActive();
    // Right Control means only the playing song, so the focused grid's songs are not requested.
    request.playingOnly = keys.rightHeld();
    if (!request.playingOnly && FHooks.focusedSongs)
        request = FHooks.focusedSongs();
    // Left Control inserts only while the application is active.
    request.insert = keys.leftHeld() && active;
    request.playingOnly = keys.rightHeld();
    request.focusedRow = focusedRow();
    const int before = FModel->rowCount();
    const int added = FPlaylist->Enqueue(request);
    // After an insert the focus returns to the row it was made at. Otherwise, when the playlist
    // was empty before and songs were added, the first row gets the focus.
    if (added > 0 && request.insert && request.focusedRow >= 0)
        setFocusedRow(request.focusedRow);
    else if (added > 0 && before == 0)
        setFocusedRow(0);
}

void TPlaylistPanel::BAR_RandomAddClick() {
    playback::RandomFillRequest request;
    // Either Control key keeps the current rows instead of replacing them.
    request.keepExisting = ControlKeys::instance().anyHeld();
    request.albumListed = FHooks.albumListed;
    FPlaylist->RandomFill(request);
}

void TPlaylistPanel::Bar_loadPlaylistClick() {
    // Nothing happens unless the playlist database is open and writable.
    if (!FPlaylist->ensureOpen() || !FLib.playlistWritable())
        return;
    const QString file = FHooks.chooseFile ? FHooks.chooseFile(false, playlistFolder()) : QString();
    // A cancelled dialog, a missing hook, or a path that is not an existing file stops the load.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    FPlaylist->LoadM3u(file);
    setFocusedRow(0);
}

void TPlaylistPanel::Bar_SavePlaylistClick() {
    if (!FPlaylist->ensureOpen() || !FLib.playlistWritable())
        return;
    const QString file = FHooks.chooseFile ? FHooks.chooseFile(true, playlistFolder()) : QString();
    // The empty-playlist check runs after the dialog, so an empty playlist is never written.
    if (file.isEmpty() || FPlaylist->count() == 0)
        return;
    QString error;
    // A message appears only when the service reported an error text.
    if (!FPlaylist->SaveM3u(file, &error) && !error.isEmpty())
        host().ShowCenteredMessage(QStringLiteral("The playlist could not be saved: ") + error);
}

void TPlaylistPanel::Bar_ClearPlaylistClick() {
    FPlaylist->Clear(true);
}

void TPlaylistPanel::Bar_DeleteFromPlaylistClick() {
    // The service returns the row to focus, or a negative value to leave the focus alone.
    const int focus = FPlaylist->Delete(selectedRows(), focusedRow());
    if (focus >= 0)
        setFocusedRow(focus);
}

void TPlaylistPanel::Bar_MoveUpInPlaylistClick() {
    const int focus = FPlaylist->MoveUp(focusedRow());
    if (focus >= 0)
        setFocusedRow(focus);
}

void TPlaylistPanel::Bar_MoveDownInPlaylistClick() {
    const int focus = FPlaylist->MoveDown(focusedRow());
    if (focus >= 0)
        setFocusedRow(focus);
}

void TPlaylistPanel::BAR_CopyPlayListFilesClick() {
    setStatus(QStringLiteral("Preparing..."));
    // With the library open, copying needs it to be writable.
    if (FLib.isLibraryOpen() && !FLib.checkWritable())
        return;
    QStringList paths;
    for (int row : selectedRows())
        paths << FPlaylist->pathAt(row);
    // Nothing selected: the status goes back to ready and no dialog opens.
    if (paths.isEmpty()) {
        setStatus(QStringLiteral("Ready..."));
        return;
    }
    const QString folder =
        FHooks.chooseFolder ? FHooks.chooseFolder(QStringLiteral("Select folder to copy files to")) : QString();
    if (folder.isEmpty()) {
        setStatus(QStringLiteral("Ready..."));
        return;
    }
    // FBusy blocks every command made by command() during the copy.
    mainState().FBusy = true;
    FPlaylist->CopyFiles(paths, folder);
    mainState().FBusy = false;
    // The grid gets the keyboard focus back after the folder dialog and the copy.
    FGrid->setFocus();
}

} // namespace kv::ui
