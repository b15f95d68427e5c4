#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kv::platform {

QString programName() {
    return QStringLiteral("korvalune");
}

QString withSlash(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder;
    return folder + u'/';
}

QString executableFolder() {
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return withSlash(dir);
}

QString userDataFolder() {
    // AppDataLocation depends on the application name; fix it to the
    // program's name so both executables agree.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = withSlash(base) + programName() + u'/';
    QDir().mkpath(folder);
    return folder;
}

QString dataFolder(const QString& exeFolder) {
    const QString folder = withSlash(exeFolder.isEmpty() ? executableFolder() : exeFolder);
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
    return ok ? folder : userDataFolder();
}

QString InstanceName(const QString& folder) {
    QString name = folder;
    name.remove(u'\\').remove(u'/').remove(u':').remove(u' ');
    return name;
}

} // namespace kv::platform
