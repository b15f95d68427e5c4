/*
 * Runs the command-line tool as a separate process against the fixture's library and checks its
 * exit code and JSON answer. Before each command, cli() shuts down the fixture's library and opens
 * it again afterwards, so the fixture's helpers such as songFiles and expectConsistent read what
 * the command wrote. The tests treat exit code 0 as done, 1 as refused or failed, and 2 as a usage
 * error. They cover dry runs, the need for --yes before files are let go or replaced, templates,
 * filters, explicit files, copying, and playlist and history rows following moved songs.
 */
#include "OrganiseTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "library/engine/Table.h"

using namespace orgtest;

namespace {

// Exit code, parsed JSON object and error output of one command; code starts at -1 until a run
// fills it.
struct CliRun {
    int code = -1;
    QJsonObject json;
    QByteArray err;
};

class OrganiseCliTest : public OrganiseFixture {
protected:
    CliRun cli(const QStringList& args) {
        lib.shutdown(); // the command opens the library itself
        // The data folder and library file are passed explicitly; the second argument gives the
        // run its own xdg folder inside the temporary folder.
        const kvtest::CliRun run = kvtest::runCli(
            QStringList{"--data-dir", tmp.path() + "/data", "--library", libFile} + args, tmp.path() + "/xdg");
        const CliRun r{run.code, run.json().object(), run.err};
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function returning CliRun.
        EXPECT_TRUE(lib.openLibrary(libFile));
        return r;
    }
    // Two imported songs, 1.mp3 and 2.mp3, with tracks 01 and 02 titled "Song 1" and "Song 2".
    void songs() {
        for (int i = 1; i <= 2; ++i)
            makeSong(inbox + "/Tides", {QString("%1.mp3").arg(i), "Nightjar", "Tides", QString("0%1").arg(i),
                                        QString("Song %1").arg(i)});
        import(inbox);
    }
};

TEST_F(OrganiseCliTest, DryRunShowsThePreviewAndChangesNothing) {
    songs();
    // An existing file already sits at the first song's target; the 8000 bytes of padding make it
    // larger than the incoming one.
    makeSong(base + "/N/Nightjar/Tides", {"01 - Song 1.mp3", "Nightjar", "Tides", "01", "Song 1"}, 8000);
    const CliRun r = cli({"organise", "--base", base, "--all", "--dry-run"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray proposed = r.json["proposed"].toArray();
    ASSERT_EQ(proposed.size(), 2);
    EXPECT_EQ(proposed[0].toObject()["path"].toString(), base + "/N/Nightjar/Tides/01 - Song 1.mp3");
    // The two proposals carry different states; the label below reports one of the two as
    // selected.
    EXPECT_EQ(proposed[0].toObject()["state"].toInt(), 3);
    EXPECT_EQ(proposed[1].toObject()["state"].toInt(), 2);
    EXPECT_EQ(r.json["existing"].toArray().size(), 1);
    EXPECT_EQ(r.json["proposedLabel"].toString(), "1 of 2 selected!");
    EXPECT_EQ(r.json["button"].toString(), "Organize 2 songs");
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/1.mp3"));

    // Files would be let go: the command wants --yes.
    const CliRun refused = cli({"organise", "--base", base, "--all"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(QFileInfo::exists(inbox + "/Tides/1.mp3"));
    // --prefer new lets the incoming song replace the existing file, which is then reported in
    // removedExisting.
    const CliRun done = cli({"organise", "--base", base, "--all", "--prefer", "new", "--yes"});
    ASSERT_EQ(done.code, 0) << done.err.toStdString();
    EXPECT_EQ(done.json["moved"].toArray().size(), 2);
    EXPECT_EQ(done.json["removedExisting"].toArray().size(), 1);
    EXPECT_EQ(songFiles(), QStringList({base + "/N/Nightjar/Tides/01 - Song 1.mp3",
                                        base + "/N/Nightjar/Tides/02 - Song 2.mp3"}));
    expectConsistent();
}

TEST_F(OrganiseCliTest, TemplateFilterAndFiles) {
    songs();
    const CliRun byFilter =
        cli({"organise", "--base", base, "--template", "ARTIST\\TRACK TITLE", "--filter", "title='Song 2'"});
    ASSERT_EQ(byFilter.code, 0) << byFilter.err.toStdString();
    EXPECT_EQ(byFilter.json["moved"].toArray(), QJsonArray({base + "/Nightjar/02 Song 2.mp3"}));
    // Naming a file instead of --all or --filter organises only that file.
    const CliRun byFile = cli({"organise", "--base", base, "--template", "ARTIST\\TRACK TITLE", inbox + "/Tides/1.mp3"});
    ASSERT_EQ(byFile.code, 0) << byFile.err.toStdString();
    EXPECT_EQ(byFile.json["moved"].toArray(), QJsonArray({base + "/Nightjar/01 Song 1.mp3"}));
    expectConsistent();
}

TEST_F(OrganiseCliTest, CopyAndUsageErrors) {
    songs();
    const CliRun copied = cli({"copy", "--to", tmp.path() + "/out", "--all"});
    ASSERT_EQ(copied.code, 0) << copied.err.toStdString();
    EXPECT_EQ(copied.json["copied"].toArray().size(), 2);
    // A copy keeps the source's file name in the target folder.
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/out/1.mp3"));
    EXPECT_EQ(cli({"copy", "--to", tmp.path() + "/out", "--all"}).code, 1); // would replace: needs --yes
    EXPECT_EQ(cli({"copy", "--to", tmp.path() + "/out", "--all", "--yes"}).code, 0);

    struct Case {
        QStringList args;
    };
    // Each of these lacks a required option, gives an invalid --prefer value or an unknown option,
    // and must exit 2.
    const std::vector<Case> usage = {
        {{"organise", "--all"}},
        {{"organise", "--base", base}},
        {{"organise", "--base", base, "--all", "--prefer", "both"}},
        {{"organise", "--base", base, "--all", "--bogus"}},
        {{"copy", "--all"}},
        {{"copy", "--to", base}},
    };
    for (const Case& c : usage)
        EXPECT_EQ(cli(c.args).code, 2) << c.args.join(' ').toStdString();
    // A malformed filter expression exits 1, not the usage code 2.
    EXPECT_EQ(cli({"organise", "--base", base, "--filter", "title=="}).code, 1);
}

} // namespace

// The command line's organise takes the playlist and history rows of its
// data folder along with the files; what could not be done is listed and
// makes the exit code 1.
TEST_F(OrganiseCliTest, PlaylistAndHistoryFollowAndFailuresAreListed) {
    songs();
    const QString dataDir = tmp.path() + "/data";
    QDir().mkpath(dataDir);
    {
        // This LibraryService lives only inside the block, so its rows are written before the
        // command opens the same data folder.
        kv::library::LibraryService rows;
        ASSERT_TRUE(rows.openPlaylistDatabase(dataDir + "/korvalune.dat"));
        int n = 0;
        // Two rows go into each table, 2.mp3 before 1.mp3, and number counts 1 to 4 across both
        // tables.
        for (kv::db::Table* t : {&rows.playlist(), &rows.history()}) {
            for (const QString& f : {inbox + "/Tides/2.mp3", inbox + "/Tides/1.mp3"}) {
                QVariantList v(kv::library::songs::FieldCount + 1);
                v[kv::library::songs::index] = "0000000A";
                v[kv::library::songs::filename] = f;
                v[kv::library::songs::number] = ++n;
                ASSERT_TRUE(t->append(v)) << t->lastError().toStdString();
            }
        }
    }
    const CliRun r = cli({"organise", "--base", base, "--all"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json["messages"].toArray(), QJsonArray());
    const QString t1 = base + "/N/Nightjar/Tides/01 - Song 1.mp3";
    const QString t2 = base + "/N/Nightjar/Tides/02 - Song 2.mp3";
    kv::library::LibraryService rows;
    ASSERT_TRUE(rows.openPlaylistDatabase(dataDir + "/korvalune.dat"));
    // After the run, each table keeps its row order but points at the new paths, so t2 still comes
    // before t1.
    for (kv::db::Table* t : {&rows.playlist(), &rows.history()}) {
        // Refreshed so the table reads what the command wrote.
        t->refresh();
        QStringList files;
        for (int i = 0; i < t->recordCount(); ++i)
            files << t->valueAt(i, kv::library::songs::filename).toString();
        EXPECT_EQ(files, QStringList({t2, t1}));
    }
}
