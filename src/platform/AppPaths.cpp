/*
 * Finds the folders the program works from. One is the executable's folder, which tests can
 * override. The other is the data folder: the executable's folder only for a portable install, and
 * otherwise a per-user folder under the XDG data location. withSlash makes every folder returned
 * end in a separator.
 */
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::platform {

QString programName() {
    return QStringLiteral("korvalune");
}

QString withSlash(const QString& folder) {
    // An empty folder stays empty. A trailing backslash also counts as a separator, so "C:\x\" is
    // left alone.
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder;
    return folder + u'/';
}

namespace {

QString& executableFolderOverride() {
    // Holds the test override for the life of the process; empty means none is set.
    static QString folder;
    return folder;
}

} // namespace

void setExecutableFolderForTests(const QString& folder) {
    executableFolderOverride() = folder;
}

QString executableFolder() {
    if (!executableFolderOverride().isEmpty())
        return withSlash(executableFolderOverride());
    // Without a QCoreApplication instance the application path is not asked for, and the current
    // folder is used instead.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return withSlash(dir);
}

QString userDataFolder() {
    // Named after the program, not the application name, so both executables
    // agree; a relative XDG_DATA_HOME is not valid and is ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = withSlash(QDir::cleanPath(base)) + programName() + u'/';
    QDir().mkpath(folder);
    return folder;
}

namespace {

// Whether a file can be created, written and deleted in the folder.
bool writableFolder(const QString& folder) {
    // The probe file is removed on success, and also on failure if it was created.
    const QString probe = folder + programName() + QStringLiteral(".tmp");
    QFile f(probe);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok)
        ok = f.write("Korvalune readonly test\r\n") > 0;
    if (f.isOpen())
        f.close();
    if (ok)
        ok = QFile::remove(probe);
    else if (QFile::exists(probe))
        QFile::remove(probe);
    return ok;
}

} // namespace

QString dataFolder(const QString& exeFolder) {
    const QString folder = withSlash(exeFolder.isEmpty() ? executableFolder() : exeFolder);
    const bool portable = QFileInfo(folder + programName() + QStringLiteral(".ini")).isFile();
    // writableFolder only runs when the settings file is present, because && stops at the first
    // false operand.
    return portable && writableFolder(folder) ? folder : userDataFolder();
}

QString InstanceName(const QString& folder) {
    QString name = folder;
    name.remove(u'\\').remove(u'/').remove(u':').remove(u' ');
    return name;
}

} // namespace kv::platform
