// The main window's frame: menus, tool bars, the three views, the lower tab
// panel, the player panel, the status bar and the tray icons.
#include "ui/TMain1.h"
#include "ui/worklist/TWindowWorkList.h"
#include "ui/tageditor/TTagEditor.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Version.h"
#include "ui/maintenance/TLibraryCommands.h"
#include "ui/views/WindowLibraryUi.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/player/TPlayerPanel.h"
#include "ui/analysis/TSpectrumDisplay.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv::ui {

namespace {

// These are the shared column headers of the Playlist and History grids.
const QStringList kPlayColumns = {QStringLiteral("#"), QStringLiteral("Artist"), QStringLiteral("Title"),
                                  QStringLiteral("Album"), QStringLiteral("Duration"), QStringLiteral("Filename")};

// Centre frequencies in Hz of the ten equaliser bands, in slider order. Each is stored on its
// slider and used for the caption below it.
constexpr int kEqCentres[10] = {80, 150, 250, 500, 1000, 3000, 6000, 9000, 12000, 16000};

QString eqCaption(int hz) {
    // Values of 1000 and above are shown in whole kilohertz: 1000 gives "1k" and 12000 gives
    // "12k", while 500 stays "500".
    return hz >= 1000 ? QStringLiteral("%1k").arg(hz / 1000) : QString::number(hz);
}

// The program's icon, drawn (no image files are installed with it).
QIcon programIcon() {
    QIcon icon;
    // One pixmap is drawn per size so QIcon can pick the closest size for each use.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, size, size);
        g.setColorAt(0, QColor(0x2b, 0x5d, 0x8f));
        g.setColorAt(1, QColor(0x16, 0x2f, 0x4a));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        p.setBrush(QColor(0xf2, 0xb1, 0x34));
        // The dot's radius is 16% of the size and the ring's is 33%. At 48 px that is about 7.7
        // and 15.8 px.
        const qreal r = size * 0.16;
        p.drawEllipse(QPointF(size * 0.5, size * 0.5), r, r);
        // The ring's pen is size/24 wide but never thinner than 1: 1 px at 16 and 24 px, 2 px at
        // 48 px.
        p.setPen(QPen(QColor(255, 255, 255, 200), std::max(1.0, size / 24.0)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(size * 0.5, size * 0.5), size * 0.33, size * 0.33);
        icon.addPixmap(pm);
    }
    return icon;
}

QStandardItemModel* headerModel(QObject* parent, const QStringList& columns) {
    // The model starts with no rows and one column per header label. It is parented to the grid,
    // so it is deleted with the grid.
    auto* model = new QStandardItemModel(0, static_cast<int>(columns.size()), parent);
    model->setHorizontalHeaderLabels(columns);
    return model;
}

} // namespace

QTableView* TMain1::makeGrid(const QString& name, const QStringList& columns, const QString& emptyText) {
    auto* grid = new QTableView;
    grid->setObjectName(name);
    grid->setModel(headerModel(grid, columns));
    grid->setAlternatingRowColors(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setShowGrid(false);
    grid->setSortingEnabled(false);
    grid->setWordWrap(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->horizontalHeader()->setSectionsMovable(true);
    // The row height follows the font, 6 px taller than a line of text.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->setMinimumWidth(14);
    if (!emptyText.isEmpty()) {
        // A quiet note in the middle of an empty grid.
        auto* note = new QLabel(emptyText, grid->viewport());
        note->setObjectName(name + QStringLiteral("EmptyNote"));
        note->setAlignment(Qt::AlignCenter);
        // The note lets mouse events through, so clicks on an empty grid still reach the view.
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        note->setEnabled(false);
        auto* layout = new QVBoxLayout(grid->viewport());
        layout->addWidget(note);
        QAbstractItemModel* model = grid->model();
        // The note shows only while the model has no rows. It is rechecked on every insert,
        // removal and reset, and starts visible because the model starts empty.
        const auto update = [note, model] { note->setVisible(model->rowCount() == 0); };
        connect(model, &QAbstractItemModel::rowsInserted, note, update);
        connect(model, &QAbstractItemModel::rowsRemoved, note, update);
        connect(model, &QAbstractItemModel::modelReset, note, update);
    }
    return grid;
}

void TMain1::CreateFrame() {
    setWindowIcon(programIcon());
    QApplication::setWindowIcon(windowIcon());
    setDockNestingEnabled(false);
    // Order matters here. The menus add the view actions made in CreateActions, and CreateMenus
    // creates FLibraryCommands, which CreateToolBars then uses.
    CreateActions();
    CreateMenus();
    CreateToolBars();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The spectrum display must exist before CreatePlayerHeader and CreatePlayerPanel, because
    // both ask it for a drawing area.
    FSpectrumDisplay = new TSpectrumDisplay(*FSettings, this);
    connect(FSpectrumDisplay, &TSpectrumDisplay::barSizeChanged, this, [this](int size) { FSpectrumSize = size; });
    layout->addWidget(CreatePlayerHeader());

    auto* body = new QSplitter(Qt::Horizontal, central);
    body->setObjectName(QStringLiteral("BodySplitter"));
    body->setChildrenCollapsible(false);
    FMainSplitter = new QSplitter(Qt::Vertical, body);
    FMainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    FMainSplitter->setChildrenCollapsible(false);
    FMainSplitter->addWidget(CreateViews());
    FMainSplitter->addWidget(CreateLowerTabs());
    // The views take any extra height, while the lower tabs keep their size. Likewise the player
    // panel keeps its width.
    FMainSplitter->setStretchFactor(0, 1);
    FMainSplitter->setStretchFactor(1, 0);
    body->addWidget(FMainSplitter);
    body->addWidget(CreatePlayerPanel());
    body->setStretchFactor(0, 1);
    body->setStretchFactor(1, 0);
    layout->addWidget(body, 1);
    setCentralWidget(central);

    CreateStatusBar();
    CreateTrayIcons();
    CreateNamingCommands();
    // This needs FTagEditor and FArtGrid, which are created in CreateLowerTabs above.
    ConnectAlbumArt();

    FPlacementTimer = new QTimer(this);
    // As a single-shot timer, it calls writePlacement once, 400 ms after its last start. Starting
    // it again before then pushes the write back.
    FPlacementTimer->setSingleShot(true);
    FPlacementTimer->setInterval(400);
    connect(FPlacementTimer, &QTimer::timeout, this, [this] { writePlacement(); });
}

void TMain1::CreateActions() {
    QStyle* st = style();
    FViewGroup = new QActionGroup(this);
    // With an exclusive group, only one of the three view actions is checked at a time.
    FViewGroup->setExclusive(true);
    const auto viewAction = [&](const QString& text, const QString& tip, const QKeySequence& key, QStyle::StandardPixmap px,
                                int view) {
        auto* a = new QAction(st->standardIcon(px), text, this);
        a->setToolTip(tip);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setCheckable(true);
        FViewGroup->addAction(a);
        // The number passed on is the view's number: 1 album, 2 database, 3 folder.
        connect(a, &QAction::triggered, this, [this, view] { setCurrentView(view); });
        addAction(a); // works while the menu bar is hidden
        return a;
    };
    Menu_showalbums = viewAction(QStringLiteral("Album view"), QStringLiteral("Show album view (Alt+1)"),
                                 QKeySequence(Qt::ALT | Qt::Key_1), QStyle::SP_FileDialogContentsView, 1);
    Menu_Databaseview = viewAction(QStringLiteral("Database view"), QStringLiteral("Show database view (Alt+2)"),
                                   QKeySequence(Qt::ALT | Qt::Key_2), QStyle::SP_FileDialogDetailedView, 2);
    Menu_ShowDirectory = viewAction(QStringLiteral("Folder view"), QStringLiteral("Show folder view (Alt+3)"),
                                    QKeySequence(Qt::ALT | Qt::Key_3), QStyle::SP_DirIcon, 3);
    Menu_showalbums->setObjectName(QStringLiteral("Menu_showalbums"));
    Menu_Databaseview->setObjectName(QStringLiteral("Menu_Databaseview"));
    Menu_ShowDirectory->setObjectName(QStringLiteral("Menu_ShowDirectory"));

    Menu_Options = new QAction(QStringLiteral("Options..."), this);
    Menu_Options->setObjectName(QStringLiteral("Menu_Options"));
    connect(Menu_Options, &QAction::triggered, this, [this] { Menu_OptionsClick(); });
    Menu_CheckVersion = new QAction(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Check version"), this);
    Menu_CheckVersion->setObjectName(QStringLiteral("Menu_CheckVersion"));
    connect(Menu_CheckVersion, &QAction::triggered, this, [this] { Menu_CheckVersionClick(); });
    Menu_About = new QAction(QStringLiteral("About korvalune"), this);
    connect(Menu_About, &QAction::triggered, this, [this] { Menu_AboutClick(); });
    Menu_Exit = new QAction(QStringLiteral("Exit"), this);
    Menu_Exit->setObjectName(QStringLiteral("Menu_Exit"));
    Menu_Exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // Exit closes the window the same way as its close button.
    connect(Menu_Exit, &QAction::triggered, this, &QWidget::close);
}

void TMain1::CreateMenus() {
    QMenuBar* bar = menuBar();
    // Commands of features still to come are shown disabled so that the
    // menus keep their final shape; none of them does anything.
    const auto later = [](QMenu* m, const QString& text, const QKeySequence& key = {}) {
        QAction* a = m->addAction(text);
        a->setShortcut(key);
        a->setEnabled(false);
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    CreateLibraryFileActions(file);
    file->addSeparator();
    // FLibraryCommands is created here, before any of its actions are added to the menus.
    CreateLibraryCommands();
    file->addAction(FLibraryCommands->addSongsAction());
    file->addAction(FLibraryCommands->reloadAction());
    file->addAction(FLibraryCommands->deleteAction());
    CreateSelectAllAction(file);
    file->addAction(FLibraryCommands->clearAction());
    file->addSeparator();
    file->addAction(Menu_Exit);

    QMenu* tags = bar->addMenu(QStringLiteral("&Tags"));
    later(tags, QStringLiteral("Save tag information"), QKeySequence(Qt::CTRL | Qt::Key_S));
    later(tags, QStringLiteral("Get tag from filename"), QKeySequence(Qt::CTRL | Qt::Key_F));
    later(tags, QStringLiteral("Get tag from internet resources"), QKeySequence(Qt::CTRL | Qt::Key_W));
    tags->addSeparator();
    CreateOrganiseActions(tags);
    later(tags, QStringLiteral("Renumber songs"), QKeySequence(Qt::CTRL | Qt::Key_R));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(Menu_showalbums);
    view->addAction(Menu_Databaseview);
    view->addAction(Menu_ShowDirectory);
    view->addSeparator();
    FSortAlbumsMenu = view->addMenu(QStringLiteral("Sort albums on"));
    FSortAlbumsMenu->setObjectName(QStringLiteral("SortAlbumsMenu"));
    FSortSongsMenu = view->addMenu(QStringLiteral("Sort songs on"));
    FSortSongsMenu->setObjectName(QStringLiteral("SortSongsMenu"));
    view->addSeparator();
    // The checkable action calls apply on each change of its checked state. It saves the new state
    // only outside FRestoring, so applying saved settings does not write them back.
    const auto toggle = [this, view](const QString& text, const keys::BoolKey& key, auto apply) {
        QAction* a = view->addAction(text);
        a->setCheckable(true);
        connect(a, &QAction::toggled, this, [this, &key, apply](bool on) {
            apply(on);
            if (!FRestoring)
                FSettings->set(key, on);
        });
        return a;
    };
    Menu_FileToolbar = toggle(QStringLiteral("Main tool bar"), keys::FileToolbar,
                              [this](bool on) { FFileToolbar->setVisible(on); });
    Menu_PlayerToolbar = toggle(QStringLiteral("Player tool bar"), keys::PlayerToolbar,
                                [this](bool on) { FPlayerToolbar->setVisible(on); });
    Menu_PlayerBanner = toggle(QStringLiteral("Player header"), keys::PlayerBanner,
                               [this](bool on) { FPlayerHeader->setVisible(on); });
    Menu_PlayerPanel = toggle(QStringLiteral("Player panel"), keys::PlayerVisible,
                              [this](bool on) { FPlayerPanel->setVisible(on); });
    Menu_CenterVersion = toggle(QStringLiteral("Center version text"), keys::CenterVersion,
                                [this](bool) { ApplyCenterVersion(); });

    QMenu* player = bar->addMenu(QStringLiteral("&Player"));
    // These five disabled actions are kept in FPlayerActions, which also fills the player tray
    // icon's menu, so the menu and the tray share the same actions.
    FPlayerActions << later(player, QStringLiteral("Start playing"), QKeySequence(Qt::Key_F7))
                   << later(player, QStringLiteral("Pause playing"), QKeySequence(Qt::CTRL | Qt::Key_F6))
                   << later(player, QStringLiteral("Stop playing"), QKeySequence(Qt::Key_F6))
                   << later(player, QStringLiteral("Previous song"), QKeySequence(Qt::Key_F5))
                   << later(player, QStringLiteral("Next song"), QKeySequence(Qt::Key_F8));
    player->addSeparator();
    later(player, QStringLiteral("Show mini player"));

    QMenu* tools = bar->addMenu(QStringLiteral("T&ools"));
    tools->addAction(FLibraryCommands->nextIncompleteAction());
    tools->addAction(FLibraryCommands->emptyAlbumAction());
    tools->addAction(FLibraryCommands->deadHistoryAction());
    tools->addAction(FLibraryCommands->migrateAction());
    tools->addSeparator();
    later(tools, QStringLiteral("Get album art from internet"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    later(tools, QStringLiteral("Export database to file"));
#ifdef KV_HAVE_OPTIONS_DIALOG
    tools->addSeparator();
    tools->addAction(Menu_Options);
#endif

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(Menu_CheckVersion);
    help->addSeparator();
    help->addAction(Menu_About);
}

void TMain1::CreateLibraryCommands() {
    TLibraryCommands::Hooks hooks;
    // These hooks let the library commands reach the window's grids, views and work lists without
    // holding pointers to them.
    hooks.focusedGrid = [this] { return focusedGrid(); };
    hooks.currentView = [this] { return currentView(); };
    hooks.pressedShortcut = [this] { return FLibrary->pressedShortcut(); };
    hooks.libraryClosing = [this] { FLibraryViews->LibraryClosing(); };
    hooks.libraryOpened = [this] { FLibraryViews->LibraryOpened(); };
    hooks.rowsChanged = [this] {
        FLibraryViews->views().ReloadAll();
        FLibraryViews->RefreshStatus();
    };
    hooks.historyChanged = [this] { FLibraryViews->views().historyModel().reload(); };
    // The album is chosen in the views first, and then its row is selected and scrolled into view
    // in the current album grid.
    hooks.showAlbumRow = [this](int row) {
        FLibraryViews->views().ChooseAlbum(row);
        if (QTableView* grid = FLibraryViews->currentAlbumGrid()) {
            grid->selectRow(row);
            grid->scrollTo(grid->model()->index(row, 0));
        }
    };
    hooks.showSongRow = [this](int row) {
        if (QTableView* grid = FLibraryViews->currentSongGrid()) {
            grid->selectRow(row);
            grid->scrollTo(grid->model()->index(row, 0));
        }
    };
    hooks.newWorkList = [this]() -> std::shared_ptr<library::TWorkList> {
        std::shared_ptr<TWindowWorkList> work = NewWorkList();
        // This shared_ptr points at the work list inside the window but shares ownership of the
        // whole TWindowWorkList, so the window stays alive while the list is in use.
        return std::shared_ptr<library::TWorkList>(work, &work->list());
    };
    hooks.focusAlbumList = [this] {
        if (QTableView* grid = FLibraryViews->currentAlbumGrid())
            grid->setFocus(Qt::PopupFocusReason);
    };
    FLibraryCommands = new TLibraryCommands(*FLibrary, FLibraryUi.get(), this, hooks);
}

void TMain1::CreateToolBars() {
    QStyle* st = style();
    FFileToolbar = addToolBar(QStringLiteral("Main tool bar"));
    FFileToolbar->setObjectName(QStringLiteral("FileToolbar"));
    FFileToolbar->setMovable(false);
    FFileToolbar->setIconSize(QSize(20, 20));
    FFileToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FFileToolbar->addAction(Menu_showalbums);
    FFileToolbar->addAction(Menu_Databaseview);
    FFileToolbar->addAction(Menu_ShowDirectory);
    FFileToolbar->addSeparator();
    CreateLibraryShortcutButtons(FFileToolbar);
    FFileToolbar->addSeparator();
    // Like the menu's later helper, these are icon-only placeholders, disabled, that do nothing.
    const auto later = [&](QStyle::StandardPixmap px, const QString& tip) {
        QAction* a = FFileToolbar->addAction(st->standardIcon(px), QString());
        a->setToolTip(tip);
        a->setEnabled(false);
        return a;
    };
    FFileToolbar->addAction(FLibraryCommands->addSongsAction());
    later(QStyle::SP_DialogSaveButton, QStringLiteral("Save tag information (enter or Ctrl+S)"));
    FFileToolbar->addAction(Bar_Organize);
    BAR_CalculateVolume = FFileToolbar->addAction(st->standardIcon(QStyle::SP_MediaVolume), QString());
    BAR_CalculateVolume->setObjectName(QStringLiteral("BAR_CalculateVolume"));
    BAR_CalculateVolume->setToolTip(QStringLiteral("Calculate and save replaygain to tag (audio data remains as-is)"));
    connect(BAR_CalculateVolume, &QAction::triggered, this, [this] { BAR_CalculateVolumeClick(); });
    // The expanding spacer pushes the search box to the right end of the tool bar.
    auto* spacer = new QWidget(FFileToolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    FFileToolbar->addWidget(spacer);
    Bar_Search = new QLineEdit(FFileToolbar);
    Bar_Search->setObjectName(QStringLiteral("Bar_Search"));
    Bar_Search->setPlaceholderText(QStringLiteral("Search"));
    Bar_Search->setToolTip(QStringLiteral("Type a string to search in the album data (F3, Enter)"));
    Bar_Search->setClearButtonEnabled(true);
    Bar_Search->setMaximumWidth(240);
    Bar_Search->setMinimumWidth(160);
    FFileToolbar->addWidget(Bar_Search);
    // Enter searches when the program is not busy; F3 always.
    connect(Bar_Search, &QLineEdit::returnPressed, this, [this] {
        if (!mainState().FBusy)
            Bar_SearchExecute(QApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    // F3 is a window action with its own shortcut, so it searches even when focus is outside the
    // search box and even while the program is busy.
    auto* searchKey = new QAction(QStringLiteral("Search"), this);
    searchKey->setObjectName(QStringLiteral("Menu_Search"));
    searchKey->setShortcut(QKeySequence(Qt::Key_F3));
    searchKey->setShortcutContext(Qt::WindowShortcut);
    connect(searchKey, &QAction::triggered, this,
            [this] { Bar_SearchExecute(QApplication::keyboardModifiers() & Qt::ControlModifier); });
    addAction(searchKey);

    // The break puts the player tool bar on its own row below the main tool bar.
    addToolBarBreak();
    FPlayerToolbar = addToolBar(QStringLiteral("Player tool bar"));
    FPlayerToolbar->setObjectName(QStringLiteral("PlayerToolbar"));
    FPlayerToolbar->setMovable(false);
    FPlayerToolbar->setIconSize(QSize(18, 18));
    // Each control is kept in FPlayerToolbarActions so that all of them can be enabled together
    // later.
    const auto control = [&](QStyle::StandardPixmap px, const QString& tip) {
        QAction* a = FPlayerToolbar->addAction(st->standardIcon(px), QString());
        a->setToolTip(tip);
        a->setEnabled(false); // enabled when the player exists
        FPlayerToolbarActions << a;
        return a;
    };
    control(QStyle::SP_MediaSkipBackward, QStringLiteral("Previous song (F5)"));
    control(QStyle::SP_MediaStop, QStringLiteral("Stop playing (F6)"));
    control(QStyle::SP_MediaPause, QStringLiteral("Pause playing (Ctrl+F6)"));
    control(QStyle::SP_MediaPlay, QStringLiteral("Start playing (F7)"));
    control(QStyle::SP_MediaSkipForward, QStringLiteral("Next song (F8)"));
    FPlayerToolbar->addSeparator();
    PLR_Position = new QSlider(Qt::Horizontal, FPlayerToolbar);
    PLR_Position->setObjectName(QStringLiteral("PLR_Position"));
    PLR_Position->setEnabled(false);
    PLR_Position->setMinimumWidth(220);
    FPlayerToolbar->addWidget(PLR_Position);
    auto* time = new QLabel(QStringLiteral("  0:00  "), FPlayerToolbar);
    time->setObjectName(QStringLiteral("PLR_Time"));
    time->setEnabled(false);
    FPlayerToolbar->addWidget(time);
    FPlayerToolbar->addSeparator();
    auto* volIcon = new QLabel(FPlayerToolbar);
    volIcon->setPixmap(st->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    volIcon->setEnabled(false);
    FPlayerToolbar->addWidget(volIcon);
    PLR_Volume = new QSlider(Qt::Horizontal, FPlayerToolbar);
    PLR_Volume->setObjectName(QStringLiteral("PLR_Volume"));
    // The volume is a percentage, from 0 to 100.
    PLR_Volume->setRange(0, 100);
    PLR_Volume->setMaximumWidth(110);
    PLR_Volume->setToolTip(QStringLiteral("Volume"));
    PLR_Volume->setEnabled(false);
    FPlayerToolbar->addWidget(PLR_Volume);
}

QWidget* TMain1::CreatePlayerHeader() {
    FPlayerHeader = new QFrame;
    FPlayerHeader->setObjectName(QStringLiteral("PlayerHeader"));
    // The style sheet matches by object name, so only the header and the labels inside it get the
    // gradient and the light text.
    FPlayerHeader->setStyleSheet(QStringLiteral(
        "#PlayerHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1f3b5a, stop:1 #3d6e9e); }"
        "#PlayerHeader QLabel { color: #f4f7fb; background: transparent; }"));
    auto* layout = new QHBoxLayout(FPlayerHeader);
    layout->setContentsMargins(14, 8, 14, 8);
    auto* lines = new QVBoxLayout;
    auto* line1 = new QLabel(QStringLiteral("korvalune"), FPlayerHeader);
    line1->setObjectName(QStringLiteral("BNR_Line1"));
    QFont f = line1->font();
    // The title is shown at one and a half times the default point size and in bold.
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    line1->setFont(f);
    auto* line2 = new QLabel(QStringLiteral("Nothing is playing"), FPlayerHeader);
    line2->setObjectName(QStringLiteral("BNR_Line2"));
    lines->addWidget(line1);
    lines->addWidget(line2);
    layout->addLayout(lines, 1);
    layout->addWidget(FSpectrumDisplay->createBannerArea(FPlayerHeader));
    BNR_Version = new QLabel(FPlayerHeader);
    BNR_Version->setObjectName(QStringLiteral("BNR_Version"));
    // The text lines and the version label both stretch, which keeps the spectrum area between
    // them at its own size.
    layout->addWidget(BNR_Version, 1);
    return FPlayerHeader;
}

QWidget* TMain1::CreateViews() {
    FViews = new QStackedWidget;
    FViews->setObjectName(QStringLiteral("Views"));
    const auto splitter = [this](int index, QWidget* left, QWidget* right, const char* name) {
        auto* s = new QSplitter(Qt::Horizontal);
        s->setObjectName(QString::fromLatin1(name));
        s->setChildrenCollapsible(false);
        s->addWidget(left);
        s->addWidget(right);
        // The left pane keeps its width, and the right pane takes any extra width.
        s->setStretchFactor(0, 0);
        s->setStretchFactor(1, 1);
        // Pages are added in index order, so FViewSplitters[i] is page i of FViews.
        FViewSplitters[static_cast<std::size_t>(index)] = s;
        connect(s, &QSplitter::splitterMoved, this, [this, index, s](int, int) {
            if (FRestoring)
                return;
            // The left pane's width is saved per view: index 0 to AlbumtreeWidth, 1 to
            // AlbumlistWidth and 2 to DirectoryWidth. Moves made while FRestoring is set are not
            // saved.
            const keys::IntKey* widthKeys[3] = {&keys::AlbumtreeWidth, &keys::AlbumlistWidth, &keys::DirectoryWidth};
            FSettings->set(*widthKeys[index], s->sizes().value(0));
        });
        FViews->addWidget(s);
    };

    // The three views' panes and what ties them to the library.
    TLibraryViewsUi::Hooks hooks;
    // Grids made for the library views get no header columns and no empty note.
    hooks.makeGrid = [this](const QString& name) { return makeGrid(name, {}); };
    hooks.setStatus = [this](int panel, const QString& text) { setStatusText(panel, text); };
    hooks.statusText = [this](int panel) { return statusText(panel); };
    FLibraryViews = new TLibraryViewsUi(*FLibrary, hooks, this);
    // The panes are made by TLibraryViewsUi, and these fields are copies of its pointers for the
    // rest of the window's code.
    FAlbumGrid = FLibraryViews->albumGrid();
    FSongGrid = FLibraryViews->songGrid();
    FAlbumListGrid = FLibraryViews->albumListGrid();
    FDatabaseSongGrid = FLibraryViews->databaseSongGrid();
    FFolderTree = FLibraryViews->folderTree();
    FFileGrid = FLibraryViews->fileGrid();

    // 1: album view, albums (with the letter bar) on the left, their songs on the right.
    splitter(0, FLibraryViews->albumListPane(), FSongGrid, "AlbumViewSplitter");
    // 2: database view, the navigation groups on the left, the songs of the
    //    current filter on the right.
    splitter(1, FLibraryViews->navigationBar(), FLibraryViews->databaseSongPane(), "DatabaseViewSplitter");
    // 3: folder view, the folder tree on the left, its files on the right.
    splitter(2, FFolderTree, FFileGrid, "FolderViewSplitter");
    return FViews;
}

QWidget* TMain1::CreateLowerTabs() {
    FLowerTabs = new QTabWidget;
    FLowerTabs->setObjectName(QStringLiteral("LowerTabs"));
    FLowerTabs->setDocumentMode(true);

    // TAG Info, Lyrics and EXT Info: the tag editor.
    FTagEditor = new TTagEditor;
    FTagEditor->attachTabs(FLowerTabs);
    // These fields point at the tag editor's own widgets, so TMain1 can reach them directly.
    ID3AlbumArtist = FTagEditor->ID3AlbumArtist;
    ID3Group = FTagEditor->ID3Group;
    ID3Mood = FTagEditor->ID3Mood;
    ID3Comment = FTagEditor->ID3Comment;
    Bar_SaveProperCase = FTagEditor->Bar_SaveProperCase;
    Bar_SaveNoComment = FTagEditor->Bar_SaveNoComment;
    BAR_SaveNoUnused = FTagEditor->BAR_SaveNoUnused;
    FExtGrid = FTagEditor->extGrid();

    auto* artPage = new QSplitter(Qt::Horizontal);
    FAlbumArt = new QLabel(QStringLiteral("No album art"));
    FAlbumArt->setObjectName(QStringLiteral("AlbumArtPicture"));
    FAlbumArt->setAlignment(Qt::AlignCenter);
    FAlbumArt->setFrameShape(QFrame::StyledPanel);
    FAlbumArt->setMinimumSize(150, 120);
    FAlbumArt->setEnabled(false);
    FArtGrid = makeGrid(QStringLiteral("ArtGrid"),
                        {QStringLiteral("Image"), QStringLiteral("Size"), QStringLiteral("Dimensions")});
    artPage->addWidget(FAlbumArt);
    artPage->addWidget(FArtGrid);
    // The grid takes any extra width, so the picture keeps its own width when the page is resized.
    artPage->setStretchFactor(1, 1);
    FLowerTabs->addTab(artPage, QStringLiteral("Album art"));

    FFilesGrid = makeGrid(QStringLiteral("FilesGrid"),
                          {QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Modified")});
    FLowerTabs->addTab(FFilesGrid, QStringLiteral("Files"));

    // The playlist grid is created before CreatePlaylistPanel runs, so the field is already set
    // during that call.
    FPlaylistGrid = makeGrid(QStringLiteral("PlaylistGrid"), kPlayColumns, QStringLiteral("The playlist is empty"));
    FLowerTabs->addTab(CreatePlaylistPanel(), QStringLiteral("Playlist"));
    FHistoryGrid = makeGrid(QStringLiteral("HistoryGrid"), kPlayColumns, QStringLiteral("Nothing played yet"));
    FLowerTabs->addTab(FHistoryGrid, QStringLiteral("History"));

    // Equaliser: ten bands, -10 … 10 with the boost at the top. The tab is
    // disabled until the player's equaliser takes the positions.
    auto* eqPage = new QWidget;
    eqPage->setObjectName(QStringLiteral("EqualiserPage"));
    auto* eqLayout = new QGridLayout(eqPage);
    eqLayout->setContentsMargins(16, 8, 16, 8);
    eqLayout->setHorizontalSpacing(18);
    for (int i = 0; i < 10; ++i) {
        auto* s = new QSlider(Qt::Vertical, eqPage);
        s->setObjectName(QStringLiteral("PLR_Eq%1").arg(i + 1));
        s->setRange(-10, 10);
        // With inverted appearance, the slider's lowest value, -10, sits at the top. The band's
        // frequency is stored in the "tag" property.
        s->setInvertedAppearance(true); // position -10 (+10 dB) at the top
        s->setTickPosition(QSlider::TicksBothSides);
        s->setTickInterval(5);
        s->setProperty("tag", kEqCentres[i]);
        s->setEnabled(false);
        FEqSliders[static_cast<std::size_t>(i)] = s;
        eqLayout->addWidget(s, 0, i, Qt::AlignHCenter);
        auto* caption = new QLabel(eqCaption(kEqCentres[i]), eqPage);
        caption->setEnabled(false);
        eqLayout->addWidget(caption, 1, i, Qt::AlignHCenter);
    }
    // The empty stretching column after the ten sliders keeps them packed to the left.
    eqLayout->setColumnStretch(10, 1);
    FLowerTabs->addTab(eqPage, QStringLiteral("Equaliser"));
    return FLowerTabs;
}

QWidget* TMain1::CreatePlayerPanel() {
    // The player attaches to the panel once it exists (CreateMixerAndPlayer).
    FPlayerPanel = new TPlayerPanel;
    // The spectrum area is added only when the panel's layout is a box layout. Otherwise the panel
    // gets no spectrum area.
    if (auto* layout = qobject_cast<QBoxLayout*>(FPlayerPanel->layout()))
        layout->addWidget(FSpectrumDisplay->createPanelArea(FPlayerPanel));
    return FPlayerPanel;
}

void TMain1::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    const QString texts[4] = {QStringLiteral("Ready..."), QStringLiteral("albums: 0"), QStringLiteral("songs: 0"),
                              QStringLiteral("selected: 0")};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(texts[i], bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setContentsMargins(6, 0, 6, 0);
        // Panel 0 holds the messages and stretches on the left. Panels 1 to 3 are permanent,
        // framed, and sit on the right. The index is the panel number used by setStatusText.
        if (i == 0) {
            panel->setMinimumWidth(200);
            bar->addWidget(panel, 1);
        } else {
            panel->setMinimumWidth(100);
            panel->setFrameShape(QFrame::StyledPanel);
            bar->addPermanentWidget(panel);
        }
        FStatusPanels[static_cast<std::size_t>(i)] = panel;
    }
}

void TMain1::CreateTrayIcons() {
    // Two icons: the program, and the player's (shown together only while
    // the window is minimised to the tray).
    KVTray1 = new QSystemTrayIcon(windowIcon(), this);
    KVTray1->setObjectName(QStringLiteral("KVTray1"));
    KVTray1->setToolTip(QStringLiteral("korvalune"));
    auto* menu1 = new QMenu(this);
    menu1->addAction(QStringLiteral("Restore korvalune"), this, [this] { ActivateFromOtherInstance(); });
    menu1->addSeparator();
    menu1->addAction(Menu_Exit);
    KVTray1->setContextMenu(menu1);
    KVTray2 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_MediaPlay), this);
    KVTray2->setObjectName(QStringLiteral("KVTray2"));
    KVTray2->setToolTip(QStringLiteral("korvalune player"));
    auto* menu2 = new QMenu(this);
    // These are the same action objects as in the Player menu, so enabling or disabling them
    // changes both menus.
    for (QAction* a : FPlayerActions)
        menu2->addAction(a);
    KVTray2->setContextMenu(menu2);
    const auto restore = [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a click or a double click restores the window. A context-menu request just opens
        // the menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            ActivateFromOtherInstance();
    };
    connect(KVTray1, &QSystemTrayIcon::activated, this, restore);
    connect(KVTray2, &QSystemTrayIcon::activated, this, restore);
}

} // namespace kv::ui
