#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kv::ui {

// The desktop program's application object. Every event handler runs under
// its notify(): an exception that no handler caught goes to the
// application-wide error handler instead of ending the program, and an
// Escape that nothing handled closes its (non-main) top-level window.
class KvApplication : public QApplication {
    Q_OBJECT
public:
    KvApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The window whose Escape is left alone (the main window).
    void setMainWindow(QWidget* w) { m_main = w; }

private:
    QPointer<QWidget> m_main;
};

} // namespace kv::ui
