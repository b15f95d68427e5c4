/*
 * Exercises the platform layer against real environment variables, folders and processes: instance
 * names, the choice of data folder, volume roots, secret stores, single-instance activation and
 * the trash. Tests that change XDG_DATA_HOME, HOME, DBUS_SESSION_BUS_ADDRESS, the current folder
 * or the installed desktop module save the old value first and put it back at the end of the test.
 * The keychain test installs a fake DesktopModule that counts how often a keychain is asked for
 * and decides whether its writes succeed.
 */
#include "platform/AppPaths.h"
#include "platform/DesktopModule.h"
#include "platform/FileSystem.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv::platform;

TEST(Platform, InstanceNameRemovesSeparatorsColonsAndBlanks) {
    // Each separator, colon and blank is dropped and every other character is kept. For example,
    // "/opt/Korva lune/bin/" becomes "optKorvalunebin".
    EXPECT_EQ(InstanceName("C:\\Program Files\\Korvalune\\"), "CProgramFilesKorvalune");
    EXPECT_EQ(InstanceName("/opt/Korva lune/bin/"), "optKorvalunebin");
    EXPECT_NE(InstanceName("/a/b/"), InstanceName("/a/B/")) << "compared case-sensitively";
}

// The executable's folder is the data folder only as a portable install: it
// holds the settings file and can be written. Files of the program left in a
// build folder (a library, a playlist file, a probe) do not make it one.
TEST(Platform, DataFolderIsTheUserFolderUnlessAPortableInstall) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    // Pointing XDG_DATA_HOME at a fresh temporary folder makes userDataFolder resolve to and
    // create home/korvalune/, not a folder in the real user's data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString user = home.path() + "/korvalune/";
    EXPECT_EQ(userDataFolder(), user);
    EXPECT_TRUE(QDir(user).exists());

    // The listed files are created in a fresh executable folder, and a trailing slash makes a
    // folder instead. readOnly removes write permission before dataFolder is asked.
    struct Case {
        const char* name;
        QStringList files; // made in the executable's folder
        bool readOnly;
        bool portable;
    };
    const Case cases[] = {
        {"empty build folder", {}, false, false},
        {"library and playlist left there",
         {"korvalune.edb", "korvalune.dat", "korvalune.tmp"},
         false,
         false},
        {"settings file as a folder", {"korvalune.ini/"}, false, false},
        {"settings file of another name", {"Korvalune.ini", "korvalune.ini.bak"}, false, false},
        {"portable install", {"korvalune.ini"}, false, true},
        {"portable install with its library", {"korvalune.ini", "korvalune.edb"}, false, true},
        {"read-only portable install", {"korvalune.ini"}, true, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir exe;
        for (const QString& f : c.files) {
            if (f.endsWith(u'/'))
                QDir().mkpath(exe.filePath(f));
            else
                ASSERT_TRUE(kvtest::writeAll(exe.filePath(f), "x"));
        }
        // This listing is taken before the call, so the test can show that dataFolder leaves
        // nothing new beside the executable.
        const QStringList before = QDir(exe.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (c.readOnly)
            ::chmod(QFile::encodeName(exe.path()).constData(), 0555);
        // Whether writing is really blocked is measured with access rather than assumed from the
        // mode bits.
        const bool probeBlocked =
            c.readOnly && ::access(QFile::encodeName(exe.path()).constData(), W_OK) != 0;
        const QString data = dataFolder(exe.path());
        ::chmod(QFile::encodeName(exe.path()).constData(), 0755);
        if (c.readOnly && !probeBlocked)
            continue; // root writes anyway: nothing to show here
        // A portable answer is the executable folder with a trailing slash added; for example,
        // "/tmp/x" gives "/tmp/x/". Every other case falls back to the user folder computed above.
        EXPECT_EQ(data, c.portable ? exe.path() + "/" : user) << c.name;
        EXPECT_EQ(QDir(exe.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before)
            << c.name << ": nothing is left beside the executable";
    }
    // Folders nobody can write in, or that are missing.
    for (const QString& folder : {QStringLiteral("/proc"), QStringLiteral("/nonexistent/korvalune")})
        EXPECT_EQ(dataFolder(folder), user) << folder.toStdString();

    // A relative XDG_DATA_HOME is not valid: the home folder's default holds.
    const QByteArray savedUserHome = qgetenv("HOME");
    // HOME is moved into the temporary folder so that the default location,
    // home/.local/share/korvalune/, stays under the test's control.
    qputenv("HOME", QFile::encodeName(home.filePath("home")));
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(userDataFolder(), home.filePath("home") + "/.local/share/korvalune/");
    // The relative value must not be created as a folder relative to the current folder.
    EXPECT_FALSE(QDir("relative").exists());
    qputenv("HOME", savedUserHome);
    qputenv("XDG_DATA_HOME", savedHome);
}

TEST(Platform, VolumeRoots) {
    QTemporaryDir dir;
    // Neither the file nor its folders exist, yet the root must end in '/' and be a prefix of the
    // temporary folder.
    const QString root = volumeRoot(dir.filePath("not/yet/there.mp3"));
    EXPECT_TRUE(root.endsWith('/'));
    // chopped drops the trailing slash unless the root is "/" itself; for example, "/tmp/" is
    // compared as "/tmp".
    EXPECT_TRUE(dir.path().startsWith(root.chopped(root.size() > 1 ? 1 : 0)));
    EXPECT_EQ(volumeRoot(""), "");
    EXPECT_EQ(replaceVolumeRoot("/media/a/x.mp3", "/media/a/", "/media/b/"), "/media/b/x.mp3");
    // A path outside the old root gives an empty string, not the path unchanged.
    EXPECT_EQ(replaceVolumeRoot("/other/x.mp3", "/media/a/", "/media/b/"), "");
    EXPECT_GT(freeSpace(dir.path()), 0);
}

TEST(Platform, MemorySecretStore) {
    // A memory store reports itself as not persistent. Reading an absent key gives an empty
    // optional, and remove makes a written key absent again.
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
    // Each call is counted and its service name kept. The returned store reads and removes through
    // kept, so entries outlive any one store.
    std::unique_ptr<SecretStore> keychain(const QString& service) override {
        ++asked;
        lastService = service;
        // Store holds a reference to its FakeDesktop, so the fake must outlive it. In the test
        // below, fake is declared before store and is therefore destroyed after it.
        class Store final : public SecretStore {
        public:
            explicit Store(FakeDesktop& d) : d(d) {}
            bool persistent() const override { return true; }
            std::optional<QString> read(const QString& key) override { return d.kept.read(key); }
            bool write(const QString& key, const QString& value) override {
                // answers is tested first, so a refused write leaves kept untouched and reports
                // failure.
                return d.answers && d.kept.write(key, value);
            }
            bool remove(const QString& key) override { return d.kept.remove(key); }
            FakeDesktop& d;
        };
        return std::make_unique<Store>(*this);
    }
    // Decides only whether writes succeed; reads and removes go to kept either way.
    bool answers;
    int asked = 0;
    QString lastService;
    MemorySecretStore kept;
};

} // namespace

// The keychain is asked when the first secret is needed, not when the store
// is made; one that does not answer the probe leaves the secrets in memory.
TEST(Platform, TheKeychainIsAskedOnFirstUseAndProbed) {
    // The real module is kept so it can be reinstalled at the end. Each fake lives for a single
    // pass of the loop.
    DesktopModule& real = desktop();
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Pointing the session bus at a socket that does not exist keeps any real keychain service out
    // of reach while the fakes are installed.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    for (const bool answers : {true, false}) {
        FakeDesktop fake(answers);
        installDesktop(&fake);
        const auto store = makeSecretStore("korvalune-test");
        EXPECT_EQ(fake.asked, 0) << "nothing asked before a secret is needed";
        // The first write is what makes the store ask for the keychain. With answers false this
        // write must still succeed, so the store falls back to memory rather than failing;
        // persistent then tells which way it went.
        EXPECT_TRUE(store->write("proxy", "secret"));
        EXPECT_EQ(store->read("proxy").value_or(""), "secret");
        EXPECT_EQ(store->persistent(), answers);
        EXPECT_EQ(fake.asked, 1);
        EXPECT_EQ(fake.lastService, "korvalune-test");
        EXPECT_EQ(fake.kept.read("proxy").has_value(), answers) << "kept by the keychain only when it answered";
        EXPECT_FALSE(fake.kept.read("probe").has_value()) << "the probe entry is removed";
    }
    // The real module is back in place before the fake from the last pass is used again.
    installDesktop(&real);
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    EXPECT_FALSE(makeSecretStore("korvalune-test")->persistent() && bus.isNull()) << "no bus, no keychain";
}

TEST(Platform, SecondInstanceOfAFolderActivatesTheFirst) {
    // The folder name includes this process's id so that test runs going on at the same time claim
    // different names.
    const QString name = InstanceName(QDir::tempPath() + "/korvalune-test-" + QString::number(QCoreApplication::applicationPid()) + "/");
    SingleInstance first(name);
    ASSERT_TRUE(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    SingleInstance second(name);
    // The second claim fails and signals the first instance instead. The signal arrives only
    // through the event loop, so the loop runs in 50 ms slices for up to 5000 ms.
    EXPECT_FALSE(second.claim());
    QElapsedTimer t;
    t.start();
    while (activated.isEmpty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activated.size(), 1);
    // Another folder is another instance.
    SingleInstance other(name + "Other");
    // first still holds its name here, yet a different name can be claimed.
    EXPECT_TRUE(other.claim());
}

// Files go to the freedesktop trash of $XDG_DATA_HOME, whose folders are made
// when missing. When that trash cannot be made the file stays where it was
// and nothing is put anywhere else (not in the current folder either).
TEST(Platform, TrashMakesItsFoldersAndHasNoFallback) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedCwd = QDir::currentPath();
    const QString cwd = tmp.filePath("cwd");
    QDir().mkpath(cwd);
    // The current folder is moved into an empty folder so each case can check that nothing landed
    // there as a fallback.
    QDir::setCurrent(cwd);
    ASSERT_TRUE(kvtest::writeAll(tmp.filePath("not-a-folder"), "x"));

    struct Case {
        const char* name;
        QString dataHome;       // XDG_DATA_HOME
        QStringList madeBefore; // folders made before, relative to tmp
        // An empty trash means moveToTrash must fail and leave the file where it was.
        QString trash;          // where the trash is; empty: it cannot be made
    };
    const Case cases[] = {
        {"no trash yet", tmp.filePath("a"), {}, tmp.filePath("a/Trash")},
        {"no data folder yet", tmp.filePath("b/deep/er"), {}, tmp.filePath("b/deep/er/Trash")},
        {"trash without info", tmp.filePath("c"), {"c/Trash/files"}, tmp.filePath("c/Trash")},
        {"relative XDG_DATA_HOME", "relative", {}, tmp.filePath("home/.local/share/Trash")},
        {"data folder is a file", tmp.filePath("not-a-folder"), {}, {}},
        {"trash folder is a file", tmp.filePath("e"), {}, {}},
    };
    // With a relative XDG_DATA_HOME the trash is expected under HOME/.local/share/Trash, so HOME
    // is set inside tmp.
    qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : c.madeBefore)
            QDir().mkpath(tmp.filePath(f));
        // For this case a plain file sits where the Trash folder would go, under a data folder
        // that does exist.
        if (QLatin1String(c.name) == QLatin1String("trash folder is a file")) {
            QDir().mkpath(tmp.filePath("e"));
            ASSERT_TRUE(kvtest::writeAll(tmp.filePath("e/Trash"), "x"));
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(c.dataHome));
        // Each case gets its own numbered folder, such as music/1/, so the song paths never
        // collide. The name holds a blank and a percent sign to test encoding in the info file.
        const QString song = tmp.filePath(QStringLiteral("music/%1/A song 100%.mp3").arg(++n));
        QDir().mkpath(QFileInfo(song).path());
        ASSERT_TRUE(kvtest::writeAll(song, "audio"));

        const bool moved = moveToTrash(song);
        EXPECT_EQ(moved, !c.trash.isEmpty());
        EXPECT_EQ(QFile::exists(song), c.trash.isEmpty());
        if (!c.trash.isEmpty()) {
            EXPECT_EQ(kvtest::readAll(c.trash + "/files/A song 100%.mp3"), "audio");
            const QByteArray info = kvtest::readAll(c.trash + "/info/A song 100%.mp3.trashinfo");
            // The Path line has the folder percent-encoded with '/' left as it is, then the name
            // with the blank as %20 and '%' as %25. For example, "A song 100%.mp3" becomes
            // "A%20song%20100%25.mp3".
            EXPECT_TRUE(
                info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFileInfo(song).path(), "/") +
                                "/A%20song%20100%25.mp3\nDeletionDate="))
                << info.constData();
            // A second file of the name gets a name of its own.
            ASSERT_TRUE(kvtest::writeAll(song, "again"));
            ASSERT_TRUE(moveToTrash(song));
            // Two entries in both files and info show that the second move did not overwrite the
            // first.
            EXPECT_EQ(QDir(c.trash + "/files").entryList(QDir::Files).size(), 2);
            EXPECT_EQ(QDir(c.trash + "/info").entryList(QDir::Files).size(), 2);
        }
        // Hidden entries are included, so even a dot-folder made as a fallback would fail the
        // test.
        EXPECT_TRUE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    QDir::setCurrent(savedCwd);
    qputenv("HOME", savedHome);
    qputenv("XDG_DATA_HOME", savedData);
}
