/*
 * A nesting counter for the wait cursor. Each BeginWait raises the count, sets the shared busy
 * flag and installs the application-wide override cursor once. EndWait lowers the count, and only
 * when it reaches 0 does it clear busy and restore the cursor. ResetWait ends every open wait at
 * once.
 */
#include "ui/TWaitCursor.h"

#include "app/AppContext.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace kv::ui {

TWaitCursor::TWaitCursor(QWidget* mainWindow) : m_window(mainWindow) {}

// Destruction restores the cursor even while waits are still open, but leaves the busy flag as it
// is.
TWaitCursor::~TWaitCursor() {
    restoreCursor();
}

void TWaitCursor::BeginWait() {
    ++m_count;
    mainState().FBusy = true;
    if (!m_shown) {
        // One override for the whole bracket: the saved cursor comes back
        // when the count returns to 0.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (m_window)
            m_window->setCursor(Qt::WaitCursor);
        m_shown = true;
    }
}

void TWaitCursor::EndWait() {
    // An unmatched EndWait is ignored, so the count never drops below 0.
    if (m_count <= 0)
        return;
    --m_count;
    if (m_count == 0) {
        mainState().FBusy = false;
        restoreCursor();
    }
}

void TWaitCursor::ResetWait() {
    restoreCursor();
    mainState().FBusy = false;
    m_count = 0;
}

void TWaitCursor::restoreCursor() {
    if (!m_shown)
        return;
    QApplication::restoreOverrideCursor();
    if (m_window)
        m_window->unsetCursor();
    m_shown = false;
}

} // namespace kv::ui
