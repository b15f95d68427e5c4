/*
 * Runs the library maintenance operations against a real temporary library: deleting songs,
 * albums, folders and selected files, pruning history entries whose files are gone, searching for
 * incomplete albums and untitled songs, and rewriting stored paths onto a new root. Each test
 * starts from a fixture that creates a fresh library file with two albums and three songs backed
 * by real files, inside a temporary directory that also holds the desktop trash. Dialog answers
 * are scripted on a recording host with reply() before each call, and the questions and messages
 * it collected are checked afterwards. A fake view decides which grid counts as focused and what
 * is selected, and a recording UI captures the callbacks the maintenance object makes. Outcomes
 * are read from the returned report, from direct SQL queries of the tables and from the file
 * system.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "import/maintenance/LibraryMaintenance.h"
#include "library/LibraryService.h"
#include "library/worklist/WorkList.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

// PrintTo has to sit in Qt's namespace so googletest finds it by argument-dependent lookup and
// prints a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kv;
using namespace kv::library;
using kv::import::DeleteReport;
using kv::import::TLibraryMaintenance;

namespace {

// The work list asks the view which grid is focused and what is selected; tests set the public
// fields directly to steer it.
class FolderView : public TableWorkListView {
public:
    using TableWorkListView::TableWorkListView;
    // AlbumList is the default, so the deletion tests act on the whole shown album unless a test
    // picks another grid.
    FocusedGridKind kind = FocusedGridKind::AlbumList;
    // selection answers songSelection (song grid), files answers fileRows (folder tree listing)
    // and fileSel answers fileSelection (file grid).
    QStringList selection, files, fileSel;
    FocusedGridKind focusedGrid() override { return kind; }
    QStringList songSelection() override { return selection; }
    QStringList fileRows() override { return files; }
    QStringList fileSelection() override { return fileSel; }
};

// Records the notifications from the maintenance object so tests can check which album keys and
// file paths were reported as removed, and how often the folder tree was told to refresh.
class RecordingUi : public import::MaintenanceUi {
public:
    QStringList albums, files;
    int treeChanges = 0;
    void albumRemoved(const QString& key) override { albums << key; }
    // The flag argument is ignored; only the path is kept.
    void fileRemoved(const QString& path, bool) override { files << path; }
    void folderTreeChanged() override { ++treeChanges; }
};

// Albums A (two songs in folder "a") and B (one song in folder "b"), with
// real files.
class MaintenanceTest : public ::testing::Test {
protected:
    // env comes first because dir and script are references into it and members are initialised in
    // declaration order.
    kvtest::TempEnvironment env;
    QTemporaryDir& dir = env.dir;
    kvtest::RecordingHost& script = env.host;
    // lib has to be constructed before view, work and maintenance, which all take it by reference.
    LibraryService lib;
    tags::TKRVLTag tag;
    FolderView view{lib};
    TWorkList work{lib, view, tag};
    RecordingUi ui;
    // The UI is passed by pointer, and its lists fill up across every call a test makes.
    TLibraryMaintenance maintenance{lib, &ui};

    void SetUp() override {
        // Sends trashed files under the temporary directory, at the xdg/Trash/files path that
        // trashed() reads.
        env.trashInside();
        maintenance.AlbumWaitMs = 0;
        // Each test gets a new library file, so no state carries over between tests.
        ASSERT_TRUE(lib.newLibrary(dir.filePath("lib.edb")));
        // Album A owns a/1.mp3 and a/2.mp3, and album B owns b/3.mp3.
        addAlbum("0000000A", "a", "Tides");
        addAlbum("0000000B", "b", "Harbour");
        addSong("0000000A", "a/1.mp3");
        addSong("0000000A", "a/2.mp3");
        addSong("0000000B", "b/3.mp3");
    }
    QString path(const QString& rel) const { return dir.filePath(rel); }
    // The directory is stored with a trailing slash. That is why a folder removed through album
    // deletion is reported as path("b") + '/' and why a migrated directory reads back as newRoot +
    // "/b/". All other fields stay null.
    void addAlbum(const QString& key, const QString& folder, const QString& title) {
        QDir().mkpath(path(folder));
        QVariantList v(master::FieldCount);
        v[master::index] = key;
        v[master::directory] = path(folder) + '/';
        v[master::album] = title;
        ASSERT_TRUE(lib.master().append(v));
    }
    // Writes a 64-byte file so the row points at something real that can be trashed.
    void addSong(const QString& key, const QString& rel) {
        ASSERT_TRUE(kvtest::writeAll(path(rel), QByteArray(64, 'x')));
        QVariantList v(songs::FieldCount);
        v[songs::index] = key;
        v[songs::filename] = path(rel);
        v[songs::volume] = 9999;
        ASSERT_TRUE(lib.songs().append(v));
    }
    // The filter is cleared first so locate can reach any album. showAlbumSongs then loads the
    // songs of the located album.
    void showAlbum(const QString& key) {
        lib.master().setFiltered(false);
        ASSERT_TRUE(lib.master().locate("index", key));
        ASSERT_TRUE(lib.showAlbumSongs());
    }
    // Reads straight from SQL so cursor filters have no effect. Sorting by filename keeps
    // comparisons independent of insertion order.
    QStringList allSongs() {
        QStringList out;
        db::Statement st(lib.libraryDatabase().handle(), "SELECT filename FROM songs ORDER BY filename");
        while (st.step() == SQLITE_ROW)
            out << st.columnText(0);
        return out;
    }
    QStringList allAlbums() {
        QStringList out;
        // index is quoted because INDEX is an SQL keyword.
        db::Statement st(lib.libraryDatabase().handle(), "SELECT \"index\" FROM master ORDER BY 1");
        while (st.step() == SQLITE_ROW)
            out << st.columnText(0);
        return out;
    }
    // Names of the files in the desktop trash.
    QStringList trashed() const {
        QStringList out;
        QDirIterator it(dir.filePath("xdg/Trash/files"), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext())
            out << QFileInfo(it.next()).fileName();
        out.sort();
        return out;
    }
};

// The wording matters: answering Yes means "leave the files", so Yes maps to DeleteRowOnly and No
// maps to DeleteRowAndFile.
const QString kDeleteQuestion =
    "This will delete the selected songs from the library!\r\n\r\nDo you want to leave the songs on your Harddisk?";

// The three answers run in sequence on the same fixture, so each step starts from what the step
// before left behind.
TEST_F(MaintenanceTest, DeleteAnswersDecideWhatHappensToFiles) {
    // Cancel: nothing changes.
    showAlbum("0000000A");
    // reply() queues the answer for the next question the host is asked.
    script.reply(AppHost::Cancel);
    DeleteReport r = maintenance.DeleteSongs(work);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(script.questions, QStringList{kDeleteQuestion});
    EXPECT_EQ(allSongs().size(), 3);
    // Even a cancelled run returns the library's delete mode to idle.
    EXPECT_EQ(lib.deleteMode(), DeleteIdle);

    // Yes: the rows go, the files stay; the emptied album row goes too.
    script.reply(AppHost::Yes);
    // Yes keeps the files on disk. Only the rows of album A's two songs are deleted.
    r = maintenance.DeleteSongs(work);
    EXPECT_EQ(r.mode, DeleteRowOnly);
    EXPECT_EQ(r.rowsDeleted, (QStringList{path("a/1.mp3"), path("a/2.mp3")}));
    EXPECT_EQ(allSongs(), QStringList{path("b/3.mp3")});
    // Album A lost its last song, so its master row goes and the UI is told about it.
    EXPECT_EQ(allAlbums(), QStringList{"0000000B"});
    EXPECT_EQ(ui.albums, QStringList{"0000000A"});
    EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));
    EXPECT_TRUE(QFileInfo::exists(path("a/2.mp3")));
    // Folder a still holds both files, so no folder is removed.
    EXPECT_TRUE(r.foldersRemoved.isEmpty());
    EXPECT_EQ(lib.deleteMode(), DeleteIdle);

    // No: rows and files go; the emptied folder is removed.
    showAlbum("0000000B");
    script.reply(AppHost::No);
    r = maintenance.DeleteSongs(work);
    EXPECT_EQ(r.mode, DeleteRowAndFile);
    EXPECT_EQ(r.filesTrashed, QStringList{path("b/3.mp3")});
    EXPECT_FALSE(QFileInfo::exists(path("b/3.mp3")));
    EXPECT_EQ(trashed(), QStringList{"3.mp3"});
    // The reported folder carries the trailing slash of the stored album directory.
    EXPECT_EQ(r.foldersRemoved, QStringList{path("b") + '/'});
    EXPECT_FALSE(QFileInfo::exists(path("b")));
    EXPECT_TRUE(allSongs().isEmpty());
    EXPECT_TRUE(allAlbums().isEmpty());
}

// With the song grid focused, only the selected row is deleted. The mode is passed in directly
// instead of being asked.
TEST_F(MaintenanceTest, DeletingOneOfSeveralSongsKeepsTheAlbum) {
    showAlbum("0000000A");
    view.kind = FocusedGridKind::SongGrid;
    view.selection = QStringList{path("a/2.mp3")};
    const DeleteReport r = maintenance.DeleteSongs(work, DeleteRowAndFile);
    EXPECT_EQ(r.rowsDeleted, QStringList{path("a/2.mp3")});
    EXPECT_EQ(allAlbums(), (QStringList{"0000000A", "0000000B"}));
    EXPECT_TRUE(r.albumsDeleted.isEmpty());
    EXPECT_TRUE(r.foldersRemoved.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path("a")));
    EXPECT_FALSE(QFileInfo::exists(path("a/2.mp3")));
    EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));
}

// cover.jpg has no row, but it keeps folder a from being empty once both songs are gone.
TEST_F(MaintenanceTest, FolderKeptWhenOtherFilesRemainAndStopEndsTheBatch) {
    ASSERT_TRUE(kvtest::writeAll(path("a/cover.jpg"), "jpg"));
    showAlbum("0000000A");
    // Escape during the first entry, and Yes to "Do you want to stop
    // processing files?": one song goes, then the batch ends.
    struct EscapeHost : kvtest::RecordingHost {
        // Sets the stop flag every time messages are pumped, as though Escape were pressed during
        // the loop.
        void PumpMessages() override { mainState().FStopRequested = true; }
    } escape;
    // setHost swaps the global host. It is restored before the assertions so that later calls go
    // back to the scripted host.
    setHost(&escape);
    DeleteReport r = maintenance.DeleteSongs(work, DeleteRowAndFile);
    setHost(&script);
    EXPECT_EQ(escape.questions, QStringList{"Do you want to stop processing files?"});
    EXPECT_TRUE(r.stopped);
    // Exactly one row was deleted before the stop took effect, leaving two of the three songs.
    EXPECT_EQ(r.rowsDeleted.size(), 1);
    EXPECT_EQ(allSongs().size(), 2);

    // The second run deletes A's remaining song, which empties the album and removes its row.
    r = maintenance.DeleteSongs(work, DeleteRowAndFile);
    EXPECT_EQ(r.albumsDeleted, QStringList{"0000000A"});
    EXPECT_TRUE(r.foldersRemoved.isEmpty()); // cover.jpg is still there
    EXPECT_TRUE(QFileInfo::exists(path("a/cover.jpg")));
}

// With master read-only, the call only shows a message; no row or file is touched.
TEST_F(MaintenanceTest, ReadOnlyLibraryDeletesNothing) {
    showAlbum("0000000A");
    lib.master().setReadOnly(true);
    const DeleteReport r = maintenance.DeleteSongs(work, DeleteRowAndFile);
    EXPECT_TRUE(r.rowsDeleted.isEmpty());
    EXPECT_TRUE(script.messages.contains("This library is in readonly mode!"));
    // Read-only mode is cleared again before the checks that follow.
    lib.master().setReadOnly(false);
    EXPECT_EQ(allSongs().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));
}

// Album C has a folder but no songs, so its songs cursor is empty when the album row is deleted.
TEST_F(MaintenanceTest, DeleteEmptyAlbumRow) {
    addAlbum("0000000C", "c", "Empty");
    showAlbum("0000000C");
    ASSERT_TRUE(lib.songs().isEmpty());
    const DeleteReport r = maintenance.DeleteCurrentAlbum();
    EXPECT_EQ(r.albumsDeleted, QStringList{"0000000C"});
    EXPECT_EQ(allAlbums(), (QStringList{"0000000A", "0000000B"}));
    // The master table stays open after its current row is deleted.
    EXPECT_TRUE(lib.master().isOpen());
}

// notes.txt sits between the two audio files in the listing but has no library row.
TEST_F(MaintenanceTest, FolderViewDeletesFilesRowsAndFolder) {
    ASSERT_TRUE(kvtest::writeAll(path("a/notes.txt"), "n"));
    view.kind = FocusedGridKind::FolderTree;
    view.files = QStringList{path("a/1.mp3"), path("a/notes.txt"), path("a/2.mp3")};

    // No: nothing happens.
    script.reply(AppHost::No);
    DeleteReport r = maintenance.DeleteFolder(work, path("a"));
    EXPECT_TRUE(r.cancelled);
    // The folder question includes the folder path after a blank line.
    EXPECT_EQ(script.questions, QStringList{"Delete the selected folder and files?\r\n\r\n" + path("a")});

    // Yes, then Cancel at "Change all files in this directory!": nothing is deleted.
    script.questions.clear();
    // Three-way questions take their answers from the queue and get Yes once it is empty. Two-way
    // questions get yes, except the stop prompt, so a stop request never ends the batch.
    struct Answers : kvtest::RecordingHost {
        QList<Answer> queue;
        Answer AskYesNoCancel(const QString& text) override {
            questions << text;
            return queue.isEmpty() ? Yes : queue.takeFirst();
        }
        bool AskYesNo(const QString& text) override {
            questions << text;
            return !text.startsWith("Do you want to stop");
        }
    } answers;
    setHost(&answers);
    // A single Cancel is queued and meets the first three-way question, so the second call ends
    // with nothing deleted.
    answers.queue = {AppHost::Cancel};
    r = maintenance.DeleteFolder(work, path("a"));
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));

    // Yes twice: the audio files and their rows go, then the folder with the rest.
    r = maintenance.DeleteFolder(work, path("a"));
    // The queue is now empty, so every question is answered Yes.
    EXPECT_FALSE(r.cancelled);
    // Only the two audio files had rows. notes.txt has none.
    EXPECT_EQ(r.rowsDeleted, (QStringList{path("a/1.mp3"), path("a/2.mp3")}));
    EXPECT_EQ(r.albumsDeleted, QStringList{"0000000A"});
    // fileRemoved is called once for each file that had a row, in listing order.
    EXPECT_EQ(ui.files, (QStringList{path("a/1.mp3"), path("a/2.mp3")}));
    // This folder is reported exactly as it was passed in, without a trailing slash.
    EXPECT_EQ(r.foldersRemoved, QStringList{path("a")});
    EXPECT_EQ(ui.treeChanges, 1);
    EXPECT_FALSE(QFileInfo::exists(path("a")));
    // The audio files are trashed one by one, and then folder a goes whole with notes.txt inside
    // it, which gives three trash entries.
    EXPECT_EQ(trashed(), (QStringList{"1.mp3", "2.mp3", "a"}));
    EXPECT_EQ(allSongs(), QStringList{path("b/3.mp3")});
    setHost(&script);
}

// extra.mp3 exists on disk but not in the library, so it can be trashed without a row being
// deleted.
TEST_F(MaintenanceTest, FileGridDeletesTheSelectedFiles) {
    ASSERT_TRUE(kvtest::writeAll(path("b/extra.mp3"), "x")); // not in the library
    view.kind = FocusedGridKind::FolderFiles;
    view.fileSel = QStringList{path("b/extra.mp3"), path("b/3.mp3")};
    script.reply(AppHost::No);
    // No cancels the deletion of the selected files.
    EXPECT_TRUE(maintenance.DeleteSelectedFiles(work).cancelled);
    EXPECT_TRUE(QFileInfo::exists(path("b/3.mp3")));

    script.reply(AppHost::Yes);
    const DeleteReport r = maintenance.DeleteSelectedFiles(work);
    // Both files are trashed in selection order, but only 3.mp3 had a row.
    EXPECT_EQ(r.filesTrashed, (QStringList{path("b/extra.mp3"), path("b/3.mp3")}));
    EXPECT_EQ(r.rowsDeleted, QStringList{path("b/3.mp3")});
    // B's only song is gone, so album B is removed.
    EXPECT_EQ(allAlbums(), QStringList{"0000000A"});
    // Unlike the album-view deletion in the first test, the file grid leaves the now-empty folder
    // in place.
    EXPECT_TRUE(QFileInfo::exists(path("b"))); // the folder stays
}

TEST_F(MaintenanceTest, DeadHistoryEntriesGo) {
    // The history table is in the playlist database, which has to be opened first.
    ASSERT_TRUE(lib.openPlaylistDatabase(dir.filePath("korvalune.dat")));
    const QStringList entries = {path("a/1.mp3"), "/no/such/drive/x.mp3", path("b/3.mp3"), path("gone.mp3"),
                                 "/no/such/drive/y.mp3"};
    // Of the five entries, three point at files that do not exist: two on a missing drive and one
    // never written.
    int n = 0;
    for (const QString& f : entries) {
        QVariantList v(songs::FieldCount + 1);
        v[songs::index] = "0000000A";
        v[songs::filename] = f;
        v[songs::volume] = 9999;
        v[songs::number] = ++n;
        ASSERT_TRUE(lib.history().append(v));
    }
    script.reply(AppHost::No);
    bool ok = false;
    // Answering No removes nothing, and all five entries remain.
    EXPECT_TRUE(maintenance.DeleteDeadHistory(true, &ok).isEmpty());
    EXPECT_EQ(script.questions, QStringList{"Clear all non existing songs from history?"});
    EXPECT_EQ(lib.history().recordCount(), 5);

    script.reply(AppHost::Yes);
    const QStringList removed = maintenance.DeleteDeadHistory(true, &ok);
    EXPECT_TRUE(ok);
    // The dead entries are returned in their table order, and the live ones stay in order.
    EXPECT_EQ(removed, (QStringList{"/no/such/drive/x.mp3", path("gone.mp3"), "/no/such/drive/y.mp3"}));
    QStringList left;
    for (int r = 0; r < lib.history().recordCount(); ++r)
        left << lib.history().valueAt(r, songs::filename).toString();
    EXPECT_EQ(left, (QStringList{path("a/1.mp3"), path("b/3.mp3")}));

    // A read-only history is left alone.
    lib.history().setReadOnly(true);
    // A read-only history returns nothing and sets ok to false.
    EXPECT_TRUE(maintenance.DeleteDeadHistory(false, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

// An album counts as incomplete when it lacks a year, genre, image, album title or artist, or has
// a rating of 0.
TEST_F(MaintenanceTest, NextIncompleteAlbum) {
    // Rebuild "master" with albums that differ in one field each.
    lib.master().setFiltered(false);
    // Empties master one row at a time, deleting the first row until none are left.
    while (!lib.master().isEmpty()) {
        lib.master().first();
        lib.master().deleteCurrent();
    }
    // A non-empty image value. Row 00000004 leaves its image empty.
    const QByteArray img("\xFF\xD8img", 5);
    struct Row {
        const char* key;
        const char* year;
        const char* genre;
        QByteArray image;
        const char* album;
        const char* artist;
        int rating;
    };
    const Row rows[] = {
        {"00000001", "2001", "Rock", img, "A", "X", 3}, // complete
        {"00000002", "", "Rock", img, "B", "X", 3},     // no year
        {"00000003", "2001", "Rock", img, "C", "X", 3}, // complete
        {"00000004", "2001", "Rock", {}, "D", "X", 3},  // no image
        {"00000005", "2001", "Rock", img, "E", "X", 0}, // rating 0
        {"00000006", "2001", "", img, "F", "X", 2},     // no genre
        {"00000007", "2001", "Rock", img, "", "X", 2},  // no album
        {"00000008", "2001", "Rock", img, "H", "", 2},  // no artist
        {"00000009", "2001", "Rock", img, "I", "X", 1}, // complete, last
    };
    for (const Row& r : rows) {
        QVariantList v(master::FieldCount);
        v[master::index] = r.key;
        v[master::year] = r.year;
        v[master::genre] = r.genre;
        v[master::image] = r.image;
        v[master::album] = r.album;
        v[master::artist] = r.artist;
        v[master::rating] = r.rating;
        ASSERT_TRUE(lib.master().append(v));
    }
    // Each pair holds a focused row and the expected result. The search starts after the focused
    // row: from row 1 it passes complete row 2 and stops at row 3, which has no image. There is no
    // wrap-around, so from row 7 or row 8 only complete rows remain and the result is -1.
    const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, -1}, {8, -1}};
    for (const auto& [focused, expected] : cases) {
        SCOPED_TRACE(focused);
        EXPECT_EQ(maintenance.SearchNextIncompleteAlbum(focused), expected);
        if (expected >= 0) {
            // A successful search moves the master cursor onto the found row.
            EXPECT_EQ(lib.master().text("index"), QString(rows[expected].key));
        }
    }
    // Nothing found: the current album stays.
    lib.master().moveTo(2);
    // Starting from row 8 finds nothing, and the cursor set just before stays on row 2.
    EXPECT_EQ(maintenance.SearchNextIncompleteAlbum(8), -1);
    EXPECT_EQ(lib.master().recNo(), 2);
}

// Songs that have no album title are searched for. Only rows 0 and 2 get titles, which leaves row
// 1 untitled.
TEST_F(MaintenanceTest, EmptyAlbumTitleSearch) {
    // With an empty filter, all three songs are in the songs cursor.
    lib.setSongsFilter("");
    // Songs in insertion order: 1 (no album), 2 (no album), 3 (no album); give 1 and 3 titles.
    lib.songs().moveTo(0);
    lib.songs().edit();
    lib.songs().setValue("album", "Tides");
    ASSERT_TRUE(lib.songs().post());
    lib.songs().moveTo(2);
    lib.songs().edit();
    lib.songs().setValue("album", "Harbour");
    ASSERT_TRUE(lib.songs().post());
    EXPECT_EQ(maintenance.SearchEmptyAlbum(0), 1);
    // Unlike the album search, the search starts at the focused row itself.
    EXPECT_EQ(maintenance.SearchEmptyAlbum(1), 1); // the focused row counts
    EXPECT_EQ(maintenance.SearchEmptyAlbum(2), -1);
    // A pending stop request makes the search return -1, and the request is cleared.
    mainState().FStopRequested = true; // Escape ends the search
    EXPECT_EQ(maintenance.SearchEmptyAlbum(0), -1);
    EXPECT_FALSE(mainState().FStopRequested);
}

// When no source root is given, as many leading directories are replaced as the target has. For
// example, "/media/usb2" has two, so "/media/usb1" becomes "/media/usb2", and "/srv" replaces
// "/data". When a source root is given, only paths under it change. Relative and empty paths come
// back unchanged.
TEST(MigratedPath, Rules) {
    struct Case {
        const char* path;
        const char* to;
        const char* from;
        const char* expected;
    };
    const Case cases[] = {
        {"/media/usb1/Music/x.mp3", "/media/usb2", "", "/media/usb2/Music/x.mp3"},
        {"/media/usb1/Music/", "/media/usb2/", "", "/media/usb2/Music/"},
        {"/media/usb1/", "/media/usb2/", "", "/media/usb2/"},
        {"/mnt/x.mp3", "/media/usb2/", "", "/mnt/x.mp3"},          // too shallow to hold a root of that depth
        {"/data/Music/x.mp3", "/srv", "", "/srv/Music/x.mp3"},
        {"/data/Music/x.mp3", "/", "", "/data/Music/x.mp3"},      // the root has nothing to replace
        {"/old/disk/Music/x.mp3", "/new", "/old/disk", "/new/Music/x.mp3"},
        {"/other/Music/x.mp3", "/new", "/old/disk", "/other/Music/x.mp3"},
        {"relative/x.mp3", "/new", "", "relative/x.mp3"},
        {"", "/new", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLibraryMaintenance::MigratedPath(c.path, c.to, c.from), QString(c.expected)) << c.path;
}

// The songs table and master directories are rewritten. History and playlist rows keep their old
// paths.
TEST_F(MaintenanceTest, MigrateRewritesAlbumsAndSongsOnly) {
    ASSERT_TRUE(lib.openPlaylistDatabase(dir.filePath("korvalune.dat")));
    QVariantList h(songs::FieldCount + 1);
    h[songs::index] = "0000000A";
    h[songs::filename] = path("a/1.mp3");
    h[songs::number] = 1;
    ASSERT_TRUE(lib.history().append(h));
    ASSERT_TRUE(lib.playlist().append(h));

    // Move the whole tree to a sibling root of the same depth.
    const QString oldRoot = dir.path();
    // The new root is a sibling of the old one, so both have the same directory depth.
    const QString newRoot = dir.path() + "-moved";
    QDir().mkpath(newRoot);
    QList<int> progress;
    // The callback collects only the first value it is given.
    const auto r = maintenance.MigrateLibrary(newRoot, oldRoot, [&](int v, int) { progress << v; });
    // Migration rewrites stored paths only, and no file was ever under the new root, so the folder
    // can go straight away.
    QDir(newRoot).removeRecursively();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.albums, 2);
    EXPECT_EQ(r.songs, 3);
    EXPECT_EQ(script.messages, QStringList{"Migration completed succesfully!"});
    EXPECT_EQ(allSongs(), (QStringList{newRoot + "/a/1.mp3", newRoot + "/a/2.mp3", newRoot + "/b/3.mp3"}));
    lib.master().setFiltered(false);
    EXPECT_EQ(lib.master().lookup("index", "0000000B", "directory").toString(), newRoot + "/b/");
    EXPECT_EQ(lib.history().valueAt(0, songs::filename).toString(), path("a/1.mp3"));
    EXPECT_EQ(lib.playlist().valueAt(0, songs::filename).toString(), path("a/1.mp3"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.contains(2 + 3)); // albums + songs × 1.03, rounded: 2 + 3
    // Migration leaves the songs cursor filtered.
    EXPECT_TRUE(lib.songs().filtered());
}

// The songs belong to album key 0000000C, which has no master row, so only song rows are involved.
TEST_F(MaintenanceTest, MigrateIsAllOrNothing) {
    // Two rows from the old root, the second of which would land on the path
    // of a song already under the new root: the unique index refuses it and
    // the first row keeps its old path too.
    const QString target = dir.path() + "/t";
    QDir().mkpath(target);
    // From /elsewhere, b/9.mp3 would move cleanly. a/1.mp3 would become target/a/1.mp3, which the
    // third row already holds, so the whole migration is undone.
    for (const QString& f : {QString("/elsewhere/b/9.mp3"), QString("/elsewhere/a/1.mp3"), target + "/a/1.mp3"}) {
        QVariantList v(songs::FieldCount);
        v[songs::index] = "0000000C";
        v[songs::filename] = f;
        v[songs::volume] = 9999;
        ASSERT_TRUE(lib.songs().append(v));
    }
    const QStringList before = allSongs();
    const auto r = maintenance.MigrateLibrary(target, "/elsewhere");
    EXPECT_FALSE(r.ok);
    // The error names the old path that could not be moved.
    EXPECT_NE(r.error.indexOf("/elsewhere/a/1.mp3"), -1) << r.error.toStdString();
    EXPECT_EQ(r.songs, 0);
    EXPECT_EQ(allSongs(), before);
    EXPECT_FALSE(script.messages.contains("Migration completed succesfully!"));
}

TEST_F(MaintenanceTest, MigrateWantsAnExistingRoot) {
    // An empty target, a missing folder and a file path are each refused with the same message.
    for (const QString& target : {QString(), path("missing"), path("a/1.mp3")}) {
        script.messages.clear();
        const auto r = maintenance.MigrateLibrary(target);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(script.messages, QStringList{"Please select a drive!"});
    }
    // The first song still has its original path, so nothing was migrated.
    EXPECT_EQ(allSongs().first(), path("a/1.mp3"));
}

} // namespace

// The files cannot leave their folder.
TEST_F(MaintenanceTest, FilesThatCannotGoToTheTrashKeepTheirRowsAndAreReported) {
    // While the folder is pinned, files cannot be moved out of it. The test is skipped where the
    // file system cannot do that.
    kvtest::PinnedFolder pinned(path("a"));
    if (!pinned.ok())
        GTEST_SKIP() << "the file system cannot pin a folder";
    struct Case {
        const char* what;
        // Storing the steps as std::function lets lambdas that capture the fixture share one
        // array.
        std::function<DeleteReport()> run;
    };
    const Case cases[] = {
        {"album view, rows and files",
         [&] {
             showAlbum("0000000A");
             // Each case sets its own grid kind because the cases run one after another on the
             // same fixture.
             view.kind = FocusedGridKind::AlbumList;
             return maintenance.DeleteSongs(work, DeleteRowAndFile);
         }},
        {"folder view, selected files",
         [&] {
             view.kind = FocusedGridKind::FolderFiles;
             view.fileSel = QStringList{path("a/1.mp3"), path("a/2.mp3")};
             return maintenance.DeleteSelectedFiles(work);
         }},
        {"folder view, the folder",
         [&] {
             view.kind = FocusedGridKind::FolderTree;
             view.files = QStringList{path("a/1.mp3"), path("a/2.mp3")};
             return maintenance.DeleteFolder(work, path("a"));
         }},
    };
    // Every case expects nothing to be deleted, so each starts from the untouched fixture state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Yes is queued for each case, so whatever question comes is answered in favour of
        // deleting.
        script.reply(AppHost::Yes);
        const DeleteReport r = c.run();
        EXPECT_TRUE(r.rowsDeleted.isEmpty());
        EXPECT_TRUE(r.filesTrashed.isEmpty());
        // Both files are reported as kept, in order, and their rows stay.
        EXPECT_EQ(r.filesKept, (QStringList{path("a/1.mp3"), path("a/2.mp3")}));
        // The error starts with the count of files that failed and lists their paths.
        EXPECT_TRUE(r.error.startsWith("2 file(s) could not be moved to the trash")) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(path("a/1.mp3")));
        EXPECT_TRUE(r.foldersRemoved.isEmpty());
        EXPECT_EQ(allSongs().size(), 3) << "every row stays with its file";
        EXPECT_EQ(allAlbums(), (QStringList{"0000000A", "0000000B"}));
        EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));
        EXPECT_TRUE(QFileInfo::exists(path("a/2.mp3")));
        EXPECT_TRUE(ui.files.isEmpty());
    }
    // Nothing reached the trash in any of the three cases.
    EXPECT_TRUE(trashed().isEmpty());
}

// Each case leaves every path unchanged and must be reported as a failure. No success message may
// appear.
TEST_F(MaintenanceTest, AMigrationThatChangesNothingIsNoSuccess) {
    struct Case {
        const char* what;
        QString to, from;
        const char* message;
    };
    const QString other = dir.path() + "-other";
    // The target has to exist; otherwise the call would stop at the "Please select a drive!" check
    // instead.
    QDir().mkpath(other);
    const Case cases[] = {
        {"to the root folder", "/", {}, "Cannot migrate to /"},
        {"from a root no path starts with", other, "/no/such/root", "Nothing was migrated"},
        {"to the root the paths already have", dir.path(), dir.path(), "Nothing was migrated"},
    };
    const QStringList before = allSongs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.messages.clear();
        const auto r = maintenance.MigrateLibrary(c.to, c.from);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(c.message)) << r.error.toStdString();
        // The only message shown is the error itself.
        EXPECT_EQ(script.messages, QStringList{r.error}) << "the failure is shown, no success";
        EXPECT_EQ(allSongs(), before);
    }
    // Removes the extra folder that was created beside the temporary directory.
    QDir(other).removeRecursively();
}
