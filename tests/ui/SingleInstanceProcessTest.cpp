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

void startProgram(QProcess& p, const QString& program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

    QProcess first;
    QProcess second;
    QProcess other;
    Killer killer{{&first, &second, &other}};

    startProgram(first, programA);
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logOf(folderA).contains(QLatin1String("deferred start finished")); },
                                60000))
        << logOf(folderA).toStdString();
    // Its data folder is its own folder (writable), with the settings file.
    EXPECT_TRUE(QFile::exists(folderA.filePath(QStringLiteral("korvalune.ini"))));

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
