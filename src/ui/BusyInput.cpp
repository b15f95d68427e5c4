/*
 * Implements the busy-time input filter and the event-loop helpers that run with it. The filter
 * reads the shared main state's busy and stop flags and swallows input meant for the main window
 * while busy, turning an Escape press into a stop request. PumpMessages and FlushPendingInput run
 * pending events with the filter in place; FlushPendingInput switches the filter to drop all input
 * for one pass. closeOnUnhandledEscape runs after delivery and closes secondary windows on an
 * Escape nothing accepted.
 */
#include "ui/BusyInput.h"

#include "app/AppContext.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace kv::ui {

BusyInputFilter::BusyInputFilter(QWidget* mainWindow, QObject* parent) : QObject(parent), m_main(mainWindow) {}

// Tablet and touch events count as input too, so a pen or touch screen cannot reach the busy
// window either; paint, enter, leave and tool-tip events are not input and pass.
bool BusyInputFilter::isInputEvent(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// A widget matches when its top-level window is the main window, so any child of the main window
// counts. A QWindow matches only when it is the main window's own handle. Because m_main is a
// QPointer, nothing matches once the main window is gone.
bool BusyInputFilter::targetsMainWindow(QObject* watched) const {
    if (!m_main || !watched)
        return false;
    if (watched->isWidgetType())
        return static_cast<QWidget*>(watched)->window() == m_main;
    if (watched->isWindowType())
        return m_main->windowHandle() == watched;
    return false;
}

// Tool tips are blocked first, busy or not. Non-input events then pass. Drop-all comes before the
// busy check, so during FlushPendingInput input to every window is discarded, dialogs included.
bool BusyInputFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && !m_hintsShown)
        return true;
    if (!isInputEvent(event))
        return false;
    if (m_dropAll)
        return true;
    MainState& st = mainState();
    // Input passes when not busy, when it is aimed at another window such as an open dialog, or
    // when the main window is not active.
    if (!st.FBusy || !targetsMainWindow(watched) || !m_main->isActiveWindow())
        return false;
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a real KeyPress sets the stop request, and only while no stop is pending, not on
        // the ShortcutOverride for the same key. While the stop question is open, Escape is still
        // swallowed but requests nothing.
        if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress && !st.FStopQuestionOpen &&
            !st.FStopRequested)
            st.FStopRequested = true;
        // An accepted shortcut override keeps menu shortcuts from firing
        // while busy; the key press itself is then swallowed here.
        event->accept();
    }
    return true;
}

void PumpMessages() {
    if (!QCoreApplication::instance())
        return;
    // Objects queued with deleteLater are freed first, then one pass runs every other pending
    // event; input for the main window is still filtered while busy.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void FlushPendingInput(BusyInputFilter* filter, QWidget* dragGrid) {
    if (dragGrid) {
        // Ends a drag that may be running on the grid.
        QWidget* target = dragGrid;
        // A no-button release at the grid's local origin, with its global position mapped, ends
        // any left-button drag the grid is tracking.
        const QPointF pos(0, 0);
        QMouseEvent up(QEvent::MouseButtonRelease, pos, target->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(target, &up);
    }
    if (!filter)
        return;
    // Drop-all is on for exactly one processEvents pass, so queued keys and clicks are discarded
    // while everything else runs, and it is cleared again right after.
    filter->setDropAllInput(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    filter->setDropAllInput(false);
}

bool closeOnUnhandledEscape(QObject* receiver, QEvent* event, QWidget* mainWindow) {
    if (event->type() != QEvent::KeyPress || !receiver || !receiver->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape with any modifier, or one a widget already accepted, is left alone.
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || key->isAccepted())
        return false;
    if (mainState().FStopQuestionOpen)
        return false;
    QWidget* window = static_cast<QWidget*>(receiver)->window();
    if (!window || window == mainWindow || qobject_cast<QDialog*>(window) || !window->isActiveWindow())
        return false;
    window->close();
    return true;
}

} // namespace kv::ui
