#pragma once

#include "app/AppContext.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>



namespace kv::ui {

class BusyInputFilter;

// How the core reaches the user in the desktop program: boxes placed over
// the main window by the centred-message rule, the message pump of the busy
// discipline, and the grids' update brackets around questions.
class QtAppHost final : public AppHost {
public:
    struct GridHooks {
        std::function<void()> endUpdates;   // let the grids paint while a question is open
        std::function<void()> beginUpdates; // and stop them again afterwards
        std::function<void()> repaint;      // after a message box
        std::function<QWidget*()> dragGrid; // the album grid, where a drag may run
    };

    QtAppHost(QWidget* mainWindow, BusyInputFilter* filter, GridHooks hooks = {});

    void PumpMessages() override;
    void ShowCenteredMessage(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    Answer AskYesNoCancel(const QString& text) override;
    bool AskYesCancel(const QString& text) override;
    bool IsApplicationActive() override;
    bool IsTerminating() override;
    void FlushInput() override;
    void EndGridUpdates() override;
    void BeginGridUpdates() override;
    // No web engine is built in: the system browser shows web pages.
    bool ShowInInternalBrowser(const QString& address) override { return false; }

    // Where a box with `text` goes (top-left corner of its frame).
    QPoint placementFor(const QString& text) const;

private:
    int runBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
               QMessageBox::StandardButton defaultButton);

    QPointer<QWidget> m_main;
    BusyInputFilter* m_filter;
    GridHooks m_hooks;
};

} // namespace kv::ui
