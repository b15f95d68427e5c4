#include "platform/AppPaths.h"
#include "platform/DesktopModule.h"
#include "platform/FileSystem.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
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

namespace {

// A desktop module whose keychain answers or not, and that counts the asks.
class FakeDesktop final : public DesktopModule {
public:
    explicit FakeDesktop(bool answers) : answers(answers) {}
    QByteArray thumbnailJpeg(QIODevice&, const char*, int) override { return {}; }
    QByteArray folderPictureJpeg(QIODevice&, const char*, int) override { return {}; }
    bool canReadPicture(QIODevice&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
    std::unique_ptr<SecretStore> keychain(const QString& service) override {
        ++asked;
        lastService = service;
        class Store final : public SecretStore {
        public:
            explicit Store(FakeDesktop& d) : d(d) {}
            bool persistent() const override { return true; }
            std::optional<QString> read(const QString& key) override { return d.kept.read(key); }
            bool write(const QString& key, const QString& value) override {
                return d.answers && d.kept.write(key, value);
            }
            bool remove(const QString& key) override { return d.kept.remove(key); }
            FakeDesktop& d;
        };
        return std::make_unique<Store>(*this);
    }
    bool answers;
    int asked = 0;
    QString lastService;
    MemorySecretStore kept;
};

} // namespace

// The keychain is asked when the first secret is needed, not when the store
// is made; one that does not answer the probe leaves the secrets in memory.
TEST(Platform, TheKeychainIsAskedOnFirstUseAndProbed) {
    DesktopModule& real = desktop();
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    for (const bool answers : {true, false}) {
        FakeDesktop fake(answers);
        installDesktop(&fake);
        const auto store = makeSecretStore("korvalune-test");
        EXPECT_EQ(fake.asked, 0) << "nothing asked before a secret is needed";
        EXPECT_TRUE(store->write("proxy", "secret"));
        EXPECT_EQ(store->read("proxy").value_or(""), "secret");
        EXPECT_EQ(store->persistent(), answers);
        EXPECT_EQ(fake.asked, 1);
        EXPECT_EQ(fake.lastService, "korvalune-test");
        EXPECT_EQ(fake.kept.read("proxy").has_value(), answers) << "kept by the keychain only when it answered";
        EXPECT_FALSE(fake.kept.read("probe").has_value()) << "the probe entry is removed";
    }
    installDesktop(&real);
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    EXPECT_FALSE(makeSecretStore("korvalune-test")->persistent() && bus.isNull()) << "no bus, no keychain";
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
