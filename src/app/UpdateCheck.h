#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kv {

class HttpClient;
class Settings;

// Ed25519 detached signature check of downloaded data. `publicKey` is 32
// bytes given as 64 hexadecimal digits or Base64; `signature` is 64 raw bytes
// or their Base64 text. False for any malformed key or signature.
bool verifySignature(const QByteArray& data, const QByteArray& signature, const QString& publicKey);

// The update check: the version text at the update base plus ".txt"; when
// the user agrees, the program at the base plus ".bin", kept only after its
// signature (base plus ".bin.sig") verifies against the key held in the
// settings, saved beside the executable with ".uTMP" appended, then handed to
// the upgrader command named in the settings.
class UpdateCheck {
public:
    enum class Result {
        NoAnswer,      // the version text could not be fetched
        UpToDate,      // automatic check: nothing newer, nothing asked
        Declined,      // the user answered Cancel
        DownloadFailed,
        NotVerified,   // the download failed the signature check and was discarded
        Saved,         // the update was saved; no upgrader to start
        UpgraderStarted,
    };

    struct Hooks {
        std::function<void(bool)> setWindowEnabled;
        // Starts `program` with `arguments`; true when it started.
        std::function<bool(const QString& program, const QStringList& arguments)> startProgram;
        std::function<void()> closeMainWindow;
    };

    UpdateCheck(Settings& settings, HttpClient& http, Hooks hooks);

    // The update base address: the "Beta location" setting when it holds a
    // value, the beta address when "Beta" is on, else "Update location".
    QString updateBase() const;

    // `manual`: the menu command (asks even when nothing is newer).
    // `executablePath` names the running program; the update is saved as
    // that path plus ".uTMP".
    Result run(bool manual, const QString& executablePath);

    static constexpr const char* kBetaBase = "https://www.korvalune.org/beta/korvalune";

private:
    Settings& m_settings;
    HttpClient& m_http;
    Hooks m_hooks;
};

} // namespace kv
