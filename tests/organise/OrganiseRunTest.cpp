// What an organise run may take over from its preview and from the songs
// before it, and what it must find out again.

#include "OrganiseTestSupport.h"

#include "library/MoveJournal.h"
#include "organise/move/FileOperations.h"
#include "organise/move/RunFacts.h"
#include "organise/naming/NamingTemplate.h"

#include <QImage>

#include <unistd.h>

using namespace orgtest;
using kv::organise::FileStamp;
using kv::organise::MoveResult;
using kv::organise::OrganiseResult;
using kv::organise::RunFacts;
using kv::organise::StampOf;
using kv::organise::TOrganisePreview;
namespace S = kv::library::songs;

namespace {

class OrganiseRunTest : public OrganiseFixture {
protected:
    // The "songs" row of a file, by field.
    QVariantList rowOf(const QString& file) {
        auto& t = lib.songs();
        t.setFiltered(false);
        t.refresh();
        for (int r = 0; r < t.recordCount(); ++r) {
            if (t.valueAt(r, S::filename).toString() != file)
                continue;
            QVariantList row;
            for (int f = 0; f < S::FieldCount; ++f)
                row << t.valueAt(r, f);
            return row;
        }
        return {};
    }
    static kv::tags::TTAGRec read(const QString& file) {
        kv::tags::TKRVLTag tag;
        return tag.SetFileName(file);
    }
};

TEST_F(OrganiseRunTest, SongChangedAfterThePreviewIsReadAgain) {
    threeSongs();
    auto o = organiser();
    const QStringList work = songFiles();
    const TOrganisePreview preview = o->Preview(work, base);
    ASSERT_EQ(preview.proposed().size(), 3u);
    EXPECT_EQ(preview.proposed()[1].path, base + "/Nightjar/Tides/02 - Song 2.mp3");

    // Between the preview and the run another program retags the second
    // song (same length of text, so the size stays the same).
    const QString second = inbox + "/Tides/2.mp3";
    const FileStamp before = StampOf(second);
    ::usleep(20000); // a modification time of its own also on coarse clocks
    makeSong(inbox + "/Tides", {"2.mp3", "Nightjar", "Tides", "02", "Other 2"});
    ASSERT_FALSE(StampOf(second).unchanged(before));

    const OrganiseResult r = o->Run(work, preview);
    EXPECT_TRUE(r.skipped.isEmpty());
    const QString moved = base + "/Nightjar/Tides/02 - Other 2.mp3";
    EXPECT_TRUE(r.moved.contains(moved)) << r.moved.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(moved));
    EXPECT_EQ(rowOf(moved).value(S::title).toString(), "Other 2");
    // The unchanged songs went where the preview said.
    EXPECT_TRUE(QFileInfo::exists(base + "/Nightjar/Tides/01 - Song 1.mp3"));
    EXPECT_TRUE(QFileInfo::exists(base + "/Nightjar/Tides/03 - Song 3.mp3"));
    expectConsistent();
}

TEST_F(OrganiseRunTest, RowsOfMovedSongsHoldWhatTheMovedFilesSay) {
    threeSongs();
    auto o = organiser();
    const QStringList work = songFiles();
    const TOrganisePreview preview = o->Preview(work, base);
    const OrganiseResult r = o->Run(work, preview);
    ASSERT_EQ(r.moved.size(), 3);
    for (const QString& file : r.moved) {
        const kv::tags::TTAGRec rec = read(file);
        const QVariantList row = rowOf(file);
        ASSERT_EQ(row.size(), S::FieldCount) << file.toStdString();
        EXPECT_EQ(row[S::index].toString(), QString::fromLatin1(rec.AlbumIndex));
        EXPECT_EQ(row[S::title].toString(), rec.Title);
        EXPECT_EQ(row[S::album].toString(), rec.Album);
        EXPECT_EQ(row[S::track].toString(), rec.Track);
        EXPECT_EQ(row[S::filesize].toLongLong(), rec.Size);
        EXPECT_EQ(row[S::bitrate].toInt(), rec.Bitrate);
        EXPECT_EQ(row[S::duration].toLongLong(), rec.Duration);
        EXPECT_EQ(row[S::tag].toString(), rec.TagVersion);
        EXPECT_EQ(row[S::created].toDateTime().toSecsSinceEpoch(), rec.Created.toSecsSinceEpoch());
        EXPECT_EQ(row[S::accessed].toDateTime().toSecsSinceEpoch(), rec.Accessed.toSecsSinceEpoch());
    }
    expectConsistent();
}

TEST_F(OrganiseRunTest, ImagesBroughtIntoAFolderTravelOnWithItsLaterSongs) {
    // The destination of the inbox's song holds two songs of another artist
    // that leave it: one before the inbox's cover arrives, one after.
    const QString mid = base + "/Nightjar/Tides";
    const QString c = makeSong(mid, {"c.mp3", "Other", "Tides", "01", "Song C"});
    const QString b = makeSong(mid, {"b.mp3", "Other", "Tides", "02", "Song B"});
    const QString a = makeSong(inbox + "/Tides", {"1.mp3", "Nightjar", "Tides", "01", "Song 1"});
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(inbox + "/Tides/Tides - front.jpg", "JPEG"));
    import(inbox);
    import(mid);

    auto o = organiser();
    const QStringList work = {c, a, b};
    const TOrganisePreview preview = o->Preview(work, base);
    const OrganiseResult r = o->Run(work, preview);
    EXPECT_EQ(r.moved.size(), 3) << r.moved.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(base + "/Other/Tides/02 - Song B.mp3"));
    // The cover came with the inbox's song and went on with the last one.
    EXPECT_TRUE(QFileInfo::exists(base + "/Other/Tides/Tides - front.jpg")) << r.carried.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(inbox + "/Tides/Tides - front.jpg"));
    expectConsistent();
}

TEST_F(OrganiseRunTest, EmptiedFolderThatCannotGoIsReportedAndAFullOneIsNot) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const QString locked = inbox + "/Locked";
    makeSong(locked + "/Tides", {"1.mp3", "Nightjar", "Tides", "01", "Song 1"});
    makeSong(locked + "/Keep", {"2.mp3", "Nightjar", "Keep", "01", "Song 2"});
    kvtest::writeAll(locked + "/Keep/.hidden", "stays");
    import(inbox);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    FakeUi u;
    auto o = organiser(&u);
    const QStringList work = songFiles();
    const OrganiseResult r = o->Run(work, o->Preview(work, base));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(r.moved.size(), 2);
    EXPECT_TRUE(r.removedFolders.isEmpty());
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(r.messages[0], "Error deleting the folder: " + locked + "/Tides!");
    EXPECT_EQ(u.messages, r.messages);
    EXPECT_TRUE(QFileInfo::exists(locked + "/Keep/.hidden"));
}

TEST_F(OrganiseRunTest, StampsTellStatesApart) {
    const QString a = tmp.path() + "/a.bin";
    kvtest::writeAll(a, "one");
    const FileStamp first = StampOf(a);
    ASSERT_TRUE(first.exists);
    EXPECT_FALSE(first.isDir);
    EXPECT_EQ(first.size, 3);
    EXPECT_TRUE(StampOf(a).unchanged(first));

    // A rename keeps the content, not the state.
    const QString b = tmp.path() + "/b.bin";
    ASSERT_TRUE(QFile::rename(a, b));
    const FileStamp renamed = StampOf(b);
    EXPECT_TRUE(renamed.sameContent(first));

    // A write of the same length is another content.
    ::usleep(20000);
    kvtest::writeAll(b, "two");
    EXPECT_FALSE(StampOf(b).sameContent(first));

    EXPECT_FALSE(StampOf(a).exists);
    EXPECT_FALSE(StampOf(a).sameContent(StampOf(a))); // nothing is the same as nothing
    EXPECT_FALSE(StampOf({}).exists);
    EXPECT_TRUE(StampOf(tmp.path()).isDir);
}

TEST_F(OrganiseRunTest, FreeSpaceIsAskedOncePerVolumeUntilItRunsLow) {
    EXPECT_EQ(RunFacts::current(), nullptr);
    const RunFacts::Scope scope;
    RunFacts* facts = RunFacts::current();
    ASSERT_NE(facts, nullptr);
    int asked = 0;
    qint64 volume = 10LL << 30;
    facts->AskFreeSpace = [&](const QString& folder) {
        ++asked;
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        return volume;
    };
    const QString song = base + "/Nightjar/Tides/01 - Song 1.mp3";
    EXPECT_EQ(facts->freeSpace(song), volume);
    EXPECT_EQ(facts->freeSpace(base + "/Other/x.mp3"), volume);
    EXPECT_EQ(asked, 1);

    // What the run writes there counts against the figure...
    facts->noteWritten(base, 1LL << 30);
    EXPECT_EQ(facts->freeSpace(song), volume - (1LL << 30));
    EXPECT_EQ(asked, 1);
    // ... and near the limit the system is asked every time.
    facts->noteWritten(base, volume - (1LL << 30) - kv::organise::kMinFreeSpace - RunFacts::RefreshMargin / 2);
    volume = 3 * kv::organise::kMinFreeSpace;
    EXPECT_EQ(facts->freeSpace(song), volume);
    EXPECT_EQ(facts->freeSpace(song), volume);
    EXPECT_EQ(asked, 3);

    // A really full volume gives code "2" for every song, each time asked.
    volume = kv::organise::kMinFreeSpace / 2;
    const kv::organise::NamingRules naming = kv::organise::NamingRules::Default();
    kv::tags::TTAGRec rec;
    rec.Artist = "Nightjar";
    rec.Album = "Tides";
    rec.Track = "01";
    rec.Title = "Song 1";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(naming.buildPath(base, "ARTIST\\ALBUM\\TRACK - TITLE", inbox + "/1.mp3", rec), "2");
    EXPECT_EQ(asked, 6);
    volume = 10LL << 30;
    EXPECT_EQ(naming.buildPath(base, "ARTIST\\ALBUM\\TRACK - TITLE", inbox + "/1.mp3", rec),
              base + "/Nightjar/Tides/01 - Song 1.mp3");
}

TEST_F(OrganiseRunTest, KeptFolderFactsNeverLetALinkLeadOut) {
    QDir().mkpath(base + "/real");
    QFile::link(tmp.path(), base + "/link");
    const RunFacts::Scope scope;
    RunFacts* facts = RunFacts::current();
    struct Case {
        QString path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {base + "/a/b.mp3", true},        {base + "/real/b.mp3", true},    {base + "/../b.mp3", false},
        {base + "/link/b.mp3", false},    {base + "/link/new/b.mp3", false}, {base + "/later/b.mp3", true},
    };
    // Asked twice: the second answers come from what the first learnt.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(kv::organise::IsInsideFolder(c.path, base), c.inside) << c.path.toStdString();

    // A folder that was missing turns up as a link leading out: once the run
    // has made folders again, what was missing is asked anew.
    ASSERT_TRUE(QFile::link(tmp.path(), base + "/later"));
    facts->forgetAbsent();
    EXPECT_FALSE(kv::organise::IsInsideFolder(base + "/later/b.mp3", base));

    // A move that makes folders forgets on its own.
    const QString song = inbox + "/s.mp3";
    kvtest::writeAll(song, "x");
    EXPECT_FALSE(facts->exists(base + "/made"));
    ASSERT_EQ(kv::organise::MoveFileEx(song, base + "/made/deep/s.mp3", false), MoveResult::Renamed);
    EXPECT_TRUE(facts->isDir(base + "/made"));
    EXPECT_TRUE(facts->isDir(base + "/made/deep/"));
}

TEST_F(OrganiseRunTest, MoveRefusesEveryKindOfExistingTarget) {
    const QString src = inbox + "/s.mp3";
    const QString folderFile = tmp.path() + "/plain";
    kvtest::writeAll(folderFile, "a file, not a folder");
    QDir().mkpath(base + "/t");
    kvtest::writeAll(base + "/t/file.mp3", "existing");
    QFile::link(tmp.path() + "/nowhere", base + "/t/dangling.mp3");
    struct Case {
        QString target;
        MoveResult expected;
    };
    const std::vector<Case> cases = {
        {base + "/t/file.mp3", MoveResult::TargetExists},
        {base + "/t/dangling.mp3", MoveResult::TargetExists},
        {folderFile + "/s.mp3", MoveResult::NoFolder},
        {src, MoveResult::AlreadyThere},
    };
    for (const Case& c : cases) {
        kvtest::writeAll(src, "moving");
        QString error;
        EXPECT_EQ(kv::organise::MoveFileEx(src, c.target, false, &error), c.expected) << c.target.toStdString();
        EXPECT_EQ(kvtest::readAll(src), "moving") << c.target.toStdString();
    }
    EXPECT_EQ(kvtest::readAll(base + "/t/file.mp3"), "existing");
    EXPECT_TRUE(QFileInfo(base + "/t/dangling.mp3").isSymLink());

    // A missing source makes no folder on its way.
    EXPECT_EQ(kv::organise::MoveFileEx(inbox + "/gone.mp3", base + "/new/gone.mp3", false), MoveResult::SourceMissing);
    EXPECT_EQ(kv::organise::MoveFileEx(inbox + "/gone.mp3", inbox + "/GONE.mp3", false), MoveResult::SourceMissing);
    EXPECT_FALSE(QFileInfo::exists(base + "/new"));

    // With overwrite the target is replaced.
    EXPECT_EQ(kv::organise::MoveFileEx(src, base + "/t/file.mp3", true), MoveResult::Renamed);
    EXPECT_EQ(kvtest::readAll(base + "/t/file.mp3"), "moving");
}

} // namespace
