/*
 * Lets the user choose a folder from a one-column folder tree, starting at the home folder.
 * choose() is the single way a folder becomes current: it opens every ancestor, selects the folder
 * and centres it, and showEvent centres it again once the view has its real size. folder() reads
 * the current index back as a path. newFolder() creates a child folder of the current one,
 * refreshes the model, and selects the new folder.
 */
#include "ui/organise/TSelectDrive1.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "ui/views/FolderTreeModel.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv::ui {

TSelectDrive1::TSelectDrive1(const QString& caption, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TSelectDrive1"));
    setWindowTitle(caption);
    m_model = new FolderTreeModel(this, true);
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    // Only column 0, the folder name, stays visible.
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    // The home folder is chosen first, so Ok has a folder to return even if the user picks
    // nothing.
    choose(m_model->index(QDir::homePath()));

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("New"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setDefault(true);
    buttons->addWidget(add);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Without a current folder the dialog stays open.
        if (!folder().isEmpty())
            accept();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("New folder"), QStringLiteral("Folder name:"),
                                                   QLineEdit::Normal, QString(), &ok);
        // Both checks and the call use the trimmed name; a blank name or a cancelled prompt does
        // nothing, and only a failed creation shows a warning.
        if (ok && !name.trimmed().isEmpty() && !newFolder(name.trimmed()))
            QMessageBox::warning(this, windowTitle(), QStringLiteral("The folder cannot be created!"));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);
    resize(360, 420);
}

void TSelectDrive1::choose(const QModelIndex& i) {
    // An invalid index, such as a path the model does not know, leaves the current choice as it
    // is.
    if (!i.isValid())
        return;
    // Walks up from the parent to the root and expands each level, so the chosen item is visible
    // however deep it is.
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent())
        m_tree->expand(p);
    m_tree->setCurrentIndex(i);
    m_tree->scrollTo(i, QAbstractItemView::PositionAtCenter);
}

void TSelectDrive1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The chosen folder in the middle of the tree, now that it has its size.
    if (m_tree->currentIndex().isValid())
        m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TSelectDrive1::setFolder(const QString& folder) {
    if (folder.isEmpty() || !platform::isDir(folder))
        return;
    // cleanPath removes duplicate and trailing separators before the lookup, for example
    // "/music//rock/" becomes "/music/rock".
    choose(m_model->index(QDir::cleanPath(folder)));
}

QString TSelectDrive1::folder() const {
    const QModelIndex i = m_tree->currentIndex();
    return i.isValid() ? m_model->filePath(i) : QString();
}

bool TSelectDrive1::newFolder(const QString& name) {
    // A name with a slash, or the name "." or "..", would not make a new child of the current
    // folder.
    if (name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const QModelIndex parent = m_tree->currentIndex();
    // Without a current index the path is empty, and nothing is created.
    const QString parentPath = m_model->filePath(parent);
    if (parentPath.isEmpty())
        return false;
    // Avoids a double slash below a root, for example "/" plus "new" gives "/new".
    const QString path = parentPath.endsWith(u'/') ? parentPath + name : parentPath + u'/' + name;
    // An existing file or folder of that name counts as failure; nothing is overwritten.
    if (platform::fileExists(path) || !platform::makeDirs(path))
        return false;
    // The model is refreshed first so that it knows the new folder before it is looked up by path.
    m_model->refresh(parent);
    const QModelIndex made = m_model->index(path);
    if (!made.isValid())
        return false;
    choose(made);
    return true;
}

} // namespace kv::ui
