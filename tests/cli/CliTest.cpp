#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace {

using kvtest::CliRun;

CliRun cli(const QStringList& args) {
    return kvtest::runCli(args);
}

// The command line as built, alone in `folder` (a second name for the same
// file, else a copy): none of its modules lies beside it. Empty on failure.
QString loneCli(const QTemporaryDir& folder) {
    if (!folder.isValid())
        return {};
    const QString lone = folder.filePath("korvalune-cli");
    const QString built = kvtest::binDir() + "korvalune-cli";
    if (::link(QFile::encodeName(built).constData(), QFile::encodeName(lone).constData()) == 0 ||
        QFile::copy(built, lone))
        return lone;
    return {};
}

} // namespace

TEST(Cli, SettingsGetPrintsTheValueInUseDefaultIncluded) {
    QTemporaryDir dir;
    const CliRun r = cli({"--data-dir", dir.path(), "settings", "get", "Settings", "Time Out"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "10000");
    const CliRun s = cli({"--data-dir", dir.path(), "settings", "get", "settings", "Last database"});
    EXPECT_EQ(s.code, 0);
    EXPECT_TRUE(s.out.trimmed().endsWith(".edb\"")) << s.out.toStdString();
}

TEST(Cli, SettingsSetWritesOneSectionWhateverTheSpelling) {
    QTemporaryDir dir;
    EXPECT_EQ(cli({"--data-dir", dir.path(), "settings", "set", "SETTINGS", "time out", "2500"}).code, 0);
    const CliRun r = cli({"--data-dir", dir.path(), "settings", "get", "settings", "Time Out"});
    EXPECT_EQ(r.out.trimmed(), "2500");
    EXPECT_EQ(cli({"--data-dir", dir.path(), "settings", "set", "Player", "Visible", "true"}).code, 0);
    EXPECT_EQ(cli({"--data-dir", dir.path(), "settings", "get", "Player", "Visible"}).out.trimmed(), "true");
    const QByteArray ini = kvtest::readAll(dir.filePath("korvalune.ini"));
    EXPECT_TRUE(ini.contains("[Settings]\nTime Out=2500\n")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("Visible=1"));
    // A value that does not fit the key's type fails and changes nothing.
    const CliRun bad = cli({"--data-dir", dir.path(), "settings", "set", "Settings", "Time Out", "soon"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(cli({"--data-dir", dir.path(), "settings", "get", "Settings", "Time Out"}).out.trimmed(), "2500");
}

TEST(Cli, UsageErrorsExitWithTwo) {
    QTemporaryDir dir;
    const QStringList cases[] = {
        {},
        {"bogus"},
        {"--frobnicate", "version"},
        {"--data-dir"},
        {"--data-dir", dir.path(), "settings"},
        {"--data-dir", dir.path(), "settings", "get", "Settings"},
        {"--data-dir", dir.path(), "settings", "frob", "a", "b"},
        {"--data-dir", dir.path(), "version", "extra"},
    };
    for (const QStringList& args : cases) {
        const CliRun r = cli(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("usage")) << r.err.toStdString();
    }
}

TEST(Cli, VersionIsJson) {
    QTemporaryDir dir;
    const CliRun r = cli({"--data-dir", dir.path(), "version"});
    ASSERT_EQ(r.code, 0);
    const QJsonDocument doc = QJsonDocument::fromJson(r.out);
    EXPECT_EQ(doc["name"].toString(), "Korvalune");
    EXPECT_EQ(doc["dataFolder"].toString(), dir.path() + "/");
}

TEST(Cli, UnknownSettingFails) {
    QTemporaryDir dir;
    EXPECT_EQ(cli({"--data-dir", dir.path(), "settings", "get", "Nowhere", "Nothing"}).code, 1);
}

// A file named on the command line by a relative name whose bytes are not
// valid UTF-8 (as a shell passes it) is read: every byte of the name kept.
TEST(Cli, ARelativeNameThatIsNotUtf8IsTakenWithEveryByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xE9.mp3";
    const QByteArray tone = kvtest::readAll(kvtest::fixturesDir() + "audio/tone.mp3");
    ASSERT_FALSE(tone.isEmpty());
    {
        FILE* f = std::fopen(name.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(tone.constData(), 1, static_cast<size_t>(tone.size()), f);
        std::fclose(f);
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The shell's glob hands the name over as the bytes it is.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --data-dir \"$1\" tags read ./*.mp3"),
                                        kvtest::binDir() + QStringLiteral("korvalune-cli"), dir.filePath("data")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QJsonArray out = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(out.size(), 1) << p.readAllStandardError().toStdString();
    const QJsonObject rec = out.first().toObject();
    EXPECT_EQ(rec.value("Bitrate").toInt(), 128) << "the file was found and read";
    EXPECT_EQ(rec.value("FileName").toString(), dir.path() + "/caf" + QChar(0xDCE9) + ".mp3");
    std::remove(name.constData());
}

// Without --library the command line uses the library the desktop program
// would open: the last one used when it is there, else the data folder's
// own, never a new file beside the executable.
TEST(Cli, WithoutALibraryOptionTheDataFoldersLibraryIsUsed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString beside = kvtest::binDir() + "korvalune-cli.edb";
    const bool wasBeside = QFileInfo::exists(beside);
    const QString music = dir.filePath("music/Album");
    QDir().mkpath(music);
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", music + "/01.mp3"));
    const CliRun add = cli({"--data-dir", dir.filePath("data"), "library", "add", dir.filePath("music")});
    EXPECT_EQ(add.code, 0) << add.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("data/korvalune.edb")));
    EXPECT_EQ(QFileInfo::exists(beside), wasBeside) << "nothing is made beside the executable";
    const CliRun songs = cli({"--data-dir", dir.filePath("data"), "library", "songs"});
    EXPECT_EQ(songs.code, 0) << songs.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(songs.out).array().size(), 1);

    // A library named in the settings is used when it is there.
    const QString other = dir.filePath("other.edb");
    QDir().mkpath(dir.filePath("more/Second"));
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", dir.filePath("more/Second/01.mp3")));
    for (const char* folder : {"music", "more"})
        ASSERT_EQ(cli({"--data-dir", dir.filePath("other-data"), "--library", other, "library", "add", dir.filePath(folder)}).code, 0);
    ASSERT_EQ(cli({"--data-dir", dir.filePath("data"), "settings", "set", "settings", "Last database", other}).code, 0);
    const CliRun both = cli({"--data-dir", dir.filePath("data"), "library", "songs"});
    EXPECT_EQ(both.code, 0) << both.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(both.out).array().size(), 2) << "the library of the settings";
}

// The command line loads the picture codecs from the module beside it when a
// cover is first handled. Without the module it says so once, and a cover it
// cannot read is neither offered for deletion nor logged as broken.
TEST(Cli, CoversBecomeThumbnailsThroughTheDesktopModuleAndWithoutItNoCoverIsCalledBroken) {
    QTemporaryDir dir;
    const QString music = dir.filePath("music");
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", music + "/a.mp3"));
    QImage cover(24, 24, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    ASSERT_TRUE(cover.save(music + "/folder.jpg", "JPEG"));

    // The program as built: the module lies beside it.
    const CliRun added = cli({"--data-dir", dir.filePath("data"), "--library", dir.filePath("a.edb"), "library", "add",
                              music, "--log"});
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    EXPECT_FALSE(added.err.contains("not available")) << added.err.toStdString();
    const CliRun albums = cli({"--data-dir", dir.filePath("data"), "--library", dir.filePath("a.edb"), "library", "albums"});
    ASSERT_EQ(albums.code, 0);
    const QJsonArray a = QJsonDocument::fromJson(albums.out).array();
    ASSERT_EQ(a.size(), 1);
    EXPECT_TRUE(a[0].toObject()["hasImage"].toBool());

    // The same executable alone in a folder, without its modules.
    QTemporaryDir alone(kvtest::binDir() + "../cli-alone-XXXXXX");
    const QString lone = loneCli(alone);
    ASSERT_FALSE(lone.isEmpty());
    QProcess p;
    p.start(lone, {"--data-dir", dir.filePath("data2"), "--library", dir.filePath("b.edb"), "--yes", "library", "add",
                   music, "--log"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err.count("pictures, web links and the keychain are not available"), 1) << err.toStdString();
    EXPECT_TRUE(QFile::exists(music + "/folder.jpg")) << "a cover that could not be read stays";
    EXPECT_FALSE(QFile::exists(dir.filePath("data2/korvalune.log")) &&
                 kvtest::readAll(dir.filePath("data2/korvalune.log")).contains("Error in file"));
    const CliRun second = cli({"--data-dir", dir.filePath("data2"), "--library", dir.filePath("b.edb"), "library", "albums"});
    ASSERT_EQ(second.code, 0);
    const QJsonArray b = QJsonDocument::fromJson(second.out).array();
    ASSERT_EQ(b.size(), 1);
    EXPECT_FALSE(b[0].toObject()["hasImage"].toBool());
}

// MP4 and WMA tags come from the TagLib module beside the command line,
// loaded when the first such file is met. Without it the command line says
// so, reads a WMA file's tags with its own header reader, and writes neither
// kind: both files stay as they were and the command fails.
TEST(Cli, Mp4AndWmaTagsComeFromTheTagLibModuleAndWithoutItNoFileIsTouched) {
    QTemporaryDir dir;
    const QString m4a = dir.filePath("a.m4a");
    const QString wma = dir.filePath("b.wma");
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "mp4/aac-44k-stereo.m4a", m4a));
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "asf/wmav2-44k-stereo.wma", wma));
    QFile::setPermissions(m4a, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(wma, QFile::ReadOwner | QFile::WriteOwner);

    const CliRun written = cli({"--data-dir", dir.filePath("data"), "tags", "write", m4a, wma, "--set", "Album=Loaded"});
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    const CliRun read = cli({"--data-dir", dir.filePath("data"), "tags", "read", m4a, wma});
    ASSERT_EQ(read.code, 0);
    const QJsonArray both = QJsonDocument::fromJson(read.out).array();
    ASSERT_EQ(both.size(), 2);
    for (const QJsonValue& v : both) {
        EXPECT_EQ(v.toObject()["Album"].toString(), "Loaded") << v.toObject()["FileName"].toString().toStdString();
        EXPECT_GT(v.toObject()["Duration"].toInt(), 0);
    }

    QTemporaryDir alone(kvtest::binDir() + "../cli-alone-XXXXXX");
    const QString lone = loneCli(alone);
    ASSERT_FALSE(lone.isEmpty());
    const QByteArray m4aBefore = kvtest::readAll(m4a);
    const QByteArray wmaBefore = kvtest::readAll(wma);
    QProcess p;
    p.start(lone, {"--data-dir", dir.filePath("data"), "tags", "write", m4a, wma, "--set", "Album=Not written"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err.count("MP4 and WMA tags are not available"), 1) << err.toStdString();
    EXPECT_EQ(kvtest::readAll(m4a), m4aBefore);
    EXPECT_EQ(kvtest::readAll(wma), wmaBefore);

    p.start(lone, {"--data-dir", dir.filePath("data"), "tags", "read", wma});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    const QJsonArray headerOnly = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(headerOnly.size(), 1);
    EXPECT_EQ(headerOnly[0].toObject()["Album"].toString(), "Loaded") << "the header reader still reads the tags";
}

// Files of a kind the tags are not written to: "tags write" names each one
// and says why on standard error, leaves it byte for byte as it was and
// exits 1, whatever the file holds (an MP3 without an extension stays
// unwritten); the writable files of the same command are written. "tags
// read" of a kind it has no reader for says so and still prints the record.
TEST(Cli, TagsWriteRefusesKindsWithoutAWriterAndTouchesNothing) {
    QTemporaryDir dir;
    const QString fixtures = kvtest::fixturesDir();
    const struct {
        const char* name;
        QByteArray bytes;
        bool readable; // a kind the tags or stream are read from
    } cases[] = {
        {"tone.wav", kvtest::readAll(fixtures + "audio/tone16.wav"), true},
        // FORM AIFF: COMM (one channel, no frames, 16 bits, 44100 Hz) and an empty SSND.
        {"tone.aiff", QByteArray::fromHex("464f524d0000002e41494646434f4d4d00000012000100000000001040"
                                          "0eac4400000000000053534e44000000080000000000000000"), false},
        {"tone.oga", kvtest::readAll(fixtures + "audio/tone.ogg"), false},
        {"no-extension", kvtest::readAll(fixtures + "audio/tone.mp3"), false},
        {"notes.txt", QByteArray("not audio\n"), false},
    };
    const QString mp3 = dir.filePath("song.mp3");
    ASSERT_TRUE(QFile::copy(fixtures + "audio/tone.mp3", mp3));
    QFile::setPermissions(mp3, QFile::ReadOwner | QFile::WriteOwner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(kvtest::writeAll(path, c.bytes));

        const CliRun alone = cli({"--data-dir", dir.filePath("data"), "tags", "write", path, "--set", "Title=Changed"});
        EXPECT_EQ(alone.code, 1);
        EXPECT_EQ(QString::fromUtf8(alone.err).trimmed(),
                  path + ": this kind of file has no tag writer; it is left as it is");
        EXPECT_EQ(kvtest::readAll(path), c.bytes);
        EXPECT_EQ(alone.json().array().size(), 1);

        // Beside a file that is written.
        const CliRun both = cli({"--data-dir", dir.filePath("data"), "tags", "write", mp3, path, "--set",
                                 QStringLiteral("Album=With %1").arg(QLatin1String(c.name))});
        EXPECT_EQ(both.code, 1);
        EXPECT_TRUE(QString::fromUtf8(both.err).contains(path + ": this kind of file has no tag writer"));
        EXPECT_FALSE(QString::fromUtf8(both.err).contains(mp3)) << both.err.toStdString();
        EXPECT_EQ(kvtest::readAll(path), c.bytes);
        const CliRun read = cli({"--data-dir", dir.filePath("data"), "tags", "read", mp3, path});
        EXPECT_EQ(read.code, 0);
        const QJsonArray records = read.json().array();
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].toObject()["Album"].toString(), QStringLiteral("With %1").arg(QLatin1String(c.name)));
        EXPECT_EQ(records[1].toObject()["FileName"].toString(), QFileInfo(path).absoluteFilePath());
        const QString readErr = QString::fromUtf8(read.err).trimmed();
        if (c.readable)
            EXPECT_TRUE(readErr.isEmpty()) << readErr.toStdString();
        else
            EXPECT_EQ(readErr, path + ": this kind of file has no tag reader; only its name is filled in");
    }
}
