/*
 * Implements the "Select a folder to add" dialog. The constructor builds the folder tree, the
 * folder line, the recent list and the options menu, then restores the size, recent folders, a
 * starting folder and the option checks from the settings. Tree moves and recent-list picks both
 * end in showFolder, which stores the exact path in FFolderPath and enables Ok only for an
 * existing folder. accept writes the chosen folder to the shortcut slot and to the head of the
 * recent list; done saves size and options on either result. storedForm and folderOfStored let
 * names that are not valid UTF-8 survive the trip through the settings file.
 */
#include "ui/add/TFAdd.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "platform/AppPaths.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "ui/views/FolderTreeModel.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv::ui {

namespace {

const QString kAddPaths = QStringLiteral("Add Paths");
const QString kLibrary = QStringLiteral("Library");
// Recent folders use keys "1" through "10" of the "Add Paths" section.
constexpr int kRecentCount = 10;

// An empty path counts as no folder without asking the file system.
bool isFolder(const QString& path) {
    return !path.isEmpty() && platform::isDir(path);
}

// Folders are kept in the settings file as text. A name that is not valid
// UTF-8 is kept as its percent-encoded bytes behind "bytes:" (a stored
// folder otherwise always starts with "/"), so that it comes back exactly.
const QString kBytesMark = QStringLiteral("bytes:");

QString storedForm(const QString& folder) {
    if (!platform::hasEscapedBytes(folder))
        return folder;
    // "/" is excluded from percent-encoding, so separators stay readable and only the other bytes
    // that need it are escaped; for example, a byte 0xE9 becomes "%E9".
    return kBytesMark + QString::fromLatin1(platform::nativePath(folder).toPercentEncoding("/"));
}

QString folderOfStored(const QString& value) {
    if (!value.startsWith(kBytesMark))
        return value;
    // This is the inverse of storedForm: the bytes after the mark are decoded back into a path,
    // and a value without the mark is returned unchanged.
    return platform::pathFromNative(QByteArray::fromPercentEncoding(value.mid(kBytesMark.size()).toLatin1()));
}

} // namespace

QStringList TFAdd::storedRecentFolders() {
    QStringList list;
    Settings* s = settings();
    if (!s)
        return list;
    for (int n = 1; n <= kRecentCount; ++n) {
        // Each value is trimmed before decoding; a missing key reads as empty and is skipped.
        const QString entry = folderOfStored(s->file().readString(kAddPaths, QString::number(n)).trimmed());
        // Entries are compared with samePath, so the first occurrence wins and later equal paths
        // are dropped, which can leave fewer than ten entries.
        if (entry.isEmpty() || std::any_of(list.cbegin(), list.cend(), [&](const QString& e) { return platform::samePath(e, entry); }))
            continue;
        list << entry;
    }
    return list;
}

TFAdd::TFAdd(int pressedShortcut, QWidget* parent) : QDialog(parent), FPressedShortcut(pressedShortcut) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("TFAdd"));
    setWindowTitle(QStringLiteral("Select a folder to add"));

    // Folders as the file system names them, also when a name is not valid
    // UTF-8.
    FModel = new FolderTreeModel(this);

    FTree = new QTreeView(this);
    FTree->setObjectName(QStringLiteral("FolderTree"));
    FTree->setModel(FModel);
    FTree->setHeaderHidden(true);
    // Expanding a branch asks the model to refresh, so subfolders are read when that branch is
    // opened.
    connect(FTree, &QTreeView::expanded, FModel, &FolderTreeModel::refresh);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);

    FFolder = new QLineEdit(this);
    FFolder->setObjectName(QStringLiteral("SelectedFolder"));
    FFolder->setReadOnly(true);

    FRecent = new QComboBox(this);
    FRecent->setObjectName(QStringLiteral("RecentFolders"));
    FRecent->setMinimumContentsLength(20);
    FRecent->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    FSettingsButton = new QToolButton(this);
    FSettingsButton->setObjectName(QStringLiteral("SettingsButton"));
    FSettingsButton->setText(QStringLiteral("Settings"));
    FSettingsButton->setPopupMode(QToolButton::InstantPopup);
    FSettingsButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(FSettingsButton);
    // Each option is a checkable action owned by the menu, and the button holds the menu.
    const auto item = [menu](const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        return a;
    };
    FVerify = item(QStringLiteral("Verify if file already exists in database"));
    FAlbumArt = item(QStringLiteral("Search album art and add to database"));
    FMessage = item(QStringLiteral("Show warning on error"));
    FLog = item(QStringLiteral("Log warning on error"));
    FSettingsButton->setMenu(menu);

    FOk = new QPushButton(QStringLiteral("Ok"), this);
    FOk->setObjectName(QStringLiteral("OkButton"));
    FOk->setDefault(true);
    FOk->setAutoDefault(true);
    FCancel = new QPushButton(QStringLiteral("Cancel"), this);
    FCancel->setObjectName(QStringLiteral("CancelButton"));
    // Cancel is not auto-default, so giving it focus does not move Enter away from Ok.
    FCancel->setAutoDefault(false);
    connect(FOk, &QPushButton::clicked, this, &TFAdd::accept);
    connect(FCancel, &QPushButton::clicked, this, &TFAdd::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FTree, 1);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Folder:"), this));
    folderRow->addWidget(FFolder, 1);
    layout->addLayout(folderRow);
    auto* recentRow = new QHBoxLayout;
    recentRow->addWidget(new QLabel(QStringLiteral("Recent:"), this));
    recentRow->addWidget(FRecent, 1);
    layout->addLayout(recentRow);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FSettingsButton);
    buttons->addStretch(1);
    buttons->addWidget(FCancel);
    buttons->addWidget(FOk);
    layout->addLayout(buttons);

    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { showFolder(FModel->filePath(current)); });
    connect(FRecent, &QComboBox::activated, this, [this](int i) {
        const QString folder = FRecent->itemData(i).toString();
        // A recent folder that vanished after it was stored is ignored when picked; its entry
        // stays in the list.
        if (isFolder(folder))
            selectFolder(folder);
    });

    // 1. Size, recent folders, first folder, options.
    Settings* s = settings();
    // Without settings, the dialog opens at 400 by 300.
    resize(s ? s->get(keys::AddScreenWidth) : 400, s ? s->get(keys::AddScreenHeight) : 300);
    // The list shows a name's stray bytes as U+FFFD; each entry holds the
    // folder itself.
    for (const QString& folder : storedRecentFolders())
        FRecent->addItem(platform::displayPath(folder), folder);
    QString first;
    // Only shortcuts 1 to 9 have a stored folder, read from "Add N" in "Library"; for example,
    // shortcut 3 reads "Add 3". With 0, or when that folder is gone, the first recent folder is
    // used, then the root.
    if (s && FPressedShortcut >= 1 && FPressedShortcut <= 9)
        first = folderOfStored(
            s->file().readString(kLibrary, QStringLiteral("Add %1").arg(FPressedShortcut)).trimmed());
    if (!isFolder(first) && FRecent->count() > 0)
        first = FRecent->itemData(0).toString();
    if (isFolder(first))
        selectFolder(first);
    else
        selectFolder(QDir::rootPath());
    // Without settings, album art and verify are on, and warnings and logging are off.
    FAlbumArt->setChecked(s ? s->get(keys::AddAlbumArt) : true);
    FMessage->setChecked(s ? s->get(keys::AddMessage) : false);
    FVerify->setChecked(s ? s->get(keys::AddVerify) : true);
    FLog->setChecked(s ? s->get(keys::AddLog) : false);
    // The wait cursor covers the opening work only, not the user's choice.
    QApplication::restoreOverrideCursor();
}

TFAdd::~TFAdd() = default;

void TFAdd::selectFolder(const QString& folder) {
    if (!isFolder(folder))
        return;
    // The path is made absolute and cleaned, so for example "/music/../songs/" becomes "/songs",
    // the form the model's index lookup gets.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QModelIndex index = FModel->index(clean);
    // A folder the model cannot index is still shown and can still be accepted; only the tree
    // positioning is skipped.
    if (index.isValid()) {
        FTree->setCurrentIndex(index);
        FTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    showFolder(clean);
}

void TFAdd::showFolder(const QString& folder) {
    FFolderPath = folder;
    // The line shows the display form with native separators, while FFolderPath keeps the exact
    // path that selectedFolder returns.
    FFolder->setText(QDir::toNativeSeparators(platform::displayPath(folder)));
    FOk->setEnabled(isFolder(folder));
}

QString TFAdd::selectedFolder() const {
    return FFolderPath;
}

import::ImportOptions TFAdd::options() const {
    // This is aggregate initialisation, so the values fill ImportOptions' members in declaration
    // order, and this order must follow that order.
    return {FVerify->isChecked(), FAlbumArt->isChecked(), FMessage->isChecked(), FLog->isChecked()};
}

// The list returns the paths held as item data, not the display texts, so bytes shown as U+FFFD
// come back intact.
QStringList TFAdd::recentFolders() const {
    QStringList list;
    for (int i = 0; i < FRecent->count(); ++i)
        list << FRecent->itemData(i).toString();
    return list;
}

void TFAdd::accept() {
    // 3. Only a folder that exists closes the dialog with OK.
    const QString folder = selectedFolder();
    // Ok or Enter with a missing folder leaves the dialog open and writes nothing.
    if (!isFolder(folder))
        return;
    if (Settings* s = settings()) {
        if (FPressedShortcut >= 1 && FPressedShortcut <= 9)
            s->file().writeString(kLibrary, QStringLiteral("Add %1").arg(FPressedShortcut), storedForm(folder));
        // The chosen folder always becomes "1", and the old list follows from "2" with the chosen
        // folder skipped. For example, an old list A, B, C with B chosen gives 1=B, 2=A, 3=C.
        s->file().writeString(kAddPaths, QStringLiteral("1"), storedForm(folder));
        int n = 2;
        for (const QString& entry : recentFolders()) {
            if (n > kRecentCount)
                break;
            if (platform::samePath(entry, folder))
                continue; // already first
            s->file().writeString(kAddPaths, QString::number(n++), storedForm(entry));
        }
        // Keys past the last written entry are deleted so that stale folders are not read back; in
        // the example above, keys 4 to 10 go.
        for (; n <= kRecentCount; ++n)
            s->file().deleteKey(kAddPaths, QString::number(n));
    }
    QDialog::accept();
}

void TFAdd::done(int result) {
    // 4. Either way: size and options are kept.
    if (Settings* s = settings()) {
        s->set(keys::AddScreenWidth, width());
        s->set(keys::AddScreenHeight, height());
        s->set(keys::AddAlbumArt, FAlbumArt->isChecked());
        s->set(keys::AddMessage, FMessage->isChecked());
        s->set(keys::AddVerify, FVerify->isChecked());
        s->set(keys::AddLog, FLog->isChecked());
    }
    QDialog::done(result);
}

} // namespace kv::ui
