/*
 * Lists the mounted volumes that are valid, ready and not a pseudo or overlay file system as
 * choices for the migration. Each root is given a trailing slash, duplicates are dropped, the list
 * is sorted and shown with native separators, and selectedRoot turns the current row back into a
 * slash-separated path. The progress bar is left for the caller to drive.
 */
#include "ui/maintenance/TMigrateDialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>

namespace kv::ui {

TMigrateDialog::TMigrateDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TMigrateDialog"));
    setWindowTitle(QStringLiteral("Database drive migrate"));
    FRoots = new QListWidget(this);
    QStringList roots;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady())
            continue;
        const QString fs = QString::fromLatin1(v.fileSystemType());
        if (fs == u"proc" || fs == u"sysfs" || fs == u"tmpfs" || fs == u"devtmpfs" || fs == u"overlay" ||
            fs.startsWith(QLatin1String("cgroup")))
            continue;
        // A trailing slash is added so that, for example, "/mnt/data" becomes "/mnt/data/" while
        // "/" stays as it is; the contains check then skips a root that is mounted more than once.
        QString root = v.rootPath();
        if (!root.endsWith(u'/'))
            root += u'/';
        if (!roots.contains(root))
            roots << root;
    }
    roots.sort();
    for (const QString& r : roots)
        FRoots->addItem(QDir::toNativeSeparators(r));
    FProgress = new QProgressBar(this);
    FProgress->setValue(0);
    FOk = new QPushButton(QStringLiteral("Ok"), this);
    FOk->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Move the library's paths to this volume:"), this));
    layout->addWidget(FRoots, 1);
    layout->addWidget(FProgress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(FOk);
    layout->addLayout(buttons);
    resize(380, 320);
}

QString TMigrateDialog::selectedRoot() const {
    const QListWidgetItem* item = FRoots->currentItem();
    // Returns an empty string when no row is current, which the caller treats as "no drive
    // selected".
    return item ? QDir::fromNativeSeparators(item->text()) : QString();
}

} // namespace kv::ui
