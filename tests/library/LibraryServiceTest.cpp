/*
 * Tests LibraryService inside the test process: the table definitions, creating, opening, saving
 * and clearing libraries, read-only access to a library another service holds, the remembered
 * album, shortcuts, song deletion, compact and repair, the playlist database, and the reset of
 * lastError. RecordingUi takes the place of LibraryUi, and Env pairs it with a TempEnvironment
 * whose settings, host answers and recorded host questions and messages the tests set and read.
 * fill() writes the same two albums and three songs in one transaction. Most tests give the
 * service the recording UI only where they check its status lines, caption or file choice.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/engine/Database.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>
#include <unistd.h>

using namespace kv;
using namespace kv::library;

namespace {

// Only panel 0 texts are kept, in the order they arrive. The caption holds the last one set, and
// chooseLibraryFile ignores its argument and returns whatever the test put in choose, which is
// empty unless set.
class RecordingUi : public LibraryUi {
public:
    QStringList panel0;
    QString caption;
    QString choose;
    void setStatus(int panel, const QString& text) override {
        if (panel == 0)
            panel0 << text;
    }
    void setCaption(const QString& text) override { caption = text; }
    QString chooseLibraryFile(const QString&) override { return choose; }
};

// A temporary data folder whose trash stays inside it.
struct Env : kvtest::TempEnvironment {
    RecordingUi ui;
    Env() { trashInside(); }
};

// Fields not set stay invalid. The title is the file's base name, so "/m/A/1.mp3" gives "1", and
// volume is always 9999.
QVariantList song(const QString& key, const QString& file, const QString& album) {
    QVariantList v(songs::FieldCount);
    v[songs::index] = key;
    v[songs::filename] = file;
    v[songs::album] = album;
    v[songs::title] = QFileInfo(file).baseName();
    v[songs::volume] = 9999;
    v[songs::tag] = "v2.3";
    return v;
}

// Only the key, directory and album title are filled in; every other master field stays invalid.
QVariantList album(const QString& key, const QString& dir, const QString& title) {
    QVariantList v(master::FieldCount);
    v[master::index] = key;
    v[master::directory] = dir;
    v[master::album] = title;
    return v;
}

// The rows are album AAAA0001 with two songs under root/A/ and album AAAA0002 with one song under
// root/B/. ASSERT_TRUE in a void helper only returns from fill, so a failure here does not stop
// the calling test by itself.
void fill(LibraryService& lib, const QString& root) {
    db::Transaction tx = lib.libraryDatabase().transaction();
    ASSERT_TRUE(lib.master().append(album("AAAA0001", root + "/A/", "First")));
    ASSERT_TRUE(lib.master().append(album("AAAA0002", root + "/B/", "Second")));
    ASSERT_TRUE(lib.songs().append(song("AAAA0001", root + "/A/1.mp3", "First")));
    ASSERT_TRUE(lib.songs().append(song("AAAA0001", root + "/A/2.mp3", "First")));
    ASSERT_TRUE(lib.songs().append(song("AAAA0002", root + "/B/1.mp3", "Second")));
    ASSERT_TRUE(tx.commit());
}

// Returns the field names in the order the definition holds them, which the schema test compares
// positionally.
QStringList fieldNames(const db::TableDef& d) {
    QStringList out;
    for (const auto& f : d.fields)
        out << f.name;
    return out;
}

} // namespace

TEST(LibrarySchema, TablesCarryTheirFieldsInOrderWithSizes) {
    // Twelve master fields, listed in their stored order.
    EXPECT_EQ(fieldNames(masterDef()), (QStringList{"index", "image", "organized", "directory", "album", "artist",
                                                    "genre", "mood", "group", "rating", "discs", "year"}));
    const QStringList songFields = fieldNames(songsDef());
    // The songs table has 32 fields: index at 0, bitrate at 13, accessed at 29 and tag last at 31.
    // Playlist and history add a 33rd field, "number", after all of them.
    ASSERT_EQ(songFields.size(), 32);
    EXPECT_EQ(songFields.front(), "index");
    EXPECT_EQ(songFields[13], "bitrate");
    EXPECT_EQ(songFields[29], "accessed");
    EXPECT_EQ(songFields.back(), "tag");
    EXPECT_EQ(fieldNames(playlistDef()), songFields + QStringList{"number"});
    EXPECT_EQ(fieldNames(historyDef()), songFields + QStringList{"number"});
    EXPECT_TRUE(songsDef().fields[0].required);
    // Field 1 of songs is filename, with size 260. Field 10 of master is discs, with size 2, and
    // the last songs field, tag, has size 4.
    EXPECT_EQ(songsDef().fields[1].size, 260);
    EXPECT_EQ(masterDef().fields[10].size, 2);
    EXPECT_EQ(songsDef().fields[31].size, 4);
    EXPECT_TRUE(historyDef().indexes.empty());
}

TEST(Library, NewLibraryHasBothTablesTheirIndexesAndTheCaption) {
    Env env;
    LibraryService lib(&env.ui);
    // The name ends in .txt, but the library is created as music.edb, which the file name,
    // caption, settings and main state all show.
    ASSERT_TRUE(lib.newLibrary(env.path("music.txt")));
    EXPECT_EQ(lib.libraryFile(), env.path("music.edb"));
    EXPECT_TRUE(lib.master().isOpen());
    EXPECT_TRUE(lib.songs().isOpen());
    EXPECT_TRUE(lib.hasAllIndexes());
    EXPECT_EQ(env.ui.caption, "korvalune - music.edb");
    EXPECT_EQ(env.settings.get(keys::LastDatabase), env.path("music.edb"));
    EXPECT_EQ(mainState().LibraryFile, env.path("music.edb"));
    EXPECT_FALSE(mainState().FLoading);
    // Before any album is chosen "songs" matches nothing.
    fill(lib, env.path("m"));
    // Before any album is chosen the songs filter is album='!', which matches none of the three
    // songs. After master().first(), showAlbumSongs gives the first album's 2 songs.
    EXPECT_EQ(lib.songs().filter(), "album='!'");
    lib.songs().refresh();
    EXPECT_EQ(lib.songs().recordCount(), 0);
    ASSERT_TRUE(lib.master().first());
    ASSERT_TRUE(lib.showAlbumSongs());
    EXPECT_EQ(lib.songs().recordCount(), 2);

    // A "new" over the open library is refused without a question, whatever
    // the name reaches it by (another spelling of the path, a hard link).
    env.host.answer = true;
    ASSERT_TRUE(QFile::link(env.path("music.edb"), env.path("link.edb")));
    ASSERT_EQ(::link(QFile::encodeName(env.path("music.edb")).constData(),
                     QFile::encodeName(env.path("hard.edb")).constData()),
              0);
    // The five names reach the open file by the exact path, without an extension, with "./" and a
    // .txt extension, by symbolic link and by hard link. Each must fail with "open library" in the
    // error and leave the open library and its 2 albums untouched.
    for (const QString& name : {env.path("music.edb"), env.path("music"), env.path("./music.txt"),
                                env.path("link.edb"), env.path("hard.edb")}) {
        const qsizetype asked = env.host.questions.size();
        EXPECT_FALSE(lib.newLibrary(name)) << name.toStdString();
        EXPECT_EQ(env.host.questions.size(), asked) << name.toStdString();
        EXPECT_TRUE(lib.lastError().contains("open library")) << lib.lastError().toStdString();
        EXPECT_EQ(lib.libraryFile(), env.path("music.edb"));
        EXPECT_TRUE(lib.isLibraryOpen());
        EXPECT_EQ(lib.master().recordCount(), 2);
    }

    // Another existing file is replaced only on Yes; No keeps it.
    {
        // This service closes at the end of the block, so other.edb is free by the time lib tries
        // to replace it.
        LibraryService other;
        ASSERT_TRUE(other.newLibrary(env.path("other.edb")));
        fill(other, env.path("o"));
    }
    // The bytes are saved to prove that answering No leaves the file byte for byte as it was.
    const QByteArray otherBytes = kvtest::readAll(env.path("other.edb"));
    env.host.answer = false;
    EXPECT_FALSE(lib.newLibrary(env.path("other.edb")));
    EXPECT_EQ(env.host.questions.back(), "Overwrite the existing file?");
    EXPECT_EQ(kvtest::readAll(env.path("other.edb")), otherBytes);
    EXPECT_EQ(lib.master().recordCount(), 2);
    env.host.answer = true;
    // On Yes the file is replaced by a fresh library: 0 albums, where the service in the block
    // above had written 2.
    ASSERT_TRUE(lib.newLibrary(env.path("other.edb")));
    EXPECT_EQ(lib.libraryFile(), env.path("other.edb"));
    EXPECT_EQ(lib.master().recordCount(), 0);
    // The library that was open is as it was.
    LibraryService first;
    // Switching away left music.edb with its 2 albums.
    ASSERT_TRUE(first.openLibrary(env.path("music.edb")));
    EXPECT_EQ(first.master().recordCount(), 2);
}

TEST(Library, LostIndexesAreRebuiltWhenTheLibraryOpens) {
    Env env;
    {
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
        fill(lib, env.path("m"));
        // Both tables lose their indexes in the first service, which then closes at the end of the
        // block.
        ASSERT_TRUE(lib.libraryDatabase().dropAllIndexes("songs"));
        ASSERT_TRUE(lib.libraryDatabase().dropAllIndexes("master"));
        EXPECT_FALSE(lib.hasAllIndexes());
    }
    LibraryService lib(&env.ui);
    ASSERT_TRUE(lib.openLibrary(env.path("lib.edb")));
    EXPECT_TRUE(lib.hasAllIndexes());
    // Rebuilding reports "Updating index... N%" on panel 0. The last report is 100%, and every
    // report has one to three digits before the percent sign.
    const QStringList progress = env.ui.panel0.filter("Updating index... ");
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.back(), "Updating index... 100%");
    for (const QString& p : progress)
        EXPECT_TRUE(QRegularExpression("^Updating index\\.\\.\\. \\d{1,3}%$").match(p).hasMatch()) << p.toStdString();
    EXPECT_EQ(lib.master().recordCount(), 2);
}

TEST(Library, AFileWithoutTablesGetsEmptyTables) {
    Env env;
    // SQLite takes a zero-length file as an empty database, so opening it is expected to create
    // both tables.
    ASSERT_TRUE(kvtest::writeAll(env.path("empty.edb"), QByteArray()));
    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(env.path("empty.edb")));
    EXPECT_TRUE(lib.libraryDatabase().tableExists("master"));
    EXPECT_TRUE(lib.libraryDatabase().tableExists("songs"));
    EXPECT_EQ(lib.master().recordCount(), 0);
}

TEST(Library, ANonDatabaseFileIsReportedAndLeftAlone) {
    Env env;
    const QByteArray text = "[Settings]\nnot a library\n";
    ASSERT_TRUE(kvtest::writeAll(env.path("notes.edb"), text));
    LibraryService lib(&env.ui);
    // A text file is refused with "is not a database" both in lastError and on panel 0, and its
    // bytes stay unchanged.
    EXPECT_FALSE(lib.openLibrary(env.path("notes.edb")));
    EXPECT_TRUE(lib.lastError().contains("is not a database"));
    EXPECT_TRUE(env.ui.panel0.back().contains("is not a database"));
    EXPECT_EQ(kvtest::readAll(env.path("notes.edb")), text);
}

TEST(Library, ClosingRemembersTheAlbumAndOpeningShowsItAgain) {
    Env env;
    {
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
        fill(lib, env.path("m"));
        lib.master().refresh();
        ASSERT_TRUE(lib.findAlbum("index", "AAAA0002"));
        lib.closeLibrary();
    }
    // Closing stores the current album's key in the "Last albums" section under the library's
    // path.
    EXPECT_EQ(env.settings.file().readString("Last albums", env.path("lib.edb")), "AAAA0002");
    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(env.path("lib.edb")));
    EXPECT_EQ(lib.master().text("index"), "AAAA0002");
    // The album of a just finished import wins over the remembered one.
    lib.setLastImportAlbumKey("AAAA0001");
    ASSERT_TRUE(lib.openMaster());
    EXPECT_EQ(lib.master().text("index"), "AAAA0001");
    // An unknown key falls back to the first album.
    env.settings.file().writeString("Last albums", env.path("lib.edb"), "FFFFFFFF");
    lib.closeMaster();
    // The unknown key is written again after closeMaster, so this is the value openMaster reads.
    // It must fall back to row 0.
    env.settings.file().writeString("Last albums", env.path("lib.edb"), "FFFFFFFF");
    ASSERT_TRUE(lib.openMaster());
    EXPECT_EQ(lib.master().recNo(), 0);
}

TEST(Library, ALibraryHeldElsewhereIsReadOnlyWithTheQuestionAndMessages) {
    Env env;
    LibraryService owner;
    ASSERT_TRUE(owner.newLibrary(env.path("held.edb")));
    // Both libraries are created by the owner, which then holds held.edb while other.edb stays
    // free for the later Yes case.
    ASSERT_TRUE(owner.newLibrary(env.path("other.edb")));
    ASSERT_TRUE(owner.openLibrary(env.path("held.edb")));

    env.host.answer = false; // NO: continue read-only
    LibraryService second(&env.ui);
    ASSERT_TRUE(second.openLibrary(env.path("held.edb")));
    EXPECT_TRUE(second.isReadOnly());
    ASSERT_FALSE(env.host.questions.isEmpty());
    EXPECT_EQ(env.host.questions.back(),
              "This library can only be opened in readonly mode!\r\nPress YES to open another library, NO to continue!");
    EXPECT_TRUE(mainState().FReadOnlyAsked);
    // A read-only library refuses writes through checkWritable, which shows the readonly message,
    // and through deleteCurrentSong.
    EXPECT_FALSE(second.checkWritable());
    EXPECT_EQ(env.host.messages.back(), "This library is in readonly mode!");
    EXPECT_FALSE(second.deleteCurrentSong());

    // YES: the user picks another library, which opens writable.
    env.host.answer = true;
    env.ui.choose = env.path("other.txt");
    kvtest::writeAll(env.path("other.txt"), "");
    LibraryService third(&env.ui);
    ASSERT_TRUE(third.openLibrary(env.path("held.edb")));
    EXPECT_EQ(third.libraryFile(), env.path("other.edb"));
    EXPECT_FALSE(third.isReadOnly());
    EXPECT_TRUE(third.checkWritable());
}

TEST(Library, ASecondServiceOnAHeldLibraryOpensItReadOnlyWithItsRows) {
    Env env;
    env.host.answer = false; // NO to the read-only question: continue
    LibraryService owner(&env.ui);
    ASSERT_TRUE(owner.newLibrary(env.path("held.edb")));
    fill(owner, env.path("m"));
    // The owner keeps the master open while the second service opens the same file.
    ASSERT_TRUE(owner.openMaster());

    LibraryService second(&env.ui);
    ASSERT_TRUE(second.openLibrary(env.path("held.edb")));
    // Whatever openLibrary answers, the service says the same.
    EXPECT_TRUE(second.isLibraryOpen());
    EXPECT_TRUE(second.isReadOnly());
    EXPECT_EQ(second.libraryFile(), env.path("held.edb"));
    EXPECT_EQ(second.master().recordCount(), 2);
    // The read-only service can still move through its rows: locate finds the second album, and
    // showAlbumSongs gives that album's single song.
    ASSERT_TRUE(second.master().locate("index", "AAAA0002"));
    EXPECT_EQ(second.master().text("album"), "Second");
    ASSERT_TRUE(second.showAlbumSongs());
    EXPECT_EQ(second.songs().recordCount(), 1);
    EXPECT_FALSE(second.checkWritable());
    EXPECT_FALSE(second.deleteCurrentSong());

    // The holder goes on writing; the reader is not disturbed and still
    // cannot write.
    ASSERT_TRUE(owner.master().append(album("AAAA0003", env.path("m") + "/C/", "Third")));
    EXPECT_EQ(second.master().recordCount(), 2);
    EXPECT_FALSE(second.master().append(album("AAAA0004", env.path("m") + "/D/", "Fourth")));

    // Once the holder lets go, the library opens writable with all its rows.
    second.closeLibrary();
    EXPECT_FALSE(second.isLibraryOpen());
    owner.closeLibrary();
    // Only after both services have closed does the library open writable, with the owner's 3
    // albums and without the reader's refused row.
    ASSERT_TRUE(second.openLibrary(env.path("held.edb")));
    EXPECT_TRUE(second.isLibraryOpen());
    EXPECT_FALSE(second.isReadOnly());
    EXPECT_EQ(second.master().recordCount(), 3);
    EXPECT_FALSE(second.master().locate("index", "AAAA0004"));
}

TEST(Library, ALibraryWhoseAlbumsCannotBeReadIsNotOpened) {
    Env env;
    LibraryService lib(&env.ui);
    ASSERT_TRUE(lib.newLibrary(env.path("good.edb")));
    // A database of a newer engine without the tables: it opens read-only,
    // so the missing tables cannot be made.
    {
        db::Database newer;
        newer.setFileName(env.path("newer.edb"));
        ASSERT_TRUE(newer.open());
        // The user_version of 99 is set through the raw SQLite handle on a database that has no
        // tables.
        ASSERT_EQ(sqlite3_exec(newer.handle(), "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_FALSE(lib.openLibrary(env.path("newer.edb")));
    EXPECT_FALSE(lib.isLibraryOpen());
    EXPECT_FALSE(lib.libraryDatabase().isOpen());
    EXPECT_FALSE(lib.lastError().isEmpty());
    // Panel 0 shows the same error as lastError, in lower case. The next open is expected to
    // succeed with no read-only state left over from the failure.
    EXPECT_EQ(env.ui.panel0.back(), lib.lastError().toLower());
    // The next open works as usual.
    ASSERT_TRUE(lib.openLibrary(env.path("good.edb")));
    EXPECT_TRUE(lib.isLibraryOpen());
    EXPECT_FALSE(lib.isReadOnly());
}

TEST(Library, OpeningTheOpenLibraryDoesNothingAndSaveAsContinuesOnTheCopy) {
    Env env;
    LibraryService lib(&env.ui);
    ASSERT_TRUE(lib.newLibrary(env.path("a.edb")));
    fill(lib, env.path("m"));
    ASSERT_TRUE(lib.findAlbum("index", "AAAA0002"));
    // The replace gives back the same path as env.path("a.edb"), so this opens the library that is
    // already open.
    ASSERT_TRUE(lib.openLibrary(env.path("A.EDB").replace("A.EDB", "a.edb")));
    EXPECT_EQ(lib.master().text("index"), "AAAA0002"); // not reopened: the current row stayed

    // The name "copy" gains the .edb extension. The service carries on with the copy, so the third
    // album goes there while a.edb keeps its 2 albums.
    ASSERT_TRUE(lib.saveLibraryAs(env.path("copy")));
    EXPECT_EQ(lib.libraryFile(), env.path("copy.edb"));
    EXPECT_EQ(lib.master().recordCount(), 2);
    EXPECT_EQ(env.ui.caption, "korvalune - copy.edb");
    ASSERT_TRUE(lib.master().append(album("AAAA0003", "/x/", "Third")));
    lib.closeLibrary();
    LibraryService check;
    ASSERT_TRUE(check.openLibrary(env.path("a.edb")));
    EXPECT_EQ(check.master().recordCount(), 2);
}

TEST(Library, ShortcutsSwitchLibrariesAndShowWhichIsOpen) {
    Env env;
    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("one.edb")));
    ASSERT_TRUE(lib.newLibrary(env.path("two.edb")));
    // Shortcuts are bound through a static call and stored in the settings section "Library" under
    // the shortcut number.
    LibraryService::bindShortcut(1, env.path("one.edb"));
    LibraryService::bindShortcut(2, env.path("two.edb"));
    LibraryService::bindShortcut(3, env.path("gone.edb"));
    EXPECT_EQ(env.settings.file().readString("Library", "2"), env.path("two.edb"));
    // two.edb was opened last, so shortcut 2 shows as pressed. Activating the open library reports
    // AlreadyOpen, and activating another one reports Switched.
    EXPECT_EQ(lib.pressedShortcut(), 2);
    EXPECT_EQ(lib.activateShortcut(2, false), LibraryService::ShortcutResult::AlreadyOpen);
    EXPECT_EQ(lib.activateShortcut(1, false), LibraryService::ShortcutResult::Switched);
    EXPECT_EQ(lib.libraryFile(), env.path("one.edb"));
    EXPECT_EQ(lib.pressedShortcut(), 1);
    // A true second argument, a bound file that does not exist and a number with no binding all
    // give ChooseFile.
    EXPECT_EQ(lib.activateShortcut(2, true), LibraryService::ShortcutResult::ChooseFile);
    EXPECT_EQ(lib.activateShortcut(3, false), LibraryService::ShortcutResult::ChooseFile);
    EXPECT_EQ(lib.activateShortcut(9, false), LibraryService::ShortcutResult::ChooseFile);
}

TEST(Library, DeleteModeSevenTakesTheFileWithTheRow) {
    Env env;
    QDir().mkpath(env.path("m/A"));
    QDir().mkpath(env.path("m/B"));
    for (const char* f : {"m/A/1.mp3", "m/A/2.mp3", "m/B/1.mp3"})
        ASSERT_TRUE(kvtest::writeAll(env.path(f), "audio"));
    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    fill(lib, env.path("m"));
    lib.songs().setFiltered(false);
    lib.setDeleteMode(DeleteRowOnly);
    // The replace gives back the plain path of m/A/1.mp3. The filter is off beforehand, so
    // findSong searches all three songs.
    ASSERT_TRUE(lib.findSong("filename", env.path("M/A/1.MP3").replace("M/A/1.MP3", "m/A/1.mp3")));
    ASSERT_TRUE(lib.deleteCurrentSong());
    EXPECT_TRUE(QFile::exists(env.path("m/A/1.mp3")));
    lib.setDeleteMode(DeleteRowAndFile);
    ASSERT_TRUE(lib.findSong("filename", env.path("m/A/2.mp3")));
    ASSERT_TRUE(lib.deleteCurrentSong());
    // In DeleteRowAndFile mode the file is gone as well. Two deletes out of three songs leave 1
    // row, and the second deleted song can no longer be found.
    EXPECT_FALSE(QFile::exists(env.path("m/A/2.mp3")));
    EXPECT_EQ(lib.songs().recordCount(), 1);
    EXPECT_FALSE(lib.findSong("filename", env.path("m/A/2.mp3")));
}

TEST(Library, ClearLibraryAsksAndLeavesAnEmptyLibraryUnderTheSameName) {
    Env env;
    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    fill(lib, env.path("m"));
    lib.master().refresh();
    env.host.answer = false;
    // On No the exact question is recorded and both albums stay.
    EXPECT_FALSE(lib.clearLibrary());
    EXPECT_EQ(env.host.questions.back(), "This will clear all songs from the current library! Continue?");
    EXPECT_EQ(lib.master().recordCount(), 2);
    env.host.answer = true;
    // On Yes the file name stays the same and both tables are empty but keep all their indexes.
    // The filter is turned off so that the song count covers the whole table.
    ASSERT_TRUE(lib.clearLibrary());
    EXPECT_EQ(lib.libraryFile(), env.path("lib.edb"));
    EXPECT_EQ(lib.master().recordCount(), 0);
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().recordCount(), 0);
    EXPECT_TRUE(lib.hasAllIndexes());
}

TEST(Library, CompactAndRepairReopenTheLibrary) {
    Env env;
    LibraryService lib;
    // With no argument the playlist database is created as korvalune.dat in the data folder.
    ASSERT_TRUE(lib.openPlaylistDatabase());
    EXPECT_TRUE(QFile::exists(env.path("korvalune.dat")));
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    fill(lib, env.path("m"));
    // After compact and after repair the library still has its 2 albums, the playlist and history
    // are open, and no host message was shown.
    ASSERT_TRUE(lib.compactDatabases());
    EXPECT_EQ(lib.master().recordCount(), 2);
    ASSERT_TRUE(lib.repairDatabases());
    EXPECT_EQ(lib.master().recordCount(), 2);
    EXPECT_TRUE(lib.playlist().isOpen());
    EXPECT_TRUE(lib.history().isOpen());
    EXPECT_TRUE(env.host.messages.isEmpty());
}

TEST(Library, PlaylistDatabaseOrdersByNumberAndReportsALock) {
    Env env;
    LibraryService lib;
    ASSERT_TRUE(lib.openPlaylistDatabase());
    // The playlist is ordered by "number" and history has no indexes.
    EXPECT_EQ(lib.playlist().currentIndex(), "number");
    EXPECT_TRUE(lib.history().indexes().empty());
    for (int n : {3, 1, 2}) {
        QVariantList v = song("AAAA0001", QStringLiteral("/m/%1.mp3").arg(n), "x");
        // The 33rd value is the playlist's number field. Appended as 3, 1, 2, the rows come back
        // as 1, 2, 3 after refresh.
        v << n;
        ASSERT_TRUE(lib.playlist().append(v));
    }
    lib.playlist().refresh();
    EXPECT_EQ(lib.playlist().valueAt(0, songs::number).toInt(), 1);
    EXPECT_EQ(lib.playlist().valueAt(2, songs::number).toInt(), 3);
    EXPECT_TRUE(lib.playlistWritable());

    LibraryService other;
    ASSERT_TRUE(other.openPlaylistDatabase());
    // A second service finds the playlist held, cannot write to it, and shows the lock message.
    EXPECT_FALSE(other.playlistWritable());
    EXPECT_EQ(env.host.messages.back(), "The playlist is already locked!");
    lib.closePlaylistDatabase();
    EXPECT_TRUE(other.playlistWritable()); // the other program let go
}

TEST(Library, AFileThatCannotGoToTheTrashKeepsItsRow) {
    Env env;
    QDir().mkpath(env.path("m/A"));
    QDir().mkpath(env.path("m/B"));
    for (const char* f : {"m/A/1.mp3", "m/A/2.mp3", "m/B/1.mp3"})
        ASSERT_TRUE(kvtest::writeAll(env.path(f), "audio"));
    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    fill(lib, env.path("m"));
    // The file cannot leave its folder.
    kvtest::PinnedFolder pinned(env.path("m/A"));
    if (!pinned.ok())
        GTEST_SKIP() << "the file system cannot pin a folder";
    lib.songs().setFiltered(false);
    lib.setDeleteMode(DeleteRowAndFile);
    ASSERT_TRUE(lib.findSong("filename", env.path("m/A/2.mp3")));
    // The file could not be moved to the trash, so the delete fails. The pin is released before
    // the checks, which find the file, all 3 rows and an error naming the file.
    EXPECT_FALSE(lib.deleteCurrentSong());
    pinned.release();
    EXPECT_TRUE(QFile::exists(env.path("m/A/2.mp3")));
    EXPECT_EQ(lib.songs().recordCount(), 3);
    EXPECT_TRUE(lib.findSong("filename", env.path("m/A/2.mp3")));
    EXPECT_TRUE(lib.lastError().startsWith("cannot move ")) << lib.lastError().toStdString();
    EXPECT_TRUE(lib.lastError().contains(env.path("m/A/2.mp3")));
}

TEST(Library, AnOperationStartsWithoutTheErrorOfAnEarlierOne) {
    Env env;
    LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    fill(lib, env.path("m"));
    // Each case fails once, then an operation that works leaves no error
    // behind for a later caller to show.
    struct Case {
        const char* what;
        std::function<bool()> fail;
        std::function<bool()> work;
    };
    const Case cases[] = {
        {"filter", [&] { return lib.setSongsFilter("album = "); }, [&] { return lib.setSongsFilter("album = 'First'"); }},
        {"open", [&] { return lib.openLibrary(env.path("missing.edb")); }, [&] { return lib.openLibrary(env.path("lib.edb")); }},
        {"playlist", [&] { return lib.openPlaylistDatabase(env.path("no/such/folder/x.dat")); },
         [&] { return lib.openPlaylistDatabase(env.path("korvalune.dat")); }},
        {"delete", [&] { return lib.openLibrary(env.path("missing.edb")); },
         [&] {
             // With the filter off, a row-only delete of the current song must succeed and clear
             // the error left by the failed open.
             lib.setDeleteMode(DeleteRowOnly);
             lib.songs().setFiltered(false);
             return lib.deleteCurrentSong();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must set lastError on failure, and the next success must leave it empty.
        EXPECT_FALSE(c.fail());
        EXPECT_FALSE(lib.lastError().isEmpty());
        EXPECT_TRUE(c.work());
        EXPECT_TRUE(lib.lastError().isEmpty()) << lib.lastError().toStdString();
    }
}
