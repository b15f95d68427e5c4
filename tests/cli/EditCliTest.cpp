/*
 * Exercises the command-line program's edit command end to end. A fixture copies a tone fixture
 * into a temporary music folder, writes starting tags to it, and runs the program with its data
 * folder inside that temporary folder. Each test checks the result by reading tags back from the
 * files and by querying the library through the same program. The cases cover a filter selection
 * saved to both files and library, library songs mixed with a file the library lacks, and plain
 * file arguments with per-song fields and refused arguments.
 */
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kvtest::CliRun;

class EditCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        music = tmp.path() + "/music";
        QDir().mkpath(music + "/blue");
        // Only a path is set here: nothing creates the library file until a test runs "library
        // add".
        library = tmp.path() + "/lib.edb";
    }
    CliRun cli(QStringList args) {
        // Prepending the path and then the flag puts "--data-dir <tmp>/data" ahead of the caller's
        // arguments, so no run touches the user's real data folder.
        args.prepend(tmp.path() + "/data");
        args.prepend("--data-dir");
        return kvtest::runCli(args);
    }
    QString song(const QString& name, const QString& title, const QString& album) {
        const QString path = music + "/blue/" + name;
        EXPECT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", path));
        // QFile::copy carries the source's permissions across, so the owner write bit is added
        // before WriteTags has to change the copy.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
        kv::tags::TKRVLTag t;
        kv::tags::TTAGRec r = t.SetFileName(path);
        r.Title = title;
        r.Album = album;
        r.Artist = "Mara";
        // A comment is set so that --no-comment can be seen clearing it.
        r.Comment = "ripped by someone";
        t.WriteTags(r);
        return path;
    }
    kv::tags::TTAGRec read(const QString& path) {
        kv::tags::TKRVLTag t;
        // A fresh tag object on each call means every read comes from the file on disk, not from
        // an earlier record.
        return t.SetFileName(path);
    }
    QTemporaryDir tmp;
    QString music;
    QString library;
};

TEST_F(EditCli, FilterSelectionSavesIntoFilesAndLibrary) {
    const QStringList files = {song("1.mp3", "One", "Blue"), song("2.mp3", "Two", "Blue"),
                               song("3.mp3", "Three", "Blue")};
    ASSERT_EQ(cli({"--library", library, "library", "add", music}).code, 0);
    // The library file must exist before add; the add command creates it.
    const CliRun r = cli({"--library", library, "edit", "--filter", "album='Blue'", "--set", "Album=Red Sky",
                          "--set", "Year=1999", "--no-comment", "--proper-case"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // "written" counts the saved files, and an empty "failed" array means no file was refused.
    EXPECT_EQ(o["written"].toInt(), 3);
    EXPECT_TRUE(o["failed"].toArray().isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        const kv::tags::TTAGRec t = read(files[i]);
        EXPECT_EQ(t.Album, "Red Sky");
        EXPECT_EQ(t.Year, "1999");
        EXPECT_EQ(t.Comment, "");
        // With three files selected, each file is expected to show "03" as its Tracks value, which
        // is the selection size written with two digits.
        EXPECT_EQ(t.Tracks, "03");
        EXPECT_EQ(t.Title, QStringList({"One", "Two", "Three"})[i]);
    }
    const CliRun albums = cli({"--library", library, "library", "albums"});
    const QJsonArray rows = QJsonDocument::fromJson(albums.out).array();
    // A single album row shows the library rows moved from "Blue" to "Red Sky" and left no old
    // album behind.
    ASSERT_EQ(rows.size(), 1) << albums.out.toStdString();
    EXPECT_EQ(rows[0].toObject()["album"].toString(), "Red Sky");
    const CliRun songs = cli({"--library", library, "library", "songs", "--filter", "album='Red Sky'"});
    EXPECT_EQ(QJsonDocument::fromJson(songs.out).array().size(), 3);
}

// A file the library does not hold, given before others, is saved and the
// rows of the files after it still follow their tags.
TEST_F(EditCli, AFileOutsideTheLibraryLeavesTheOtherRowsFollowingTheirFiles) {
    const QString one = song("1.mp3", "One", "Blue");
    const QString two = song("2.mp3", "Two", "Blue");
    ASSERT_EQ(cli({"--library", library, "library", "add", music}).code, 0);
    QDir().mkpath(music + "/other");
    const QString outside = music + "/other/3.mp3";
    ASSERT_TRUE(QFile::copy(one, outside));
    // The file outside the library comes first, so the library rows for the files after it must
    // still be matched to the right songs.
    const CliRun r = cli({"--library", library, "edit", outside, one, two, "--set", "Album=Green"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["written"].toInt(), 3);
    for (const QString& f : {outside, one, two})
        EXPECT_EQ(read(f).Album, "Green") << f.toStdString();
    const CliRun songs = cli({"--library", library, "library", "songs", "--filter", "album='Green'"});
    const QJsonArray rows = QJsonDocument::fromJson(songs.out).array();
    // Only the two library songs have rows, because the outside file is saved to disk but never
    // added to the library.
    ASSERT_EQ(rows.size(), 2) << songs.out.toStdString();
    const CliRun albums = cli({"--library", library, "library", "albums"});
    const QJsonArray albumRows = QJsonDocument::fromJson(albums.out).array();
    ASSERT_EQ(albumRows.size(), 1) << albums.out.toStdString();
    EXPECT_EQ(albumRows[0].toObject()["album"].toString(), "Green");
}

TEST_F(EditCli, FileArgumentsWithoutALibraryAndPerSongFields) {
    const QString one = song("1.mp3", "One", "Blue");
    const QString two = song("2.mp3", "Two", "Blue");
    // Without --library only the named file changes, so per-song fields such as Title are allowed
    // here.
    CliRun r = cli({"edit", one, "--set", "Title=First", "--set", "Rating=4", "--set", "HasLyrics=false"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(one).Title, "First");
    EXPECT_EQ(read(one).Rating, 4);
    EXPECT_EQ(read(two).Title, "Two");

    struct Case {
        QStringList args;
        int code;
    };
    // Exit code 2 marks arguments refused before any work starts. Code 1 marks a failure found
    // while running, such as a filter with no library or a file that does not exist.
    const std::vector<Case> cases = {
        {{"edit", one, two, "--set", "Title=Same"}, 2},    // per-song field with several files
        {{"edit", one, "--set", "Bitrate=5"}, 2},           // not an editor box
        {{"edit", one, "--set", "Rating=9"}, 2},
        {{"edit", one, "--set", "NoEquals"}, 2},
        {{"edit", "--set", "Album=x"}, 2},                  // no selection
        {{"edit", one}, 2},                                 // nothing to change
        {{"edit", one, "--bogus", "--set", "Album=x"}, 2},
        {{"edit", "--filter", "album='x'", "--set", "Album=y"}, 1}, // filter without a library
        {{"edit", music + "/blue/missing.mp3", "--set", "Album=y"}, 1},
    };
    for (const Case& c : cases) {
        const CliRun e = cli(c.args);
        EXPECT_EQ(e.code, c.code) << c.args.join(' ').toStdString() << "\n" << e.err.toStdString();
    }
    // None of the failed runs may have written anything: the second file keeps its title and the
    // first keeps its album.
    EXPECT_EQ(read(two).Title, "Two");
    EXPECT_EQ(read(one).Album, "Blue");
}

} // namespace
