// The main window's player: playing a real file offscreen through the
// dummy sound driver, the panel's texts, progress, pause, volume mirroring,
// the play-mode and gain menus, and a screenshot of the panel.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/player/TPlayerInfo.h"
#include "support/MessageCloser.h"
#include "support/TestSupport.h"
#include "ui/TMain1.h"
#include "ui/player/TPlayerControl.h"
#include "ui/player/TPlayerPanel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kv::playback;
using kv::ui::TMain1;
using kv::ui::TPlayerControl;
using kv::ui::TPlayerPanel;

namespace {

// A minimal song list for the player. Rows are file paths and focus is the focused row, reported
// as -1 when the list is empty. rows.value gives an empty string for a row out of range.
class Songs : public PlayerView {
public:
    QStringList rows;
    int focus = 0;
    PlayerViewKind kind() const override { return PlayerViewKind::Songs; }
    int rowCount() override { return rows.size(); }
    int focusedRow() override { return rows.isEmpty() ? -1 : focus; }
    QString rowFile(int row) override { return rows.value(row); }
};

// Points the data folder and the program path into the temporary folder, with the keychain off, so
// the window reads the prepared korvalune.ini.
kv::ui::MainWindowOptions optionsFor(const QTemporaryDir& dir) {
    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    o.executablePath = dir.filePath(QStringLiteral("korvalune"));
    o.keychain = false;
    return o;
}

using kvtest::MessageCloser;

// The folder sits one level up from binDir and is created if missing. The trailing slash lets
// callers append a file name.
QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

} // namespace

// The driver variable must be set before TMain1 is built, because playback starts only later
// through the start action.
TEST(PlayerPanel, PlaysAFixtureOffscreenAndShowsItInThePanel) {
    // Plays without a sound card (the variable may not reach the test).
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Not a first start: no welcome window.
    ASSERT_TRUE(kvtest::writeAll(dir.filePath("korvalune.ini"), "[Player]\r\nVolume=100\r\nVisible=1\r\n"));
    const QString song = kvtest::copyFixture(dir, QStringLiteral("audio/tone.flac"));
    const QString second = kvtest::copyFixture(dir, QStringLiteral("audio/tone.ogg"));
    // Collects the texts of any message boxes. Failures print them, and the test ends by requiring
    // that none appeared.
    MessageCloser messages;
    TMain1 w(optionsFor(dir));
    TPlayerControl* player = w.playerControl();
    ASSERT_NE(player, nullptr);
    auto* panel = qobject_cast<TPlayerPanel*>(w.playerPanel());
    ASSERT_NE(panel, nullptr);
    w.resize(1100, 720);
    w.show();
    // Player actions are driven only after the window's deferred start has finished, waiting up to
    // ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.deferredStartDone(); }, 10000));

    Songs songs;
    songs.rows = {song, second};
    // The player asks this callback which view to play from. It holds songs by reference, so songs
    // must live as long as the window uses it.
    player->FocusedView = [&songs]() -> PlayerView* { return &songs; };

    // F7's action.
    player->startAction()->trigger();
    ASSERT_TRUE(player->player().Playing()) << messages.texts.join(" | ").toStdString();
    ASSERT_EQ(player->channel().state(), TcbDSMixerChannel::Playing) << messages.texts.join(" | ").toStdString();
    EXPECT_TRUE(panel->infoLabel()->text().contains("kbps")) << panel->infoLabel()->text().toStdString();
    EXPECT_TRUE(panel->infoLabel()->text().contains("44.1khz")) << panel->infoLabel()->text().toStdString();
    // Elapsed time is 0:00 and only "0:0" of the total is checked, so any total below ten seconds
    // passes.
    EXPECT_TRUE(panel->timeLabel()->text().startsWith("0:00   0:0")) << panel->timeLabel()->text().toStdString();
    // Progress arrives from the refill thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->progress()->value() > 0; }, 10000));
    EXPECT_NE(panel->image()->text(), "No song");

    const QString shot = screenshotDir() + QStringLiteral("player-panel.png");
    // The size check after saving guards against an empty or blank image file.
    ASSERT_TRUE(panel->grab().save(shot));
    EXPECT_GT(QFileInfo(shot).size(), 1000);
    ASSERT_TRUE(w.grab().save(screenshotDir() + QStringLiteral("main-window-playing.png")));

    // Pause and resume.
    player->pauseAction()->trigger();
    EXPECT_EQ(player->channel().state(), TcbDSMixerChannel::Paused);
    EXPECT_EQ(player->pauseAction()->text(), "Resume playing");
    player->pauseAction()->trigger();
    EXPECT_EQ(player->channel().state(), TcbDSMixerChannel::Playing);

    // Volume: any slider moves the others and the channel.
    panel->volume()->setValue(55);
    // setValue propagates at once: the channel volume, the main window's slider and the stored
    // setting all change before the next line.
    EXPECT_EQ(player->channel().Volume(), -1734);
    EXPECT_EQ(w.volumeSlider()->value(), 55);
    EXPECT_EQ(kv::settings()->get(kv::keys::Volume), 55);

    // Menus: play mode and gain mode.
    EXPECT_TRUE(player->modeAction(0)->isChecked());
    // Mode 0 starts checked. Index 2 selects ModeRandom.
    player->modeAction(2)->trigger();
    EXPECT_EQ(player->player().PlayMode(), TPlayerInfo::ModeRandom);
    player->gainAction(1)->trigger();
    EXPECT_EQ(player->channel().GainMode(), 1);
    EXPECT_EQ(kv::settings()->get(kv::keys::KindReplayGain), 1);
    // Once gain mode 1 is on, the info label ends with a gain in " dB".
    EXPECT_TRUE(panel->infoLabel()->text().endsWith(" dB")) << panel->infoLabel()->text().toStdString();
    // Restoring gain 0 and mode 0 lets the next-row step below run in the starting mode.
    player->gainAction(0)->trigger();
    player->modeAction(0)->trigger();

    // F8: the next row.
    player->nextAction()->trigger();
    // The focus is 0, so next moves to row 1, the second fixture.
    EXPECT_EQ(player->player().CurrentFile(), second);
    EXPECT_EQ(player->channel().state(), TcbDSMixerChannel::Playing);

    // Double-click on the time switches to the remaining time.
    QTest::mouseDClick(panel->timeLabel(), Qt::LeftButton);
    EXPECT_TRUE(player->player().TimeRemaining());
    // The label text changes on a later refresh, so the test waits for the leading minus. The
    // second double-click switches the display back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->timeLabel()->text().startsWith("-"); }, 10000))
        << panel->timeLabel()->text().toStdString();
    QTest::mouseDClick(panel->timeLabel(), Qt::LeftButton);

    // Stop resets the panel.
    player->stopAction()->trigger();
    EXPECT_FALSE(player->player().Playing());
    // After stop, the labels show their placeholder texts and progress returns to 0.
    EXPECT_EQ(panel->infoLabel()->text(), "--kbps  --khz ");
    EXPECT_EQ(panel->timeLabel()->text(), "0:00   0:00");
    EXPECT_EQ(panel->progress()->value(), 0);
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join(" | ").toStdString();
    w.close();
}

// fractionAt on a 220-pixel bar keeps 10 pixels at each end. At x ≤ 10 it gives 0, at x = 110 it
// gives (110 − 10) / 200 = 0.5, and at x ≥ 210 it clamps to 1.
TEST(PlayerPanel, SeekBarProportionAndTrayImages) {
    kv::ui::TSeekBar bar;
    bar.resize(220, 12);
    struct Case {
        int x;
        double fraction;
    };
    for (const Case c : {Case{0, 0.0}, Case{10, 0.0}, Case{110, 0.5}, Case{210, 1.0}, Case{400, 1.0}})
        EXPECT_DOUBLE_EQ(bar.fractionAt(c.x), c.fraction) << c.x;
    // Every tray index from 0 to 17 must give a non-null image.
    for (int n = 0; n <= 17; ++n)
        EXPECT_FALSE(TPlayerControl::TrayImage(n).isNull()) << n;
}
