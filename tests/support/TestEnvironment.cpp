/*
 * Sets up what tests run in. copyTone puts a writable copy of the tone MP3 at a path.
 * TempEnvironment installs its own host and settings as the globals and points a fresh main state
 * at its temporary folder for as long as it lives. runCli starts the korvalune-cli tool with a
 * data folder that is never the build's own.
 */
#include "support/TestEnvironment.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace kvtest {

QString copyTone(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    // Removed first, as QFile::copy will not overwrite.
    QFile::remove(path);
    QFile::copy(fixturesDir() + QStringLiteral("audio/tone.mp3"), path);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    return path;
}

TempEnvironment::TempEnvironment() {
    kv::setHost(&host);
    kv::setSettings(&settings);
    // Resets the main state so nothing from an earlier test carries over; the data folder gets a
    // trailing slash.
    kv::mainState() = kv::MainState();
    kv::mainState().FDataFolder = dir.path() + u'/';
}

TempEnvironment::~TempEnvironment() {
    // Cleared so that no global points at this object's host and settings after they are
    // destroyed.
    kv::setHost(nullptr);
    kv::setSettings(nullptr);
}

void TempEnvironment::trashInside() const {
    QDir().mkpath(dir.filePath(QStringLiteral("xdg")));
    // qputenv changes the environment of the whole process, and the destructor does not undo it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg"))));
}

CliRun runCli(const QStringList& args, const QString& trashFolder, int timeoutMs) {
    QProcess p;
    if (!trashFolder.isEmpty()) {
        QDir().mkpath(trashFolder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the started tool sees this XDG_DATA_HOME.
        env.insert(QStringLiteral("XDG_DATA_HOME"), trashFolder);
        p.setProcessEnvironment(env);
    }
    // Without a data folder of its own the tool takes the run's per-user one
    // (XDG_DATA_HOME), never the folder it was built in.
    QStringList all = args;
    // A caller's own --data-dir is kept. Otherwise, with trashFolder /t, the tool gets --data-dir
    // /t/korvalune ahead of the other arguments.
    if (!args.contains(QStringLiteral("--data-dir"))) {
        const QString home = trashFolder.isEmpty() ? qEnvironmentVariable("XDG_DATA_HOME") : trashFolder;
        all = QStringList{QStringLiteral("--data-dir"), home + QStringLiteral("/korvalune")} + args;
    }
    p.start(binDir() + QStringLiteral("korvalune-cli"), all);
    p.waitForFinished(timeoutMs);
    // A crash gives -1 in place of an exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace kvtest
