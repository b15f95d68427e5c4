#include "cli/Cli.h"
#include "platform/TimeZone.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv) {
    kv::platform::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvalune"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return kv::cli::runCli(args);
}
