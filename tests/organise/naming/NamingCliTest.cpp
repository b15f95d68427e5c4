/*
 * End-to-end tests of the command-line tool: the "template organise/display", "fromname" and
 * "renumber" commands, run as a separate process with its own data directory. Each test copies
 * audio fixtures into a temporary directory, writes tags with the tag library, runs the tool, then
 * reads the files back. Some tests also build a library file and reopen it to check the song and
 * album rows. Stdout is parsed as a JSON array with one object per file. Exit code 0 means
 * success, 1 means some file failed, and 2 means a usage error.
 */
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::library;

namespace {

struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    // Treats all of stdout as one JSON array. Output of any other shape gives an empty array.
    QJsonArray json() const { return QJsonDocument::fromJson(out).array(); }
};

CliRun cli(const QTemporaryDir& dir, const QStringList& args) {
    // Points both the data directory and the "xdg" directory into the temporary directory, so runs
    // never share settings with each other or with the user.
    const kvtest::CliRun r = kvtest::runCli(QStringList{"--data-dir", dir.path()} + args, dir.filePath("xdg"));
    return {r.code, r.out, r.err};
}

QString copyAs(const QTemporaryDir& dir, const QString& fixture, const QString& name) {
    const QString to = dir.filePath(name);
    QDir().mkpath(QFileInfo(to).path());
    EXPECT_TRUE(QFile::copy(kvtest::fixturesDir() + fixture, to));
    // Makes the copy writable by its owner, so the tool can write tags even when the fixture
    // itself is read-only.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

kv::tags::TTAGRec readBack(const QString& file) {
    kv::tags::TKRVLTag tag;
    // An identity Resolve hands names through unchanged, so the tags are read straight from the
    // given path.
    tag.Resolve = [](const QString& n) { return n; };
    return tag.SetFileName(file);
}

// Reads the current tags, lets the caller edit them, and writes the whole record back, so
// untouched fields stay as they were.
void writeTags(const QString& file, const std::function<void(kv::tags::TTAGRec&)>& change) {
    kv::tags::TKRVLTag tag;
    tag.Resolve = [](const QString& n) { return n; };
    auto rec = tag.SetFileName(file);
    change(rec);
    tag.WriteTags(rec);
}

} // namespace

TEST(NamingCli, TemplateOrganiseAndDisplay) {
    QTemporaryDir dir;
    const QString song = copyAs(dir, "audio/tone.mp3", "in/x.MP3");
    writeTags(song, [](kv::tags::TTAGRec& r) {
        r.Artist = "AC/DC";
        r.Album = "Live: 1977?";
        r.Track = "03";
        r.Title = "../../Evening";
        r.Disc = "2";
    });
    const QString base = dir.filePath("out");
    CliRun r = cli(dir, {"template", "organise", "--base", base, song});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QJsonObject o = r.json().at(0).toObject();
    // Worked mapping: "/" in "AC/DC" and ":" become "-", "?" becomes U+00BF, and "../../Evening"
    // becomes "..-..-Evening", so no path can climb out of the base. Disc "2" and track "03" give
    // "0203", and ".MP3" comes out lower case.
    EXPECT_EQ(o["target"].toString(), base + "/A/AC-DC/Live- 1977\u00BF/0203 - ..-..-Evening.mp3");
    EXPECT_EQ(o["template"].toString(), "A\\ARTIST\\ALBUM\\DISC%TRACK - TITLE");

    r = cli(dir, {"template", "organise", "--base", base, "--template", "YEAR\\TITLE", song});
    ASSERT_EQ(r.code, 0);
    o = r.json().at(0).toObject();
    // A missing YEAR tag fails only this file, inside its JSON item, while the exit code stays 0.
    EXPECT_EQ(o["code"].toString(), "1");
    EXPECT_EQ(o["message"].toString(), "Error: file ID3 Tag information is not complete!");

    r = cli(dir, {"template", "display", "--template", "\"TITLE\": DISCTRACK ARTIST", song});
    ASSERT_EQ(r.code, 0);
    // The quoted word is written as literal text instead of the TITLE tag. Unlike organise,
    // display keeps the slash in "AC/DC".
    EXPECT_EQ(r.json().at(0).toObject()["text"].toString(), "title: 0203 AC/DC");

    // Usage errors and missing files.
    EXPECT_EQ(cli(dir, {"template", "organise", song}).code, 2);
    EXPECT_EQ(cli(dir, {"template", "display", song}).code, 2);
    EXPECT_EQ(cli(dir, {"template", "frobnicate"}).code, 2);
    EXPECT_EQ(cli(dir, {"template", "display", "--template", "T", "--bogus", song}).code, 2);
    r = cli(dir, {"template", "display", "--template", "TITLE", dir.filePath("missing.mp3")});
    // A missing file is a per-file failure: exit 1, but it still gets its JSON item.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.json().size(), 1);
}

TEST(NamingCli, FromName) {
    QTemporaryDir dir;
    const QString good = copyAs(dir, "audio/tone.mp3", "Nightjar - 07 - Evening_Song.mp3");
    const QString bad = copyAs(dir, "audio/tone.mp3", "Nightjar-08-Night.mp3");
    const QString va = copyAs(dir, "audio/tone.ogg", "Other - 09 - Tune.ogg");
    writeTags(va, [](kv::tags::TTAGRec& r) { r.AlbumArtist = "Compilers"; r.Genre = "Jazz"; });

    // A dry run writes nothing.
    CliRun r = cli(dir, {"fromname", "--template", "artist - track - title", "--dry-run", good});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().at(0).toObject()["status"].toString(), "parsed");
    EXPECT_EQ(r.json().at(0).toObject()["tags"].toObject()["Title"].toString(), "Evening Song");
    // A dry run reports "parsed" and the parsed tags, but the file keeps its old artist.
    EXPECT_NE(readBack(good).Artist, "Nightjar");

    r = cli(dir, {"fromname", "--template", "ARTIST - TRACK - TITLE", good, bad, va});
    // A name without the " - " separators is refused. The other two files are still saved, and the
    // refusal sets exit code 1.
    EXPECT_EQ(r.code, 1); // one file refused
    const QJsonArray items = r.json();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].toObject()["status"].toString(), "saved");
    EXPECT_EQ(items[1].toObject()["status"].toString(), "refused");
    EXPECT_EQ(items[1].toObject()["message"].toString(), "Selected template has wrong format!");
    EXPECT_TRUE(r.err.contains("Selected template has wrong format!"));
    EXPECT_EQ(items[2].toObject()["status"].toString(), "saved");

    const auto g = readBack(good);
    EXPECT_EQ(g.Artist, "Nightjar");
    EXPECT_EQ(g.Track, "07");
    EXPECT_EQ(g.Title, "Evening Song");
    // The album artist is cleared because the various-artists option is off.
    EXPECT_EQ(g.AlbumArtist, "");
    const auto v = readBack(va);
    EXPECT_EQ(v.Artist, "Other");
    EXPECT_EQ(v.AlbumArtist, "Compilers"); // kept: the song has one
    EXPECT_EQ(v.Genre, "Jazz");            // not in the template: kept

    // A missing template, or one with no field words, is a usage error.
    EXPECT_EQ(cli(dir, {"fromname", good}).code, 2);
    EXPECT_EQ(cli(dir, {"fromname", "--template", "no fields", good}).code, 2);
}

TEST(NamingCli, RenumberByFilterUpdatesTheLibrary) {
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 3; ++i)
        files << copyAs(dir, "audio/tone.mp3", QString("a/%1.mp3").arg(i));
    const QString other = copyAs(dir, "audio/tone.mp3", "b/other.mp3");
    writeTags(other, [](kv::tags::TTAGRec& r) { r.Track = "4"; });
    const QString libFile = dir.filePath("lib.edb");
    {
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(libFile));
        for (const QString& f : files + QStringList{other}) {
            QVariantList v(songs::FieldCount);
            // Only the three "a/" songs get key A, so the filter on that key picks exactly those
            // three.
            v[songs::index] = f == other ? "0000000B" : "0000000A";
            v[songs::filename] = f;
            v[songs::title] = "Old";
            v[songs::track] = "99";
            ASSERT_TRUE(lib.songs().append(v));
        }
    }
    // Counting starts at 5, and the title template adds a two-digit count after "Part".
    CliRun r = cli(dir, {"--library", libFile, "renumber", "--start", "5", "--title-template", "Part COUNT(1,2)",
                         "--filter", "index='0000000A'"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray items = r.json();
    ASSERT_EQ(items.size(), 3);
    QStringList tracks;
    for (const QString& f : files) {
        const auto rec = readBack(f);
        tracks << rec.Track;
        EXPECT_TRUE(rec.Title.startsWith("Part 0")) << rec.Title.toStdString();
    }
    // The tool may visit the files in any order, so the tracks are sorted before they are
    // compared.
    tracks.sort();
    EXPECT_EQ(tracks, (QStringList{"05", "06", "07"}));
    EXPECT_NE(readBack(other).Track, "05");

    // The song rows follow the files.
    {
        LibraryService lib;
        ASSERT_TRUE(lib.openLibrary(libFile));
        // Turns off the library's own filtering, so that any row can be found.
        lib.songs().setFiltered(false);
        ASSERT_TRUE(lib.findSong("filename", files[0]));
        EXPECT_EQ(lib.songs().value("track").toString(), readBack(files[0]).Track);
        EXPECT_EQ(lib.songs().value("title").toString(), readBack(files[0]).Title);
    }

    // Title only, by file arguments, with proper case; the default template.
    r = cli(dir, {"renumber", "--no-track", "--title-template", "\"Track\" Track", "--proper-case", other});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(readBack(other).Title, "Track 04");
    EXPECT_EQ(readBack(other).Track, "04");

    // A start of 21, --no-track with no title template, and file arguments mixed with --filter are
    // all usage errors. A filter on an unknown field fails at run time with exit 1.
    EXPECT_EQ(cli(dir, {"renumber", "--start", "21", other}).code, 2);
    EXPECT_EQ(cli(dir, {"renumber", "--no-track", other}).code, 2);
    EXPECT_EQ(cli(dir, {"renumber", other, "--filter", "x=1"}).code, 2);
    EXPECT_EQ(cli(dir, {"--library", libFile, "renumber", "--filter", "nosuch='x'"}).code, 1);
}

TEST(NamingCli, FromNameMovesTheSongToItsNewAlbumInTheLibrary) {
    QTemporaryDir dir;
    const QString song = copyAs(dir, "audio/tone.mp3", "in/Nightjar - Dusk - Evening.mp3");
    const QString libFile = dir.filePath("lib.edb");
    {
        LibraryService lib;
        ASSERT_TRUE(lib.newLibrary(libFile));
        // An album row and a song row share key A, with the album "Old" in the song's folder.
        QVariantList a(master::FieldCount);
        a[master::index] = "0000000A";
        a[master::directory] = dir.filePath("in") + '/';
        a[master::album] = "Old";
        ASSERT_TRUE(lib.master().append(a));
        QVariantList v(songs::FieldCount);
        v[songs::index] = "0000000A";
        v[songs::filename] = song;
        v[songs::album] = "Old";
        v[songs::title] = "Old";
        ASSERT_TRUE(lib.songs().append(v));
    }
    CliRun r = cli(dir, {"--library", libFile, "fromname", "--template", "ARTIST - ALBUM - TITLE", song});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().at(0).toObject()["status"].toString(), "saved");
    EXPECT_EQ(readBack(song).Album, "Dusk");

    LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(libFile));
    lib.songs().setFiltered(false);
    lib.master().setFiltered(false);
    ASSERT_TRUE(lib.findSong("filename", song));
    const QString key = lib.songs().value("index").toString();
    // A new album name from the file name moves the song to an album row under a new key. The old
    // row, left with no songs, is deleted, so one row remains.
    EXPECT_NE(key, "0000000A") << "the song has the key of its new album";
    EXPECT_EQ(lib.songs().value("album").toString(), "Dusk");
    EXPECT_EQ(lib.songs().value("title").toString(), "Evening");
    EXPECT_EQ(lib.master().recordCount(), 1) << "the emptied old album row went";
    EXPECT_EQ(lib.master().lookup("index", key, "album").toString(), "Dusk");
    EXPECT_FALSE(lib.master().lookup("index", "0000000A", "index").isValid());
}
