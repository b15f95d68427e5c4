// Names that differ in case alone are two files on a volume that does not
// fold case: organising keeps them apart, and a new case for a name is a
// rename like any other.
#include "OrganiseTestSupport.h"

#include "organise/move/FileOperations.h"
#include "platform/PathIdentity.h"

using namespace orgtest;
using kv::organise::MoveResult;
using kv::organise::OrganiseResult;
using kv::organise::TOrganisePreview;

namespace {

// Fixture for files whose names differ only in case; every test skips on a volume that folds case,
// because there the two names would be one file.
class CaseTwinsTest : public OrganiseFixture {
protected:
    void SetUp() override {
        OrganiseFixture::SetUp();
        // Called before the check so that folderFoldsCase answers for this test's own temporary
        // folder.
        kv::platform::forgetVolumeFacts();
        if (kv::platform::folderFoldsCase(tmp.path()))
            GTEST_SKIP() << "the temporary folder folds case";
    }
    // Previews the fixture's song files against base, optionally hands that preview back through
    // seen, then runs with the same work list and the same preview, so a test can check what was
    // proposed against what was done.
    OrganiseResult organise(kv::organise::TOrganiser& o, TOrganisePreview* seen = nullptr) {
        const QStringList work = songFiles();
        const TOrganisePreview preview = o.Preview(work, base);
        if (seen)
            *seen = preview;
        return o.Run(work, preview);
    }
    // QDir::Name without IgnoreCase sorts case-sensitively, so upper-case names come first: "01 -
    // Low.mp3" lists before "01 - low.mp3", and "B.mp3" before "b.mp3".
    static QStringList namesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    // SetFileName returns the tag record read from the file, so the title comes straight from the
    // moved file rather than from the library row.
    static QString titleOf(const QString& file) {
        kv::tags::TKRVLTag tag;
        return tag.SetFileName(file).Title;
    }
    // fakeNaming builds base/ARTIST/ALBUM/TRACK - TITLE.ext, so this is the album folder, with a
    // trailing slash so callers append only the file name.
    QString dest() const { return base + "/Nightjar/Tides/"; }
};

TEST_F(CaseTwinsTest, TwinsAreImportedAndOrganisedAsTwoSongs) {
    makeSong(inbox + "/Tides", {"song.mp3", "Nightjar", "Tides", "01", "Low"});
    makeSong(inbox + "/Tides", {"Song.mp3", "Nightjar", "Tides", "02", "High"});
    import(inbox);
    // Both twins are imported as two rows; songFiles sorts them, and 'S' sorts before 's'.
    EXPECT_EQ(songFiles(), QStringList({inbox + "/Tides/Song.mp3", inbox + "/Tides/song.mp3"}));
    ASSERT_EQ(albums().size(), 1);

    auto o = organiser();
    const OrganiseResult r = organise(*o);
    EXPECT_TRUE(r.skipped.isEmpty());
    EXPECT_EQ(r.moved.size(), 2);
    EXPECT_EQ(songFiles(), QStringList({dest() + "01 - Low.mp3", dest() + "02 - High.mp3"}));
    EXPECT_EQ(titleOf(dest() + "01 - Low.mp3"), "Low");
    EXPECT_EQ(titleOf(dest() + "02 - High.mp3"), "High");
    // The emptied inbox folder is gone because organiser() turns on deleteEmptyFolder.
    EXPECT_FALSE(QFileInfo::exists(inbox + "/Tides"));
    expectConsistent();
}

// Only the inbox is imported, so the file already at the destination is unknown to the library and
// the preview lists it as an orphan.
TEST_F(CaseTwinsTest, AFileWhoseNameDiffersInCaseIsNoCollision) {
    // The destination already holds another file under the lower-case name.
    const QString other = makeSong(dest(), {"01 - low.mp3", "Someone", "Else", "07", "low"});
    const QByteArray otherBytes = kvtest::readAll(other);
    makeSong(inbox + "/Tides", {"1.mp3", "Nightjar", "Tides", "01", "Low"});
    import(inbox);

    auto o = organiser();
    TOrganisePreview preview;
    const OrganiseResult r = organise(*o, &preview);
    ASSERT_EQ(preview.proposed().size(), 1u);
    EXPECT_EQ(preview.proposed()[0].path, dest() + "01 - Low.mp3");
    // The proposed name matches the orphan's except in case, so it is not treated as a collision
    // and stays selected.
    EXPECT_EQ(preview.proposed()[0].state, kv::organise::StateSelected);
    ASSERT_EQ(preview.existing().size(), 1u);
    EXPECT_EQ(preview.existing()[0].state, kv::organise::StateOrphan);

    EXPECT_TRUE(r.skipped.isEmpty());
    EXPECT_EQ(r.moved, QStringList({dest() + "01 - Low.mp3"}));
    // The orphan is neither replaced nor removed; its bytes are checked unchanged below.
    EXPECT_TRUE(r.removedExisting.isEmpty());
    EXPECT_EQ(namesIn(dest()), QStringList({"01 - Low.mp3", "01 - low.mp3"}));
    EXPECT_EQ(kvtest::readAll(other), otherBytes);
    EXPECT_EQ(titleOf(dest() + "01 - Low.mp3"), "Low");
    expectConsistent();
}

// The song is imported from its final folder, so the only change the organiser can make is the
// case of its name.
TEST_F(CaseTwinsTest, OrganiseRenamesAFileToANewCaseOfItsName) {
    // Already in place but for the case of its name.
    makeSong(dest(), {"01 - low.mp3", "Nightjar", "Tides", "01", "Low"});
    import(base);
    ASSERT_EQ(songFiles(), QStringList({dest() + "01 - low.mp3"}));

    auto o = organiser();
    const OrganiseResult r = organise(*o);
    // On failure, the first skip reason is printed.
    EXPECT_TRUE(r.skipped.isEmpty()) << (r.skipped.isEmpty() ? "" : r.skipped[0].reason.toStdString());
    EXPECT_EQ(r.moved, QStringList({dest() + "01 - Low.mp3"}));
    EXPECT_EQ(namesIn(dest()), QStringList({"01 - Low.mp3"}));
    EXPECT_EQ(songFiles(), QStringList({dest() + "01 - Low.mp3"}));
    expectConsistent();
}

TEST_F(CaseTwinsTest, MovingToANewCaseOfTheName) {
    const QString folder = tmp.path() + "/move/";
    QDir().mkpath(folder);
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* twin; // a file already there under the target name, or null
        bool overwrite;
        MoveResult result;
        QStringList after;
    };
    // The cases are: a rename to an unused new case; a twin already under the target name, which
    // MoveFileEx reports as TargetExists and leaves both files; and a source equal to its target,
    // which reports AlreadyThere.
    const Case cases[] = {
        {"plain new case", "a.mp3", "A.mp3", nullptr, false, MoveResult::Renamed, {"A.mp3"}},
        {"new case, twin kept", "b.mp3", "B.mp3", "B.mp3", false, MoveResult::TargetExists, {"B.mp3", "b.mp3"}},
        {"same bytes", "c.mp3", "c.mp3", nullptr, false, MoveResult::AlreadyThere, {"c.mp3"}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder so earlier cases leave no files behind.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        ASSERT_TRUE(kvtest::writeAll(folder + c.from, "source"));
        if (c.twin) {
            ASSERT_TRUE(kvtest::writeAll(folder + c.twin, "twin"));
        }
        EXPECT_EQ(kv::organise::MoveFileEx(folder + c.from, folder + c.to, c.overwrite), c.result) << c.what;
        EXPECT_EQ(namesIn(folder), c.after) << c.what;
        // With a twin, its "twin" bytes must survive; otherwise the target must hold the source's
        // bytes.
        if (c.twin) {
            EXPECT_EQ(kvtest::readAll(folder + c.twin), QByteArray("twin")) << c.what;
        } else {
            EXPECT_EQ(kvtest::readAll(folder + c.to), QByteArray("source")) << c.what;
        }
    }
}

} // namespace
