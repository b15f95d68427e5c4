/*
 * Tests the version helpers. isOlderVersion compares dot-separated numeric parts, and
 * isNewerRemoteVersion accepts only a four-part remote text. The running program's short and full
 * texts are checked, and runVersionStep moves settings forward on the first start of a newer
 * version, then records that version.
 */
#include "app/Settings.h"
#include "app/Version.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

TEST(Version, OlderComparison) {
    struct Case {
        const char* stored;
        const char* current;
        bool older;
    };
    const Case cases[] = {
        {"2.01.05.3", "1.02.00.0", false}, // the first component decides
        {"1.02.00.0", "1.10.00.0", true},
        {"0000.00.00.0", "1.00.00.1", true},
        {"1.00.00.1", "1.00.00.1", false},
        {"1.00.00.2", "1.00.00.1", false},
        {"1.00.00.0", "1.00.00.1", true},
        {"abc", "1.00.00.1", true},        // parts that are not numbers count as 0
        {"1.x.00.9", "1.00.00.1", false},
        {"1.00", "1.00.00.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOlderVersion(c.stored, c.current), c.older) << c.stored << " vs " << c.current;
}

TEST(Version, RemoteNewerNeedsFourParts) {
    EXPECT_TRUE(isNewerRemoteVersion("1.00.00.2", "1.00.00.1"));
    // A trailing CR LF from the server is ignored.
    EXPECT_TRUE(isNewerRemoteVersion("2.00.00.0\r\n", "1.05.00.9"));
    EXPECT_FALSE(isNewerRemoteVersion("9.00.00", "1.00.00.1")) << "three parts never offer an update";
    EXPECT_FALSE(isNewerRemoteVersion("1.00.00.1", "1.00.00.1"));
    // A negative part, HTML and five parts are all refused.
    EXPECT_FALSE(isNewerRemoteVersion("-1.00.00.9", "0.00.00.0"));
    EXPECT_FALSE(isNewerRemoteVersion("<html>", "1.00.00.1"));
    EXPECT_FALSE(isNewerRemoteVersion("1.2.3.4.5", "1.00.00.1"));
}

TEST(Version, TextsOfTheRunningProgram) {
    // The full text is the short text plus one more part. The short text has three parts, the
    // second of them two digits.
    EXPECT_TRUE(versionFull().startsWith(versionShort() + "."));
    EXPECT_EQ(versionShort().count('.'), 2);
    EXPECT_EQ(versionShort().section('.', 1, 1).size(), 2);
}

TEST(Version, StepMigratesOlderSettings) {
    QTemporaryDir dir;
    const QString file = dir.filePath("korvalune.ini");
    Settings s(file, nullptr);
    s.set(keys::ArttreeWidth, 250);
    // No layout file yet: first start.
    EXPECT_TRUE(runVersionStep(s, dir.filePath("missing.ini")));
    EXPECT_EQ(s.get(keys::AlbumtreeWidth), 250);
    EXPECT_EQ(s.get(keys::AlbumlistWidth), 250);
    EXPECT_EQ(s.get(keys::DirectoryWidth), 250);
    EXPECT_FALSE(s.exists(keys::ArttreeWidth));
    EXPECT_EQ(s.get(keys::Version), versionFull());
    // The same version again: no migration; the layout file exists.
    s.set(keys::ArttreeWidth, 111);
    // The version already matches, so nothing is copied even though ArttreeWidth was set again.
    EXPECT_FALSE(runVersionStep(s, file));
    EXPECT_EQ(s.get(keys::AlbumtreeWidth), 250);
    EXPECT_TRUE(s.exists(keys::ArttreeWidth));
    // A newer stored version does not count as older either.
    s.set(keys::Version, "99.00.00.0");
    runVersionStep(s, file);
    EXPECT_EQ(s.get(keys::AlbumtreeWidth), 250);
}
