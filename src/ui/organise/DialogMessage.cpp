/*
 * Sends dialog messages through a replaceable handler, or shows a modal information box titled
 * with the application's display name.
 */
#include "ui/organise/DialogMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace kv::ui {

namespace {
DialogMessageHandler& handler() {
    // One handler is shared by every call. While it is empty, the default box is shown.
    static DialogMessageHandler h;
    return h;
}
} // namespace

void showDialogMessage(QWidget* over, const QString& text) {
    if (handler()) {
        handler()(over, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), text, QMessageBox::Ok, over);
    box.exec();
}

void setDialogMessageHandler(DialogMessageHandler h) { handler() = std::move(h); }

} // namespace kv::ui
