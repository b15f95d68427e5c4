/*
 * Loads a shared module that sits beside the executable or in ../lib/korvalune with dlopen and
 * returns one exported symbol. The first candidate that is a regular file decides the outcome, and
 * any failure leaves its reason in `problem`.
 */
#include "platform/Modules.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace kv::platform {

void* loadModuleEntry(const char* fileName, const char* entry, QString& problem) {
    QString dir = QCoreApplication::applicationDirPath();
    // When Qt gives no folder, the folder of the resolved /proc/self/exe link is used instead.
    if (dir.isEmpty())
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString name = QString::fromLatin1(fileName);
    const QStringList candidates = {dir + u'/' + name, dir + QStringLiteral("/../lib/korvalune/") + name};
    for (const QString& path : candidates) {
        if (!QFileInfo(path).isFile())
            continue;
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        // A file that exists but fails to load ends the search, so the second candidate is not
        // tried.
        if (!handle) {
            const char* why = ::dlerror();
            problem = QString::fromLocal8Bit(why ? why : "cannot be loaded");
            return nullptr;
        }
        if (void* address = ::dlsym(handle, entry))
            return address;
        problem = path + QStringLiteral(": not a Korvalune module");
        return nullptr;
    }
    problem = QStringLiteral("%1 not found (looked for %2)").arg(name, candidates.join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace kv::platform
