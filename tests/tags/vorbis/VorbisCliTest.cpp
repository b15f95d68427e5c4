// korvalune-cli tags read / dump over FLAC, Ogg Vorbis and Ogg Opus files.

#include "support/TestSupport.h"
#include "VorbisTestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kvtest;
using namespace vorbistest;

namespace {

// Runs the command-line tool with its data folder pointed at the temporary directory, so nothing
// it writes lands outside it. A non-zero exit code is a non-fatal failure that prints the tool's
// output. The output is parsed as JSON; if parsing fails, the result is a null document whose
// array() and object() are empty, so callers fail on size or missing-field checks instead of
// crashing.
QJsonDocument cli(const QTemporaryDir& dir, const QStringList& args) {
    const ToolResult r = runTool(binDir() + "korvalune-cli", QStringList{"--data-dir", dir.path()} + args);
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    return QJsonDocument::fromJson(r.output.toUtf8());
}

} // namespace

TEST(VorbisCli, ReadGivesRecordOfEachFormat) {
    QTemporaryDir dir;
    struct Case {
        const char* fixture;
        const char* version;
        const char* title;
        int samplerate, duration, channels;
    };
    // One row per fixture with the values its record must report. The Ogg Vorbis and Ogg Opus rows
    // share the same TagVersion, so only Title and the stream figures tell those two apart.
    const Case cases[] = {{"vorbis/tone.flac", "vFla", "Flac Title", 8000, 500, 1},
                          {"vorbis/tone.ogg", "vOgg", "Ogg Title", 22050, 1000, 2},
                          {"vorbis/tone.opus", "vOgg", "Opus Title", 48000, 1000, 2}};
    QStringList files;
    for (const Case& c : cases)
        files << copyFixture(dir, QString::fromLatin1(c.fixture));
    // All three files go to one invocation, and the loop below indexes the result by position. The
    // records must therefore come back in the order of the arguments.
    const QJsonArray out = cli(dir, QStringList{"tags", "read"} + files).array();
    ASSERT_EQ(out.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = out[i].toObject();
        EXPECT_EQ(r["TagVersion"].toString(), QString::fromLatin1(cases[i].version));
        EXPECT_EQ(r["Title"].toString(), QString::fromLatin1(cases[i].title));
        EXPECT_EQ(r["Samplerate"].toInt(), cases[i].samplerate);
        EXPECT_EQ(r["Duration"].toInt(), cases[i].duration);
        EXPECT_EQ(r["Channelmode"].toInt(), cases[i].channels);
        // Bitrate is only checked to be positive; no exact value is fixed for any format.
        EXPECT_GT(r["Bitrate"].toInt(), 0);
    }
    // Only the FLAC record's Extra list is checked; its single entry is a "format|key|value"
    // string.
    EXPECT_EQ(out[0].toObject()["Extra"].toArray(), QJsonArray{"FLAC|ENCODED-BY|make.sh"});
}

TEST(VorbisCli, DumpListsFlacBlocksAndOggPages) {
    QTemporaryDir dir;
    // The dump's "flac" object lists the metadata blocks in file order.
    const QJsonObject flac = cli(dir, {"tags", "dump", copyFixture(dir, "vorbis/picture.flac")}).object()["flac"].toObject();
    QStringList names;
    // Each block becomes "NAME:size", so one list comparison checks names, order and sizes
    // together.
    for (const auto& b : flac["blocks"].toArray())
        names << b.toObject()["name"].toString() + u':' + QString::number(b.toObject()["size"].toInt());
    // STREAMINFO's 34 is the fixed body length the FLAC format gives that block.
    EXPECT_EQ(names, (QStringList{"STREAMINFO:34", "SEEKTABLE:18", "PICTURE:75", "VORBIS_COMMENT:84", "PADDING:512"}));

    const QJsonObject ogg = cli(dir, {"tags", "dump", copyFixture(dir, "vorbis/tone.ogg")}).object()["ogg"].toObject();
    EXPECT_EQ(ogg["codec"].toString(), "vorbis");
    const QJsonArray pages = ogg["headerPages"].toArray();
    // The header pages must start at sequence 0 and run without gaps, because each page's sequence
    // number must equal its index. Every page's checksum must also verify.
    ASSERT_GE(pages.size(), 2);
    for (int i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].toObject()["sequence"].toInt(), i);
        EXPECT_TRUE(pages[i].toObject()["checksumOk"].toBool());
    }
    // Comments come back as plain "KEY=value" strings.
    EXPECT_TRUE(ogg["comments"].toArray().contains("ENCODER=make.sh"));
}
