/*
 * Tests TLibraryCommands against a LibraryService created in a temporary folder, with two albums
 * and two song rows backed by real files. The fixture installs a host that records every question
 * and message, registers settings globally, resets the main state, and points XDG_DATA_HOME into
 * the temporary folder. The hooks record their calls in counters and lists that the tests read
 * after triggering actions or keys. TearDown destroys the commands before the host and settings
 * are unregistered.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "support/TestSupport.h"
#include "ui/maintenance/TLibraryCommands.h"
#include "ui/maintenance/TMigrateDialog.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::library;
using kv::ui::TLibraryCommands;

namespace {

// Every question and message is recorded in order. AskYesNo returns true only when answer is Yes,
// while AskYesNoCancel returns answer itself.
class YesHost : public AppHost {
public:
    QStringList questions;
    QStringList messages;
    Answer answer = Yes;
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString& text) override {
        questions << text;
        return answer == Yes;
    }
    Answer AskYesNoCancel(const QString& text) override {
        questions << text;
        return answer;
    }
};

class TLibraryCommandsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    YesHost yes;
    // Members initialise in declaration order, so dir already exists when store places its ini
    // file inside it.
    Settings store{dir.filePath("korvalune.ini"), nullptr};
    LibraryService lib;
    QWidget window;
    // The focusedGrid hook returns this grid by value on each call, so a test can set it up just
    // before triggering a command.
    FocusedGrid grid;
    QList<int> shownAlbums, shownSongs;
    int opened = 0, closing = 0, changed = 0;
    std::unique_ptr<TLibraryCommands> commands;

    void SetUp() override {
        setHost(&yes);
        setSettings(&store);
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + '/';
        QDir().mkpath(dir.filePath("xdg"));
        // On freedesktop systems the trash lives under XDG_DATA_HOME, so redirecting it keeps
        // anything moved there inside the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("xdg")));
        ASSERT_TRUE(lib.newLibrary(dir.filePath("lib.edb")));
        // Two album rows whose index and album title are the same key. Both point at the temporary
        // folder.
        for (const char* key : {"0000000A", "0000000B"}) {
            QVariantList v(master::FieldCount);
            v[master::index] = key;
            v[master::directory] = dir.path() + '/';
            v[master::album] = key;
            ASSERT_TRUE(lib.master().append(v));
        }
        // Both songs belong to album 0000000A. Each file is written with one byte so it exists on
        // disk for delete and trash checks.
        for (const char* name : {"1.mp3", "2.mp3"}) {
            kvtest::writeAll(dir.filePath(name), "x");
            QVariantList v(songs::FieldCount);
            v[songs::index] = "0000000A";
            v[songs::filename] = dir.filePath(name);
            v[songs::album] = "A";
            v[songs::volume] = 9999;
            ASSERT_TRUE(lib.songs().append(v));
        }
        lib.master().first();
        // Selecting the first album and showing its songs leaves the songs table filtered. The
        // tests call setFiltered(false) before counting rows.
        lib.showAlbumSongs();
        TLibraryCommands::Hooks hooks;
        hooks.focusedGrid = [this] { return grid; };
        hooks.currentView = [] { return 1; };
        hooks.libraryClosing = [this] { ++closing; };
        hooks.libraryOpened = [this] { ++opened; };
        hooks.rowsChanged = [this] { ++changed; };
        hooks.showAlbumRow = [this](int row) { shownAlbums << row; };
        hooks.showSongRow = [this](int row) { shownSongs << row; };
        commands = std::make_unique<TLibraryCommands>(lib, nullptr, &window, hooks);
    }
    void TearDown() override {
        // commands is freed while the host and settings are still registered.
        commands.reset();
        setHost(nullptr);
        setSettings(nullptr);
    }
};

TEST_F(TLibraryCommandsTest, ActionsCarryTheirTextsAndKeys) {
    EXPECT_EQ(commands->addSongsAction()->text(), "Add songs to library");
    EXPECT_EQ(commands->addSongsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    EXPECT_EQ(commands->reloadAction()->toolTip(), "Reload from current folder (Ctrl+Shift+R)");
    EXPECT_EQ(commands->deleteAction()->toolTip(), "Delete songs from library (DEL)");
    EXPECT_EQ(commands->clearAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_EQ(commands->deadHistoryAction()->text(), "Delete all dead songs from history");
    EXPECT_EQ(commands->nextIncompleteAction()->text(), "Search next incomplete album TAG");
    EXPECT_EQ(commands->emptyAlbumAction()->text(), "Search Empty Album");
    EXPECT_EQ(commands->migrateAction()->text(), "Migrate drive letter");
}

// Selection {1} refers to the second path, 2.mp3. After the Yes answer, only the 1.mp3 row
// remains, and rowsChanged fires once.
TEST_F(TLibraryCommandsTest, DeleteKeyOnTheSongGridDeletesTheSelection) {
    grid.kind = FocusedGridKind::SongGrid;
    grid.songs.paths = {dir.filePath("1.mp3"), dir.filePath("2.mp3")};
    grid.songs.selection = {1};
    QWidget songGrid(&window);
    commands->attachDeleteKey(&songGrid);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    songGrid.setFocus();
    QTest::keyClick(&songGrid, Qt::Key_Delete);
    // Only the first 48 characters of the question are compared.
    EXPECT_EQ(yes.questions.value(0).left(48), "This will delete the selected songs from the lib");
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().recordCount(), 1);
    EXPECT_EQ(lib.songs().text("filename"), dir.filePath("1.mp3"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("2.mp3"))); // Yes: the files stay
    EXPECT_EQ(changed, 1);
}

TEST_F(TLibraryCommandsTest, FilesThatCannotGoToTheTrashAreShownAndKeepTheirRows) {
    grid.kind = FocusedGridKind::SongGrid;
    grid.songs.paths = {dir.filePath("1.mp3"), dir.filePath("2.mp3")};
    grid.songs.selection = {1};
    // The file cannot leave its folder.
    kvtest::PinnedFolder pinned(dir.path());
    if (!pinned.ok())
        GTEST_SKIP() << "the file system cannot pin a folder";
    yes.answer = AppHost::No; // "leave the songs on your Harddisk?" No: rows and files
    commands->deleteAction()->trigger();
    // The folder is released before any ASSERT, because a failing ASSERT returns early and would
    // otherwise leave it pinned.
    pinned.release();
    ASSERT_EQ(yes.messages.size(), 1);
    // Exactly one message is expected: a count of failed files followed by the path of the file
    // that stayed.
    EXPECT_TRUE(yes.messages[0].startsWith("1 file(s) could not be moved to the trash")) << yes.messages[0].toStdString();
    EXPECT_TRUE(yes.messages[0].contains(dir.filePath("2.mp3")));
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().recordCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("2.mp3")));
}

TEST_F(TLibraryCommandsTest, SearchesShowTheRowFound) {
    grid.kind = FocusedGridKind::AlbumList;
    // A focused row of -1 makes the search start before the first album, so album 0 is the first
    // one found.
    grid.albums.focusedRow = -1;
    commands->nextIncompleteAction()->trigger();
    EXPECT_EQ(shownAlbums, QList<int>{0}); // no year, genre, image or rating
    grid.songs.focusedRow = 0;
    commands->emptyAlbumAction()->trigger();
    EXPECT_TRUE(shownSongs.isEmpty()); // both songs have an album title
}

// No root is selected until a row is made current. Once one is, the selected root ends with '/'.
TEST_F(TLibraryCommandsTest, MigrateDialogListsVolumeRoots) {
    ui::TMigrateDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Database drive migrate");
    EXPECT_GT(dialog.roots()->count(), 0);
    EXPECT_TRUE(dialog.selectedRoot().isEmpty());
    dialog.roots()->setCurrentRow(0);
    EXPECT_TRUE(dialog.selectedRoot().endsWith('/'));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The screenshot is saved beside the binary folder, and the save result is not checked.
    dialog.grab().save(kvtest::binDir() + "../migrate-dialog.png");
}

} // namespace
