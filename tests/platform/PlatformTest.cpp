#include "platform/AppPaths.h"
#include "platform/FileSystem.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::platform;

TEST(Platform, InstanceNameRemovesSeparatorsColonsAndBlanks) {
    EXPECT_EQ(InstanceName("C:\\Program Files\\Korvalune\\"), "CProgramFilesKorvalune");
    EXPECT_EQ(InstanceName("/opt/Korva lune/bin/"), "optKorvalunebin");
    EXPECT_NE(InstanceName("/a/b/"), InstanceName("/a/B/")) << "compared case-sensitively";
}

TEST(Platform, DataFolderIsTheExecutableFolderWhenWritable) {
    QTemporaryDir dir;
    EXPECT_EQ(dataFolder(dir.path()), dir.path() + "/");
    EXPECT_FALSE(QFile::exists(dir.filePath("korvalune.tmp"))) << "the probe file is deleted";
}

TEST(Platform, DataFolderFallsBackWhenNotWritable) {
    // Nobody, not even root, creates files in /proc or in a folder that is missing.
    for (const QString& folder : {QStringLiteral("/proc"), QStringLiteral("/nonexistent/korvalune")}) {
        const QString data = dataFolder(folder);
        EXPECT_EQ(data, userDataFolder()) << folder.toStdString();
        EXPECT_TRUE(data.endsWith("/korvalune/"));
        EXPECT_TRUE(QDir(data).exists());
    }
}

TEST(Platform, VolumeRoots) {
    QTemporaryDir dir;
    const QString root = volumeRoot(dir.filePath("not/yet/there.mp3"));
    EXPECT_TRUE(root.endsWith('/'));
    EXPECT_TRUE(dir.path().startsWith(root.chopped(root.size() > 1 ? 1 : 0)));
    EXPECT_EQ(volumeRoot(""), "");
    EXPECT_EQ(replaceVolumeRoot("/media/a/x.mp3", "/media/a/", "/media/b/"), "/media/b/x.mp3");
    EXPECT_EQ(replaceVolumeRoot("/other/x.mp3", "/media/a/", "/media/b/"), "");
    EXPECT_GT(freeSpace(dir.path()), 0);
}

TEST(Platform, MemorySecretStore) {
    MemorySecretStore s;
    EXPECT_FALSE(s.persistent());
    EXPECT_FALSE(s.read("k").has_value());
    s.write("k", "v");
    EXPECT_EQ(s.read("k").value_or(""), "v");
    s.remove("k");
    EXPECT_FALSE(s.read("k").has_value());
}

TEST(Platform, SecondInstanceOfAFolderActivatesTheFirst) {
    const QString name = InstanceName(QDir::tempPath() + "/korvalune-test-" + QString::number(QCoreApplication::applicationPid()) + "/");
    SingleInstance first(name);
    ASSERT_TRUE(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    SingleInstance second(name);
    EXPECT_FALSE(second.claim());
    QElapsedTimer t;
    t.start();
    while (activated.isEmpty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activated.size(), 1);
    // Another folder is another instance.
    SingleInstance other(name + "Other");
    EXPECT_TRUE(other.claim());
}
