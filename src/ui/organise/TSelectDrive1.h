#pragma once

#include <QDialog>

class QFileSystemModel;
class QTreeView;

namespace kv::ui {

// Picks a folder: a folder tree that shows hidden folders, with the buttons
// "New" (a new folder below the chosen one), "Cancel" and "Ok".
class TSelectDrive1 : public QDialog {
    Q_OBJECT
public:
    explicit TSelectDrive1(const QString& caption = QStringLiteral("Select folder to copy files to"),
                           QWidget* parent = nullptr);

    void setFolder(const QString& folder);
    QString folder() const;
    QTreeView* tree() const { return m_tree; }

    // Makes a folder below the chosen one (asking for its name) and chooses it.
    bool newFolder(const QString& name);

private:
    QFileSystemModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
};

} // namespace kv::ui
