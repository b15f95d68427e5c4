/*
 * Backs the typed settings keys with an INI file and a secret store. A key table is built once
 * from the same definition list as the typed keys, so callers that name a key as text (valueText,
 * setValueText) can find its type and default. Typed get and set read and write the file directly.
 * A password is held in the secret store, and the file holds only a marker in its place.
 */
#include "app/Settings.h"

#include "platform/AppPaths.h"
#include "platform/SecretStore.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace kv {

namespace {

// Expands each entry of the definition list into one row and writes its default as the file would
// hold it: an int as digits, a bool as "1" or "0", a string unchanged. The two password rows have
// no typed key, so they are added by hand with an empty default.
std::vector<SettingKeyInfo> buildKeyTable() {
    using T = SettingKeyInfo::Type;
    std::vector<SettingKeyInfo> v;
#define KV_INT(id, s, k, d) v.push_back({QStringLiteral(s), QStringLiteral(k), T::Int, QString::number(d)});
#define KV_BOOL(id, s, k, d) v.push_back({QStringLiteral(s), QStringLiteral(k), T::Bool, (d) ? "1" : "0"});
#define KV_STR(id, s, k, d) v.push_back({QStringLiteral(s), QStringLiteral(k), T::String, QStringLiteral(d)});
#include "app/SettingsKeys.def"
#undef KV_INT
#undef KV_BOOL
#undef KV_STR
    v.push_back({QString::fromLatin1(keys::ProxySection), QStringLiteral("Password"), T::Password, {}});
    v.push_back({QString::fromLatin1(keys::ScrobblerSection), QStringLiteral("Password"), T::Password, {}});
    return v;
}

} // namespace

const std::vector<SettingKeyInfo>& allSettingKeys() {
    // Built on first use and kept for the whole run, so the pointers that findSettingKey returns
    // stay valid.
    static const std::vector<SettingKeyInfo> table = buildKeyTable();
    return table;
}

// Linear search, case-insensitive on both section and key. The first matching row wins, and the
// result is null when nothing matches.
const SettingKeyInfo* findSettingKey(const QString& section, const QString& key) {
    for (const auto& k : allSettingKeys())
        if (k.section.compare(section, Qt::CaseInsensitive) == 0 && k.key.compare(key, Qt::CaseInsensitive) == 0)
            return &k;
    return nullptr;
}

Settings::Settings(const QString& fileName, platform::SecretStore* secrets)
    : m_file(fileName), m_secrets(secrets) {}

QString Settings::defaultLibraryFile() const {
    return platform::withSlash(QFileInfo(m_file.fileName()).absolutePath()) + platform::programName() +
           QStringLiteral(".edb");
}

QString Settings::get(const keys::StrKey& k) const {
    // Compares addresses, not names. Only the LastDatabase object itself gets the computed default
    // (the library file beside the settings file) instead of its static one.
    if (&k == &keys::LastDatabase)
        return m_file.readString(k.section, k.key, defaultLibraryFile());
    return m_file.readString(k.section, k.key, QString::fromUtf8(k.def));
}

const keys::IntKey& Settings::eqKey(int band) {
    static const std::array<const keys::IntKey*, 10> eq = {&keys::Eq1, &keys::Eq2, &keys::Eq3, &keys::Eq4,
                                                            &keys::Eq5, &keys::Eq6, &keys::Eq7, &keys::Eq8,
                                                            &keys::Eq9, &keys::Eq10};
    // Bands outside 1..10 are clamped, so 0 gives Eq1 and 12 gives Eq10, and at() never throws.
    return *eq.at(static_cast<std::size_t>(std::clamp(band, 1, 10) - 1));
}

bool Settings::valueText(const QString& section, const QString& key, QString& out) const {
    const SettingKeyInfo* info = findSettingKey(section, key);
    // An unknown key has no type or default, so only a stored value counts. When nothing is stored
    // the result is false and out is left unchanged.
    if (!info) {
        if (!m_file.valueExists(section, key))
            return false;
        out = m_file.readString(section, key);
        return true;
    }
    switch (info->type) {
    case SettingKeyInfo::Type::Int:
        out = QString::number(m_file.readInteger(section, key, info->defaultText.toInt()));
        break;
    case SettingKeyInfo::Type::Bool:
        out = m_file.readBool(section, key, info->defaultText == u"1") ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case SettingKeyInfo::Type::String:
        // Goes through get() so that the last-database key shows the same computed default the
        // program uses.
        if (info->section.compare(QLatin1String(keys::LastDatabase.section), Qt::CaseInsensitive) == 0 &&
            info->key.compare(QLatin1String(keys::LastDatabase.key), Qt::CaseInsensitive) == 0)
            out = get(keys::LastDatabase);
        else
            out = m_file.readString(section, key, info->defaultText);
        break;
    case SettingKeyInfo::Type::Password:
        // Never printed: only whether one is stored.
        out = const_cast<Settings*>(this)->password(section).isEmpty() ? QString() : QStringLiteral("********");
        break;
    }
    return true;
}

bool Settings::setValueText(const QString& section, const QString& key, const QString& value) {
    const SettingKeyInfo* info = findSettingKey(section, key);
    // A known key is written under the table's spelling, so "internet PROXY" updates the same
    // entry as "Internet proxy".
    const QString sec = info ? info->section : section;
    const QString k = info ? info->key : key;
    if (info) {
        int n = 0;
        switch (info->type) {
        case SettingKeyInfo::Type::Int:
            if (!IniFile::parseInteger(value, n))
                return false;
            return m_file.writeInteger(sec, k, n);
        case SettingKeyInfo::Type::Bool:
            // Accepts "true" or "false" in any case, or any integer parseInteger takes. A nonzero
            // integer stores true, so "2" gives true. Other text returns false without writing.
            if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                n = 1;
            else if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                n = 0;
            else if (!IniFile::parseInteger(value, n))
                return false;
            return m_file.writeBool(sec, k, n != 0);
        case SettingKeyInfo::Type::Password:
            // Returns true whatever setPassword did with the value.
            setPassword(sec, value);
            return true;
        case SettingKeyInfo::Type::String:
            break;
        }
    }
    return m_file.writeString(sec, k, value);
}

QString Settings::secretKey(const QString& section) const {
    return platform::InstanceName(platform::executableFolder()) + u'/' + section + QStringLiteral("/Password");
}

QString Settings::password(const QString& section) {
    const QString stored = m_file.readString(section, QStringLiteral("Password"));
    // An empty entry means no password. The marker means the value is in the secret store, and
    // without a store the marker also gives an empty result.
    if (stored.isEmpty() || stored == QLatin1String(kSecretMarker)) {
        if (stored.isEmpty() || !m_secrets)
            return {};
        return m_secrets->read(secretKey(section)).value_or(QString());
    }
    // Clear text from an older file: move it into the secret store. Where
    // the store does not outlive the run, the old value stays where it was
    // rather than being lost.
    if (m_secrets && m_secrets->persistent() && m_secrets->write(secretKey(section), stored))
        m_file.writeString(section, QStringLiteral("Password"), QLatin1String(kSecretMarker));
    return stored;
}

void Settings::setPassword(const QString& section, const QString& value) {
    if (value.isEmpty()) {
        if (m_secrets)
            m_secrets->remove(secretKey(section));
        m_file.deleteKey(section, QStringLiteral("Password"));
        return;
    }
    // With no store, or when the store write fails, the file entry is deleted instead of holding
    // the value.
    if (m_secrets && m_secrets->write(secretKey(section), value))
        m_file.writeString(section, QStringLiteral("Password"), QLatin1String(kSecretMarker));
    else
        m_file.deleteKey(section, QStringLiteral("Password")); // never in clear text
}

} // namespace kv
