#include "cli/Cli.h"
#include "platform/NativePath.h"
#include "platform/TimeZone.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv) {
    kv::platform::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvalune"));
    // The arguments as given: a file name that is not valid UTF-8 keeps
    // every byte (Qt's own list would turn such bytes into U+FFFD).
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << kv::platform::pathFromNative(argv[i]);
    return kv::cli::runCli(args);
}
