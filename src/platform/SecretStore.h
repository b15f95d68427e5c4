#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace kv::platform {

// Where passwords live: never in the settings file.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Whether secrets outlive the process.
    virtual bool persistent() const = 0;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual bool write(const QString& key, const QString& value) = 0;
    virtual bool remove(const QString& key) = 0;
};

// Secrets held for this run only: the store used where no keychain service
// runs (tests, the command line on a headless machine).
class MemorySecretStore final : public SecretStore {
public:
    bool persistent() const override { return false; }
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    std::map<QString, QString> m_values;
};

// The desktop's keychain when a service answers; otherwise the in-memory
// store. The keychain is asked (and the desktop module loaded) when the first
// secret is read or written, not before. `service` names the program's
// entries in the keychain.
std::unique_ptr<SecretStore> makeSecretStore(const QString& service);

} // namespace kv::platform
