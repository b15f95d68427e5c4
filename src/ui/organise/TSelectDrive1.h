#pragma once

#include <QDialog>

class QModelIndex;
class QTreeView;

namespace kv::ui {

class FolderTreeModel;

// Picks a folder: a folder tree that shows hidden folders, with the buttons
// "New" (a new folder below the chosen one), "Cancel" and "Ok". Folder
// names are taken as the bytes the file system holds, so a folder whose
// name is not valid UTF-8 can be chosen and made too.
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Makes `i` current and shows it, its parents opened.
    void choose(const QModelIndex& i);

    FolderTreeModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
};

} // namespace kv::ui
