/*
 * Connects the library's view models to the widgets of three views. The album view (1) has the
 * letter bar, album grid and song grid. The database view (2) has a navigation toolbox, an album
 * list and its own song grid. The folder view (3) is handed to FolderViewUi. Both album grids
 * share one album model and both song grids one song model, and signals from LibraryViews resync
 * them. Selection changes made by the program run with m_syncing set, so the grids' current-row
 * handlers don't treat them as user choices, and an event filter keeps m_focus on the grid last
 * focused.
 */
#include "ui/views/TLibraryViewsUi.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/LibraryService.h"
#include "library/LibrarySchema.h"
#include "library/engine/FilterExpression.h"
#include "library/views/GridExport.h"
#include "ui/views/FilterBuilder.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/LetterBar.h"
#include "ui/views/SelectionOrder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBox>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv::ui {

using library::FocusedGridKind;

namespace {

// Side of a thumbnail cell in pixels; it is the album grid's row height, and the column is 4
// pixels wider.
constexpr int kThumbSide = 44;

// Draws the album thumbnail scaled into its cell.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the cell's background and selection through the base delegate with the icon removed,
    // then draws the album image on top itself.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.icon = QIcon();
        o.features &= ~QStyleOptionViewItem::HasDecoration;
        QStyledItemDelegate::paint(p, o, QModelIndex());
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        const QRect cell = option.rect.adjusted(2, 2, -2, -2);
        // Without an image, a frame in the palette's Mid colour marks the empty cell.
        if (image.isNull()) {
            p->save();
            p->setPen(option.palette.color(QPalette::Mid));
            p->drawRect(cell.adjusted(0, 0, -1, -1));
            p->restore();
            return;
        }
        // The image is fitted keeping its aspect ratio and then centred: a 200×100 image in a
        // 40×40 cell becomes 40×20, placed 10 pixels down.
        const QSize size = image.size().scaled(cell.size(), Qt::KeepAspectRatio);
        const QRect target(cell.x() + (cell.width() - size.width()) / 2, cell.y() + (cell.height() - size.height()) / 2,
                           size.width(), size.height());
        p->save();
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(target, image);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kThumbSide, kThumbSide}; }
};

// A quiet note in the middle of a grid while its model has no rows.
void addEmptyNote(QTableView* grid, const QString& text) {
    // The note sits in a layout on the viewport and shows or hides with the row count. The note is
    // the receiver of the connections, so they end when it is deleted. Its name, the grid's name
    // plus "EmptyNote", is how attachHistoryGrid finds it.
    auto* note = new QLabel(text, grid->viewport());
    note->setObjectName(grid->objectName() + QStringLiteral("EmptyNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setEnabled(false);
    auto* layout = new QVBoxLayout(grid->viewport());
    layout->addWidget(note);
    QAbstractItemModel* model = grid->model();
    const auto update = [note, model] { note->setVisible(model->rowCount() == 0); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, note, update);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, note, update);
    QObject::connect(model, &QAbstractItemModel::modelReset, note, update);
    update();
}

// Kept in the same order as the kinds in applyQuickFilterItem, which maps a list row to a filter
// by position.
const char* const kQuickFilters[] = {"Show all songs", "Show only songs from current artist",
                                     "Show only songs from current genre", "Show only songs from current album name",
                                     "Show only songs from current album index"};

} // namespace

TLibraryViewsUi::TLibraryViewsUi(library::LibraryService& library, Hooks hooks, QObject* parent)
    : QObject(parent),
      m_lib(library),
      m_hooks(std::move(hooks)),
      m_views(std::make_unique<library::LibraryViews>(library)) {
    connect(m_views.get(), &library::LibraryViews::statusChanged, this,
            [this](int panel, const QString& text) { m_hooks.setStatus(panel, text); });
    // The album view is built first and then the database view, each setting up its own grids; the
    // folder view wraps the grid made below.
    buildAlbumView();
    buildDatabaseView();
    QTableView* files = m_hooks.makeGrid(QStringLiteral("FileGrid"));
    m_folder = std::make_unique<FolderViewUi>(files, m_hooks.setStatus);
    auto* fileOrder = new SelectionOrder(files);
    m_orders.emplace_back(files, fileOrder);
    // The event filter tracks focus for the file grid and its tree, as it does for the other
    // grids.
    files->installEventFilter(this);
    addEmptyNote(files, QStringLiteral("No folder selected"));
    m_folder->tree()->installEventFilter(this);
    connect(m_folder.get(), &FolderViewUi::selectionChanged, this, [this] { RefreshStatus(); });
    connect(m_folder.get(), &FolderViewUi::currentFileChanged, this, [this](const QString& path) {
        // The album of the file chosen here is the one the album view shows
        // next, when the library has it.
        if (path.isEmpty() || !m_lib.master().isOpen())
            return;
        // "songs" shows nothing in this view; it is narrowed to the file so
        // that the file's row (and its album) is current.
        db::Table& songs = m_lib.songs();
        // When neither the filter nor the locate succeeds, the album view is left as it was.
        if (songs.isOpen() || songs.open()) {
            songs.setFiltered(true);
            // (The filter ignores case: the file's own row among those it
            // shows is the one of the path's exact name.)
            if (songs.setFilter(db::filterEquals(QStringLiteral("filename"), path)) &&
                songs.locatePath(QStringLiteral("filename"), path)) {
                const QString key = songs.text(QStringLiteral("index"));
                m_views->setLastAlbumKey(key);
                // The album table's filter is dropped, so findAlbum searches every album for the
                // key.
                m_lib.master().setFilter(QString());
                m_lib.master().setFiltered(false);
                m_lib.findAlbum(QStringLiteral("index"), key);
            }
        }
        // Sent for every non-empty path while the library is open, whether or not the file's album
        // was found.
        emit currentSongChanged(path);
    });

    connect(m_views.get(), &library::LibraryViews::albumsReloaded, this, [this] { syncAlbumGrids(); });
    connect(m_views.get(), &library::LibraryViews::currentAlbumChanged, this, [this] { syncAlbumGrids(); });
    connect(m_views.get(), &library::LibraryViews::songsReloaded, this, [this] { syncSongGrids(); });
    connect(m_views.get(), &library::LibraryViews::currentSongChanged, this, [this] { syncSongGrids(); });
    connect(m_views.get(), &library::LibraryViews::recentFiltersChanged, this, [this] { refreshRecentList(); });
}

TLibraryViewsUi::~TLibraryViewsUi() {
    // The folder's tag reader is stopped before the view's members are destroyed.
    if (m_folder)
        m_folder->StopReader();
}

QTreeView* TLibraryViewsUi::folderTree() const {
    return m_folder->tree();
}

QTableView* TLibraryViewsUi::fileGrid() const {
    return m_folder->grid();
}

QWidget* TLibraryViewsUi::folderFilesPane() const {
    // The same grid that fileGrid returns.
    return m_folder->grid();
}

// ---------------------------------------------------------------- building

void TLibraryViewsUi::setupAlbumGrid(QTableView* grid, bool thumbnails) {
    // Both album grids show the same model with single selection and no editing. With thumbnails,
    // column 0 holds the image; otherwise column 0 is hidden.
    grid->setModel(&m_views->albumModel());
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (thumbnails) {
        grid->setItemDelegateForColumn(0, new ThumbnailDelegate(grid));
        // Rows are fixed at 44 pixels and column 0 is set to 48, room for the thumbnail inside the
        // delegate's 2-pixel inset.
        grid->verticalHeader()->setDefaultSectionSize(kThumbSide);
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->setColumnWidth(0, kThumbSide + 4);
    } else {
        grid->setColumnHidden(0, true);
    }
    grid->horizontalHeader()->setSectionsClickable(true);
    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this, grid](int section) { headerClicked(grid, section, true); });
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Current-row changes made by selectRow or syncAlbumGrids happen with m_syncing
                // set, so they are not treated as the user choosing an album.
                if (!m_syncing && current.isValid())
                    albumRowChosen(current.row());
            });
    // Double-clicking an album asks for playback.
    connect(grid, &QTableView::doubleClicked, this, [this] { emit playRequested(); });
    grid->installEventFilter(this);
}

void TLibraryViewsUi::setupSongGrid(QTableView* grid) {
    grid->setModel(&m_views->songModel());
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each song grid gets its own SelectionOrder, registered in m_orders so that rowsOf and
    // RefreshStatus can find it.
    auto* order = new SelectionOrder(grid);
    m_orders.emplace_back(grid, order);
    const auto& cols = m_views->songModel().columns();
    // The first eleven columns show; the others are there to be shown.
    for (int c = 11; c < static_cast<int>(cols.size()); ++c)
        grid->setColumnHidden(c, true);
    grid->horizontalHeader()->setSectionsClickable(true);
    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this, grid](int section) { headerClicked(grid, section, false); });
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_syncing && current.isValid())
                    songRowChosen(current.row());
            });
    // Selection changes refresh the status, which takes its selected count from the grid's
    // SelectionOrder.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { RefreshStatus(); });
    connect(grid, &QTableView::doubleClicked, this, [this] { emit playRequested(); });
    // The file-name column shows the name alone while the directory column shows.
    const int dirColumn = m_views->songModel().columnOfField(library::songs::filename, library::GridColumn::Directory);
    // Hiding or showing a column also emits sectionResized, which is how a change in the directory
    // column's visibility is noticed. Only the grid in front writes it to the options, because
    // both song grids share the model.
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this, grid, dirColumn] {
        library::DisplayOptions o = m_views->songModel().displayOptions();
        const bool shown = !grid->isColumnHidden(dirColumn);
        if (o.directoryShown != shown && grid == currentSongGrid()) {
            o.directoryShown = shown;
            m_views->songModel().setDisplayOptions(o);
        }
    });
    grid->installEventFilter(this);
}

void TLibraryViewsUi::buildAlbumView() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("AlbumPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_letterBar = new LetterBar(pane);
    layout->addWidget(m_letterBar);
    m_albumGrid = m_hooks.makeGrid(QStringLiteral("AlbumGrid"));
    layout->addWidget(m_albumGrid, 1);
    m_albumPane = pane;
    setupAlbumGrid(m_albumGrid, true);
    addEmptyNote(m_albumGrid, QStringLiteral("No albums in this library"));
    // The song grid is made here but not added to the album pane.
    m_songGrid = m_hooks.makeGrid(QStringLiteral("SongGrid"));
    setupSongGrid(m_songGrid);
    addEmptyNote(m_songGrid, QStringLiteral("No songs to show"));

    connect(m_letterBar, &LetterBar::modeClicked, this, [this] {
        // LibraryViews owns the mode; the bar only relabels itself to match the mode it returns.
        const bool search = m_views->ToggleLetterMode() == library::LetterBarMode::Search;
        m_letterBar->setSearchMode(search);
    });
    connect(m_letterBar, &LetterBar::letterClicked, this, [this](const QString& caption) {
        m_views->LetterClicked(caption);
        RefreshStatus();
    });
}

void TLibraryViewsUi::buildDatabaseView() {
    // Toolbox pages are added in this order: album listing (0), quick filters (1), custom filter
    // (2), last used filters (3) and export (4). The currentChanged handler below relies on page
    // 0.
    m_nav = new QToolBox;
    m_nav->setObjectName(QStringLiteral("NavigationBar"));
    m_albumListGrid = m_hooks.makeGrid(QStringLiteral("AlbumListGrid"));
    setupAlbumGrid(m_albumListGrid, false);
    // The database view's album list shows album, artist and year.
    for (int c = 0; c < m_views->albumModel().columnCount(); ++c) {
        const int field = m_views->albumModel().columns()[static_cast<size_t>(c)].field;
        const bool shown = field == library::master::album || field == library::master::artist ||
                           field == library::master::year;
        m_albumListGrid->setColumnHidden(c, !shown);
    }
    m_nav->addItem(m_albumListGrid, QStringLiteral("Album listing"));

    m_quickList = new QListWidget;
    m_quickList->setObjectName(QStringLiteral("QuickFilters"));
    for (const char* text : kQuickFilters)
        new QListWidgetItem(QString::fromLatin1(text), m_quickList);
    // Both clicking and activating an item apply its filter, chosen by the item's row.
    connect(m_quickList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { applyQuickFilterItem(m_quickList->row(item)); });
    connect(m_quickList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { applyQuickFilterItem(m_quickList->row(item)); });
    m_nav->addItem(m_quickList, QStringLiteral("Quick filters"));

    m_builder = new FilterBuilder;
    // Applying from the builder goes through ApplyCustomFilter, so a rejected expression reports
    // back into the builder.
    connect(m_builder, &FilterBuilder::applyRequested, this, [this](const QString& e) { ApplyCustomFilter(e); });
    m_nav->addItem(m_builder, QStringLiteral("Custom filter"));

    auto* recentPage = new QWidget;
    auto* recentLayout = new QVBoxLayout(recentPage);
    recentLayout->setContentsMargins(0, 0, 0, 0);
    m_recentList = new QListWidget(recentPage);
    m_recentList->setObjectName(QStringLiteral("LastFilters"));
    // The two delete actions appear as the list's context menu.
    m_recentList->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* deleteOne = new QAction(QStringLiteral("Delete selected filter"), m_recentList);
    auto* deleteAll = new QAction(QStringLiteral("Delete all filters"), m_recentList);
    m_recentList->addAction(deleteOne);
    m_recentList->addAction(deleteAll);
    connect(deleteOne, &QAction::triggered, this, [this] {
        m_views->recentFilters().removeAt(m_recentList->currentRow());
        refreshRecentList();
    });
    connect(deleteAll, &QAction::triggered, this, [this] {
        m_views->recentFilters().clear();
        refreshRecentList();
    });
    connect(m_recentList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ApplyRecentFilter(m_recentList->row(item)); });
    recentLayout->addWidget(m_recentList, 1);
    auto* recentApply = new QPushButton(QStringLiteral("Apply filter to library"), recentPage);
    recentApply->setObjectName(QStringLiteral("ApplyRecentFilter"));
    // Applies the highlighted entry. With none highlighted, currentRow is -1 and ApplyRecentFilter
    // refuses it.
    connect(recentApply, &QPushButton::clicked, this, [this] { ApplyRecentFilter(m_recentList->currentRow()); });
    recentLayout->addWidget(recentApply);
    m_nav->addItem(recentPage, QStringLiteral("Last used filters"));

    auto* exportPage = new QWidget;
    auto* exportLayout = new QVBoxLayout(exportPage);
    auto* exportNote = new QLabel(QStringLiteral("Writes the songs shown, with their columns, to an HTML, XML, "
                                                 "text or spreadsheet (CSV) file."),
                                  exportPage);
    exportNote->setWordWrap(true);
    exportLayout->addWidget(exportNote);
    auto* exportButton = new QPushButton(QStringLiteral("Export database to file..."), exportPage);
    exportButton->setObjectName(QStringLiteral("ExportDatabase"));
    exportLayout->addWidget(exportButton);
    exportLayout->addStretch(1);
    connect(exportButton, &QPushButton::clicked, this, [this, exportButton] {
        QString filter;
        const QString path = QFileDialog::getSaveFileName(
            exportButton->window(), QStringLiteral("Export database to file"), QDir::homePath(),
            QStringLiteral("HTML files (*.html);;XML files (*.xml);;Text files (*.txt);;Spreadsheet files (*.csv)"),
            &filter);
        if (path.isEmpty())
            return;
        QString target = path;
        // A name typed without an extension gets the one of the chosen file type. For "HTML files
        // (*.html)", "*." is at 12 and ")" at 18, so mid(13, 5) appends ".html".
        if (QFileInfo(target).suffix().isEmpty()) {
            const qsizetype open = filter.indexOf(QStringLiteral("*."));
            if (open >= 0)
                target += filter.mid(open + 1, filter.indexOf(u')', open) - open - 1);
        }
        QString error;
        // A failure shows the error in a centred message; a success goes to status panel 0.
        if (!ExportSongs(target, &error))
            host().ShowCenteredMessage(error);
        else
            m_hooks.setStatus(0, QStringLiteral("Exported to ") + target);
    });
    m_nav->addItem(exportPage, QStringLiteral("Export database to file"));

    // "Album listing": makes the current album row visible.
    connect(m_nav, &QToolBox::currentChanged, this, [this](int index) {
        if (index == 0 && m_albumListGrid->currentIndex().isValid())
            m_albumListGrid->scrollTo(m_albumListGrid->currentIndex());
    });

    m_dbSongPane = new QWidget;
    m_dbSongPane->setObjectName(QStringLiteral("DatabaseSongPane"));
    auto* paneLayout = new QVBoxLayout(m_dbSongPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    // The album detail line above the database song grid; plain text, so tag values are never
    // taken as markup.
    m_albumDetail = new QLabel(m_dbSongPane);
    m_albumDetail->setObjectName(QStringLiteral("AlbumDetail"));
    m_albumDetail->setContentsMargins(6, 3, 6, 3);
    m_albumDetail->setTextFormat(Qt::PlainText);
    m_albumDetail->setFrameShape(QFrame::StyledPanel);
    paneLayout->addWidget(m_albumDetail);
    m_dbSongGrid = m_hooks.makeGrid(QStringLiteral("DatabaseSongGrid"));
    paneLayout->addWidget(m_dbSongGrid, 1);
    setupSongGrid(m_dbSongGrid);
    addEmptyNote(m_dbSongGrid, QStringLiteral("No songs to show"));
    ApplyAlbumDetail();
}

void TLibraryViewsUi::ApplyAlbumDetail() {
    // Shown when the setting says so, and always when there are no settings.
    m_albumDetail->setVisible(!settings() || settings()->get(keys::ShowAlbumDetail));
    updateAlbumDetail();
}

void TLibraryViewsUi::updateAlbumDetail() {
    // A hidden line is not refilled; ApplyAlbumDetail refills it when it is shown again.
    if (!m_albumDetail || !m_albumDetail->isVisibleTo(m_dbSongPane))
        return;
    db::Table& master = m_lib.master();
    if (!master.isOpen() || master.isEmpty() || master.recNo() < 0) {
        m_albumDetail->setText(QStringLiteral("No album"));
        return;
    }
    QStringList parts;
    // The non-empty fields in this order, then the rating text, joined by a spaced middle dot, for
    // example "Album  ·  Artist  ·  1999".
    for (const char* field : {"album", "artist", "genre", "year", "directory"}) {
        const QString v = master.text(QString::fromLatin1(field)).trimmed();
        if (!v.isEmpty())
            parts << v;
    }
    // The rating is rendered according to the album model's albumStars option; an empty result
    // adds nothing.
    const QString rating = library::displayAlbumRating(master.value(QStringLiteral("rating")),
                                                       m_views->albumModel().displayOptions().albumStars);
    if (!rating.isEmpty())
        parts << rating;
    m_albumDetail->setText(parts.join(QStringLiteral("  ·  ")));
}

void TLibraryViewsUi::attachHistoryGrid(QTableView* grid) {
    m_historyGrid = grid;
    QString noteText = QStringLiteral("Nothing played yet");
    // An empty note already on the grid is removed together with the viewport layout that holds
    // it, so addEmptyNote can give the viewport a new layout. The old note's text is kept for the
    // new note.
    if (auto* old = grid->viewport()->findChild<QLabel*>(grid->objectName() + QStringLiteral("EmptyNote"))) {
        noteText = old->text();
        delete grid->viewport()->layout();
        delete old;
    }
    grid->setModel(&m_views->historyModel());
    addEmptyNote(grid, noteText);
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* locate = new QAction(QStringLiteral("Search song in database"), grid);
    locate->setObjectName(QStringLiteral("BAR_LocateSong"));
    locate->setToolTip(QStringLiteral("Search song in current library"));
    grid->addAction(locate);
    connect(locate, &QAction::triggered, this, [this] { emit locateHistoryRequested(); });
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // History columns from 6 on are hidden, except the file name column.
    for (int c = 6; c < m_views->historyModel().columnCount(); ++c)
        grid->setColumnHidden(c, c != m_views->historyModel().columnOfField(library::songs::filename));
}

// ---------------------------------------------------------------- sync

void TLibraryViewsUi::selectRow(QTableView* grid, int row) {
    // Makes a row current and selected without triggering the grids' choice handlers. Rows out of
    // range leave the grid untouched, and a row that is already current is only scrolled to.
    // m_syncing is saved and restored, so nested calls keep the outer state.
    if (!grid || !grid->selectionModel())
        return;
    const bool was = m_syncing;
    m_syncing = true;
    if (row >= 0 && row < grid->model()->rowCount()) {
        const QModelIndex idx = grid->model()->index(row, 0);
        const QModelIndex current = grid->currentIndex();
        if (!current.isValid() || current.row() != row)
            grid->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        grid->scrollTo(grid->currentIndex());
    }
    m_syncing = was;
}

void TLibraryViewsUi::syncAlbumGrids() {
    // Both album grids follow the album model's current row, then the detail line, sort indicators
    // and status catch up.
    const int row = m_views->currentAlbumRow();
    selectRow(m_albumGrid, row);
    selectRow(m_albumListGrid, row);
    updateAlbumDetail();
    updateSortIndicators();
    RefreshStatus();
}

void TLibraryViewsUi::syncSongGrids() {
    const int row = m_views->currentSongRow();
    // The song grid's focused row follows "songs" without selecting it.
    for (QTableView* grid : {m_songGrid, m_dbSongGrid}) {
        const bool was = m_syncing;
        m_syncing = true;
        if (row >= 0 && row < grid->model()->rowCount())
            grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 0), QItemSelectionModel::NoUpdate);
        m_syncing = was;
    }
    updateSortIndicators();
    RefreshStatus();
    // Reports the current song's filename, or an empty string when "songs" is closed or empty.
    emit currentSongChanged(m_lib.songs().isOpen() && !m_lib.songs().isEmpty()
                                ? m_lib.songs().text(QStringLiteral("filename"))
                                : QString());
}

void TLibraryViewsUi::albumRowChosen(int row) {
    // Choices that arrive while the library is loading are ignored.
    if (mainState().FLoading)
        return;
    m_views->ChooseAlbum(row);
    // The other album list follows.
    selectRow(m_albumGrid, row);
    selectRow(m_albumListGrid, row);
    updateAlbumDetail();
    RefreshStatus();
}

void TLibraryViewsUi::songRowChosen(int row) {
    db::Table& songs = m_lib.songs();
    if (!songs.isOpen() || row < 0)
        return;
    // The "songs" cursor moves only when it is not already on that row.
    if (songs.recNo() != row)
        songs.moveTo(row);
    m_lib.updateVirtualDrive();
    emit currentSongChanged(songs.text(QStringLiteral("filename")));
}

// ---------------------------------------------------------------- library

void TLibraryViewsUi::LibraryOpened() {
    m_views->LibraryOpened();
    // In the folder view the library grids are not synced now; EnterView syncs them when a library
    // view is entered again.
    if (currentView() != 3) {
        syncAlbumGrids();
        syncSongGrids();
    }
}

void TLibraryViewsUi::LibraryClosing() {
    m_views->LibraryClosing();
}

int TLibraryViewsUi::currentView() const {
    return mainState().FCurrentView;
}

QTableView* TLibraryViewsUi::currentSongGrid() const {
    // View 2 (database) uses its own grids; every other view uses the album view's grids.
    return currentView() == 2 ? m_dbSongGrid : m_songGrid;
}

QTableView* TLibraryViewsUi::currentAlbumGrid() const {
    return currentView() == 2 ? m_albumListGrid : m_albumGrid;
}

// ---------------------------------------------------------------- views

void TLibraryViewsUi::EnterView(int view, int fromView, bool byProgram, bool controlHeld) {
    if (view == 3) {
        m_views->EnterFolderView();
        m_folder->setActive(true);
        // The folder to show.
        QString folder;
        const QString lastFolder = settings() ? settings()->get(keys::LastFolder) : QString();
        const bool libraryEmpty = !m_lib.master().isOpen() || m_lib.master().isEmpty();
        db::Table& songs = m_lib.songs();
        const QString songFolder = songs.isOpen() && !songs.isEmpty()
                                       ? library::directoryOf(songs.text(QStringLiteral("filename")))
                                       : QString();
        // The song's folder comes first only when the user enters with Ctrl held on a non-empty
        // library. Otherwise the last folder is used, falling back to the song's folder and then
        // the home folder.
        if (byProgram || libraryEmpty || !controlHeld)
            folder = !lastFolder.isEmpty() ? lastFolder : songFolder;
        else
            folder = songFolder;
        if (folder.isEmpty())
            folder = QDir::homePath();
        // A trailing slash is dropped except for "/" itself, so "/music/" becomes "/music", the
        // form that FolderTreeModel paths take.
        if (folder.endsWith(u'/') && folder.size() > 1)
            folder.chop(1);
        m_folder->ShowFolder(folder);
        m_focus = FocusedGridKind::FolderFiles;
        return;
    }
    // Leaving for a library view stops folder listing and the tag reader.
    m_folder->setActive(false);
    m_folder->StopReader();
    QString folderKey;
    if (fromView == 3)
        // The folder's first audio file becomes the current tag; the album
        // shown is the one of the file last chosen there that the library has.
        folderKey = m_folder->FirstAudioAlbumKey().isEmpty() ? QString() : m_views->lastAlbumKey();
    // The key stays empty when the folder has no audio file or that file has no album key.
    // Otherwise LibraryViews gets the last album key, which the folder view's file choices set.
    m_views->EnterLibraryView(view, fromView, folderKey);
    m_focus = view == 2 ? FocusedGridKind::DatabaseAlbumList : FocusedGridKind::AlbumList;
    if (m_lib.isLibraryOpen())
        m_hooks.setStatus(0, QStringLiteral("Ready..."));
    syncAlbumGrids();
    syncSongGrids();
    // Focus goes to the album grid only when it is on screen.
    if (QTableView* albums = currentAlbumGrid(); albums && albums->isVisible())
        albums->setFocus();
}

// ---------------------------------------------------------------- filters

void TLibraryViewsUi::applyQuickFilterItem(int row) {
    static const library::QuickFilter kinds[] = {library::QuickFilter::AllSongs, library::QuickFilter::Artist,
                                                 library::QuickFilter::Genre, library::QuickFilter::AlbumName,
                                                 library::QuickFilter::AlbumIndex};
    // Only the five entries of kQuickFilters map to a kind.
    if (row < 0 || row >= 5)
        return;
    // Focus moves to the database song grid, which shows the result.
    m_dbSongGrid->setFocus();
    m_focus = FocusedGridKind::SongGrid;
    m_views->ApplyQuickFilter(kinds[row]);
}

bool TLibraryViewsUi::ApplyCustomFilter(const QString& expression) {
    QString error;
    // An error shows in the builder and, in lower case, in status panel 0; a success clears the
    // builder's message.
    if (!m_views->ApplyFilter(expression, &error)) {
        m_builder->showError(error);
        // The application-wide handler's place: the first status panel.
        m_hooks.setStatus(0, error.toLower());
        return false;
    }
    m_builder->clearError();
    return true;
}

bool TLibraryViewsUi::ApplyRecentFilter(int row) {
    const QStringList& entries = m_views->recentFilters().entries();
    // Row -1, meaning no current entry, and rows out of range fail without touching the filter.
    if (row < 0 || row >= entries.size())
        return false;
    QString error;
    if (!m_views->ApplyFilter(entries.at(row), &error)) {
        m_hooks.setStatus(0, error.toLower());
        return false;
    }
    return true;
}

bool TLibraryViewsUi::ExportSongs(const QString& path, QString* error) {
    // Exports the database song grid's visible columns in on-screen order, using the header's
    // visual-to-logical mapping, in a format chosen from the path.
    std::vector<int> columns;
    QHeaderView* header = m_dbSongGrid->horizontalHeader();
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (!header->isSectionHidden(logical))
            columns.push_back(logical);
    }
    return library::ExportGrid(m_views->songModel(), columns, library::exportFormatOf(path), path, error);
}

void TLibraryViewsUi::LoadRecentFilters() {
    m_views->recentFilters().load();
    refreshRecentList();
}

void TLibraryViewsUi::refreshRecentList() {
    // The highlighted row is kept by position when it still exists after the list reloads.
    const int keep = m_recentList->currentRow();
    m_recentList->clear();
    m_recentList->addItems(m_views->recentFilters().entries());
    if (keep >= 0 && keep < m_recentList->count())
        m_recentList->setCurrentRow(keep);
}

// ---------------------------------------------------------------- sorting

void TLibraryViewsUi::BuildSortMenus(QMenu* albums, QMenu* songs) {
    m_albumSortMenu = albums;
    m_songSortMenu = songs;
    // Each entry becomes a checkable action named "Sort_" plus the entry. Whether Shift is held
    // when it triggers is passed on to the sort, and then the check marks are redrawn.
    const auto fill = [this](QMenu* menu, const QStringList& entries, bool forAlbums) {
        if (!menu)
            return;
        menu->clear();
        for (const QString& e : entries) {
            QAction* a = menu->addAction(e);
            a->setCheckable(true);
            a->setObjectName(QStringLiteral("Sort_") + e);
            connect(a, &QAction::triggered, this, [this, e, forAlbums] {
                const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
                if (forAlbums)
                    m_views->SortAlbumsOn(e, shift);
                else
                    m_views->SortSongsOn(e, shift);
                updateSortMenus();
            });
        }
    };
    fill(albums, library::LibraryViews::albumSortEntries(), true);
    fill(songs, library::LibraryViews::songSortEntries(), false);
    updateSortMenus();
}

void TLibraryViewsUi::updateSortMenus() {
    // An action is checked exactly when its entry is among the sorted entries that LibraryViews
    // reports.
    const auto check = [](QMenu* menu, const QStringList& sorted) {
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            a->setChecked(sorted.contains(a->text()));
    };
    check(m_albumSortMenu, m_views->sortedAlbumEntries());
    check(m_songSortMenu, m_views->sortedSongEntries());
    updateSortIndicators();
}

void TLibraryViewsUi::headerClicked(QTableView* grid, int section, bool albums) {
    const library::TableModel& model = albums ? m_views->albumModel() : m_views->songModel();
    if (section < 0 || section >= model.columnCount())
        return;
    // Columns without a sort name can't be sorted by clicking their header.
    const QString entry = model.columns()[static_cast<size_t>(section)].sortName;
    if (entry.isEmpty())
        return;
    const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    if (albums)
        m_views->SortAlbumsOn(entry, shift);
    else
        m_views->SortSongsOn(entry, shift);
    updateSortMenus();
}

void TLibraryViewsUi::updateSortIndicators() {
    // Only the first sort field shows as the header indicator. An empty order hides it, and a
    // first field with no matching column leaves the indicator as it was.
    const auto show = [](QTableView* grid, const library::TableModel& model,
                         const std::vector<db::Table::SortField>& order) {
        if (!grid)
            return;
        QHeaderView* h = grid->horizontalHeader();
        if (order.empty()) {
            h->setSortIndicatorShown(false);
            return;
        }
        for (int c = 0; c < model.columnCount(); ++c)
            if (model.columns()[static_cast<size_t>(c)].sortName == order.front().field) {
                h->setSortIndicatorShown(true);
                h->setSortIndicator(c, order.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
                return;
            }
    };
    show(m_albumGrid, m_views->albumModel(), m_views->albumSort());
    show(m_albumListGrid, m_views->albumModel(), m_views->albumSort());
    show(m_songGrid, m_views->songModel(), m_views->songSort());
    show(m_dbSongGrid, m_views->songModel(), m_views->songSort());
}

// ---------------------------------------------------------------- search

bool TLibraryViewsUi::QuickSearch(const QString& text, bool controlHeld) {
    // Each search goes forward from the row after the current one (from the top when there is
    // none) and does not wrap.
    const int view = currentView();
    bool found = false;
    if (view == 3) {
        library::FolderFilesModel& model = m_folder->model();
        // In the folder view, each row's search texts are matched, and the first match is focused
        // by its exact path.
        const int from = m_folder->grid()->currentIndex().isValid() ? m_folder->grid()->currentIndex().row() : -1;
        for (int r = from + 1; r < model.rowCount() && !found; ++r) {
            for (const QString& t : model.searchTexts(r))
                if (library::quickSearchMatches(text, t)) {
                    m_folder->FocusPath(model.row(r).path, true);
                    found = true;
                    break;
                }
        }
    } else if (view == 1 || controlHeld) {
        QTableView* grid = currentAlbumGrid();
        const int from = grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
        const int row = m_views->SearchAlbums(text, from);
        if (row >= 0) {
            m_lib.master().moveTo(row);
            syncAlbumGrids();
            found = true;
        }
    } else {
        // Otherwise the database song grid is searched and its match selected.
        QTableView* grid = m_dbSongGrid;
        const int from = grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
        const int row = m_views->SearchSongs(text, from);
        if (row >= 0) {
            m_lib.songs().moveTo(row);
            selectRow(grid, row);
            found = true;
        }
    }
    // Afterwards the songs of the current album are loaded.
    if (view != 3)
        m_views->FetchAlbumSongs();
    RefreshStatus();
    return found;
}

// ---------------------------------------------------------------- locate

bool TLibraryViewsUi::LocateSong(const QVariantList& entry, bool fromHistory) {
    // An entry too short to hold the filename field is rejected.
    if (entry.size() <= library::songs::filename)
        return false;
    MainState& ms = mainState();
    const bool wasBusy = ms.FBusy;
    ms.FBusy = true;
    bool ok = false;
    if (currentView() == 3) {
        QString path = entry.at(library::songs::filename).toString();
        // Paths from the history are in stored form and go through ResolveStoredPath first.
        if (fromHistory)
            path = ResolveStoredPath(path);
        const QString folder = QFileInfo(path).absolutePath();
        // The folder is shown only when it exists; focusing the file then fails if the file is not
        // in the folder that is listed.
        if (QFileInfo(folder).isDir())
            m_folder->ShowFolder(folder);
        ok = m_folder->FocusPath(path, true);
    } else {
        ok = m_views->LocateSong(entry, fromHistory);
        // After LibraryViews moves to the song, the visible song grid selects its row.
        if (ok)
            selectRow(currentSongGrid(), m_views->currentSongRow());
    }
    ms.FBusy = wasBusy;
    return ok;
}

// ---------------------------------------------------------------- grids

SelectionOrder* TLibraryViewsUi::orderOf(QTableView* grid) const {
    for (const auto& [g, o] : m_orders)
        if (g == grid)
            return o;
    return nullptr;
}

// Collects each row's path and row id, the selection in the order the user made it, the focused
// row and the first visible row.
library::GridRows TLibraryViewsUi::rowsOf(QTableView* grid, const library::TableModel& model) const {
    library::GridRows g;
    const int rows = model.rowCount();
    g.paths.reserve(rows);
    g.rowIds.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        g.paths << model.pathAt(r);
        g.rowIds.push_back(model.rowId(r));
    }
    if (SelectionOrder* o = orderOf(grid))
        g.selection = o->rows();
    g.focusedRow = grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
    g.topRow = rows > 0 ? grid->rowAt(0) : -1;
    return g;
}

library::FocusedGrid TLibraryViewsUi::focusedGrid() const {
    // In the folder view only the file rows and the folder are filled, and with the tree focused
    // the file selection is left empty. Otherwise it holds the current song grid, the current
    // album grid (whose selection is just its focused row) and the database album list's top row.
    library::FocusedGrid f;
    f.kind = m_focus;
    f.view = currentView();
    if (f.view == 3) {
        const SelectionOrder* o = orderOf(m_folder->grid());
        f.files = m_folder->rows(o ? o->rows() : std::vector<int>{});
        f.folder = m_folder->currentFolder();
        if (f.kind == FocusedGridKind::FolderTree)
            f.files.selection.clear();
        return f;
    }
    f.songs = rowsOf(currentSongGrid(), m_views->songModel());
    QTableView* albums = currentAlbumGrid();
    library::GridRows a;
    const library::TableModel& am = m_views->albumModel();
    for (int r = 0; r < am.rowCount(); ++r) {
        a.paths << am.pathAt(r);
        a.rowIds.push_back(am.rowId(r));
    }
    a.focusedRow = albums->currentIndex().isValid() ? albums->currentIndex().row() : -1;
    a.topRow = am.rowCount() > 0 ? albums->rowAt(0) : -1;
    if (a.focusedRow >= 0)
        a.selection = {a.focusedRow};
    f.albums = a;
    f.databaseAlbumTopRow = am.rowCount() > 0 ? m_albumListGrid->rowAt(0) : -1;
    return f;
}

void TLibraryViewsUi::RefreshStatus() {
    // The folder view writes panels 1 to 3 itself. Other views leave the counts to LibraryViews,
    // passing the song grid's selection count and whether an album list has focus.
    if (currentView() == 3) {
        const SelectionOrder* o = orderOf(m_folder->grid());
        m_hooks.setStatus(1, QStringLiteral("files: %1").arg(m_folder->model().rowCount()));
        m_hooks.setStatus(2, QStringLiteral("songs: %1").arg(m_folder->songCounter()));
        m_hooks.setStatus(3, QStringLiteral("selected: %1").arg(o ? static_cast<int>(o->rows().size()) : 0));
    } else {
        const SelectionOrder* o = orderOf(currentSongGrid());
        const bool albumFocused = m_focus == FocusedGridKind::AlbumList || m_focus == FocusedGridKind::DatabaseAlbumList;
        m_views->RefreshStatus(o ? static_cast<int>(o->rows().size()) : 0, albumFocused);
    }
    // Two passing texts in panel 0 are replaced: "Receiving albums..." by nothing and
    // "Preparing..." by "Ready...".
    const QString panel0 = m_hooks.statusText ? m_hooks.statusText(0) : QString();
    if (panel0 == u"Receiving albums...")
        m_hooks.setStatus(0, QString());
    else if (panel0 == u"Preparing...")
        m_hooks.setStatus(0, QStringLiteral("Ready..."));
}

// ---------------------------------------------------------------- focus and keys

bool TLibraryViewsUi::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        FocusedGridKind before = m_focus;
        // FocusIn records which grid has focus; the status is refreshed only when that changes.
        if (watched == m_albumGrid)
            m_focus = FocusedGridKind::AlbumList;
        else if (watched == m_albumListGrid)
            m_focus = FocusedGridKind::DatabaseAlbumList;
        else if (watched == m_songGrid || watched == m_dbSongGrid)
            m_focus = FocusedGridKind::SongGrid;
        else if (watched == m_folder->grid())
            m_focus = FocusedGridKind::FolderFiles;
        else if (watched == m_folder->tree()) {
            m_focus = FocusedGridKind::FolderTree;
            // Focusing the tree drops the file selection.
            m_folder->grid()->clearSelection();
        }
        if (before != m_focus)
            RefreshStatus();
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter or Return in an album or song grid requests playback, and the key is consumed.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (watched == m_albumGrid || watched == m_albumListGrid || watched == m_songGrid || watched == m_dbSongGrid)) {
            emit playRequested();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kv::ui
