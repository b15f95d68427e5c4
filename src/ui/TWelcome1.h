#pragma once

#include <QDialog>

class QPushButton;

namespace kv::ui {

// The welcome window of a first start with an empty library: the product
// name and version, "Add songs now" (OK) and "Close" (Cancel).
class TWelcome1 : public QDialog {
    Q_OBJECT
public:
    TWelcome1(const QString& productName, const QString& versionText, QWidget* parent = nullptr);

    QPushButton* addSongsButton() const { return m_add; }
    QPushButton* closeButton() const { return m_close; }

private:
    QPushButton* m_add;
    QPushButton* m_close;
};

} // namespace kv::ui
