/*
 * Drives PlaylistService against a real playlist database in a temporary folder, with a fresh Env
 * for each test. Env wires the service to a LibraryService and a tag reader, plus a FakePlayer and
 * a RecordingUi that only record what the service tells them. It opens korvalune.dat before any
 * command runs. Tests issue playlist commands and read the result back in three ways: through
 * rows(), which renders each row as "name:number" in table order; through the host's messages and
 * questions, which TempEnvironment installs; and through the recorded statuses and totals.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "playback/playlist/PlaylistPlayer.h"
#include "playback/playlist/PlaylistService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

using namespace kv;
using namespace kv::playback;
namespace songs = kv::library::songs;

namespace {

// Stands in for the player: playingFile hands back whatever `playing` holds, and the release calls
// are only recorded, so a test can check how often CopyFiles released a file and undid a release.
class FakePlayer : public PlaylistPlayer {
public:
    // When left empty, Enqueue in playing-only mode adds nothing, as
    // RightControlAddsThePlayingSongOnly shows.
    QString playing;
    QStringList released;
    int undone = 0;
    QString playingFile() const override { return playing; }
    void releaseFile(const QString& path) override { released << path; }
    void undoRelease() override { ++undone; }
};

// Keeps every status line in order, only the latest totals text, and a count of row-change
// notices.
class RecordingUi : public PlaylistUi {
public:
    QStringList statuses;
    QString totals;
    int changes = 0;
    void setStatus(const QString& text) override { statuses << text; }
    void setTotals(const QString& text) override { totals = text; }
    void rowsChanged() override { ++changes; }
};

// Member order matters: lib and tag are built before playlist, which takes them in its
// initializer, and are destroyed after it. The base TempEnvironment has already installed the host
// and settings and pointed the data folder at the temporary folder by the time these members are
// built.
struct Env : kvtest::TempEnvironment {
    library::LibraryService lib;
    tags::TKRVLTag tag;
    PlaylistService playlist{lib, tag};
    FakePlayer player;
    RecordingUi ui;

    // The player and UI are attached before the database opens, so every command a test issues
    // reports to them.
    Env() {
        playlist.setPlayer(&player);
        playlist.setUi(&ui);
        // LockedPlaylistChangesNothing opens this same korvalune.dat a second time to get a locked
        // playlist.
        EXPECT_TRUE(lib.openPlaylistDatabase(path("korvalune.dat")));
    }
    // Runs before the base destructor clears the global host and settings.
    ~Env() { lib.shutdown(); }
    // A real MP3 under a name of our choice.
    QString song(const QString& name) const { return kvtest::copyTone(path(name)); }
    // Each name becomes a copy of the tone MP3 under the temporary folder, returned in the order
    // given.
    QStringList songsNamed(const QStringList& names) const {
        QStringList out;
        for (const QString& n : names)
            out << song(n);
        return out;
    }
    // The playlist as "name:number" in playlist order.
    QStringList rows() {
        QStringList out;
        // completeBaseName drops only the last suffix, so "m/a.mp3" becomes "a" and the row reads
        // "a:1".
        for (int r = 0; r < playlist.count(); ++r)
            out << QFileInfo(playlist.pathAt(r)).completeBaseName() + ':' + QString::number(playlist.numberAt(r));
        return out;
    }
    // ASSERT_EQ in a void helper only leaves the helper, so a short add is reported but the
    // calling test goes on.
    void add(const QStringList& names) {
        EnqueueRequest req;
        req.paths = songsNamed(names);
        ASSERT_EQ(playlist.Enqueue(req), names.size());
    }
};

// A row written straight into the table, for totals.
QVariantList row(const QString& file, qint64 durationMs, qint64 bytes, int number) {
    // The index has eight characters, like the rows the service writes. Duration and filesize feed
    // the totals, and number is set by hand so that renumbering can be seen.
    QVariantList v(songs::FieldCount + 1);
    v[songs::index] = "00000000";
    v[songs::filename] = file;
    v[songs::duration] = durationMs;
    v[songs::filesize] = bytes;
    v[songs::tag] = "----";
    v[songs::number] = number;
    return v;
}

} // namespace

TEST(Playlist, EnqueueAppendsPlayableExistingFilesWithTheirTags) {
    Env env;
    const QString a = env.song("m/a.mp3");
    const QString b = env.song("m/b.mp3");
    env.song("m/notes.txt");
    EnqueueRequest req;
    // Only a and b of the four paths are added: missing.mp3 does not exist, and notes.txt is a
    // real MP3 under a .txt name, so its content alone does not let it in.
    req.paths = {a, env.path("m/missing.mp3"), env.path("m/notes.txt"), b};
    EXPECT_EQ(env.playlist.Enqueue(req), 2);
    EXPECT_EQ(env.rows(), QStringList({"a:1", "b:2"}));
    // Each row also carries the file's duration, its byte size and an eight-character index key.
    db::Table& t = env.playlist.table();
    EXPECT_GT(t.valueAt(0, songs::duration).toInt(), 0);
    EXPECT_EQ(t.valueAt(0, songs::filesize).toLongLong(), QFileInfo(a).size());
    EXPECT_EQ(t.valueAt(0, songs::index).toString().size(), 8);
    // One status per added file, then "Ready..." once the batch is done.
    EXPECT_TRUE(env.ui.statuses.contains("Adding song to playlist: " + a));
    EXPECT_EQ(env.ui.statuses.back(), "Ready...");
    EXPECT_FALSE(env.ui.totals.isEmpty());

    // Appending again continues the numbering.
    req.paths = {b};
    // The same file may be queued twice; the new row is numbered after the last one, as 3.
    EXPECT_EQ(env.playlist.Enqueue(req), 1);
    EXPECT_EQ(env.rows(), QStringList({"a:1", "b:2", "b:3"}));
}

TEST(Playlist, InsertModeMakesRoomBehindTheFocusedRow) {
    Env env;
    env.add({"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3", "o5.mp3"});
    EnqueueRequest req;
    req.paths = env.songsNamed({"n1.mp3", "n2.mp3"});
    req.insert = true;
    req.focusedRow = 2; // row 3 of 5
    // The two songs go in after o3 as numbers 4 and 5, and o4 and o5 are pushed to 6 and 7.
    EXPECT_EQ(env.playlist.Enqueue(req), 2);
    EXPECT_EQ(env.rows(), QStringList({"o1:1", "o2:2", "o3:3", "n1:4", "n2:5", "o4:6", "o5:7"}));

    // Insert after the last row, and insert into an empty playlist.
    req.paths = env.songsNamed({"n3.mp3"});
    // Row 6 is the last of seven, so n3 lands at the end as number 8.
    req.focusedRow = 6;
    EXPECT_EQ(env.playlist.Enqueue(req), 1);
    EXPECT_EQ(env.rows().back(), "n3:8");
    ASSERT_TRUE(env.playlist.Clear(false));
    // On an empty playlist, focusedRow 0 is accepted and n3 becomes row 1.
    req.focusedRow = 0;
    EXPECT_EQ(env.playlist.Enqueue(req), 1);
    EXPECT_EQ(env.rows(), QStringList({"n3:1"}));
}

TEST(Playlist, InsertModeCountsOnlyTheSongsThatAreAdded) {
    Env env;
    env.add({"o1.mp3", "o2.mp3", "o3.mp3"});
    EnqueueRequest req;
    req.paths = {env.song("n1.mp3"), env.path("gone.mp3"), env.path("readme.txt")};
    req.insert = true;
    req.focusedRow = 0;
    // Only n1 passes the checks, so the rows behind the focus move down by one, not by the three
    // paths asked for.
    EXPECT_EQ(env.playlist.Enqueue(req), 1);
    EXPECT_EQ(env.rows(), QStringList({"o1:1", "n1:2", "o2:3", "o3:4"}));
}

TEST(Playlist, RightControlAddsThePlayingSongOnly) {
    Env env;
    env.add({"o1.mp3", "o2.mp3"});
    env.player.playing = env.song("playing.mp3");
    EnqueueRequest req;
    req.paths = env.songsNamed({"x.mp3", "y.mp3"});
    req.playingOnly = true;
    req.insert = true; // the playing song always goes to the end
    req.focusedRow = 0;
    // req.paths and the focused row are ignored: only the player's file is added, at the end, as
    // number 3.
    EXPECT_EQ(env.playlist.Enqueue(req), 1);
    EXPECT_EQ(env.rows(), QStringList({"o1:1", "o2:2", "playing:3"}));

    env.player.playing.clear();
    // With nothing playing, playing-only mode adds nothing and returns 0.
    EXPECT_EQ(env.playlist.Enqueue(req), 0);
    EXPECT_EQ(env.playlist.count(), 3);
}

TEST(Playlist, DeleteRemovesSelectionOrFocusedRowAndRenumbers) {
    Env env;
    env.add({"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"});
    // Two rows selected: the selection goes.
    EXPECT_EQ(env.playlist.Delete({3, 1}, 3), 1);
    // Rows 1 and 3 (b and d) go, the rest close up as 1..3, and the returned row is 1.
    EXPECT_EQ(env.rows(), QStringList({"a:1", "c:2", "e:3"}));
    // One row selected: the focused row goes.
    EXPECT_EQ(env.playlist.Delete({0}, 2), 1);
    // With a single row selected, the focused row 2 (e) goes, not the selected row 0.
    EXPECT_EQ(env.rows(), QStringList({"a:1", "c:2"}));
    // An empty selection also removes the focused row.
    EXPECT_EQ(env.playlist.Delete({}, 0), 0);
    EXPECT_EQ(env.rows(), QStringList({"c:1"}));
    // Deleting the only row leaves nothing to focus, so -1 comes back.
    EXPECT_EQ(env.playlist.Delete({}, 0), -1);
    EXPECT_EQ(env.playlist.count(), 0);
    // An empty playlist shows zero time and zero size.
    EXPECT_EQ(env.ui.totals, "0:00  0Mb");
}

TEST(Playlist, MovesSwapNeighboursAndStopAtTheEnds) {
    Env env;
    env.add({"a.mp3", "b.mp3", "c.mp3"});
    // One move: its direction, the row focused before, the row focused after, and the rows that
    // should result.
    struct Step {
        bool up;
        int focused;
        int newFocus;
        QStringList rows;
    };
    const Step steps[] = {
        {true, 0, 0, {"a:1", "b:2", "c:3"}},   // first row up: nothing
        {false, 2, 2, {"a:1", "b:2", "c:3"}},  // last row down: nothing
        {true, 2, 1, {"a:1", "c:2", "b:3"}},
        {true, 1, 0, {"c:1", "a:2", "b:3"}},
        {false, 0, 1, {"a:1", "c:2", "b:3"}},
        {false, 1, 2, {"a:1", "b:2", "c:3"}},
    };
    for (const Step& s : steps) {
        // The names swap places while the numbers stay 1..3. The return is the new focus, which
        // equals the old one when the row is already at an end.
        EXPECT_EQ(s.up ? env.playlist.MoveUp(s.focused) : env.playlist.MoveDown(s.focused), s.newFocus);
        EXPECT_EQ(env.rows(), s.rows);
    }
    ASSERT_TRUE(env.playlist.Clear(false));
    env.add({"only.mp3"});
    // A one-row playlist has no neighbour to swap with in either direction.
    EXPECT_EQ(env.playlist.MoveDown(0), 0);
    EXPECT_EQ(env.rows(), QStringList({"only:1"}));
}

TEST(Playlist, TotalsLabel) {
    struct Case {
        qint64 ms;
        qint64 bytes;
        const char* text;
    };
    // Times under an hour show minutes and seconds; from 3600000 ms on, hours are added and do not
    // wrap at 24. Seconds and megabytes of 1048576 bytes are both rounded down, so 59999 ms reads
    // 0:59 and 1048575 bytes reads 0Mb.
    const Case cases[] = {
        {0, 0, "0:00  0Mb"},
        {180000, 6 * 1048576LL, "3:00  6Mb"},
        {59999, 1048575, "0:59  0Mb"},
        {3599000, 0, "59:59  0Mb"},
        {3600000, 0, "1:00:00  0Mb"},
        {3600000LL * 27 + 61000, 5000LL * 1048576, "27:01:01  5000Mb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistService::TotalsText(c.ms, c.bytes), c.text) << c.ms;

    Env env;
    // Until UpdateTotals first runs, the label has a single space where TotalsText puts two.
    EXPECT_EQ(env.playlist.totals(), "0:00 0Mb"); // before the first count
    for (int n : {7, 3, 5})
        ASSERT_TRUE(env.playlist.table().append(row(env.path(QString::number(n)), 60000, 2 * 1048576, n)));
    env.playlist.table().refresh();
    EXPECT_EQ(env.playlist.UpdateTotals(false), "3:00  6Mb");
    EXPECT_EQ(env.ui.totals, "3:00  6Mb");
    // Without renumbering, the rows keep their numbers and the lowest, 3, comes first.
    EXPECT_EQ(env.playlist.numberAt(0), 3);
    // Renumbering gives every row its position, keeping the order.
    env.playlist.UpdateTotals(true);
    // After renumbering, "3" is row 1 and "7" is row 3: the new numbers follow the old number
    // order, not the order of appending.
    EXPECT_EQ(env.playlist.numberAt(0), 1);
    EXPECT_EQ(env.playlist.pathAt(0), env.path("3"));
    EXPECT_EQ(env.playlist.numberAt(2), 3);
    EXPECT_EQ(env.playlist.pathAt(2), env.path("7"));
}

TEST(Playlist, ClearAsksFirst) {
    Env env;
    env.add({"a.mp3", "b.mp3"});
    // env.host is the recording host that TempEnvironment installs, and its answer decides the
    // question.
    env.host.answer = false;
    // Declining returns false and leaves both rows.
    EXPECT_FALSE(env.playlist.Clear());
    EXPECT_EQ(env.playlist.count(), 2);
    EXPECT_EQ(env.host.questions.back(), "Clear all songs from playlist?");
    env.host.answer = true;
    EXPECT_TRUE(env.playlist.Clear());
    EXPECT_EQ(env.playlist.count(), 0);
    // An empty playlist is not asked about.
    env.host.questions.clear();
    // Clearing an empty playlist returns false and asks nothing.
    EXPECT_FALSE(env.playlist.Clear());
    EXPECT_TRUE(env.host.questions.isEmpty());
}

TEST(Playlist, LockedPlaylistChangesNothing) {
    Env env;
    env.add({"a.mp3", "b.mp3"});
    // Another program holds the playlist database.
    library::LibraryService other;
    tags::TKRVLTag otherTag;
    // locked sits on the second LibraryService, which opens korvalune.dat after env.lib already
    // has it open.
    PlaylistService locked(other, otherTag);
    ASSERT_TRUE(other.openPlaylistDatabase(env.path("korvalune.dat")));
    const QString list = env.path("x.m3u");
    kvtest::writeAll(list, env.song("c.mp3").toUtf8());

    EnqueueRequest req;
    req.paths = {env.song("d.mp3")};
    // Each command is reduced to success or failure, and a count or row of 0 or more counts as
    // success. So each must return a negative number, or false, when refused.
    const std::function<bool()> commands[] = {
        [&] { return locked.Enqueue(req) >= 0; },
        [&] { return locked.Clear(false); },
        [&] { return locked.Delete({}, 0) >= 0; },
        [&] { return locked.MoveDown(0) >= 0; },
        [&] { return locked.LoadM3u(list) >= 0; },
        [&] { return locked.SaveM3u(env.path("y.m3u")); },
        [&] { return locked.RandomFill({}) >= 0; },
    };
    for (const auto& run : commands) {
        // Cleared each round, so every command is shown to report the lock exactly once.
        env.host.messages.clear();
        EXPECT_FALSE(run());
        EXPECT_TRUE(locked.refused());
        EXPECT_EQ(env.host.messages, QStringList({"The playlist is already locked!"}));
    }
    // The refused save left no file behind.
    EXPECT_FALSE(QFileInfo::exists(env.path("y.m3u")));
    other.shutdown();
    // The holder's rows are untouched by all seven refused commands.
    EXPECT_EQ(env.rows(), QStringList({"a:1", "b:2"}));
}

TEST(Playlist, LoadReplacesThePlaylistAndSaveWritesItBack) {
    Env env;
    env.add({"old.mp3"});
    const QString a = env.song("Music/a.mp3");
    const QString b = env.song("Lists/b.mp3");
    const QString c = env.song("Lists/sub/c.mp3");
    // The root of every path is taken to be the temporary folder, ending in a slash.
    env.playlist.rootOf = [&](const QString&) { return env.dir.path() + '/'; };
    const QString list = env.path("Lists/x.m3u");
    // Music\a.mp3, written with a backslash, exists only under that root, while b.mp3 and
    // sub/c.mp3 exist only beside the list in Lists. missing.mp3, notes.txt and the # lines add
    // nothing.
    kvtest::writeAll(list, "#EXTM3U\r\n#EXTINF:1,a\r\nMusic\\a.mp3\r\nmissing.mp3\r\nb.mp3\r\nsub/c.mp3\r\nnotes.txt\r\n");
    // Three songs come from the five file entries.
    EXPECT_EQ(env.playlist.LoadM3u(list), 3);
    // Loading asks to clear first, and with the host's default answer the old row goes, as the
    // rows below show.
    EXPECT_EQ(env.host.questions.back(), "Clear all songs from playlist?");
    EXPECT_EQ(env.playlist.paths(), QStringList({a, b, c}));
    EXPECT_EQ(env.rows(), QStringList({"a:1", "b:2", "c:3"}));
    EXPECT_EQ(env.ui.statuses.back(), "Ready...");

    // Saving forces the extension and writes full paths in playlist order.
    ASSERT_TRUE(env.playlist.MoveUp(2) >= 0);
    ASSERT_TRUE(env.playlist.SaveM3u(env.path("saved.txt")));
    // One full path per line, each ended by CR LF, with no header line.
    EXPECT_EQ(kvtest::readAll(env.path("saved.m3u")), (a + "\r\n" + c + "\r\n" + b + "\r\n").toUtf8());
    EXPECT_FALSE(QFileInfo::exists(env.path("saved.txt")));

    // Declining the question keeps the old rows and appends.
    env.host.answer = false;
    // With clearing declined, the three loaded songs follow the three rows already there and are
    // numbered 4 to 6.
    EXPECT_EQ(env.playlist.LoadM3u(env.path("saved.m3u")), 3);
    EXPECT_EQ(env.playlist.count(), 6);
    EXPECT_EQ(env.playlist.numberAt(5), 6);

    // An empty playlist writes no file; a missing list loads nothing.
    env.host.answer = true;
    ASSERT_TRUE(env.playlist.Clear());
    // Saving an empty playlist fails and creates nothing.
    EXPECT_FALSE(env.playlist.SaveM3u(env.path("empty.m3u")));
    EXPECT_FALSE(QFileInfo::exists(env.path("empty.m3u")));
    // A list that does not exist returns -1, while the unreadable one in the next test returns 0.
    EXPECT_EQ(env.playlist.LoadM3u(env.path("nothing.m3u")), -1);
}

TEST(Playlist, LoadingABinaryFileAddsNothingAndKeepsWorking) {
    Env env;
    const QString list = env.path("binary.m3u");
    QFile::copy(kvtest::fixturesDir() + "audio/tone.flac", list);
    // The FLAC bytes yield no usable entry: 0 songs are added, not the -1 of a missing file.
    EXPECT_EQ(env.playlist.LoadM3u(list), 0);
    EXPECT_EQ(env.playlist.count(), 0);
    // The playlist still accepts songs after the bad load.
    env.add({"a.mp3"});
    EXPECT_EQ(env.rows(), QStringList({"a:1"}));
}

TEST(Playlist, RandomFillPicksDistinctSongsOfListedAlbums) {
    Env env;
    ASSERT_TRUE(env.lib.newLibrary(env.path("music.edb")));
    // Ten library songs: the first four are in album AAAA0001 and the other six in BBBB0002.
    db::Table& songsTable = env.lib.songs();
    for (int i = 0; i < 10; ++i) {
        QVariantList v(songs::FieldCount);
        v[songs::index] = i < 4 ? "AAAA0001" : "BBBB0002";
        v[songs::filename] = env.song(QStringLiteral("lib/%1.mp3").arg(i));
        v[songs::tag] = "v2.3";
        ASSERT_TRUE(songsTable.append(v));
    }
    // Although the table is filtered to four songs, the fill below draws from all ten.
    ASSERT_TRUE(songsTable.setFilter("index='AAAA0001'"));
    songsTable.setFiltered(true);
    // This row is there to show that a default RandomFill clears the playlist first.
    env.add({"old.mp3"});

    // A library of 10 songs gives at most 10 entries, each once; the old
    // row went with the clearing.
    EXPECT_EQ(env.playlist.RandomFill({}), 10);
    QStringList paths = env.playlist.paths();
    EXPECT_EQ(paths.size(), 10);
    // Ten paths are left after removing duplicates, so each song appears once.
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), 10);
    EXPECT_EQ(env.playlist.numberAt(9), 10);
    // The album filter of the songs table is back.
    EXPECT_EQ(songsTable.filter(), "index='AAAA0001'");
    // The filter and the record count are back to the four-song album view after the fill.
    EXPECT_EQ(songsTable.recordCount(), 4);

    // Only albums the album grid lists; Ctrl keeps what is there.
    RandomFillRequest req;
    // keepExisting appends to the ten rows already there.
    req.keepExisting = true;
    // Only songs whose album key the predicate accepts are drawn: the four of AAAA0001, numbered
    // 11 to 14.
    req.albumListed = [](const QString& key) { return key == "AAAA0001"; };
    EXPECT_EQ(env.playlist.RandomFill(req), 4);
    EXPECT_EQ(env.playlist.count(), 14);
    for (int r = 10; r < 14; ++r)
        EXPECT_EQ(env.playlist.table().valueAt(r, songs::index).toString().size(), 8);
    EXPECT_EQ(env.playlist.numberAt(13), 14);
}

TEST(Playlist, CopyFilesOverwritesAndReportsFailures) {
    Env env;
    const QString a = env.song("m/a.mp3");
    const QString b = env.song("m/b.mp3");
    const QString dest = env.path("dest");
    QDir().mkpath(dest);
    kvtest::writeAll(dest + "/a.mp3", "old");
    // a overwrites the old "old" file at dest and b is copied. gone.mp3 fails and is reported
    // under its destination name.
    const CopyResult r = env.playlist.CopyFiles({a, env.path("m/gone.mp3"), b}, dest);
    EXPECT_EQ(r.copied, QStringList({dest + "/a.mp3", dest + "/b.mp3"}));
    EXPECT_EQ(r.failed, QStringList({dest + "/gone.mp3"}));
    EXPECT_EQ(env.host.messages, QStringList({"Error copying file: " + dest + "/gone.mp3!"}));
    EXPECT_EQ(kvtest::readAll(dest + "/a.mp3"), kvtest::readAll(a));
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"a.mp3", "b.mp3"}));
    // releaseFile was called once per source, the missing one included, and undoRelease was called
    // once.
    EXPECT_EQ(env.player.released.size(), 3);
    EXPECT_EQ(env.player.undone, 1);

    // A folder that cannot be written fails every file and keeps going.
    env.host.messages.clear();
    // The destination lies under a regular file, so no folder can be made there. Each file fails
    // with its own message, and the loop does not stop at the first failure.
    const CopyResult none = env.playlist.CopyFiles({a, b}, env.path("m/a.mp3/sub"));
    EXPECT_TRUE(none.copied.isEmpty());
    EXPECT_EQ(none.failed.size(), 2);
    EXPECT_EQ(env.host.messages.size(), 2);
}

TEST(Playlist, ChangesThatCannotBeCommittedAreReportedAndLeaveThePlaylistAsItWas) {
    struct Case {
        const char* what;
        std::function<void(Env&)> run;
    };
    // Each case runs one command on a three-song playlist while every commit is rolled back.
    const Case cases[] = {
        {"add", [](Env& env) {
             EnqueueRequest req;
             req.paths = {env.song("d.mp3")};
             EXPECT_EQ(env.playlist.Enqueue(req), 0) << "nothing added";
         }},
        {"insert", [](Env& env) {
             EnqueueRequest req;
             req.paths = {env.song("d.mp3")};
             req.insert = true;
             req.focusedRow = 0;
             EXPECT_EQ(env.playlist.Enqueue(req), 0);
         }},
        {"delete", [](Env& env) { env.playlist.Delete({1}, 1); }},
        {"move", [](Env& env) { env.playlist.MoveDown(0); }},
        {"clear", [](Env& env) { EXPECT_FALSE(env.playlist.Clear(false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new Env, so one case's failure cannot carry into the next.
        Env env;
        env.add({"a.mp3", "b.mp3", "c.mp3"});
        const QStringList before = env.rows();
        // No error is held before the failing command.
        EXPECT_TRUE(env.playlist.lastError().isEmpty());
        // Every commit of the playlist database becomes a rollback.
        sqlite3_commit_hook(env.lib.playlistDatabase().handle(), [](void*) { return 1; }, nullptr);
        c.run(env);
        // The hook is removed before checking, so the refresh and the later add commit normally.
        sqlite3_commit_hook(env.lib.playlistDatabase().handle(), nullptr, nullptr);
        const QString error = env.playlist.lastError();
        // The error text is a fixed prefix followed by whatever detail the service adds.
        EXPECT_TRUE(error.startsWith("The playlist cannot be written: ")) << error.toStdString();
        // The host shows the error once, not once per failed statement.
        EXPECT_EQ(env.host.messages, QStringList{error}) << "shown once";
        // Rereads the table, so rows() shows what the database holds after the rollback.
        env.playlist.table().refresh();
        EXPECT_EQ(env.rows(), before);
        // The next command that works starts clean.
        env.add({"e.mp3"});
        // A command that succeeds clears the previous error.
        EXPECT_TRUE(env.playlist.lastError().isEmpty());
    }
}
