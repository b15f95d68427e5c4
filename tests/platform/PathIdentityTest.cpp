/*
 * Checks how paths are identified on volumes that may or may not fold letter case. factsFoldCase
 * decides from a volume's type and folder flags, and caseOnlyChange compares two path strings
 * without touching the disk. The on-disk fixture exercises samePath, pathKey, nameFoldsCase and
 * renameCaseOnly in a real temporary folder. Before each on-disk test it calls forgetVolumeFacts
 * and skips when that folder's volume folds case, because those expectations need song.mp3 and
 * Song.mp3 to be two files.
 */
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>


using namespace kv::platform;

namespace {

constexpr unsigned kCasefoldFlag = 0x40000000; // FS_CASEFOLD_FL

// One table row: a label printed on failure, the facts given to factsFoldCase, and the answer it
// must give.
struct FactsCase {
    const char* what;
    VolumeFacts facts;
    bool folds;
};

} // namespace

// The vfat, exfat and ntfs3 rows expect folding with no flags at all, the ext4 and f2fs rows only
// with kCasefoldFlag set, and every other row never.
TEST(PathIdentity, FoldsOnlyWhereTheVolumeFolds) {
    const FactsCase cases[] = {
        {"ext4 folder", {0xEF53, 0}, false},
        {"ext4 folder with other flags", {0xEF53, 0x00080000 /* extents */}, false},
        {"ext4 casefold folder", {0xEF53, kCasefoldFlag}, true},
        {"f2fs casefold folder", {0xF2F52010, kCasefoldFlag}, true},
        {"f2fs folder", {0xF2F52010, 0}, false},
        {"vfat", {0x4d44, 0}, true},
        {"exfat", {0x2011BAB0, 0}, true},
        {"ntfs3", {0x5346544e, 0}, true},
        {"btrfs", {0x9123683E, 0}, false},
        {"xfs", {0x58465342, 0}, false},
        {"tmpfs", {0x01021994, 0}, false},
        // The casefold bit means something only where the driver knows it.
        {"tmpfs with the casefold bit", {0x01021994, kCasefoldFlag}, false},
        {"nothing known", {0, 0}, false},
    };
    for (const FactsCase& c : cases)
        EXPECT_EQ(factsFoldCase(c.facts), c.folds) << c.what;
}

// The answer depends on the strings alone. Identical strings are not a change, and a change to
// anything but letter case, as in the title2 and mp4 rows, is not case-only.
TEST(PathIdentity, CaseOnlyChangeIsAboutTextAlone) {
    struct Case {
        const char* from;
        const char* to;
        bool caseOnly;
    };
    const Case cases[] = {
        {"/m/title.mp3", "/m/Title.mp3", true},
        {"/m/A/b.mp3", "/m/a/B.MP3", true},
        {"/m/title.mp3", "/m/title.mp3", false},
        {"/m/title.mp3", "/m/title2.mp3", false},
        {"/m/t\xC3\xADtulo.mp3", "/m/T\xC3\x8DTULO.mp3", true},
        {"/m/stra\xC3\x9F" "e.mp3", "/m/STRASSE.mp3", false}, // not a simple fold
        {"/m/song.mp3", "/m/song.mp4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caseOnlyChange(QString::fromUtf8(c.from), QString::fromUtf8(c.to)), c.caseOnly)
            << c.from << " -> " << c.to;
}

class PathIdentityOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        forgetVolumeFacts();
        // Skipping here keeps the tests below from asserting two distinct files on a volume where
        // they would be one file.
        if (folderFoldsCase(m_dir.path()))
            GTEST_SKIP() << "the temporary folder is on a volume that folds case";
    }
    // Joins a UTF-8 name onto the temporary folder without checking it, so "sub/song.mp3" gives a
    // path through a folder that does not exist.
    QString path(const char* name) const { return m_dir.path() + u'/' + QString::fromUtf8(name); }
    QTemporaryDir m_dir;
};

// Both case variants exist before the table runs. For each row, pathKey equality must agree with
// samePath.
TEST_F(PathIdentityOnDisk, NamesDifferingInCaseAreTwoFiles) {
    ASSERT_TRUE(kvtest::writeAll(path("song.mp3"), "lower"));
    ASSERT_TRUE(kvtest::writeAll(path("Song.mp3"), "upper"));
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"song.mp3", "song.mp3", true},
        {"song.mp3", "Song.mp3", false},
        {"song.mp3", "SONG.MP3", false},      // missing file, same folder
        {"sub/song.mp3", "SUB/song.mp3", false}, // missing folders
        {"song.mp3", "song2.mp3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samePath(path(c.a), path(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(pathKey(path(c.a)) == pathKey(path(c.b)), c.same) << c.a << " vs " << c.b;
    }
    // On this volume pathKey returns the path unchanged; for example, ".../Song.mp3" keys to
    // itself, not to a lowered form.
    EXPECT_EQ(pathKey(path("Song.mp3")), path("Song.mp3"));
    EXPECT_FALSE(nameFoldsCase(path("Song.mp3")));
    // Names that are not UTF-8 are compared by their bytes too.
    const QString latin1 = pathFromNative(nativePath(m_dir.path()) + "/caf\xE9.mp3");
    // Neither byte-named file is created, so samePath is asked about missing names here.
    const QString upper = pathFromNative(nativePath(m_dir.path()) + "/CAF\xE9.mp3");
    EXPECT_TRUE(samePath(latin1, latin1));
    EXPECT_FALSE(samePath(latin1, upper));
}

// Covers three results of renameCaseOnly: 0 with the content moved to the new name, EEXIST with
// both files untouched, and ENOENT for a missing source.
TEST_F(PathIdentityOnDisk, CaseOnlyRenameOnACaseSensitiveVolume) {
    ASSERT_TRUE(kvtest::writeAll(path("title.mp3"), "song"));
    EXPECT_EQ(renameCaseOnly(path("title.mp3"), path("Title.mp3")), 0);
    EXPECT_EQ(kvtest::readAll(path("Title.mp3")), QByteArray("song"));
    // A null array from readAll marks the old name as no longer present.
    EXPECT_TRUE(kvtest::readAll(path("title.mp3")).isNull());

    // A twin under the new name is another file: it is never replaced.
    ASSERT_TRUE(kvtest::writeAll(path("twin.mp3"), "one"));
    ASSERT_TRUE(kvtest::writeAll(path("Twin.mp3"), "two"));
    EXPECT_EQ(renameCaseOnly(path("twin.mp3"), path("Twin.mp3")), EEXIST);
    EXPECT_EQ(kvtest::readAll(path("twin.mp3")), QByteArray("one"));
    EXPECT_EQ(kvtest::readAll(path("Twin.mp3")), QByteArray("two"));

    // A missing source is reported.
    EXPECT_EQ(renameCaseOnly(path("gone.mp3"), path("Gone.mp3")), ENOENT);
}
