/*
 * Implements the desktop module on Qt Gui and QtKeychain. Pictures are decoded from the given
 * device and passed to the resampling and JPEG helpers, readability is checked with Qt's image
 * reader, and URLs go to the desktop. Each keychain call builds a job on the stack and runs it to
 * completion in a local event loop, for at most five seconds. services() returns one
 * function-static instance that every caller shares.
 */
#include "desktop/DesktopServices.h"

#include "desktop/Pictures.h"
#include "platform/SecretStore.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QImageReader>
#include <QTimer>
#include <QUrl>
#include <qt6keychain/keychain.h>

namespace kv::desktop {

namespace {

class KeychainSecretStore final : public platform::SecretStore {
public:
    explicit KeychainSecretStore(QString service) : m_service(std::move(service)) {}

    bool persistent() const override { return true; }

    std::optional<QString> read(const QString& key) override {
        QKeychain::ReadPasswordJob job(m_service);
        // The job is a stack object, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setKey(key);
        if (!run(job))
            return std::nullopt;
        // An empty optional means the job failed or timed out; otherwise this is the stored text.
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
        // The job's result is not checked, so removal reports success even on error or timeout.
        run(job);
        return true;
    }

    // A job run to its end, at most five seconds.
    static bool run(QKeychain::Job& job) {
        QEventLoop loop;
        bool finished = false;
        // The loop is the connection's context, so the connection ends when the loop is destroyed
        // on return.
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        // If the timer fires first, the loop quits with finished still false, so run returns
        // false.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        // A job that finishes inside start() has already set the flag; entering the loop then
        // would only wait for the timer.
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        return finished && job.error() == QKeychain::NoError;
    }

private:
    QString m_service;
};

class Services final : public platform::DesktopModule {
public:
    QByteArray thumbnailJpeg(QIODevice& device, const char* format, int side) override {
        return MakeThumbnailJpeg(LoadPicture(device, format), side);
    }

    QByteArray folderPictureJpeg(QIODevice& device, const char* format, int side) override {
        return MakeFolderJpeg(LoadPicture(device, format), side);
    }

    bool canReadPicture(QIODevice& device) override {
        QImageReader reader(&device);
        return reader.canRead();
    }

    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }

    std::unique_ptr<platform::SecretStore> keychain(const QString& service) override {
        return std::make_unique<KeychainSecretStore>(service);
    }
};

} // namespace

platform::DesktopModule& services() {
    static Services instance;
    return instance;
}

} // namespace kv::desktop
