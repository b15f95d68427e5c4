#pragma once

#include <QStringList>
#include <QWidget>

class QToolButton;

namespace kv::ui {

// The letter bar over the album list: "A" … "Z", "#" (" " in search mode),
// "All" ("Reset" in search mode) and the mode button `btnFilterMode`
// ("Filter mode" / "Search mode").
class LetterBar : public QWidget {
    Q_OBJECT
public:
    explicit LetterBar(QWidget* parent = nullptr);

    void setSearchMode(bool search);
    bool searchMode() const { return m_search; }
    // Releases every letter button (a filter that was cleared elsewhere).
    void releaseAll();
    QToolButton* button(const QString& text) const;
    QToolButton* modeButton() const { return m_mode; }

signals:
    // The caption of the clicked button ("A", "#", "All", " ", "Reset").
    void letterClicked(const QString& caption);
    void modeClicked();

private:
    QList<QToolButton*> m_letters;
    QToolButton* m_hash = nullptr;
    QToolButton* m_all = nullptr;
    QToolButton* m_mode = nullptr;
    bool m_search = false;
};

} // namespace kv::ui
