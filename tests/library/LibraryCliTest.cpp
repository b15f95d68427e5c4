/*
 * Runs the program's command line in a child process against a library built in a temporary
 * folder, then checks the JSON it prints and its exit codes. The helper cli() prefixes every run
 * with the data folder, and makeLibrary() builds the same two albums and three songs each time
 * through LibraryService. The tests cover listing albums and songs, filters, a repair after the
 * indexes are rebuilt in a foreign order, compact and clear, a library held by this test process,
 * and the scanner's file order. As the tests expect, an operation that fails exits with 1 and a
 * malformed command line exits with 2.
 */
#include "app/AppContext.h"
#include "library/LibraryService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

using namespace kv::library;

namespace {

using kvtest::CliRun;

// Each run points --data-dir at the temporary folder and also hands runCli a path inside that
// folder, so the runs of one test share it and no two tests share one.
CliRun cli(const QTemporaryDir& dir, const QStringList& args) {
    return kvtest::runCli(QStringList{"--data-dir", dir.path()} + args, dir.filePath("xdg"));
}

// A library with two albums and three songs, made through the service.
QString makeLibrary(const QTemporaryDir& dir) {
    const QString file = dir.filePath("lib.edb");
    LibraryService lib;
    EXPECT_TRUE(lib.newLibrary(file));
    // Fields not set here stay invalid QVariants in the list of master::FieldCount entries. The
    // directory is built from the key, e.g. "0000000A" gives "/music/0000000A/", and both albums
    // get rating 4.
    const auto albumRow = [](const char* key, const char* title, const QByteArray& image) {
        QVariantList v(master::FieldCount);
        v[master::index] = key;
        v[master::album] = QString::fromUtf8(title);
        v[master::directory] = QStringLiteral("/music/") + key + '/';
        v[master::image] = image;
        v[master::rating] = 4;
        return v;
    };
    // The first title holds a non-ASCII letter and double quotes, which the quoted filter in
    // FiltersSelectRowsAndBadFiltersFail has to match. Its image is non-empty, so its hasImage is
    // true, while the second album's empty image gives false. The explicit length 6 keeps all
    // bytes of the literal.
    EXPECT_TRUE(lib.master().append(albumRow("0000000A", "Café \"Live\"", QByteArray("\xFF\xD8jpeg", 6))));
    EXPECT_TRUE(lib.master().append(albumRow("0000000B", "Other", QByteArray())));
    int n = 0;
    // The keys give album A two songs and album B one, and n runs 1, 2, 3. That makes filenames
    // /music/0000000A/1.mp3, /music/0000000A/2.mp3 and /music/0000000B/3.mp3, bitrates 128, 256
    // and 384, and hasart true only for the first song.
    for (const char* key : {"0000000A", "0000000A", "0000000B"}) {
        QVariantList v(songs::FieldCount);
        v[songs::index] = key;
        v[songs::filename] = QStringLiteral("/music/%1/%2.mp3").arg(key).arg(++n);
        v[songs::title] = QStringLiteral("Song %1").arg(n);
        v[songs::bitrate] = 128 * n;
        v[songs::hasart] = n == 1;
        v[songs::tag] = "v2.3";
        EXPECT_TRUE(lib.songs().append(v));
    }
    return file;
}

// QJsonDocument::array() gives an empty array when the output is not a JSON array, so a broken
// output fails the size checks instead of crashing the test.
QJsonArray jsonArray(const QByteArray& b) {
    return QJsonDocument::fromJson(b).array();
}

} // namespace

TEST(LibraryCli, AlbumsAndSongsPrintTheirRowsWithTheFieldNames) {
    QTemporaryDir dir;
    const QString file = makeLibrary(dir);
    const CliRun albums = cli(dir, {"--library", file, "library", "albums"});
    ASSERT_EQ(albums.code, 0) << albums.err.toStdString();
    const QJsonArray a = jsonArray(albums.out);
    ASSERT_EQ(a.size(), 2);
    const QJsonObject first = a[0].toObject();
    // There are 12 keys: the master table's twelve fields with the image bytes left out and the
    // derived hasImage flag put in their place.
    EXPECT_EQ(first.keys().size(), 12);
    EXPECT_FALSE(first.contains("image"));
    EXPECT_TRUE(first["hasImage"].toBool());
    EXPECT_FALSE(a[1].toObject()["hasImage"].toBool());
    EXPECT_EQ(first["album"].toString(), QString::fromUtf8("Café \"Live\""));
    EXPECT_EQ(first["rating"].toInt(), 4);

    const CliRun songs = cli(dir, {"--library", file, "library", "songs"});
    ASSERT_EQ(songs.code, 0) << songs.err.toStdString();
    const QJsonArray s = jsonArray(songs.out);
    ASSERT_EQ(s.size(), 3);
    // 32 is the songs table's field count, the same as in the LibrarySchema test. The second
    // song's bitrate is 128 * 2 = 256.
    EXPECT_EQ(s[0].toObject().keys().size(), 32);
    EXPECT_EQ(s[1].toObject()["bitrate"].toInt(), 256);
    EXPECT_TRUE(s[0].toObject()["hasart"].toBool());
    EXPECT_EQ(s[2].toObject()["tag"].toString(), "v2.3");
}

TEST(LibraryCli, FiltersSelectRowsAndBadFiltersFail) {
    QTemporaryDir dir;
    const QString file = makeLibrary(dir);
    // Inside the double-quoted value a doubled quote stands for one quote. The value is upper case
    // yet matches "Café \"Live\"", so the comparison ignores case, the accented letter included.
    const CliRun a = cli(dir, {"--library", file, "library", "albums", "--filter", "album=\"CAFÉ \"\"live\"\"\""});
    ASSERT_EQ(a.code, 0) << a.err.toStdString();
    EXPECT_EQ(jsonArray(a.out).size(), 1);
    // The lower-case key still matches album A. bitrate>128 drops song 1 (128) and keeps song 2
    // (256), and song 3 belongs to album B, which leaves exactly one row.
    const CliRun s = cli(dir, {"--library", file, "library", "songs", "--filter", "index='0000000a' AND bitrate>128"});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    ASSERT_EQ(jsonArray(s.out).size(), 1);
    EXPECT_EQ(jsonArray(s.out)[0].toObject()["title"].toString(), "Song 2");

    for (const char* bad : {"nosuch='x'", "title='x' OR 1=1", "title='x'; DROP TABLE songs"}) {
        const CliRun r = cli(dir, {"--library", file, "library", "songs", "--filter", bad});
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_TRUE(r.err.contains("Filter error")) << r.err.toStdString();
    }
    EXPECT_EQ(jsonArray(cli(dir, {"--library", file, "library", "songs"}).out).size(), 3);
    // A --filter without a value is a usage error, which exits with 2 rather than 1.
    EXPECT_EQ(cli(dir, {"--library", file, "library", "songs", "--filter"}).code, 2);
}

namespace {

// The repair's integrity check of one file, from its JSON.
QJsonObject checkOf(const CliRun& r, const QString& file) {
    // When no entry names the file this returns an empty object, so the lookups give undefined
    // values and the expectations fail without a crash.
    for (const QJsonValue& c : QJsonDocument::fromJson(r.out).object()["checks"].toArray())
        if (c.toObject()["file"].toString() == file)
            return c.toObject();
    return {};
}

// This is an SQLite collation callback that gives the opposite of bytewise order. A differing
// common prefix has its memcmp result negated. Equal prefixes return lb - la, so the longer string
// sorts first: "ab" against "abc" gives 3 - 2 = 1, putting "ab" after "abc".
int reversed(void*, int la, const void* a, int lb, const void* b) {
    const int c = std::memcmp(a, b, static_cast<size_t>(std::min(la, lb)));
    return c != 0 ? -c : lb - la;
}

} // namespace

TEST(LibraryCli, RepairReportsSqlitesIntegrityCheck) {
    QTemporaryDir dir;
    const QString file = makeLibrary(dir);
    const CliRun sound = cli(dir, {"--library", file, "library", "repair"});
    ASSERT_EQ(sound.code, 0) << sound.err.toStdString();
    EXPECT_EQ(checkOf(sound, file)["integrity"].toString(), "ok") << sound.out.toStdString();
    // 5 rows copied is 2 albums plus 3 songs. A sound file gets no damagedFileKept entry.
    EXPECT_EQ(checkOf(sound, file)["rowsCopied"].toInt(), 5);
    EXPECT_FALSE(checkOf(sound, file).contains("damagedFileKept"));

    // Indexes sorted by another program under a collation of the same name
    // but another order: the rows are all there, the indexes are wrong.
    {
        // The file is opened directly with SQLite, bypassing the service, and the reversed order
        // is registered under the library's collation name. REINDEX then rebuilds every index that
        // uses that collation in that order.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_create_collation(db, "KVNOCASE", SQLITE_UTF8, nullptr, reversed), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "REINDEX KVNOCASE", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const CliRun damaged = cli(dir, {"--library", file, "library", "repair"});
    ASSERT_EQ(damaged.code, 0) << damaged.err.toStdString();
    const QJsonObject check = checkOf(damaged, file);
    // For a damaged file, integrity becomes a non-empty array of messages instead of "ok". The
    // damaged file is kept beside the new one under the suffix ".damaged", and the summary still
    // counts all 3 songs.
    ASSERT_TRUE(check["integrity"].isArray()) << damaged.out.toStdString();
    EXPECT_FALSE(check["integrity"].toArray().isEmpty());
    EXPECT_EQ(check["damagedFileKept"].toString(), file + ".damaged");
    EXPECT_TRUE(QFileInfo::exists(file + ".damaged"));
    EXPECT_TRUE(damaged.err.contains("failed the integrity check")) << damaged.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(damaged.out).object()["songs"].toInt(), 3);

    // The repaired file is sound again.
    const CliRun again = cli(dir, {"--library", file, "library", "repair"});
    // A third repair of the rebuilt file reports "ok", which shows the repair wrote correct
    // indexes.
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(checkOf(again, file)["integrity"].toString(), "ok");
}

TEST(LibraryCli, ClearNeedsYesCompactAndRepairKeepRows) {
    QTemporaryDir dir;
    const QString file = makeLibrary(dir);
    // Compact and repair both print counts in a JSON object: 3 songs after compact and 2 albums
    // after repair.
    const CliRun compact = cli(dir, {"--library", file, "library", "compact"});
    ASSERT_EQ(compact.code, 0) << compact.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(compact.out).object()["songs"].toInt(), 3);
    const CliRun repair = cli(dir, {"--library", file, "library", "repair"});
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(repair.out).object()["albums"].toInt(), 2);

    // clear without --yes exits with 1, and the albums listing right after it shows both rows
    // still present.
    const CliRun refused = cli(dir, {"--library", file, "library", "clear"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(jsonArray(cli(dir, {"--library", file, "library", "albums"}).out).size(), 2);
    const CliRun clear = cli(dir, {"--library", file, "library", "clear", "--yes"});
    ASSERT_EQ(clear.code, 0) << clear.err.toStdString();
    EXPECT_EQ(jsonArray(cli(dir, {"--library", file, "library", "albums"}).out).size(), 0);

    // A file that is not a library is reported and left as it was.
    kvtest::writeAll(dir.filePath("bad.edb"), "hello");
    const CliRun bad = cli(dir, {"--library", dir.filePath("bad.edb"), "library", "compact"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(kvtest::readAll(dir.filePath("bad.edb")), "hello");
    EXPECT_EQ(cli(dir, {"--library", dir.filePath("none.edb"), "library", "albums"}).code, 1);
    EXPECT_EQ(cli(dir, {"--library", file, "library", "frobnicate"}).code, 2);
}

// While another program holds the library, it is listed read-only with all
// its rows, and commands that would change it fail instead of reporting an
// empty library.
TEST(LibraryCli, AHeldLibraryIsListedAndNotChanged) {
    QTemporaryDir dir;
    const QString file = makeLibrary(dir);
    kvtest::TempEnvironment env;
    // The holder opens the library writable in this process, so every CLI child process finds it
    // held by another program.
    LibraryService holder;
    ASSERT_TRUE(holder.openLibrary(file));
    ASSERT_FALSE(holder.isReadOnly());

    const CliRun albums = cli(dir, {"--library", file, "library", "albums"});
    ASSERT_EQ(albums.code, 0) << albums.err.toStdString();
    EXPECT_EQ(jsonArray(albums.out).size(), 2);
    // The filter on album A's key gives its 2 songs even while the library is held.
    const CliRun songs = cli(dir, {"--library", file, "library", "songs", "--filter", "index='0000000A'"});
    ASSERT_EQ(songs.code, 0) << songs.err.toStdString();
    EXPECT_EQ(jsonArray(songs.out).size(), 2);

    // Each changing command must exit with 1 and write something to stderr.
    for (const QStringList& change : {QStringList{"library", "clear", "--yes"}, QStringList{"library", "compact"},
                                      QStringList{"library", "repair"}}) {
        const CliRun r = cli(dir, QStringList{"--library", file} + change);
        EXPECT_EQ(r.code, 1) << change.join(' ').toStdString() << ": " << r.out.toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << change.join(' ').toStdString();
    }
    EXPECT_EQ(holder.master().recordCount(), 2) << "the holder's rows are untouched";
    holder.closeLibrary();
    // Once the holder closes, the CLI lists all 3 songs again.
    EXPECT_EQ(jsonArray(cli(dir, {"--library", file, "library", "songs"}).out).size(), 3);
}

TEST(LibraryCli, ScanListsTheAudioFilesInTheScannersOrder) {
    QTemporaryDir dir;
    const QString root = dir.filePath("music");
    // Five of the seven files have audio extensions, one of them in upper case (".MP3"); cover.jpg
    // and notes.txt must be left out.
    for (const char* f : {"b/2.flac", "b/1.MP3", "a/x.ogg", "a/cover.jpg", "top.wav", "notes.txt", "a/deep/z.m4a"}) {
        QDir().mkpath(QFileInfo(root + '/' + f).path());
        kvtest::writeAll(root + '/' + f, "x");
    }
    const CliRun r = cli(dir, {"library", "scan", root});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList got;
    for (const QJsonValue& v : jsonArray(r.out))
        got << v.toString().mid(root.size() + 1);
    // The expected order puts a folder's own files before its subfolders and sorts by name within
    // each: top.wav first, then a/x.ogg before a/deep/z.m4a, then b's files.
    EXPECT_EQ(got, (QStringList{"top.wav", "a/x.ogg", "a/deep/z.m4a", "b/1.MP3", "b/2.flac"}));
    // A folder that does not exist makes the scan exit with 1.
    EXPECT_EQ(cli(dir, {"library", "scan", dir.filePath("missing")}).code, 1);
}
