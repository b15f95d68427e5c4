#pragma once

#include <QDialog>

class QLineEdit;

namespace kv::ui {

// A one-line question: "New filename" for renaming an image.
class TInput1 : public QDialog {
    Q_OBJECT
public:
    TInput1(const QString& caption, const QString& text, QWidget* parent = nullptr);
    QString text() const;
    QLineEdit* edit() const { return m_edit; }

private:
    QLineEdit* m_edit = nullptr;
};

} // namespace kv::ui
