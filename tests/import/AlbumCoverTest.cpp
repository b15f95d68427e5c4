/*
 * Tests the album image search over a temporary folder. A table of cases writes files, searches
 * for album "Tides" by "Waves" from "1999", and compares the found file names, in order, with the
 * expected list, checking that each result is an absolute path that exists. A second test covers
 * the cap at a hundred files, a missing folder and an album with no title.
 */
#include "import/AlbumCover.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kv::import::AlbumImageSearch;
using kv::import::ImageSearchOptions;

namespace {

// Keeps only the file names, in their order, so results compare without the temporary folder's
// path.
QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

// The album image search over one folder, as a table: the files in the
// folder, how it is searched, and the names taken in their order.
struct SearchCase {
    const char* what;
    QStringList files;
    ImageSearchOptions options;
    QStringList expected;
};

} // namespace

TEST(AlbumImageSearchTest, TakesTheAlbumsFilesInCoverOrder) {
    // By position the flags read as the variable names show: true first for a shared folder, true
    // second to take companion files, false third for single mode.
    const ImageSearchOptions organised{false, false, true};
    const ImageSearchOptions shared{true, false, true};
    const ImageSearchOptions sharedWithCompanions{true, true, true};
    const ImageSearchOptions organisedWithCompanions{false, true, true};
    const ImageSearchOptions sharedSingle{true, false, false};
    const SearchCase cases[] = {
        {"front images before the rest",
         {"Tides.jpg", "Tides - back.jpg", "Tides - front.png"},
         organised,
         {"Tides - front.png", "Tides - back.jpg", "Tides.jpg"}},
        {"a folder image first, then a placeholder, then fronts, then covers",
         {"a cover.jpg", "b.jpg", "folder.jpg", "Tides - empty.jpg", "Tides - front.jpg"},
         organised,
         {"folder.jpg", "Tides - empty.jpg", "Tides - front.jpg", "a cover.jpg", "b.jpg"}},
        {"a shared folder takes this album's names only",
         {"Harbour - front.jpg", "Tides - front.jpg", "Tides 2.jpg", "Tides p2.jpg", "Tides live.jpg"},
         shared,
         {"Tides - front.jpg", "Tides 2.jpg", "Tides p2.jpg"}},
        {"cover words of the long list in many mode",
         {"Tides booklet.jpg", "Tides_Inlay.JPG", "Tides-Artwork-Large.jpeg"},
         shared,
         {"Tides booklet.jpg", "Tides-Artwork-Large.jpeg", "Tides_Inlay.JPG"}},
        {"the artist and the year may stand in the name",
         {"Waves - Tides - 1999 - front.jpg"},
         shared,
         {"Waves - Tides - 1999 - front.jpg"}},
        {"single mode: the short cover-word list, and the first file ends it",
         {"Tides booklet.jpg", "Tides cover.jpg", "Tides front.jpg"},
         sharedSingle,
         {"Tides cover.jpg"}},
        {"companions of the album in a shared folder, never its audio files",
         {"Tides.cue", "Tides.mp3", "Tides.nfo", "Harbour.cue", "notes.txt", "Tides - front.jpg"},
         sharedWithCompanions,
         {"Tides - front.jpg", "Tides.cue", "Tides.nfo"}},
        {"every image and companion of an organised folder; other files stay out",
         {"01 - Song.mp3", "cover.jpg", "info.txt", "README", "rip.log", "Tides.m3u"},
         organisedWithCompanions,
         {"cover.jpg", "README", "Tides.m3u", "info.txt"}},
        {"companions are left out unless asked for",
         {"cover.jpg", "info.txt", "README"},
         organised,
         {"cover.jpg"}},
    };
    // Each case writes into its own fresh folder, so files from one case never show up in another;
    // SCOPED_TRACE names the case in any failure.
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString& f : c.files)
            ASSERT_TRUE(kvtest::writeAll(dir.filePath(f), "x"));
        // Title, artist and year are the same for every case; the "artist and the year" case shows
        // a name may contain all three.
        const QStringList found = AlbumImageSearch(dir.path(), "Tides", "Waves", "1999", c.options);
        EXPECT_EQ(names(found), c.expected);
        for (const QString& p : found)
            EXPECT_TRUE(QFileInfo(p).isAbsolute() && QFileInfo::exists(p)) << p.toStdString();
    }
}

TEST(AlbumImageSearchTest, StopsAtAHundredFilesAndCopesWithAMissingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes 120 files named scan000.jpg to scan119.jpg, zero-padded to three digits.
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(kvtest::writeAll(dir.filePath(QStringLiteral("scan%1.jpg").arg(i, 3, 10, QChar(u'0'))), "x"));
    // With default options 120 images are found but only 100 come back, and a folder that does not
    // exist gives an empty list.
    EXPECT_EQ(AlbumImageSearch(dir.path(), "Tides", "", "", ImageSearchOptions{}).size(), 100);
    EXPECT_TRUE(AlbumImageSearch(dir.filePath("gone"), "Tides", "", "", ImageSearchOptions{}).isEmpty());
    // An album without a title matches nothing in a shared folder.
    EXPECT_TRUE(AlbumImageSearch(dir.path(), "", "", "", ImageSearchOptions{true, true, true}).isEmpty());
}
