/*
 * Tracks the left and right Control keys separately through one object, installed as an event
 * filter on the whole application. Press and release of Control set m_left or m_right; other key
 * events without the Control modifier, and application deactivation, clear both. anyHeld also asks
 * Qt for the live modifier state, and the filter never consumes an event.
 */
#include "ui/playlist/ControlKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace kv::ui {

namespace {

// The right Control key: its X11 key symbol, its xcb scan code, and the
// extended scan code on Windows.
bool isRightControl(const QKeyEvent* e) {
    return e->nativeVirtualKey() == 0xffe4 || e->nativeScanCode() == 105 || e->nativeScanCode() == 0x11d ||
           e->nativeVirtualKey() == 0xa3;
}

} // namespace

ControlKeys& ControlKeys::instance() {
    // Built once on first use; the constructor makes the application its parent.
    static ControlKeys* keys = new ControlKeys;
    return *keys;
}

ControlKeys::ControlKeys() {
    // Without an application nothing is filtered, and the flags change only through set().
    if (QCoreApplication* app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(this);
    }
}

bool ControlKeys::controlDown() const {
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

bool ControlKeys::leftHeld() const {
    return m_left;
}

bool ControlKeys::rightHeld() const {
    return m_right;
}

bool ControlKeys::anyHeld() const {
    return m_left || m_right || controlDown();
}

void ControlKeys::set(bool left, bool right) {
    m_left = left;
    m_right = right;
}

bool ControlKeys::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* e = static_cast<QKeyEvent*>(event);
        // Auto-repeat events are skipped so that repeated release and press pairs while the key is
        // held do not flicker the flags.
        if (e->key() == Qt::Key_Control && !e->isAutoRepeat()) {
            const bool down = event->type() == QEvent::KeyPress;
            if (isRightControl(e))
                m_right = down;
            else
                m_left = down;
        } else if (!(e->modifiers() & Qt::ControlModifier)) {
            m_left = m_right = false; // a release was missed (focus left the program)
        }
        break;
    }
    case QEvent::ApplicationDeactivate:
        m_left = m_right = false;
        break;
    default: break;
    }
    // Returns the base result, so every event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace kv::ui
