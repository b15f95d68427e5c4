/*
 * Checks Settings end to end: typed defaults read from its key table, text lookups by section and
 * key name, type checks when a value is set as text, and where passwords end up. Passwords go to
 * the platform secret store passed to the constructor, or nowhere when it is null. PersistentStore
 * is a map-backed store that reports itself persistent. The tests inspect the raw ini file on disk
 * to prove what was, or was not, written there.
 */
#include "app/Settings.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// A secret store that outlives the run, like a desktop keychain.
class PersistentStore final : public platform::SecretStore {
public:
    // Returning true makes this store behave like a keychain that lasts across runs, in contrast
    // to the memory store used in the last test.
    bool persistent() const override { return true; }
    // An absent key gives nullopt, so an erased password reads as missing rather than as an empty
    // string.
    std::optional<QString> read(const QString& key) override {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool write(const QString& key, const QString& value) override {
        values[key] = value;
        return true;
    }
    bool remove(const QString& key) override {
        values.erase(key);
        return true;
    }
    // The map outlives any one Settings object, which is what lets a second Settings built on the
    // same store find a password below.
    std::map<QString, QString> values;
};

} // namespace

TEST(Settings, TypedDefaults) {
    QTemporaryDir dir;
    // With no secret store and no ini file yet, every value read here comes from the defaults in
    // the key table.
    Settings s(dir.filePath("korvalune.ini"), nullptr);
    EXPECT_EQ(s.get(keys::TimeOut), 10000);
    EXPECT_EQ(s.get(keys::LastView), 1);
    EXPECT_EQ(s.get(keys::Version), "0000.00.00.0");
    EXPECT_EQ(s.get(keys::TagVersions), "1001-1001-1001111-");
    EXPECT_EQ(s.get(keys::OrganizeTemplate), "A\\ARTIST\\ALBUM\\DISC%TRACK - TITLE");
    EXPECT_EQ(s.get(keys::RenumberTemplate), "\"Track\" Track");
    EXPECT_EQ(s.get(keys::PlayerWidth), 790);
    EXPECT_TRUE(s.get(keys::LocalDirectories));
    EXPECT_FALSE(s.get(keys::AutoUpdateCheck));
    EXPECT_EQ(s.get(keys::AddScreenHeight), 300);
    EXPECT_TRUE(s.get(keys::LastDatabase).endsWith("korvalune.edb"));
    // Compares addresses, so eqKey must hand back the very key object for that band, not an equal
    // copy.
    EXPECT_EQ(&Settings::eqKey(10), &keys::Eq10);
    EXPECT_EQ(&Settings::eqKey(1), &keys::Eq1);
}

TEST(Settings, KeyTableByNameFollowsTypeRules) {
    QTemporaryDir dir;
    Settings s(dir.filePath("korvalune.ini"), nullptr);
    QString v;
    // Section and key names match whatever their letter case. Values come back as text, so a Bool
    // key reads as "1".
    ASSERT_TRUE(s.valueText("settings", "time out", v));
    EXPECT_EQ(v, "10000");
    ASSERT_TRUE(s.valueText("Look and feel", "Show milliseconds", v));
    EXPECT_EQ(v, "1");
    EXPECT_FALSE(s.valueText("Nowhere", "Nothing", v));
    EXPECT_TRUE(s.setValueText("Settings", "Time Out", "2500"));
    EXPECT_EQ(s.get(keys::TimeOut), 2500);
    // "soon" does not parse as an integer, so the set is refused and the earlier 2500 stays.
    EXPECT_FALSE(s.setValueText("Settings", "Time Out", "soon"));
    EXPECT_EQ(s.get(keys::TimeOut), 2500);
    EXPECT_TRUE(s.setValueText("Settings", "Auto update check", "true"));
    EXPECT_TRUE(s.get(keys::AutoUpdateCheck));
    // Every key of the table has a default that fits its type.
    for (const SettingKeyInfo& k : allSettingKeys()) {
        // Bool defaults are kept as integer text too, so both kinds must pass parseInteger. The
        // streamed section/key names the entry that fails.
        if (k.type == SettingKeyInfo::Type::Int || k.type == SettingKeyInfo::Type::Bool) {
            int n = 0;
            EXPECT_TRUE(IniFile::parseInteger(k.defaultText, n)) << k.section.toStdString() << "/" << k.key.toStdString();
        }
    }
}

TEST(Settings, PasswordsNeverStayInClearText) {
    QTemporaryDir dir;
    const QString file = dir.filePath("korvalune.ini");
    // Seeds the file with a clear-text password, as an older file may hold one.
    ASSERT_TRUE(kvtest::writeAll(file, "[Internet proxy]\nEnabled=1\nPassword=hunter2\n"));
    PersistentStore store;
    Settings s(file, &store);
    // An old clear-text value is accepted and moved to the secret store.
    EXPECT_EQ(s.password(keys::ProxySection), "hunter2");
    // Reading the password once moved it out of the file and into the store.
    EXPECT_FALSE(kvtest::readAll(file).contains("hunter2"));
    EXPECT_EQ(s.password(keys::ProxySection), "hunter2");
    s.setPassword(keys::ScrobblerSection, "s3cret");
    EXPECT_FALSE(kvtest::readAll(file).contains("s3cret"));
    // A fresh Settings on the same file and store still finds it, so it lives in the store and not
    // in the object.
    EXPECT_EQ(Settings(file, &store).password(keys::ScrobblerSection), "s3cret");
    s.setPassword(keys::ScrobblerSection, "");
    EXPECT_EQ(s.password(keys::ScrobblerSection), "");
    // The command line never prints a password.
    QString shown;
    // Password entries are masked as eight asterisks, not one per character: "hunter2" has seven.
    ASSERT_TRUE(s.valueText("Internet proxy", "Password", shown));
    EXPECT_EQ(shown, "********");
}

TEST(Settings, PasswordWithoutPersistentStoreIsNotKeptButNotLost) {
    QTemporaryDir dir;
    const QString file = dir.filePath("korvalune.ini");
    ASSERT_TRUE(kvtest::writeAll(file, "[Audioscrobbler]\nPassword=old\n"));
    platform::MemorySecretStore memory;
    Settings s(file, &memory);
    EXPECT_EQ(s.password(keys::ScrobblerSection), "old");
    s.setPassword(keys::ProxySection, "new");
    // The memory store keeps the new password for this Settings object, but it is never written to
    // the file.
    EXPECT_FALSE(kvtest::readAll(file).contains("new"));
    EXPECT_EQ(s.password(keys::ProxySection), "new");
    // Without any store a password is simply not kept.
    Settings none(file, nullptr);
    none.setPassword(keys::ProxySection, "x");
    // Searching for "=x" rather than "x" avoids matching other text in the file.
    EXPECT_FALSE(kvtest::readAll(file).contains("=x"));
}
