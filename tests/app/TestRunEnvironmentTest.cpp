// The test runner hands every test the whole test environment: the
// offscreen screen, the silent sound driver and the fixtures folder arrive
// together or (run by hand) not at all.
#include "platform/AppPaths.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <gtest/gtest.h>

TEST(TestRunEnvironment, ScreenSoundAndFixturesArriveTogether) {
    const QByteArray fixtures = qgetenv("KV_FIXTURES");
    if (fixtures.isEmpty())
        GTEST_SKIP() << "run outside ctest";
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_EQ(qgetenv("SDL_AUDIODRIVER"), "dummy");
    EXPECT_TRUE(fixtures.endsWith("tests/fixtures")) << fixtures.constData();
}

// Each test run has per-user folders of its own, in a temporary folder, and
// the program's folder seen by the tests is an empty one: a settings file or
// library left in a build's bin folder, or the user's own data, reach no
// test. (How the data folder is chosen is the platform tests' subject.)
TEST(TestRunEnvironment, UserFoldersAndTheProgramFolderAreTheRunsOwn) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_TRUE(QDir::isAbsolutePath(data)) << data.toStdString();
    ASSERT_TRUE(QDir::isAbsolutePath(config)) << config.toStdString();
    EXPECT_TRUE(data.startsWith(QDir::tempPath() + QStringLiteral("/kv-test-home-"))) << data.toStdString();
    EXPECT_EQ(QFileInfo(data).path(), QFileInfo(config).path());

    const QString bin = QDir::cleanPath(kvtest::binDir());
    EXPECT_NE(QDir::cleanPath(kv::platform::executableFolder()), bin);
    EXPECT_TRUE(QDir(kv::platform::executableFolder())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(kv::platform::dataFolder(), data + QStringLiteral("/korvalune/"));
    // The same files beside the executable the run sees as the program's
    // change nothing: no settings file, no portable install.
    const QString exe = kv::platform::executableFolder();
    ASSERT_TRUE(kvtest::writeAll(exe + QStringLiteral("korvalune.edb"), "left in a build folder"));
    EXPECT_EQ(kv::platform::dataFolder(), data + QStringLiteral("/korvalune/"));
    QFile::remove(exe + QStringLiteral("korvalune.edb"));
}
