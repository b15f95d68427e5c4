#include "platform/FileSystem.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace kv::platform {

QString volumeRoot(const QString& path) {
    if (path.isEmpty())
        return {};
    QFileInfo fi(path);
    QString probe = fi.absoluteFilePath();
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const QStorageInfo info(probe);
    if (!info.isValid())
        return QStringLiteral("/");
    return withSlash(info.rootPath());
}

QString replaceVolumeRoot(const QString& path, const QString& fromRoot, const QString& toRoot) {
    if (fromRoot.isEmpty() || toRoot.isEmpty() || !path.startsWith(fromRoot))
        return {};
    return toRoot + path.mid(fromRoot.size());
}

bool moveToTrash(const QString& path) {
    return QFile::moveToTrash(path);
}

qint64 freeSpace(const QString& path) {
    QString probe = QFileInfo(path).absoluteFilePath();
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const QStorageInfo info(probe);
    return info.isValid() ? info.bytesAvailable() : -1;
}

void setHidden(const QString&) {}

QDateTime creationTime(const QString& path) {
    const QFileInfo fi(path);
    QDateTime t = fi.birthTime();
    if (!t.isValid())
        t = fi.metadataChangeTime();
    return t.isValid() ? t.toLocalTime() : QDateTime::currentDateTime();
}

} // namespace kv::platform
