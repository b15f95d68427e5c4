/*
 * Drives the playlist panel through its click handlers and through real mouse and key input on its
 * grid, with every outside dependency replaced by fields of a per-test Env. Env installs a
 * recording host and a settings store in a temporary folder, opens a playlist database there,
 * builds the panel and routes its hooks into plain fields. A test fills focused to stand for the
 * songs handed over from another grid, sets chosenFile and chosenFolder to answer the dialogs, and
 * reads back status and played. Every song is a copy of one fixture tone, so rows differ only by
 * file name, and the model is checked through titles().
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "ui/playlist/ControlKeys.h"
#include "ui/playlist/PlaylistModel.h"
#include "ui/playlist/TPlaylistPanel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::ui;

namespace {

struct Env {
    QTemporaryDir dir;
    kvtest::RecordingHost fakeHost;
    // This initializer reads dir.filePath, so dir must stay declared above it because members are
    // built in declaration order.
    Settings settingsStore{dir.filePath("korvalune.ini"), nullptr};
    library::LibraryService lib;
    std::unique_ptr<TPlaylistPanel> panel;
    QStringList focused; // what the "focused grid" holds
    QString status;
    QString chosenFile;
    QString chosenFolder;
    QList<int> played;

    // Host and settings are installed before the panel is built, and mainState is reset so a busy
    // flag or data folder left by an earlier test does not leak in.
    Env() {
        setHost(&fakeHost);
        setSettings(&settingsStore);
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + '/';
        // A failed open is recorded but setup carries on, so later expectations fail rather than
        // the test stopping here.
        EXPECT_TRUE(lib.openPlaylistDatabase(dir.filePath("korvalune.dat")));
        panel = std::make_unique<TPlaylistPanel>(lib, nullptr);
        TPlaylistPanel::Hooks hooks;
        // The hook copies focused when it is called, so a test can change focused between two
        // enqueues.
        hooks.focusedSongs = [this] {
            playback::EnqueueRequest r;
            r.paths = focused;
            return r;
        };
        hooks.setStatus = [this](const QString& t) { status = t; };
        // Both dialog hooks ignore their arguments and return the preset path; the last check of
        // SaveLoad uses an empty path to act as a cancelled dialog.
        hooks.chooseFile = [this](bool, const QString&) { return chosenFile; };
        hooks.chooseFolder = [this](const QString&) { return chosenFolder; };
        hooks.playRow = [this](int row) { played << row; };
        panel->setHooks(hooks);
        panel->resize(760, 260);
        // Both control keys are released after Rebuild, so every test starts with a plain enqueue.
        panel->Rebuild();
        ControlKeys::instance().set(false, false);
    }
    // ControlKeys is one shared instance, so the keys are released again here or a held Ctrl would
    // carry into the next test; the panel goes before the library it was built on.
    ~Env() {
        ControlKeys::instance().set(false, false);
        panel.reset();
        lib.shutdown();
        setHost(nullptr);
        setSettings(nullptr);
    }
    // Makes any subfolders in name, copies the tone fixture there and returns the full path;
    // QFile::copy does not overwrite, so asking twice for one name keeps the first copy.
    QString song(const QString& name) const {
        const QString p = dir.filePath(name);
        QDir().mkpath(QFileInfo(p).path());
        QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", p);
        return p;
    }
    // Pairs each row's base name with its Number column, e.g. m/02 second.mp3 numbered 2 gives "02
    // second:2", so one comparison checks both order and numbering.
    QStringList titles() const {
        QStringList out;
        PlaylistModel* m = panel->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << QFileInfo(m->data(m->index(r, PlaylistModel::Filename)).toString()).completeBaseName() + ':' +
                       m->data(m->index(r, PlaylistModel::Number)).toString();
        return out;
    }
};

// The folder comes from a compile-time macro and is created on each call so that grab().save does
// not fail on a missing path.
QString screenshotDir() {
    const QString dir = QStringLiteral(KV_PLAYLIST_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// Three songs enqueued on an empty list take numbers 1 to 3 with focus on row 0, and the totals
// label must have moved off its empty text.
TEST(PlaylistPanel, EnqueueFromTheFocusedGridWithTheControlKeys) {
    Env env;
    env.focused = {env.song("m/01 first.mp3"), env.song("m/02 second.mp3"), env.song("m/03 third.mp3")};
    env.panel->PLR_EnqueClick();
    EXPECT_EQ(env.titles(), QStringList({"01 first:1", "02 second:2", "03 third:3"}));
    EXPECT_EQ(env.status, "Ready...");
    EXPECT_EQ(env.panel->focusedRow(), 0);
    EXPECT_NE(env.panel->totalsLabel()->text(), "0:00 0Mb");

    // Left Ctrl: after the focused row.
    env.panel->setFocusedRow(0);
    env.focused = {env.song("m/new.mp3")};
    // Left Ctrl only: with focus on row 0 the new song lands at row 1 and every later row is
    // renumbered.
    ControlKeys::instance().set(true, false);
    env.panel->PLR_EnqueClick();
    EXPECT_EQ(env.titles(), QStringList({"01 first:1", "new:2", "02 second:3", "03 third:4"}));

    // Right Ctrl without a playing song adds nothing.
    ControlKeys::instance().set(false, true);
    // Right Ctrl alone needs a playing song; none plays here, so the count stays at 4.
    env.panel->PLR_EnqueClick();
    EXPECT_EQ(env.panel->model()->rowCount(), 4);
}

TEST(PlaylistPanel, DeleteMoveClearThroughTheHandlers) {
    Env env;
    env.focused = {env.song("a.mp3"), env.song("b.mp3"), env.song("c.mp3"), env.song("d.mp3")};
    env.panel->PLR_EnqueClick();

    // Focus on d at row 3; moving it up swaps it with c and focus follows to row 2, moving down
    // undoes that, and a second move down on the last row changes nothing.
    env.panel->setFocusedRow(3);
    env.panel->Bar_MoveUpInPlaylistClick();
    EXPECT_EQ(env.titles(), QStringList({"a:1", "b:2", "d:3", "c:4"}));
    EXPECT_EQ(env.panel->focusedRow(), 2);
    env.panel->Bar_MoveDownInPlaylistClick();
    EXPECT_EQ(env.panel->focusedRow(), 3);
    env.panel->Bar_MoveDownInPlaylistClick(); // the last row stays
    EXPECT_EQ(env.titles(), QStringList({"a:1", "b:2", "c:3", "d:4"}));

    // Deletion uses the grid's selection, not the focused row: rows 0 and 2 (a and c) are
    // selected, leaving b and d renumbered 1 and 2.
    QTableView* grid = env.panel->grid();
    grid->selectionModel()->clearSelection();
    grid->selectionModel()->select(env.panel->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid->selectionModel()->select(env.panel->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    env.panel->Bar_DeleteFromPlaylistClick();
    EXPECT_EQ(env.titles(), QStringList({"b:1", "d:2"}));

    // answer is what the host returns to the yes/no question: false keeps both rows, true empties
    // the list and resets the totals label.
    env.fakeHost.answer = false;
    env.panel->Bar_ClearPlaylistClick();
    EXPECT_EQ(env.panel->model()->rowCount(), 2);
    env.fakeHost.answer = true;
    env.panel->Bar_ClearPlaylistClick();
    EXPECT_EQ(env.panel->model()->rowCount(), 0);
    EXPECT_EQ(env.panel->totalsLabel()->text(), "0:00  0Mb");
}

TEST(PlaylistPanel, SaveLoadAndCopyThroughTheDialogs) {
    Env env;
    env.focused = {env.song("m/a.mp3"), env.song("m/b.mp3")};
    env.panel->PLR_EnqueClick();
    // The chosen name has no extension; the save is expected to add .m3u.
    env.chosenFile = env.dir.filePath("lists/mine");
    QDir().mkpath(env.dir.filePath("lists"));
    env.panel->Bar_SavePlaylistClick();
    ASSERT_TRUE(QFileInfo::exists(env.dir.filePath("lists/mine.m3u")));

    env.panel->Bar_ClearPlaylistClick();
    env.chosenFile = env.dir.filePath("lists/mine.m3u");
    env.panel->Bar_loadPlaylistClick();
    EXPECT_EQ(env.titles(), QStringList({"a:1", "b:2"}));

    // Copying works on the selected rows, so all of them are selected first; FBusy must be false
    // again once the copy returns.
    env.panel->grid()->selectAll();
    env.chosenFolder = env.dir.filePath("copies");
    QDir().mkpath(env.chosenFolder);
    env.panel->BAR_CopyPlayListFilesClick();
    EXPECT_EQ(QDir(env.chosenFolder).entryList(QDir::Files), QStringList({"a.mp3", "b.mp3"}));
    EXPECT_FALSE(mainState().FBusy);

    // Cancelled dialogs change nothing.
    env.chosenFile.clear();
    // An empty chosenFile acts as a cancelled load, so the two rows stay.
    env.panel->Bar_loadPlaylistClick();
    EXPECT_EQ(env.panel->model()->rowCount(), 2);
}

// A single click makes row 1 current before the double click, which must call playRow once with 1.
TEST(PlaylistPanel, DoubleClickPlaysTheRowAndKeysWorkInTheGrid) {
    Env env;
    env.focused = {env.song("a.mp3"), env.song("b.mp3"), env.song("c.mp3")};
    env.panel->PLR_EnqueClick();
    env.panel->show();
    // The window must be exposed before visualRect and mouse positions match the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(env.panel.get()));
    QTableView* grid = env.panel->grid();
    const QRect cell = grid->visualRect(env.panel->model()->index(1, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(env.played, QList<int>({1}));

    // The window is activated and the grid focused so the key clicks reach the grid.
    env.panel->activateWindow();
    grid->setFocus();
    env.panel->setFocusedRow(1);
    // Ctrl+PageUp moves b from row 1 to row 0; Delete then removes b, the row that just moved,
    // leaving a and c.
    QTest::keyClick(grid, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(env.titles(), QStringList({"b:1", "a:2", "c:3"}));
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(env.titles(), QStringList({"a:1", "c:2"}));
}

// Five songs under album/ with row 2 focused are grabbed to playlist-tab.png; the test fails only
// if the window never shows or the image cannot be written.
TEST(PlaylistPanel, Screenshot) {
    Env env;
    QStringList names;
    for (const char* n : {"01 - Morning Light.mp3", "02 - Harbour Lights.mp3", "03 - Stone and Water.mp3",
                          "04 - The Long Road.mp3", "05 - Evening.mp3"})
        names << env.song(QString::fromLatin1("album/") + QString::fromLatin1(n));
    env.focused = names;
    env.panel->PLR_EnqueClick();
    env.panel->setFocusedRow(2);
    env.panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(env.panel.get()));
    const QString shot = screenshotDir() + "/playlist-tab.png";
    ASSERT_TRUE(env.panel->grab().save(shot));
}
