#pragma once

#include <QString>

#include <functional>

namespace kv::ui {

// What the application-wide error handler does with an error nothing else
// caught, by its lower-cased message.
enum class ErrorAction {
    Drop,        // "runtime error" / "access violation": dropped silently
    CodecAdvice, // "codec!": the player's codec advice
    StatusPanel, // anything else: into the first status panel
};

ErrorAction classifyApplicationError(const QString& loweredMessage);

// The main window installs the handler; it receives the lower-cased message
// with its action. No handler: errors go to the program log only.
using ApplicationErrorHandler = std::function<void(const QString& loweredMessage, ErrorAction action)>;
void setApplicationErrorHandler(ApplicationErrorHandler handler);

// Hands an uncaught error to the handler. A report made while the previous
// one is still being handled is ignored.
void reportApplicationError(const QString& message);

} // namespace kv::ui
