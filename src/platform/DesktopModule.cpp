#include "platform/DesktopModule.h"

#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <dlfcn.h>

namespace kv::platform {

namespace {

// Answers when the module cannot be loaded: nothing is a picture.
class MissingDesktop final : public DesktopModule {
public:
    QByteArray thumbnailJpeg(QIODevice&, const char*, int) override { return {}; }
    QByteArray folderPictureJpeg(QIODevice&, const char*, int) override { return {}; }
    bool canReadPicture(QIODevice&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
    std::unique_ptr<SecretStore> keychain(const QString&) override { return nullptr; }
};

DesktopModule& missingDesktop() {
    static MissingDesktop missing;
    return missing;
}

std::atomic<DesktopModule*> g_installed{nullptr};
std::once_flag g_loadOnce;
DesktopModule* g_loaded = nullptr;
QString g_problem;

const char* const kModuleName = "korvalune-desktop.so";

QStringList candidates() {
    QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString name = QString::fromLatin1(kModuleName);
    return {dir + u'/' + name, dir + QStringLiteral("/../lib/korvalune/") + name};
}

void load() {
    QStringList tried;
    for (const QString& path : candidates()) {
        tried << path;
        if (!QFileInfo(path).isFile())
            continue;
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            g_problem = QString::fromLocal8Bit(why ? why : "cannot be loaded");
            break;
        }
        using Entry = DesktopModule* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "korvalune_desktop_module"));
        if (DesktopModule* module = entry ? entry() : nullptr) {
            // The module stays loaded for the rest of the run.
            g_loaded = module;
            return;
        }
        g_problem = path + QStringLiteral(": not a Korvalune desktop module");
        break;
    }
    if (g_problem.isEmpty())
        g_problem = QStringLiteral("%1 not found (looked for %2)")
                        .arg(QString::fromLatin1(kModuleName), tried.join(QStringLiteral(", ")));
    std::fprintf(stderr, "korvalune: pictures, web links and the keychain are not available: %s\n",
                 g_problem.toLocal8Bit().constData());
}

} // namespace

void installDesktop(DesktopModule* module) { g_installed.store(module); }

DesktopModule& desktop() {
    if (DesktopModule* module = g_installed.load())
        return *module;
    std::call_once(g_loadOnce, load);
    return g_loaded ? *g_loaded : missingDesktop();
}

bool desktopAvailable() { return &desktop() != &missingDesktop(); }

} // namespace kv::platform
