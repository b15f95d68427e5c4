#include "ui/organise/TSelectDrive1.h"

#include <QDir>
#include <QFileSystemModel>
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
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    m_model->setRootPath(QDir::rootPath());
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    m_tree->setCurrentIndex(m_model->index(QDir::homePath()));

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
        if (!folder().isEmpty())
            accept();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("New folder"), QStringLiteral("Folder name:"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (ok && !name.trimmed().isEmpty() && !newFolder(name.trimmed()))
            QMessageBox::warning(this, windowTitle(), QStringLiteral("The folder cannot be created!"));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);
    resize(360, 420);
}

void TSelectDrive1::setFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QModelIndex i = m_model->index(QDir::cleanPath(folder));
    if (i.isValid()) {
        m_tree->setCurrentIndex(i);
        m_tree->scrollTo(i);
    }
}

QString TSelectDrive1::folder() const {
    const QModelIndex i = m_tree->currentIndex();
    return i.isValid() ? m_model->filePath(i) : QString();
}

bool TSelectDrive1::newFolder(const QString& name) {
    if (name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const QString parent = folder();
    if (parent.isEmpty())
        return false;
    const QModelIndex made = m_model->mkdir(m_model->index(parent), name);
    if (!made.isValid())
        return false;
    m_tree->setCurrentIndex(made);
    return true;
}

} // namespace kv::ui
