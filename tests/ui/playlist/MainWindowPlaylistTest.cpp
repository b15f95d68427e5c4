// The playlist tab and the mini player inside the real main window.
#include "app/AppContext.h"
#include "support/TestSupport.h"
#include "playback/player/TPlayerInfo.h"
#include "ui/TMain1.h"
#include "ui/player/TPlayerControl.h"
#include "ui/miniplayer/TMiniplayer1.h"
#include "ui/playlist/PlaylistModel.h"
#include "ui/playlist/TPlaylistPanel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using kv::ui::TMain1;

namespace {

// The main window runs over a fresh temporary data folder with no library. Playlist songs are
// copied in on demand by song().
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<TMain1> w;
    Window() {
        // Not a first start: no welcome window.
        kvtest::writeAll(dir.filePath("korvalune.ini"), "[settings]\r\nLastView=1\r\n");
        kv::ui::MainWindowOptions o;
        o.dataFolder = dir.path();
        o.executablePath = dir.filePath("korvalune");
        o.keychain = false;
        w = std::make_unique<TMain1>(o);
        w->show();
        // This waits up to 20 s for the deferred start and for any modal dialog to close. A
        // timeout only records a failure, and the test goes on with the window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
    }
    ~Window() {
        w->close();
        w.reset();
    }
    // Every call copies the same tone.mp3 fixture, so the songs differ only in their paths. The
    // parent folders are created first so that names with subfolders work.
    QString song(const QString& name) const {
        const QString p = dir.filePath(name);
        QDir().mkpath(QFileInfo(p).path());
        QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", p);
        return p;
    }
};

QString screenshotDir() {
    // The folder comes from the KV_PLAYLIST_SCREENSHOT_DIR compile-time definition and is created
    // if absent. The trailing '/' lets callers append a file name.
    const QString dir = QStringLiteral(KV_PLAYLIST_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + '/';
}

} // namespace

TEST(MainWindowPlaylist, TheTabShowsThePlaylistDatabase) {
    Window win;
    kv::ui::TPlaylistPanel* panel = win.w->playlistPanel();
    ASSERT_NE(panel, nullptr);
    QTabWidget* tabs = win.w->lowerTabs();
    const int tab = tabs->indexOf(panel);
    ASSERT_GE(tab, 0);
    EXPECT_EQ(tabs->tabText(tab), "Playlist");
    EXPECT_TRUE(panel->service().table().isOpen());
    // The panel's table must be open on the window's own playlist file, not on some other
    // database.
    EXPECT_EQ(panel->service().table().database().fileName(), win.w->playlistFile());

    kv::playback::EnqueueRequest request;
    for (const char* n : {"album/01 - Morning Light.mp3", "album/02 - Harbour Lights.mp3", "album/03 - Evening.mp3"})
        request.paths << win.song(QString::fromLatin1(n));
    // Enqueue returns how many paths were added: three paths give 3 rows.
    ASSERT_EQ(panel->service().Enqueue(request), 3);
    EXPECT_EQ(panel->model()->rowCount(), 3);
    EXPECT_EQ(panel->totalsLabel()->text(), panel->service().totals());
    EXPECT_EQ(win.w->statusText(0), "Ready...");

    // INS is a window key that adds from the last focused grid; with an
    // empty library it adds nothing and changes nothing.
    auto* ins = win.w->findChild<QAction*>("PLR_Enque");
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->shortcut(), QKeySequence(Qt::Key_Insert));
    // With the library empty, triggering INS leaves the playlist at its three rows.
    ins->trigger();
    EXPECT_EQ(panel->model()->rowCount(), 3);

    tabs->setCurrentIndex(tab);
    // Row 1 is focused and events are processed before the grab, so the screenshot shows the tab
    // with a focused middle row.
    panel->setFocusedRow(1);
    QApplication::processEvents();
    ASSERT_TRUE(win.w->grab().save(screenshotDir() + "main-window-playlist-tab.png"));
}

// Showing the mini player hides the main window, and closing it shows the main window again. A
// second trigger reuses the same mini player object.
TEST(MainWindowPlaylist, MiniPlayerStandsInForTheMainWindow) {
    Window win;
    QAction* show = win.w->findChild<QAction*>("Menu_MiniPlayer");
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isEnabled());
    show->trigger();
    kv::ui::TMiniplayer1* mini = win.w->miniPlayer();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(mini));
    EXPECT_FALSE(win.w->isVisible());
    // The mini player's volume is the main window's volume clamped to 10..100. For example, a main
    // value of 5 shows as 10 and 100 stays 100.
    EXPECT_EQ(mini->volumeSlider()->value(), std::clamp(win.w->volumeSlider()->value(), 10, 100));
    EXPECT_EQ(mini->line(1)->text(), "korvalune");

    mini->close();
    EXPECT_FALSE(mini->isVisible());
    EXPECT_TRUE(win.w->isVisible());
    // Shown again, the same window comes back.
    show->trigger();
    EXPECT_EQ(win.w->miniPlayer(), mini);
    EXPECT_TRUE(mini->isVisible());
    mini->close();
}

TEST(MainWindowPlaylist, DoubleClickPlaysThePlaylistAndTheMiniPlayerListsIt) {
    Window win;
    kv::ui::TPlayerControl* control = win.w->playerControl();
    // A window without a player control has no sound output, so the playback checks cannot run.
    if (!control)
        GTEST_SKIP() << "no sound output";
    kv::ui::TPlaylistPanel* panel = win.w->playlistPanel();
    kv::playback::EnqueueRequest request;
    for (const char* n : {"list/01 - One.mp3", "list/02 - Two.mp3", "list/03 - Three.mp3"})
        request.paths << win.song(QString::fromLatin1(n));
    ASSERT_EQ(panel->service().Enqueue(request), 3);
    win.w->lowerTabs()->setCurrentWidget(panel);
    QApplication::processEvents();
    QTableView* grid = panel->grid();
    // A double click on row 1 plays the second enqueued path and makes the playlist the player's
    // source view.
    emit grid->doubleClicked(panel->model()->index(1, 2));
    kv::playback::TPlayerInfo& player = control->player();
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.CurrentFile(), request.paths.at(1));
    ASSERT_NE(player.SourceView(), nullptr);
    EXPECT_EQ(player.SourceView()->kind(), kv::playback::PlayerViewKind::Playlist);

    // Next takes the following playlist row.
    control->PLR_NextClick();
    EXPECT_EQ(player.CurrentFile(), request.paths.at(2));

    // The mini player lists the playlist around the playing song.
    win.w->Menu_MiniPlayerClick();
    kv::ui::TMiniplayer1* mini = win.w->miniPlayer();
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(mini->playLabel()->text(), "Playing from playlist");
    // The mini player lists all three playlist rows and marks the playing one, the third path, as
    // current.
    ASSERT_EQ(mini->playList()->topLevelItemCount(), 3);
    ASSERT_NE(mini->playList()->currentItem(), nullptr);
    EXPECT_EQ(mini->playList()->currentItem()->text(0), request.paths.at(2));
    // A double-click in its list plays that row.
    emit mini->playList()->itemDoubleClicked(mini->playList()->topLevelItem(0), 1);
    EXPECT_EQ(player.CurrentFile(), request.paths.at(0));
    QApplication::processEvents();
    ASSERT_TRUE(mini->grab().save(screenshotDir() + "miniplayer-playing.png"));
    // Playback is stopped before the mini player closes, so the window's teardown does not run
    // while a song plays.
    control->PLR_StopClick();
    mini->close();
}
