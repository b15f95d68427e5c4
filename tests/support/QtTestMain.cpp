#include "desktop/DesktopServices.h"
#include "platform/EditJournal.h"
#include "tags/taglib/TagLibBackends.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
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
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kv::desktop::install();
    kv::tags::InstallTagLibBackends();
    watchForAbandonedDialogs(app);
    // The edit journal of the run's writes lives in a folder of its own,
    // never in the user's data folder.
    QTemporaryDir journal;
    kv::platform::setJournalFolder(journal.filePath(QStringLiteral("journal")));
    return RUN_ALL_TESTS();
}
