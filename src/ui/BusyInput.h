#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QEvent;


namespace kv::ui {

// The application-wide input hook of the busy discipline. While the main
// state's busy flag is set and the main window is the active window, every
// keyboard, mouse and wheel event meant for the main window is swallowed;
// an Escape key press among them becomes the stop request (unless the stop
// question of ConfirmStop is open). It also hides tool tips when hints are
// switched off.
class BusyInputFilter : public QObject {
    Q_OBJECT
public:
    explicit BusyInputFilter(QWidget* mainWindow, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

    void setHintsShown(bool shown) { m_hintsShown = shown; }
    // While set, every input event is dropped whoever it is for (FlushInput).
    void setDropAllInput(bool drop) { m_dropAll = drop; }

    // The main window's widget that `watched` belongs to, or null.
    bool targetsMainWindow(QObject* watched) const;

    static bool isInputEvent(const QEvent* event);

private:
    QPointer<QWidget> m_main;
    bool m_hintsShown = true;
    bool m_dropAll = false;
};

// Runs every pending event (input to the main window dropped while busy).
void PumpMessages();

// Pending input is dropped, everything else runs; a drag on `dragGrid`
// (the album grid) is ended first.
void FlushPendingInput(BusyInputFilter* filter, QWidget* dragGrid);

// Called after an event was delivered: an Escape key press that nothing
// accepted closes its active top-level window when that window is neither
// the main window nor a dialog (dialogs close on Escape themselves).
// True when it closed a window.
bool closeOnUnhandledEscape(QObject* receiver, QEvent* event, QWidget* mainWindow);

} // namespace kv::ui
