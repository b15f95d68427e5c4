#include "platform/DesktopModule.h"

#include "platform/Modules.h"
#include "platform/SecretStore.h"

#include <QUrl>

#include <atomic>
#include <cstdio>
#include <mutex>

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

void load() {
    using Entry = DesktopModule* (*)();
    const auto entry =
        reinterpret_cast<Entry>(loadModuleEntry("korvalune-desktop.so", "korvalune_desktop_module", g_problem));
    if (DesktopModule* module = entry ? entry() : nullptr) {
        g_loaded = module;
        return;
    }
    // An entry that is missing or returns null, with no reason given, gets this message.
    if (g_problem.isEmpty())
        g_problem = QStringLiteral("korvalune-desktop.so is not a Korvalune desktop module");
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
