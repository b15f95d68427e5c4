#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QDialog;
class QFrame;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSlider;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QImage;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;

namespace kv {
namespace library {
class LibraryService;
struct FocusedGrid;
} // namespace library
class HttpClient;
class IniFile;
class Settings;
namespace platform {
class SecretStore;
}
namespace tags {
struct TTAGRec;
}
} // namespace kv

namespace kv::ui {

class ScrobblerMenu;

class BusyInputFilter;
class TMiniplayer1;
class TPlaylistPanel;
class HintStyle;
class TNamingCommands;
class TPlayerControl;
class QtAppHost;
class TLibraryViewsUi;
class TTagEditor;
class TLibraryCommands;
class TWaitCursor;
class TWindowWorkList;
class WindowLibraryUi;
class TSpectrumDisplay;

// How the main window finds its files. Empty fields take the running
// program's: the data folder by the data-folder test, the layout file beside
// the executable. Tests give a temporary folder for both.
struct MainWindowOptions {
    QString dataFolder;
    QString executablePath;
    bool keychain = true; // false: passwords are kept for this run only
};

// The main window: owns the settings store, the message host, the wait
// cursor and every long-lived object of the program, and runs start-up,
// the deferred start and shutdown.
class TMain1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TMain1(const MainWindowOptions& options = {}, QWidget* parent = nullptr);
    ~TMain1() override;

    // The one main window of the process (null before it exists).
    static TMain1* instance();

    // -- busy discipline
    TWaitCursor& waitCursor() { return *FWaitCursor; }
    BusyInputFilter* busyFilter() const { return FBusyFilter; }
    QtAppHost& appHost() { return *FHost; }
    void FinishOperation();

    // Re-applies the settings to the running program.
    void ApplySettings();

    // Another start from the same folder asked for this window.
    void ActivateFromOtherInstance();

    // The application-wide error handler (errors no handler caught).
    void HandleApplicationError(const QString& loweredMessage, bool codecAdvice);
    // The player's advice for the error "codec!"; false while there is none.
    bool ShowCodecAdvice();

    // -- views: 1 album, 2 database, 3 folder
    void setCurrentView(int view);
    int currentView() const;

    // -- status bar: four panels
    void setStatusText(int panel, const QString& text);
    QString statusText(int panel) const;

    Settings& settingsStore() { return *FSettings; }
    const QString& dataFolder() const { return FDataFolder; }
    // The player's listen-submission events (2 song opened, 3 stopped,
    // 4 resumed, 5 paused); `rec` is the playing song's record for event 2.
    void NotifyScrobbler(int event, const tags::TTAGRec* rec = nullptr, bool playingFileExists = true);
    ScrobblerMenu* scrobblerMenu() const { return FScrobbler.get(); }
    const QString& layoutFile() const { return FLayoutFile; }
    const QString& playlistFile() const { return FPlaylistFile; }
    bool firstStart() const { return FFirstStart; }
    bool deferredStartDone() const { return FDeferredDone; }

    // Parts tests and later features look at.
    QStackedWidget* viewStack() const { return FViews; }
    QSplitter* viewSplitter(int view) const;
    QTabWidget* lowerTabs() const { return FLowerTabs; }
    QSlider* equaliserSlider(int band) const; // 1 … 10
    QSlider* volumeSlider() const { return PLR_Volume; }
    QSystemTrayIcon* trayIcon(int n) const; // 1 or 2
    QTableView* albumGrid() const { return FAlbumGrid; }
    QTableView* songGrid() const { return FSongGrid; }
    QComboBox* albumArtistBox() const { return ID3AlbumArtist; }
    QComboBox* groupBox() const { return ID3Group; }
    QComboBox* moodBox() const { return ID3Mood; }
    QLabel* versionLabel() const { return BNR_Version; }
    QPlainTextEdit* commentBox() const { return ID3Comment; }
    QToolButton* properCaseButton() const { return Bar_SaveProperCase; }
    QToolButton* removeUnusedButton() const { return BAR_SaveNoUnused; }
    QToolButton* removeCommentButton() const { return Bar_SaveNoComment; }
    QFrame* playerPanel() const { return FPlayerPanel; }
    TTagEditor* tagEditor() const { return FTagEditor; }
    // "Get tag from filename", "Renumber songs" and the image rename tools.
    TNamingCommands* namingCommands() const { return FNaming; }
    // The player (null when the sound system could not be used).
    TPlayerControl* playerControl() const { return FPlayer; }
    // The player's spectrum and meter display (its paint boxes and menu).
    TSpectrumDisplay* spectrumDisplay() const { return FSpectrumDisplay; }
    const QPixmap& emptyAlbumImage() const { return FEmptyAlbumImage; }

    // -- the library and its views
    library::LibraryService& libraryService() { return *FLibrary; }
    TLibraryViewsUi* libraryViews() const { return FLibraryViews; }
    // Add, reload, delete, clear and the other library maintenance commands.
    TLibraryCommands* libraryCommands() const { return FLibraryCommands; }
    // Library file commands and the nine shortcut buttons
    // (TMain1LibraryFiles.cpp).
    void NewLibrary();
    void OpenLibrary();
    void SaveLibraryAs();
    void LibraryShortcutClick(int n, bool controlHeld);
    QToolButton* libraryShortcutButton(int n) const { return FShortcutButtons[static_cast<std::size_t>(n - 1)]; }
    // Stands in for the file dialog (tests): (save mode, start file) -> the
    // chosen name, empty for Cancel.
    std::function<QString(bool save, const QString& start)> FChooseLibraryFileHook;
    // The focused grid with its rows in display order and its selection in
    // selection order (what commands on several songs act on).
    library::FocusedGrid focusedGrid() const;
    QTableView* albumListGrid() const { return FAlbumListGrid; }
    QTableView* databaseSongGrid() const { return FDatabaseSongGrid; }
    QTableView* fileGrid() const { return FFileGrid; }
    QTreeView* folderTree() const { return FFolderTree; }
    QTableView* historyGrid() const { return FHistoryGrid; }
    QLineEdit* searchBox() const { return Bar_Search; }
    // Quick search (F3, Enter) with the text of the search box.
    void Bar_SearchExecute(bool controlHeld = false);
    // Locates a playlist or history entry (a song record) in the library, or
    // in its folder while the folder view is current ("Search song in
    // current library"). False after "No matching album or song was found!".
    bool LocateSongInLibrary(const QVariantList& entry, bool fromHistory);
    // A work list over the focused grid, for a command on several songs
    // (TMain1WorkList.cpp).
    std::shared_ptr<TWindowWorkList> NewWorkList();
    // Shows a song in the tag editor as the focused grid presents it.
    void ShowSongInEditor(const QString& file);
    // Lists the images of the current song's album on the "Album art" tab
    // and its companion files on the "Files" tab, and shows the first
    // image, else the tag's picture (TMain1AlbumArt.cpp).
    void RescanImages();
    // "Calculate and save replaygain to tag" on the work list of the focused
    // grid: the values kept in the form are saved through the tag editor's
    // save, so the library rows follow the files.
    void BAR_CalculateVolumeClick();
    // Sees every listen-submission event the window hands on (tests).
    std::function<void(int event, const tags::TTAGRec* rec)> OnScrobblerEvent;
    // Stops playback when `file` is the song playing (organise, delete).
    void StopIfPlaying(const QString& file);
    // Runs the form in place of its modal loop and gives its result (tests).
    std::function<int(QDialog* form)> ExecReplayGainForm;
    // Organising and copying (TMain1Organise.cpp).
    QAction* organizeAction() const { return Bar_Organize; }
    QAction* copyAction() const { return Bar_Copy; }
    QAction* createPlaylistAction() const { return Bar_CreatePlaylist; }
    QAction* lastOrganizeFolderAction() const { return FOpenLastOrganize; }
    const QString& lastOrganizeFolder() const { return FLastOrganizeFolder; }

    // -- playlist tab and mini player (TMain1Playlist.cpp)
    TPlaylistPanel* playlistPanel() const { return FPlaylistPanel; }
    TMiniplayer1* miniPlayer() const { return FMiniPlayer; }
    // "Show mini player": the mini player stands in for this window.
    void Menu_MiniPlayerClick();

    // The layouts of the six song and album grids, stored in and restored
    // from the layout file, each in a section of its own.
    void SaveLayouts();
    void RestoreLayouts();

signals:
    void deferredStartFinished();
    // Shutdown has saved everything; the process may end (exit code 0).
    void shutdownFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // window creation, in order
    void FormCreate(const MainWindowOptions& options);
    void LoadMp4Plugin();
    void CreateMixerAndPlayer();
    void CreateCurrentTag();
    // The player's grids, Ctrl+G, listen submission, spectrum display and
    // tag-writing release (TMain1Player.cpp).
    void ConnectPlayer();
    void GotoPlayingSong(const QString& file, const QString& albumKey, const QString& album);
    void ConnectTagEditor();
    void SetDownloadAddresses();
    void CheckRescanMenuEntry();
    void ChooseDatabaseFiles();
    void RestoreUserInterface();
    void CheckFreedbServerEntry();
    void RestorePlacement();
    void LoadRecentFilters();
    void BuildSortMenus();

    // the frame
    void CreateFrame();
    void CreateActions();
    void CreateMenus();
    void CreateLibraryCommands();
    void CreateToolBars();
    QWidget* CreatePlayerHeader();
    QWidget* CreateViews();
    QWidget* CreateLowerTabs();
    QWidget* CreatePlaylistPanel();
    QWidget* CreatePlayerPanel();
    void CreateStatusBar();
    void CreateTrayIcons();
    // File naming commands (TMain1Naming.cpp).
    void CreateNamingCommands();
    void ConnectAlbumArt();
    void ShowAlbumPicture(const QImage& image);
    QStringList NamingSelectedFiles() const;
    QString NamingCurrentFile() const;
    QTableView* makeGrid(const QString& name, const QStringList& columns, const QString& emptyText = {});
    void ResizePanels();
    std::vector<std::pair<QString, QTableView*>> layoutGrids() const;
    std::vector<QTableView*> allGrids() const;

    // first show and deferred start
    void FormShow();
    void DeferredStart();
    void ConnectDatabases();
    bool LibraryIsEmpty() const;
    void ShowWelcome();

    // commands
    void Menu_CheckVersionClick();
    void Menu_AboutClick();
    void Menu_OptionsClick();
    // organising and copying (TMain1Organise.cpp)
    void CreateOrganiseActions(QMenu* tags);
    void Bar_OrganizeClick();
    void Bar_CopyClick();
    // Organise (true) or copy (false) the focused grid's songs through the
    // preview, as one batch over the window's work list.
    void RunOrganiseBatch(bool organise);
    void OpenLastOrganizeFolder();
    void Bar_CreatePlaylistClick();
    void RunUpdateCheck(bool manual);

    // shutdown
    void StopPlayback();
    void CloseTables();
    void WriteShutdownKeys(Qt::WindowStates stateAtClose);

    // settings-apply pieces (in their order)
    void ApplyScrobblerMenu();
    void ApplyColumnIndicators();
    void ApplyRenameTemplates();
    void ApplyGridColumnPositions();
    void ApplyColorAdjustment();
    void ApplyCenterVersion();
    void ApplyCommentIsMemo();
    void ApplyReplayGain();
    void ApplyScrobblerSwitches();
    void ApplyStopPlayback();
    void ApplyOutputFormat();
    void ApplyProxy();
    void StartScrobblerPlugin();
    void ApplyAlbumArtPlacement();
    void ApplyImages();
    void ApplyRatingStars();
    void ApplyColorScheme();

    void setMinimizedToTray(bool inTray);
    void writePlacement();
    void setGridUpdates(bool enabled);
    IniFile& layoutStore();

    // -- main state owned here
    std::unique_ptr<platform::SecretStore> FSecrets;
    std::unique_ptr<Settings> FSettings;
    std::unique_ptr<IniFile> FLayoutStore; // only when the layout file is not the settings file
    std::unique_ptr<QtAppHost> FHost;
    std::unique_ptr<TWaitCursor> FWaitCursor;
    TNamingCommands* FNaming = nullptr;
    std::unique_ptr<HttpClient> FHttp;
    std::unique_ptr<WindowLibraryUi> FLibraryUi;
    std::unique_ptr<library::LibraryService> FLibrary;
    TLibraryViewsUi* FLibraryViews = nullptr;
    TLibraryCommands* FLibraryCommands = nullptr;
    QMenu* FSortAlbumsMenu = nullptr;
    QMenu* FSortSongsMenu = nullptr;
    BusyInputFilter* FBusyFilter = nullptr;
    HintStyle* FHintStyle = nullptr;
    QString FDataFolder;
    std::unique_ptr<ScrobblerMenu> FScrobbler;
    QString FLayoutFile;
    QString FExecutablePath;
    QString FPlaylistFile;
    QString FUpdateBase;
    bool FFirstStart = false;
    bool FShownOnce = false;
    bool FDeferredDone = false;
    bool FRestoring = true;
    bool FInTray = false;
    int FFixed = 1;
    int FSpectrumSize = 1;
    bool FFileMode = false;
    bool FTimeRemaining = false;
    bool FSearchExact = true;
    bool FSearchAuto = false;
    int FSearchEngine = 0;
    bool FAlbumartProportional = false;
    bool FAlbumartOutside = false;
    bool FAlbumartLeftAlign = false;
    QPixmap FEmptyAlbumImage;
    QString FDisplayImageFile;
    std::vector<bool> FGridUpdatesSaved;

    // -- widgets
    QAction* Menu_showalbums = nullptr;
    QAction* Menu_Databaseview = nullptr;
    QAction* Menu_ShowDirectory = nullptr;
    QActionGroup* FViewGroup = nullptr;
    QAction* Menu_FileToolbar = nullptr;
    QAction* Menu_PlayerToolbar = nullptr;
    QAction* Menu_PlayerBanner = nullptr;
    QAction* Menu_PlayerPanel = nullptr;
    QAction* Menu_CenterVersion = nullptr;
    QAction* Menu_Options = nullptr;
    QAction* Menu_CheckVersion = nullptr;
    QAction* Menu_About = nullptr;
    QAction* Menu_Exit = nullptr;
    QAction* Bar_Organize = nullptr;
    QAction* Bar_Copy = nullptr;
    QAction* Bar_CreatePlaylist = nullptr;
    QAction* FOpenLastOrganize = nullptr; // "Open view with last organize folder"
    QString FLastOrganizeFolder;
    QList<QAction*> FPlayerActions;
    QList<QAction*> FPlayerToolbarActions; // previous, stop, pause, start, next
    TPlayerControl* FPlayer = nullptr; // null when the sound system could not be used, or once it went
    QObject* FPlayerLinks = nullptr; // the player's views of the grids (TMain1Player.cpp)
    QToolBar* FFileToolbar = nullptr;
    QAction* Menu_NewLibrary = nullptr;
    QAction* Menu_OpenLibrary = nullptr;
    QAction* Menu_SaveLibraryAs = nullptr;
    std::array<QToolButton*, 9> FShortcutButtons{};
    std::array<QAction*, 9> FShortcutHolders{};
    QAction* Bar_SelectAll = nullptr;
    void CreateLibraryFileActions(QMenu* file);
    void CreateSelectAllAction(QMenu* menu);
    void CreateLibraryShortcutButtons(QToolBar* bar);
    void UpdateLibraryShortcuts(int pressed);
    QString ChooseLibraryFile(bool save, const QString& start);
    QString ApplyNewFileNameRule(const QString& chosen) const;
    bool ChangeLibrary(const std::function<bool()>& change);
    QToolBar* FPlayerToolbar = nullptr;
    QLineEdit* Bar_Search = nullptr;
    QSlider* PLR_Volume = nullptr;
    QSlider* PLR_Position = nullptr;
    QFrame* FPlayerHeader = nullptr;
    QLabel* BNR_Version = nullptr;
    QFrame* FPlayerPanel = nullptr;
    TSpectrumDisplay* FSpectrumDisplay = nullptr;
    QAction* BAR_CalculateVolume = nullptr;
    QStackedWidget* FViews = nullptr;
    std::array<QSplitter*, 3> FViewSplitters{};
    QSplitter* FMainSplitter = nullptr;
    QTableView* FAlbumGrid = nullptr;        // album view: albums
    QTableView* FSongGrid = nullptr;         // album view: songs
    QTableView* FAlbumListGrid = nullptr;    // database view: albums
    QTableView* FDatabaseSongGrid = nullptr; // database view: songs
    QTreeView* FFolderTree = nullptr;        // folder view: folders
    QTableView* FFileGrid = nullptr;         // folder view: files
    QTableView* FPlaylistGrid = nullptr;
    TPlaylistPanel* FPlaylistPanel = nullptr;
    TMiniplayer1* FMiniPlayer = nullptr;
    QObject* FMiniHost = nullptr; // the mini player's way to this window
    QTableView* FHistoryGrid = nullptr;
    QTableView* FArtGrid = nullptr;
    QTableView* FExtGrid = nullptr;
    QTableView* FFilesGrid = nullptr;
    QTabWidget* FLowerTabs = nullptr;
    TTagEditor* FTagEditor = nullptr;
    QLabel* FAlbumArt = nullptr;
    QComboBox* ID3AlbumArtist = nullptr;
    QComboBox* ID3Group = nullptr;
    QComboBox* ID3Mood = nullptr;
    QPlainTextEdit* ID3Comment = nullptr;
    QToolButton* Bar_SaveProperCase = nullptr;
    QToolButton* BAR_SaveNoUnused = nullptr;
    QToolButton* Bar_SaveNoComment = nullptr;
    std::array<QSlider*, 10> FEqSliders{};
    std::array<QLabel*, 4> FStatusPanels{};
    QSystemTrayIcon* KVTray1 = nullptr;
    QSystemTrayIcon* KVTray2 = nullptr;
    QTimer* FPlacementTimer = nullptr;
};

} // namespace kv::ui
