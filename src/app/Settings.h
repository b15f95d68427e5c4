#pragma once

#include "app/IniFile.h"

#include <QString>

#include <memory>
#include <vector>

namespace kv::platform {
class SecretStore;
}

namespace kv {

namespace keys {
struct IntKey {
    const char* section;
    const char* key;
    int def;
};
struct BoolKey {
    const char* section;
    const char* key;
    bool def;
};
struct StrKey {
    const char* section;
    const char* key;
    const char* def;
};
#define KV_INT(id, s, k, d) inline constexpr IntKey id{s, k, d};
#define KV_BOOL(id, s, k, d) inline constexpr BoolKey id{s, k, d};
#define KV_STR(id, s, k, d) inline constexpr StrKey id{s, k, d};
#include "app/SettingsKeys.def"
#undef KV_INT
#undef KV_BOOL
#undef KV_STR

// The two sections whose "Password" key is kept in the secret store.
inline constexpr const char* ProxySection = "Internet proxy";
inline constexpr const char* ScrobblerSection = "Audioscrobbler";
} // namespace keys

// One known key, for look-ups by name (the command line).
struct SettingKeyInfo {
    enum class Type { Int, Bool, String, Password };
    QString section;
    QString key;
    Type type;
    QString defaultText; // the default as the file would hold it
};
const std::vector<SettingKeyInfo>& allSettingKeys();
const SettingKeyInfo* findSettingKey(const QString& section, const QString& key);

// The settings store: the settings file read at each use with the key's
// default, written at once; passwords in the secret store.
class Settings {
public:
    // `fileName`: the settings file; `secrets` may be null (passwords are then
    // not kept at all).
    Settings(const QString& fileName, platform::SecretStore* secrets);

    IniFile& file() { return m_file; }
    const IniFile& file() const { return m_file; }

    int get(const keys::IntKey& k) const { return m_file.readInteger(k.section, k.key, k.def); }
    bool get(const keys::BoolKey& k) const { return m_file.readBool(k.section, k.key, k.def); }
    QString get(const keys::StrKey& k) const;
    void set(const keys::IntKey& k, int v) { m_file.writeInteger(k.section, k.key, v); }
    void set(const keys::BoolKey& k, bool v) { m_file.writeBool(k.section, k.key, v); }
    void set(const keys::StrKey& k, const QString& v) { m_file.writeString(k.section, k.key, v); }
    bool exists(const keys::IntKey& k) const { return m_file.valueExists(k.section, k.key); }
    bool exists(const keys::StrKey& k) const { return m_file.valueExists(k.section, k.key); }
    void remove(const keys::IntKey& k) { m_file.deleteKey(k.section, k.key); }
    void remove(const keys::StrKey& k) { m_file.deleteKey(k.section, k.key); }

    // The value the program would use for a key given by name: the stored
    // value by the key's type rules, or its default. Unknown keys give the
    // stored text. False when the key is unknown and not stored.
    bool valueText(const QString& section, const QString& key, QString& out) const;
    // Stores a value given as text for a key given by name; a password goes
    // to the secret store. False when the value does not fit the key's type.
    bool setValueText(const QString& section, const QString& key, const QString& value);

    // Passwords of the "Internet proxy" and "Audioscrobbler" sections. The
    // settings file holds only a marker; a clear-text value found in an older
    // file is read once and moved into the secret store.
    QString password(const QString& section);
    void setPassword(const QString& section, const QString& value);

    // The Equaliser slider keys "Eq1" … "Eq10" by number.
    static const keys::IntKey& eqKey(int band);

    // Numbered lists.
    QStringList list(const QString& section, int count, bool twoDigits = false) const {
        return m_file.readNumberedList(section, count, twoDigits);
    }
    void setList(const QString& section, const QStringList& values, bool twoDigits = false) {
        m_file.writeNumberedList(section, values, twoDigits);
    }

    void flush() { m_file.flush(); }

    // Where the library file of a new data folder goes: the folder of the
    // settings file (the data folder) plus the program's name with ".edb".
    QString defaultLibraryFile() const;

    static constexpr const char* kSecretMarker = "{secret store}";

private:
    QString secretKey(const QString& section) const;

    IniFile m_file;
    platform::SecretStore* m_secrets;
};

} // namespace kv
