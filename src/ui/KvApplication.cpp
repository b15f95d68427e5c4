/*
 * Wraps every event delivery so that an escaping exception is reported instead of ending the
 * program.
 */
#include "ui/KvApplication.h"

#include "ui/BusyInput.h"
#include "ui/ErrorHandler.h"

#include <exception>

namespace kv::ui {

KvApplication::KvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        const bool result = QApplication::notify(receiver, event);
        closeOnUnhandledEscape(receiver, event, m_main);
        return result;
    } catch (const std::exception& e) {
        reportApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportApplicationError(QStringLiteral("Unknown error"));
    }
    // After a caught exception the event counts as not handled.
    return false;
}

} // namespace kv::ui
