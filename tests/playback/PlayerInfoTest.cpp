// The player logic against a fake channel: play order, the recently played
// stack, modes, time and volume figures, history rows and tag-writing
// release.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Database.h"
#include "playback/AudioLibrary.h"
#include "playback/player/TPlayerInfo.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

using namespace kv;
using namespace kv::playback;

namespace {

// A channel that plays nothing: it keeps the file name, the state and a
// clock the test sets, and fires OnOpen like the mixer channel.
class FakeChannel : public PlayerChannel {
public:
    // Each channel call the tests check leaves an entry here: load and switch with the file name,
    // play and stop only when the state actually changes, seek with its position, and stopoutput
    // with or without wait.
    QStringList log;
    QHash<QString, int> lengths; // by file name; default three minutes
    QHash<QString, kv::tags::TTAGRec> tags;
    QSet<QString> undecodable; // by file name: opening them raises "Codec!"
    QString file;
    State st = Stopped;
    std::int64_t elapsed = 0;
    int volume = 0;
    int gainMode = 0;
    int defaultGain = 0;
    // Length of the open file in ms; 0 when the channel is closed or the file is undecodable,
    // which the player treats as nothing to play.
    int length = 0;
    kv::tags::TTAGRec tag;

    // Resets everything tied to the open file, then, for a non-empty name, takes its length and
    // tag from the tables; the tag's Duration falls back to the length, so a file with no entries
    // reports 180000 in both.
    void open(const QString& name) {
        file = name;
        st = Stopped;
        elapsed = 0;
        length = 0;
        tag = kv::tags::TTAGRec();
        if (name.isEmpty())
            return;
        length = lengths.value(name, 180000);
        tag = tags.value(name);
        tag.FileName = name;
        if (tag.Duration == 0)
            tag.Duration = length;
    }
    // The tag stays loaded when the decoder fails, which is how FailedTagVersion can still report
    // the tag version; OnOpen is not fired for that file or for an empty name.
    void LoadFile(const QString& name) override {
        log << "load " + QFileInfo(name).fileName();
        open(name);
        if (undecodable.contains(name)) {
            // As the mixer channel: the tags are read, the decoder fails.
            length = 0;
            throw ECodecError();
        }
        if (!name.isEmpty() && OnOpen)
            OnOpen();
    }
    // A file that is not on disk never starts, so a missing file leaves the channel stopped.
    void Play() override {
        if (st != Playing && QFileInfo(file).isFile()) {
            st = Playing;
            log << "play";
        }
    }
    void PauseResume() override {
        if (st == Playing)
            st = Paused;
        else if (st == Paused)
            st = Playing;
    }
    void Stop() override {
        if (st != Stopped)
            log << "stop";
        st = Stopped;
        elapsed = 0;
    }
    // Seeking also starts playback, the state the player expects after resuming at a position.
    void SeekTo(std::int64_t ms) override {
        log << QStringLiteral("seek %1").arg(ms);
        elapsed = ms;
        st = Playing;
    }
    std::int64_t ElapsedMs() const override { return elapsed; }
    void SetVolume(int v) override { volume = v; }
    int Volume() const override { return volume; }
    QString FileName() const override { return file; }
    void SetFileName(const QString& name) override { file = name; }
    State state() const override { return st; }
    int Length() const override { return length; }
    // A missing or undecodable file closes the channel but keeps its name and its tag, and returns
    // false without OnOpen. For a good file on a stopped channel OnOpen fires twice, once for the
    // fresh open and once for the switch; ContinuingIntoTheNextAlbumCountsItsFirstSongOnce relies
    // on that.
    bool SwitchFile() override {
        log << "switch " + QFileInfo(file).fileName();
        const QString name = file;
        if (!QFileInfo(name).isFile() || undecodable.contains(name)) {
            // Closed and stopped, and the open is not reported.
            tag = tags.value(name);
            open(QString());
            // Put back after open(QString()) cleared it, so the player can still read which file
            // failed.
            file = name;
            return false;
        }
        // A stopped channel opens the file anew (reporting the open) before
        // it reports the switch.
        if (st == Stopped && OnOpen && QFileInfo(name).isFile()) {
            open(name);
            OnOpen();
        }
        // open() resets the state to Stopped, so Playing is set again afterwards.
        open(name);
        if (QFileInfo(name).isFile())
            st = Playing;
        if (OnOpen)
            OnOpen();
        return true;
    }
    void StopOutput(bool wait) override { log << (wait ? "stopoutput wait" : "stopoutput"); }
    const kv::tags::TTAGRec& TagRecord() const override { return tag; }
    int GainMode() const override { return gainMode; }
    void SetGainMode(int m) override { gainMode = m; }
    int DefaultGain() const override { return defaultGain; }
    void SetDefaultGain(int g) override { defaultGain = g; }
};

// A grid over a list of paths. As a songs view it also holds albums: the
// album grid's current album and the songs shown are those of `album`.
class ListView : public PlayerView {
public:
    PlayerViewKind k;
    QStringList rows;
    int focus = 0;
    bool throwOnRead = false;
    // songs view: albums in album-grid order, each a key and its songs
    QList<QPair<QString, QStringList>> albums;
    int album = -1;
    int nextAlbumCalls = 0;
    // random picking
    QList<QPair<QString, QString>> table; // album key, file
    QStringList listedAlbums;
    int beginPicks = 0, endPicks = 0;

    explicit ListView(PlayerViewKind kind, QStringList r = {}) : k(kind), rows(std::move(r)) {}
    // Acts like the album grid moving to album n: that album's songs replace rows and the focus
    // goes to the first of them.
    void showAlbum(int n) {
        album = n;
        rows = albums[n].second;
        focus = 0;
    }
    PlayerViewKind kind() const override { return k; }
    int rowCount() override { return rows.size(); }
    // An empty view reports its focused row as -1.
    int focusedRow() override { return rows.isEmpty() ? -1 : focus; }
    void setFocusedRow(int row) override { focus = row; }
    QString rowFile(int row) override {
        if (throwOnRead)
            throw std::runtime_error("grid gone");
        // Rows outside the list read as an empty path.
        return row >= 0 && row < rows.size() ? rows[row] : QString();
    }
    // Every row of a songs view belongs to the album shown, so the row index is not used; with no
    // album shown the key is empty.
    QString rowAlbumKey(int row) override { return album >= 0 ? albums[album].first : QString(); }
    QString currentAlbumKey() override { return album >= 0 ? albums[album].first : QString(); }
    // Counts calls so tests can tell whether the player asked for another album; at the last album
    // it returns false and leaves the view as it was.
    bool nextAlbum() override {
        ++nextAlbumCalls;
        if (album + 1 >= albums.size())
            return false;
        showAlbum(album + 1);
        return true;
    }
    void beginRandomPick() override { ++beginPicks; }
    void endRandomPick() override { ++endPicks; }
    int randomRecordCount() override { return table.size(); }
    // Out-of-range records fail without touching key or f.
    bool randomRecord(int n, QString* key, QString* f) override {
        if (n < 0 || n >= table.size())
            return false;
        *key = table[n].first;
        *f = table[n].second;
        return true;
    }
    bool albumListed(const QString& key) override { return listedAlbums.contains(key); }
};

// Keeps everything the player shows, so tests can count stops and read the song info, progress and
// volume values in the order they came.
class RecordingDisplay : public PlayerDisplay {
public:
    int stopped = 0;
    QList<SongInfo> infos;
    QList<PlayProgress> progress;
    QList<int> volumes;
    void ShowStopped() override { ++stopped; }
    void ShowSongInfo(const SongInfo& i) override { infos << i; }
    void ShowProgress(const PlayProgress& p) override { progress << p; }
    void ShowVolume(int p) override { volumes << p; }
};

// Members are built in declaration order, and settingsStore uses dir's path, so dir comes first.
// The constructor installs the host and settings before creating the player, and the destructor
// drops the player before clearing them.
struct PlayerEnv {
    QTemporaryDir dir;
    kvtest::RecordingHost fakeHost;
    Settings settingsStore{dir.filePath("korvalune.ini"), nullptr};
    FakeChannel channel;
    RecordingDisplay display;
    std::unique_ptr<TPlayerInfo> player;

    PlayerEnv() {
        setHost(&fakeHost);
        setSettings(&settingsStore);
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + '/';
        player = std::make_unique<TPlayerInfo>(channel);
        player->AddDisplay(&display);
    }
    ~PlayerEnv() {
        player.reset();
        setHost(nullptr);
        setSettings(nullptr);
    }
    // Creates (empty) files and returns their paths.
    QStringList files(const QStringList& names) {
        QStringList out;
        for (const QString& n : names) {
            const QString p = dir.filePath(n);
            QFile f(p);
            // Nothing is written: the files only need to exist, since FakeChannel decodes nothing
            // and takes lengths and tags from its own tables.
            f.open(QIODevice::WriteOnly);
            out << p;
        }
        return out;
    }
    QString name(const QString& path) const { return QFileInfo(path).fileName(); }
    // The playing file's name, empty when the channel is closed.
    QString playing() const { return QFileInfo(channel.file).fileName(); }
    // The recently played stack as file names, newest first.
    QStringList recent() const {
        QStringList out;
        for (const QString& p : player->RecentlyPlayed())
            out << QFileInfo(p).fileName();
        return out;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Recently played stack

TEST(PlayerOrder, PreviousTwiceThenNextWalksTheStackWithoutChangingIt) {
    // Start plays the focused row a and each Next pushes the following row, giving the stack c, b,
    // a. Two Previous steps walk down to a (BackIndex 2), and Next walks back up to b (BackIndex
    // 1) while the stack stays as it was.
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    env.player->StartClick(&songs);
    EXPECT_EQ(env.playing(), "a.mp3");
    EXPECT_TRUE(env.player->Playing());
    EXPECT_EQ(env.channel.st, PlayerChannel::Playing);
    env.player->NextClick();
    env.player->NextClick();
    EXPECT_EQ(env.playing(), "c.mp3");
    ASSERT_EQ(env.recent(), (QStringList{"c.mp3", "b.mp3", "a.mp3"}));

    env.player->PrevClick();
    env.player->PrevClick();
    EXPECT_EQ(env.playing(), "a.mp3");
    EXPECT_EQ(env.player->BackIndex(), 2);
    env.player->NextClick();
    EXPECT_EQ(env.playing(), "b.mp3") << "the song before the last one";
    EXPECT_EQ(env.player->BackIndex(), 1);
    EXPECT_EQ(env.recent(), (QStringList{"c.mp3", "b.mp3", "a.mp3"}));
    EXPECT_EQ(env.channel.st, PlayerChannel::Playing);

    // Walking forward past the newest entry takes the row after it in the
    // view and pushes it.
    env.player->NextClick();
    // The Next before this one returned to c at BackIndex 0; this one reads d from the view and
    // pushes it.
    env.player->NextClick();
    EXPECT_EQ(env.playing(), "d.mp3");
    EXPECT_EQ(env.recent(), (QStringList{"d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
    EXPECT_EQ(env.player->BackIndex(), 0);
}

TEST(PlayerOrder, PreviousAtTheBottomOfTheStackTakesTheRowBeforeInTheView) {
    // Starting on row 2 (c) leaves only c on the stack, so Previous takes the row before it in the
    // view, b, and pushes it.
    PlayerEnv env;
    ListView playlist(PlayerViewKind::Playlist, env.files({"a.mp3", "b.mp3", "c.mp3"}));
    playlist.focus = 2;
    env.player->StartClick(&playlist);
    env.player->PrevClick();
    EXPECT_EQ(env.playing(), "b.mp3");
    EXPECT_EQ(env.recent(), (QStringList{"b.mp3", "c.mp3"}));
    // From the stack first: back to c, then into the view again.
    env.player->PrevClick();
    EXPECT_EQ(env.playing(), "c.mp3");
    // After walking down to c there is no entry below it on the stack, so the view's row before c,
    // b, plays again.
    env.player->PrevClick();
    EXPECT_EQ(env.playing(), "b.mp3");
}

TEST(PlayerOrder, NextAndPreviousDoNothingWhileNotPlaying) {
    // Nothing was started, so neither button reaches the channel at all.
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3", "b.mp3"}));
    env.player->NextClick();
    env.player->PrevClick();
    EXPECT_TRUE(env.channel.log.isEmpty());
    EXPECT_FALSE(env.player->Playing());
}

TEST(PlayerOrder, NextAfterTheLastRowStopsSilently) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3", "b.mp3"}));
    // Starting on the last row, Next finds no row after it: the channel is closed with no message,
    // while the displays are told it stopped.
    songs.focus = 1;
    env.player->StartClick(&songs);
    env.player->NextClick();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_TRUE(env.channel.file.isEmpty());
    EXPECT_TRUE(env.player->CurrentFile().isEmpty());
    EXPECT_TRUE(env.fakeHost.messages.isEmpty());
    EXPECT_GE(env.display.stopped, 1);
}

TEST(PlayerOrder, FolderListNextAndPreviousSkipUnplayableEntries) {
    PlayerEnv env;
    ListView folder(PlayerViewKind::FolderList, env.files({"a.mp3", "cover.jpg", "notes.txt", "b.flac", "c.wv"}));
    // SetView registers the folder list, and StartClick(nullptr, true) starts from that registered
    // view. Next skips cover.jpg and notes.txt by their extensions; the two Previous steps come
    // off the stack, c to b to a.
    env.player->SetView(PlayerViewKind::FolderList, &folder);
    env.player->StartClick(nullptr, true);
    EXPECT_EQ(env.playing(), "a.mp3");
    env.player->NextClick();
    EXPECT_EQ(env.playing(), "b.flac");
    env.player->NextClick();
    EXPECT_EQ(env.playing(), "c.wv");
    // The stack first, then backwards through the list.
    env.player->PrevClick();
    env.player->PrevClick();
    EXPECT_EQ(env.playing(), "a.mp3");
    EXPECT_EQ(env.player->BackIndex(), 2);
}

// ---------------------------------------------------------------------------
// End of a song

TEST(PlayerEnd, LastSongOfAnAlbumContinuesWithTheNextAlbumOrStopsInSingleAlbumMode) {
    // Single album mode differs from the default only at the last song of an album: the default
    // asks the view for the next album and switches to its first song, single album mode stops
    // without asking.
    struct Case {
        int mode;
        bool continues;
    };
    for (const Case c : {Case{TPlayerInfo::ModeDefault, true}, Case{TPlayerInfo::ModeSingleAlbum, false}}) {
        SCOPED_TRACE(c.mode);
        PlayerEnv env;
        ListView songs(PlayerViewKind::Songs);
        songs.albums = {{"AAAA0001", env.files({"a1.mp3", "a2.mp3"})}, {"BBBB0002", env.files({"b1.mp3", "b2.mp3"})}};
        songs.showAlbum(0);
        env.player->SetView(PlayerViewKind::Songs, &songs);
        env.player->SetPlayMode(c.mode);
        env.player->StartClick(&songs);
        env.player->EndOfStream();
        EXPECT_EQ(env.playing(), "a2.mp3") << "within the album every mode goes on";
        env.player->EndOfStream();
        if (c.continues) {
            EXPECT_EQ(songs.album, 1);
            EXPECT_EQ(env.playing(), "b1.mp3");
            // The next album's first song is reached through SwitchFile, not LoadFile.
            EXPECT_EQ(env.channel.log.last(), "switch b1.mp3");
            EXPECT_TRUE(env.player->Playing());
            EXPECT_EQ(env.recent().first(), "b1.mp3");
        } else {
            EXPECT_EQ(songs.nextAlbumCalls, 0);
            EXPECT_FALSE(env.player->Playing());
            EXPECT_TRUE(env.channel.file.isEmpty());
        }
    }
}

// The view has no album after the first: nextAlbum is asked once, returns false, and playback ends
// with the channel closed.
TEST(PlayerEnd, LastSongOfTheLastAlbumStops) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs);
    songs.albums = {{"AAAA0001", env.files({"a1.mp3"})}};
    songs.showAlbum(0);
    env.player->StartClick(&songs);
    env.player->EndOfStream();
    EXPECT_EQ(songs.nextAlbumCalls, 1);
    EXPECT_FALSE(env.player->Playing());
    EXPECT_TRUE(env.channel.file.isEmpty());
}

TEST(PlayerEnd, AnotherAlbumShownContinuesWithItsFocusedSong) {
    // The user moved the album grid while the last song played: that album's
    // focused song follows, the grid is not moved again.
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs);
    songs.albums = {{"AAAA0001", env.files({"a1.mp3"})},
                    {"BBBB0002", env.files({"b1.mp3", "b2.mp3"})},
                    {"CCCC0003", env.files({"c1.mp3"})}};
    songs.showAlbum(0);
    env.player->StartClick(&songs);
    songs.showAlbum(1);
    songs.focus = 1;
    env.player->EndOfStream();
    // The shown album differs from the playing one, so the player takes that album's focused row,
    // b2, and does not call nextAlbum.
    EXPECT_EQ(songs.nextAlbumCalls, 0);
    EXPECT_EQ(env.playing(), "b2.mp3");
}

TEST(PlayerEnd, PlaylistOfOneRowInRandomModePlaysThatRowAgain) {
    // With one row every random draw lands on the playing song; the player plays it again through
    // SwitchFile and pushes it a second time.
    PlayerEnv env;
    ListView playlist(PlayerViewKind::Playlist, env.files({"only.mp3"}));
    env.player->SetPlayMode(TPlayerInfo::ModeRandom);
    env.player->StartClick(&playlist);
    env.player->EndOfStream();
    EXPECT_TRUE(env.player->Playing());
    EXPECT_EQ(env.playing(), "only.mp3");
    EXPECT_EQ(env.channel.log.last(), "switch only.mp3");
    EXPECT_EQ(env.recent(), (QStringList{"only.mp3", "only.mp3"}));
}

TEST(PlayerEnd, RandomPlaylistDrawsAgainWhileTheDrawIsThePlayingSong) {
    PlayerEnv env;
    ListView playlist(PlayerViewKind::Playlist, env.files({"a.mp3", "b.mp3", "c.mp3"}));
    // Draws: 0.5 → row 1 (the playing one), 0.5 again, then 0.9 → row 2.
    QList<double> draws = {0.5, 0.5, 0.9};
    // As in RandomIndex, a draw is scaled to the last index, 2: 0.5·2 = 1 is the playing row and
    // is drawn again, and 0.9·2 = 1.8 rounds to row 2. All three draws are used up.
    env.player->SetRandomSource([&draws] { return draws.isEmpty() ? 0.0 : draws.takeFirst(); });
    playlist.focus = 1;
    env.player->SetPlayMode(TPlayerInfo::ModeRandom);
    env.player->StartClick(&playlist);
    env.player->EndOfStream();
    EXPECT_EQ(env.playing(), "c.mp3");
    EXPECT_TRUE(draws.isEmpty());
}

TEST(PlayerEnd, FolderListSkipsUnknownExtensionsAndWrapsToTheTop) {
    struct Case {
        QStringList rows;
        int start;
        QString expected;
    };
    // Each case starts on row start and expects the next playable row after it, walking round past
    // the end: in the third case, from b at row 2, the walk passes c.jpg, d.log and x.txt before
    // reaching a.mp3.
    const Case cases[] = {
        {{"a.mp3", "b.mp3", "c.txt", "d.nfo"}, 1, "a.mp3"},            // wraps to row 0
        {{"a.mp3", "b.mp3", "c.txt", "d.ogg"}, 1, "d.ogg"},            // the last row counts
        {{"x.txt", "a.mp3", "b.mp3", "c.jpg", "d.log"}, 2, "a.mp3"},   // wraps over row 0 too
        {{"a.mp3", "b.mp3", "c.mp3"}, 0, "b.mp3"},                     // plain next row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.join(",").toStdString());
        PlayerEnv env;
        ListView folder(PlayerViewKind::FolderList, env.files(c.rows));
        folder.focus = c.start;
        env.player->SetView(PlayerViewKind::FolderList, &folder);
        env.player->StartClick(nullptr, true);
        env.player->EndOfStream();
        EXPECT_EQ(env.playing(), c.expected);
        EXPECT_TRUE(env.player->Playing());
    }
}

TEST(PlayerEnd, FolderListWithOnlyUnplayableFollowersStops) {
    PlayerEnv env;
    ListView folder(PlayerViewKind::FolderList, env.files({"a.txt", "b.mp3", "c.txt"}));
    folder.focus = 1;
    env.player->SetView(PlayerViewKind::FolderList, &folder);
    env.player->StartClick(nullptr, true);
    // b is the only playable row, so the walk round the list comes back to it and plays it again.
    env.player->EndOfStream();
    // Only b itself is playable: the walk comes round to it.
    EXPECT_EQ(env.playing(), "b.mp3");

    ListView lone(PlayerViewKind::FolderList, env.files({"d.mp3", "e.txt"}));
    env.player->SetView(PlayerViewKind::FolderList, &lone);
    env.player->StartClick(nullptr, true);
    // With d.mp3 replaced by a non-playable row, nothing in the list can play and the player
    // stops.
    lone.rows[0] = env.dir.filePath("gone.txt"); // the list changed under the player
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
}

TEST(PlayerEnd, HistoryViewChoosesNothingAndAnErrorStopsWithItsMessage) {
    PlayerEnv env;
    ListView history(PlayerViewKind::History, env.files({"a.mp3", "b.mp3"}));
    // A history view gives no next song, so the player stops without a message.
    env.player->StartClick(&history);
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_TRUE(env.fakeHost.messages.isEmpty());

    ListView playlist(PlayerViewKind::Playlist, env.files({"c.mp3", "d.mp3"}));
    env.player->StartClick(&playlist);
    ASSERT_TRUE(env.player->Playing());
    // A view that throws while the next row is read stops playback and shows one error message.
    playlist.throwOnRead = true;
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_EQ(env.fakeHost.messages, QStringList{"Error playing next file!"});
}

TEST(PlayerEnd, RandomSongsPickOnlyListedAlbumsWithExistingFiles) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3"}));
    const QStringList f = env.files({"x.mp3", "y.mp3"});
    // y.mp3 is the only record both in a listed album and on disk, so it is the one record the
    // pick can accept, whatever the draws hit first.
    songs.table = {{"HIDDEN01", f[0]}, {"LISTED01", env.dir.filePath("missing.mp3")}, {"LISTED01", f[1]}};
    songs.listedAlbums = {"LISTED01"};
    env.player->SetView(PlayerViewKind::Songs, &songs);
    QList<double> draws = {0.0, 0.5, 1.0 / 2 + 0.4};
    env.player->SetRandomSource([&draws] { return draws.isEmpty() ? 0.0 : draws.takeFirst(); });
    env.player->SetPlayMode(TPlayerInfo::ModeRandom);
    env.player->StartClick(&songs);
    env.player->EndOfStream();
    EXPECT_EQ(env.playing(), "y.mp3");
    // The search is wrapped in exactly one beginRandomPick and endRandomPick pair, and the output
    // is stopped with wait.
    EXPECT_EQ(songs.beginPicks, 1);
    EXPECT_EQ(songs.endPicks, 1);
    EXPECT_TRUE(env.channel.log.contains("stopoutput wait"));

    // Nothing acceptable within the time limit: playback stops.
    songs.listedAlbums.clear();
    // With no album listed no record is acceptable; the 20 ms limit ends the search, playback
    // stops and the pair is still closed, making endPicks 2.
    env.player->SetRandomPickLimitMs(20);
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_EQ(songs.endPicks, 2);
}

TEST(PlayerRandom, RandomIndexStaysWithinZeroToN) {
    PlayerEnv env;
    struct Case {
        double r;
        int n;
        int expected;
    };
    // The expected values are r·n rounded to the nearest whole number, from 0 to n inclusive:
    // 0.04·10 = 0.4 gives 0, 0.05·10 = 0.5 gives 1, 0.999·10 = 9.99 gives 10.
    for (const Case c : {Case{0.0, 10, 0}, Case{0.04, 10, 0}, Case{0.05, 10, 1}, Case{0.999, 10, 10},
                         Case{0.5, 0, 0}, Case{0.7, 1, 1}}) {
        env.player->SetRandomSource([c] { return c.r; });
        EXPECT_EQ(env.player->RandomIndex(c.n), c.expected) << c.r << " of " << c.n;
    }
    // A null source makes the player use its own random numbers, which have to stay within the
    // same range.
    env.player->SetRandomSource(nullptr);
    for (int i = 0; i < 200; ++i) {
        const int v = env.player->RandomIndex(4);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 4);
    }
}

TEST(PlayerRandom, PlayableFilesByExtension) {
    // Only the final extension counts and its case is ignored: b.mp3 under /x.y/ is playable,
    // while a.mp3.bak, a bare mp3 and a file under /x.mp3/ are not.
    for (const char* yes : {"a.aac", "a.ape", "a.cda", "a.fla", "a.FLAC", "a.ogg", "a.m4a", "a.m4b", "a.Mp3",
                            "a.mp4", "a.mpc", "a.wav", "a.wma", "a.wv", "/x.y/b.mp3"})
        EXPECT_TRUE(TPlayerInfo::IsPlayableFile(yes)) << yes;
    for (const char* no : {"a.txt", "a.jpg", "a", "", "a.mp3.bak", "mp3", "a.opus", "/x.mp3/b"})
        EXPECT_FALSE(TPlayerInfo::IsPlayableFile(no)) << no;
}

// ---------------------------------------------------------------------------
// Failures

TEST(PlayerFailure, MissingFocusedFileSaysSoAndStops) {
    PlayerEnv env;
    // The focused row names a file that was never created.
    ListView songs(PlayerViewKind::Songs, {env.dir.filePath("gone.mp3")});
    env.player->StartClick(&songs);
    EXPECT_EQ(env.fakeHost.messages, QStringList{"The file you are trying to play does not exist!"});
    EXPECT_FALSE(env.player->Playing());
    EXPECT_TRUE(env.channel.file.isEmpty());
    EXPECT_NE(env.channel.st, PlayerChannel::Playing);
}

TEST(PlayerFailure, ZeroLengthFileStopsPlayback) {
    PlayerEnv env;
    const QStringList f = env.files({"empty.mp3", "b.mp3"});
    // A length of 0 counts as unplayable: the player stops, shows the stopped state once and shows
    // no song info.
    env.channel.lengths[f[0]] = 0;
    ListView songs(PlayerViewKind::Songs, f);
    env.player->StartClick(&songs);
    EXPECT_FALSE(env.player->Playing());
    EXPECT_NE(env.channel.st, PlayerChannel::Playing);
    EXPECT_TRUE(env.channel.file.isEmpty());
    EXPECT_EQ(env.display.stopped, 1);
    EXPECT_TRUE(env.display.infos.isEmpty());
}

// ---------------------------------------------------------------------------
// Display figures

TEST(PlayerDisplayFigures, ElapsedAndRemainingTimeWithTrayImages) {
    struct Case {
        bool remaining;
        std::int64_t at;
        QString time, label;
        int tray1, tray2;
    };
    // The length is the channel's default three minutes. Remaining time is length minus elapsed,
    // 180000 − 60000 = 120000 ms, shown as -2:00; the label adds three spaces and the length.
    // Elapsed time beyond the length shows as the length, 3:00.
    const Case cases[] = {
        {false, 60000, "1:00", "1:00   3:00", 5, 17},
        {true, 60000, "-2:00", "-2:00   3:00", 5, 17},
        {true, 0, "-3:00", "-3:00   3:00", 0, 17},
        {false, 179000, "2:59", "2:59   3:00", 0, 15},
        {false, 200000, "3:00", "3:00   3:00", 0, 16}, // clamped to the length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        PlayerEnv env;
        ListView songs(PlayerViewKind::Songs, env.files({"a.mp3"}));
        env.player->StartClick(&songs);
        env.player->SetTimeRemaining(c.remaining);
        env.channel.elapsed = c.at;
        const PlayProgress p = env.player->ComputeProgress();
        EXPECT_EQ(p.time, c.time);
        EXPECT_EQ(p.label, c.label);
        EXPECT_EQ(p.trayImage1, c.tray1);
        EXPECT_EQ(p.trayImage2, c.tray2);
        env.player->UpdatePlayDisplay();
        ASSERT_EQ(env.display.progress.size(), 1);
        EXPECT_EQ(env.display.progress[0].label, c.label);
    }
}

TEST(PlayerDisplayFigures, ToggleTimeIsStoredAndUpdatesSkipWhenNotPlaying) {
    PlayerEnv env;
    // The time display choice is saved under keys::Time on each toggle. UpdatePlayDisplay then
    // shows nothing with no file open, nor while paused.
    env.player->ToggleTimeDisplay();
    EXPECT_TRUE(env.settingsStore.get(keys::Time));
    env.player->ToggleTimeDisplay();
    EXPECT_FALSE(env.settingsStore.get(keys::Time));
    env.player->UpdatePlayDisplay(); // nothing open
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3"}));
    env.player->StartClick(&songs);
    env.player->PauseClick();
    env.player->UpdatePlayDisplay(); // paused
    EXPECT_TRUE(env.display.progress.isEmpty());
}

TEST(PlayerDisplayFigures, VolumeSliderFollowsTheLogarithmicRule) {
    struct Case {
        int position, volume;
    };
    PlayerEnv env;
    // Going by the cases, positions above 100 act as 100 and positions of 11 or less give -10000;
    // the last position set, 120, is stored and shown as 100.
    for (const Case c : {Case{100, -229}, Case{55, -1734}, Case{11, -10000}, Case{10, -10000}, Case{5, -10000},
                         Case{120, -229}}) {
        env.player->SetVolumePosition(c.position);
        EXPECT_EQ(env.channel.volume, c.volume) << c.position;
    }
    EXPECT_EQ(env.settingsStore.get(keys::Volume), 100);
    EXPECT_EQ(env.display.volumes.last(), 100);
}

TEST(PlayerDisplayFigures, SongInfoTextsAndGainText) {
    PlayerEnv env;
    const QStringList f = env.files({"a.mp3"});
    kv::tags::TTAGRec t;
    t.Bitrate = 320;
    t.Samplerate = 44100;
    t.Artist = "Nina";
    t.Album = "Blue";
    t.Title = "Song";
    t.Track = "03";
    t.Year = "1999";
    t.Genre = "Jazz";
    // Gains are in hundredths of a decibel: -625 reads -6.25 dB, and the default gain -300 reads
    // -3.00 dB.
    t.TrackGain = -625;
    t.AlbumGain = 9999;
    env.channel.tags[f[0]] = t;
    // 205000 ms formats as 3:25, and 44100 Hz as 44.1khz.
    env.channel.lengths[f[0]] = 205000;
    env.channel.defaultGain = -300;
    ListView songs(PlayerViewKind::Songs, f);
    env.player->StartClick(&songs);
    ASSERT_EQ(env.display.infos.size(), 1);
    const SongInfo& i = env.display.infos[0];
    EXPECT_EQ(i.bitrateText, "320kbps");
    EXPECT_EQ(i.sampleRateText, "44.1khz");
    EXPECT_EQ(i.durationText, "3:25");
    EXPECT_EQ(i.infoText, "320kbps   44.1khz");
    EXPECT_EQ(i.timeText, "0:00   3:25");
    // The banner uses two lines, artist - album and track - title; the third stays empty.
    EXPECT_EQ(i.banner[0], "Nina - Blue");
    EXPECT_EQ(i.banner[1], "03 - Song");
    EXPECT_EQ(i.banner[2], "");
    EXPECT_EQ(i.bannerLines, 2);
    EXPECT_EQ(i.information, "03 - Song - 1999 - Jazz - Nina");

    env.channel.gainMode = 1;
    EXPECT_EQ(env.player->GainText(), "   -6.25 dB");
    env.channel.gainMode = 2; // no album gain: the default gain
    EXPECT_EQ(env.player->GainText(), "   -3.00 dB");
    env.channel.gainMode = 0;
    EXPECT_EQ(env.player->GainText(), "");

    // SetGainMode both stores the mode in the settings and passes it to the channel.
    env.player->SetGainMode(1);
    EXPECT_EQ(env.settingsStore.get(keys::KindReplayGain), 1);
    EXPECT_EQ(env.channel.gainMode, 1);
}

TEST(PlayerDisplayFigures, UntaggedSongShowsItsFileNameInsteadOfBareSeparators) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"Some Song.mp3"}));
    // With no tags, the file name without its extension fills the first panel line, the single
    // banner line and the information text.
    env.player->StartClick(&songs);
    ASSERT_EQ(env.display.infos.size(), 1);
    const SongInfo& i = env.display.infos[0];
    EXPECT_EQ(i.panel[0], "Some Song");
    EXPECT_EQ(i.panel[1], "");
    EXPECT_EQ(i.banner[0], "Some Song");
    EXPECT_EQ(i.bannerLines, 1);
    EXPECT_EQ(i.information, "Some Song");
}

TEST(PlayerDisplayFigures, SimpleTemplateReadsLongFieldWordsFirst) {
    kv::tags::TTAGRec t;
    t.Artist = "A";
    t.AlbumArtist = "AA";
    t.Album = "B";
    t.Track = "01";
    t.Tracks = "12";
    // Longer field words are matched first, so ALBUMARTIST is not read as ALBUM plus ARTIST and
    // TRACKS not as TRACK plus S; the lowercase album is replaced as well, so the words match
    // regardless of case.
    EXPECT_EQ(SimpleDisplayTemplate("ALBUMARTIST / ARTIST / album", t), "AA / A / B");
    EXPECT_EQ(SimpleDisplayTemplate("TRACK of TRACKS", t), "01 of 12");
    EXPECT_EQ(SimpleDisplayTemplate("", t), "");
}

// ---------------------------------------------------------------------------
// Tag writing on the playing file

TEST(PlayerRelease, TagWritingOnThePlayingFileResumesAtItsPosition) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3", "b.mp3"}));
    env.player->StartClick(&songs);
    env.channel.elapsed = 42000;
    const int infos = env.display.infos.size();
    {
        // Without a playing-file hook installed, a release does nothing.
        PlayingFileRelease release(songs.rows[0]);
        EXPECT_FALSE(release.released()) << "no hook installed yet";
    }
    setPlayingFileHook(env.player.get());
    // Only the file that is playing is released.
    EXPECT_FALSE(env.player->ReleaseIfPlaying(songs.rows[1])) << "another file is not touched";
    {
        // While the release lives, the channel has let the file go, the player is suspended and
        // progress updates are skipped. When it ends, the file reopens, seeks back to 42000 ms and
        // plays, with no new song info.
        PlayingFileRelease release(songs.rows[0]);
        EXPECT_TRUE(release.released());
        EXPECT_TRUE(env.channel.file.isEmpty()) << "the file is let go";
        EXPECT_TRUE(env.player->Suspended());
        env.player->UpdatePlayDisplay();
        EXPECT_TRUE(env.display.progress.isEmpty());
    }
    EXPECT_FALSE(env.player->Suspended());
    EXPECT_EQ(env.playing(), "a.mp3");
    EXPECT_EQ(env.channel.log.last(), "seek 42000");
    EXPECT_EQ(env.channel.elapsed, 42000);
    EXPECT_EQ(env.channel.st, PlayerChannel::Playing);
    EXPECT_EQ(env.display.infos.size(), infos) << "no new song shown while suspended";
    setPlayingFileHook(nullptr);
}

TEST(PlayerRelease, StopOnEditStopsInsteadOfResuming) {
    PlayerEnv env;
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3"}));
    // With stop on edit, releasing the playing file stops playback and reports no release, so
    // nothing is resumed after the write.
    env.player->SetStopOnEdit(true);
    env.player->StartClick(&songs);
    EXPECT_FALSE(env.player->ReleaseIfPlaying(songs.rows[0]));
    EXPECT_FALSE(env.player->Playing());
    EXPECT_TRUE(env.channel.file.isEmpty());
    env.player->ResumeAfterWrite();
    EXPECT_TRUE(env.channel.file.isEmpty());
}

// ---------------------------------------------------------------------------
// History

namespace {

// Adds a playlist database in the temp folder and points the player's history at its history
// table.
struct HistoryEnv : PlayerEnv {
    kv::library::LibraryService lib;
    HistoryEnv() {
        EXPECT_TRUE(lib.openPlaylistDatabase(dir.filePath("korvalune.dat")));
        player->SetHistoryTable(&lib.history());
    }
    // Play count of the file's history row, or 0 when it has none.
    int plays(const QString& file) {
        kv::db::Table& h = lib.history();
        if (!h.locate("filename", file, true))
            return 0;
        return h.value("play").toInt();
    }
};

} // namespace

TEST(PlayerHistory, EachOpenWritesOneRowAndCountsPlays) {
    HistoryEnv env;
    const QStringList f = env.files({"a.mp3", "b.mp3"});
    kv::tags::TTAGRec t;
    t.Title = "Alpha";
    t.Artist = "Someone";
    t.AlbumIndex = "0A0B0C0D";
    t.Bitrate = 192;
    env.channel.tags[f[0]] = t;
    ListView songs(PlayerViewKind::Songs, f);
    // a, then Next to b, then a again: two rows, with a counted twice; a's row holds the tag's
    // title, album index and bitrate, and an access time within the last minute.
    env.player->StartClick(&songs);
    env.player->NextClick();
    songs.focus = 0;
    env.player->StartClick(&songs);
    kv::db::Table& h = env.lib.history();
    EXPECT_EQ(h.recordCount(), 2);
    EXPECT_EQ(env.plays(f[0]), 2);
    EXPECT_EQ(env.plays(f[1]), 1);
    ASSERT_TRUE(h.locate("filename", f[0], true));
    EXPECT_EQ(h.text("title"), "Alpha");
    EXPECT_EQ(h.text("index"), "0A0B0C0D");
    EXPECT_EQ(h.value("bitrate").toInt(), 192);
    EXPECT_LE(h.value("accessed").toDateTime().secsTo(QDateTime::currentDateTime()), 60);
    // Case differences in the path find the same row.
    EXPECT_EQ(env.plays(f[0].toUpper()), 2);
}

TEST(PlayerHistory, ContinuingIntoTheNextAlbumCountsItsFirstSongOnce) {
    HistoryEnv env;
    ListView songs(PlayerViewKind::Songs);
    songs.albums = {{"AAAA0001", env.files({"a1.mp3"})}, {"BBBB0002", env.files({"b1.mp3", "b2.mp3"})}};
    songs.showAlbum(0);
    env.player->StartClick(&songs);
    // With the channel stopped, SwitchFile reports b1's open twice. The display gets both reports,
    // the second marked repeated, while the history counts b1 once; after b2 there are three rows.
    env.channel.st = PlayerChannel::Stopped; // the output was stopped for the album change
    env.player->EndOfStream();
    ASSERT_EQ(env.playing(), "b1.mp3");
    EXPECT_EQ(env.plays(songs.rows[0]), 1);
    ASSERT_EQ(env.display.infos.size(), 3) << "the display follows every open";
    EXPECT_FALSE(env.display.infos[1].repeated);
    EXPECT_TRUE(env.display.infos[2].repeated);
    env.player->EndOfStream();
    EXPECT_EQ(env.plays(songs.rows[1]), 1);
    EXPECT_EQ(env.lib.history().recordCount(), 3);
}

TEST(PlayerHistory, PlayingFromHistoryCountsOnlyWhenEnabled) {
    HistoryEnv env;
    const QStringList f = env.files({"a.mp3"});
    ListView history(PlayerViewKind::History, f);
    // Playing from the history view writes no row until SetHistoryCount(true).
    env.player->StartClick(&history);
    EXPECT_EQ(env.lib.history().recordCount(), 0);
    env.player->SetHistoryCount(true);
    env.player->StartClick(&history);
    EXPECT_EQ(env.plays(f[0]), 1);
}

TEST(PlayerHistory, DeleteClearAndDeadEntriesAskFirst) {
    HistoryEnv env;
    const QStringList f = env.files({"a.mp3", "b.mp3", "c.mp3"});
    ListView songs(PlayerViewKind::Songs, f);
    env.player->StartClick(&songs);
    env.player->NextClick();
    env.player->NextClick();
    // Three songs played give three rows before b's file is removed.
    env.player->StopClick();
    kv::db::Table& h = env.lib.history();
    ASSERT_EQ(h.recordCount(), 3);

    QFile::remove(f[1]);
    // Answering no leaves the table as it is and returns -1; answering yes removes the one dead
    // row. Each action asks first, and the questions are checked in order.
    env.fakeHost.answer = false;
    EXPECT_EQ(env.player->DeleteDeadHistory(), -1);
    EXPECT_EQ(h.recordCount(), 3);
    env.fakeHost.answer = true;
    EXPECT_EQ(env.player->DeleteDeadHistory(), 1);
    EXPECT_EQ(h.recordCount(), 2);
    EXPECT_FALSE(h.locate("filename", f[1], true));

    // DeleteHistoryRow removes the table's current row, here the first.
    ASSERT_TRUE(h.first());
    EXPECT_TRUE(env.player->DeleteHistoryRow());
    EXPECT_EQ(h.recordCount(), 1);
    EXPECT_TRUE(env.player->ClearHistory());
    EXPECT_EQ(h.recordCount(), 0);
    EXPECT_EQ(env.fakeHost.questions,
              (QStringList{"Clear all non existing songs from history?", "Clear all non existing songs from history?",
                           "Delete the selected songs from history?", "Clear all songs from history?"}));
}

TEST(PlayerHistory, ReadOnlyHistoryIsLeftAlone) {
    HistoryEnv env;
    // A read-only history gets no row while the song still plays, and ClearHistory refuses without
    // asking.
    env.lib.history().setReadOnly(true);
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3"}));
    env.player->StartClick(&songs);
    EXPECT_TRUE(env.player->Playing());
    env.lib.history().setReadOnly(false);
    EXPECT_EQ(env.lib.history().recordCount(), 0);
    env.lib.history().setReadOnly(true);
    EXPECT_FALSE(env.player->ClearHistory());
    EXPECT_TRUE(env.fakeHost.questions.isEmpty());
}

// ---------------------------------------------------------------------------
// A channel that cannot start

namespace {
// The sound output cannot be opened: Play leaves the channel stopped.
class SilentOutputChannel : public FakeChannel {
public:
    // Play leaves the state at Stopped, as a channel whose sound output cannot be opened would.
    void Play() override { log << "play refused"; }
};
} // namespace

TEST(PlayerStart, AChannelThatCannotStartLeavesThePlayerStopped) {
    PlayerEnv env;
    SilentOutputChannel channel;
    // A player of its own on the refusing channel; env still supplies the host, settings and
    // files.
    TPlayerInfo player(channel);
    RecordingDisplay display;
    player.AddDisplay(&display);
    ListView songs(PlayerViewKind::Songs, env.files({"a.mp3", "b.mp3"}));
    player.StartClick(&songs);
    EXPECT_FALSE(player.Playing()) << "nothing plays, so the player does not say it does";
    EXPECT_TRUE(player.CurrentFile().isEmpty());
    EXPECT_EQ(channel.st, PlayerChannel::Stopped);
    EXPECT_GT(display.stopped, 0) << "the displays show the stopped state";
    // Next and Previous do nothing afterwards.
    player.NextClick();
    EXPECT_FALSE(player.Playing());
}

// ---------------------------------------------------------------------------
// Songs that cannot be played

namespace {

struct SkipEnv : HistoryEnv {
    QStringList statuses;
    SkipEnv() {
        // Collects the player's status lines: skip notices, the stop after too many skips and
        // history write failures.
        player->SetStatusReporter([this](const QString& text) { statuses << text; });
    }
    // History file names, sorted so row order does not matter; the filename column is read through
    // the songs schema index.
    QStringList historyNames() {
        QStringList out;
        kv::db::Table& h = lib.history();
        for (int r = 0; r < h.recordCount(); ++r)
            out << QFileInfo(h.valueAt(r, kv::library::songs::filename).toString()).fileName();
        out.sort();
        return out;
    }
};

} // namespace

TEST(PlayerSkip, AMissingOrUndecodableFollowerIsSkippedWithoutAHistoryRow) {
    struct Case {
        const char* what;
        bool endOfStream; // the song ends, or the user presses Next
        bool missing;     // the follower is gone, or it cannot be decoded
    };
    // Each case removes b or marks it undecodable, then leaves a by end of stream or by Next. b is
    // passed over to c, with one status line naming it and no history row, stack entry or message
    // box; the skip count is back to 0 once c plays.
    for (const Case c : {Case{"end, missing", true, true}, Case{"end, undecodable", true, false},
                         Case{"next, missing", false, true}, Case{"next, undecodable", false, false}}) {
        SCOPED_TRACE(c.what);
        SkipEnv env;
        QStringList f = env.files({"a.mp3", "b.mp3", "c.mp3"});
        if (c.missing)
            QFile::remove(f[1]);
        else
            env.channel.undecodable.insert(f[1]);
        ListView playlist(PlayerViewKind::Playlist, f);
        env.player->StartClick(&playlist);
        ASSERT_TRUE(env.player->Playing());
        if (c.endOfStream)
            env.player->EndOfStream();
        else
            env.player->NextClick();
        EXPECT_TRUE(env.player->Playing());
        EXPECT_EQ(env.playing(), "c.mp3");
        EXPECT_EQ(env.channel.st, PlayerChannel::Playing);
        ASSERT_EQ(env.statuses.size(), 1);
        EXPECT_TRUE(env.statuses[0].startsWith(c.missing ? "skipped a missing file: "
                                                         : "skipped a file that cannot be played: "))
            << env.statuses[0].toStdString();
        EXPECT_TRUE(env.statuses[0].endsWith("b.mp3"));
        EXPECT_EQ(env.historyNames(), (QStringList{"a.mp3", "c.mp3"})) << "no history row for the skipped song";
        EXPECT_FALSE(env.recent().contains("b.mp3")) << "the skipped song is not on the recently played stack";
        EXPECT_TRUE(env.fakeHost.messages.isEmpty()) << "a skip asks nothing of the user";
        EXPECT_EQ(env.player->SkipsInRow(), 0) << "a song that plays ends the run of skips";
    }
}

TEST(PlayerSkip, TenSkipsInARowStopThePlayer) {
    SkipEnv env;
    QStringList f = env.files({"a.mp3"});
    // Twelve bad songs follow a, alternating between undecodable files that exist (even i) and
    // missing files (odd i), and z.mp3 comes last.
    for (int i = 0; i < 12; ++i) {
        const QString bad = env.dir.filePath(QStringLiteral("bad%1.mp3").arg(i));
        if (i % 2)
            f << bad; // missing
        else {
            f << env.files({QFileInfo(bad).fileName()});
            env.channel.undecodable.insert(bad);
        }
    }
    f << env.files({"z.mp3"});
    ListView playlist(PlayerViewKind::Playlist, f);
    env.player->StartClick(&playlist);
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_NE(env.channel.st, PlayerChannel::Playing);
    EXPECT_TRUE(env.channel.file.isEmpty());
    // kMaxSkips status lines for the skipped songs plus one for the stop; a is the only history
    // row and no switch to z.mp3 is logged.
    ASSERT_EQ(env.statuses.size(), TPlayerInfo::kMaxSkips + 1);
    EXPECT_EQ(env.statuses.back(), "playback stopped: 10 songs in a row could not be played");
    EXPECT_EQ(env.historyNames(), QStringList{"a.mp3"});
    EXPECT_FALSE(env.channel.log.contains("switch z.mp3")) << "the player stopped before the song after them";
}

TEST(PlayerSkip, SkippingUpToTheEndOfTheListStopsWithoutAMessageBox) {
    SkipEnv env;
    QStringList f = env.files({"a.mp3"});
    // The only row after a is missing, so the skip runs off the end of the list: playback stops
    // with one status line and no message box.
    f << env.dir.filePath("gone.mp3");
    ListView playlist(PlayerViewKind::Playlist, f);
    env.player->StartClick(&playlist);
    env.player->EndOfStream();
    EXPECT_FALSE(env.player->Playing());
    EXPECT_EQ(env.statuses.size(), 1);
    EXPECT_TRUE(env.fakeHost.messages.isEmpty())
        << "the skipped file's name does not stay on the channel to be reported as missing";
}

TEST(PlayerFailure, AnUndecodableSongStopsThePlayerAndLetsTheCodecErrorThrough) {
    PlayerEnv env;
    const QStringList f = env.files({"bad.mp3", "b.mp3"});
    kv::tags::TTAGRec t;
    t.TagVersion = "v2.4";
    env.channel.tags[f[0]] = t;
    // The focused song's decoder fails: the ECodecError reaches the caller of StartClick, the
    // player ends stopped with no current file, and the tag version read before the failure is
    // kept for FailedTagVersion.
    env.channel.undecodable.insert(f[0]);
    ListView songs(PlayerViewKind::Songs, f);
    EXPECT_THROW(env.player->StartClick(&songs), ECodecError);
    EXPECT_FALSE(env.player->Playing()) << "not \"playing\" without a decoder";
    EXPECT_TRUE(env.player->CurrentFile().isEmpty());
    EXPECT_NE(env.channel.st, PlayerChannel::Playing);
    EXPECT_EQ(env.player->FailedTagVersion(), "v2.4");
    EXPECT_GT(env.display.stopped, 0);
    // Next does nothing afterwards; a good song plays as usual.
    env.player->NextClick();
    EXPECT_FALSE(env.player->Playing());
    // A later decodable song starts as usual.
    songs.focus = 1;
    env.player->StartClick(&songs);
    EXPECT_TRUE(env.player->Playing());
    EXPECT_EQ(env.playing(), "b.mp3");
}

TEST(PlayerHistory, AHistoryRowThatCannotBeWrittenIsReported) {
    SkipEnv env;
    const QStringList f = env.files({"a.mp3"});
    // query_only makes every write to the playlist database fail, so the history row cannot be
    // written; the song plays and one status line reports the failure.
    ASSERT_EQ(sqlite3_exec(env.lib.playlistDatabase().handle(), "PRAGMA query_only=1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ListView songs(PlayerViewKind::Songs, f);
    env.player->StartClick(&songs);
    EXPECT_TRUE(env.player->Playing()) << "the song plays all the same";
    ASSERT_EQ(env.statuses.size(), 1);
    EXPECT_TRUE(env.statuses[0].startsWith("the play history is not written: ")) << env.statuses[0].toStdString();
}
