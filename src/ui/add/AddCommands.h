#pragma once

#include "import/Importer.h"

#include <optional>

class QWidget;

namespace kv::library {
class LibraryService;
class LibraryUi;
}

namespace kv::ui {

// "Add songs to library": the add dialog, then the import of the chosen
// folder with the dialog's options; "master" opens again on the album of
// the last song added. Empty when the dialog was cancelled or the library
// cannot be written.
std::optional<import::ImportResult> AddSongsToLibrary(QWidget* parent, library::LibraryService& library,
                                                      library::LibraryUi* ui, int pressedShortcut);

// The import of a chosen folder (what "Ok" of the add dialog starts).
import::ImportResult AddFolderToLibrary(library::LibraryService& library, library::LibraryUi* ui,
                                        const QString& folder, const import::ImportOptions& options);

// "Reload from current folder": the rows of vanished files of the current
// album go, and its folder is scanned again. Empty when there is no current
// album or the library cannot be written.
std::optional<import::ImportResult> ReloadFromCurrentFolder(library::LibraryService& library, library::LibraryUi* ui);

} // namespace kv::ui
