#pragma once

// The main window's commands of file naming: "Get tag from filename",
// "Renumber songs", the image rename tools and their rename-template menu.
// The window tells the commands what is selected and current through plain
// callbacks, so they run the same way in tests.

#include "organise/naming/SongTagAccess.h"
#include "organise/renumber/Renumber.h"

#include <QObject>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace kv {
class Settings;
}

namespace kv::ui {

struct NamingHost {
    // The work list: the selected songs of the focused grid, in order.
    std::function<QStringList()> selectedFiles;
    // The current song's file (empty: none).
    std::function<QString()> currentFile;
    // The tag editor's album-artist mode.
    std::function<bool()> albumArtistMode;
    // "Use proper word casing".
    std::function<bool()> properCase;
    // How tags are read and saved (the tag editor's save when there is one).
    std::function<std::unique_ptr<organise::SongTagAccess>()> tagAccess;
    // The image focused in the image list (empty: none) and a fresh scan of
    // the images afterwards.
    std::function<QString()> focusedImage;
    std::function<void()> rescanImages;
    // The collision dialog for an image rename onto an existing name; true
    // when it renamed.
    std::function<bool(const QString& source, const QString& target)> resolveCollision;
    // Runs a batch over the work list of the focused grid: the list is
    // built (with the album check when asked), each song is made current and
    // handed to `perSong` with its position, and the grids are restored
    // afterwards. Without it the commands walk `selectedFiles` themselves.
    std::function<void(bool albumCheck, const std::function<void(int position, const QString& file)>& perSong)>
        runWorkList;
    // Renumbers the work list through the tag editor's save (the renumber
    // button down, the editor's changed boxes written as well). Without it
    // the songs are renumbered through `tagAccess`.
    std::function<void(const organise::RenumberOptions& options)> renumber;
    // Busy discipline around a batch, and the stop question between songs.
    std::function<void()> beginBatch;
    std::function<bool()> stopRequested;
    std::function<void()> endBatch;
    // A message centred over the main window.
    std::function<void(const QString&)> message;
};

class TNamingCommands : public QObject {
    Q_OBJECT
public:
    TNamingCommands(kv::Settings& settings, QWidget* window, NamingHost host);
    ~TNamingCommands() override;

    // "Get tag from filename (Ctrl+F)".
    void GetTagFromFilename();
    // "Renumber songs (Ctrl+R)".
    void RenumberSongs();
    // "File rename": the focused image to a typed name.
    void FileRename();
    // One of the rename-template entries.
    void RenameByTemplate(const QString& templ);
    // "Create new...": the rename-template editor.
    void EditRenameTemplates();

    // The submenu "File MRU rename" (nine slots, a separator, "Create
    // new...") and "File rename", for the image list's menu.
    QMenu* renameTemplateMenu() const { return m_renameMenu; }
    QAction* fileRenameAction() const { return m_fileRename; }
    // Rebuilds the nine slots from the settings.
    void RebuildRenameTemplateMenu();
    // The templates the slots show now (tests).
    QStringList renameMenuTemplates() const;

    // Dialog hooks for tests: called with the dialog before it is shown;
    // returning a result instead of running the dialog.
    std::function<int(QWidget* dialog)> execDialog;

private:
    int exec(QWidget* dialog);

    kv::Settings& m_settings;
    QWidget* m_window;
    NamingHost m_host;
    QMenu* m_renameMenu = nullptr;
    std::array<QAction*, 9> m_slots{};
    QAction* m_fileRename = nullptr;
};

} // namespace kv::ui
