// The main window's playlist tab and its mini player: where the playlist
// takes songs from, the dialogs it asks, and what the mini player reaches
// of this window.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/views/FocusedGrid.h"
#include "library/views/TableModels.h"
#include "playback/player/PlayerView.h"
#include "playback/player/TPlayerInfo.h"
#include "playback/playlist/PlaylistPlayer.h"
#include "platform/PathIdentity.h"
#include "ui/player/TPlayerControl.h"
#include "ui/analysis/TSpectrumDisplay.h"
#include "ui/miniplayer/TMiniplayer1.h"
#include "ui/playlist/TPlaylistPanel.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace kv::ui {

namespace {

// The mini player's way to the main window: each call goes to a function
// the window set up.
class MainMiniPlayerHost final : public QObject, public MiniPlayerHost {
public:
    // Parented to the main window, so Qt deletes the host along with that window; the mini player
    // reaches the window only through the function fields below.
    explicit MainMiniPlayerHost(QObject* parent) : QObject(parent) {}

    // Menu_MiniPlayerClick sets all of these except displaySwitch and displayMenu, which it sets
    // only when a spectrum display exists; only those two are checked before being called.
    std::function<void(int)> playerCommand; // 0 start, 1 pause, 2 stop, 3 previous, 4 next
    std::function<int()> volume;
    std::function<void(int)> setVolume;
    std::function<QString()> version;
    std::function<void()> enqueue;
    std::function<void()> showMain;
    std::function<playback::TPlayerInfo*()> player;
    std::function<TPlayerControl*()> control;
    std::function<std::vector<MiniListRow>(MiniListSource)> rows;
    std::function<void()> displaySwitch;
    std::function<QMenu*()> displayMenu;

    // The command number is used as an index into FPlayerActions, so these five calls press the
    // window's own player buttons rather than the player directly.
    void StartClick() override { playerCommand(0); }
    void PauseClick() override { playerCommand(1); }
    void StopClick() override { playerCommand(2); }
    void PreviousClick() override { playerCommand(3); }
    void NextClick() override { playerCommand(4); }
    int Volume() const override { return volume(); }
    void SetVolume(int position) override { setVolume(position); }
    QString VersionText() const override { return version(); }
    void EnqueueSelection() override { enqueue(); }
    void ShowMainWindow() override { showMain(); }

    // With no player yet, the mini player sees a stopped state and an empty file name.
    bool IsPlaying() const override {
        playback::TPlayerInfo* p = player();
        return p && p->Playing();
    }
    QString PlayingFile() const override {
        playback::TPlayerInfo* p = player();
        return p ? p->CurrentFile() : QString();
    }
    // Songs and History views both map to Album, whose rows come from the library's song model,
    // not from the history grid; a kind outside the switch falls through to None.
    MiniListSource ListSource() const override {
        playback::TPlayerInfo* p = player();
        playback::PlayerView* view = p ? p->SourceView() : nullptr;
        if (!view)
            return MiniListSource::None;
        switch (view->kind()) {
        case playback::PlayerViewKind::Songs:
        case playback::PlayerViewKind::History: return MiniListSource::Album;
        case playback::PlayerViewKind::Playlist: return MiniListSource::Playlist;
        case playback::PlayerViewKind::FolderList: return MiniListSource::Directory;
        }
        return MiniListSource::None;
    }
    std::vector<MiniListRow> ListRows(MiniListSource source) const override { return rows(source); }
    bool IsPlayableFile(const QString& path) const override { return playback::TPlayerInfo::IsPlayableFile(path); }
    bool OwnsSongImage() const override { return control() != nullptr; }

    // A row of the list: its source view focuses the row and plays it.
    void PlayListFile(const QString& path) override {
        playback::TPlayerInfo* p = player();
        playback::PlayerView* view = p ? p->SourceView() : nullptr;
        if (!view)
            return;
        // Linear search of the source view for the first row with the same path by
        // platform::samePath; when no row matches, nothing happens.
        for (int r = 0; r < view->rowCount(); ++r) {
            if (!platform::samePath(view->rowFile(r), path))
                continue;
            view->setFocusedRow(r);
            // Stopping first makes Start begin on the newly focused row; the second argument is
            // true only when the source is a folder list.
            p->StopClick();
            p->StartClick(view, view->kind() == playback::PlayerViewKind::FolderList);
            // When there is no player control, the row still plays but the main window's grid is
            // not moved to it.
            if (TPlayerControl* c = control())
                c->PLR_GotoClick();
            return;
        }
    }
    void BeginSeek() override {
        if (playback::TPlayerInfo* p = player())
            p->BeginSeek();
    }
    void SeekToFraction(double fraction) override {
        if (playback::TPlayerInfo* p = player())
            p->SeekToFraction(fraction);
    }
    void ToggleTimeDisplay() override {
        if (TPlayerControl* c = control())
            c->PLR_PositionDblClick();
    }
    // displaySwitch stays empty when the window has no spectrum display, hence the check here and
    // in DisplayMenu.
    void DisplaySwitch() override {
        if (displaySwitch)
            displaySwitch();
    }
    QMenu* DisplayMenu() const override { return displayMenu ? displayMenu() : nullptr; }
    QMenu* PlayModeMenu() const override {
        TPlayerControl* c = control();
        return c ? c->popupMenu() : nullptr;
    }
};

// What the player shows, shown in the mini player too.
class MiniPlayerDisplay final : public QObject, public playback::PlayerDisplay {
public:
    // FMini is a QPointer, so once the mini player is deleted every Show call becomes a no-op
    // instead of touching a dead widget.
    MiniPlayerDisplay(TMiniplayer1* mini, QObject* parent) : QObject(parent), FMini(mini) {}
    void ShowStopped() override {
        if (FMini)
            FMini->ShowStopped();
    }
    void ShowSongInfo(const playback::SongInfo& info) override {
        if (FMini)
            FMini->ShowSongInfo({info.banner[0], info.banner[1], info.banner[2]}, info.sampleRateText, info.timeText);
    }
    void ShowProgress(const playback::PlayProgress& progress) override {
        // The fraction is elapsed over length, e.g. 30 of 120 gives 0.25; a length of 0 gives 0.0
        // so there is no division by zero.
        if (FMini)
            FMini->ShowProgress(progress.length > 0 ? double(progress.elapsed) / double(progress.length) : 0.0,
                                progress.label);
    }
    void ShowVolume(int position) override {
        if (FMini)
            FMini->ShowVolume(position);
    }

private:
    QPointer<TMiniplayer1> FMini;
};

// The playlist grid as the player sees it.
class PlaylistPlayerView final : public playback::PlayerView {
public:
    // Holds the panel by raw pointer; it is kept inside PlaylistPlayerParts, a child of the same
    // panel, so it is deleted with the panel.
    explicit PlaylistPlayerView(TPlaylistPanel* panel) : FPanel(panel) {}
    playback::PlayerViewKind kind() const override { return playback::PlayerViewKind::Playlist; }
    int rowCount() override { return FPanel->service().count(); }
    int focusedRow() override { return FPanel->focusedRow(); }
    void setFocusedRow(int row) override { FPanel->setFocusedRow(row); }
    QString rowFile(int row) override { return FPanel->service().pathAt(row); }

private:
    TPlaylistPanel* FPanel;
};

// The player as the playlist sees it: the playing file, the extension rule,
// random rows, letting go of the playing file around a copy.
class PlaylistPlayerLink final : public playback::PlaylistPlayer {
public:
    explicit PlaylistPlayerLink(playback::TPlayerInfo& player) : FPlayer(player) {}
    // Empty when the player is stopped, even if a file is still loaded.
    QString playingFile() const override { return FPlayer.Playing() ? FPlayer.CurrentFile() : QString(); }
    bool isPlayableFile(const QString& path) const override { return playback::TPlayerInfo::IsPlayableFile(path); }
    int randomIndex(int n) const override { return FPlayer.RandomIndex(n); }
    // FReleased lets only one release stand at a time: a second releaseFile before undoRelease is
    // ignored, and nothing happens when playingFileHook() gives null.
    void releaseFile(const QString& path) override {
        if (PlayingFileHook* hook = playingFileHook(); hook && !FReleased)
            FReleased = hook->ReleaseIfPlaying(path);
    }
    // Resumes only if the earlier release reported releasing the file, and always clears the flag
    // so the next copy can release again.
    void undoRelease() override {
        if (PlayingFileHook* hook = playingFileHook(); hook && FReleased)
            hook->ResumeAfterWrite();
        FReleased = false;
    }

private:
    playback::TPlayerInfo& FPlayer;
    bool FReleased = false;
};

// Keeps the player's view of the playlist and its link alive with the panel.
struct PlaylistPlayerParts : QObject {
    // Parenting to the panel ties the lifetime of the view and link to it; the player is held by
    // reference and must outlive both.
    PlaylistPlayerParts(TPlaylistPanel* panel, playback::TPlayerInfo& player)
        : QObject(panel), view(panel), link(player) {}
    PlaylistPlayerView view;
    PlaylistPlayerLink link;
};

// A library song row (songs, playlist, history) as a tag record for the
// list's text.
kv::tags::TTAGRec recordOf(const std::function<QVariant(int field)>& value) {
    namespace f = library::songs;
    kv::tags::TTAGRec r;
    r.FileName = value(f::filename).toString();
    r.Album = value(f::album).toString();
    r.Artist = value(f::artist).toString();
    r.Title = value(f::title).toString();
    r.Genre = value(f::genre).toString();
    r.Year = value(f::year).toString();
    r.Track = value(f::track).toString();
    r.Tracks = value(f::tracks).toString();
    r.Disc = value(f::disc).toString();
    r.Discs = value(f::discs).toString();
    r.Duration = value(f::duration).toInt();
    r.Rating = value(f::songrating).toInt();
    return r;
}

// Sorting puts the paths in grid row order, not click order; indexes outside paths are dropped,
// e.g. selection {5,1,9} over 6 paths gives paths 1 then 5.
QStringList selectedInOrder(const library::GridRows& rows) {
    std::vector<int> sel = rows.selection;
    std::sort(sel.begin(), sel.end());
    QStringList out;
    for (int i : sel)
        if (i >= 0 && i < rows.paths.size())
            out << rows.paths.at(i);
    return out;
}

} // namespace

// Creates the panel, installs its hooks, and arranges the player link to be made after deferred
// start; the panel is returned for the caller to place.
QWidget* TMain1::CreatePlaylistPanel() {
    FPlaylistPanel = new TPlaylistPanel(*FLibrary, nullptr, FPlaylistGrid);

    // The grid that last had the focus: the library views know theirs; the
    // history grid is watched here.
    auto historyLast = std::make_shared<bool>(false);
    auto playlistLast = std::make_shared<bool>(false);
    // History focus clears the playlist flag; playlist focus sets its flag but keeps the history
    // flag; any library grid clears both; other widgets, or focus before FLibraryViews exists,
    // change nothing.
    connect(qApp, &QApplication::focusChanged, this, [this, historyLast, playlistLast](QWidget*, QWidget* now) {
        if (!now || !FLibraryViews)
            return;
        if (now == FHistoryGrid) {
            *historyLast = true;
            *playlistLast = false;
        } else if (now == FPlaylistGrid) {
            *playlistLast = true;
        } else if (now == FAlbumGrid || now == FSongGrid || now == FAlbumListGrid || now == FDatabaseSongGrid ||
                   now == FFileGrid || now == FFolderTree) {
            *historyLast = false;
            *playlistLast = false;
        }
    });

    TPlaylistPanel::Hooks hooks;
    // History wins when it was last focused; its selected rows are sorted into row order before
    // their paths are read.
    hooks.focusedSongs = [this, historyLast] {
        playback::EnqueueRequest request;
        if (*historyLast && FHistoryGrid && FHistoryGrid->selectionModel()) {
            auto* model = qobject_cast<library::TableModel*>(FHistoryGrid->model());
            QModelIndexList rows = FHistoryGrid->selectionModel()->selectedRows();
            std::sort(rows.begin(), rows.end());
            for (const QModelIndex& i : rows)
                if (model)
                    request.paths << model->pathAt(i.row());
            // Set even when the model cast fails and paths stay empty.
            request.libraryPaths = true;
            return request;
        }
        const library::FocusedGrid grid = FLibraryViews->focusedGrid();
        // Any other kind of focused grid leaves the request empty.
        if (grid.isFolder()) {
            // The selected files, or every file when none is selected.
            request.paths = grid.files.hasSelection() ? selectedInOrder(grid.files) : grid.files.paths;
        } else if (grid.isAlbumList()) {
            request.paths = grid.songs.paths; // the songs of the focused album
            request.libraryPaths = true;
        } else if (grid.kind == library::FocusedGridKind::SongGrid) {
            request.paths = selectedInOrder(grid.songs);
            request.libraryPaths = true;
        }
        return request;
    };
    // Rebuilds a set of every album's master index on each call, so its cost grows with the album
    // count.
    hooks.albumListed = [this](const QString& key) {
        library::TableModel& albums = FLibraryViews->views().albumModel();
        QSet<QString> keys;
        for (int r = 0; r < albums.rowCount(); ++r)
            keys.insert(albums.value(r, library::master::index).toString());
        return keys.contains(key);
    };
    hooks.setStatus = [this](const QString& text) { setStatusText(0, text); };
    // Returns an empty string on cancel; in save mode a name typed without a suffix gets .m3u
    // appended.
    hooks.chooseFile = [this](bool save, const QString& startFolder) {
        QFileDialog dialog(this, save ? QStringLiteral("Save playlist") : QStringLiteral("Open playlist"), startFolder,
                           QStringLiteral("Playlist files (*.m3u *.m3u8);;All files (*)"));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("m3u"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().front();
    };
    // QFileDialog::getExistingDirectory returns an empty string when the user cancels.
    hooks.chooseFolder = [this](const QString& caption) {
        return QFileDialog::getExistingDirectory(this, caption, QString(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    // Focusing the grid and setting the flag before Start makes the FocusedView wrapper hand the
    // player the playlist view, so this row plays and not another grid's row.
    hooks.playRow = [this, playlistLast](int row) {
        if (!FPlayer)
            return;
        FPlaylistPanel->setFocusedRow(row);
        FPlaylistGrid->setFocus();
        *playlistLast = true;
        FPlayer->PLR_StartClick();
    };
    FPlaylistPanel->setHooks(hooks);

    // Once the databases are open the rows show; the player (created after
    // the frame) plays the playlist, and Start plays it while it was the
    // last grid with the focus.
    connect(this, &TMain1::deferredStartFinished, FPlaylistPanel, [this, playlistLast] {
        FPlaylistPanel->Rebuild();
        if (!FPlayer || FPlaylistPanel->property("playerLinked").toBool())
            return;
        FPlaylistPanel->setProperty("playerLinked", true);
        auto* parts = new PlaylistPlayerParts(FPlaylistPanel, FPlayer->player());
        FPlaylistPanel->service().setPlayer(&parts->link);
        // When the channel closes, the service drops the link so it no longer calls into a closing
        // player.
        connect(FPlayer, &TPlayerControl::channelClosing, FPlaylistPanel,
                [this] { FPlaylistPanel->service().setPlayer(nullptr); });
        FPlayer->player().SetView(playback::PlayerViewKind::Playlist, &parts->view);
        // The earlier FocusedView is kept and chained: the playlist view wins while the playlist
        // was last focused or has focus, otherwise the previous chooser decides, or null if there
        // was none.
        auto previous = FPlayer->FocusedView;
        FPlayer->FocusedView = [this, previous, parts, playlistLast]() -> playback::PlayerView* {
            if (*playlistLast || FPlaylistGrid->hasFocus())
                return &parts->view;
            return previous ? previous() : nullptr;
        };
    });

    // INS anywhere in the window adds the songs of the last focused grid.
    auto* enqueue = new QAction(QStringLiteral("Add to queue"), this);
    enqueue->setObjectName(QStringLiteral("PLR_Enque"));
    enqueue->setShortcut(QKeySequence(Qt::Key_Insert));
    // WindowShortcut makes Insert work from any widget in this window, not just the playlist grid.
    enqueue->setShortcutContext(Qt::WindowShortcut);
    connect(enqueue, &QAction::triggered, this, [this] {
        // Ignored while the window reports itself busy.
        if (!mainState().FBusy)
            FPlaylistPanel->PLR_EnqueClick();
    });
    addAction(enqueue);

    // "Show mini player" in the Player menu.
    for (QAction* a : menuBar()->findChildren<QAction*>()) {
        if (a->text() == u"Show mini player") {
            a->setObjectName(QStringLiteral("Menu_MiniPlayer"));
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, [this] { Menu_MiniPlayerClick(); });
            break;
        }
    }
    return FPlaylistPanel;
}

// The first call builds the host, the mini player and their connections; later calls only hide
// this window and show the existing mini player.
void TMain1::Menu_MiniPlayerClick() {
    if (!FMiniPlayer) {
        auto* host = new MainMiniPlayerHost(this);
        host->playerCommand = [this](int n) {
            // Out-of-range numbers and disabled buttons are ignored, so the mini player cannot
            // trigger what the main window would not.
            if (n >= 0 && n < FPlayerActions.size() && FPlayerActions.at(n)->isEnabled())
                FPlayerActions.at(n)->trigger();
        };
        // The value is clamped to 10..100, e.g. a slider at 5 reports 10; with no slider it
        // reports 100.
        host->volume = [this] { return PLR_Volume ? std::clamp(PLR_Volume->value(), 10, 100) : 100; };
        host->setVolume = [this](int p) {
            if (PLR_Volume)
                PLR_Volume->setValue(p);
        };
        host->version = [this] { return BNR_Version ? BNR_Version->text() : QString(); };
        host->enqueue = [this] {
            if (FPlaylistPanel)
                FPlaylistPanel->PLR_EnqueClick();
        };
        host->showMain = [this] {
            show();
            raise();
            activateWindow();
        };
        host->player = [this]() -> playback::TPlayerInfo* { return FPlayer ? &FPlayer->player() : nullptr; };
        host->control = [this]() -> TPlayerControl* { return FPlayer; };
        // Playlist rows read the panel's table, Album rows the library song model; Directory rows
        // carry only the path as their file name, with no tags; any other source gives an empty
        // list.
        host->rows = [this](MiniListSource source) {
            std::vector<MiniListRow> out;
            if (source == MiniListSource::Playlist && FPlaylistPanel) {
                db::Table& t = FPlaylistPanel->service().table();
                const int n = FPlaylistPanel->service().count();
                for (int r = 0; r < n; ++r)
                    out.push_back({t.valueAt(r, library::songs::filename).toString(),
                                   recordOf([&](int f) { return t.valueAt(r, f); })});
            } else if (source == MiniListSource::Album && FLibraryViews) {
                library::TableModel& songs = FLibraryViews->views().songModel();
                for (int r = 0; r < songs.rowCount(); ++r)
                    out.push_back({songs.pathAt(r), recordOf([&](int f) { return songs.value(r, f); })});
            } else if (source == MiniListSource::Directory && FPlayer) {
                if (playback::PlayerView* view = FPlayer->player().SourceView()) {
                    for (int r = 0; r < view->rowCount(); ++r) {
                        MiniListRow row;
                        row.path = view->rowFile(r);
                        row.song.FileName = row.path;
                        out.push_back(row);
                    }
                }
            }
            return out;
        };
        FMiniHost = host;
        // A window of its own: it stays while this one is hidden.
        auto* mini = new TMiniplayer1(*host);
        FMiniPlayer = mini;
        // The display moves to the mini player's box while it shows with
        // its display on; the refill thread lets go of that box before the
        // window goes.
        if (FSpectrumDisplay) {
            auto* box = new TSpectrumBox(mini->paintBox());
            box->setObjectName(QStringLiteral("MINI_Spectrum"));
            auto* boxLayout = new QVBoxLayout(mini->paintBox());
            boxLayout->setContentsMargins(0, 0, 0, 0);
            boxLayout->addWidget(box);
            // The guard makes the visibility test return false once the mini player is gone,
            // instead of dereferencing it.
            const QPointer<TMiniplayer1> guard(mini);
            FSpectrumDisplay->SetMiniPlayer(
                box, [guard] { return guard && guard->isVisible() && guard->paintBox()->isVisibleTo(guard); }, {});
            host->displaySwitch = [this] {
                if (FSpectrumDisplay)
                    FSpectrumDisplay->SwitchDisplay(FSpectrumDisplay->audioScope());
            };
            host->displayMenu = [this]() -> QMenu* { return FSpectrumDisplay ? FSpectrumDisplay->popup() : nullptr; };
        }
        // No receiver is given, so this runs whenever the window is destroyed; the display's
        // channel is cleared before the mini player that holds its box is deleted.
        connect(this, &QObject::destroyed, [mini, display = QPointer<TSpectrumDisplay>(FSpectrumDisplay)] {
            if (display)
                display->SetChannel(nullptr);
            delete mini;
        });
        if (PLR_Volume)
            connect(PLR_Volume, &QSlider::valueChanged, mini, &TMiniplayer1::ShowVolume);
        if (FPlaylistPanel)
            connect(FPlaylistPanel, &TPlaylistPanel::playlistChanged, mini, &TMiniplayer1::FillList);
        if (FPlayer) {
            // The display is parented to the host, so it is deleted with the main window; its
            // QPointer covers the mini player dying first.
            FPlayer->player().AddDisplay(new MiniPlayerDisplay(mini, host));
            FPlayer->attachImage(mini->playingImage());
        }
    }
    // The main window is hidden each time, and showMain is how the mini player brings it back.
    hide();
    FMiniPlayer->ShowMiniPlayer();
    // A song already playing shows at once, not only from the next song on.
    if (FPlayer && FPlayer->player().Playing()) {
        const playback::SongInfo info = FPlayer->player().ComputeSongInfo();
        FMiniPlayer->ShowSongInfo({info.banner[0], info.banner[1], info.banner[2]}, info.sampleRateText, info.timeText);
    }
}

} // namespace kv::ui
