/*
 * Sorts uncaught error messages and passes them, after logging, to the one installed handler kept
 * in file-level state. A guard flag turns away reports that arrive while one is still being
 * handled.
 */
#include "ui/ErrorHandler.h"

#include <QtDebug>

namespace kv::ui {

namespace {
ApplicationErrorHandler g_handler;
bool g_inHandler = false;
} // namespace

ErrorAction classifyApplicationError(const QString& lowered) {
    if (lowered.contains(QLatin1String("runtime error")) || lowered.contains(QLatin1String("access violation")))
        return ErrorAction::Drop;
    // Unlike the substring tests above, this needs the whole message, trimmed: "  codec!\n"
    // matches, "codec! x" does not.
    if (lowered.trimmed() == QLatin1String("codec!"))
        return ErrorAction::CodecAdvice;
    return ErrorAction::StatusPanel;
}

void setApplicationErrorHandler(ApplicationErrorHandler handler) {
    g_handler = std::move(handler);
}

void reportApplicationError(const QString& message) {
    if (g_inHandler)
        return;
    g_inHandler = true;
    const QString lowered = message.toLower();
    const ErrorAction action = classifyApplicationError(lowered);
    qWarning().noquote() << "uncaught error:" << lowered;
    if (g_handler) {
        try {
            g_handler(lowered, action);
        } catch (...) {
            // The handler is the last resort; nothing to hand a failure to.
        }
    }
    // The guard clears whether the handler returned or threw, so the next report is handled again.
    g_inHandler = false;
}

} // namespace kv::ui
