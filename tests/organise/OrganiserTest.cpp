/*
 * Checks the organiser, which plans moves with Preview and carries them out with Run, together
 * with the file operations, journal recovery and copy helpers it relies on. Each OrganiserTest
 * case builds songs in an inbox folder through the fixture and imports them into the library. It
 * then previews against the base folder, may change the preview's choices, and runs. Afterwards it
 * checks files on disk, the returned OrganiseResult, the library rows and expectConsistent. Crash
 * cases stop a batch through CrashHook and call reopen, whose start-up recovery must leave each
 * song in exactly one place with its matching row. RealNamingTest swaps in the program's default
 * naming rules and templates, and the helper structs near the end change a process-wide hook or
 * environment variable only for their own lifetime.
 */
#include "OrganiseTestSupport.h"

#include "app/PlayingFile.h"
#include "library/MoveJournal.h"
#include "library/engine/Sqlite.h"
#include "organise/move/FileOperations.h"
#include "tags/formats/vorbis/FLACfile.h"

#include <QImage>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

using namespace orgtest;
using kv::organise::CrashPoint;
using kv::organise::OrganiseResult;
using kv::organise::TOrganisePreview;
namespace M = kv::library::master;
namespace S = kv::library::songs;

namespace {

class OrganiserTest : public OrganiseFixture {
protected:
    // Builds the expected destination of song i under the fixture's naming; "0%1" only pads single
    // digits, so i = 3 gives base + "/Nightjar/Tides/03 - Song 3.mp3".
    QString target(int i) const { return base + QString("/Nightjar/Tides/0%1 - Song %1.mp3").arg(i); }

    // Runs one whole batch over every song the library holds. Preview must come first because Run
    // acts on the choices stored in that preview, and the optional decide callback may change
    // those choices in between.
    OrganiseResult organise(kv::organise::TOrganiser& o, const std::function<void(TOrganisePreview&)>& decide = {}) {
        const QStringList work = songFiles();
        TOrganisePreview preview = o.Preview(work, base);
        if (decide)
            decide(preview);
        return o.Run(work, preview);
    }
};

TEST_F(OrganiserTest, MovesSongsAndTheLibraryFollows) {
    threeSongs();
    auto o = organiser();
    // The first batch moves all three inbox songs, so nothing is skipped and no error text is set.
    const OrganiseResult r = organise(*o);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.moved.size(), 3);
    EXPECT_TRUE(r.skipped.isEmpty());
    EXPECT_EQ(songFiles(), QStringList({target(1), target(2), target(3)}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(QFileInfo::exists(inbox + QString("/Tides/%1.mp3").arg(i)));
    // The three songs share one album row, which now points at the new folder with a trailing
    // slash and is marked as organised.
    const auto a = albums();
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0][M::directory].toString(), base + "/Nightjar/Tides/");
    EXPECT_TRUE(a[0][M::organized].toBool());
    EXPECT_EQ(r.lastFolder, base + "/Nightjar/Tides/");
    // The emptied folder went, and its parent (the inbox) too.
    EXPECT_FALSE(QFileInfo::exists(inbox + "/Tides"));
    EXPECT_FALSE(QFileInfo::exists(inbox));
    // The fake UI records one shown call per song of the batch.
    EXPECT_TRUE(ui.shown.size() == 3);
    // A batch that ends normally leaves no pending journal entries, so the next start has nothing
    // to recover.
    EXPECT_TRUE(kv::library::MoveJournal(lib.libraryDatabase()).pending().empty());
    expectConsistent();

    // Organising again leaves everything alone.
    const OrganiseResult again = organise(*o);
    // With the same organiser, every song already sits at its target, so all three land in skipped
    // and none in moved.
    EXPECT_TRUE(again.moved.isEmpty());
    EXPECT_EQ(again.skipped.size(), 3);
    EXPECT_EQ(songFiles(), QStringList({target(1), target(2), target(3)}));
}

TEST_F(OrganiserTest, FolderWithAnyFileLeftStays) {
    threeSongs();
    // A single hidden file is enough to keep the emptied folder, and with it the inbox that holds
    // it.
    kvtest::writeAll(inbox + "/Tides/.hidden", "x");
    auto o = organiser();
    organise(*o);
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/.hidden"));
    EXPECT_TRUE(QFileInfo::exists(inbox));
}

TEST_F(OrganiserTest, EmptiedFoldersStayWhenSwitchedOff) {
    threeSongs();
    auto o = organiser();
    // With deleteEmptyFolder off, the songs still move, but the emptied source folder stays and
    // removedFolders reports nothing.
    o->Options.deleteEmptyFolder = false;
    const OrganiseResult r = organise(*o);
    EXPECT_EQ(r.moved.size(), 3);
    EXPECT_TRUE(QFileInfo(inbox + "/Tides").isDir());
    EXPECT_TRUE(r.removedFolders.isEmpty());
}

TEST_F(OrganiserTest, PreviewStatesAndDefaultWinners) {
    threeSongs();
    // Already in the destination: a larger copy of song 1 and a smaller one
    // of song 2 (within 1 KB counts as equal: the existing file wins), and an
    // unrelated file.
    makeSong(base + "/Nightjar/Tides", {"01 - Song 1.mp3", "Nightjar", "Tides", "01", "Song 1"}, 8000);
    makeSong(base + "/Nightjar/Tides", {"02 - Song 2.mp3", "Nightjar", "Tides", "02", "Song 2"});
    makeSong(base + "/Nightjar/Tides", {"other.mp3", "Nightjar", "Tides", "09", "Other"});
    auto o = organiser();
    TOrganisePreview p = o->Preview(songFiles(), base);
    // Three proposed entries for the inbox songs, three existing entries for the files already in
    // the destination, and one destination folder.
    ASSERT_EQ(p.proposed().size(), 3u);
    ASSERT_EQ(p.existing().size(), 3u);
    ASSERT_EQ(p.folders(), QStringList({base + "/Nightjar/Tides/"}));
    EXPECT_TRUE(p.showExisting());
    EXPECT_TRUE(p.canOrganise());

    struct Want {
        QString name;
        int state;
    };
    // In this case a proposed entry reads 3 when its existing counterpart wins and 2 when the new
    // file goes in. Songs 1 and 2 have winning counterparts; song 3 has none and moves.
    const std::vector<Want> proposed = {{"01 - Song 1.mp3", 3}, {"02 - Song 2.mp3", 3}, {"03 - Song 3.mp3", 2}};
    for (size_t i = 0; i < proposed.size(); ++i) {
        EXPECT_EQ(p.proposed()[i].name, proposed[i].name);
        EXPECT_EQ(p.proposed()[i].state, proposed[i].state) << i;
        EXPECT_EQ(p.proposed()[i].folder, 1);
    }
    // Existing entries read 2 for a paired file that is kept and 1 for "other.mp3", which no new
    // song targets.
    const std::vector<Want> existing = {{"01 - Song 1.mp3", 2}, {"02 - Song 2.mp3", 2}, {"other.mp3", 1}};
    for (size_t i = 0; i < existing.size(); ++i) {
        EXPECT_EQ(p.existing()[i].name, existing[i].name);
        EXPECT_EQ(p.existing()[i].state, existing[i].state) << i;
    }
    // Only song 3's proposed entry counts as selected, while all three existing entries count, the
    // unpaired one at state 1 included; the button adds the two, 1 + 3 = 4.
    EXPECT_EQ(p.proposedLabel(), "1 of 3 selected!");
    EXPECT_EQ(p.existingLabel(), "3 of 3 selected!");
    EXPECT_EQ(p.organiseButtonText(), "Organize 4 songs");

    // A click swaps a pair; with Control only the clicked entry changes.
    p.toggleProposed(0, false);
    EXPECT_EQ(p.proposed()[0].state, 2);
    EXPECT_EQ(p.existing()[0].state, 3);
    // With Control held only existing entry 1 changes, 2 to 3, so both halves of that pair now
    // read 3, the unselected state on either side.
    p.toggleExisting(1, true);
    EXPECT_EQ(p.existing()[1].state, 3);
    EXPECT_EQ(p.proposed()[1].state, 3);
    p.toggleExisting(2, false); // nothing new goes there: it stays
    EXPECT_EQ(p.existing()[2].state, 1);

    // selectAllNew selects every proposed entry and unselects every paired existing file; only the
    // unpaired one still counts, so the existing label drops to 1 of 3.
    p.selectAllNew();
    EXPECT_EQ(p.proposedLabel(), "3 of 3 selected!");
    EXPECT_EQ(p.existingLabel(), "1 of 3 selected!");
    EXPECT_EQ(p.existing()[2].state, 1);
    // selectAllExisting is the mirror case: no proposed entry stays selected and all three
    // existing entries count.
    p.selectAllExisting();
    EXPECT_EQ(p.proposedLabel(), "0 of 3 selected!");
    EXPECT_EQ(p.existingLabel(), "3 of 3 selected!");
}

TEST_F(OrganiserTest, DefaultDecisionsKeepTheLargerFile) {
    threeSongs();
    // The existing song 1 is larger (and at 48 kHz, to tell it apart).
    makeSong(base + "/Nightjar/Tides", {"01 - Song 1.mp3", "Nightjar", "Tides", "01", "Song 1"}, 8000,
             "audio/tone48.mp3");
    // A smaller existing copy of song 3 loses against the new one.
    makeSong(tmp.path() + "/big", {"3.mp3", "Nightjar", "Tides", "03", "Song 3"}, 8000);
    QFile::remove(inbox + "/Tides/3.mp3");
    QFile::copy(tmp.path() + "/big/3.mp3", inbox + "/Tides/3.mp3");
    // A small existing song 3 in the destination, which the larger source should replace.
    makeSong(base + "/Nightjar/Tides", {"03 - Song 3.mp3", "Nightjar", "Tides", "03", "Song 3"});
    import(base); // the existing files are songs of the library too

    auto o = organiser();
    // Only the songs of the inbox are organised.
    const QStringList work = {inbox + "/Tides/1.mp3", inbox + "/Tides/2.mp3", inbox + "/Tides/3.mp3"};
    const TOrganisePreview p = o->Preview(work, base);
    // Song 1's existing file is larger and wins (3); song 3's new file is larger and is chosen
    // (2).
    EXPECT_EQ(p.proposed()[0].state, 3);
    EXPECT_EQ(p.proposed()[2].state, 2);
    const OrganiseResult r = o->Run(work, p);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // Song 1: the larger existing file stays, the source is gone, one row.
    kv::tags::TKRVLTag tag;
    // A 48000 Hz sample rate proves that the file at target 1 is still the existing one, not the
    // moved source.
    EXPECT_EQ(tag.SetFileName(target(1)).Samplerate, 48000);
    EXPECT_TRUE(tag.Record().Comment.isEmpty()); // it took the new file's tags
    EXPECT_FALSE(QFileInfo::exists(inbox + "/Tides/1.mp3"));
    // kept lists each existing file that stayed in place of a source.
    EXPECT_EQ(r.kept, QStringList({target(1)}));
    // Song 3: the larger new file replaced the existing one.
    EXPECT_EQ(r.removedExisting, QStringList({target(3)}));
    // The size of the file at target 3 matches the large copy, so the new file replaced the
    // smaller existing one.
    EXPECT_EQ(QFileInfo(target(3)).size(), QFileInfo(tmp.path() + "/big/3.mp3").size());
    EXPECT_EQ(songFiles(), QStringList({target(1), target(2), target(3)}));
    expectConsistent();
}

TEST_F(OrganiserTest, SelectAllExistingDeletesTheSources) {
    // Two songs whose paths collide with one existing file.
    makeSong(inbox + "/a", {"x.mp3", "Nightjar", "Tides", "01", "Song 1"});
    // Both songs carry the same tags, so both map to the one existing destination path.
    makeSong(inbox + "/b", {"y.mp3", "Nightjar", "Tides", "01", "Song 1"});
    const QString existing =
        makeSong(base + "/Nightjar/Tides", {"01 - Song 1.mp3", "Nightjar", "Tides", "01", "Song 1"});
    import(inbox);
    import(base);
    const QByteArray before = kvtest::readAll(existing);
    auto o = organiser();
    const QStringList work = {inbox + "/a/x.mp3", inbox + "/b/y.mp3"};
    TOrganisePreview p = o->Preview(work, base);
    // Choosing every existing file drops both colliding sources: their files and rows go, while
    // the existing file and its row stay and removedExisting stays empty.
    p.selectAllExisting();
    const OrganiseResult r = o->Run(work, p);
    EXPECT_FALSE(QFileInfo::exists(inbox + "/a/x.mp3"));
    EXPECT_FALSE(QFileInfo::exists(inbox + "/b/y.mp3"));
    ASSERT_TRUE(QFileInfo::exists(existing));
    EXPECT_EQ(songFiles(), QStringList({existing}));
    EXPECT_TRUE(r.removedExisting.isEmpty());
    expectConsistent();
}

TEST_F(OrganiserTest, TwoSongsForOnePathNeverOverwriteEachOther) {
    // Two sources whose tags give the same target path, with nothing at that path beforehand.
    makeSong(inbox + "/a", {"x.mp3", "Nightjar", "Tides", "01", "Song 1"});
    makeSong(inbox + "/b", {"y.mp3", "Nightjar", "Tides", "01", "Song 1"});
    import(inbox);
    auto o = organiser();
    const OrganiseResult r = organise(*o);
    // One song takes the path; the other is skipped instead of overwriting it, and both rows
    // remain, one per file.
    EXPECT_EQ(r.moved.size(), 1);
    ASSERT_EQ(r.skipped.size(), 1);
    EXPECT_TRUE(r.skipped[0].reason.startsWith("a file exists at the target"));
    const QStringList files = songFiles();
    ASSERT_EQ(files.size(), 2);
    expectConsistent();
}

TEST_F(OrganiserTest, UnselectedSongWithoutCounterpartStays) {
    threeSongs();
    auto o = organiser();
    const QStringList work = songFiles();
    TOrganisePreview p = o->Preview(work, base);
    // State 3 unselects proposed entry 1 (song 2); with no counterpart nothing else happens to it,
    // so its file stays and keeps the source folder from being removed.
    p.setProposedState(1, 3);
    const OrganiseResult r = o->Run(work, p);
    EXPECT_EQ(r.moved.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/2.mp3"));
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides")); // not empty: stays
    expectConsistent();
}

TEST_F(OrganiserTest, CompanionImagesTravelAndCollisionsAsk) {
    threeSongs();
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(inbox + "/Tides/Tides - front.jpg", "JPEG"));
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(inbox + "/Tides/Tides - back.jpg", "JPEG"));
    // A different back cover is in the destination already.
    QDir().mkpath(base + "/Nightjar/Tides");
    img.fill(Qt::green);
    // A green back cover already sits in the destination, so the incoming blue one collides by
    // name.
    ASSERT_TRUE(img.save(base + "/Nightjar/Tides/Tides - back.jpg", "JPEG"));

    struct Case {
        kv::organise::CollisionChoice::Action action;
        bool backLeftBehind;   // the source image stays in the old folder
        int imagesInNewFolder;
    };
    // Rename moves the blue back cover in as back01, giving three jpgs (front, existing back,
    // back01). Cancel leaves it in the inbox, so that folder stays and the destination holds only
    // front and the existing back.
    const std::vector<Case> cases = {
        {kv::organise::CollisionChoice::Rename, false, 3},
        {kv::organise::CollisionChoice::Cancel, true, 2},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with the action's numeric value so the two cases can be
        // told apart.
        SCOPED_TRACE(static_cast<int>(c.action));
        // A fresh FakeUi per case, so the collisions list starts empty and exactly one collision
        // is expected.
        FakeUi u;
        u.collisionAction = c.action;
        auto o = organiser(&u);
        const OrganiseResult r = organise(*o);
        EXPECT_EQ(r.moved.size(), 3);
        ASSERT_EQ(u.collisions.size(), 1);
        // The proposed name is the first free numbered variant of the colliding one.
        EXPECT_EQ(u.collisions[0].proposedName, "Tides - back01.jpg");
        EXPECT_TRUE(QFileInfo::exists(base + "/Nightjar/Tides/Tides - front.jpg"));
        EXPECT_EQ(QFileInfo::exists(inbox + "/Tides/Tides - back.jpg"), c.backLeftBehind);
        EXPECT_FALSE(QFileInfo::exists(inbox + "/Tides/Tides - front.jpg"));
        EXPECT_EQ(QFileInfo::exists(inbox + "/Tides"), c.backLeftBehind);
        const QStringList images =
            QDir(base + "/Nightjar/Tides").entryList({"*.jpg"}, QDir::Files);
        EXPECT_EQ(images.size(), c.imagesInNewFolder) << images.join(", ").toStdString();

        // Back to the inbox for the next case.
        if (&c != &cases.back()) {
            lib.clearLibrary();
            QDir(inbox).removeRecursively();
            QFile::remove(base + "/Nightjar/Tides/Tides - back01.jpg");
            QFile::remove(base + "/Nightjar/Tides/Tides - front.jpg");
            for (int i = 1; i <= 3; ++i)
                QFile::remove(target(i));
            threeSongs();
            img.fill(Qt::red);
            img.save(inbox + "/Tides/Tides - front.jpg", "JPEG");
            img.fill(Qt::blue);
            img.save(inbox + "/Tides/Tides - back.jpg", "JPEG");
        }
    }
}

TEST_F(OrganiserTest, AutoPlaylistListsEveryAudioFileOfTheFolder) {
    // "00 - Intro.mp3" is already in the destination before the batch, yet the playlist must list
    // it too.
    makeSong(base + "/Nightjar/Tides", {"00 - Intro.mp3", "Nightjar", "Tides", "00", "Intro"});
    threeSongs();
    auto o = organiser();
    o->Options.autoPlaylist = true;
    const OrganiseResult r = organise(*o);
    ASSERT_EQ(r.playlists, QStringList({base + "/Nightjar/Tides/playlist.m3u"}));
    // Playlist lines end in CRLF; the list is sorted because the order inside the file is not what
    // this case checks.
    QStringList lines = QString::fromUtf8(kvtest::readAll(r.playlists[0])).split("\r\n", Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, QStringList({"00 - Intro.mp3", "01 - Song 1.mp3", "02 - Song 2.mp3", "03 - Song 3.mp3"}));
}

TEST_F(OrganiserTest, DeleteOrganizedDropsSongsBroughtInFromOutside) {
    threeSongs();
    makeSong(base + "/old", {"x.mp3", "Harbour", "Lights", "01", "Inside"});
    import(base);
    auto o = organiser();
    // With deleteOrganized on, songs brought in from outside the base folder lose their rows once
    // moved.
    o->Options.deleteOrganized = true;
    const OrganiseResult r = organise(*o);
    // Moved counts all four songs: the three from the inbox and the one rearranged within the base
    // folder.
    EXPECT_EQ(r.moved.size(), 4);
    // Only the song rearranged inside the base folder keeps its row.
    EXPECT_EQ(songFiles(), QStringList({base + "/Harbour/Lights/01 - Inside.mp3"}));
    EXPECT_TRUE(QFileInfo::exists(target(1)));
    expectConsistent();
}

TEST_F(OrganiserTest, AlbumsMergeWhenTheNewKeyExists) {
    makeSong(inbox + "/one", {"1.mp3", "Nightjar", "Tides", "01", "Song 1"});
    makeSong(inbox + "/two", {"2.mp3", "Other", "Tides", "02", "Song 2"});
    import(inbox);
    // The two songs start in two album rows because their artists differ.
    ASSERT_EQ(albums().size(), 2);
    // The second song's artist was corrected on disk: its album key becomes
    // the first album's.
    kv::tags::TKRVLTag tag;
    kv::tags::TTAGRec rec = tag.SetFileName(inbox + "/two/2.mp3");
    rec.Artist = "Nightjar";
    tag.WriteTags(rec);
    auto o = organiser();
    const QStringList work = {inbox + "/two/2.mp3"};
    // Only song 2 is organised, and its new album key matches the existing album row's key.
    o->Run(work, o->Preview(work, base));
    const auto a = albums();
    ASSERT_EQ(a.size(), 1);
    // The one remaining album row carries the key the rewritten tag now computes, so the rows
    // merged instead of a duplicate appearing.
    EXPECT_EQ(a[0][M::index].toString(), QString::fromLatin1(tag.Record().AlbumIndex));
    EXPECT_EQ(a[0][M::directory].toString(), base + "/Nightjar/Tides/");
    EXPECT_EQ(a[0][M::artist].toString(), "Nightjar");
    // The expected list puts paths under base ahead of paths under the inbox; song 1 was never
    // part of the batch and stays put.
    EXPECT_EQ(songFiles(), QStringList({base + "/Nightjar/Tides/02 - Song 2.mp3", inbox + "/one/1.mp3"}));
    expectConsistent();
}

TEST_F(OrganiserTest, SplitAlbumGetsARowOfItsOwn) {
    threeSongs();
    kv::tags::TKRVLTag tag;
    kv::tags::TTAGRec rec = tag.SetFileName(inbox + "/Tides/3.mp3");
    // Changing song 3's album tag gives it a different album key from the other two.
    rec.Album = "Ebb";
    tag.WriteTags(rec);
    auto o = organiser();
    const QStringList work = {inbox + "/Tides/3.mp3"};
    // Moving only song 3 creates a second album row for "Ebb", while the old row keeps songs 1 and
    // 2.
    o->Run(work, o->Preview(work, base));
    // The old album keeps its row for its two songs; the moved one has its own.
    EXPECT_EQ(albums().size(), 2);
    expectConsistent();
}

// ------------------------------------------------------------ safety

TEST_F(OrganiserTest, HostileTagValuesNeverLeaveTheDestination) {
    // Tag values made of dot segments, absolute paths and parent references, each of which would
    // leave the base folder if used as path parts unchanged.
    const std::vector<SongSpec> hostile = {
        {"1.mp3", "..", "..", "01", "escape"},
        {"2.mp3", "Nightjar", "../../../outside", "02", "x"},
        {"3.mp3", "/etc", "Tides", "03", "passwd"},
        {"4.mp3", "Nightjar", "Tides", "04", "../../../../x"},
    };
    for (const SongSpec& s : hostile)
        makeSong(inbox, s);
    import(inbox);
    // The organiser's own check, with naming that lets the values through.
    auto o = organiser(nullptr, true);
    const QStringList work = songFiles();
    TOrganisePreview p = o->Preview(work, base);
    for (const auto& e : p.proposed()) {
        // Entries that failed in preview have no path to check.
        if (e.valid()) {
            EXPECT_TRUE(kv::organise::IsInsideFolder(e.path, base)) << e.path.toStdString();
        }
    }
    const OrganiseResult r = o->Run(work, p);
    for (const QString& m : r.moved)
        EXPECT_TRUE(kv::organise::IsInsideFolder(m, base)) << m.toStdString();
    // Nothing appeared beside the base folder or above it.
    QStringList top = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    top.sort();
    for (const QString& t : top)
        EXPECT_TRUE(QStringList({"Music", "inbox", "lib.edb", "xdg", "lib.edb-journal"}).contains(t))
            << t.toStdString();
    expectConsistent();
}

TEST_F(OrganiserTest, InsideFolderCases) {
    QDir().mkpath(base + "/real");
    // A symbolic link inside base that points at the temporary root, outside the base folder.
    QFile::link(tmp.path(), base + "/link"); // a link leading out
    struct Case {
        QString path;
        bool inside;
    };
    // base itself and base + "/" are not inside it, "base" + "x" shares only a name prefix, and
    // both paths through the link resolve outside even where the rest of the path does not exist
    // yet.
    const std::vector<Case> cases = {
        {base + "/a/b.mp3", true},
        {base + "/real/b.mp3", true},
        {base + "/../b.mp3", false},
        {base + "/a/../../b.mp3", false},
        {base, false},
        {base + "/", false},
        {base + "x/b.mp3", false},
        {base + "/link/b.mp3", false},
        {base + "/link/new/b.mp3", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::organise::IsInsideFolder(c.path, base), c.inside) << c.path.toStdString();
}

TEST_F(OrganiserTest, DestinationThatCannotBeWritten) {
    threeSongs();
    // A file where the artist's folder should be: no folder can be made.
    kvtest::writeAll(base + "/Nightjar", "not a folder");
    auto o = organiser();
    const OrganiseResult r = organise(*o);
    EXPECT_TRUE(r.moved.isEmpty());
    // Each song is skipped with a folder reason, and files and rows all stay in the inbox.
    ASSERT_EQ(r.skipped.size(), 3);
    EXPECT_TRUE(r.skipped[0].reason.startsWith("the folder cannot be created"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(QFileInfo::exists(inbox + QString("/Tides/%1.mp3").arg(i)));
    EXPECT_EQ(songFiles().size(), 3);
    EXPECT_TRUE(songFiles()[0].startsWith(inbox));
    expectConsistent();
}

TEST_F(OrganiserTest, ReadOnlyDestination) {
    // The superuser ignores mode bits, so a read-only folder would not stop the moves.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    threeSongs();
    // Read and execute only: the folder can be listed, but nothing can be created in it.
    QFile::setPermissions(base, QFile::ReadOwner | QFile::ExeOwner);
    auto o = organiser();
    const OrganiseResult r = organise(*o);
    // Write access is restored right after Run, before any check, so the folder can be written and
    // removed afterwards whatever the result.
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.skipped.size(), 3);
    expectConsistent();
}

TEST_F(OrganiserTest, FullDestinationLeavesTheSongs) {
    // A copy to another volume that runs out of room: simulated by a file
    // size limit smaller than the songs.
    const QString shm = QStringLiteral("/dev/shm");
    // A second volume is needed so the move has to copy; on the same volume a rename would never
    // write file data at all.
    if (!QFileInfo(shm).isWritable() || kv::organise::SameVolume(tmp.path(), shm))
        GTEST_SKIP() << "no second volume";
    QTemporaryDir other(shm + "/kv-organise-XXXXXX");
    ASSERT_TRUE(other.isValid());
    for (int i = 1; i <= 2; ++i)
        makeSong(inbox + "/Tides", {QString("%1.mp3").arg(i), "Nightjar", "Tides", QString("0%1").arg(i),
                                    QString("Song %1").arg(i)}, 600000);
    import(inbox);
    const QString farBase = other.path() + "/Music";
    auto o = organiser();
    const QStringList work = songFiles();
    // Preview runs before the limit is lowered, so only Run meets it.
    TOrganisePreview p = o->Preview(work, farBase);

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it
    // makes the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 400000 lies below the songs' 600000 bytes, so each copy fails partway.
    small.rlim_cur = 400000; // the library file stays far below this
    setrlimit(RLIMIT_FSIZE, &small);
    const OrganiseResult r = o->Run(work, p);
    // The limit is restored first, then the previous signal handler.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(r.moved.isEmpty());
    ASSERT_EQ(r.skipped.size(), 2);
    EXPECT_TRUE(r.skipped[0].reason.startsWith("the file cannot be moved")) << r.skipped[0].reason.toStdString();
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/1.mp3"));
    // Rows are unchanged, since no song reached its target.
    EXPECT_EQ(songFiles(), work);
    // No part file is left behind.
    EXPECT_TRUE(QDir(farBase + "/Nightjar/Tides").entryList(QDir::Files | QDir::Hidden).isEmpty());
    expectConsistent();
}

TEST_F(OrganiserTest, SourceVanishingMidBatch) {
    threeSongs();
    FakeUi u;
    // onShow runs when the organiser shows a song; deleting song 2 at that moment makes it vanish
    // after Preview but before its own move.
    u.onShow = [&](int, const QString& file) {
        if (file.endsWith("2.mp3"))
            QFile::remove(file);
    };
    auto o = organiser(&u);
    const QStringList work = songFiles();
    const OrganiseResult r = o->Run(work, o->Preview(work, base));
    EXPECT_EQ(r.moved.size(), 2);
    ASSERT_EQ(r.skipped.size(), 1);
    EXPECT_EQ(r.skipped[0].reason, "Error: file does not exist!");
    // The other two songs moved; song 2's row keeps its old inbox path although the file is gone.
    EXPECT_EQ(songFiles(), QStringList({target(1), target(3), inbox + "/Tides/2.mp3"}));
}

TEST_F(OrganiserTest, StopLeavesTheRestUntouched) {
    threeSongs();
    FakeUi u;
    // With stopAtSong set to 1, the run reports stopped after moving only the first song.
    u.stopAtSong = 1;
    auto o = organiser(&u);
    const QStringList work = songFiles();
    const OrganiseResult r = o->Run(work, o->Preview(work, base));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.moved, QStringList({target(1)}));
    EXPECT_EQ(songFiles(), QStringList({target(1), inbox + "/Tides/2.mp3", inbox + "/Tides/3.mp3"}));
    // Stopping ends the batch cleanly: no journal entry is left for recovery.
    EXPECT_TRUE(kv::library::MoveJournal(lib.libraryDatabase()).pending().empty());
    expectConsistent();
}

// A crash at each point of a batch: after the next start every song is at
// its old path with its old row or at its new path with its new row.
TEST_F(OrganiserTest, InterruptedBatchIsFinishedOrUndoneAtTheNextStart) {
    struct Case {
        const char* name;
        CrashPoint point;
        // The crash hook counts arrivals at the chosen point, starting from 1.
        int afterOperations; // crash at the n-th time the point is reached (from 1)
        int movedAfterRecovery;
    };
    const std::vector<Case> cases = {
        {"crash between journal and first move", CrashPoint::AfterJournal, 1, 0},
        {"crash after the first move, before the rows", CrashPoint::AfterFileOperation, 1, 1},
        {"crash after the second move, before the rows", CrashPoint::AfterFileOperation, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from empty folders and an empty library, so earlier cases cannot
        // affect its counts.
        lib.clearLibrary();
        QDir(inbox).removeRecursively();
        QDir(base).removeRecursively();
        threeSongs();
        const QStringList before = songFiles();
        auto o = organiser();
        // Declared inside the loop, so the count starts at zero for each case.
        int reached = 0;
        // Returns true exactly once, at the afterOperations-th arrival at the point. With 2, the
        // first AfterFileOperation counts 1 and returns false, and the second counts 2 and stops
        // the batch.
        o->CrashHook = [&](CrashPoint p) { return p == c.point && ++reached == c.afterOperations; };
        const OrganiseResult r = o->Run(before, o->Preview(before, base));
        ASSERT_TRUE(r.interrupted);
        // Before the restart the journal still holds the interrupted batch.
        EXPECT_FALSE(kv::library::MoveJournal(lib.libraryDatabase()).pending().empty());

        // reopen runs the start-up recovery that completes or undoes the journal's entries.
        reopen();
        EXPECT_TRUE(kv::library::MoveJournal(lib.libraryDatabase()).pending().empty());
        const QStringList after = songFiles();
        ASSERT_EQ(after.size(), 3);
        int moved = 0;
        for (const QString& f : after)
            moved += f.startsWith(base) ? 1 : 0;
        EXPECT_EQ(moved, c.movedAfterRecovery);
        expectConsistent();
        // Each song is at exactly one place.
        for (int i = 1; i <= 3; ++i)
            EXPECT_NE(QFileInfo::exists(inbox + QString("/Tides/%1.mp3").arg(i)), QFileInfo::exists(target(i)));

        // The next organise completes the rest.
        auto again = organiser();
        const QStringList work = songFiles();
        again->Run(work, again->Preview(work, base));
        EXPECT_EQ(songFiles(), QStringList({target(1), target(2), target(3)}));
        expectConsistent();
    }
}

// A move that the next start finishes takes its playlist and history rows
// along, as a move of an uninterrupted batch does.
TEST_F(OrganiserTest, RowsOfTheFilesAnInterruptedBatchMovedFollowAtTheNextStart) {
    ASSERT_TRUE(lib.openPlaylistDatabase(tmp.path() + "/korvalune.dat")) << lib.lastError().toStdString();
    threeSongs();
    const QStringList before = songFiles();
    int number = 0;
    for (const QString& f : before) {
        // A song row sized FieldCount + 1 with a placeholder index; numbers 1 to 3 keep the
        // history in the order of before.
        QVariantList v(S::FieldCount + 1);
        v[S::index] = "0000000A";
        v[S::filename] = f;
        v[S::number] = ++number;
        ASSERT_TRUE(lib.history().append(v)) << lib.history().lastError().toStdString();
    }
    auto o = organiser();
    int reached = 0;
    // The batch stops after its second file move, before any rows are written.
    o->CrashHook = [&](CrashPoint p) { return p == CrashPoint::AfterFileOperation && ++reached == 2; };
    ASSERT_TRUE(o->Run(before, o->Preview(before, base)).interrupted);

    reopen();
    // The playlist database is opened again after the restart, as the library was reopened.
    ASSERT_TRUE(lib.openPlaylistDatabase(tmp.path() + "/korvalune.dat")) << lib.lastError().toStdString();
    QStringList history;
    kv::db::Statement st(lib.playlistDatabase().handle(), QStringLiteral("SELECT filename FROM history ORDER BY number"));
    while (st.step() == SQLITE_ROW)
        history << st.columnText(0);
    const QStringList songs = songFiles();
    ASSERT_EQ(history.size(), 3);
    int moved = 0;
    // Each history name must exist on disk and match a song row; two lie under base, matching the
    // two completed moves.
    for (const QString& f : history) {
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_TRUE(songs.contains(f)) << f.toStdString();
        moved += f.startsWith(base) ? 1 : 0;
    }
    EXPECT_EQ(moved, 2);
}

TEST_F(OrganiserTest, CrashWhileLettingAnExistingFileGo) {
    threeSongs();
    // An existing song 3 in the destination, imported so it has a row of its own.
    makeSong(base + "/Nightjar/Tides", {"03 - Song 3.mp3", "Nightjar", "Tides", "03", "Song 3"});
    import(base);
    auto o = organiser();
    const QStringList work = {inbox + "/Tides/1.mp3", inbox + "/Tides/2.mp3", inbox + "/Tides/3.mp3"};
    TOrganisePreview p = o->Preview(work, base);
    // Choosing every new file means the existing song 3 has to go to make room for the inbox one.
    p.selectAllNew();
    // Stops at the first file operation of the batch.
    o->CrashHook = [](CrashPoint pt) { return pt == CrashPoint::AfterFileOperation; };
    const OrganiseResult r = o->Run(work, p);
    ASSERT_TRUE(r.interrupted);
    // No file is at target 3 when the batch stops.
    EXPECT_FALSE(QFileInfo::exists(target(3)));
    reopen();
    // The row of the deleted file went with it.
    EXPECT_FALSE(songFiles().contains(target(3)));
    EXPECT_EQ(songFiles().size(), 3);
    expectConsistent();
}

TEST_F(OrganiserTest, JournalUndoesACopyAcrossVolumesCutShort) {
    threeSongs();
    const QString source = inbox + "/Tides/1.mp3";
    const QString copy = base + "/copy.mp3";
    kv::library::MoveJournal j(lib.libraryDatabase());
    // A journal entry written by hand, recording the source's size and modification time as they
    // are before the copy.
    std::vector<kv::library::MoveJournal::Entry> entries(1);
    entries[0].source = source;
    entries[0].target = copy;
    entries[0].sourceSize = QFileInfo(source).size();
    entries[0].sourceMtimeMs = QFileInfo(source).lastModified().toMSecsSinceEpoch();
    ASSERT_TRUE(j.record(entries));
    // The copy was complete and in place, the source not yet removed.
    ASSERT_TRUE(kv::organise::CopyFile(source, copy));
    // A part file of an unrelated path is also present when recovery runs.
    kvtest::writeAll(kv::library::MoveJournal::partFileOf(base + "/other.mp3"), "half");
    // Recovery removes the copy and keeps the source and its row.
    reopen();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(songFiles().contains(source));
}

TEST_F(OrganiserTest, ReadOnlyLibraryIsRefused) {
    threeSongs();
    // Both library tables are set read-only, so Run refuses the batch before touching any file.
    lib.songs().setReadOnly(true);
    lib.master().setReadOnly(true);
    auto o = organiser();
    const OrganiseResult r = organise(*o);
    EXPECT_EQ(r.error, "This library is in readonly mode!");
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/1.mp3"));
}

// ------------------------------------------------------------ copying

TEST_F(OrganiserTest, CopyKeepsTheLibraryAndReportsFailures) {
    threeSongs();
    const QStringList work = songFiles();
    // An empty file already at 2.mp3; the copy replaces it with the song's bytes.
    kvtest::writeAll(tmp.path() + "/copy/2.mp3", "");
    // A folder where 3.mp3 should go, so that copy fails and is reported.
    QDir().mkpath(tmp.path() + "/copy/3.mp3"); // a folder where a file should go
    FakeUi u;
    const auto r = kv::organise::CopySongs(work, tmp.path() + "/copy", &u);
    // Songs 1 and 2 are copied; only the folder-blocked target fails.
    EXPECT_EQ(r.copied.size(), 2);
    EXPECT_EQ(r.failed, QStringList({tmp.path() + "/copy/3.mp3"}));
    EXPECT_EQ(u.messages, QStringList({"Error copying file: " + tmp.path() + "/copy/3.mp3!"}));
    EXPECT_EQ(kvtest::readAll(tmp.path() + "/copy/2.mp3"), kvtest::readAll(inbox + "/Tides/2.mp3"));
    // Copying leaves the library rows where they were.
    EXPECT_EQ(songFiles(), work);
    EXPECT_EQ(u.shown.size(), 3);
}

// The player lets go of the playing song while its file is copied and takes
// it up again afterwards; the other songs are not touched.
TEST_F(OrganiserTest, CopyReleasesThePlayingSongAroundItsCopy) {
    threeSongs();
    const QStringList work = songFiles();
    ASSERT_EQ(work.size(), 3);
    const QString folder = tmp.path() + "/copy";

    struct FakePlayer : kv::PlayingFileHook {
        QString playing;
        QString folder;
        bool held = false;
        QStringList log;
        // Logs whether the file asked about is the playing one and whether its copy exists at that
        // moment, so the log shows the order of release, copy and resume.
        bool ReleaseIfPlaying(const QString& file) override {
            const bool mine = file == playing;
            log << (mine ? "release " : "pass ") + QFileInfo(file).fileName() +
                       (QFileInfo::exists(folder + "/" + QFileInfo(file).fileName()) ? " copied" : " not copied");
            // held stays true from a release until the next resume.
            held = held || mine;
            return mine;
        }
        void ResumeAfterWrite() override {
            log << "resume " + QFileInfo(playing).fileName() +
                       (QFileInfo::exists(folder + "/" + QFileInfo(playing).fileName()) ? " copied" : " not copied");
            held = false;
        }
    } player;
    // Song 2 plays during the copy.
    player.playing = work[1];
    player.folder = folder;
    // The global hook is set only around the copy and cleared afterwards.
    kv::setPlayingFileHook(&player);
    FakeUi u;
    const auto r = kv::organise::CopySongs(work, folder, &u);
    kv::setPlayingFileHook(nullptr);

    EXPECT_EQ(r.copied.size(), 3);
    const QString name = QFileInfo(work[1]).fileName();
    // Each song is asked about before its copy exists; song 2 is released before its copy and
    // resumed after it, while songs 1 and 3 pass.
    EXPECT_EQ(player.log, QStringList({"pass " + QFileInfo(work[0]).fileName() + " not copied",
                                       "release " + name + " not copied", "resume " + name + " copied",
                                       "pass " + QFileInfo(work[2]).fileName() + " not copied"}));
    EXPECT_FALSE(player.held) << "taken up again";
    EXPECT_EQ(kvtest::readAll(folder + "/" + name), kvtest::readAll(work[1]));
    EXPECT_TRUE(u.released.isEmpty()) << "copying stops nothing";

    // A copy that fails still gives the song back.
    QDir().mkpath(tmp.path() + "/copy2/" + name); // a folder where the file should go
    player.log.clear();
    player.folder = tmp.path() + "/copy2";
    kv::setPlayingFileHook(&player);
    const auto failed = kv::organise::CopySongs({work[1]}, tmp.path() + "/copy2", &u);
    kv::setPlayingFileHook(nullptr);
    EXPECT_EQ(failed.failed.size(), 1);
    // Even a failed copy produces a release followed by a resume.
    ASSERT_EQ(player.log.size(), 2);
    EXPECT_TRUE(player.log[0].startsWith("release "));
    EXPECT_TRUE(player.log[1].startsWith("resume "));
    EXPECT_FALSE(player.held);
}

TEST_F(OrganiserTest, FileOperations) {
    const QString a = tmp.path() + "/a.bin";
    kvtest::writeAll(a, QByteArray(50000, 'a'));
    // Move into a folder that does not exist yet.
    EXPECT_TRUE(kv::organise::MoveFile(a, tmp.path() + "/x/y/a.bin"));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(kvtest::readAll(tmp.path() + "/x/y/a.bin").size(), 50000);
    // A missing source has nothing to move.
    EXPECT_TRUE(kv::organise::MoveFile(a, tmp.path() + "/b.bin"));
    EXPECT_EQ(kv::organise::MoveFileEx(a, tmp.path() + "/b.bin", false), kv::organise::MoveResult::SourceMissing);
    // Without overwrite an existing target stays.
    kvtest::writeAll(a, "new");
    // Without overwrite an existing target is left as it was; its size stays 50000.
    EXPECT_EQ(kv::organise::MoveFileEx(a, tmp.path() + "/x/y/a.bin", false), kv::organise::MoveResult::TargetExists);
    EXPECT_EQ(kvtest::readAll(tmp.path() + "/x/y/a.bin").size(), 50000);
    // Copy and delete.
    EXPECT_TRUE(kv::organise::CopyFile(a, tmp.path() + "/c.bin"));
    EXPECT_EQ(kvtest::readAll(tmp.path() + "/c.bin"), "new");
    EXPECT_FALSE(kv::organise::CopyFile(tmp.path() + "/missing", tmp.path() + "/d.bin"));
    EXPECT_TRUE(kv::organise::DeleteFile(tmp.path() + "/c.bin"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/c.bin"));
    // Deleting a file that never existed counts as success.
    EXPECT_TRUE(kv::organise::DeleteFile(tmp.path() + "/never-was"));

    // Across volumes the move copies, and the source goes.
    const QString shm = QStringLiteral("/dev/shm");
    // Runs only when /dev/shm is a writable second volume.
    if (QFileInfo(shm).isWritable() && !kv::organise::SameVolume(tmp.path(), shm)) {
        QTemporaryDir other(shm + "/kv-organise-XXXXXX");
        const QString far = other.path() + "/f/a.bin";
        EXPECT_EQ(kv::organise::MoveFileEx(tmp.path() + "/x/y/a.bin", far, false), kv::organise::MoveResult::Copied);
        EXPECT_EQ(kvtest::readAll(far).size(), 50000);
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/x/y/a.bin"));
        // Exactly one file in the target folder: the copy is in place and no part file remains.
        EXPECT_TRUE(QDir(other.path() + "/f").entryList(QDir::Hidden | QDir::Files).size() == 1);
    }
}

TEST_F(OrganiserTest, CollisionNameProposals) {
    QDir().mkpath(tmp.path() + "/f");
    kvtest::writeAll(tmp.path() + "/f/Tides - front.jpg", "1");
    kvtest::writeAll(tmp.path() + "/f/Tides - front01.jpg", "2");
    // front and front01 are both taken, so the next number, 02, is proposed.
    EXPECT_EQ(kv::organise::ProposeFreeName(tmp.path() + "/f/Tides - front.jpg"), "Tides - front02.jpg");
    // A name without an extension gets the number at its end.
    EXPECT_EQ(kv::organise::ProposeFreeName(tmp.path() + "/f/README"), "README01");
    // The taken front name moves on to front02; the names that are free come back unchanged.
    const QStringList marks = kv::organise::MarkNameProposals(tmp.path() + "/f", "Tides", ".jpg");
    EXPECT_EQ(marks, QStringList({"Tides - front02.jpg", "Tides - back.jpg", "Tides - inlay.jpg", "Tides - cd.jpg",
                                  "folder.jpg", "Tides.jpg"}));
}

} // namespace

namespace {

// The program's own naming rules and templates.
class RealNamingTest : public OrganiseFixture {
protected:
    // An organiser with default naming rules, two templates and default options, reporting to the
    // fixture's UI.
    std::unique_ptr<kv::organise::TOrganiser> realOrganiser() {
        auto o = std::make_unique<kv::organise::TOrganiser>(lib, &ui);
        o->Naming = kv::organise::NamingRules::Default();
        o->Templates = {"A\\ARTIST\\ALBUM\\DISC%TRACK - TITLE", "A\\ALBUMARTIST\\ALBUM\\DISC%TRACK - ARTIST - TITLE"};
        o->Options = kv::organise::OrganiseOptions{};
        return o;
    }
};

TEST_F(RealNamingTest, DefaultTemplatesPlaceSongsUnderTheirFirstLetter) {
    makeSong(inbox, {"1.mp3", "Nightjar", "Tides", "03", "Evening"});
    // The sixth field sets an album artist, which the second template uses for the artist folder.
    makeSong(inbox, {"2.mp3", "Harbour", "Mixed", "01", "Start", "Various Artists"});
    // An empty artist leaves the tags incomplete, so this song gets an error in preview.
    makeSong(inbox, {"3.mp3", "", "Tides", "04", "No artist"});
    import(inbox);
    auto o = realOrganiser();
    const QStringList work = {inbox + "/1.mp3", inbox + "/2.mp3", inbox + "/3.mp3"};
    const TOrganisePreview p = o->Preview(work, base);
    // The first template gives letter, artist, album and track-title, so "Nightjar" goes under N.
    EXPECT_EQ(p.proposed()[0].path, base + "/N/Nightjar/Tides/03 - Evening.mp3");
    // With an album artist the song takes the second template's shape: letter V, album-artist
    // folder, and the artist inside the file name.
    EXPECT_EQ(p.proposed()[1].path, base + "/V/Various Artists/Mixed/01 - Harbour - Start.mp3");
    EXPECT_EQ(p.proposed()[2].error, "Error: file ID3 Tag information is not complete!");
    const OrganiseResult r = o->Run(work, p);
    EXPECT_EQ(r.moved.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(base + "/N/Nightjar/Tides/03 - Evening.mp3"));
    // The song whose preview failed stays in the inbox.
    EXPECT_TRUE(QFileInfo::exists(inbox + "/3.mp3"));
    expectConsistent();
}

TEST_F(RealNamingTest, HostileTagValuesNeverLeaveTheDestination) {
    const QString longTitle(5000, u'x');
    // Dot segments, both separators, control characters, a 5000-character title, and shell text,
    // all run through the real naming rules.
    const std::vector<SongSpec> hostile = {
        {"1.mp3", "..", "..", "01", ".."},
        {"2.mp3", "../../..", "../../../etc", "02", "passwd"},
        {"3.mp3", "/etc", "/", "03", "/etc/passwd"},
        {"4.mp3", "Nightjar", "Tides", "04", "..\\..\\..\\x"},
        {"5.mp3", "Night\njar\t", "Ti\rdes", "05", "\x01\x02"},
        {"6.mp3", "Nightjar", "Tides", "06", longTitle},
        {"7.mp3", "~", "$HOME", "07", "`rm -rf`"},
    };
    for (const SongSpec& s : hostile)
        makeSong(inbox, s);
    import(inbox);
    auto o = realOrganiser();
    const QStringList work = songFiles();
    const TOrganisePreview p = o->Preview(work, base);
    for (const auto& e : p.proposed()) {
        if (e.valid()) {
            EXPECT_TRUE(kv::organise::IsInsideFolder(e.path, base)) << e.path.toStdString();
        }
    }
    const OrganiseResult r = o->Run(work, p);
    // Some songs do move, so the containment checks below are not vacuous.
    EXPECT_FALSE(r.moved.isEmpty());
    for (const QString& m : r.moved)
        EXPECT_TRUE(kv::organise::IsInsideFolder(m, base)) << m.toStdString();
    // Nothing appeared beside the base folder or above it.
    const QStringList top = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& t : top)
        EXPECT_TRUE(QStringList({"Music", "inbox", "lib.edb", "xdg", "lib.edb-journal"}).contains(t))
            << t.toStdString();
    expectConsistent();
}

} // namespace

namespace {

// Renames out of `fromFolder` fail as they do between two volumes, so every
// move from there copies (a target folder that is missing fails first, as
// the system's rename does); the hook goes with the object.
struct AcrossVolumes {
    explicit AcrossVolumes(const QString& fromFolder) {
        kv::organise::SetRenameHookForTests(
            [fromFolder](const QString& from, const QString& to) -> std::optional<int> {
                // EXDEV only for sources under fromFolder plus a slash, so a sibling folder
                // sharing the name prefix is not matched; a nullopt leaves the rename to the
                // system.
                if (from.startsWith(fromFolder + u'/') && QFileInfo(QFileInfo(to).path()).isDir())
                    return EXDEV;
                return std::nullopt;
            });
    }
    // Clearing the hook on destruction limits it to the object's scope.
    ~AcrossVolumes() { kv::organise::SetRenameHookForTests({}); }
};

// A host that runs `onPump` once, at the first pumped message of a copy.
struct PumpingHost : FakeHost {
    std::function<void()> onPump;
    // std::exchange clears onPump before calling it, so it runs only once, even if the callback
    // pumps again.
    void PumpMessages() override {
        if (onPump)
            std::exchange(onPump, nullptr)();
    }
};

// The trash cannot be made: its data folder is a file.
struct BrokenTrash {
    // The current XDG_DATA_HOME is saved before it is pointed at a plain file.
    explicit BrokenTrash(const QString& file) : saved(qgetenv("XDG_DATA_HOME")) {
        kvtest::writeAll(file, "not a folder");
        qputenv("XDG_DATA_HOME", QFile::encodeName(file));
    }
    // Puts back the saved value when the object goes out of scope.
    ~BrokenTrash() { qputenv("XDG_DATA_HOME", saved); }
    QByteArray saved;
};

} // namespace

// A move across volumes copies and syncs, compares, puts the copy in place
// and only then lets the source go; each way it can go wrong leaves the
// song whole in one place at least.
TEST_F(OrganiserTest, MoveAcrossVolumesComparesBeforeTheSourceGoes) {
    using kv::organise::MoveResult;
    const QString from = tmp.path() + "/from";
    const QString to = tmp.path() + "/to";
    // Bytes follow i * 7, wrapping every 256, so the data is not uniform and a mismatch in any
    // region shows.
    QByteArray bytes(50000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        MoveResult result;
        bool sourceStays;
        bool targetIsCopy;
    };
    const Case cases[] = {
        {"whole copy", MoveResult::Copied, false, true},
        {"source changed while it was copied", MoveResult::Failed, true, false},
        {"source cannot be removed", MoveResult::CopiedSourceKept, true, true},
        {"a file at the target", MoveResult::TargetExists, true, false},
    };
    // Every rename out of from fails as across volumes, so each case's move goes the copy way.
    AcrossVolumes across(from);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered folder per case keeps the cases' files apart.
        const QString source = from + QString("/%1/song.mp3").arg(++n);
        const QString target = to + QString("/%1/deep/song.mp3").arg(n);
        QDir().mkpath(QFileInfo(source).path());
        ASSERT_TRUE(kvtest::writeAll(source, bytes));
        PumpingHost pumping;
        std::unique_ptr<BrokenTrash> broken;
        if (c.result == MoveResult::Failed) {
            // The pump opens the source without truncating and writes "changed" over its first
            // seven bytes while the copy runs; its size stays 50000.
            pumping.onPump = [&] {
                QFile f(source);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.write("changed");
            };
            // The host is replaced only for this case and restored to the fixture's host after
            // every move.
            kv::setHost(&pumping);
        } else if (c.result == MoveResult::CopiedSourceKept) {
            // A broken trash makes letting the source go fail after a complete copy.
            broken = std::make_unique<BrokenTrash>(tmp.path() + "/no-data-folder");
        } else if (c.result == MoveResult::TargetExists) {
            // The target already holds a file, so nothing is copied over it.
            QDir().mkpath(QFileInfo(target).path());
            ASSERT_TRUE(kvtest::writeAll(target, "existing"));
        }
        QString error;
        EXPECT_EQ(kv::organise::MoveFileEx(source, target, false, &error), c.result) << error.toStdString();
        kv::setHost(&host);
        broken.reset();

        EXPECT_EQ(QFileInfo::exists(source), c.sourceStays);
        if (c.targetIsCopy)
            EXPECT_EQ(kvtest::readAll(target), bytes);
        else if (c.result == MoveResult::TargetExists)
            EXPECT_EQ(kvtest::readAll(target), "existing");
        else
            EXPECT_FALSE(QFileInfo::exists(target));
        if (c.result == MoveResult::CopiedSourceKept) {
            EXPECT_TRUE(error.contains(source)) << error.toStdString();
        }
        if (c.result == MoveResult::Failed) {
            EXPECT_TRUE(error.contains("differs")) << error.toStdString();
        }
        // No part file is left behind.
        EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.targetIsCopy || c.result == MoveResult::TargetExists ? 1 : 0);
    }
}

// After organising, the playlist and history rows follow the files, by the
// same stored names (byte for byte): renamed in place, copied across
// volumes, or copied with a source that could not be removed (reported; the
// song's row follows the copy).
TEST_F(OrganiserTest, PlaylistAndHistoryRowsFollowTheFiles) {
    ASSERT_TRUE(lib.openPlaylistDatabase(tmp.path() + "/korvalune.dat")) << lib.lastError().toStdString();
    struct Case {
        const char* name;
        bool across;
        bool trashBroken;
    };
    const Case cases[] = {
        {"renamed", false, false},
        {"across volumes", true, false},
        {"across volumes, source kept", true, true},
    };
    // Reads a table's filename column in number order.
    const auto rowsOf = [&](const char* table) {
        QStringList out;
        kv::db::Statement st(
            lib.playlistDatabase().handle(),
            QStringLiteral("SELECT filename FROM %1 ORDER BY number").arg(QLatin1String(table)));
        while (st.step() == SQLITE_ROW)
            out << st.columnText(0);
        return out;
    };
    const auto addRow = [&](const char* table, const QString& file, int number) {
        QVariantList v(S::FieldCount + 1);
        v[S::index] = "0000000A";
        v[S::filename] = file;
        v[S::number] = number;
        // Picks the playlist or the history table by name.
        kv::db::Table& t = QLatin1String(table) == QLatin1String("playlist") ? lib.playlist() : lib.history();
        ASSERT_TRUE(t.append(v)) << t.lastError().toStdString();
    };
    // Numbers keep rising across cases, so each case's rows come last in both tables.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The album name comes from the case name with commas replaced by spaces.
        const QString album = QString::fromLatin1(c.name).replace(u',', u' ');
        const QString folder = inbox + '/' + album;
        QStringList sources;
        for (int i = 1; i <= 2; ++i)
            sources << makeSong(folder, {QString("%1.mp3").arg(i), "Nightjar", album, QString("0%1").arg(i),
                                         QString("Song %1").arg(i)});
        import(folder);
        // This name differs from song 1's only in letter case; since names are compared byte for
        // byte, its row must stay.
        const QString twin = folder + "/1.MP3"; // a row of another name stays as it is
        const QString other = tmp.path() + "/elsewhere.mp3";
        addRow("playlist", sources[0], ++number);
        addRow("playlist", twin, ++number);
        addRow("history", sources[1], ++number);
        addRow("history", sources[0], ++number);
        addRow("history", other, ++number);
        // refresh lets the open playlist table see the added rows; recordCount checks this again
        // after the run.
        lib.playlist().refresh();

        // The volume hook and broken trash exist only for the cases that need them, and both are
        // reset right after Run.
        std::unique_ptr<AcrossVolumes> across;
        if (c.across)
            across = std::make_unique<AcrossVolumes>(folder);
        std::unique_ptr<BrokenTrash> broken;
        if (c.trashBroken)
            broken = std::make_unique<BrokenTrash>(tmp.path() + "/no-data-folder");
        ui.messages.clear();
        auto o = organiser();
        const OrganiseResult r = o->Run(sources, o->Preview(sources, base));
        broken.reset();
        across.reset();
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_TRUE(r.skipped.isEmpty());
        const QString target1 = base + "/Nightjar/" + album + "/01 - Song 1.mp3";
        const QString target2 = base + "/Nightjar/" + album + "/02 - Song 2.mp3";
        EXPECT_EQ(r.moved, QStringList({target1, target2}));
        EXPECT_TRUE(songFiles().contains(target1));
        EXPECT_TRUE(songFiles().contains(target2));
        EXPECT_FALSE(songFiles().contains(sources[0]));
        // The case's two playlist rows: song 1's now names target 1, and the twin keeps its name.
        EXPECT_EQ(rowsOf("playlist").mid(rowsOf("playlist").size() - 2), QStringList({target1, twin}));
        // History follows both moved songs, and the row for a file elsewhere is left alone.
        EXPECT_EQ(rowsOf("history").mid(rowsOf("history").size() - 3),
                  QStringList({target2, target1, other}));
        EXPECT_EQ(lib.playlist().recordCount(), rowsOf("playlist").size()) << "the open table sees the rows";
        // The source stays only when the trash could not take it.
        EXPECT_EQ(QFileInfo::exists(sources[0]), c.trashBroken);
        // A broken trash yields two messages, the first naming song 1's source; otherwise there
        // are none, and the result carries the same list.
        EXPECT_EQ(ui.messages.size(), c.trashBroken ? 2 : 0) << ui.messages.join('\n').toStdString();
        EXPECT_EQ(r.messages, ui.messages);
        if (c.trashBroken) {
            EXPECT_TRUE(ui.messages.value(0).contains(sources[0])) << ui.messages.value(0).toStdString();
        }
        // When the source stays, the copy at target 1 must match it byte for byte; otherwise the
        // file is compared with itself.
        EXPECT_EQ(kvtest::readAll(target1), kvtest::readAll(c.trashBroken ? sources[0] : target1));
    }
}

// The existing file that stays takes the song's tags first; only when that
// write succeeded does the source go. A write that fails is reported, and
// both files stay as they were.
TEST_F(OrganiserTest, KeptExistingFileTakesTheTagsBeforeTheSourceGoes) {
    struct Case {
        const char* name;
        bool damaged; // the existing file cannot be written
    };
    for (const Case& c : {Case{"write succeeds", false}, Case{"write fails", true}}) {
        SCOPED_TRACE(c.name);
        // Separate album folders per case keep the two cases' targets apart.
        const QString album = c.damaged ? "Damaged" : "Sound";
        const QString folder = inbox + '/' + album;
        const QString source =
            makeSong(folder, {"1.flac", "Nightjar", album, "01", "Song 1"}, 0, "vorbis/tone.flac");
        makeSong(folder, {"2.flac", "Nightjar", album, "02", "Song 2"}, 0, "vorbis/tone.flac");
        // The existing file is larger, so it stays by default.
        const QString existing =
            makeSong(base + "/Nightjar/" + album, {"01 - Song 1.flac", "Nightjar", album, "01", "Song 1"},
                     8000, "vorbis/tone.flac");
        if (c.damaged) {
            // Its last metadata block loses the last-block flag: the block
            // chain runs into the audio, and the file is never written.
            kv::tags::TFLACfile flac;
            ASSERT_TRUE(flac.Load(existing));
            // Loads the FLAC blocks to find where the last metadata block starts.
            const qint64 at = flac.AllBlocks().last().offset;
            QFile f(existing);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(at));
            char flags = 0;
            // Clears the top bit of that block's first byte.
            ASSERT_TRUE(f.getChar(&flags) && f.seek(at) && f.putChar(static_cast<char>(flags & 0x7F)));
        }
        // Snapshots taken after any damage, so a failed write must leave both files exactly as
        // they are here.
        const QByteArray existingBefore = kvtest::readAll(existing);
        const QByteArray sourceBefore = kvtest::readAll(source);
        import(folder);
        ui.messages.clear();
        auto o = organiser();
        const QStringList work = {source, folder + "/2.flac"};
        const TOrganisePreview p = o->Preview(work, base);
        // Proposed state 3: the existing file is chosen over song 1's source.
        ASSERT_EQ(p.proposed()[0].state, 3) << "the existing file is chosen";
        const OrganiseResult r = o->Run(work, p);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.moved.size(), 1) << "the other song moves all the same";
        if (c.damaged) {
            // A failed tag write leaves both files byte for byte as before, and song 1 is reported
            // as skipped, with the existing path in the reason.
            EXPECT_EQ(kvtest::readAll(source), sourceBefore);
            EXPECT_EQ(kvtest::readAll(existing), existingBefore);
            ASSERT_EQ(r.skipped.size(), 1);
            EXPECT_EQ(r.skipped[0].file, source);
            EXPECT_TRUE(r.skipped[0].reason.contains(existing)) << r.skipped[0].reason.toStdString();
            EXPECT_TRUE(r.kept.isEmpty());
            ASSERT_EQ(ui.messages.size(), 1);
            EXPECT_TRUE(ui.messages[0].startsWith("Both files are kept: ")) << ui.messages[0].toStdString();
            EXPECT_TRUE(songFiles().contains(source)) << "the song's row stays with its file";
        } else {
            // After a successful write the source is gone, and the existing file is listed as
            // kept.
            EXPECT_FALSE(QFileInfo::exists(source));
            EXPECT_EQ(r.kept, QStringList({existing}));
            EXPECT_TRUE(r.skipped.isEmpty());
            EXPECT_TRUE(ui.messages.isEmpty());
        }
        expectConsistent();
    }
}
