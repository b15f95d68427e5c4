/*
 * Exercises the folder importer end to end against a real library file in a temporary folder.
 * Songs are planted as tagged copies of fixture files, imported through TImporter, and checked by
 * reading every row of the album and song tables back. The ImporterTest fixture makes a new
 * library and installs a recording host before each test, then shuts the library down and clears
 * the host and the global stop flag afterwards, so no test sees another's state. Helpers cap the
 * library file's growth to act as a full disk, plant files whose names are not UTF-8, and read
 * stored bytes straight through SQLite. Other tests cover thumbnail resampling, cover look-up
 * order, the audio-file filter and the command-line tool's JSON output.
 */
#include "app/AppContext.h"
#include "desktop/Pictures.h"
#include "import/AlbumCover.h"
#include "import/Importer.h"
#include "import/Thumbnail.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "support/TagFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/id3v2/Id3v2Class.h"
#include "tags/formats/id3v2/Id3v2Frames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

using kv::import::ImportResult;
using kv::import::TImporter;
using kv::library::LibraryService;
namespace M = kv::library::master;
namespace S = kv::library::songs;

namespace {

// Refusals answer No.
struct FakeHost : kvtest::RecordingHost {
    FakeHost() { refusal = No; }
};

// One song to plant: its place under the music root and the tag values the album-key cases vary.
struct Song {
    // Its folder part becomes the album row's directory, and its base name becomes the title, so
    // "a/2.mp3" is titled "2".
    QString file; // relative to the music root
    QString album;
    QString artist;
    // Empty in most cases; when set it is written as the album-artist tag next to the artist.
    QString albumArtist;
};

// A copy of the MP3 fixture with the given tags.
void makeSong(const QString& root, const Song& s) {
    // Tags are filled in through the callback before the copy is written, so the file on disk
    // already carries album, artist, album artist and title when the importer reads it.
    kvtest::writeTaggedSong(root + '/' + s.file, [&s](kv::tags::TTAGRec& rec) {
        rec.Album = s.album;
        rec.Artist = s.artist;
        rec.AlbumArtist = s.albumArtist;
        rec.Title = QFileInfo(s.file).baseName();
    });
}

// Lets the library file grow by at most `extraPages` pages from now on, so
// that the next writes beyond that fail as on a full disk.
::testing::AssertionResult capLibraryGrowth(sqlite3* h, int extraPages) {
    // Reads the current page count first because max_page_count is an absolute limit: with 50
    // pages and extraPages 1 the cap becomes 51, and any write that needs a 52nd page fails as
    // SQLite does on a full disk.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA page_count", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_finalize(st);
        return ::testing::AssertionFailure() << "no page count";
    }
    const int pages = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    const QByteArray pragma = "PRAGMA max_page_count=" + QByteArray::number(pages + extraPages);
    if (sqlite3_exec(h, pragma.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return ::testing::AssertionFailure() << "max_page_count refused";
    return ::testing::AssertionSuccess();
}

using kvtest::embedPicture;
using kvtest::jpegOf;

class ImporterTest : public ::testing::Test {
protected:
    // The host is installed before newLibrary, so any host call made while the library is created
    // goes to this fixture's recorder.
    void SetUp() override {
        // Every path below lives under tmp, so an unusable temporary folder stops the test before
        // anything is written.
        ASSERT_TRUE(tmp.isValid());
        music = tmp.path() + "/music";
        QDir().mkpath(music);
        kv::setHost(&host);
        ASSERT_TRUE(lib.newLibrary(tmp.path() + "/lib.edb")) << lib.lastError().toStdString();
    }
    // The library is shut down before the host is cleared; FStopRequested is reset because
    // EscapeUi sets it, and a raised flag left behind could stop the next test's import.
    void TearDown() override {
        lib.shutdown();
        kv::setHost(nullptr);
        kv::mainState().FStopRequested = false;
    }
    // A new importer is made for each call and logs into tmp; the first two option slots take
    // verify and art, the last two stay false.
    ImportResult add(const QString& folder, bool verify = true, bool art = true) {
        TImporter imp(lib);
        imp.LogFolder = tmp.path();
        imp.Options = {verify, art, false, false};
        return imp.AddFolder(folder);
    }
    // Every row of a table, unfiltered.
    std::vector<QVariantList> rows(kv::db::Table& t) {
        // Turning the filter off first makes rows hidden by an earlier view count too; each row is
        // read field by field in the table definition's order, so constants such as M::album pick
        // columns out of it.
        t.setFiltered(false);
        std::vector<QVariantList> out;
        for (int r = 0; r < t.recordCount(); ++r) {
            QVariantList row;
            for (int f = 0; f < static_cast<int>(t.def().fields.size()); ++f)
                row << t.valueAt(r, f);
            out.push_back(row);
        }
        return out;
    }
    // The library holds no song without its album row.
    void expectConsistent() {
        QSet<QString> keys;
        for (const auto& a : rows(lib.master()))
            keys.insert(a[M::index].toString());
        for (const auto& s : rows(lib.songs()))
            EXPECT_TRUE(keys.contains(s[S::index].toString())) << s[S::filename].toString().toStdString();
    }

    // Owns every file and library each fixture test writes, and is removed with the fixture.
    QTemporaryDir tmp;
    // Root of the planted songs, created in SetUp under tmp.
    QString music;
    // Records messages and questions and supplies the answers that tests set in its fields.
    FakeHost host;
    LibraryService lib;
};

// ------------------------------------------------------------ album keys

struct KeyCase {
    // Passed to SCOPED_TRACE so a failure names its case.
    const char* name;
    std::vector<Song> songs;
    int albums;                   // album rows at the end
    std::vector<bool> organized;  // per album row, in the order of "master"'s index
};

TEST_F(ImporterTest, AlbumKeyChoiceCases) {
    // Third case: Blue and Red in folder a give two rows, neither organised since the folder holds
    // two titles. Fourth case: 3.mp3 returns to Blue after Red and joins Blue's row, so there are
    // still two rows.
    const std::vector<KeyCase> cases = {
        {"one title in one folder with different album artists shares one row",
         {{"a/1.mp3", "Blue", "X", "X"}, {"a/2.mp3", "Blue", "Y", "Y"}, {"a/3.mp3", "Blue", "Z", ""}}, 1, {true}},
        {"titles differing only in case share one row",
         {{"a/1.mp3", "Blue", "X", ""}, {"a/2.mp3", "BLUE", "Y", ""}}, 1, {true}},
        {"two titles in one folder are two rows, both not organised",
         {{"a/1.mp3", "Blue", "X", ""}, {"a/2.mp3", "Red", "X", ""}}, 2, {false, false}},
        {"a title coming back after another in the same folder joins its row",
         {{"a/1.mp3", "Blue", "X", ""}, {"a/2.mp3", "Red", "X", ""}, {"a/3.mp3", "Blue", "Q", ""}}, 2, {false, false}},
        {"one title by one artist in two folders is one album",
         {{"a/1.mp3", "Blue", "X", ""}, {"b/1.mp3", "Blue", "X", ""}}, 1, {true}},
        {"one title by two artists in two folders is two albums",
         {{"a/1.mp3", "Blue", "X", ""}, {"b/1.mp3", "Blue", "Y", ""}}, 2, {true, true}},
        {"no album and no artist give the key 00000000",
         {{"a/1.mp3", "", "", ""}}, 1, {true}},
    };
    // Cases run one after another on the same fixture library, cleared before each.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plants into its own folder, so files from earlier cases are not scanned again.
        QTemporaryDir dir;
        for (const Song& s : c.songs)
            makeSong(dir.path(), s);
        // Clears the library, sets the host to answer yes, then asserts that either a second clear
        // succeeds or no album rows are left.
        lib.clearLibrary();
        host.answer = true;
        ASSERT_TRUE(lib.clearLibrary() || lib.master().recordCount() == 0);
        const ImportResult r = add(dir.path());
        EXPECT_TRUE(r.refused.isEmpty());
        // Every planted song must be added, however they end up grouped into album rows.
        EXPECT_EQ(r.added.size(), static_cast<qsizetype>(c.songs.size()));
        auto albums = rows(lib.master());
        ASSERT_EQ(static_cast<int>(albums.size()), c.albums);
        // Sorting by directory then album gives a fixed order to compare organized against:
        // "a/Blue" sorts before "a/Red", and a folder "a/" before "b/".
        std::sort(albums.begin(), albums.end(),
                  [](const QVariantList& a, const QVariantList& b) { return a[M::directory].toString() + a[M::album].toString() < b[M::directory].toString() + b[M::album].toString(); });
        for (size_t i = 0; i < albums.size(); ++i)
            EXPECT_EQ(albums[i][M::organized].toBool(), c.organized[i]) << i;
        // Every song sits under an album row of its own folder or of its key.
        expectConsistent();
        // Only the case whose first song has no album checks the key of its single row.
        if (c.songs.front().album.isEmpty()) {
            EXPECT_EQ(albums.front()[M::index].toString(), "00000000");
        }
    }
}

// ------------------------------------------------------------ adding twice

TEST_F(ImporterTest, AddingAFolderTwiceAddsNothingTheSecondTime) {
    // Two folders, two titles: a holds two Blue songs and b one Red song, so the first import adds
    // three songs and two albums.
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    makeSong(music, {"a/2.mp3", "Blue", "X", ""});
    makeSong(music, {"b/1.mp3", "Red", "Y", ""});
    const ImportResult first = add(music);
    EXPECT_EQ(first.added.size(), 3);
    EXPECT_EQ(first.albumsAdded, 2);
    // Both the verifying and the plain second pass must report all three known files as skipped
    // and leave both tables at their counts.
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "with verification" : "without verification");
        const ImportResult again = add(music, verify);
        EXPECT_TRUE(again.added.isEmpty());
        EXPECT_EQ(again.skipped.size(), 3);
        EXPECT_TRUE(again.refused.isEmpty());
        EXPECT_EQ(again.albumsAdded, 0);
        EXPECT_EQ(rows(lib.master()).size(), 2u);
        EXPECT_EQ(rows(lib.songs()).size(), 3u);
    }
    // Checked after both passes, so neither pass may post any message.
    EXPECT_TRUE(host.messages.isEmpty()); // skipped silently
}

// ------------------------------------------------------------ shared folders and thumbnails

TEST_F(ImporterTest, SharedFolderLosesTheFolderPictureAndOrganisedFlag) {
    // Blue appears in one/ and two/ under different artists, making two Blue rows; two/ also holds
    // Red, so it is shared by two titles.
    makeSong(music, {"one/1.mp3", "Blue", "X", ""});
    makeSong(music, {"two/1.mp3", "Blue", "Y", ""});
    makeSong(music, {"two/2.mp3", "Red", "Y", ""});
    // The same cover is copied into both folders, so only the folder's sharing decides whether it
    // is used.
    const QByteArray cover = jpegOf(120, 80, Qt::red, Qt::blue);
    kvtest::writeAll(music + "/one/folder.jpg", cover);
    kvtest::writeAll(music + "/two/folder.jpg", cover);
    add(music);
    const auto albums = rows(lib.master());
    ASSERT_EQ(albums.size(), 3u);
    // Both rows in two/ lose the organized flag and the folder.jpg thumbnail, while one/'s single
    // row keeps both.
    for (const auto& a : albums) {
        // Matched by a trailing "/two/" because album directories are stored ending in a slash.
        const bool shared = a[M::directory].toString().endsWith("/two/");
        EXPECT_EQ(a[M::organized].toBool(), !shared) << a[M::album].toString().toStdString();
        EXPECT_EQ(a[M::image].toByteArray().isEmpty(), shared) << a[M::album].toString().toStdString();
    }
}

TEST_F(ImporterTest, SharedFolderKeepsPicturesNamedAfterEachAlbum) {
    // Both albums share two/, and only Red has a picture named after it.
    makeSong(music, {"two/1.mp3", "Blue", "Y", ""});
    makeSong(music, {"two/2.mp3", "Red", "Y", ""});
    kvtest::writeAll(music + "/two/Red - front.jpg", jpegOf(50, 50, Qt::red, Qt::red));
    add(music);
    for (const auto& a : rows(lib.master())) {
        const bool red = a[M::album].toString() == "Red";
        // Only Red's row gets an image, and neither row is organised because the folder holds two
        // titles.
        EXPECT_EQ(!a[M::image].toByteArray().isEmpty(), red) << a[M::album].toString().toStdString();
        EXPECT_FALSE(a[M::organized].toBool());
    }
}

TEST_F(ImporterTest, ThumbnailFromTheEmbeddedCoverIsASquareJpeg) {
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    // The embedded picture is 300 by 200, red on its left half and blue on its right.
    embedPicture(music + "/a/1.mp3", jpegOf(300, 200, Qt::red, Qt::blue));
    // A folder picture that must lose to the embedded one.
    kvtest::writeAll(music + "/a/folder.jpg", jpegOf(64, 64, Qt::green, Qt::green));
    add(music);
    const auto albums = rows(lib.master());
    ASSERT_EQ(albums.size(), 1u);
    const QByteArray thumb = albums[0][M::image].toByteArray();
    // A JPEG stream starts with these two marker bytes.
    ASSERT_TRUE(thumb.startsWith("\xFF\xD8")) << "not a JPEG";
    QImage img;
    ASSERT_TRUE(img.loadFromData(thumb, "JPEG"));
    // The 3:2 source becomes a square of DefaultThumbnailSide on each side.
    EXPECT_EQ(img.size(), QSize(kv::import::DefaultThumbnailSide, kv::import::DefaultThumbnailSide));
    // Stretched, not cropped: red on the left, blue on the right.
    const QColor left = img.pixelColor(5, img.height() / 2);
    const QColor right = img.pixelColor(img.width() - 6, img.height() / 2);
    // Loose bounds of 200 and 60 leave room for JPEG loss while still telling red from blue.
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
}

TEST_F(ImporterTest, WithoutAlbumArtNoThumbnailIsMade) {
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    kvtest::writeAll(music + "/a/folder.jpg", jpegOf(64, 64, Qt::green, Qt::green));
    // With art false even a valid folder.jpg beside the song leaves the image empty.
    add(music, true, false);
    const auto albums = rows(lib.master());
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_TRUE(albums[0][M::image].toByteArray().isEmpty());
}

TEST_F(ImporterTest, ABrokenFolderPictureIsOfferedForDeletionAndLogged) {
    // Runs once answering No and once answering Yes to the delete question.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        const QString folder = music + (yes ? "/yes" : "/no");
        // Each answer gets its own folder and album, so the two passes share no files.
        makeSong(folder, {"1.mp3", yes ? "Yes" : "No", "X", ""});
        // Text under a picture name, so loading it as an image fails.
        kvtest::writeAll(folder + "/folder.jpg", "this is not a picture");
        host.answer = yes;
        host.questions.clear();
        TImporter imp(lib);
        imp.LogFolder = tmp.path();
        // All four option slots are on here, unlike the add helper.
        imp.Options = {true, true, true, true};
        const ImportResult r = imp.AddFolder(folder);
        EXPECT_EQ(r.added.size(), 1); // the song is added all the same
        // Exactly one question per pass, with a CR LF pair between its two lines.
        EXPECT_EQ(host.questions, QStringList{"Error in file: folder.jpg\r\nDo you want to delete this file?"});
        // The picture survives only when the answer was No.
        EXPECT_EQ(QFile::exists(folder + "/folder.jpg"), !yes);
        // The log is read after each pass, so the first pass's entry is present in the second pass
        // too.
        const QString log = QString::fromUtf8(kvtest::readAll(tmp.path() + "/korvalune.log"));
        EXPECT_TRUE(log.contains(": Error in file '" + folder + "/folder.jpg'"));
    }
}

// A flat colour must stay flat within 1 per channel when upscaled to 96 by 96, shrunk to 5 by 5
// and 1 by 1, and stretched to 200 by 7; a null image or a zero side gives a null image or an
// empty JPEG.
TEST(Thumbnail, LanczosKeepsFlatColourAndHandlesBadInput) {
    QImage flat(37, 23, QImage::Format_RGB32);
    flat.fill(QColor(10, 200, 90));
    for (QSize size : {QSize(96, 96), QSize(5, 5), QSize(1, 1), QSize(200, 7)}) {
        const QImage out = kv::desktop::LanczosResample(flat, size.width(), size.height());
        ASSERT_EQ(out.size(), size);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const QColor c = out.pixelColor(x, y);
                ASSERT_NEAR(c.red(), 10, 1);
                ASSERT_NEAR(c.green(), 200, 1);
                ASSERT_NEAR(c.blue(), 90, 1);
            }
    }
    EXPECT_TRUE(kv::desktop::LanczosResample(QImage(), 10, 10).isNull());
    EXPECT_TRUE(kv::desktop::LanczosResample(flat, 0, 10).isNull());
    EXPECT_TRUE(kv::desktop::MakeThumbnailJpeg(QImage(), kv::import::DefaultThumbnailSide).isEmpty());
    EXPECT_TRUE(kv::desktop::MakeThumbnailJpeg(flat, 0).isEmpty());
}

// Only a.jpg, whose extension and content agree, yields a thumbnail: b.png and c.tif hold JPEG
// bytes under other extensions, and d.jpeg has the right extension but no picture.
TEST(Thumbnail, PicturesLoadOnlyAsTheKindTheirExtensionNames) {
    QTemporaryDir dir;
    const QByteArray jpeg = jpegOf(8, 8, Qt::red, Qt::red);
    kvtest::writeAll(dir.path() + "/a.jpg", jpeg);
    kvtest::writeAll(dir.path() + "/b.png", jpeg);
    kvtest::writeAll(dir.path() + "/c.tif", jpeg);
    kvtest::writeAll(dir.path() + "/d.jpeg", "not a picture");
    EXPECT_FALSE(kv::import::ThumbnailOfFile(dir.path() + "/a.jpg").isEmpty());
    EXPECT_TRUE(kv::import::ThumbnailOfFile(dir.path() + "/b.png").isEmpty());
    EXPECT_TRUE(kv::import::ThumbnailOfFile(dir.path() + "/c.tif").isEmpty());
    EXPECT_TRUE(kv::import::ThumbnailOfFile(dir.path() + "/d.jpeg").isEmpty());
}

TEST(AlbumCover, CoverLookUpOrder) {
    struct Case {
        const char* name;
        QStringList files;
        bool organized;
        QString expected; // empty: none
    };
    // The cases show the order: an "empty" placeholder beats a front picture, a front picture
    // beats folder.jpg, folder.jpg counts only for an organised album, and in a shared folder only
    // names tied to this album with cover words or numbers are taken.
    const std::vector<Case> cases = {
        {"placeholder first", {"Blue - front.jpg", "Blue - empty.jpg", "folder.jpg"}, true, "Blue - empty.jpg"},
        {"front before folder", {"Blue - front.jpg", "folder.jpg"}, true, "Blue - front.jpg"},
        {"folder picture of an organised album, any case", {"Folder.JPG", "zzz.png"}, true, "Folder.JPG"},
        {"no folder picture for a shared folder", {"folder.jpg"}, false, ""},
        {"album name picture", {"Blue.jpg", "other.png"}, true, "Blue.jpg"},
        {"search: cover words first", {"aaa.png", "scan cover.png"}, true, "scan cover.png"},
        {"shared folder: only pictures of this album", {"Red cover.jpg", "Blue_back.png"}, false, "Blue_back.png"},
        {"shared folder: numbered scans of the album", {"blue 01.jpg"}, false, "blue 01.jpg"},
        {"shared folder: other words refuse", {"Blue concert poster.jpg"}, false, ""},
        {"nothing", {"notes.txt"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Every file holds the same text, so only names decide which one is found.
        for (const QString& f : c.files)
            kvtest::writeAll(dir.path() + '/' + f, "x");
        // Looks for album Blue by X from 2001 in a directory ending with a slash; only the file
        // name of the result is compared.
        const QString found = kv::import::FindAlbumCover(dir.path() + '/', "Blue", "X", "2001", c.organized);
        EXPECT_EQ(found.isEmpty() ? QString() : QFileInfo(found).fileName(), c.expected);
    }
}

// ------------------------------------------------------------ reload

TEST_F(ImporterTest, ReloadRemovesVanishedFilesAndAddsNewOnes) {
    // Blue gets two songs and Red one, all in a/, giving three songs and two album rows.
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    makeSong(music, {"a/2.mp3", "Blue", "X", ""});
    makeSong(music, {"a/3.mp3", "Red", "X", ""});
    add(music);
    ASSERT_EQ(rows(lib.songs()).size(), 3u);
    ASSERT_EQ(rows(lib.master()).size(), 2u);
    // Removing 1.mp3 and 3.mp3 and adding 4.mp3 of Green should cost Red its row, keep Blue
    // through 2.mp3, and add a Green row.
    QFile::remove(music + "/a/1.mp3");
    QFile::remove(music + "/a/3.mp3"); // the last song of "Red"
    makeSong(music, {"a/4.mp3", "Green", "X", ""});

    TImporter imp(lib);
    // Reload runs on a/ alone, with no log folder set.
    const ImportResult r = imp.ReloadFromFolder(music + "/a");
    EXPECT_EQ(r.removed.size(), 2);
    EXPECT_EQ(r.albumsRemoved, 1);
    EXPECT_EQ(r.added, QStringList{music + "/a/4.mp3"});
    QStringList files;
    for (const auto& s : rows(lib.songs()))
        files << QFileInfo(s[S::filename].toString()).fileName();
    files.sort();
    EXPECT_EQ(files, (QStringList{"2.mp3", "4.mp3"}));
    QStringList albums;
    for (const auto& a : rows(lib.master()))
        albums << a[M::album].toString();
    albums.sort();
    EXPECT_EQ(albums, (QStringList{"Blue", "Green"}));
    expectConsistent();
}

// ------------------------------------------------------------ bad input

TEST_F(ImporterTest, BadFilesAreRefusedWithAReasonLoggedAndReported) {
    makeSong(music, {"a/good.mp3", "Blue", "X", ""});
    QFile::copy(kvtest::fixturesDir() + "audio/garbage.mp3", music + "/a/garbage.mp3");
    QFile::copy(kvtest::fixturesDir() + "audio/empty.mp3", music + "/a/empty.mp3");
    // Four thousand bytes of one repeated value under a .flac name.
    kvtest::writeAll(music + "/a/noise.flac", QByteArray(4000, '\x55'));
    kvtest::writeAll(music + "/a/notes.txt", "not audio"); // not an audio file: ignored
    // A name whose bytes are not UTF-8 (and an empty file): refused for what
    // it holds, not for its name, and reported with U+FFFD in the name.
    const QByteArray badName = kv::platform::nativePath(music + "/a/") + QByteArray("bad\xff\xfe.mp3");
    // Made with open() so the name on disk is exactly these bytes; the file is left empty.
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    TImporter imp(lib);
    imp.LogFolder = tmp.path();
    imp.Options = {true, true, true, true};
    const ImportResult r = imp.AddFolder(music);
    EXPECT_EQ(r.added, QStringList{music + "/a/good.mp3"});
    QMap<QString, QString> reasons;
    for (const auto& f : r.refused)
        reasons.insert(QFileInfo(f.path).fileName(), f.reason);
    // Four refusals are expected: garbage, empty, noise and the odd name; on failure the names
    // that were refused are printed.
    ASSERT_EQ(reasons.size(), 4) << QStringList(reasons.keys()).join(", ").toStdString();
    EXPECT_EQ(reasons.value("garbage.mp3"), "no audio stream could be read");
    EXPECT_EQ(reasons.value("empty.mp3"), "the file is empty");
    EXPECT_EQ(reasons.value("noise.flac"), "no audio stream could be read");
    bool badSeen = false;
    // The odd name is found by its prefix, and converting its text back with nativePath must give
    // the original bytes.
    for (auto it = reasons.begin(); it != reasons.end(); ++it)
        if (it.key().startsWith("bad")) {
            badSeen = true;
            EXPECT_EQ(kv::platform::nativePath(it.key()), QByteArray("bad\xff\xfe.mp3"));
            EXPECT_EQ(it.value(), "the file is empty");
        }
    EXPECT_TRUE(badSeen);
    ::unlink(badName.constData());
    // Messages show each of the two undecodable bytes as U+FFFD.
    EXPECT_TRUE(host.messages.contains("Error in file: " + music + "/a/bad\uFFFD\uFFFD.mp3"));
    // Every refusal is shown and logged.
    EXPECT_TRUE(host.messages.contains("Error in file: " + music + "/a/garbage.mp3"));
    const QString log = QString::fromUtf8(kvtest::readAll(tmp.path() + "/korvalune.log"));
    EXPECT_TRUE(log.contains(": Error in file '" + music + "/a/garbage.mp3'"));
    EXPECT_TRUE(log.contains(": Error in file '" + music + "/a/bad\uFFFD\uFFFD.mp3'"));
    // Four refusals, four log entries; notes.txt adds none.
    EXPECT_EQ(log.count("Error in file '"), 4);
}

// ------------------------------------------------- names that are not UTF-8

namespace {

// A tagged copy of a fixture at a name given as bytes (made at a plain name,
// then renamed by the bytes).
QString makeSongAtBytes(const QByteArray& bytes, const QString& album, const QString& title,
                        const char* fixture = "audio/tone.mp3") {
    // Written at a plain name in the temporary folder (the same volume), then
    // moved in by the bytes.
    const QString scratch = QDir::tempPath() + "/kv-rawname-" + QString::number(::getpid()) + "." +
                            QFileInfo(fixture).suffix();
    // The scratch name carries the process id and keeps the fixture's suffix, so the tag writer
    // sees the right format and runs in different processes do not collide.
    kvtest::writeTaggedSong(scratch, [&](kv::tags::TTAGRec& rec) {
        rec.Album = album;
        rec.Artist = "Artist";
        rec.Title = title;
    }, fixture);
    const QByteArray from = kv::platform::nativePath(scratch);
    // An empty result tells the caller the move failed; otherwise the bytes are turned back into
    // the path text the importer will see.
    if (std::rename(from.constData(), bytes.constData()) != 0)
        return {};
    return kv::platform::pathFromNative(bytes);
}

// The texts of a column as the library file holds them (read as bytes,
// past the table layer).
QList<QByteArray> storedBytes(sqlite3* db, const char* sql) {
    // Column 0 is read as a blob, so the bytes are exactly those stored with no text conversion; a
    // failed prepare yields an empty list.
    QList<QByteArray> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    // Sorted bytewise, so callers compare against a sorted list whatever the row order; byte E8
    // sorts before E9, which is why the expected lists put the second folder's E8 name before its
    // E9 name.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(ImporterTest, NamesThatAreNotUtf8AreImportedWithEveryByteAndTheirPictures) {
    // Every path in this test is built as bytes from this root.
    const QByteArray root = kv::platform::nativePath(music);
    // A Latin-1 folder with an MP3 (embedded picture) and a FLAC of one album;
    // a second folder whose only picture has such a name too.
    const QByteArray album1 = root + "/\xC0lbum\xFF";
    const QByteArray album2 = root + "/\xD6ther";
    // Raw mkdir makes the folders at their byte names.
    ASSERT_EQ(::mkdir(album1.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(album2.constData(), 0755), 0);
    // QTemporaryDir cannot remove names it cannot encode.
    struct Cleanup {
        QList<QByteArray> folders;
        // Runs at scope end even when an ASSERT returns early, so the byte-named folders are
        // removed before tmp is.
        ~Cleanup() {
            for (const QByteArray& f : folders) {
                std::error_code ec;
                std::filesystem::remove_all(std::filesystem::path(f.toStdString()), ec);
            }
        }
    } cleanup{{album1, album2}};
    const QByteArray mp3 = album1 + "/a caf\xE9.mp3";
    const QByteArray flac = album1 + "/b \xE8t\xE9.flac";
    const QByteArray other = album2 + "/caf\xE9.mp3";
    const QByteArray twin = album2 + "/caf\xE8.mp3"; // differs from `other` in one byte only
    // Both songs of the first folder carry the same album text, so they share one album row.
    ASSERT_FALSE(makeSongAtBytes(mp3, QString::fromUtf8("Caf\xC3\xA9"), "One").isEmpty());
    embedPicture(kv::platform::pathFromNative(mp3), jpegOf(300, 300, Qt::red, Qt::red));
    ASSERT_FALSE(makeSongAtBytes(flac, QString::fromUtf8("Caf\xC3\xA9"), "Two", "audio/tone.flac").isEmpty());
    ASSERT_FALSE(makeSongAtBytes(other, "Other", "Three").isEmpty());
    ASSERT_FALSE(makeSongAtBytes(twin, "Other", "Four").isEmpty());
    {
        const QByteArray picture = jpegOf(200, 200, Qt::blue, Qt::blue);
        const int fd = ::open((album2 + "/c\xF6ver.jpg").constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, picture.constData(), static_cast<size_t>(picture.size())), picture.size());
        ::close(fd);
    }

    const ImportResult r = add(music);
    // On failure the first refusal's reason is printed.
    EXPECT_TRUE(r.refused.isEmpty()) << (r.refused.isEmpty() ? "" : r.refused[0].reason.toStdString());
    ASSERT_EQ(r.added.size(), 4);

    // The library file holds the true bytes of the names and folders.
    sqlite3* const dbFile = lib.libraryDatabase().handle();
    EXPECT_EQ(storedBytes(dbFile, "SELECT filename FROM songs"), (QList<QByteArray>{album1 + "/a caf\xE9.mp3",
                                                                                  album1 + "/b \xE8t\xE9.flac",
                                                                                  album2 + "/caf\xE8.mp3",
                                                                                  album2 + "/caf\xE9.mp3"}));
    // Two album rows, one per folder, each directory stored with a trailing slash.
    EXPECT_EQ(storedBytes(dbFile, "SELECT directory FROM master"), (QList<QByteArray>{album1 + "/", album2 + "/"}));

    // Tags and stream facts were read from the files.
    QMap<QByteArray, QVariantList> songs;
    // Keyed by native bytes, so rows are looked up by the byte names used to create the files.
    for (const auto& row : rows(lib.songs()))
        songs.insert(kv::platform::nativePath(row[S::filename].toString()), row);
    ASSERT_EQ(songs.size(), 4);
    EXPECT_EQ(songs[mp3][S::title].toString(), "One");
    EXPECT_EQ(songs[flac][S::title].toString(), "Two");
    EXPECT_EQ(songs[flac][S::album].toString(), QString::fromUtf8("Caf\xC3\xA9"));
    // Sample rate, duration and size all above zero show each file's stream was read, including
    // the FLAC.
    for (const auto& row : songs) {
        EXPECT_GT(row[S::samplerate].toInt(), 0);
        EXPECT_GT(row[S::duration].toInt(), 0);
        EXPECT_GT(row[S::filesize].toLongLong(), 0);
    }
    // The stored size must equal the size on disk of the MP3, reached through its byte name.
    EXPECT_EQ(songs[mp3][S::filesize].toLongLong(), kv::platform::fileSize(kv::platform::pathFromNative(mp3)));

    // Thumbnails: the embedded picture of the first, the folder picture of
    // the second album.
    QMap<QByteArray, QByteArray> thumbs;
    // Thumbnails are keyed by directory bytes to match them to their folder.
    for (const auto& a : rows(lib.master()))
        thumbs.insert(kv::platform::nativePath(a[M::directory].toString()), a[M::image].toByteArray());
    ASSERT_EQ(thumbs.size(), 2);
    // The centre pixel must lie within 30 per channel of red for the first folder's embedded
    // picture and blue for the second folder's picture file.
    for (const auto& [folder, colour] : {std::pair{album1 + "/", QColor(Qt::red)}, std::pair{album2 + "/", QColor(Qt::blue)}}) {
        QImage img;
        ASSERT_TRUE(img.loadFromData(thumbs[folder], "JPEG")) << folder.toHex().constData();
        const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
        EXPECT_NEAR(c.red(), colour.red(), 30) << folder.toHex().constData();
        EXPECT_NEAR(c.blue(), colour.blue(), 30) << folder.toHex().constData();
    }

    // Adding again adds nothing, with the check of known files and without.
    for (const bool verify : {true, false}) {
        const ImportResult again = add(music, verify);
        EXPECT_TRUE(again.added.isEmpty()) << verify;
        EXPECT_EQ(rows(lib.songs()).size(), 4u) << verify;
    }

    // Reload after a file went: its row goes, the others stay.
    ASSERT_EQ(::unlink(flac.constData()), 0);
    TImporter imp(lib);
    imp.LogFolder = tmp.path();
    // Reload of the first folder only, with an empty second argument; the second folder's rows
    // must stay as they are.
    const ImportResult reload = imp.ReloadFromFolder(kv::platform::pathFromNative(album1), QString());
    ASSERT_EQ(reload.removed.size(), 1);
    EXPECT_EQ(kv::platform::nativePath(reload.removed[0]), flac);
    EXPECT_EQ(storedBytes(dbFile, "SELECT filename FROM songs"), (QList<QByteArray>{album1 + "/a caf\xE9.mp3",
                                                                                  album2 + "/caf\xE8.mp3",
                                                                                  album2 + "/caf\xE9.mp3"}));
    expectConsistent();
}

TEST_F(ImporterTest, TrashAndRecycleFoldersAreSkipped) {
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    // Songs in recycle folders at the root must be neither added nor refused.
    makeSong(music, {"RECYCLER/2.mp3", "Blue", "X", ""});
    makeSong(music, {"$Recycle.Bin/3.mp3", "Blue", "X", ""});
    const ImportResult r = add(music);
    EXPECT_EQ(r.added, QStringList{music + "/a/1.mp3"});
    EXPECT_TRUE(r.refused.isEmpty());
}

TEST_F(ImporterTest, TemporaryFilesOfRewritesAreNeverSongs) {
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    makeSong(music, {"a/2.mp3", "Blue", "X", ""});
    // One left behind by a killed run, one of a rewrite under way.
    ASSERT_TRUE(QFile::copy(music + "/a/2.mp3", music + "/a/.2.mp3.kvt-Ab12Cd34"));
    // A FileReplace on 1.mp3 is opened, filled from the original and flushed but not finished, so
    // its temporary file exists while the folder is scanned.
    kv::platform::FileReplace rw(music + "/a/1.mp3");
    ASSERT_TRUE(rw.open());
    ASSERT_TRUE(rw.copyFromOriginal(0) && rw.flush());
    ASSERT_TRUE(QFileInfo::exists(rw.temporaryPath()));
    const ImportResult r = add(music);
    QStringList added = r.added;
    added.sort();
    // Only the two real songs are added, and nothing is refused.
    EXPECT_EQ(added, (QStringList{music + "/a/1.mp3", music + "/a/2.mp3"}));
    EXPECT_TRUE(r.refused.isEmpty());
    // The cases show a name with a leading dot and a .kvt- suffix, even in a subfolder, is not
    // audio, while a plain hidden file, .kvt- inside the name or an ordinary path stays audio.
    for (const char* name : {".2.mp3.kvt-Ab12Cd34", ".song.flac.kvt-00000000", "a/.x.mp3.kvt-zzzzzzzz"})
        EXPECT_FALSE(kv::import::IsSupportedAudioFile(QString::fromLatin1(name))) << name;
    for (const char* name : {".hidden.mp3", "song.kvt-Ab12Cd34.mp3", "a/b.flac"})
        EXPECT_TRUE(kv::import::IsSupportedAudioFile(QString::fromLatin1(name))) << name;
}

// Presses Escape once the status panels show that `songs` songs are in.
class EscapeUi : public kv::library::LibraryUi {
public:
    // Panel-2 text that raises the stop flag.
    QString trigger;
    QStringList panels;
    // Records every update as "panel:text"; when panel 2 shows the trigger, the global stop flag
    // is set as Escape would set it.
    void setStatus(int panel, const QString& text) override {
        panels << QString::number(panel) + ":" + text;
        if (panel == 2 && text == trigger)
            kv::mainState().FStopRequested = true;
    }
};

TEST_F(ImporterTest, StopKeepsWhatWasAddedAndShowsTheLastAlbum) {
    // Four songs in one folder, each with its own album.
    for (int i = 1; i <= 4; ++i)
        makeSong(music, {QString("a/%1.mp3").arg(i), QString("Album %1").arg(i), "X", ""});
    EscapeUi ui;
    ui.trigger = "songs: 1"; // Escape while the second file is read
    // The stop question will be answered yes.
    host.answer = true;
    TImporter imp(lib, &ui);
    imp.Options = {true, true, false, false};
    const ImportResult r = imp.AddFolder(music);
    EXPECT_TRUE(r.stopped);
    // The file being read when the flag was raised still counts, so two of four are added.
    ASSERT_EQ(r.added.size(), 2);
    EXPECT_TRUE(host.questions.contains("Do you want to stop processing files?"));
    // Panel 0 shows the folder in lower case with a trailing slash.
    EXPECT_TRUE(ui.panels.contains("0:Adding from: " + music.toLower() + "/a/"));
    EXPECT_EQ(rows(lib.songs()).size(), 2u);
    // "master" was opened again on the album of the last song added.
    const QString lastAlbum = "Album " + QFileInfo(r.added.last()).baseName();
    EXPECT_EQ(lib.master().text("album"), lastAlbum);
    expectConsistent();
}

TEST_F(ImporterTest, AFullDiskStopsTheImportAndLeavesTheLibraryConsistent) {
    // Forty songs in eleven folders: i/4 puts 1 to 3 in f0, four each in f1 to f9, and 40 alone in
    // f10; the long album and artist names fill pages quickly.
    for (int i = 1; i <= 40; ++i)
        makeSong(music, {QString("f%1/%2.mp3").arg(i / 4).arg(i), QString("Album %1 ").arg(i / 4) + QString(90, 'a'),
                         QString("Artist %1 ").arg(i) + QString(90, 'b'), ""});
    // The library file may not grow beyond its present size plus a little.
    ASSERT_TRUE(capLibraryGrowth(lib.libraryDatabase().handle(), 1));

    TImporter imp(lib);
    // Rows are written in groups of three, so some groups can be stored before the cap is reached.
    imp.BatchSize = 3;
    // Verification on, art off, so thumbnails add nothing to the file.
    imp.Options = {true, false, false, false};
    const ImportResult r = imp.AddFolder(music);
    EXPECT_TRUE(r.diskFull);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(host.messages.contains(r.error));
    EXPECT_LT(r.added.size(), 40);
    bool fullSeen = false;
    // At least one file must carry the full-disk reason.
    for (const auto& f : r.refused)
        fullSeen = fullSeen || f.reason == "the disk is full";
    EXPECT_TRUE(fullSeen);
    // What the result says was added is exactly what the library holds.
    QStringList files;
    for (const auto& s : rows(lib.songs()))
        files << s[S::filename].toString();
    QStringList added = r.added;
    files.sort();
    added.sort();
    EXPECT_EQ(files, added);
    expectConsistent();
}

// Removes a file when the status panels show that the import has reached
// another one.
class VanishUi : public kv::library::LibraryUi {
public:
    QString trigger;
    QString victim;
    void setStatus(int panel, const QString& text) override {
        // Removes the victim once panel 2 shows the trigger, so the file goes after the scan has
        // started.
        if (panel == 2 && text == trigger)
            QFile::remove(victim);
    }
};

TEST_F(ImporterTest, AFileThatVanishesDuringTheScanIsRefusedAndTheRestGoesOn) {
    for (int i = 1; i <= 3; ++i)
        makeSong(music, {QString("a/%1.mp3").arg(i), "Blue", "X", ""});
    VanishUi ui;
    ui.trigger = "songs: 1"; // while the second file is read, the third goes
    ui.victim = music + "/a/3.mp3";
    TImporter imp(lib, &ui);
    imp.Options = {true, false, false, false};
    const ImportResult r = imp.AddFolder(music);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.added, (QStringList{music + "/a/1.mp3", music + "/a/2.mp3"}));
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_EQ(r.refused[0].path, music + "/a/3.mp3");
    // The vanished file is refused with its own reason, not reported as an error of the whole
    // import.
    EXPECT_EQ(r.refused[0].reason, "the file cannot be found");
    EXPECT_EQ(rows(lib.songs()).size(), 2u);
    expectConsistent();
}

// Batches end by count or by age; whichever way the rows were grouped, a
// write that fails keeps exactly the batches written before it, and the
// result says so.
TEST_F(ImporterTest, BatchesByCountOrAgeKeepWhatWasWrittenBeforeAFailedWrite) {
    struct Case {
        const char* name;
        int batchSize;
        int batchMilliseconds;
        bool keepsSome; // rows written before the failure stay
    };
    // A batch age of 0 ends each batch at once, so every file commits alone; 3 with a huge age
    // groups by count; huge values for both put the whole scan in one batch, so the failed write
    // leaves no rows.
    const Case cases[] = {
        {"every file its own batch", 100000, 0, true},
        {"three files a batch", 3, 1000000, true},
        {"the whole scan one batch", 100000, 1000000, false},
    };
    // The same forty songs as the full-disk test, planted once for all three cases.
    for (int i = 1; i <= 40; ++i)
        makeSong(music, {QString("f%1/%2.mp3").arg(i / 4).arg(i), QString("Album %1 ").arg(i / 4) + QString(90, 'a'),
                         QString("Artist %1 ").arg(i) + QString(90, 'b'), ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new library whose name is batchSize plus batchMilliseconds: 100000,
        // 1000003 and 1100000, so the files differ.
        ASSERT_TRUE(lib.newLibrary(tmp.path() + QString("/lib-%1.edb").arg(c.batchSize + c.batchMilliseconds)));
        // Two spare pages this time.
        ASSERT_TRUE(capLibraryGrowth(lib.libraryDatabase().handle(), 2));

        TImporter imp(lib);
        imp.BatchSize = c.batchSize;
        imp.BatchMilliseconds = c.batchMilliseconds;
        imp.Options = {true, false, false, false};
        const ImportResult r = imp.AddFolder(music);
        EXPECT_TRUE(r.diskFull);
        // Whether any song was kept must match the case.
        EXPECT_EQ(!r.added.isEmpty(), c.keepsSome);
        QStringList files;
        for (const auto& s : rows(lib.songs()))
            files << s[S::filename].toString();
        QStringList added = r.added;
        files.sort();
        added.sort();
        EXPECT_EQ(files, added);
        expectConsistent();
    }
}

// ------------------------------------------------------------ command line

QJsonObject runCli(const QStringList& args, int* code) {
    // A code of -1 means the tool did not end; the failure is recorded and the output is still
    // parsed.
    const kvtest::CliRun r = kvtest::runCli(args);
    EXPECT_NE(r.code, -1) << "korvalune-cli did not end";
    *code = r.code;
    return r.json().object();
}

TEST(ImportCli, AddAndReloadEndToEnd) {
    QTemporaryDir tmp;
    const QString music = tmp.path() + "/music";
    // Two songs in a/ share the title Blue under different artists, which one folder keeps as one
    // album.
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    makeSong(music, {"a/2.mp3", "Blue", "Y", ""});
    QFile::copy(kvtest::fixturesDir() + "vorbis/tone.opus", music + "/b/tone.opus");
    QDir().mkpath(music + "/b");
    // The opus fixture and a garbage MP3 in b/ give a third song and one refusal.
    QFile::copy(kvtest::fixturesDir() + "vorbis/tone.opus", music + "/b/tone.opus");
    QFile::copy(kvtest::fixturesDir() + "audio/garbage.mp3", music + "/b/garbage.mp3");
    const QString data = tmp.path() + "/data";
    QDir().mkpath(data);
    // Every run uses the same data folder and library file, so later runs see what earlier ones
    // added.
    const QStringList base = {"--data-dir", data, "--library", tmp.path() + "/cli.edb", "library"};

    int code = -1;
    // --log makes the tool write korvalune.log into the data folder.
    QJsonObject o = runCli(base + QStringList{"add", music, "--log"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(o["songs"].toInt(), 3);
    EXPECT_EQ(o["albums"].toInt(), 2);
    EXPECT_EQ(o["added"].toArray().size(), 3);
    ASSERT_EQ(o["refused"].toArray().size(), 1);
    EXPECT_EQ(o["refused"].toArray()[0].toObject()["file"].toString(), music + "/b/garbage.mp3");
    EXPECT_FALSE(o["refused"].toArray()[0].toObject()["reason"].toString().isEmpty());
    EXPECT_TRUE(QFile::exists(data + "/korvalune.log"));

    // A second add with verification and no art finds all three songs known and adds nothing.
    o = runCli(base + QStringList{"add", music, "--verify", "--no-art"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(o["songs"].toInt(), 3);
    EXPECT_EQ(o["added"].toArray().size(), 0);
    EXPECT_EQ(o["skipped"].toArray().size(), 3);

    // One song removed and one added in a/, so reload reports one of each and the totals stay
    // three songs and two albums.
    QFile::remove(music + "/a/1.mp3");
    makeSong(music, {"a/3.mp3", "Blue", "Z", ""});
    o = runCli(base + QStringList{"reload", music + "/a"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(o["removed"].toArray().size(), 1);
    EXPECT_EQ(o["added"].toArray().size(), 1);
    EXPECT_EQ(o["songs"].toInt(), 3);
    EXPECT_EQ(o["albums"].toInt(), 2);

    // No folder argument ends with code 2, a folder that does not exist with code 1.
    runCli(base + QStringList{"add"}, &code);
    EXPECT_EQ(code, 2);
    runCli(base + QStringList{"add", tmp.path() + "/missing"}, &code);
    EXPECT_EQ(code, 1);
}

} // namespace

TEST_F(ImporterTest, AReloadWhoseRemovalIsNotCommittedRemovesNothingAndSaysSo) {
    // Two songs, each its own album, both in a/.
    makeSong(music, {"a/1.mp3", "Blue", "X", ""});
    makeSong(music, {"a/2.mp3", "Red", "X", ""});
    add(music);
    ASSERT_EQ(rows(lib.songs()).size(), 2u);
    // 1.mp3 goes and 3.mp3 of Green arrives, so a reload would remove one row and add one.
    QFile::remove(music + "/a/1.mp3");
    makeSong(music, {"a/3.mp3", "Green", "X", ""});
    // Every commit is turned into a rollback.
    sqlite3_commit_hook(lib.libraryDatabase().handle(), [](void*) { return 1; }, nullptr);

    TImporter imp(lib);
    const ImportResult r = imp.ReloadFromFolder(music + "/a");
    // The hook is cleared before the checks, so reading rows and the shutdown in TearDown run
    // without it.
    sqlite3_commit_hook(lib.libraryDatabase().handle(), nullptr, nullptr);
    // The removal was rolled back, so nothing may be reported removed.
    EXPECT_TRUE(r.removed.isEmpty()) << "no row is reported removed that is still there";
    EXPECT_EQ(r.albumsRemoved, 0);
    EXPECT_TRUE(r.added.isEmpty()) << "the folder is not scanned on top of the failure";
    // The error text starts with this phrase and is also shown to the host.
    EXPECT_TRUE(r.error.startsWith("The library cannot be written")) << r.error.toStdString();
    EXPECT_TRUE(host.messages.contains(r.error));
    QStringList files;
    for (const auto& s : rows(lib.songs()))
        files << QFileInfo(s[S::filename].toString()).fileName();
    files.sort();
    // Both original rows remain, including 1.mp3 whose file is gone, and no Green row was added.
    EXPECT_EQ(files, (QStringList{"1.mp3", "2.mp3"}));
    expectConsistent();
}
