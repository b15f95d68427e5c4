#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

namespace kvtest {

QString fixturesDir() {
    const QByteArray env = qgetenv("KV_FIXTURES");
    return (env.isEmpty() ? QStringLiteral(KV_FIXTURES_DIR) : QString::fromLocal8Bit(env)) + u'/';
}

QString binDir() {
    return QStringLiteral(KV_BIN_DIR) + u'/';
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QString copyFixture(const QTemporaryDir& dir, const QString& name) {
    const QString target = dir.filePath(QFileInfo(name).fileName());
    QFile::remove(target);
    QFile::copy(fixturesDir() + name, target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

} // namespace kvtest
