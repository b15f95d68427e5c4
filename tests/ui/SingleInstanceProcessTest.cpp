// One running program per installation folder, with real processes: two
// copies of the built program in two folders, started three times.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

QString installCopy(const QTemporaryDir& dir) {
    const QString source = kvtest::binDir() + QStringLiteral("korvalune");
    const QString target = dir.filePath(QStringLiteral("korvalune"));
    if (!QFile::copy(source, target))
        return {};
    QFile::setPermissions(target, QFile::permissions(source) | QFile::ExeOwner);
    return target;
}

QString logOf(const QTemporaryDir& dir) {
    return QString::fromUtf8(kvtest::readAll(dir.filePath(QStringLiteral("logs/korvalune.log"))));
}

// A portable install: its folder holds the settings file.
bool makePortable(const QTemporaryDir& dir) {
    return kvtest::writeAll(dir.filePath(QStringLiteral("korvalune.ini")), "[Settings]\n");
}

void startProgram(QProcess& p, const QString& program, const QString& dataHome = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!dataHome.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No keychain service to wait for.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setProgram(program);
    p.start();
}

struct Killer {
    std::vector<QProcess*> processes;
    ~Killer() {
        for (QProcess* p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
};

} // namespace

TEST(SingleInstance, OnePerFolderAndTheSecondStartActivatesTheFirst) {
    QTemporaryDir folderA;
    QTemporaryDir folderB;
    ASSERT_TRUE(folderA.isValid() && folderB.isValid());
    const QString programA = installCopy(folderA);
    const QString programB = installCopy(folderB);
    ASSERT_FALSE(programA.isEmpty()) << "the built program is missing: " << kvtest::binDir().toStdString();
    ASSERT_FALSE(programB.isEmpty());
    ASSERT_TRUE(makePortable(folderA) && makePortable(folderB));

    QProcess first;
    QProcess second;
    QProcess other;
    Killer killer{{&first, &second, &other}};

    startProgram(first, programA);
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logOf(folderA).contains(QLatin1String("deferred start finished")); },
                                60000))
        << logOf(folderA).toStdString();
    // Its data folder is its own folder (a portable install), where the
    // library is made.
    EXPECT_TRUE(QFile::exists(folderA.filePath(QStringLiteral("korvalune.edb"))));

    // A second start from the same folder ends with 0 and brings the first
    // one forward.
    startProgram(second, programA);
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logOf(folderA).contains(QLatin1String("activated")); }, 30000))
        << logOf(folderA).toStdString();
    EXPECT_EQ(logOf(folderA).count(QLatin1String("started from")), 1) << "the second start never got going";
    EXPECT_EQ(first.state(), QProcess::Running);

    // A copy in another folder runs alongside.
    startProgram(other, programB);
    ASSERT_TRUE(other.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return logOf(folderB).contains(QLatin1String("deferred start finished")); },
                                60000))
        << logOf(folderB).toStdString();
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(logOf(folderB).contains(QLatin1String("activated")));
}

// A copy whose folder holds no settings file is no portable install: a library
// and a playlist file left beside it are neither read nor written, and its
// data folder is $XDG_DATA_HOME/korvalune.
TEST(SingleInstance, AnInstallWithoutSettingsFileKeepsItsDataInTheUserFolder) {
    QTemporaryDir install;
    QTemporaryDir home;
    ASSERT_TRUE(install.isValid() && home.isValid());
    const QString program = installCopy(install);
    ASSERT_FALSE(program.isEmpty()) << "the built program is missing: " << kvtest::binDir().toStdString();
    const QByteArray left = "not a library: left in a build folder";
    ASSERT_TRUE(kvtest::writeAll(install.filePath(QStringLiteral("korvalune.edb")), left));
    ASSERT_TRUE(kvtest::writeAll(install.filePath(QStringLiteral("korvalune.dat")), left));

    QProcess p;
    Killer killer{{&p}};
    startProgram(p, program, home.path());
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString data = home.filePath(QStringLiteral("korvalune"));
    const auto log = [&] {
        return QString::fromUtf8(kvtest::readAll(data + QStringLiteral("/logs/korvalune.log")));
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log().contains(QLatin1String("deferred start finished")); }, 60000))
        << log().toStdString();
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/korvalune.ini")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/korvalune.edb")));
    EXPECT_EQ(QDir(install.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"korvalune", "korvalune.dat", "korvalune.edb"}));
    EXPECT_EQ(kvtest::readAll(install.filePath(QStringLiteral("korvalune.edb"))), left);
    EXPECT_EQ(kvtest::readAll(install.filePath(QStringLiteral("korvalune.dat"))), left);
}
