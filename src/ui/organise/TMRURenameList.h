#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;

namespace kv {
class Settings;
}

namespace kv::ui {

// The editor of the rename templates ("[albumname] - scan"): "Insert" adds
// the edit's text, "Rename" changes the focused row, "Delete" removes it;
// "Ok" saves the list in its order.
class TMRURenameList : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxTemplates = 10;

    explicit TMRURenameList(kv::Settings& settings, QWidget* parent = nullptr);

    QStringList rows() const;
    QLineEdit* templateEdit() const { return m_edit; }
    QListWidget* list() const { return m_list; }

    // The buttons' work; false (with the message shown) when refused.
    bool insertRow();
    bool renameRow();
    void deleteRow();

    void accept() override;

signals:
    // A refusal, with its message (shown in a box as well).
    void refused(const QString& message);

private:
    bool check();

    kv::Settings& m_settings;
    QLineEdit* m_edit = nullptr;
    QListWidget* m_list = nullptr;
};

} // namespace kv::ui
