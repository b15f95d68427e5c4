#pragma once

#include "import/Importer.h"

#include <QDialog>
#include <QStringList>

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeView;

namespace kv::ui {

class FolderTreeModel;

// The add dialog "Select a folder to add": a folder tree of the file system,
// the selected folder (read-only), the recent folders, the four import
// options behind the drop-down button "Settings", "Cancel" and "Ok" ("Ok"
// only while the selected folder exists). Enter presses "Ok", Escape
// "Cancel".
class TFAdd : public QDialog {
    Q_OBJECT
public:
    // `pressedShortcut`: the library shortcut button shown pressed (1..9),
    // 0 when none; its remembered folder is shown first.
    explicit TFAdd(int pressedShortcut = 0, QWidget* parent = nullptr);
    ~TFAdd() override;

    QString selectedFolder() const;
    import::ImportOptions options() const;
    QStringList recentFolders() const;

    // Positions the tree on a folder (nothing when it does not exist).
    void selectFolder(const QString& folder);

    QTreeView* folderTree() const { return FTree; }
    QLineEdit* folderLine() const { return FFolder; }
    QComboBox* recentBox() const { return FRecent; }
    QToolButton* settingsButton() const { return FSettingsButton; }
    QPushButton* okButton() const { return FOk; }
    QPushButton* cancelButton() const { return FCancel; }
    QAction* verifyItem() const { return FVerify; }
    QAction* albumArtItem() const { return FAlbumArt; }
    QAction* messageItem() const { return FMessage; }
    QAction* logItem() const { return FLog; }

    // The recent folders stored in "Add Paths" "1".."10": trimmed, non-empty,
    // without repeats (ignoring case).
    static QStringList storedRecentFolders();

public slots:
    void accept() override;
    void done(int result) override;

private:
    void showFolder(const QString& folder);

    int FPressedShortcut;
    FolderTreeModel* FModel;
    QTreeView* FTree;
    QLineEdit* FFolder;
    QString FFolderPath; // the folder shown in FFolder, with every byte of its name
    QComboBox* FRecent;
    QToolButton* FSettingsButton;
    QAction* FVerify;
    QAction* FAlbumArt;
    QAction* FMessage;
    QAction* FLog;
    QPushButton* FOk;
    QPushButton* FCancel;
};

} // namespace kv::ui
