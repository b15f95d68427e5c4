#pragma once

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

namespace kv::ui {

// The folders of the file system as a tree, read a level at a time when a
// folder is opened. Folder names are taken as the bytes the file system
// holds, so a folder whose name is not valid UTF-8 is shown (its odd bytes
// as U+FFFD) and can be chosen like any other. Hidden folders (a leading
// dot) are left out unless `showHidden`. The invisible root is "/".
class FolderTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(QObject* parent = nullptr, bool showHidden = false);
    ~FolderTreeModel() override;

    // The folder's path (no trailing separator except for "/"); empty for
    // an invalid index.
    QString filePath(const QModelIndex& index) const;
    // The entry of a folder, reading the levels above it as needed; invalid
    // when the folder is not there.
    QModelIndex index(const QString& path);
    // Reads a folder's sub-folders again: vanished ones go, new ones come,
    // the rest (and what is open below them) stay.
    void refresh(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    void list(Node* node);

    std::unique_ptr<Node> m_root;
    bool m_showHidden = false;
};

} // namespace kv::ui
