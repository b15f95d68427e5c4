// Process entry of the desktop program.
#include "desktop/DesktopServices.h"
#include "platform/AppPaths.h"
#include "platform/SingleInstance.h"
#include "platform/TimeZone.h"
#include "tags/taglib/TagLibBackends.h"
#include "app/AppContext.h"
#include "app/Version.h"
#include "ui/KvApplication.h"
#include "ui/ProgramLog.h"
#include "ui/TMain1.h"

#include <QDir>
#include <QtDebug>

#include <cfenv>

int main(int argc, char** argv) {
    kv::platform::pinLocalTimeZone();
    kv::ui::KvApplication app(argc, argv);
    kv::desktop::install();
    kv::tags::InstallTagLibBackends();
    QCoreApplication::setApplicationName(kv::platform::programName());
    QCoreApplication::setApplicationVersion(kv::versionShort());

    // One running program per data folder (a portable install's own folder,
    // else the user's): a second start over the same data brings the first
    // one forward and ends at once.
    const QString folder = kv::platform::executableFolder();
    const QString dataFolder = kv::platform::dataFolder();
    kv::platform::SingleInstance single(kv::platform::InstanceName(dataFolder));
    if (!single.claim())
        return 0;

    // Floating-point exceptions stay masked (the default here; made sure).
    std::feclearexcept(FE_ALL_EXCEPT);
    // Relative names resolve in the data folder, never beside the executable.
    QDir::setCurrent(dataFolder);
    // Minimising to the tray hides the last window; only shutdown ends the
    // program.
    QApplication::setQuitOnLastWindowClosed(false);

    kv::ui::installProgramLog(dataFolder + QStringLiteral("logs/") + kv::platform::programName() +
                              QStringLiteral(".log"));
    qInfo().noquote() << "korvalune" << kv::versionFull() << "started from" << folder;
    // Writes a killed run left cut short are finished before anything else.
    kv::startEditJournal(kv::platform::dataFolder());

    auto* window = new kv::ui::TMain1;
    QObject::connect(&single, &kv::platform::SingleInstance::activateRequested, window, [window] {
        qInfo("activated");
        window->ActivateFromOtherInstance();
    });
    QObject::connect(window, &kv::ui::TMain1::shutdownFinished, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    window->show();
    app.exec();
    delete window;
    return 0;
}
