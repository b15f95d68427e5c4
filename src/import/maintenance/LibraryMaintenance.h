#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kv::library {
class LibraryService;
class TWorkList;
}

namespace kv::import {

// What maintenance tells the window beyond the work list's grids.
class MaintenanceUi {
public:
    virtual ~MaintenanceUi() = default;
    // An album row was deleted: drop it from both album lists.
    virtual void albumRemoved(const QString& key) { (void)key; }
    // A file went to the trash: drop its row from the folder file grid and
    // lower the folder view's song counter when it was an audio file.
    virtual void fileRemoved(const QString& path, bool audio) { (void)path, (void)audio; }
    // The folder tree lost a folder.
    virtual void folderTreeChanged() {}
};

// What a delete did.
struct DeleteReport {
    bool cancelled = false;     // the question was answered Cancel (or No in the folder view)
    int mode = 2;               // the deletion mode used (6 rows only, 7 rows and files)
    QStringList rowsDeleted;    // "songs" rows removed (their file paths)
    QStringList filesTrashed;   // files moved to the trash
    QStringList filesKept;      // files that should have gone to the trash but could not
    QStringList albumsDeleted;  // album keys whose rows went
    QStringList foldersRemoved; // emptied album folders removed (mode 7), or the folder deleted
    bool stopped = false;       // the user stopped the batch
    QString error;
};

// Library maintenance: delete in its three forms, dead history entries, the
// searches for incomplete albums and songs without an album title, and the
// migration of stored paths to another volume root. Clearing, compacting and
// repairing are LibraryService's.
class TLibraryMaintenance {
public:
    explicit TLibraryMaintenance(library::LibraryService& library, MaintenanceUi* ui = nullptr);

    // Pause after each deleted song whose album keeps songs (the window's
    // rhythm); the command line sets 0.
    int AlbumWaitMs = 100;

    // ---- delete, album or database view
    // With songs in the song grid: asks "This will delete the selected songs
    // from the library!…" (Yes: rows only, No: rows and files, Cancel:
    // nothing), then deletes the work list's songs; albums left without songs
    // lose their rows (and in mode 7 their emptied folders).
    DeleteReport DeleteSongs(library::TWorkList& work);
    // The same without the question, in the given mode (6 or 7).
    DeleteReport DeleteSongs(library::TWorkList& work, int mode);
    // With the song grid empty: deletes the current album row and opens
    // "master" again.
    DeleteReport DeleteCurrentAlbum();

    // ---- delete, folder view
    // Folder tree focused: asks "Delete the selected folder and files?…";
    // deletes the folder's audio files (rows and files) and then the folder.
    DeleteReport DeleteFolder(library::TWorkList& work, const QString& folder);
    // File grid focused: asks "Delete all the selected files?".
    DeleteReport DeleteSelectedFiles(library::TWorkList& work);

    // ---- play history
    // Asks "Clear all non existing songs from history?" (unless `ask` is
    // off); removes the entries whose files do not exist. Returns the
    // removed paths; -1 style failures leave `ok` false.
    QStringList DeleteDeadHistory(bool ask = true, bool* ok = nullptr);

    // ---- searches
    // The first album after `focusedRow` (display order of "master") with an
    // empty year, genre, image, album or artist, or rating 0; "master" is
    // positioned on it. -1 when there is none (nothing wraps around).
    int SearchNextIncompleteAlbum(int focusedRow);
    // The first row of "songs" from `focusedRow` down whose album is empty;
    // -1 when none (or when Escape stopped the search).
    int SearchEmptyAlbum(int focusedRow);

    // ---- migration to another volume root
    // `toRoot` replaces each stored path's volume root: the leading part of
    // `fromRoot` when given, else the leading folders of the stored path, as
    // many as `toRoot` has. "master" `directory` and "songs" `filename`
    // change; "playlist" and "history" do not. All rows change or none.
    struct MigrateReport {
        bool ok = false;
        int albums = 0; // rows rewritten
        int songs = 0;
        QString error;
    };
    using ProgressFn = std::function<void(int value, int maximum)>;
    MigrateReport MigrateLibrary(const QString& toRoot, const QString& fromRoot = {}, const ProgressFn& progress = {});
    // The path with its volume root replaced (the rule above); unchanged when
    // the rule does not apply.
    static QString MigratedPath(const QString& path, const QString& toRoot, const QString& fromRoot = {});

private:
    void deleteLoop(library::TWorkList& work, DeleteReport& report);
    void deleteFiles(library::TWorkList& work, DeleteReport& report, bool askStop);
    bool albumHasSongs(const QString& key);
    bool deleteAlbumRow(const QString& key, bool removeEmptyFolder, DeleteReport& report);

    library::LibraryService& m_lib;
    MaintenanceUi m_silentUi;
    MaintenanceUi* m_ui;
};

} // namespace kv::import
