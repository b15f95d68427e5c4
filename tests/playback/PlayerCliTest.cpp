// korvalune-cli play --filter and history, run as the user runs them, on a
// small library of short WAV songs.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::library;

namespace {

// Outcome of one CLI run: the exit code, or -1 when the process did not exit normally, the JSON
// objects found on stdout's lines, and both raw streams for failure messages.
struct CliRun {
    int code = -1;
    QList<QJsonObject> lines;
    QByteArray out, err;
};

// Runs korvalune-cli from the build's bin folder with the given arguments placed after a data
// folder and library file that both live in dir, so every run in a test shares the library built
// by Library. The dummy SDL audio driver lets play run without a sound device; a run may take up
// to two minutes.
CliRun cli(const QTemporaryDir& dir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    p.setProcessEnvironment(env);
    p.start(kvtest::binDir() + QStringLiteral("korvalune-cli"),
            QStringList{QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--library"),
                        dir.filePath(QStringLiteral("music.edb"))} +
                args);
    p.waitForFinished(120000);
    CliRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // Only lines starting with '{' become events here; commands that print a JSON array, such as
    // history list, are parsed from out by the tests themselves.
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty() && line.startsWith('{'))
            r.lines << QJsonDocument::fromJson(line).object();
    return r;
}

// File names of the start events in the order they were printed, which is the play order.
QStringList startedTitles(const CliRun& r) {
    QStringList out;
    for (const QJsonObject& o : r.lines)
        if (o.value("event").toString() == "start")
            out << QFileInfo(o.value("file").toString()).fileName();
    return out;
}

// One songs-table row; columns left unset stay null. Every song gets genre Test, so the filter
// genre='Test' selects all four, and the title is the file's base name.
QVariantList songRow(const QString& key, const QString& file, const QString& album, const QString& track) {
    QVariantList v(songs::FieldCount);
    v[songs::index] = key;
    v[songs::filename] = file;
    v[songs::album] = album;
    v[songs::title] = QFileInfo(file).baseName();
    v[songs::genre] = QStringLiteral("Test");
    v[songs::track] = track;
    v[songs::volume] = 9999;
    v[songs::tag] = QStringLiteral("----");
    return v;
}

// One master row; its key is the one the songs rows carry to point back to their album.
QVariantList albumRow(const QString& key, const QString& dir, const QString& title) {
    QVariantList v(master::FieldCount);
    v[master::index] = key;
    v[master::directory] = dir;
    v[master::album] = title;
    return v;
}

// Two albums of two quarter-second songs each; rows stored out of track order.
struct Library {
    QTemporaryDir dir;
    QStringList files;
    Library() {
        const QString src = kvtest::fixturesDir() + QStringLiteral("audio/tone-float.wav");
        // The copy order fixes the indexes the tests use: files[1] is a1.wav and files[3] is
        // b2.wav.
        for (const char* name : {"A/a2.wav", "A/a1.wav", "B/b1.wav", "B/b2.wav"}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(QFileInfo(path).absolutePath());
            EXPECT_TRUE(QFile::copy(src, path));
            files << path;
        }
        // LibraryService reads the host and settings globals, so both are installed before it is
        // created and removed only after it has shut down at the end of the inner block; the CLI
        // later opens the same music.edb.
        FakeHost host;
        setHost(&host);
        Settings store(dir.filePath(QStringLiteral("setup.ini")), nullptr);
        setSettings(&store);
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + u'/';
        {
            LibraryService lib;
            EXPECT_TRUE(lib.newLibrary(dir.filePath(QStringLiteral("music.edb"))));
            EXPECT_TRUE(lib.master().append(albumRow("AAAA0001", dir.filePath("A") + u'/', "Alpha")));
            EXPECT_TRUE(lib.master().append(albumRow("BBBB0002", dir.filePath("B") + u'/', "Beta")));
            EXPECT_TRUE(lib.songs().append(songRow("AAAA0001", files[0], "Alpha", "02")));
            EXPECT_TRUE(lib.songs().append(songRow("AAAA0001", files[1], "Alpha", "01")));
            EXPECT_TRUE(lib.songs().append(songRow("BBBB0002", files[2], "Beta", "01")));
            EXPECT_TRUE(lib.songs().append(songRow("BBBB0002", files[3], "Beta", "02")));
            lib.shutdown();
        }
        setSettings(nullptr);
        setHost(nullptr);
    }
    // Answers yes to every question, so building the library never waits on a prompt.
    class FakeHost : public AppHost {
    public:
        void ShowCenteredMessage(const QString&) override {}
        bool AskYesNo(const QString&) override { return true; }
        Answer AskYesNoCancel(const QString&) override { return Yes; }
    };
};

} // namespace

// Rows were stored a2 before a1, so a1 coming first shows the player orders by album and then by
// track. Each fixture song lasts a quarter second, hence lengthMs 250. After this run each of the
// four history rows has play 1; replaying Alpha in single mode raises exactly its two rows to 2
// while the row count stays 4.
TEST(PlayerCli, PlaysTheSelectionAlbumByAlbumInTrackOrderAndWritesHistory) {
    Library lib;
    const CliRun r = cli(lib.dir, {"play", "--filter", "genre='Test'", "--seconds", "60"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(startedTitles(r), (QStringList{"a1.wav", "a2.wav", "b1.wav", "b2.wav"}));
    ASSERT_FALSE(r.lines.isEmpty());
    EXPECT_EQ(r.lines.last().value("event").toString(), "end");
    EXPECT_EQ(r.lines.last().value("songs").toInt(), 4);
    EXPECT_EQ(r.lines.first().value("lengthMs").toInt(), 250);

    const CliRun h = cli(lib.dir, {"history", "list"});
    ASSERT_EQ(h.code, 0) << h.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(h.out).array();
    ASSERT_EQ(rows.size(), 4);
    for (const QJsonValue& v : rows)
        EXPECT_EQ(v.toObject().value("play").toInt(), 1);

    // Playing one album again counts its songs twice.
    const CliRun again = cli(lib.dir, {"play", "--filter", "album='Alpha'", "--mode", "single"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(startedTitles(again), (QStringList{"a1.wav", "a2.wav"}));
    const QJsonArray after = QJsonDocument::fromJson(cli(lib.dir, {"history", "list"}).out).array();
    int twice = 0;
    for (const QJsonValue& v : after)
        twice += v.toObject().value("play").toInt() == 2 ? 1 : 0;
    EXPECT_EQ(after.size(), 4);
    EXPECT_EQ(twice, 2);
}

// All four songs are selected, yet single mode ends after Alpha, the first album.
TEST(PlayerCli, SingleAlbumModeStopsAtTheEndOfTheFirstAlbum) {
    Library lib;
    const CliRun r = cli(lib.dir, {"play", "--filter", "genre='Test'", "--mode", "single", "--seconds", "60"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(startedTitles(r), (QStringList{"a1.wav", "a2.wav"}));
}

// With quarter-second songs and two seconds to fill, random mode has to start at least two songs,
// each one of the four in the library; which ones is left open.
TEST(PlayerCli, RandomModeKeepsPlayingUntilTheTimeIsUp) {
    Library lib;
    const CliRun r = cli(lib.dir, {"play", "--filter", "genre='Test'", "--mode", "random", "--seconds", "2"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList started = startedTitles(r);
    EXPECT_GE(started.size(), 2);
    for (const QString& s : started)
        EXPECT_TRUE(QStringList({"a1.wav", "a2.wav", "b1.wav", "b2.wav"}).contains(s)) << s.toStdString();
}

TEST(PlayerCli, MissingFileAndBadArgumentsFail) {
    Library lib;
    // Removing a1.wav makes the first song of Alpha missing, so play exits 1 with the player's
    // message on stderr.
    QFile::remove(lib.files[1]); // a1.wav, the first song to play
    const CliRun r = cli(lib.dir, {"play", "--filter", "album='Alpha'"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("The file you are trying to play does not exist!")) << r.err.toStdString();

    struct Case {
        QStringList args;
        int code;
    };
    // Usage errors (an unknown mode, a missing filter value, an extra argument, a missing or
    // unknown history action) exit 2; a filter naming no known field or matching nothing exits 1.
    const Case cases[] = {
        {{"play", "--filter", "album='Alpha'", "--mode", "shuffle"}, 2},
        {{"play", "--filter"}, 2},
        {{"play", "--filter", "album='Alpha'", "extra.wav"}, 2},
        {{"play", "--filter", "nosuchfield='x'"}, 1},
        {{"play", "--filter", "album='Nothing'"}, 1},
        {{"history"}, 2},
        {{"history", "purge"}, 2},
    };
    for (const Case& c : cases) {
        const CliRun bad = cli(lib.dir, c.args);
        EXPECT_EQ(bad.code, c.code) << c.args.join(' ').toStdString() << ": " << bad.err.toStdString();
    }
}

// Playing Beta writes two history rows. Without --yes both dead and clear exit 1 and change
// nothing; with --yes, dead removes only the row whose file, b2.wav, is gone, and clear empties
// the table.
TEST(PlayerCli, HistoryClearAndDeadAskForYes) {
    Library lib;
    ASSERT_EQ(cli(lib.dir, {"play", "--filter", "album='Beta'"}).code, 0);
    ASSERT_EQ(QJsonDocument::fromJson(cli(lib.dir, {"history", "list"}).out).array().size(), 2);

    QFile::remove(lib.files[3]); // b2.wav
    EXPECT_EQ(cli(lib.dir, {"history", "dead"}).code, 1);
    const CliRun dead = cli(lib.dir, {"history", "dead", "--yes"});
    ASSERT_EQ(dead.code, 0) << dead.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(dead.out).object().value("deleted").toInt(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(dead.out).object().value("kept").toInt(), 1);

    EXPECT_EQ(cli(lib.dir, {"history", "clear"}).code, 1);
    EXPECT_EQ(QJsonDocument::fromJson(cli(lib.dir, {"history", "list"}).out).array().size(), 1);
    const CliRun clear = cli(lib.dir, {"history", "clear", "--yes"});
    ASSERT_EQ(clear.code, 0) << clear.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(cli(lib.dir, {"history", "list"}).out).array().size(), 0);
}
