#pragma once

#include "platform/AppPaths.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace kv::platform {

// One running program per installation folder. The first instance listens on
// a local socket named after the instance name; a later start from the same
// folder sends "activate" to it and is told to quit.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& instanceName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance of its folder (and now
    // listens); false when another one runs (it has been sent "activate").
    bool claim();

    const QString& serverName() const { return m_serverName; }

signals:
    // Another start from the same folder asked this instance to come forward.
    void activateRequested();

private:
    bool notifyRunning();

    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace kv::platform
