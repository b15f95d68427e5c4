/*
 * Presents the disk's folders as a lazy tree for a Qt view. Each Node owns its children through
 * unique_ptr and is the internal pointer of its model index, so nodeOf and indexOf convert between
 * the two, and an invalid index stands for the root "/". A folder is read only once through list,
 * which fetchMore, index(path) or refresh starts. After that, refresh merges later changes instead
 * of rebuilding. Children always stay in nameBefore order, and refresh relies on that order to
 * find insertion rows.
 */
#include "ui/views/FolderTreeModel.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

namespace kv::ui {

// A folder in the tree. path is absolute, children stay in nameBefore order, and listed becomes
// true once the folder has been read, even when it had no sub-folders.
struct FolderTreeModel::Node {
    QString name;
    QString path;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool listed = false;

    // The node's row under its parent, found by a linear search of the siblings; the root, which
    // has no parent, is row 0.
    int row() const {
        if (!parent)
            return 0;
        for (size_t i = 0; i < parent->children.size(); ++i)
            if (parent->children[i].get() == this)
                return static_cast<int>(i);
        return 0;
    }
};

namespace {

// Orders names ignoring case, then breaks ties by case so the order is total: "ABC" and "abc"
// compare equal at first, then "ABC" goes first because 'A' sorts before 'a'.
bool nameBefore(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// The sub-folders of a folder, in name order; hidden ones only when asked.
QStringList subFolders(const QString& path, bool showHidden) {
    QStringList names = platform::listFolder(path, platform::ListKind::Dirs);
    if (!showHidden)
        names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith(u'.'); }),
                    names.end());
    std::sort(names.begin(), names.end(), nameBefore);
    return names;
}

// Joins without doubling the separator: "/" and "usr" give "/usr", and "/usr" and "lib" give
// "/usr/lib".
QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

FolderTreeModel::FolderTreeModel(QObject* parent, bool showHidden)
    : QAbstractItemModel(parent), m_root(std::make_unique<Node>()), m_showHidden(showHidden) {
    m_root->path = QStringLiteral("/");
}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const {
    // An invalid index maps to the root, so rowCount and index called with no parent answer for
    // the children of "/".
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex FolderTreeModel::indexOf(Node* node) const {
    return !node || node == m_root.get() ? QModelIndex() : createIndex(node->row(), 0, node);
}

QString FolderTreeModel::filePath(const QModelIndex& index) const {
    return index.isValid() ? nodeOf(index)->path : QString();
}

QModelIndex FolderTreeModel::index(const QString& path) {
    // Only absolute paths are accepted. Empty parts are skipped, so "/usr//lib/" walks usr then
    // lib, and "/" itself yields the invalid (root) index. Names must match exactly, including
    // case.
    if (!path.startsWith(u'/'))
        return {};
    Node* node = m_root.get();
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!node->listed)
            list(node);
        Node* next = nullptr;
        for (const auto& c : node->children)
            if (c->name == part) {
                next = c.get();
                break;
            }
        if (!next)
            return {};
        node = next;
    }
    return indexOf(node);
}

void FolderTreeModel::list(Node* node) {
    const QStringList names = subFolders(node->path, m_showHidden);
    // Marked as read before the empty check, so an empty folder is not read again and hasChildren
    // then reports no children.
    node->listed = true;
    if (names.isEmpty())
        return;
    const QModelIndex parent = indexOf(node);
    // Only called for an unread node, which has no children yet, so the new rows are always 0 to
    // n-1.
    beginInsertRows(parent, 0, static_cast<int>(names.size()) - 1);
    for (const QString& n : names) {
        auto child = std::make_unique<Node>();
        child->name = n;
        child->path = childPath(node->path, n);
        child->parent = node;
        node->children.push_back(std::move(child));
    }
    endInsertRows();
}

void FolderTreeModel::refresh(const QModelIndex& index) {
    Node* node = nodeOf(index);
    if (!node->listed) {
        list(node);
        return;
    }
    // An already read folder is compared with a fresh listing, so surviving nodes, and whatever is
    // open beneath them, keep their identity and their indexes.
    const QStringList names = subFolders(node->path, m_showHidden);
    const QModelIndex parent = indexOf(node);
    // Vanished folders go, from the bottom up.
    for (int r = static_cast<int>(node->children.size()) - 1; r >= 0; --r)
        if (!names.contains(node->children[static_cast<size_t>(r)]->name)) {
            // Going from the last row down keeps the rows still to be checked at the same
            // positions after each erase.
            beginRemoveRows(parent, r, r);
            node->children.erase(node->children.begin() + r);
            endRemoveRows();
        }
    // New ones come in their place in name order.
    for (const QString& n : names) {
        const auto it = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const std::unique_ptr<Node>& c) { return c->name == n; });
        if (it != node->children.end())
            continue;
        // The new name goes before the first child that sorts after it, or at the end. With
        // children "a" and "c", the name "b" lands at row 1, which keeps the order.
        const auto at = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const std::unique_ptr<Node>& c) { return nameBefore(n, c->name); });
        const int r = static_cast<int>(at - node->children.begin());
        beginInsertRows(parent, r, r);
        auto child = std::make_unique<Node>();
        child->name = n;
        child->path = childPath(node->path, n);
        child->parent = node;
        node->children.insert(node->children.begin() + r, std::move(child));
        endInsertRows();
    }
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    // Only column 0 exists; rows out of range give an invalid index.
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    return static_cast<int>(nodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        // Name and tooltip go through displayPath, while UserRole hands back the raw path for
        // lookups.
        return platform::displayPath(node->name);
    case Qt::ToolTipRole:
        return platform::displayPath(node->path);
    case Qt::UserRole:
        return node->path;
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    default:
        return {};
    }
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    // Until a folder is read it may have sub-folders.
    return !node->listed || !node->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    // A folder's reading is put off until the view asks for more of it, and happens through
    // fetchMore.
    return !nodeOf(parent)->listed;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
    Node* node = nodeOf(parent);
    if (!node->listed)
        list(node);
}

} // namespace kv::ui
