#include "platform/SecretStore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kv::platform {

std::optional<QString> MemorySecretStore::read(const QString& key) {
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool MemorySecretStore::write(const QString& key, const QString& value) {
    m_values[key] = value;
    return true;
}

bool MemorySecretStore::remove(const QString& key) {
    m_values.erase(key);
    return true;
}

namespace {

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service) : m_service(std::move(service)) {}

    bool persistent() const override { return true; }

    std::optional<QString> read(const QString& key) override {
        QKeychain::ReadPasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setKey(key);
        if (!run(job))
            return std::nullopt;
        return job.textData();
    }

    bool write(const QString& key, const QString& value) override {
        QKeychain::WritePasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setKey(key);
        job.setTextData(value);
        return run(job);
    }

    bool remove(const QString& key) override {
        QKeychain::DeletePasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setKey(key);
        run(job);
        return true;
    }

    // A job run to its end, at most five seconds.
    static bool run(QKeychain::Job& job) {
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        return finished && job.error() == QKeychain::NoError;
    }

private:
    QString m_service;
};

} // namespace

std::unique_ptr<SecretStore> makeSecretStore(const QString& service) {
    // Without a session bus there is no keychain service to ask.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return std::make_unique<MemorySecretStore>();
    auto keychain = std::make_unique<KeychainSecretStore>(service);
    // A probe write tells whether a service really answers.
    if (!keychain->write(QStringLiteral("probe"), QStringLiteral("1")))
        return std::make_unique<MemorySecretStore>();
    keychain->remove(QStringLiteral("probe"));
    return keychain;
}

} // namespace kv::platform
