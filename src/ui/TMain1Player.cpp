// The player inside the main window: the grids it plays from, going to the
// playing song, the listen-submission events, the spectrum display on the
// channel, and letting go of the playing file while its tags are written.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/PlayingFile.h"
#include "app/Utilities.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "library/views/FocusedGrid.h"
#include "library/views/TableModels.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/player/PlayerTagWriteHook.h"
#include "playback/player/TPlayerInfo.h"
#include "organise/naming/NamingTemplate.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "ui/analysis/TSpectrumDisplay.h"
#include "ui/player/GridPlayerView.h"
#include "ui/player/TPlayerControl.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QTreeView>

#include <sqlite3.h>

namespace kv::ui {

namespace {

using playback::PlayerView;
using playback::PlayerViewKind;

// The player's events go to the window's listen submission.
class ScrobblerLink final : public playback::Scrobbler {
public:
    explicit ScrobblerLink(TMain1& window) : m_window(window) {}
    void Notify(playback::ScrobblerEvent event, const tags::TTAGRec& song) override {
        // The player sends the song events only while the playing file exists.
        m_window.NotifyScrobbler(static_cast<int>(event), &song, true);
    }

private:
    TMain1& m_window;
};

// What the window keeps for the player: its views of the grids, the
// submission link and the hook of the tag writers.
class PlayerLinks final : public QObject {
public:
    PlayerLinks(TMain1* window, playback::TPlayerInfo& player, GridPlayerView::RowsFn songs,
                GridPlayerView::RowsFn history, GridPlayerView::RowsFn folder)
        : QObject(window), songs(PlayerViewKind::Songs, std::move(songs)),
          history(PlayerViewKind::History, std::move(history)), folder(PlayerViewKind::FolderList, std::move(folder)),
          scrobbler(*window), tagHook(player) {}

    GridPlayerView songs;
    GridPlayerView history;
    GridPlayerView folder;
    ScrobblerLink scrobbler;
    playback::PlayerTagWriteHook tagHook;
    // The history grid had the focus last among the grids.
    bool historyLast = false;
    // Enter on the history and folder grids plays, as a double click does.
    std::function<void()> play;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && play) {
                play();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void focusRow(QTableView* grid, int row) {
    if (!grid || !grid->model() || !grid->selectionModel() || row < 0 || row >= grid->model()->rowCount())
        return;
    const QModelIndex idx = grid->model()->index(row, 0);
    grid->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->scrollTo(idx);
}

library::GridRows modelRows(const library::TableModel& model, const QTableView* grid, bool firstWhenNone) {
    library::GridRows g;
    for (int r = 0; r < model.rowCount(); ++r)
        g.paths << model.pathAt(r);
    const QModelIndex current = grid ? grid->currentIndex() : QModelIndex();
    if (current.isValid() && current.row() < g.rowCount())
        g.focusedRow = current.row();
    else if (firstWhenNone && g.rowCount() > 0)
        g.focusedRow = 0;
    return g;
}

} // namespace

void TMain1::ConnectPlayer() {
    if (!FPlayer)
        return;
    playback::TPlayerInfo& player = FPlayer->player();

    // ---- the grids the player takes songs from
    auto songRows = [this] {
        // With an album list focused the songs view's focused song plays;
        // a freshly loaded album starts at its first song.
        return modelRows(FLibraryViews->views().songModel(), FLibraryViews->currentSongGrid(), true);
    };
    auto historyRows = [this] { return modelRows(FLibraryViews->views().historyModel(), FHistoryGrid, false); };
    auto folderRows = [this] {
        FolderViewUi* folder = FLibraryViews->folderView();
        return folder ? folder->rows({}) : library::GridRows{};
    };
    auto* links = new PlayerLinks(this, player, songRows, historyRows, folderRows);
    FPlayerLinks = links;

    links->songs.SetFocusedRow = [this](int row) { focusRow(FLibraryViews->currentSongGrid(), row); };
    links->songs.RowAlbumKey = [this](int row) {
        return FLibraryViews->views().songModel().value(row, library::songs::index).toString();
    };
    links->songs.CurrentAlbumKey = [this] { return FLibraryViews->views().currentAlbumKey(); };
    links->songs.NextAlbum = [this] {
        library::LibraryViews& views = FLibraryViews->views();
        const int next = views.currentAlbumRow() + 1;
        if (next <= 0 || next >= views.albumModel().rowCount())
            return false;
        views.ChooseAlbum(next);
        focusRow(FLibraryViews->currentAlbumGrid(), next);
        // The new album plays from its first song.
        focusRow(FLibraryViews->currentSongGrid(), 0);
        return true;
    };
    links->songs.AllSongs = [this] {
        // Every song of the library, whatever the songs view is filtered to.
        std::vector<GridPlayerView::RandomSong> all;
        db::Database& d = FLibrary->libraryDatabase();
        if (!d.isOpen() || !FLibrary->songs().isOpen())
            return all;
        db::Statement st(d.handle(), QStringLiteral("SELECT \"index\", \"filename\" FROM \"songs\""));
        if (!st.ok())
            return all;
        while (st.step() == SQLITE_ROW) {
            const auto text = [&](int col) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
                return p ? platform::pathFromNative(p, sqlite3_column_bytes(st.get(), col)) : QString();
            };
            all.push_back({text(0), text(1)});
        }
        return all;
    };
    links->songs.AlbumListed = [this](const QString& key) {
        const library::TableModel& albums = FLibraryViews->views().albumModel();
        for (int r = 0; r < albums.rowCount(); ++r)
            if (albums.value(r, library::master::index).toString() == key)
                return true;
        return false;
    };
    links->history.SetFocusedRow = [this](int row) { focusRow(FHistoryGrid, row); };
    links->folder.SetFocusedRow = [this, links](int row) {
        if (FolderViewUi* folder = FLibraryViews->folderView())
            folder->FocusPath(links->folder.rowFile(row), true);
    };
    player.SetView(PlayerViewKind::Songs, &links->songs);
    player.SetView(PlayerViewKind::History, &links->history);
    player.SetView(PlayerViewKind::FolderList, &links->folder);

    // The grid with the focus: the library views know theirs; the history
    // grid is watched here. The playlist adds its own when it is linked.
    connect(qApp, &QApplication::focusChanged, links, [this, links](QWidget*, QWidget* now) {
        if (!now)
            return;
        if (now == FHistoryGrid)
            links->historyLast = true;
        else if (now == FAlbumGrid || now == FSongGrid || now == FAlbumListGrid || now == FDatabaseSongGrid ||
                 now == FFileGrid || now == FFolderTree || now == FPlaylistGrid)
            links->historyLast = false;
    });
    FPlayer->FocusedView = [this, links]() -> PlayerView* {
        if (links->historyLast)
            return &links->history;
        switch (FLibraryViews->focusedKind()) {
        case library::FocusedGridKind::AlbumList:
        case library::FocusedGridKind::DatabaseAlbumList:
        case library::FocusedGridKind::SongGrid:
            return currentView() == 3 ? nullptr : &links->songs;
        case library::FocusedGridKind::FolderFiles:
        case library::FocusedGridKind::FolderTree:
            return currentView() == 3 ? &links->folder : nullptr;
        case library::FocusedGridKind::None:
            break;
        }
        return nullptr;
    };
    // The folder view's files play as the folder list whenever that grid
    // (or its tree) has the focus.
    FPlayer->FileMode = [this] {
        PlayerView* view = FPlayer->FocusedView ? FPlayer->FocusedView() : nullptr;
        return view && view->kind() == PlayerViewKind::FolderList;
    };

    // Double click or Enter on a row plays it.
    links->play = [this] {
        if (FPlayer)
            FPlayer->startAction()->trigger();
    };
    connect(FLibraryViews, &TLibraryViewsUi::playRequested, links, [links] { links->play(); });
    connect(FHistoryGrid, &QTableView::doubleClicked, links, [links] {
        links->historyLast = true;
        links->play();
    });
    connect(FFileGrid, &QTableView::doubleClicked, links, [links] { links->play(); });
    FHistoryGrid->installEventFilter(links);
    FFileGrid->installEventFilter(links);

    // Ctrl+G: the playing song in the views.
    FPlayer->GotoSong = [this](const QString& file, const QString& albumKey, const QString& album) {
        GotoPlayingSong(file, albumKey, album);
    };

    // ---- the history table and the display templates
    player.SetTemplateExpander([](const QString& tmpl, const tags::TTAGRec& song) {
        return organise::ExpandDisplayTemplate(song, tmpl, organise::NamingOptions::current());
    });
    connect(this, &TMain1::deferredStartFinished, links, [this] {
        if (FPlayer)
            FPlayer->player().SetHistoryTable(&FLibrary->history());
    });
    // A played song lands in the history grid.
    connect(FPlayer, &TPlayerControl::songOpened, this, [this] {
        if (FLibrary->history().isOpen())
            FLibraryViews->views().historyModel().reload();
    });

    // ---- listen submission
    player.SetScrobbler(&links->scrobbler);
    // The player's remarks (a skipped song, a history row not written).
    player.SetStatusReporter([this](const QString& text) { setStatusText(0, text); });

    // ---- the spectrum display draws from the channel while it lives
    if (FSpectrumDisplay) {
        // The header and the panel count as shown by their menu entries: the
        // window itself is not shown yet when the settings first switch the
        // display, and is hidden while the mini player stands in.
        FSpectrumDisplay->SetBannerVisible([this] { return Menu_PlayerBanner && Menu_PlayerBanner->isChecked(); });
        FSpectrumDisplay->SetPanelVisible([this] { return Menu_PlayerPanel && Menu_PlayerPanel->isChecked(); });
        for (QAction* toggle : {Menu_PlayerBanner, Menu_PlayerPanel})
            if (toggle)
                connect(toggle, &QAction::toggled, FSpectrumDisplay, [this] {
                    if (!FRestoring)
                        FSpectrumDisplay->SwitchDisplay(FSpectrumDisplay->audioScope());
                });
        FSpectrumDisplay->SetChannel(&FPlayer->channel());
        connect(FPlayer, &TPlayerControl::channelClosing, FSpectrumDisplay,
                [this] { FSpectrumDisplay->SetChannel(nullptr); });
    }

    // ---- writing tags of the playing song lets go of it and resumes (the
    // tag editor's save, which gain saving and the naming tools use too)
    if (FTagEditor)
        FTagEditor->setHook(&links->tagHook);
    // The release stays with the player while it is there.
    connect(FPlayer, &TPlayerControl::channelClosing, this, [editor = QPointer<TTagEditor>(FTagEditor)] {
        if (editor)
            editor->setHook(nullptr);
    });
    // Once the player goes, the window goes on without it.
    connect(FPlayer, &TPlayerControl::channelClosing, this, [this] { FPlayer = nullptr; });
}

void TMain1::StopIfPlaying(const QString& file) {
    if (!FPlayer)
        return;
    playback::TPlayerInfo& player = FPlayer->player();
    if (!player.Playing() || player.CurrentFile().isEmpty())
        return;
    const QString playing = ResolveStoredPath(player.CurrentFile());
    if (platform::samePath(playing, file) ||
        QFileInfo(playing).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
        player.StopClick();
}

void TMain1::GotoPlayingSong(const QString& file, const QString& albumKey, const QString& album) {
    if (file.isEmpty() || !FLibraryViews)
        return;
    if (currentView() == 3) {
        // The folder view: the song's folder in the tree, the song's row in
        // the folder list.
        FolderViewUi* folder = FLibraryViews->folderView();
        if (!folder)
            return;
        const QString path = ResolveStoredPath(file);
        const QString dir = QFileInfo(path).absolutePath();
        if (QDir(folder->currentFolder()).absolutePath() != dir)
            folder->ShowFolder(dir);
        folder->FocusPath(path, false);
        folder->grid()->setFocus();
        return;
    }
    library::LibraryViews& views = FLibraryViews->views();
    const library::TableModel& albums = views.albumModel();
    int albumRow = -1;
    for (int r = 0; r < albums.rowCount() && albumRow < 0 && !albumKey.isEmpty(); ++r)
        if (albums.value(r, library::master::index).toString() == albumKey)
            albumRow = r;
    for (int r = 0; r < albums.rowCount() && albumRow < 0 && !album.isEmpty(); ++r)
        if (albums.value(r, library::master::album).toString().compare(album, Qt::CaseInsensitive) == 0)
            albumRow = r;
    if (albumRow < 0)
        return;
    views.ChooseAlbum(albumRow);
    focusRow(FLibraryViews->currentAlbumGrid(), albumRow);
    const library::TableModel& songs = views.songModel();
    for (int r = 0; r < songs.rowCount(); ++r)
        if (platform::samePath(songs.pathAt(r), file)) {
            focusRow(FLibraryViews->currentSongGrid(), r);
            break;
        }
}

} // namespace kv::ui
