/*
 * Runs the update check. It fetches a version text, asks the user, downloads the program and its
 * signature, verifies them with libsodium, saves the program beside the executable and starts the
 * upgrader. The caller supplies window enabling, program start and window closing as hooks, and
 * each hook is checked for being set before use. The window is disabled only after the user
 * agrees, and every failure path after that re-enables it before showing its message.
 */
#include "app/UpdateCheck.h"

#include "app/AppContext.h"
#include "app/HttpClient.h"
#include "app/Settings.h"
#include "app/Version.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sodium.h>

namespace kv {

namespace {

QByteArray decodeKey(const QString& text) {
    const QByteArray t = text.trimmed().toLatin1();
    // Text of 64 characters is tried as hexadecimal first. It is read as Base64 only when that
    // does not yield 32 bytes.
    if (t.size() == 64) {
        const QByteArray hex = QByteArray::fromHex(t);
        if (hex.size() == 32)
            return hex;
    }
    const auto b64 = QByteArray::fromBase64Encoding(t, QByteArray::AbortOnBase64DecodingErrors);
    if (b64 && b64.decoded.size() == 32)
        return b64.decoded;
    return {};
}

QByteArray decodeSignature(const QByteArray& sig) {
    // A 64-byte input is taken as raw bytes. Base64 text for 64 bytes is 88 characters long, so
    // the two forms cannot be confused.
    if (sig.size() == crypto_sign_BYTES)
        return sig;
    const auto b64 = QByteArray::fromBase64Encoding(sig.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (b64 && b64.decoded.size() == crypto_sign_BYTES)
        return b64.decoded;
    return {};
}

} // namespace

bool verifySignature(const QByteArray& data, const QByteArray& signature, const QString& publicKey) {
    // libsodium must initialize before any other call. Repeated calls return a non-negative value,
    // so only a negative result is a failure.
    if (sodium_init() < 0)
        return false;
    const QByteArray key = decodeKey(publicKey);
    const QByteArray sig = decodeSignature(signature);
    // The verify call reads fixed-length key and signature buffers, so their sizes are checked
    // before the pointers are passed.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

UpdateCheck::UpdateCheck(Settings& settings, HttpClient& http, Hooks hooks)
    : m_settings(settings), m_http(http), m_hooks(std::move(hooks)) {}

QString UpdateCheck::updateBase() const {
    const QString beta = m_settings.get(keys::BetaLocation);
    if (!beta.isEmpty())
        return beta;
    if (m_settings.get(keys::Beta))
        return QString::fromLatin1(kBetaBase);
    return m_settings.get(keys::UpdateLocation);
}

UpdateCheck::Result UpdateCheck::run(bool manual, const QString& executablePath) {
    m_http.setTimeout(m_settings.get(keys::TimeOut));
    const QString base = updateBase();
    const auto body = m_http.get(QUrl(base + QStringLiteral(".txt")));
    // An automatic check stays silent when the site cannot be reached or nothing is newer. A
    // manual check goes on to report or to ask.
    if (!body && !manual)
        return Result::NoAnswer;
    const QString remote = body ? QString::fromUtf8(*body).trimmed() : QString();
    const bool newer = body && isNewerRemoteVersion(remote, versionFull());
    if (!newer && !manual)
        return Result::UpToDate;
    if (!body) {
        host().ShowCenteredMessage(QStringLiteral("The update site could not be reached!"));
        return Result::NoAnswer;
    }
    const QString question =
        newer ? QStringLiteral("A new version of Korvalune was found!\r\nDo you want to continue the upgrade?")
              : QStringLiteral("You are running the latest version!\r\nDo you want to continue the upgrade?");
    if (!host().AskYesCancel(question))
        return Result::Declined;

    if (m_hooks.setWindowEnabled)
        m_hooks.setWindowEnabled(false);
    const auto enableAgain = [this] {
        if (m_hooks.setWindowEnabled)
            m_hooks.setWindowEnabled(true);
    };
    const auto program = m_http.get(QUrl(base + QStringLiteral(".bin")));
    // The signature is fetched only when the program download succeeded.
    const auto signature = program ? m_http.get(QUrl(base + QStringLiteral(".bin.sig"))) : std::nullopt;
    if (!program || !signature) {
        enableAgain();
        host().ShowCenteredMessage(QStringLiteral("The update could not be downloaded!"));
        return Result::DownloadFailed;
    }
    if (!verifySignature(*program, *signature, m_settings.get(keys::UpdatePublicKey))) {
        enableAgain();
        host().ShowCenteredMessage(QStringLiteral("The downloaded update failed its signature check and was discarded!"));
        return Result::NotVerified;
    }
    // QSaveFile writes to a temporary file and commit() renames it, so a partly written ".uTMP"
    // never appears under that name.
    QSaveFile out(executablePath + QStringLiteral(".uTMP"));
    // A short write counts as a failure, just like a failed open or commit.
    if (!out.open(QIODevice::WriteOnly) || out.write(*program) != program->size() || !out.commit()) {
        enableAgain();
        host().ShowCenteredMessage(QStringLiteral("The update could not be saved!"));
        return Result::DownloadFailed;
    }
    // Copies the running executable's permissions and adds owner-execute so the saved file can be
    // run.
    QFile::setPermissions(executablePath + QStringLiteral(".uTMP"),
                          QFile::permissions(executablePath) | QFile::ExeOwner);
    const QString upgrader = m_settings.get(keys::Upgrader);
    // When no upgrader is named, the hook is missing or the start fails, the saved file is kept
    // and the user is told its name.
    if (upgrader.isEmpty() || !m_hooks.startProgram ||
        !m_hooks.startProgram(upgrader, {QStringLiteral("DAREV"), QStringLiteral("+AFTER_UPGRADE")})) {
        enableAgain();
        host().ShowCenteredMessage(QStringLiteral("The update was saved as %1.uTMP; no upgrader could be started.")
                                       .arg(QFileInfo(executablePath).fileName()));
        return Result::Saved;
    }
    // Reached only after the upgrader started, and the window is not re-enabled on this path.
    if (m_hooks.closeMainWindow)
        m_hooks.closeMainWindow();
    return Result::UpgraderStarted;
}

} // namespace kv
