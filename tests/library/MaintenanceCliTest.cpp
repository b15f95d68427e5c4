/*
 * Tests the "library" maintenance commands (delete, migrate, dead-history) by running the program
 * as a child process against a library built in a temporary folder. Each test's SetUp writes two
 * albums and three songs, with real files, then closes the library. cli() adds the data, library
 * and xdg paths to the arguments and parses standard output as JSON. Tests check the exit code (0
 * done, 1 refused or failed, 2 bad usage), the JSON report and the files on disk. They then reopen
 * the library to see which rows remain. Any library a test opens itself is closed before the next
 * command runs.
 */
#include "app/AppContext.h"
#include "library/LibraryService.h"
#include "platform/PathIdentity.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::library;

namespace {

// Result of one run: the exit code (-1 until set), standard output read as a JSON object, and
// standard error as text.
struct CliRun {
    int code = -1;
    QJsonObject json;
    QString err;
};

// Every run points at <dir>/data and <dir>/lib.edb and passes <dir>/xdg to runCli; the tests find
// trashed files under xdg/Trash/files.
CliRun cli(const QTemporaryDir& dir, const QStringList& args) {
    const kvtest::CliRun r = kvtest::runCli(
        QStringList{"--data-dir", dir.filePath("data"), "--library", dir.filePath("lib.edb")} + args, dir.filePath("xdg"));
    return {r.code, r.json().object(), QString::fromUtf8(r.err)};
}

// A value that is not an array gives an empty list, since QJsonValue::toArray returns an empty
// array for it.
QStringList strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& e : v.toArray())
        out << e.toString();
    return out;
}

// Albums Tides (two songs in "a") and Harbour (one song in "b"), with files.
class MaintenanceCliTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        QDir().mkpath(dir.filePath("a"));
        QDir().mkpath(dir.filePath("b"));
        // Local, so the library is closed when SetUp returns, before any command opens the same
        // file.
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(dir.filePath("lib.edb")));
        const auto album = [&](const char* key, const char* folder, const char* title) {
            QVariantList v(master::FieldCount);
            v[master::index] = key;
            // The trailing slash matters: the folder removed in DeleteByFilter is reported as
            // path("b") followed by '/'.
            v[master::directory] = dir.filePath(folder) + '/';
            v[master::album] = title;
            ASSERT_TRUE(lib.master().append(v));
        };
        album("0000000A", "a", "Tides");
        album("0000000B", "b", "Harbour");
        const auto song = [&](const char* key, const char* rel, const char* title) {
            ASSERT_TRUE(kvtest::writeAll(dir.filePath(rel), "audio"));
            QVariantList v(songs::FieldCount);
            v[songs::index] = key;
            v[songs::filename] = dir.filePath(rel);
            v[songs::album] = title;
            v[songs::volume] = 9999;
            ASSERT_TRUE(lib.songs().append(v));
        };
        song("0000000A", "a/1.mp3", "Tides");
        song("0000000A", "a/2.mp3", "Tides");
        song("0000000B", "b/3.mp3", "Harbour");
    }
    QString path(const QString& rel) const { return dir.filePath(rel); }
};

// Three runs on one library: refused without --yes, rows only, then rows and files, each starting
// from the previous run's state.
TEST_F(MaintenanceCliTest, DeleteByFilter) {
    // Without --yes nothing is deleted.
    CliRun r = cli(dir, {"library", "delete", "--filter", "album='Tides'"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("--yes")) << r.err.toStdString();

    r = cli(dir, {"library", "delete", "--filter", "album='Tides'", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(strings(r.json["deleted"]), (QStringList{path("a/1.mp3"), path("a/2.mp3")}));
    EXPECT_EQ(strings(r.json["albumsDeleted"]), QStringList{"0000000A"});
    // Harbour's album and song are all that remain: albums 1 and songs 1.
    EXPECT_EQ(r.json["albums"].toInt(), 1);
    EXPECT_EQ(r.json["songs"].toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3"))); // rows only

    r = cli(dir, {"library", "delete", "--filter", "album='Harbour'", "--with-files", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(strings(r.json["filesTrashed"]), QStringList{path("b/3.mp3")});
    // Trashing b's only file leaves folder b empty, so it is removed too.
    EXPECT_EQ(strings(r.json["foldersRemoved"]), QStringList{path("b") + '/'});
    EXPECT_FALSE(QFileInfo::exists(path("b/3.mp3")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("xdg/Trash/files/3.mp3")));
    EXPECT_EQ(r.json["songs"].toInt(), 0);
}

TEST_F(MaintenanceCliTest, DeletingOneOfTwoNamesThatDifferInCaseLeavesTheOther) {
    kv::platform::forgetVolumeFacts();
    // On a case-folding folder twin.mp3 and Twin.mp3 would be one file, so the test cannot hold
    // there.
    if (kv::platform::folderFoldsCase(dir.path()))
        GTEST_SKIP() << "the temporary folder folds case";
    {
        LibraryService lib;
        ASSERT_TRUE(lib.openLibrary(path("lib.edb")));
        for (const auto& [rel, title] : {std::pair{"a/twin.mp3", "Low"}, std::pair{"a/Twin.mp3", "High"}}) {
            ASSERT_TRUE(kvtest::writeAll(path(rel), QByteArray(title)));
            QVariantList v(songs::FieldCount);
            v[songs::index] = "0000000A";
            v[songs::filename] = path(rel);
            v[songs::album] = "Tides";
            v[songs::title] = title;
            v[songs::volume] = 9999;
            ASSERT_TRUE(lib.songs().append(v));
        }
    }
    const CliRun r = cli(dir, {"library", "delete", "--filter", "title='High'", "--with-files", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(strings(r.json["deleted"]), QStringList{path("a/Twin.mp3")});
    EXPECT_EQ(strings(r.json["filesTrashed"]), QStringList{path("a/Twin.mp3")});
    EXPECT_EQ(kvtest::readAll(path("a/twin.mp3")), QByteArray("Low"));
    EXPECT_FALSE(QFileInfo::exists(path("a/Twin.mp3")));
    EXPECT_EQ(kvtest::readAll(dir.filePath("xdg/Trash/files/Twin.mp3")), QByteArray("High"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("xdg/Trash/files/twin.mp3")));
    // Three songs from SetUp plus the two twins, minus the one deleted, gives 4.
    EXPECT_EQ(r.json["songs"].toInt(), 4);

    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(path("lib.edb")));
    // Turns the filter off so the lookups can reach every row.
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().lookupPath("filename", path("a/twin.mp3"), "title").toString(), "Low");
    // An invalid value means no row has that file name.
    EXPECT_FALSE(lib.songs().lookupPath("filename", path("a/Twin.mp3"), "title").isValid());
}

// Exit 2 covers a missing --filter, --filter with no value and an extra argument. A filter that
// fails to parse exits 1 with a message.
TEST_F(MaintenanceCliTest, DeleteUsageAndBadFilters) {
    EXPECT_EQ(cli(dir, {"library", "delete", "--yes"}).code, 2);
    EXPECT_EQ(cli(dir, {"library", "delete", "--filter"}).code, 2);
    EXPECT_EQ(cli(dir, {"library", "delete", "--filter", "album='x'", "extra", "--yes"}).code, 2);
    const CliRun bad = cli(dir, {"library", "delete", "--filter", "album=='x' or", "--yes"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(bad.err.isEmpty());
    // A filter matching nothing deletes nothing.
    const CliRun none = cli(dir, {"library", "delete", "--filter", "album='Nope'", "--yes"});
    EXPECT_EQ(none.code, 0);
    // Nothing matched, so all three songs are still there.
    EXPECT_EQ(none.json["songs"].toInt(), 3);
    EXPECT_TRUE(strings(none.json["deleted"]).isEmpty());
}

TEST_F(MaintenanceCliTest, Migrate) {
    const QString target = dir.filePath("moved");
    QDir().mkpath(target);
    // Rows whose paths start with dir.path() are rewritten under target, e.g. <dir>/b/3.mp3
    // becomes <dir>/moved/b/3.mp3; both albums and all three songs change.
    CliRun r = cli(dir, {"library", "migrate", "--to", target, "--from", dir.path()});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json["albumsMigrated"].toInt(), 2);
    EXPECT_EQ(r.json["songsMigrated"].toInt(), 3);
    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(path("lib.edb")));
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().lookup("index", "0000000B", "filename").toString(), target + "/b/3.mp3");
    // Closed so the next command can open the library.
    lib.closeLibrary();

    // A target folder that does not exist is refused with exit 1; migrate with no --to is a usage
    // error (2).
    r = cli(dir, {"library", "migrate", "--to", dir.filePath("missing")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Please select a drive!"));
    EXPECT_EQ(cli(dir, {"library", "migrate"}).code, 2);
}

TEST_F(MaintenanceCliTest, DeadHistory) {
    {
        LibraryService lib;
        // The data folder with a trailing slash, the same folder the command gets through
        // --data-dir.
        kv::mainState().FDataFolder = dir.filePath("data") + '/';
        QDir().mkpath(dir.filePath("data"));
        ASSERT_TRUE(lib.openPlaylistDatabase(dir.filePath("data/korvalune.dat")));
        int n = 0;
        // Only the middle path does not exist; numbers run 1 to 3.
        for (const QString& f : {path("a/1.mp3"), QString("/no/such/x.mp3"), path("b/3.mp3")}) {
            QVariantList v(songs::FieldCount + 1);
            v[songs::index] = "0000000A";
            v[songs::filename] = f;
            v[songs::number] = ++n;
            ASSERT_TRUE(lib.history().append(v));
        }
    }
    CliRun r = cli(dir, {"library", "dead-history"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Clear all non existing songs from history?"));

    r = cli(dir, {"library", "dead-history", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(strings(r.json["removed"]), QStringList{"/no/such/x.mp3"});
    // Of the three history rows, two remain.
    EXPECT_EQ(r.json["history"].toInt(), 2);
}

} // namespace

TEST_F(MaintenanceCliTest, FailuresExitWithOneAndSaySo) {
    struct Case {
        const char* what;
        QStringList args;
        bool pinned; // the songs' folder holds on to its files
        const char* message;
    };
    const Case cases[] = {
        {"files that cannot go to the trash",
         {"library", "delete", "--filter", "album = 'Tides'", "--with-files", "--yes"},
         true,
         "2 file(s) could not be moved to the trash"},
        {"a migration to the root folder", {"library", "migrate", "--to", "/"}, false, "Cannot migrate to /"},
        {"a migration that changes nothing",
         {"library", "migrate", "--to", dir.path(), "--from", dir.path()},
         false,
         "Nothing was migrated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pinned once per case, released at once for cases that do not need it; a pinned case is
        // skipped where pinning fails.
        kvtest::PinnedFolder pinned(path("a"));
        if (!c.pinned)
            pinned.release();
        else if (!pinned.ok())
            continue; // the file system cannot pin a folder
        const kvtest::CliRun r = kvtest::runCli(
            QStringList{"--data-dir", path("data"), "--library", path("lib.edb")} + c.args, path("xdg"));
        // Released right after the run, so the checks below and the next case find the folder
        // free.
        pinned.release();
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromLatin1(c.message))) << r.err.toStdString();
        // The message must appear once, not be repeated.
        EXPECT_EQ(QString::fromUtf8(r.err).count(QString::fromLatin1(c.message)), 1) << "said once";
        LibraryService lib;
        ASSERT_TRUE(lib.openLibrary(path("lib.edb")));
        lib.songs().setFiltered(false);
        // A failed command leaves every row in place, and b/3.mp3 keeps its original path.
        EXPECT_EQ(lib.songs().recordCount(), 3) << "every row stays";
        EXPECT_EQ(lib.songs().lookup("index", "0000000B", "filename").toString(), path("b/3.mp3"));
        lib.closeLibrary();
        EXPECT_TRUE(QFileInfo::exists(path("a/1.mp3")));
    }
}
