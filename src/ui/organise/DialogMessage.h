#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kv::ui {

// Shows a message box centred over `over` (a dialog of this folder). Tests
// replace the handler to see the texts without a modal box.
void showDialogMessage(QWidget* over, const QString& text);
using DialogMessageHandler = std::function<void(QWidget* over, const QString& text)>;
void setDialogMessageHandler(DialogMessageHandler handler);

} // namespace kv::ui
