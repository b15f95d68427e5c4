#pragma once

class QWidget;

namespace kv::ui {

// The counted hour-glass of long operations. BeginWait raises the count,
// sets the busy flag of the main state and shows the wait cursor; EndWait
// lowers a positive count and, when it drops from 1 to 0, clears the busy
// flag and restores the cursor; ResetWait ends every wait at once.
class TWaitCursor {
public:
    explicit TWaitCursor(QWidget* mainWindow = nullptr);
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

    void BeginWait();
    void EndWait();
    void ResetWait();

    int count() const { return m_count; }
    bool cursorShown() const { return m_shown; }

private:
    void restoreCursor();

    QWidget* m_window;
    int m_count = 0;
    bool m_shown = false;
};

} // namespace kv::ui
