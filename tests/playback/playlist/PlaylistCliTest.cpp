/*
 * Drives the command-line program's playlist verbs end to end and checks their JSON output and
 * exit codes. Each `Cli` owns a temporary folder holding the data and XDG folders, so the playlist
 * persists across the runs of one test but not between tests. `rows` reduces a reply to
 * "name:number" strings so that order and numbering can be compared at a glance. The tests cover
 * the add, move, save, delete, clear and load round trip, adding by library filter, usage errors
 * (exit 2) and failures (exit 1), including a playlist database locked by another process.
 */
#include "library/LibraryService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace songs = kv::library::songs;

namespace {

// Exit code, the parsed standard output object and the standard error text of one CLI run.
struct CliRun {
    int code = -1;
    QJsonObject json;
    QString err;
};

struct Cli {
    QTemporaryDir dir;

    // Every run gets --data-dir inside this folder, plus an XDG folder next to it for `runCli`.
    CliRun run(const QStringList& args) const {
        const kvtest::CliRun r =
            kvtest::runCli(QStringList{"--data-dir", dir.filePath("data")} + args, dir.filePath("xdg"));
        return {r.code, r.json().object(), QString::fromUtf8(r.err)};
    }
    // Copies the tone fixture to the given name under this folder and returns its path.
    QString song(const QString& name) const { return kvtest::copyTone(dir.filePath(name)); }
};

// "name:number" of every row, in playlist order.
QStringList rows(const QJsonObject& o) {
    QStringList out;
    for (const QJsonValue& v : o.value("rows").toArray()) {
        const QJsonObject r = v.toObject();
        // For example, row 2 with file name m/b.mp3 becomes "b:2".
        out << QFileInfo(r.value("filename").toString()).completeBaseName() + ':' +
                   QString::number(r.value("number").toInt());
    }
    return out;
}

} // namespace

TEST(PlaylistCli, RoundTripThroughEveryVerb) {
    Cli cli;
    const QString a = cli.song("m/a.mp3");
    const QString b = cli.song("m/b.mp3");
    const QString c = cli.song("m/c.mp3");

    CliRun r = cli.run({"playlist", "list"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(rows(r.json).isEmpty());
    // Totals on an empty playlist read "0:00  0Mb", with two spaces.
    EXPECT_EQ(r.json.value("totals").toString(), "0:00  0Mb");

    // The missing file is passed over, so three of the four are added.
    r = cli.run({"playlist", "add", a, b, cli.dir.filePath("m/none.mp3"), c});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json.value("added").toInt(), 3);
    EXPECT_EQ(rows(r.json), QStringList({"a:1", "b:2", "c:3"}));
    const QJsonObject first = r.json.value("rows").toArray().at(0).toObject();
    // Each row carries 33 fields.
    EXPECT_EQ(first.keys().size(), 33);
    EXPECT_GT(first.value("duration").toInt(), 0);

    // Row 3 moves to position 2, which is reported as "position"; moving row 1 up changes nothing.
    r = cli.run({"playlist", "move", "3", "up"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(rows(r.json), QStringList({"a:1", "c:2", "b:3"}));
    EXPECT_EQ(r.json.value("position").toInt(), 2);
    r = cli.run({"playlist", "move", "1", "up"});
    EXPECT_EQ(rows(r.json), QStringList({"a:1", "c:2", "b:3"}));
    r = cli.run({"playlist", "move", "1", "down"});
    EXPECT_EQ(rows(r.json), QStringList({"c:1", "a:2", "b:3"}));

    const QString saved = cli.dir.filePath("lists/out");
    QDir().mkpath(cli.dir.filePath("lists"));
    r = cli.run({"playlist", "save", saved});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json.value("file").toString(), saved + ".m3u");
    // Saving adds ".m3u" and writes the paths in playlist order, one CRLF line each.
    EXPECT_EQ(kvtest::readAll(saved + ".m3u"), (c + "\r\n" + a + "\r\n" + b + "\r\n").toUtf8());

    r = cli.run({"playlist", "delete", "2"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(rows(r.json), QStringList({"c:1", "b:2"}));

    // Clearing needs --yes.
    r = cli.run({"playlist", "clear"});
    // Without --yes, the confirmation question goes to standard error and the exit code is 1.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Clear all songs from playlist?"));
    r = cli.run({"playlist", "clear", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(rows(r.json).isEmpty());

    // Here --yes is given before the verb; the loaded rows follow the file's order.
    r = cli.run({"--yes", "playlist", "load", saved + ".m3u"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json.value("added").toInt(), 3);
    EXPECT_EQ(rows(r.json), QStringList({"c:1", "a:2", "b:3"}));
}

TEST(PlaylistCli, AddByLibraryFilter) {
    Cli cli;
    const QString library = cli.dir.filePath("lib.edb");
    {
        kv::library::LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(library));
        int n = 0;
        // Two songs share the key "0000000A", so the filter picks songs 1 and 3, numbered 1 and 2
        // in the playlist.
        for (const char* key : {"0000000A", "0000000B", "0000000A"}) {
            QVariantList v(songs::FieldCount);
            v[songs::index] = key;
            v[songs::filename] = cli.song(QStringLiteral("lib/%1.mp3").arg(++n));
            v[songs::tag] = "v2.3";
            ASSERT_TRUE(lib.songs().append(v));
        }
    }
    const CliRun r = cli.run({"--library", library, "playlist", "add", "--filter", "index='0000000A'"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(rows(r.json), QStringList({"1:1", "3:2"}));

    // A malformed filter is a failure (exit 1), not a usage error.
    const CliRun bad = cli.run({"--library", library, "playlist", "add", "--filter", "index=='x"});
    EXPECT_EQ(bad.code, 1);
}

TEST(PlaylistCli, UsageErrorsAndFailures) {
    Cli cli;
    const CliRun created = cli.run({"playlist", "add", cli.song("a.mp3")});
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    struct Case {
        QStringList args;
        int code;
    };
    // With one row in the playlist, "move 2 up" names a row that does not exist and counts as a
    // usage error.
    const Case cases[] = {
        {{"playlist"}, 2},
        {{"playlist", "shuffle"}, 2},
        {{"playlist", "add"}, 2},
        {{"playlist", "move", "1"}, 2},
        {{"playlist", "move", "1", "left"}, 2},
        {{"playlist", "move", "0", "up"}, 2},
        {{"playlist", "move", "2", "up"}, 2},
        {{"playlist", "delete", "x"}, 2},
        {{"playlist", "list", "extra"}, 2},
        {{"playlist", "load", cli.dir.filePath("missing.m3u")}, 1},
        {{"playlist", "save"}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli.run(c.args).code, c.code) << c.args.join(' ').toStdString();

    // The playlist database held by another program.
    QProcess holder;
    // The helper is given the playlist database file and reports its state on standard output.
    holder.start(kvtest::binDir() + "kv_db_lock_helper", {cli.dir.filePath("data/korvalune.dat")});
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    const QByteArray state = holder.readAllStandardOutput().trimmed();
    // Only in the "writable" state is the locked add checked; any other state is recorded as a
    // failure.
    if (state == "writable") {
        const CliRun locked = cli.run({"playlist", "add", cli.song("b.mp3")});
        EXPECT_EQ(locked.code, 1);
        EXPECT_TRUE(locked.err.contains("The playlist is already locked!")) << locked.err.toStdString();
    } else {
        ADD_FAILURE() << "lock helper: " << state.toStdString();
    }
    holder.closeWriteChannel();
    holder.waitForFinished(60000);
}
