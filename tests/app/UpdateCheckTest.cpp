/*
 * Tests UpdateCheck, which reads a version text from the base address plus ".txt". When that
 * version is newer (or the check came from the menu), it asks the host whether to go on. It then
 * downloads ".bin" and its ".bin.sig" signature, checks the signature against the hex public key
 * in the settings, and writes the download beside the executable with a ".uTMP" suffix. Finally it
 * starts the upgrader and closes the main window through hooks. UpdateFixture makes a libsodium
 * key pair per test, serves canned bodies through FakeHttp, records questions through Host and
 * counts hook calls instead of acting.
 */
#include "app/AppContext.h"
#include "app/HttpClient.h"
#include "app/Settings.h"
#include "app/UpdateCheck.h"
#include "app/Version.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

using namespace kv;

namespace {

// Only URLs placed in bodies succeed; any other request fails with "not found". Every request is
// logged in order, so a test can prove nothing beyond the ".txt" was fetched.
class FakeHttp final : public HttpClient {
public:
    std::optional<QByteArray> get(const QUrl& url, QString* error) override {
        requested << url.toString();
        const auto it = bodies.find(url.toString());
        if (it == bodies.end()) {
            if (error)
                *error = "not found";
            return std::nullopt;
        }
        return it->second;
    }
    std::map<QString, QByteArray> bodies;
    QStringList requested;
};

// One flag drives both questions: yes, or Cancel for the three-way question.
class Host final : public AppHost {
public:
    void ShowCenteredMessage(const QString& t) override { messages << t; }
    bool AskYesNo(const QString& t) override {
        asked << t;
        return yes;
    }
    Answer AskYesNoCancel(const QString& t) override {
        asked << t;
        return yes ? Yes : Cancel;
    }
    QStringList asked, messages;
    bool yes = true;
};

struct UpdateFixture : ::testing::Test {
    QTemporaryDir dir;
    // Built on a path in the temporary folder, so each test starts from defaults.
    Settings settings{dir.filePath("korvalune.ini"), nullptr};
    FakeHttp http;
    Host host;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    QStringList started;
    int enabledChanges = 0;
    bool closed = false;
    const QString base = "https://updates.test/korvalune";
    // The explicit length of 19 keeps the embedded zero byte and the byte after it; without the
    // size the text would end at the zero.
    const QByteArray program = QByteArray("new program bytes\x00\x01", 19);

    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // A new key pair every test. The public half goes into the settings as hex text and the
        // secret half stays here for sign().
        crypto_sign_keypair(pk, sk);
        settings.set(keys::UpdateLocation, base);
        settings.set(keys::UpdatePublicKey,
                     QString::fromLatin1(QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toHex()));
        settings.set(keys::Upgrader, "/opt/upgrader");
        // The host is global. TearDown clears it so no later test reaches this fixture's destroyed
        // Host.
        setHost(&host);
    }
    void TearDown() override { setHost(nullptr); }

    // Produces the raw detached signature of crypto_sign_BYTES over the whole byte array.
    QByteArray sign(const QByteArray& data) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), sk);
        return QByteArray(reinterpret_cast<char*>(sig), sizeof sig);
    }
    // Each call builds a new UpdateCheck over the fixture's settings and HTTP. The hooks only
    // record calls, and startProgram reports success.
    UpdateCheck make() {
        UpdateCheck::Hooks hooks;
        hooks.setWindowEnabled = [this](bool) { ++enabledChanges; };
        hooks.startProgram = [this](const QString& p, const QStringList& a) {
            started << p << a;
            return true;
        };
        hooks.closeMainWindow = [this] { closed = true; };
        return UpdateCheck(settings, http, hooks);
    }
    QString exe() const { return dir.filePath("korvalune"); }
};

} // namespace

TEST_F(UpdateFixture, NewerVersionDownloadedVerifiedAndHandedOver) {
    // The trailing newline after the version text is tolerated.
    http.bodies[base + ".txt"] = "99.00.00.0\n";
    http.bodies[base + ".bin"] = program;
    // Here the signature is served as Base64 text.
    http.bodies[base + ".bin.sig"] = sign(program).toBase64();
    EXPECT_EQ(make().run(false, exe()), UpdateCheck::Result::UpgraderStarted);
    EXPECT_EQ(host.asked,
              QStringList{"A new version of Korvalune was found!\r\nDo you want to continue the upgrade?"});
    EXPECT_EQ(kvtest::readAll(exe() + ".uTMP"), program);
    // The upgrader path comes from the Upgrader setting, followed by these two arguments.
    EXPECT_EQ(started, (QStringList{"/opt/upgrader", "DAREV", "+AFTER_UPGRADE"}));
    EXPECT_TRUE(closed);
}

TEST_F(UpdateFixture, TamperedDownloadIsDiscarded) {
    http.bodies[base + ".txt"] = "99.00.00.0";
    QByteArray tampered = program;
    // Changing one byte makes the signature over the original program fail, so the file is not
    // kept and nothing is started.
    tampered[0] = 'N';
    http.bodies[base + ".bin"] = tampered;
    http.bodies[base + ".bin.sig"] = sign(program);
    EXPECT_EQ(make().run(false, exe()), UpdateCheck::Result::NotVerified);
    EXPECT_FALSE(QFile::exists(exe() + ".uTMP"));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_FALSE(closed);
    // Two hook calls: the window is disabled for the download and enabled again after the failed
    // check.
    EXPECT_EQ(enabledChanges, 2) << "disabled during the download, enabled again";
}

TEST_F(UpdateFixture, MissingKeyMeansNothingVerifies) {
    // With an empty key nothing verifies, even for a check started from the menu.
    settings.set(keys::UpdatePublicKey, "");
    http.bodies[base + ".txt"] = "99.00.00.0";
    http.bodies[base + ".bin"] = program;
    http.bodies[base + ".bin.sig"] = sign(program);
    EXPECT_EQ(make().run(true, exe()), UpdateCheck::Result::NotVerified);
    EXPECT_FALSE(QFile::exists(exe() + ".uTMP"));
}

TEST_F(UpdateFixture, AutomaticCheckIsSilentWhenNothingIsNewer) {
    http.bodies[base + ".txt"] = "99.00.00"; // three parts: never newer
    EXPECT_EQ(make().run(false, exe()), UpdateCheck::Result::UpToDate);
    EXPECT_TRUE(host.asked.isEmpty());
    // Only the version text was fetched: no download is attempted when nothing is newer.
    EXPECT_EQ(http.requested, QStringList{base + ".txt"});
}

TEST_F(UpdateFixture, MenuCommandAsksEvenWhenUpToDate) {
    // The remote version equals the running one. A menu check still asks, and "no" ends it as
    // Declined.
    http.bodies[base + ".txt"] = versionFull().toLatin1();
    host.yes = false;
    EXPECT_EQ(make().run(true, exe()), UpdateCheck::Result::Declined);
    EXPECT_EQ(host.asked,
              QStringList{"You are running the latest version!\r\nDo you want to continue the upgrade?"});
}

TEST_F(UpdateFixture, BaseAddressOverrides) {
    // UpdateLocation is used by default; the Beta switch changes to kBetaBase, and a BetaLocation
    // overrides that.
    EXPECT_EQ(make().updateBase(), base);
    settings.set(keys::Beta, true);
    EXPECT_EQ(make().updateBase(), UpdateCheck::kBetaBase);
    settings.set(keys::BetaLocation, "https://beta.test/k");
    EXPECT_EQ(make().updateBase(), "https://beta.test/k");
}

TEST(Signature, RejectsMalformedKeysAndSignatures) {
    // Arguments are data, signature bytes and the public key as hex text. An empty key and a
    // five-byte signature each fail.
    EXPECT_FALSE(verifySignature("data", QByteArray(64, 'x'), ""));
    EXPECT_FALSE(verifySignature("data", "short", QString(64, 'a')));
    EXPECT_FALSE(verifySignature("data", QByteArray(64, '\0'), QString(64, '0')));
}
