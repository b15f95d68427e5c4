/*
 * Three entry points connect the UI to the importer: a direct folder import with given options,
 * the add-dialog flow that checks the library first, and a reload of the current album's folder.
 * Each one builds its own TImporter on the stack, so no importer state survives between calls. The
 * optional results are empty when a precondition fails or the user cancels, and in those cases no
 * import is started.
 */
#include "ui/add/AddCommands.h"

#include "app/AppContext.h"
#include "app/Utilities.h"
#include "library/LibraryService.h"
#include "ui/add/TFAdd.h"

#include <QFileInfo>

namespace kv::ui {

import::ImportResult AddFolderToLibrary(library::LibraryService& lib, library::LibraryUi* ui, const QString& folder,
                                        const import::ImportOptions& options) {
    import::TImporter importer(lib, ui);
    importer.Options = options;
    return importer.AddFolder(folder);
}

std::optional<import::ImportResult> AddSongsToLibrary(QWidget* parent, library::LibraryService& lib,
                                                      library::LibraryUi* ui, int pressedShortcut) {
    // Master is opened only when the library is not open yet; if that open fails, the function
    // returns here without showing the dialog.
    if (!lib.isLibraryOpen() && !lib.openMaster())
        return std::nullopt;
    if (!lib.checkWritable())
        return std::nullopt;
    TFAdd dialog(pressedShortcut, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return AddFolderToLibrary(lib, ui, dialog.selectedFolder(), dialog.options());
}

std::optional<import::ImportResult> ReloadFromCurrentFolder(library::LibraryService& lib, library::LibraryUi* ui) {
    if (!lib.isLibraryOpen() || !lib.checkWritable())
        return std::nullopt;
    db::Table& songs = lib.songs();
    db::Table& master = lib.master();
    // The album key comes from the current song row when there is one, and otherwise from the
    // current master row.
    QString key = songs.isOpen() && !songs.isEmpty() ? songs.text(QStringLiteral("index")) : QString();
    if (key.isEmpty() && !master.isEmpty())
        key = master.text(QStringLiteral("index"));
    // An empty key, or one with no matching album, ends the call before any scan.
    if (key.isEmpty() || !lib.findAlbum(QStringLiteral("index"), key))
        return std::nullopt;
    const QString directory = master.text(QStringLiteral("directory"));
    QString folder;
    // The song's own folder is used only when the current song belongs to this album; if that
    // folder no longer exists, the album's stored directory is used instead.
    if (songs.isOpen() && !songs.isEmpty() && songs.text(QStringLiteral("index")) == key)
        folder = QFileInfo(ResolveStoredPath(songs.text(QStringLiteral("filename")))).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = ResolveStoredFolder(directory);
    if (ui)
        ui->setStatus(0, QStringLiteral("Scanning: ") + directory);
    import::TImporter importer(lib, ui);
    return importer.ReloadFromFolder(folder, key);
}

} // namespace kv::ui
