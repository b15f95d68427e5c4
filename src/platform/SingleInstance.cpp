#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace kv::platform {

SingleInstance::SingleInstance(const QString& instanceName, QObject* parent) : QObject(parent) {
    // Socket names are file names in the runtime folder; keep them short and
    // free of odd characters while still unique per folder and user.
    const QByteArray hash = QByteArray::number(qHash(instanceName), 16);
    m_serverName = QStringLiteral("korvalune-%1-%2").arg(QString::fromLatin1(hash)).arg(instanceName.right(40));
    m_serverName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notifyRunning() {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("activate\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(runtime + u'/' + m_serverName + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(200)) {
        // Another instance holds the folder; a stale lock of a dead process
        // is removed by QLockFile itself.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (notifyRunning())
                return false;
            QThread::msleep(100);
        }
        return false;
    }
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        return true; // still the only instance; it just cannot be called
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                const QByteArray msg = s->readAll();
                if (msg.startsWith("activate"))
                    emit activateRequested();
                s->disconnectFromServer();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

} // namespace kv::platform
