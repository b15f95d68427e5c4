#include "platform/SecretStore.h"

#include "platform/DesktopModule.h"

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

// The keychain, asked for only when a secret is first needed: most runs of
// the command line never touch one, and the desktop libraries stay unloaded.
class DeferredSecretStore final : public SecretStore {
public:
    explicit DeferredSecretStore(QString service) : m_service(std::move(service)) {}

    bool persistent() const override { return store().persistent(); }
    std::optional<QString> read(const QString& key) override { return store().read(key); }
    bool write(const QString& key, const QString& value) override { return store().write(key, value); }
    bool remove(const QString& key) override { return store().remove(key); }

private:
    SecretStore& store() const {
        if (!m_store) {
            auto keychain = desktop().keychain(m_service);
            // A probe write tells whether a service really answers.
            if (keychain && keychain->write(QStringLiteral("probe"), QStringLiteral("1"))) {
                keychain->remove(QStringLiteral("probe"));
                m_store = std::move(keychain);
            } else {
                m_store = std::make_unique<MemorySecretStore>();
            }
        }
        return *m_store;
    }

    QString m_service;
    mutable std::unique_ptr<SecretStore> m_store;
};

} // namespace

std::unique_ptr<SecretStore> makeSecretStore(const QString& service) {
    // Without a session bus there is no keychain service to ask.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return std::make_unique<MemorySecretStore>();
    return std::make_unique<DeferredSecretStore>(service);
}

} // namespace kv::platform
