#include "cli/Cli.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/TimeZone.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

// Qt makes a relative name absolute through the encoded form, which loses
// the bytes of a name (or of the current folder) that is not valid UTF-8.
// Such a relative name of an existing file or folder is made absolute here.
QString absoluteIfNeeded(const QString& arg) {
    if (arg.isEmpty() || arg.startsWith(u'/') || arg.startsWith(u'-'))
        return arg;
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return arg;
        buffer.resize(buffer.size() * 2);
    }
    const QString cwd = kv::platform::pathFromNative(buffer.data());
    if (!kv::platform::hasEscapedBytes(arg) && !kv::platform::hasEscapedBytes(cwd))
        return arg;
    const QString absolute = QDir::cleanPath(cwd + u'/' + arg);
    return kv::platform::fileExists(absolute) ? absolute : arg;
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvalune"));
    // The arguments as given: a file name that is not valid UTF-8 keeps
    // every byte (Qt's own list would turn such bytes into U+FFFD).
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << absoluteIfNeeded(kv::platform::pathFromNative(argv[i]));
    return kv::cli::runCli(args);
}
