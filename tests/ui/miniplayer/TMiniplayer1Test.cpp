/*
 * Tests TMiniplayer1 through a host that records transport calls in order and keeps the volume,
 * list rows and playing file the player reads. Env registers a temporary Settings store globally,
 * gives the host four rows (one of them a text file), and builds the mini player; the player is
 * destroyed before the settings are unregistered. The tests cover the song list and its label,
 * stored window options, keyboard handling, menus mirrored from the main window, song info and
 * progress, and a screenshot.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "ui/miniplayer/TMiniplayer1.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::ui;

namespace {

// Volume and SetVolume share one field, so key presses that change the volume can be checked by
// reading it. playingFile matches the second row, which makes that row current.
class FakeHost : public MiniPlayerHost {
public:
    QStringList calls;
    bool playing = true;
    QString playingFile = "/music/b/02 Second.mp3";
    MiniListSource source = MiniListSource::Playlist;
    std::vector<MiniListRow> rows;
    int volume = 80;
    QMenu* playMode = nullptr;
    int switches = 0;
    bool mainShown = false;

    void PreviousClick() override { calls << "previous"; }
    void StopClick() override { calls << "stop"; }
    void PauseClick() override { calls << "pause"; }
    void StartClick() override { calls << "start"; }
    void NextClick() override { calls << "next"; }
    void PlayListFile(const QString& path) override { calls << "play " + path; }
    void EnqueueSelection() override { calls << "enqueue"; }
    bool IsPlaying() const override { return playing; }
    QString PlayingFile() const override { return playingFile; }
    int Volume() const override { return volume; }
    void SetVolume(int p) override { volume = p; }
    MiniListSource ListSource() const override { return source; }
    // The same rows are returned for every source, so the Directory case's filtering is done by
    // TMiniplayer1.
    std::vector<MiniListRow> ListRows(MiniListSource) const override { return rows; }
    QString VersionText() const override { return "korvalune 1.0"; }
    QMenu* PlayModeMenu() const override { return playMode; }
    void DisplaySwitch() override { ++switches; }
    void ShowMainWindow() override { mainShown = true; }
};

// path and FileName get the same value, and track and title go into the song's fields.
MiniListRow row(const QString& path, const QString& track, const QString& title) {
    MiniListRow r;
    r.path = path;
    r.song.FileName = path;
    r.song.Track = track;
    r.song.Title = title;
    return r;
}

struct Env {
    QTemporaryDir dir;
    Settings settingsStore{dir.filePath("korvalune.ini"), nullptr};
    FakeHost host;
    std::unique_ptr<TMiniplayer1> mini;
    Env() {
        setSettings(&settingsStore);
        host.rows = {row("/music/a/01 First.mp3", "01", "First"), row("/music/b/02 Second.mp3", "02", "Second"),
                     row("/music/c/notes.txt", "", ""), row("/music/c/03 Third.flac", "03", "Third")};
        mini = std::make_unique<TMiniplayer1>(host);
    }
    ~Env() {
        mini.reset();
        setSettings(nullptr);
    }
    // Column 1 holds the shown text. Column 0 is hidden, as the list test checks.
    QStringList listTexts() const {
        QStringList out;
        for (int i = 0; i < mini->playList()->topLevelItemCount(); ++i)
            out << mini->playList()->topLevelItem(i)->text(1);
        return out;
    }
};

QString screenshotDir() {
    // The folder comes from a build-time macro. It is created if missing and returned without a
    // trailing '/', so the caller adds one.
    const QString dir = QStringLiteral(KV_MINIPLAYER_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(MiniPlayer, ListShowsThePlayingSongsSourceWithItsLabel) {
    struct Case {
        MiniListSource source;
        const char* label;
        QStringList texts;
    };
    // Rows read "track - title". The text file, with an empty track and title, shows as "notes".
    // Only the Directory source drops it.
    const Case cases[] = {
        {MiniListSource::Playlist, "Playing from playlist", {"01 - First", "02 - Second", "notes", "03 - Third"}},
        {MiniListSource::Album, "Playing from album", {"01 - First", "02 - Second", "notes", "03 - Third"}},
        // A folder with other files lists only the playable ones.
        {MiniListSource::Directory, "Playing from directory", {"01 - First", "02 - Second", "03 - Third"}},
    };
    for (const Case& c : cases) {
        // A fresh Env for each case keeps stored settings from carrying over.
        Env env;
        env.host.source = c.source;
        env.mini->ShowMiniPlayer();
        EXPECT_EQ(env.mini->playLabel()->text(), c.label);
        EXPECT_EQ(env.listTexts(), c.texts);
        // The playing file is current.
        ASSERT_NE(env.mini->playList()->currentItem(), nullptr);
        EXPECT_EQ(env.mini->playList()->currentItem()->text(1), "02 - Second");
        EXPECT_TRUE(env.mini->playList()->isColumnHidden(0));
    }
    // When nothing is playing, the list and the label stay empty.
    Env stopped;
    stopped.host.playing = false;
    stopped.mini->ShowMiniPlayer();
    EXPECT_EQ(stopped.mini->playList()->topLevelItemCount(), 0);
    EXPECT_TRUE(stopped.mini->playLabel()->text().isEmpty());
}

TEST(MiniPlayer, ShowingAppliesTheStoredOptions) {
    {
        // With nothing stored, the window opens on top at 790x580.
        Env fresh; // no stored choice: on top
        fresh.mini->ShowMiniPlayer();
        EXPECT_TRUE(fresh.mini->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(fresh.mini->size(), QSize(790, 580));
    }
    Env env;
    env.settingsStore.set(keys::MiniSplitter, 0);
    env.settingsStore.set(keys::MiniWidth, 640);
    env.settingsStore.set(keys::MiniHeight, 420);
    env.settingsStore.set(keys::MiniPlaylist, true);
    env.mini->ShowMiniPlayer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(env.mini.get()));
    // "Splitter" 0 opens the list area at 120 pixels.
    EXPECT_EQ(env.mini->splitter()->sizes().value(1), 120);
    EXPECT_EQ(env.mini->size(), QSize(640, 420));
    EXPECT_TRUE(env.mini->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(env.mini->stayOnTopAction()->isChecked());
    EXPECT_EQ(env.mini->volumeSlider()->value(), 80);
    // Showing the mini player moves the display through DisplaySwitch at least once.
    EXPECT_GE(env.host.switches, 1);

    // Stay on top switches at once and is stored.
    env.mini->stayOnTopAction()->trigger();
    EXPECT_FALSE(env.mini->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(env.settingsStore.get(keys::MiniStayOnTop));
    EXPECT_TRUE(env.mini->isVisible());

    // "Show playlist" off hides the list area and is stored.
    env.mini->showPlaylistAction()->trigger();
    EXPECT_FALSE(env.settingsStore.get(keys::MiniPlaylist));
    EXPECT_EQ(env.mini->playList()->topLevelItemCount(), 0);
}

TEST(MiniPlayer, KeysGoToTheMainWindowsHandlers) {
    Env env;
    env.mini->ShowMiniPlayer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(env.mini.get()));
    QWidget* w = env.mini.get();
    // F5–F8 map to previous, stop, start and next. Ctrl+F6 is pause and Ctrl+Insert is enqueue,
    // and the expected order follows the key order.
    QTest::keyClick(w, Qt::Key_F5);
    QTest::keyClick(w, Qt::Key_F6);
    QTest::keyClick(w, Qt::Key_F6, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_F7);
    QTest::keyClick(w, Qt::Key_F8);
    QTest::keyClick(w, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(env.host.calls, QStringList({"previous", "stop", "pause", "start", "next", "enqueue"}));

    // Each step is one point: Ctrl+Plus and Ctrl+Right take 80 to 82, then keypad Ctrl+Minus and
    // two Ctrl+Left take 82 to 79.
    QTest::keyClick(w, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(env.host.volume, 82);
    QTest::keyClick(w, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    QTest::keyClick(w, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(env.host.volume, 79);
    // Setting the slider to 10 first puts the next Ctrl+Minus right at the lower limit.
    env.mini->ShowVolume(10);
    QTest::keyClick(w, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(env.mini->volumeSlider()->value(), 10); // never below 10

    // Double-click on a list row plays it.
    QTreeWidget* list = env.mini->playList();
    QTreeWidgetItem* first = list->topLevelItem(0);
    // Emitting the signal directly with column 1 plays the row's path, not its shown text.
    emit list->itemDoubleClicked(first, 1);
    EXPECT_EQ(env.host.calls.back(), "play /music/a/01 First.mp3");

    // Escape closes: the main window comes back, the display moves there,
    // and the list height is kept.
    const int switches = env.host.switches;
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(env.mini->isVisible());
    EXPECT_TRUE(env.host.mainShown);
    EXPECT_EQ(env.host.switches, switches + 1);
    // Closing stores MiniMaximized as 0 and a nonzero splitter position.
    EXPECT_EQ(env.settingsStore.get(keys::MiniMaximized), 0);
    EXPECT_GT(env.settingsStore.get(keys::MiniSplitter), 0);
}

// MirrorMenu copies the main menu's actions into another menu, and triggering a copy fires the
// main menu's own action.
TEST(MiniPlayer, MirroredMenusUseTheMainWindowsItems) {
    Env env;
    QMenu main;
    auto* group = new QActionGroup(&main);
    QStringList picked;
    for (const char* text : {"Default", "Single album", "Random select"}) {
        QAction* a = main.addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        group->addAction(a);
        QObject::connect(a, &QAction::triggered, [&picked, a] { picked << a->text(); });
    }
    main.actions().at(0)->setChecked(true);
    QMenu copy;
    TMiniplayer1::MirrorMenu(&main, &copy);
    // Three copies are made, and each takes the checked state of its source.
    ASSERT_EQ(copy.actions().size(), 3);
    EXPECT_TRUE(copy.actions().at(0)->isChecked());
    // Triggering the copy ran the main action's slot and moved the group's check to "Random
    // select".
    copy.actions().at(2)->trigger();
    EXPECT_EQ(picked, QStringList({"Random select"}));
    EXPECT_TRUE(main.actions().at(2)->isChecked());
    // Rebuilt when opened, it follows the main window's choice.
    TMiniplayer1::MirrorMenu(&main, &copy);
    EXPECT_TRUE(copy.actions().at(2)->isChecked());
    EXPECT_FALSE(copy.actions().at(0)->isChecked());
    // Display items show unchecked while the mini player's display is off.
    TMiniplayer1::MirrorMenu(&main, &copy, true);
    EXPECT_FALSE(copy.actions().at(2)->isChecked());
}

TEST(MiniPlayer, SongInfoProgressAndStop) {
    Env env;
    env.mini->ShowMiniPlayer();
    // line() is numbered from 1. The empty third line hides line(3).
    env.mini->ShowSongInfo({"Artist - Album", "02 - Second", ""}, "44.1khz", "0:00   3:25");
    EXPECT_EQ(env.mini->line(1)->text(), "Artist - Album");
    EXPECT_FALSE(env.mini->line(3)->isVisible());
    EXPECT_EQ(env.mini->khzLabel()->text(), "44.1khz");
    env.mini->ShowProgress(0.5, "1:42   3:25");
    // A fraction of 0.5 puts the bar at half of its maximum.
    EXPECT_EQ(env.mini->progressBar()->value(), env.mini->progressBar()->maximum() / 2);
    EXPECT_EQ(env.mini->timeLabel()->text(), "1:42   3:25");
    env.mini->ShowStopped();
    // ShowStopped resets the bar to 0 and the time text to zeros.
    EXPECT_EQ(env.mini->progressBar()->value(), 0);
    EXPECT_EQ(env.mini->timeLabel()->text(), "0:00   0:00");
}

TEST(MiniPlayer, Screenshot) {
    Env env;
    env.settingsStore.set(keys::MiniWidth, 560);
    env.settingsStore.set(keys::MiniHeight, 380);
    env.host.rows.clear();
    const char* titles[] = {"Morning Light", "Harbour Lights", "Stone and Water", "The Long Road", "Evening",
                            "Northern Sky", "Last Train"};
    // Tracks are padded to two digits, so i = 0 gives "01" and /music/album/1.mp3. The playing
    // 3.mp3 is therefore "03 - Stone and Water".
    for (int i = 0; i < 7; ++i)
        env.host.rows.push_back(row(QStringLiteral("/music/album/%1.mp3").arg(i + 1),
                                    QStringLiteral("%1").arg(i + 1, 2, 10, QChar('0')), QString::fromLatin1(titles[i])));
    env.host.playingFile = "/music/album/3.mp3";
    env.mini->ShowMiniPlayer();
    env.mini->ShowSongInfo({"Tomas Lind - Harbour", "03 - Stone and Water", "2019 - Folk"}, "44.1khz", "1:12   4:05");
    env.mini->ShowProgress(0.3, "1:12   4:05");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(env.mini.get()));
    // The save must succeed, or the test fails.
    ASSERT_TRUE(env.mini->grab().save(screenshotDir() + "/miniplayer.png"));
}
