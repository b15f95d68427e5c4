// Songs are files, and a file is its name's bytes: "song.mp3" and "Song.mp3"
// in one folder are two songs (on a volume that does not fold case).
#include "library/LibraryService.h"
#include "library/engine/Collation.h"
#include "library/engine/Database.h"
#include "platform/PathIdentity.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

using namespace kv;
using namespace kv::library;

namespace {

// The environment calls trashInside, and the deletion test below then expects removed files under
// xdg/Trash/files inside the environment's own path.
struct Env : kvtest::TempEnvironment {
    Env() { trashInside(); }
};

// Builds a complete songs record of FieldCount entries, leaving every field not set here empty;
// the title is the name without its last suffix, so "/m/A/song.mp3" gives "song".
QVariantList songRow(const QString& key, const QString& file) {
    QVariantList v(songs::FieldCount);
    v[songs::index] = key;
    v[songs::filename] = file;
    v[songs::title] = QFileInfo(file).completeBaseName();
    v[songs::tag] = "v2.3";
    return v;
}

// Builds a master record; the songs appended in these tests use the same key, "AAAA0001".
QVariantList albumRow(const QString& key, const QString& dir) {
    QVariantList v(master::FieldCount);
    v[master::index] = key;
    v[master::directory] = dir;
    v[master::album] = "Twins";
    return v;
}

// The statement SQLite keeps for an index of the library.
QString indexSql(const QString& file, const char* table, const char* index) {
    // Opens the file on a separate read-only connection and returns the CREATE statement that
    // SQLite stored for the index, or an empty string if the file cannot be opened, the statement
    // cannot be prepared or no such index exists.
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The stored name comes from sqliteIndexName, so the query matches the name the engine
        // gives the index; SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
        const QByteArray name = db::sqliteIndexName(table, index).toUtf8();
        if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE type='index' AND name=?", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        // Finalizing and closing are no-ops on a null handle, so these run on every path.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Volume facts are forgotten first, so the answer comes from this folder as it is now.
bool caseSensitiveFolder(const QString& folder) {
    platform::forgetVolumeFacts();
    return !platform::folderFoldsCase(folder);
}

} // namespace

TEST(FileNameIdentity, CaseTwinsAreTwoSongsFoundAndDeletedApart) {
    Env env;
    // On a volume that folds case the three twins would be one file, so the test cannot run there.
    if (!caseSensitiveFolder(env.dir.path()))
        GTEST_SKIP() << "the temporary folder folds case";
    const QString folder = env.path("m/A/");
    QDir().mkpath(folder);
    const QStringList names = {"song.mp3", "Song.mp3", "SONG.mp3", "other.mp3"};
    // Each file holds its own name as content, so later reads show which file survived.
    for (const QString& n : names)
        ASSERT_TRUE(kvtest::writeAll(folder + n, n.toUtf8()));

    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    ASSERT_TRUE(lib.master().append(albumRow("AAAA0001", folder)));
    for (const QString& n : names)
        ASSERT_TRUE(lib.songs().append(songRow("AAAA0001", folder + n))) << n.toStdString();
    // The very same name twice is still refused.
    QString error;
    // Only an exact repeat of a name is refused, and the error names the UNIQUE constraint.
    EXPECT_FALSE(lib.songs().append(songRow("AAAA0001", folder + "Song.mp3"), &error));
    EXPECT_TRUE(error.contains("UNIQUE")) << error.toStdString();
    // Filtering is turned off and the view refreshed so that the count covers all four appended
    // rows.
    lib.songs().setFiltered(false);
    lib.songs().refresh();
    EXPECT_EQ(lib.songs().recordCount(), 4);

    // Each name finds its own row; a name of no song finds none.
    struct Find {
        const char* name;
        bool found;
    };
    // "sOng.mp3" and "OTHER.mp3" differ from stored names only in case, and both must miss: a
    // look-up never falls back to a match that ignores case.
    const Find finds[] = {{"song.mp3", true}, {"Song.mp3", true}, {"SONG.mp3", true},
                          {"sOng.mp3", false}, {"OTHER.mp3", false}, {"other.mp3", true}};
    for (const Find& f : finds) {
        EXPECT_EQ(lib.findSong("filename", folder + f.name), f.found) << f.name;
        if (f.found) {
            EXPECT_EQ(lib.songs().text("filename"), folder + f.name) << f.name;
        }
        // A name with no row gives an empty string from lookupPath.
        EXPECT_EQ(lib.songs().lookupPath("filename", folder + f.name, "filename").toString(),
                  f.found ? folder + f.name : QString())
            << f.name;
    }

    // The view sorted by file name keeps the order people read: letters
    // without regard to case, twins next to each other.
    ASSERT_TRUE(lib.songs().setCurrentIndex("filename"));
    QStringList order;
    for (int r = 0; r < lib.songs().recordCount(); ++r)
        order << QFileInfo(lib.songs().valueAt(r, songs::filename).toString()).fileName();
    // "other" comes before the "song" group because letters compare without case; within the twins
    // the byte order decides, and 'S' (0x53) is below 's' (0x73), so "SONG", "Song", "song".
    EXPECT_EQ(order, (QStringList{"other.mp3", "SONG.mp3", "Song.mp3", "song.mp3"}));
    // The same when the view sorts by the file name column, either way.
    for (const bool descending : {false, true}) {
        // With no index the order comes only from the sort order, which must give the same
        // sequence, or its exact reverse when descending.
        ASSERT_TRUE(lib.songs().setCurrentIndex(QString()));
        ASSERT_TRUE(lib.songs().setSortOrder({{"filename", descending}}));
        QStringList sorted;
        for (int r = 0; r < lib.songs().recordCount(); ++r)
            sorted << QFileInfo(lib.songs().valueAt(r, songs::filename).toString()).fileName();
        QStringList want = order;
        if (descending)
            std::reverse(want.begin(), want.end());
        EXPECT_EQ(sorted, want) << descending;
    }
    ASSERT_TRUE(lib.songs().setSortOrder({}));

    // Deleting one twin with its file leaves the others, rows and files.
    lib.setDeleteMode(DeleteRowAndFile);
    ASSERT_TRUE(lib.findSong("filename", folder + "Song.mp3"));
    ASSERT_TRUE(lib.deleteCurrentSong());
    EXPECT_FALSE(QFile::exists(folder + "Song.mp3"));
    EXPECT_EQ(kvtest::readAll(folder + "song.mp3"), QByteArray("song.mp3"));
    EXPECT_EQ(kvtest::readAll(folder + "SONG.mp3"), QByteArray("SONG.mp3"));
    EXPECT_EQ(kvtest::readAll(env.path("xdg/Trash/files/Song.mp3")), QByteArray("Song.mp3"));
    EXPECT_FALSE(QFile::exists(env.path("xdg/Trash/files/song.mp3")));
    // The view is refreshed before counting so that the deleted row is gone from it.
    lib.songs().refresh();
    EXPECT_EQ(lib.songs().recordCount(), 3);
    EXPECT_FALSE(lib.findSong("filename", folder + "Song.mp3"));
    EXPECT_TRUE(lib.findSong("filename", folder + "song.mp3"));
    EXPECT_TRUE(lib.findSong("filename", folder + "SONG.mp3"));
}

TEST(FileNameIdentity, AnOlderLibraryGetsTheExactFileNameIndexWhenItOpens) {
    Env env;
    const QString file = env.path("old.edb");
    // A library as earlier versions made it: the file name index folded case.
    {
        db::Database d;
        d.setFileName(file);
        ASSERT_TRUE(d.open(true));
        ASSERT_TRUE(d.createTable(masterDef()));
        db::TableDef old = songsDef();
        // Rewrites only the file name index to the old options, which fold case.
        for (db::IndexDef& i : old.indexes)
            if (i.name == "filename")
                i.options = db::IndexPrimary | db::IndexUnique | db::IndexCaseInsensitive;
        ASSERT_TRUE(d.createTable(old));
        db::Table songsTable(d, "songs");
        ASSERT_TRUE(songsTable.open());
        ASSERT_TRUE(songsTable.append(songRow("AAAA0001", "/m/A/b.mp3")));
        ASSERT_TRUE(songsTable.append(songRow("AAAA0001", "/m/A/song.mp3")));
        // That index could not hold two names that differ in case alone.
        EXPECT_FALSE(songsTable.append(songRow("AAAA0001", "/m/A/Song.mp3")));
    }
    const QString before = indexSql(file, "songs", "filename");
    ASSERT_FALSE(before.isEmpty());
    // The old index has no BINARY collation, which is what the opening step must notice and
    // replace.
    EXPECT_FALSE(before.contains("BINARY")) << before.toStdString();

    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(file));
    // After opening, every index is present again and the file name index carries IndexExactText.
    EXPECT_TRUE(lib.hasAllIndexes());
    bool exact = false;
    for (const db::IndexDef& i : lib.libraryDatabase().indexes("songs"))
        if (i.name == "filename")
            exact = (i.options & db::IndexExactText) != 0;
    EXPECT_TRUE(exact);
    lib.songs().setFiltered(false);
    lib.songs().refresh();
    EXPECT_EQ(lib.songs().recordCount(), 2);
    // With the new index a case twin is accepted, while an exact repeat of a stored name is still
    // refused.
    EXPECT_TRUE(lib.songs().append(songRow("AAAA0001", "/m/A/Song.mp3")));
    EXPECT_FALSE(lib.songs().append(songRow("AAAA0001", "/m/A/song.mp3")));
    lib.songs().refresh();
    EXPECT_EQ(lib.songs().recordCount(), 3);
    lib.closeLibrary();
    const QString after = indexSql(file, "songs", "filename");
    // The rebuilt index compares with KVNOCASE and then with BINARY, so twins are ordered but kept
    // apart.
    EXPECT_TRUE(after.contains("COLLATE KVNOCASE")) << after.toStdString();
    EXPECT_TRUE(after.contains("COLLATE BINARY")) << after.toStdString();

    // Opened again, the library is in its present form: nothing is rebuilt.
    LibraryService second;
    // The upgraded file already has the current index, so a second open finds nothing to rebuild.
    ASSERT_TRUE(second.openLibrary(file));
    EXPECT_TRUE(second.hasAllIndexes());
}

// The standard sqlite3 shell checks a library once the collation extension
// the build makes is loaded, and cannot without it.
TEST(FileNameIdentity, TheSqliteShellChecksALibraryWithTheCollationExtension) {
    const QString shell = QStandardPaths::findExecutable("sqlite3");
    if (shell.isEmpty())
        GTEST_SKIP() << "no sqlite3 shell on this machine (package sqlite3)";
    const QString extension = kvtest::binDir() + "libkvcollation";
    // The path is given to .load without the ".so" suffix, which the shell adds itself when
    // loading an extension.
    ASSERT_TRUE(QFile::exists(extension + ".so"));
    Env env;
    const QString file = env.path("lib.edb");
    {
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(file));
        ASSERT_TRUE(lib.master().append(albumRow("AAAA0001", "/m/Caf\u00e9/")));
        for (const char* n : {"/m/Caf\u00e9/song.mp3", "/m/Caf\u00e9/Song.mp3", "/m/\u00c9mile/x.mp3", "/m/a.mp3"})
            ASSERT_TRUE(lib.songs().append(songRow("AAAA0001", QString::fromUtf8(n))));
        // The playlist database is opened and closed as well, since the shell also checks
        // korvalune.dat below.
        ASSERT_TRUE(lib.openPlaylistDatabase());
        lib.closeLibrary();
        lib.closePlaylistDatabase();
    }
    // Runs the shell in batch mode, with each command as its own argument, waits up to sixty
    // seconds and returns the exit code with standard output and standard error joined.
    const auto run = [&](const QString& db, const QStringList& commands) {
        QProcess p;
        p.start(shell, QStringList{"-batch", db} + commands);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    for (const QString& db : {file, env.path("korvalune.dat")}) {
        const auto with = run(db, {".load " + extension, "PRAGMA integrity_check"});
        EXPECT_EQ(with.first, 0) << with.second.toStdString();
        EXPECT_EQ(with.second.trimmed(), "ok") << db.toStdString();
    }
    // Without the extension the shell cannot use the KVNOCASE collation, so the check fails and
    // says why.
    const auto without = run(file, {"PRAGMA integrity_check"});
    EXPECT_NE(without.first, 0);
    EXPECT_TRUE(without.second.contains("no such collation sequence: KVNOCASE")) << without.second.toStdString();

    // The loaded collation orders and compares as the program does.
    const auto ordered = run(file, {".load " + extension,
                                    "SELECT filename FROM songs ORDER BY filename COLLATE KVNOCASE, filename"});
    EXPECT_EQ(ordered.second.split('\n', Qt::SkipEmptyParts),
              (QStringList{"/m/a.mp3", QString::fromUtf8("/m/Caf\u00e9/Song.mp3"),
                           QString::fromUtf8("/m/Caf\u00e9/song.mp3"), QString::fromUtf8("/m/\u00c9mile/x.mp3")}));
    const auto like = run(file, {".load " + extension, "SELECT count(*) FROM songs WHERE kv_like('%SONG.MP3', filename)"});
    EXPECT_EQ(like.second.trimmed(), "2");
}
