#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/engine/FilterExpression.h"
#include "library/worklist/WorkList.h"
#include "platform/PathIdentity.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kv;
using namespace kv::library;

namespace {

// The window's grids as plain values: the song grid is the "songs" table
// as filtered, the rest is set by the test. Records what the list does to
// the grids.
class FakeView : public TableWorkListView {
public:
    explicit FakeView(LibraryService& lib) : TableWorkListView(lib) {}
    FocusedGridKind kind = FocusedGridKind::SongGrid;
    QStringList selection;
    QStringList files;
    QStringList fileSel;
    int focusedRow = 0;
    int albumRow = 3;
    bool compilation = false;
    bool editedAlbumArtist = false;
    QString albumArtist;
    int compilationSwitches = 0;
    QStringList focused;   // focusSongRow calls
    QStringList focusedFiles;
    QList<int> focusedAt;
    QList<int> restoredAlbumRows;
    int fetches = 0;
    int finishes = 0;
    int suspends = 0;
    int resumes = 0;
    int selectionCleared = 0;
    QStringList status0;

    FocusedGridKind focusedGrid() override { return kind; }
    QStringList songSelection() override { return selection; }
    int songFocusedRow() override { return focusedRow; }
    QStringList fileRows() override { return files; }
    QStringList fileSelection() override { return fileSel; }
    int albumFocusedRow() override { return albumRow; }
    void suspendPainting() override { ++suspends; }
    void resumePainting() override { ++resumes; }
    void finishOperation() override { ++finishes; }
    void setStatus(int panel, const QString& text) override {
        if (panel == 0)
            status0 << text;
    }
    void focusSongRow(const QString& path) override { focused << path; }
    void focusSongRowAt(int row) override { focusedAt << row; }
    void clearSongSelection() override { ++selectionCleared; }
    void focusFileRow(const QString& path) override { focusedFiles << path; }
    void restoreAlbumRow(int row) override { restoredAlbumRows << row; }
    void fetchAlbumSongs() override { ++fetches; }
    bool albumArtistEdited() override { return editedAlbumArtist; }
    QString albumArtistText() override { return albumArtist; }
    bool compilationDown() override { return compilation; }
    void setCompilationDown(bool down) override { compilation = down; }
    void switchCompilationMode() override { ++compilationSwitches; }
};

class FakePlayer : public WorkListPlayer {
public:
    QString playing;
    bool released = false;
    QStringList calls;
    QString playingFile() override { return playing; }
    bool isReleased() override { return released; }
    void release() override {
        released = true;
        calls << "release";
    }
    void takeUp() override {
        released = false;
        calls << "takeUp";
    }
    void stop() override {
        playing.clear();
        calls << "stop";
    }
};

struct Song {
    const char* key;
    const char* name;
    const char* album;
    const char* artist;
};

// A library of two albums in a temporary folder; the song files exist (as
// a copied MP3 fixture) so that paths resolve.
class WorkListTest : public ::testing::Test {
protected:
    kvtest::TempEnvironment env;
    QTemporaryDir& dir = env.dir;
    kvtest::RecordingHost& script = env.host;
    Settings& settingsStore = env.settings;
    LibraryService lib;
    tags::TKRVLTag tag;
    FakeView view{lib};
    FakePlayer player;
    TWorkList work{lib, view, tag};

    void SetUp() override {
        work.setPlayer(&player);
        ASSERT_TRUE(lib.newLibrary(dir.filePath("lib.edb")));
        const Song songs[] = {
            {"0000000A", "a1.mp3", "Tides", "Ann"},   {"0000000A", "a2.mp3", "Tides", "Ann"},
            {"0000000A", "a3.mp3", "Tides", "Ann"},   {"0000000B", "b1.mp3", "Harbour", "Bo"},
            {"0000000B", "b2.mp3", "Harbour", "Cy"},
        };
        for (const char* key : {"0000000A", "0000000B"}) {
            QVariantList v(master::FieldCount);
            v[master::index] = key;
            v[master::directory] = dir.path() + '/';
            v[master::album] = QString(key) == "0000000A" ? "Tides" : "Harbour";
            ASSERT_TRUE(lib.master().append(v));
        }
        for (const Song& s : songs) {
            const QString file = path(s.name);
            kvtest::copyTone(file);
            QVariantList v(songs::FieldCount);
            v[songs::index] = s.key;
            v[songs::filename] = file;
            v[songs::album] = s.album;
            v[songs::artist] = s.artist;
            v[songs::volume] = 9999;
            ASSERT_TRUE(lib.songs().append(v));
        }
        showAlbum("0000000A");
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void showAlbum(const QString& key) {
        ASSERT_TRUE(lib.master().locate("index", key));
        ASSERT_TRUE(lib.showAlbumSongs());
    }
    QStringList paths(std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names)
            out << path(n);
        return out;
    }
};

TEST_F(WorkListTest, EntriesFollowTheFocusedGrid) {
    struct Case {
        const char* name;
        FocusedGridKind kind;
        std::vector<const char*> selected;
        std::vector<const char*> expected;
    };
    const Case cases[] = {
        {"album list ignores the song selection", FocusedGridKind::AlbumList, {"a2.mp3"}, {"a1.mp3", "a2.mp3", "a3.mp3"}},
        {"database album list", FocusedGridKind::DatabaseAlbumList, {}, {"a1.mp3", "a2.mp3", "a3.mp3"}},
        {"song grid without selection", FocusedGridKind::SongGrid, {}, {"a1.mp3", "a2.mp3", "a3.mp3"}},
        {"song grid, selection order", FocusedGridKind::SongGrid, {"a3.mp3", "a1.mp3"}, {"a3.mp3", "a1.mp3"}},
        {"no grid", FocusedGridKind::None, {"a1.mp3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.kind = c.kind;
        view.selection.clear();
        for (const char* s : c.selected)
            view.selection << path(s);
        work.BuildWorkList(false);
        QStringList expected;
        for (const char* e : c.expected)
            expected << path(e);
        EXPECT_EQ(work.entries(), expected);
        EXPECT_TRUE(script.questions.isEmpty());
        work.FinishWorkList();
        EXPECT_TRUE(work.isEmpty());
    }
}

TEST_F(WorkListTest, FolderGridAsksBeforeTakingTheWholeFolder) {
    view.kind = FocusedGridKind::FolderTree;
    view.files = paths({"a1.mp3", "cover.jpg", "notes.txt", "b1.mp3"});
    view.fileSel = paths({"cover.jpg"}); // the tree clears the selection

    script.reply(AppHost::Cancel);
    work.BuildWorkList(false);
    EXPECT_EQ(script.questions, QStringList{"Change all files in this directory! Continue?"});
    EXPECT_TRUE(work.isEmpty());
    EXPECT_TRUE(work.cancelled());
    work.FinishWorkList();

    script.reply(AppHost::Yes);
    work.BuildWorkList(false);
    EXPECT_EQ(work.entries(), paths({"a1.mp3", "b1.mp3"})); // audio files only, display order
    EXPECT_FALSE(work.cancelled());
    work.FinishWorkList();

    // Without the folder-edit message no question is asked.
    settingsStore.set(keys::FolderEdit, false);
    script.questions.clear();
    work.BuildWorkList(false);
    EXPECT_TRUE(script.questions.isEmpty());
    EXPECT_EQ(work.count(), 2);
    work.FinishWorkList();

    // A selection in the file grid is taken as it is, without the audio test.
    view.kind = FocusedGridKind::FolderFiles;
    view.fileSel = paths({"notes.txt", "a1.mp3"});
    work.BuildWorkList(false);
    EXPECT_EQ(work.entries(), paths({"notes.txt", "a1.mp3"}));
    work.FinishWorkList();
}

TEST_F(WorkListTest, ReadOnlyLibraryGivesNoList) {
    lib.master().setReadOnly(true);
    view.kind = FocusedGridKind::AlbumList;
    work.BuildWorkList(true);
    EXPECT_TRUE(work.isEmpty());
    EXPECT_TRUE(work.cancelled());
    EXPECT_EQ(script.messages, QStringList{"This library is in readonly mode!"});
    work.FinishWorkList();
    EXPECT_EQ(view.finishes, 1);
    EXPECT_EQ(view.suspends, view.resumes);
}

TEST_F(WorkListTest, AlbumCheckAsksAboutMultipleArtists) {
    const QString va = "This album contains multiple artists!\r\nDo you want to mark it as a VA album?";
    const QString normal = "This album is is marked as multiple artists!\r\nDo you want to mark it as a normal album?";
    view.kind = FocusedGridKind::AlbumList;

    // One album, two artists, button up: the VA question; Yes switches.
    showAlbum("0000000B");
    work.BuildWorkList(true);
    EXPECT_EQ(script.questions, QStringList{va});
    EXPECT_TRUE(work.multipleArtists());
    EXPECT_EQ(view.compilationSwitches, 1);
    EXPECT_EQ(work.count(), 2);
    work.FinishWorkList();

    // Cancel empties the list.
    script.questions.clear();
    script.reply(AppHost::Cancel);
    work.BuildWorkList(true);
    EXPECT_EQ(script.questions, QStringList{va});
    EXPECT_TRUE(work.isEmpty());
    work.FinishWorkList();

    // No leaves the mode and keeps the list.
    script.questions.clear();
    script.reply(AppHost::No);
    work.BuildWorkList(true);
    EXPECT_EQ(view.compilationSwitches, 1);
    EXPECT_EQ(work.count(), 2);
    work.FinishWorkList();

    // One artist, button down: the normal-album question.
    showAlbum("0000000A");
    script.questions.clear();
    view.compilation = true;
    work.BuildWorkList(true);
    EXPECT_EQ(script.questions, QStringList{normal});
    work.FinishWorkList();

    // An edited album-artist box sets the button first: text means down.
    script.questions.clear();
    view.compilation = true;
    view.editedAlbumArtist = true;
    view.albumArtist = "   ";
    work.BuildWorkList(true);
    EXPECT_FALSE(view.compilation);
    EXPECT_TRUE(script.questions.isEmpty());
    work.FinishWorkList();

    // Without the check nothing is asked.
    showAlbum("0000000B");
    view.editedAlbumArtist = false;
    script.questions.clear();
    work.BuildWorkList(false);
    EXPECT_TRUE(script.questions.isEmpty());
    work.FinishWorkList();
}

TEST_F(WorkListTest, AlbumCheckSaysNothingOverTwoAlbums) {
    // The song grid shows every song; the selection spans two albums, and
    // the second album has two artists: the other album ends the check.
    lib.setSongsFilter("");
    view.kind = FocusedGridKind::SongGrid;
    view.selection = paths({"a1.mp3", "b1.mp3", "b2.mp3"});
    work.BuildWorkList(true);
    EXPECT_TRUE(script.questions.isEmpty());
    EXPECT_FALSE(work.multipleArtists());
    EXPECT_EQ(work.count(), 3);
    work.FinishWorkList();
}

TEST_F(WorkListTest, PlayerModes) {
    view.kind = FocusedGridKind::AlbumList;
    player.playing = path("a2.mp3");

    // Saving: the playing file is released for its write, taken up at the next entry.
    work.BuildWorkList(false);
    EXPECT_TRUE(player.calls.isEmpty()); // the first entry is shown with the player untouched
    work.ShowWorkItem(0, ReleasePlaying);
    EXPECT_TRUE(player.calls.isEmpty());
    work.ShowWorkItem(1, ReleasePlaying);
    EXPECT_EQ(player.calls, QStringList{"release"});
    work.ShowWorkItem(2, ReleasePlaying);
    EXPECT_EQ(player.calls, (QStringList{"release", "takeUp"}));
    work.FinishWorkList();
    EXPECT_EQ(player.calls.size(), 2);

    // A release still in force at the end is undone by FinishWorkList.
    player.calls.clear();
    work.BuildWorkList(false);
    work.ShowWorkItem(1, ReleasePlaying);
    work.FinishWorkList();
    EXPECT_EQ(player.calls, (QStringList{"release", "takeUp"}));

    // Deleting: playback stops at the playing entry only.
    player.calls.clear();
    work.BuildWorkList(false);
    work.ShowWorkItem(0, StopPlaying);
    EXPECT_TRUE(player.calls.isEmpty());
    work.ShowWorkItem(1, StopPlaying);
    EXPECT_EQ(player.calls, QStringList{"stop"});
    work.FinishWorkList();

    // "Stop Playback": building a list that holds the playing song stops it.
    // A name that differs in case alone is another file, unless the volume
    // folds case.
    player.calls.clear();
    player.playing = dir.path() + "/A3.MP3";
    settingsStore.set(keys::StopPlayback, true);
    work.BuildWorkList(false);
    EXPECT_EQ(player.calls, kv::platform::nameFoldsCase(player.playing) ? QStringList{"stop"} : QStringList());
    work.FinishWorkList();
    player.calls.clear();
    player.playing = dir.path() + "/a3.mp3";
    work.BuildWorkList(false);
    EXPECT_EQ(player.calls, QStringList{"stop"});
    work.FinishWorkList();

    // Positions outside the list do nothing.
    work.ShowWorkItem(5, StopPlaying);
    work.ShowWorkItem(-1, StopPlaying);
}

TEST_F(WorkListTest, ShowWorkItemMakesTheEntryCurrent) {
    view.kind = FocusedGridKind::SongGrid;
    lib.setSongsFilter("");
    view.selection = paths({"b2.mp3", "a3.mp3"});
    work.BuildWorkList(false);
    // The first entry is shown by the build itself.
    EXPECT_EQ(lib.songs().text("filename"), path("b2.mp3"));
    EXPECT_EQ(lib.master().text("index"), "0000000B");
    EXPECT_EQ(view.status0.last(), "Processing: " + path("b2.mp3"));
    // Neighbour: the row after the entry; the row before it for the last row.
    EXPECT_EQ(work.neighbourPath(), path("b1.mp3")); // b2 is the last row: the one before it
    work.ShowWorkItem(1, StopPlaying);
    EXPECT_EQ(lib.songs().text("filename"), path("a3.mp3"));
    EXPECT_EQ(lib.master().text("index"), "0000000A");
    EXPECT_EQ(view.focused.last(), path("a3.mp3"));
    EXPECT_EQ(work.neighbourPath(), path("b1.mp3"));
    work.FinishWorkList();
}

TEST_F(WorkListTest, NeighbourPathAtTheEnds) {
    view.kind = FocusedGridKind::AlbumList;
    work.BuildWorkList(false);
    EXPECT_EQ(work.neighbourPath(), path("a2.mp3")); // after the first row
    work.ShowWorkItem(2, StopPlaying);
    EXPECT_EQ(work.neighbourPath(), path("a2.mp3")); // before the last row
    work.FinishWorkList();

    // A grid of one row has no neighbour.
    lib.setSongsFilter(db::filterEquals("filename", path("a1.mp3")));
    view.kind = FocusedGridKind::SongGrid;
    work.BuildWorkList(false);
    EXPECT_EQ(work.neighbourPath(), QString());
    work.FinishWorkList();
}

TEST_F(WorkListTest, FinishReturnsToTheFirstEntryOrItsNeighbour) {
    view.kind = FocusedGridKind::SongGrid;
    view.selection = paths({"a2.mp3"});
    work.BuildWorkList(false);
    view.focused.clear();
    work.FinishWorkList();
    // The first processed song is shown again, alone selected.
    EXPECT_EQ(view.focused, QStringList{path("a2.mp3")});
    EXPECT_EQ(view.selectionCleared, 1);
    EXPECT_EQ(view.restoredAlbumRows, QList<int>{3});
    EXPECT_EQ(view.finishes, 1);
    EXPECT_FALSE(mainState().FLoading);

    // When the first song left the grid, its neighbour is shown.
    work.BuildWorkList(false);
    work.ShowWorkItem(0, StopPlaying);
    ASSERT_TRUE(lib.songs().deleteCurrent());
    view.focused.clear();
    work.FinishWorkList();
    EXPECT_EQ(view.focused, QStringList{path("a3.mp3")});

    // When every song of the grid is gone the album's songs are fetched again.
    view.selection.clear();
    work.BuildWorkList(false);
    while (!lib.songs().isEmpty()) {
        lib.songs().first();
        lib.songs().deleteCurrent();
    }
    work.FinishWorkList();
    EXPECT_EQ(view.fetches, 1);
    EXPECT_EQ(view.suspends, view.resumes);
}

TEST_F(WorkListTest, FolderEntryFocusesTheFileRow) {
    view.kind = FocusedGridKind::FolderFiles;
    view.fileSel = paths({"b1.mp3"});
    work.BuildWorkList(false);
    EXPECT_EQ(view.focusedFiles, QStringList{path("b1.mp3")});
    // "master" stands unfiltered on the album of the tag's key (the fixture's).
    EXPECT_FALSE(lib.master().filtered());
    EXPECT_EQ(lib.songs().filter(), db::filterEquals("index", work.currentAlbumKey()));
    work.FinishWorkList();
}

} // namespace

namespace {

// The window's grid description drives the list the same way.
TEST_F(WorkListTest, FocusedGridDescriptionFeedsTheList) {
    FocusedGrid grid;
    grid.kind = FocusedGridKind::SongGrid;
    grid.songs.paths = paths({"a1.mp3", "a2.mp3", "a3.mp3"});
    grid.songs.selection = {2, 0};
    grid.songs.focusedRow = 0;
    grid.albums.focusedRow = 5;
    int snapshots = 0;
    FocusedGridWorkListView described([&] {
        ++snapshots;
        return grid;
    });
    TWorkList list(lib, described, tag);
    list.BuildWorkList(false);
    EXPECT_EQ(list.entries(), paths({"a3.mp3", "a1.mp3"}));
    EXPECT_GT(snapshots, 0);
    // Rows that left the grid meanwhile are seen at the end.
    grid.songs.paths = paths({"a1.mp3", "a2.mp3"});
    EXPECT_EQ(described.songRows(), paths({"a1.mp3", "a2.mp3"}));
    list.FinishWorkList();

    grid.kind = FocusedGridKind::FolderTree;
    grid.files.paths = paths({"a1.mp3", "x.txt"});
    grid.files.selection = {1};
    list.BuildWorkList(false);
    EXPECT_EQ(list.entries(), paths({"a1.mp3"})); // the tree ignores the file selection
    list.FinishWorkList();
}

} // namespace
