#include "desktop/DesktopServices.h"
#include "platform/AppPaths.h"
#include "platform/EditJournal.h"
#include "tags/taglib/TagLibBackends.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A modal dialog that nobody answers would hold a test until its time-out.
// One left open for this long fails the running test, names its text and is
// closed, so the test goes on to its end.
constexpr int kAbandonedDialogMs = 20000;

void watchForAbandonedDialogs(QApplication& app) {
    auto* timer = new QTimer(&app);
    auto seen = std::make_shared<QPointer<QWidget>>();
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, &app, [seen, since] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != seen->data()) {
            *seen = modal;
            since->start();
            return;
        }
        if (!modal || since->elapsed() < kAbandonedDialogMs)
            return;
        QString text = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            text = box->text();
        std::fprintf(stderr, "a modal dialog was left open: %s\n", qPrintable(text));
        ADD_FAILURE() << "a modal dialog was left open: " << text.toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        *seen = nullptr;
    });
    timer->start(500);
}

} // namespace

int main(int argc, char** argv) {
    // The test run's environment may not reach every test: no screen and no
    // sound card are needed either way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    // The user's own data, settings and trash are never touched, and no
    // test depends on them: the per-user folders of the run are one
    // temporary folder, removed at the end (the programs the tests start
    // inherit them).
    QTemporaryDir userFolders(QDir::tempPath() + QStringLiteral("/kv-test-home-XXXXXX"));
    if (!userFolders.isValid()) {
        std::fprintf(stderr, "no temporary folder for the run's data folders\n");
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(userFolders.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userFolders.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(userFolders.filePath(QStringLiteral("cache"))));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // What a build's bin folder holds (a settings file, a library left
    // there) reaches no test: the program's own folder is an empty one.
    QDir().mkpath(userFolders.filePath(QStringLiteral("bin")));
    kv::platform::setExecutableFolderForTests(userFolders.filePath(QStringLiteral("bin")));
    kv::desktop::install();
    kv::tags::InstallTagLibBackends();
    watchForAbandonedDialogs(app);
    // The edit journal of the run's writes lives in a folder of its own,
    // never in the user's data folder.
    QTemporaryDir journal;
    kv::platform::setJournalFolder(journal.filePath(QStringLiteral("journal")));
    return RUN_ALL_TESTS();
}
