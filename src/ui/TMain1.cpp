// The main window's life: window creation, first show, the deferred start,
// the update check and shutdown.
#include "ui/TMain1.h"
#include "ui/scrobbler/ScrobblerMenu.h"

#include "app/AppContext.h"
#include "app/HttpClient.h"
#include "app/IniFile.h"
#include "app/Settings.h"
#include "app/UpdateCheck.h"
#include "app/Utilities.h"
#include "app/Version.h"
#include "platform/AppPaths.h"
#include "platform/SecretStore.h"
#include "ui/BusyInput.h"
#include "ui/ErrorHandler.h"
#include "ui/HintStyle.h"
#include "ui/KvApplication.h"
#include "ui/QtAppHost.h"
#include "ui/TWaitCursor.h"
#include "ui/TWelcome1.h"
#include "ui/maintenance/TLibraryCommands.h"
#include <QTreeView>
#include "ui/views/TLibraryViewsUi.h"
#include "ui/views/WindowLibraryUi.h"
#include "library/LibraryService.h"
#include "library/views/FocusedGrid.h"
#include "ui/player/TPlayerControl.h"
#include "ui/player/TPlayerPanel.h"
#include "playback/CodecAdvice.h"
#include "playback/mixer/TcbDSMixerChannel.h"

#ifdef KV_HAVE_OPTIONS_DIALOG
#include "ui/options/TOptions1.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <QtDebug>

#include <exception>

namespace kv::ui {

namespace {

TMain1* g_main = nullptr;

// The file name with its extension replaced by `ext` (appended when the
// name has none): "korvalune" and "korvalune.exe" both give "korvalune.ini".
QString withExtension(const QString& path, const QString& ext) {
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    return platform::withSlash(fi.path()) + base + ext;
}

// Runs one step of start-up on its own: an error in it does not stop the next.
template <typename F>
void guarded(const char* what, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        qWarning("%s failed: %s", what, e.what());
    } catch (...) {
        qWarning("%s failed", what);
    }
}

} // namespace

TMain1* TMain1::instance() {
    return g_main;
}

TMain1::TMain1(const MainWindowOptions& options, QWidget* parent) : QMainWindow(parent) {
    g_main = this;
    setObjectName(QStringLiteral("TMain1"));
    FormCreate(options);
}

TMain1::~TMain1() {
    if (FPlayer)
        FPlayer->disconnect(this);
    setApplicationErrorHandler({});
    if (auto* app = qobject_cast<KvApplication*>(QCoreApplication::instance()))
        app->setMainWindow(nullptr);
    if (FBusyFilter)
        qApp->removeEventFilter(FBusyFilter);
    if (&host() == FHost.get())
        setHost(nullptr);
    if (settings() == FSettings.get())
        setSettings(nullptr);
    FWaitCursor.reset();
    if (g_main == this)
        g_main = nullptr;
}

// ---------------------------------------------------------------------------
// Window creation

void TMain1::FormCreate(const MainWindowOptions& options) {
    MainState& st = mainState();
    FExecutablePath = options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                       : options.executablePath;

    // 1. The MP4 metadata back end.
    LoadMp4Plugin();
    // 2. The "KVStop" and "KVPause" locks belong to the folder view's
    //    background reader and the player; they are created with them.

    // 3. Application-wide handlers: errors, minimise to tray (changeEvent),
    //    the input hook of the busy discipline.
    setApplicationErrorHandler([this](const QString& lowered, ErrorAction action) {
        if (action == ErrorAction::Drop)
            return;
        HandleApplicationError(lowered, action == ErrorAction::CodecAdvice);
    });
    if (auto* app = qobject_cast<KvApplication*>(QCoreApplication::instance()))
        app->setMainWindow(this);
    FBusyFilter = new BusyInputFilter(this, this);
    qApp->installEventFilter(FBusyFilter);
    FHintStyle = HintStyle::install();

    // 4. Data folder and settings store.
    FDataFolder = platform::withSlash(options.dataFolder.isEmpty() ? platform::dataFolder() : options.dataFolder);
    QDir().mkpath(FDataFolder);
    st.FDataFolder = FDataFolder;
    if (options.keychain)
        FSecrets = platform::makeSecretStore(platform::programName());
    else
        FSecrets = std::make_unique<platform::MemorySecretStore>();
    FSettings = std::make_unique<Settings>(FDataFolder + platform::programName() + QStringLiteral(".ini"),
                                           FSecrets.get());
    setSettings(FSettings.get());
    FHttp = std::make_unique<QtHttpClient>();

    // The library service; nothing is opened before the deferred start.
    FLibraryUi = std::make_unique<WindowLibraryUi>();
    FLibraryUi->status = [this](int panel, const QString& text) { setStatusText(panel, text); };
    FLibraryUi->caption = [this](const QString& text) { setWindowTitle(text); };
    FLibraryUi->wait = [this] {
        if (FWaitCursor)
            FWaitCursor->BeginWait();
    };
    FLibraryUi->unwait = [this] {
        if (FWaitCursor)
            FWaitCursor->ResetWait();
    };
    FLibrary = std::make_unique<library::LibraryService>(FLibraryUi.get());

    // The frame is built before the message host so that the host can reach
    // the grids.
    CreateFrame();
    QtAppHost::GridHooks hooks;
    hooks.endUpdates = [this] { setGridUpdates(true); };
    hooks.beginUpdates = [this] {
        // Restores what the grids had before the question.
        const auto grids = allGrids();
        for (std::size_t i = 0; i < grids.size() && i < FGridUpdatesSaved.size(); ++i)
            grids[i]->setUpdatesEnabled(FGridUpdatesSaved[i]);
    };
    hooks.repaint = [this] {
        for (QTableView* g : allGrids())
            g->viewport()->update();
    };
    hooks.dragGrid = [this]() -> QWidget* { return FAlbumGrid ? FAlbumGrid->viewport() : nullptr; };
    FHost = std::make_unique<QtAppHost>(this, FBusyFilter, hooks);
    QWidget* const deleteGrids[] = {FAlbumGrid, FSongGrid, FAlbumListGrid, FDatabaseSongGrid, FFileGrid, FFolderTree};
    for (QWidget* grid : deleteGrids)
        FLibraryCommands->attachDeleteKey(grid);
    for (QWidget* grid : {FAlbumGrid, FAlbumListGrid})
        FLibraryCommands->attachAlbumMenu(grid);
    FLibraryViews->attachHistoryGrid(FHistoryGrid);
    connect(FLibraryViews, &TLibraryViewsUi::locateHistoryRequested, this, [this] {
        db::Table& history = FLibrary->history();
        const QModelIndex current = FHistoryGrid->currentIndex();
        if (!history.isOpen() || !current.isValid() || !history.moveTo(current.row()))
            return;
        LocateSongInLibrary(history.record(), true);
    });
    setHost(FHost.get());

    // 5.–8. Mixer, channel, player, current-song tag record and the start-up
    //       call.
    CreateMixerAndPlayer();
    CreateCurrentTag();
    guarded("player links", [this] { ConnectPlayer(); });

    // 9. Download addresses.
    guarded("download addresses", [this] { SetDownloadAddresses(); });

    // 10. Version step, wait cursor.
    // The grid layouts live in the data folder, named after the executable:
    // the settings file itself for the program's own name.
    FLayoutFile = FDataFolder + QFileInfo(withExtension(FExecutablePath, QStringLiteral(".ini"))).fileName();
    st.FLayoutFile = FLayoutFile;
    if (QFileInfo(FLayoutFile).absoluteFilePath() != QFileInfo(FSettings->file().fileName()).absoluteFilePath())
        FLayoutStore = std::make_unique<IniFile>(FLayoutFile);
    guarded("version step", [this] { FFirstStart = runVersionStep(*FSettings, FLayoutFile); });
    st.FFirstStart = FFirstStart;
    FWaitCursor = std::make_unique<TWaitCursor>(this);

    // 11.
    st.FBusy = true;
    st.FLoading = false;
    st.FStopRequested = false;
    st.FStopQuestionOpen = false;

    // 12. The album-art rescan menu entry.
    CheckRescanMenuEntry();

    // 13./14. Playlist and library files; nothing is opened yet.
    guarded("database files", [this] { ChooseDatabaseFiles(); });

    // 15. User-interface state.
    guarded("user interface state", [this] { RestoreUserInterface(); });

    // 16. Title.
    QApplication::setApplicationDisplayName(QString());
    setWindowTitle(platform::programName());

    // 17. The CDDB server menu entry.
    CheckFreedbServerEntry();

    // 18. Placement.
    guarded("placement", [this] { RestorePlacement(); });

    // 19. The working folders "images", "color" and "temp" are hidden on
    //     systems with a hidden attribute; here hidden means a leading dot,
    //     which would move them, so they keep their names.

    // 20. Temporary folder.
    guarded("temporary folder", [] { QDir().mkpath(TempFolder()); });

    // 21. Four independent steps.
    guarded("recent filters", [this] { LoadRecentFilters(); });
    guarded("apply settings", [this] { ApplySettings(); });
    guarded("last view", [this] {
        const int last = FSettings->get(keys::LastView);
        setCurrentView(last == 2 || last == 3 ? last : 1);
    });
    guarded("sort menus", [this] { BuildSortMenus(); });

    FRestoring = false;
    qInfo().noquote() << "main window created; data folder" << FDataFolder << "first start" << FFirstStart;
}

void TMain1::LoadMp4Plugin() {
    // The MP4 metadata back end is linked in with the tag engine; it has
    // nothing to load at run time. The tag engine reports it as installed.
}

void TMain1::CreateMixerAndPlayer() {
    // The sound output mixer with its one channel, and the player on that
    // channel. Without a usable sound system the player controls stay off.
    try {
        FPlayer = new TPlayerControl(this);
    } catch (const std::exception& e) {
        qWarning("player: %s", e.what());
        FPlayer = nullptr;
    }
    if (!FPlayer) {
        host().ShowCenteredMessage(QStringLiteral("Error accessing soundcard!\r\nKorvalune can not start!!"));
        return;
    }
    FPlayer->ReportError = [](const QString& message) { reportApplicationError(message); };
    FPlayer->adoptActions(FPlayerActions);
    // Tool bar buttons: previous, stop, pause, start, next.
    const QList<QAction*> targets = {FPlayer->prevAction(), FPlayer->stopAction(), FPlayer->pauseAction(),
                                     FPlayer->startAction(), FPlayer->nextAction()};
    for (int i = 0; i < FPlayerToolbarActions.size() && i < targets.size(); ++i) {
        FPlayerToolbarActions[i]->setEnabled(true);
        connect(FPlayerToolbarActions[i], &QAction::triggered, targets[i], &QAction::trigger);
    }
    FPlayer->attachPanel(qobject_cast<TPlayerPanel*>(FPlayerPanel));
    FPlayer->attachSeekSlider(PLR_Position);
    FPlayer->attachVolume(PLR_Volume);
    if (FPlayerToolbar)
        FPlayer->attachTimeLabel(FPlayerToolbar->findChild<QLabel*>(QStringLiteral("PLR_Time")), false);
    if (FPlayerHeader)
        FPlayer->attachBanner(FPlayerHeader->findChild<QLabel*>(QStringLiteral("BNR_Line1")),
                              FPlayerHeader->findChild<QLabel*>(QStringLiteral("BNR_Line2")));
    FPlayer->attachTrayIcons(KVTray1, KVTray2);
    for (QAction* top : menuBar()->actions())
        if (top->menu() && top->text() == QLatin1String("&Player")) {
            top->menu()->addSeparator();
            top->menu()->addAction(FPlayer->gotoAction());
            top->menu()->addMenu(FPlayer->popupMenu());
        }
    // The equaliser takes the slider positions from here on.
    for (std::size_t i = 0; i < FEqSliders.size(); ++i) {
        QSlider* slider = FEqSliders[i];
        slider->setEnabled(true);
        auto apply = [this, i](int position) {
            FPlayer->channel().Equaliser().SetBand(static_cast<int>(i),
                                                   playback::TEqualiser::GainFromSlider(position));
        };
        connect(slider, &QSlider::valueChanged, this, apply);
        apply(slider->value());
    }
    if (QWidget* page = FLowerTabs ? FLowerTabs->findChild<QWidget*>(QStringLiteral("EqualiserPage")) : nullptr)
        for (QLabel* caption : page->findChildren<QLabel*>())
            caption->setEnabled(true);
}

void TMain1::CreateCurrentTag() {
    // The current-song tag record belongs to the tag editor; it follows the
    // library's current song.
    ConnectTagEditor();
}

void TMain1::SetDownloadAddresses() {
    // The update base; the drivers and plug-ins addresses have no use here
    // because decoding and the MP4 back end are linked in.
    FUpdateBase = UpdateCheck(*FSettings, *FHttp, {}).updateBase();
}

void TMain1::CheckRescanMenuEntry() {
    // The album-art rescan menu comes with the album-art tab's commands;
    // `Settings`/`Scan Type` picks its checked entry then.
}

void TMain1::ChooseDatabaseFiles() {
    FPlaylistFile = FDataFolder + platform::programName() + QStringLiteral(".dat");
    QString stored = FSettings->get(keys::LastDatabase);
    if (stored.isEmpty())
        stored = FDataFolder + platform::programName() + QStringLiteral(".edb");
    QString library = ResolveStoredPath(stored);
    if (!QFileInfo(library).isFile())
        library = FDataFolder + platform::programName() + QStringLiteral(".edb");
    mainState().LibraryFile = library;
}

void TMain1::CheckFreedbServerEntry() {
    // The CDDB server menu comes with the CDDB client; `Freedb`/`Server`
    // picks its checked entry then.
}

void TMain1::RestorePlacement() {
    const int maximized = FSettings->get(keys::PlayerMaximized);
    if (maximized != 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect work = screen->availableGeometry();
            setGeometry(work.adjusted(2, 2, -2, -2));
        }
        setWindowState(maximized == 1 ? Qt::WindowMinimized : Qt::WindowMaximized);
        return;
    }
    resize(FSettings->get(keys::PlayerWidth), FSettings->get(keys::PlayerHeight));
    move(FSettings->get(keys::PlayerLeft), FSettings->get(keys::PlayerTop));
}

void TMain1::LoadRecentFilters() {
    FLibraryViews->LoadRecentFilters();
}

void TMain1::BuildSortMenus() {
    FLibraryViews->BuildSortMenus(FSortAlbumsMenu, FSortSongsMenu);
}

library::FocusedGrid TMain1::focusedGrid() const {
    return FLibraryViews->focusedGrid();
}

bool TMain1::LocateSongInLibrary(const QVariantList& entry, bool fromHistory) {
    return FLibraryViews->LocateSong(entry, fromHistory);
}

void TMain1::Bar_SearchExecute(bool controlHeld) {
    if (!FLibrary->isLibraryOpen() && mainState().FCurrentView != 3)
        return;
    FWaitCursor->BeginWait();
    FLibraryViews->QuickSearch(Bar_Search->text(), controlHeld);
    FWaitCursor->EndWait();
}

// ---------------------------------------------------------------------------
// Busy discipline

void TMain1::ResizePanels() {
    // The lower tab panel keeps its stored height in the laid-out window.
    const int stored = FSettings->get(keys::TabHeight);
    const int height = stored > 40 ? stored : 190;
    const int total = FMainSplitter->height();
    if (total > height + 100)
        FMainSplitter->setSizes({total - height - FMainSplitter->handleWidth(), height});
}

void TMain1::FinishOperation() {
    MainState& st = mainState();
    setGridUpdates(true);
    st.FLoading = false;
    st.FStopRequested = false;
    FWaitCursor->ResetWait();
    if (FLibraryViews)
        FLibraryViews->RefreshStatus();
    PumpMessages();
}

void TMain1::setGridUpdates(bool enabled) {
    const auto grids = allGrids();
    if (enabled) {
        FGridUpdatesSaved.clear();
        for (QTableView* g : grids)
            FGridUpdatesSaved.push_back(g->updatesEnabled());
    }
    for (QTableView* g : grids)
        g->setUpdatesEnabled(enabled);
}

void TMain1::HandleApplicationError(const QString& loweredMessage, bool codecAdvice) {
    if (codecAdvice && ShowCodecAdvice())
        return;
    setStatusText(0, loweredMessage);
    mainState().FBusy = false;
    setUpdatesEnabled(true);
    FinishOperation();
    PumpMessages();
}

bool TMain1::ShowCodecAdvice() {
    // The player stops first, then the advice is worded by the tag version
    // of the song that could not be decoded.
    QString tagVersion;
    if (FPlayer) {
        playback::TPlayerInfo& player = FPlayer->player();
        tagVersion = player.FailedTagVersion();
        if (tagVersion.isEmpty())
            tagVersion = FPlayer->channel().TagRecord().TagVersion;
        player.StopClick();
    }
    playback::ShowCodecAdvice(tagVersion);
    return true;
}

// ---------------------------------------------------------------------------
// First show and deferred start

void TMain1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShownOnce)
        return;
    FShownOnce = true;
    // After the first paint: the paint events are already queued behind this.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TMain1::FormShow() {
    for (int i = 0; i < 3; ++i)
        PumpMessages();
    if (FSettings->get(keys::PlayerMaximized) == 2 && !isMaximized())
        showMaximized();
    // The library is not open: the deferred start runs as a queued call.
    QMetaObject::invokeMethod(this, [this] { DeferredStart(); }, Qt::QueuedConnection);
}

void TMain1::DeferredStart() {
    // 1.
    ResizePanels();
    if (FSettings->get(keys::PlayerMaximized) == 2 && !isMaximized())
        showMaximized();
    // 2.
    PumpMessages();
    ApplySettings();
    PumpMessages();
    // 3./4.
    guarded("databases", [this] { ConnectDatabases(); });
    // 5.
    if (FSettings->get(keys::AutoUpdateCheck))
        guarded("update check", [this] { RunUpdateCheck(false); });
    // 6.
    FinishOperation();
    FDeferredDone = true;
    qInfo("deferred start finished");
    // 7.
    if (FFirstStart && LibraryIsEmpty())
        ShowWelcome();
    emit deferredStartFinished();
}

void TMain1::ConnectDatabases() {
    // The playlist database, then the library: "master" (which opens
    // "songs"); "history" and "playlist" open with the playlist database.
    guarded("playlist database", [this] { FLibrary->openPlaylistDatabase(FPlaylistFile); });
    FLibrary->libraryDatabase().setFileName(mainState().LibraryFile);
    if (!FLibrary->openMaster())
        qWarning().noquote() << "the library did not open:" << FLibrary->lastError();
    FLibraryViews->LibraryOpened();
}

bool TMain1::LibraryIsEmpty() const {
    return !FLibrary->isLibraryOpen() || FLibrary->master().isEmpty();
}

void TMain1::ShowWelcome() {
    TWelcome1 welcome(platform::programName(), versionShort(), this);
    const int answer = welcome.exec();
    if (answer == QDialog::Accepted)
        FLibraryCommands->AddSongs(); // "Add songs now"
}

// ---------------------------------------------------------------------------
// Commands

void TMain1::Menu_CheckVersionClick() {
    RunUpdateCheck(true);
}

void TMain1::RunUpdateCheck(bool manual) {
    ApplyProxy();
    UpdateCheck::Hooks hooks;
    hooks.setWindowEnabled = [this](bool on) { setEnabled(on); };
    hooks.startProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    hooks.closeMainWindow = [this] { close(); };
    UpdateCheck check(*FSettings, *FHttp, hooks);
    const auto result = check.run(manual, FExecutablePath);
    qInfo("update check finished with result %d", static_cast<int>(result));
}

void TMain1::Menu_AboutClick() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About korvalune"));
    box.setIconPixmap(windowIcon().pixmap(64, 64));
    box.setText(QStringLiteral("<b>korvalune</b> %1").arg(versionShort()));
    box.setInformativeText(QStringLiteral("Music library manager, tag editor, file organiser and player.\n\n"
                                          "Settings: %1\nLibrary: %2")
                               .arg(QDir::toNativeSeparators(FSettings->file().fileName()),
                                    QDir::toNativeSeparators(mainState().LibraryFile)));
    box.exec();
}

void TMain1::Menu_OptionsClick() {
#ifdef KV_HAVE_OPTIONS_DIALOG
    TOptions1 dialog(*FSettings, this);
    const auto notOpen = [this] { FHost->ShowCenteredMessage(QStringLiteral("No library is open!")); };
    connect(&dialog, &TOptions1::createIndexesRequested, this, notOpen);
    connect(&dialog, &TOptions1::compressDatabaseRequested, this, notOpen);
    connect(&dialog, &TOptions1::repairDatabaseRequested, this, notOpen);
    connect(&dialog, &TOptions1::migrateVolumeRequested, this, notOpen);
    if (dialog.exec() == QDialog::Accepted)
        ApplySettings();
#endif
}

void TMain1::ActivateFromOtherInstance() {
    setMinimizedToTray(false);
    if (isMinimized() || isHidden()) {
        const int state = FSettings ? FSettings->get(keys::PlayerMaximized) : 0;
        if (windowState() & Qt::WindowMinimized)
            setWindowState((windowState() & ~Qt::WindowMinimized) | (state == 2 ? Qt::WindowMaximized : Qt::WindowNoState));
        show();
    }
    raise();
    activateWindow();
    if (KVTray1)
        KVTray1->hide();
    if (KVTray2)
        KVTray2->hide();
}

// ---------------------------------------------------------------------------
// Shutdown

void TMain1::closeEvent(QCloseEvent* event) {
    MainState& st = mainState();
    if (st.FLoading) {
        event->ignore();
        return;
    }
    // 1.
    st.FLoading = true;
    FWaitCursor->BeginWait();
    // 2.
    FHttp.reset();
    st.FBusy = true;
    // 3.
    StopPlayback();
    NotifyScrobbler(6); // the queue stays in the data folder
    // Placement is final now; a late timer must not write the hidden window.
    FPlacementTimer->stop();
    const Qt::WindowStates stateAtClose = windowState();
    hide();
    setEnabled(false);
    // 4.
    CloseTables();
    // 5.
    setApplicationErrorHandler({});
    if (auto* app = qobject_cast<KvApplication*>(QCoreApplication::instance()))
        app->setMainWindow(nullptr);
    // 6. Pending messages run (the player's channel stops with playback).
    PumpMessages();
    // 7.–8.
    guarded("grid layouts", [this] { SaveLayouts(); });
    guarded("settings", [this, stateAtClose] {
        WriteShutdownKeys(stateAtClose);
        FSettings->flush();
        if (FLayoutStore)
            FLayoutStore->flush();
    });
    // 9. The tray icons go; the remaining objects are freed with the window.
    if (KVTray1)
        KVTray1->hide();
    if (KVTray2)
        KVTray2->hide();
    FWaitCursor->ResetWait();
    event->accept();
    qInfo("shutdown finished");
    // 10.
    emit shutdownFinished();
}

void TMain1::StopPlayback() {
    if (FPlayer)
        FPlayer->Shutdown();
}

void TMain1::CloseTables() {
    // "master", "songs", "playlist" and "history", each only if open.
    guarded("tables", [this] { FLibrary->shutdown(); });
    if (FLibraryViews)
        FLibraryViews->LibraryClosing();
}

} // namespace kv::ui
