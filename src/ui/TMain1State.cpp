// The main window's state: restoring it at start, applying the settings,
// the views, the status panels, placement, layouts and the keys written at
// shutdown.
#include "ui/TMain1.h"
#include "ui/maintenance/TLibraryCommands.h"
#include "ui/organise/NamingCommands.h"
#include "ui/scrobbler/ScrobblerMenu.h"

#include "app/AppContext.h"
#include "app/HttpClient.h"
#include "app/IniFile.h"
#include "app/Settings.h"
#include "app/Version.h"
#include "ui/BusyInput.h"
#include "ui/HintStyle.h"
#include "ui/TWaitCursor.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/analysis/TSpectrumDisplay.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindowStateChangeEvent>

#include <exception>

namespace kv::ui {

namespace {

const keys::IntKey* const kWidthKeys[3] = {&keys::AlbumtreeWidth, &keys::AlbumlistWidth, &keys::DirectoryWidth};

// A suggestion list of the tag editor: keys "1" … "10"; each trimmed value
// that is not empty and not yet in the list is added.
void fillSuggestions(QComboBox* box, Settings& s, const QString& section) {
    for (int i = 1; i <= 10; ++i) {
        const QString value = s.file().readString(section, QString::number(i)).trimmed();
        if (!value.isEmpty() && box->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            box->addItem(value);
    }
    box->setCurrentIndex(-1);
}

bool isImageFile(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QImageReader reader(path);
    return reader.canRead();
}

const char* kLayoutKey = "Header";

} // namespace

// ---------------------------------------------------------------------------
// Restoring the user interface (window creation)

void TMain1::RestoreUserInterface() {
    Settings& s = *FSettings;
    RestoreLayouts();
    for (int band = 1; band <= 10; ++band)
        FEqSliders[static_cast<std::size_t>(band - 1)]->setValue(s.get(Settings::eqKey(band)));
    FTimeRemaining = s.get(keys::Time);
    PLR_Volume->setValue(s.get(keys::Volume));
    // The player is stopped: it does not exist yet.
    FSpectrumSize = s.get(keys::SpectrumSize);
    FSpectrumDisplay->LoadSettings();
    BNR_Version->setText(QStringLiteral("Version ") + versionShort());
    Bar_SaveProperCase->setChecked(s.get(keys::ProperCase));
    BAR_SaveNoUnused->setChecked(s.get(keys::RemoveUnused));
    Bar_SaveNoComment->setChecked(s.get(keys::RemoveComment));
    FHintStyle->setHintPause(s.get(keys::HintPause));
    FBusyFilter->setHintsShown(s.get(keys::ShowHint));
    FFileMode = s.get(keys::Filemode);
    fillSuggestions(ID3AlbumArtist, s, QStringLiteral("Album Artists"));
    fillSuggestions(ID3Group, s, QStringLiteral("Groups"));
    fillSuggestions(ID3Mood, s, QStringLiteral("Moods"));
    // Skins: the colour-scheme files of the look-and-feel work replace the
    // skin engine; `Skin filename` is applied by them.
    menuBar()->setVisible(s.get(keys::Filemenu));
    Menu_FileToolbar->setChecked(s.get(keys::FileToolbar));
    FFileToolbar->setVisible(s.get(keys::FileToolbar));
    Menu_PlayerToolbar->setChecked(s.get(keys::PlayerToolbar));
    FPlayerToolbar->setVisible(s.get(keys::PlayerToolbar));
    Menu_PlayerBanner->setChecked(s.get(keys::PlayerBanner));
    FPlayerHeader->setVisible(s.get(keys::PlayerBanner));
    Menu_PlayerPanel->setChecked(s.get(keys::PlayerVisible));
    FPlayerPanel->setVisible(s.get(keys::PlayerVisible));
    Menu_CenterVersion->setChecked(s.get(keys::CenterVersion));
    // Internal browser and viewer: no web engine is built in (web pages go
    // to the system browser); the image viewer reads `Viewer` when it opens.
    FFixed = s.get(keys::Fixed);
    FSearchEngine = s.get(keys::Searchengine);
    FSearchExact = s.get(keys::SearchExact);
    FSearchAuto = s.get(keys::SearchAuto);
    FHttp->setTimeout(s.get(keys::TimeOut));
    // The genre list of the tag editor comes from the tag record once the
    // tag engine's genre table is linked in.

    // Lower tab panel: page and height.
    const int tab = s.get(keys::FocusedTab);
    if (tab >= 0 && tab < FLowerTabs->count())
        FLowerTabs->setCurrentIndex(tab);
    const int tabHeight = s.get(keys::TabHeight);
    FMainSplitter->setSizes({600, tabHeight > 40 ? tabHeight : 190});
    for (int i = 0; i < 3; ++i)
        FViewSplitters[static_cast<std::size_t>(i)]->setSizes({s.get(*kWidthKeys[i]), 800});
}

// ---------------------------------------------------------------------------
// Applying the settings

void TMain1::ApplySettings() {
    FWaitCursor->BeginWait();
    PumpMessages();
    // A step that fails says so and the others still run.
    const auto step = [this](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            setStatusText(0, QStringLiteral("settings not applied: ") + QString::fromUtf8(e.what()).toLower());
        }
    };
    step([this] { ApplyScrobblerMenu(); });
    step([this] { ApplyColumnIndicators(); });
    step([this] { ApplyRenameTemplates(); });
    step([this] { ApplyGridColumnPositions(); });
    step([this] { ApplyColorAdjustment(); });
    step([this] { ApplyCenterVersion(); });
    step([this] { ApplyCommentIsMemo(); });
    step([this] { ApplyReplayGain(); });
    step([this] { ApplyScrobblerSwitches(); });
    step([this] { ApplyStopPlayback(); });
    step([this] { ApplyOutputFormat(); });
    step([this] { ApplyProxy(); });
    step([this] { StartScrobblerPlugin(); });
    step([this] { ApplyAlbumArtPlacement(); });
    step([this] { ApplyImages(); });
    step([this] { ApplyRatingStars(); });
    step([this] { ApplyColorScheme(); });
    FWaitCursor->EndWait();
}

void TMain1::ApplyScrobblerMenu() {
    // The listen-submission menu sits in the Player menu.
    if (FScrobbler)
        return;
    FScrobbler = std::make_unique<ScrobblerMenu>(*FSettings, FDataFolder);
    connect(&FScrobbler->scrobbler(), &online::TScrobbler::queueNotSaved, this,
            [this](const QString& message) { setStatusText(0, message); });
    for (QAction* a : menuBar()->actions())
        if (a->menu() && a->text() == QStringLiteral("&Player")) {
            a->menu()->addSeparator();
            a->menu()->addMenu(FScrobbler->menu());
            break;
        }
}

void TMain1::NotifyScrobbler(int event, const tags::TTAGRec* rec, bool playingFileExists) {
    if (OnScrobblerEvent)
        OnScrobblerEvent(event, rec);
    if (FScrobbler)
        FScrobbler->Notify(event, rec, playingFileExists);
}

void TMain1::ApplyColumnIndicators() {
    Settings& s = *FSettings;
    const std::pair<QTableView*, const keys::BoolKey*> grids[] = {
        {FAlbumGrid, &keys::AlbumIndicator},       {FAlbumListGrid, &keys::AlbumlistIndicator},
        {FSongGrid, &keys::SongsIndicator},        {FDatabaseSongGrid, &keys::SongsIndicator},
        {FPlaylistGrid, &keys::PlaylistIndicator}, {FHistoryGrid, &keys::HistoryIndicator},
        {FFileGrid, &keys::FilelistIndicator},     {FArtGrid, &keys::ArtTabIndicator},
        {FExtGrid, &keys::ExtTabIndicator},        {FFilesGrid, &keys::FileTabIndicator},
    };
    for (const auto& [grid, key] : grids)
        grid->verticalHeader()->setVisible(s.get(*key));
    FAlbumListGrid->horizontalHeader()->setVisible(s.get(keys::AlbumlistLabels));
    // Playlist and history as tabs.
    FLowerTabs->setTabVisible(FLowerTabs->indexOf(FPlaylistGrid->parentWidget()), s.get(keys::TabPlaylist));
    FLowerTabs->setTabVisible(FLowerTabs->indexOf(FHistoryGrid), s.get(keys::TabHistory));
}

void TMain1::ApplyRenameTemplates() {
    if (FNaming)
        FNaming->RebuildRenameTemplateMenu();
}

void TMain1::ApplyGridColumnPositions() {
    // The grids keep their column order in their stored layouts; the
    // positions fixed by column kind come with the library grids' models.
}

void TMain1::ApplyColorAdjustment() {
    // `Look and feel`/`Color Adjustment` is read by the colour schemes.
}

void TMain1::ApplyCenterVersion() {
    const bool centre = FSettings->get(keys::CenterVersion);
    BNR_Version->setAlignment((centre ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter);
}

void TMain1::ApplyCommentIsMemo() {
    // As a memo the comment box takes Tab and Enter; otherwise Tab moves on
    // (and Enter saves, once saving is built in).
    ID3Comment->setTabChangesFocus(!FSettings->get(keys::CommentIsMemo));
    ID3Comment->setProperty("acceptsEnter", FSettings->get(keys::CommentIsMemo));
}

void TMain1::ApplyReplayGain() {
    // `Player`/`Kind ReplayGain` and `DefaultGain` set the channel's default
    // gain once the mixer exists.
}

void TMain1::ApplyScrobblerSwitches() {
    // The three `Audioscrobbler` switches reach the menu and the submitter
    // when it starts (below).
}

void TMain1::ApplyStopPlayback() {
    // `Player`/`Stop Playback` ("Stop on edit") is read when tags are saved.
}

void TMain1::ApplyOutputFormat() {
    // `Player`/`Samplerate`, `Bitrate` and `Driver` go to the mixer.
}

void TMain1::ApplyProxy() {
    if (!FHttp)
        return;
    Settings& s = *FSettings;
    ProxySettings proxy;
    proxy.enabled = s.get(keys::ProxyEnabled);
    if (proxy.enabled) {
        proxy.server = s.get(keys::ProxyServer);
        proxy.port = s.get(keys::ProxyPort).toInt();
        proxy.user = s.get(keys::ProxyUsername);
        proxy.password = s.password(QString::fromLatin1(keys::ProxySection));
        proxy.basic = s.get(keys::ProxyBasic);
    }
    // Without a proxy the clients' values are cleared.
    FHttp->setProxy(proxy);
    FHttp->setTimeout(s.get(keys::TimeOut));
    // The CDDB clients take the same values once they exist.
}

void TMain1::StartScrobblerPlugin() {
    if (FScrobbler)
        FScrobbler->ApplySettings();
}

void TMain1::ApplyAlbumArtPlacement() {
    Settings& s = *FSettings;
    FAlbumartProportional = s.get(keys::AlbumartProportional);
    FAlbumartOutside = s.get(keys::AlbumartOutside);
    FAlbumartLeftAlign = s.get(keys::AlbumartLeftAlign);
    FAlbumArt->setAlignment((FAlbumartLeftAlign ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    FAlbumArt->setScaledContents(!FAlbumartProportional);
}

void TMain1::ApplyImages() {
    Settings& s = *FSettings;
    const QString empty = s.get(keys::AlbumFilename);
    if (isImageFile(empty))
        FEmptyAlbumImage = QPixmap(empty);
    const QString display = s.get(keys::DisplayFilename);
    if (isImageFile(display) && display != FDisplayImageFile) {
        FDisplayImageFile = display;
        QPalette pal = FAlbumGrid->viewport()->palette();
        pal.setBrush(QPalette::Base, QBrush(QPixmap(display)));
        FAlbumGrid->viewport()->setPalette(pal);
        FAlbumGrid->setAlternatingRowColors(false);
    }
}

void TMain1::ApplyRatingStars() {
    Settings& s = *FSettings;
    const auto apply = [](QTableView* grid, bool stars, int width) {
        auto* model = grid->model();
        QHeaderView* header = grid->horizontalHeader();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->headerData(c, Qt::Horizontal).toString() != QLatin1String("Rating"))
                continue;
            if (stars) {
                header->setSectionResizeMode(c, QHeaderView::Fixed);
                header->resizeSection(c, width);
            } else {
                header->setSectionResizeMode(c, QHeaderView::Interactive);
            }
        }
        if (!stars)
            header->setMinimumSectionSize(10);
    };
    const bool album = s.get(keys::AlbumRating);
    const bool song = s.get(keys::SongRating);
    apply(FAlbumGrid, album, 60);
    apply(FSongGrid, song, 70);
    apply(FDatabaseSongGrid, song, 70);
}

void TMain1::ApplyColorScheme() {
    // The colour-scheme file (folder "color" of the data folder) is applied
    // here once the look-and-feel settings are built in.
}

// ---------------------------------------------------------------------------
// Views and status panels

void TMain1::setCurrentView(int view) {
    if (view < 1 || view > 3)
        view = 1;
    QAction* actions[3] = {Menu_showalbums, Menu_Databaseview, Menu_ShowDirectory};
    actions[view - 1]->setChecked(true);
    if (mainState().FCurrentView == view && FViews->currentIndex() == view - 1)
        return;
    const int fromView = mainState().FCurrentView;
    FViews->setCurrentIndex(view - 1);
    // The pane width is read when the view is entered.
    const bool restoring = FRestoring;
    FRestoring = true;
    QSplitter* s = FViewSplitters[static_cast<std::size_t>(view - 1)];
    const int total = std::max(s->width(), 900);
    const int left = FSettings->get(*kWidthKeys[view - 1]);
    s->setSizes({left, std::max(100, total - left)});
    FRestoring = restoring;
    mainState().FCurrentView = view;
    static const char* hints[3] = {"Type a string to search in the album data (F3, Enter)",
                                   "Type a string to search in the song data (F3, Enter)",
                                   "Type a string to search in the file data (F3, Enter)"};
    Bar_Search->setToolTip(QString::fromLatin1(hints[view - 1]));
    // The delete and select-all commands name what they act on in this view.
    QAction* del = FLibraryCommands->deleteAction();
    del->setText(view == 3 ? QStringLiteral("Delete selected folder/files") : QStringLiteral("Delete from library"));
    del->setToolTip(view == 3 ? QStringLiteral("Delete selected folder/files (DEL)")
                              : QStringLiteral("Delete songs from library (DEL)"));
    if (Bar_SelectAll) {
        Bar_SelectAll->setText(view == 3 ? QStringLiteral("Select all visible files")
                                         : QStringLiteral("Select all visible songs"));
        Bar_SelectAll->setToolTip(Bar_SelectAll->text() + QStringLiteral(" (Ctrl+A)"));
    }
    if (view == 3) {
        setStatusText(1, QStringLiteral("files: 0"));
        setStatusText(2, QStringLiteral("songs: 0"));
    } else {
        setStatusText(1, QStringLiteral("albums: 0"));
        setStatusText(2, QStringLiteral("songs: 0"));
    }
    setStatusText(3, QStringLiteral("selected: 0"));
    const bool controlHeld = QApplication::keyboardModifiers() & Qt::ControlModifier;
    FLibraryViews->EnterView(view, fromView, FRestoring, controlHeld);
}

int TMain1::currentView() const {
    return FViews->currentIndex() + 1;
}

void TMain1::setStatusText(int panel, const QString& text) {
    if (panel >= 0 && panel < 4)
        FStatusPanels[static_cast<std::size_t>(panel)]->setText(text);
}

QString TMain1::statusText(int panel) const {
    if (panel < 0 || panel >= 4)
        return {};
    return FStatusPanels[static_cast<std::size_t>(panel)]->text();
}

QSplitter* TMain1::viewSplitter(int view) const {
    return view >= 1 && view <= 3 ? FViewSplitters[static_cast<std::size_t>(view - 1)] : nullptr;
}

QSlider* TMain1::equaliserSlider(int band) const {
    return band >= 1 && band <= 10 ? FEqSliders[static_cast<std::size_t>(band - 1)] : nullptr;
}

QSystemTrayIcon* TMain1::trayIcon(int n) const {
    return n == 1 ? KVTray1 : n == 2 ? KVTray2 : nullptr;
}

std::vector<QTableView*> TMain1::allGrids() const {
    return {FAlbumGrid, FAlbumListGrid, FSongGrid, FDatabaseSongGrid, FFileGrid,
            FPlaylistGrid, FHistoryGrid, FArtGrid, FExtGrid, FFilesGrid};
}

// ---------------------------------------------------------------------------
// Layouts

std::vector<std::pair<QString, QTableView*>> TMain1::layoutGrids() const {
    return {{QStringLiteral("Layout AlbumGrid"), FAlbumGrid},
            {QStringLiteral("Layout SongGrid"), FSongGrid},
            {QStringLiteral("Layout AlbumListGrid"), FAlbumListGrid},
            {QStringLiteral("Layout DatabaseSongGrid"), FDatabaseSongGrid},
            {QStringLiteral("Layout FileGrid"), FFileGrid},
            {QStringLiteral("Layout PlaylistGrid"), FPlaylistGrid}};
}

IniFile& TMain1::layoutStore() {
    return FLayoutStore ? *FLayoutStore : FSettings->file();
}

void TMain1::SaveLayouts() {
    IniFile& store = layoutStore();
    for (const auto& [section, grid] : layoutGrids())
        store.writeString(section, QString::fromLatin1(kLayoutKey),
                          QString::fromLatin1(grid->horizontalHeader()->saveState().toBase64()));
}

void TMain1::RestoreLayouts() {
    IniFile& store = layoutStore();
    for (const auto& [section, grid] : layoutGrids()) {
        const QString text = store.readString(section, QString::fromLatin1(kLayoutKey));
        if (!text.isEmpty()) {
            const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                grid->horizontalHeader()->restoreState(decoded.decoded);
        }
        // Columns without a caption are hidden afterwards.
        auto* model = grid->model();
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal).toString().isEmpty())
                grid->setColumnHidden(c, true);
    }
}

// ---------------------------------------------------------------------------
// Shutdown keys

void TMain1::WriteShutdownKeys(Qt::WindowStates stateAtClose) {
    Settings& s = *FSettings;
    s.set(keys::LastView, mainState().FCurrentView);
    s.set(keys::Fixed, FFixed);
    s.set(keys::ProperCase, Bar_SaveProperCase->isChecked());
    s.set(keys::RemoveUnused, BAR_SaveNoUnused->isChecked());
    s.set(keys::RemoveComment, Bar_SaveNoComment->isChecked());
    s.set(keys::FocusedTab, FLowerTabs->currentIndex());
    s.set(keys::TabHeight, FLowerTabs->height());
    s.set(keys::SpectrumSize, FSpectrumSize);
    s.set(keys::Volume, PLR_Volume->value());
    s.set(keys::PlayerVisible, !FPlayerPanel->isHidden());
    int maximized = 0;
    if ((stateAtClose & Qt::WindowMinimized) || FInTray)
        maximized = 1;
    else if (stateAtClose & Qt::WindowMaximized)
        maximized = 2;
    s.set(keys::PlayerMaximized, maximized);
    s.set(keys::SearchExact, FSearchExact);
    s.set(keys::SearchAuto, FSearchAuto);
    s.set(keys::Eq10, FEqSliders[9]->value());
    for (int band = 1; band <= 9; ++band)
        s.set(Settings::eqKey(band), FEqSliders[static_cast<std::size_t>(band - 1)]->value());
    s.set(keys::LastDatabase, mainState().LibraryFile);
}

// ---------------------------------------------------------------------------
// Placement, minimise to tray

void TMain1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!FRestoring && isVisible())
        FPlacementTimer->start();
}

void TMain1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!FRestoring && isVisible())
        FPlacementTimer->start();
}

void TMain1::writePlacement() {
    // Only the normal placement is kept; a maximised or minimised window
    // keeps the last normal one.
    if (!isVisible() || windowState() != Qt::WindowNoState || mainState().FLoading)
        return;
    FSettings->set(keys::PlayerLeft, x());
    FSettings->set(keys::PlayerTop, y());
    FSettings->set(keys::PlayerWidth, width());
    FSettings->set(keys::PlayerHeight, height());
}

void TMain1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || FRestoring)
        return;
    if ((windowState() & Qt::WindowMinimized) && FSettings->get(keys::MinimizeToTray) &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden after the state change has been handled.
        QTimer::singleShot(0, this, [this] { setMinimizedToTray(true); });
    }
}

void TMain1::setMinimizedToTray(bool inTray) {
    FInTray = inTray;
    if (inTray) {
        hide();
        KVTray1->show();
        KVTray2->show();
    } else {
        KVTray1->hide();
        KVTray2->hide();
    }
}

} // namespace kv::ui
