/*
 * Desktop implementation of the core's AppHost interface. Every message and question goes through
 * runBox, which builds a modal QMessageBox titled "korvalune" on the main window, places it by the
 * centred-message rule and then repaints the grids. Each grid hook is an optional callback that is
 * skipped when empty. FlushInput hands the busy filter and the album grid's viewport to
 * FlushPendingInput.
 */
#include "ui/QtAppHost.h"

#include "ui/BusyInput.h"
#include "ui/MessagePlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace kv::ui {

QtAppHost::QtAppHost(QWidget* mainWindow, BusyInputFilter* filter, GridHooks hooks)
    : m_main(mainWindow), m_filter(filter), m_hooks(std::move(hooks)) {}

void QtAppHost::PumpMessages() {
    kv::ui::PumpMessages();
}

QPoint QtAppHost::placementFor(const QString& text) const {
    // Without a main window the origin is returned.
    if (!m_main)
        return {};
    return centredMessagePosition(m_main->frameGeometry(), m_main->font(), text);
}

int QtAppHost::runBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, QStringLiteral("korvalune"), displayText(text), buttons, m_main);
    box.setDefaultButton(defaultButton);
    // A hidden main window leaves the box at Qt's default placement.
    if (m_main && m_main->isVisible()) {
        // Placed before it is shown, so the dialog keeps this position.
        box.move(placementFor(text));
    }
    // exec blocks in a nested event loop until a button or closing the box ends it.
    const int result = box.exec();
    if (m_hooks.repaint)
        m_hooks.repaint();
    return result;
}

void QtAppHost::ShowCenteredMessage(const QString& text) {
    runBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtAppHost::AskYesNo(const QString& text) {
    // No is the default, so Enter alone answers no.
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

AppHost::Answer QtAppHost::AskYesNoCancel(const QString& text) {
    // Anything other than Yes or No, such as closing the box, becomes Cancel.
    switch (runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                   QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        return Cancel;
    }
}

bool QtAppHost::AskYesCancel(const QString& text) {
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Yes;
}

bool QtAppHost::IsApplicationActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtAppHost::IsTerminating() {
    // True once the application object has begun shutting down.
    return QCoreApplication::closingDown();
}

void QtAppHost::FlushInput() {
    // An empty dragGrid hook means no drag is ended. With a null filter, only the drag release is
    // sent.
    FlushPendingInput(m_filter, m_hooks.dragGrid ? m_hooks.dragGrid() : nullptr);
}

void QtAppHost::EndGridUpdates() {
    if (m_hooks.endUpdates)
        m_hooks.endUpdates();
}

void QtAppHost::BeginGridUpdates() {
    if (m_hooks.beginUpdates)
        m_hooks.beginUpdates();
}

} // namespace kv::ui
