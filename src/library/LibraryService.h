#pragma once

#include "library/LibrarySchema.h"
#include "library/engine/Database.h"
#include "library/engine/Table.h"

#include <QString>

#include <functional>
#include <vector>

namespace kv::library {

// What the library service tells the window: status panels, the caption and
// the file dialog of the read-only question. The window implements it; the
// command line and the tests keep the silent default.
class LibraryUi {
public:
    virtual ~LibraryUi() = default;
    virtual void setStatus(int panel, const QString& text) {}
    virtual void setCaption(const QString& text) {}
    virtual void beginWait() {}
    virtual void resetWait() {}
    // The program's file dialog in open mode, preset to `startFile`; the
    // chosen file, or empty when cancelled.
    virtual QString chooseLibraryFile(const QString& startFile) { return {}; }
    // The shortcut buttons follow the open library.
    virtual void shortcutsChanged(int pressed) {}
};

// Song deletion modes.
enum DeleteMode { DeleteIdle = 2, DeleteRowOnly = 6, DeleteRowAndFile = 7 };

// The library and playlist databases with their four tables, and the
// operations on library files that the window and the command line share.
class LibraryService {
public:
    explicit LibraryService(LibraryUi* ui = nullptr);
    ~LibraryService();
    LibraryService(const LibraryService&) = delete;
    LibraryService& operator=(const LibraryService&) = delete;

    void setUi(LibraryUi* ui);

    db::Database& libraryDatabase() { return m_library; }
    db::Database& playlistDatabase() { return m_playlistDb; }
    db::Table& master() { return m_master; }
    db::Table& songs() { return m_songs; }
    db::Table& playlist() { return m_playlist; }
    db::Table& history() { return m_history; }

    // ---- library files
    // The default library: the program's name with ".edb" in the data folder.
    static QString defaultLibraryFile();
    // A chosen name made a library name: ".edb" appended or put in place of
    // another extension, lower-cased when "Folder lowercase" is on.
    static QString libraryFileName(const QString& chosen);
    QString libraryFile() const { return m_library.fileName(); }
    bool isLibraryOpen() const { return m_master.isOpen(); }
    QString lastError() const { return m_error; }

    // New library: asks "Overwrite the existing file?" when the file exists.
    bool newLibrary(const QString& chosen);
    // Opens a library; nothing happens when it is the open one.
    bool openLibrary(const QString& file);
    // Copies the open library to a new name and continues on the copy.
    bool saveLibraryAs(const QString& chosen);
    // Closes "master" (writing "Last albums") and the database.
    void closeLibrary();

    // ---- the nine library shortcuts (settings "Library" "1".."9")
    static QString shortcutFile(int n);
    static void bindShortcut(int n, const QString& file);
    enum class ShortcutResult { Switched, AlreadyOpen, ChooseFile, Failed };
    // Clicking shortcut n: switches to its library when the file exists and
    // Control is not held; otherwise the caller runs Open library and binds
    // the button to the library it opened (`bindShortcut`).
    ShortcutResult activateShortcut(int n, bool controlHeld);
    // The button bound to the open library (1..9), 0 when none.
    int pressedShortcut() const;

    // ---- opening and closing "master"
    // Opens the library file set (creating missing tables, checking and
    // rebuilding indexes, choosing the current album).
    bool openMaster();
    void closeMaster();
    // Drops and adds the four indexes in their order; "Updating index... N%"
    // goes to the first status panel.
    bool createIndexes();
    bool hasAllIndexes() const;
    // The album that received the last song of a finished import; shown when
    // "master" opens next.
    void setLastImportAlbumKey(const QString& key) { m_lastImportKey = key; }
    QString caption() const { return m_caption; }

    // ---- read-only library
    bool isReadOnly() const;
    // False after "This library is in readonly mode!" when it is read-only.
    bool checkWritable();
    // The read-only question; Yes lets the user pick another library.
    void askReadOnly();

    // ---- songs of the current album and filters
    bool showAlbumSongs();
    bool setSongsFilter(const QString& expression, QString* error = nullptr);

    // ---- record access (with the virtual-drive retry)
    // Paths (songs' "filename", albums' "directory") are found as the file
    // system tells files apart (Table::locatePath); `caseInsensitive`
    // applies to the other fields.
    bool findAlbum(const QString& field, const QString& value, bool caseInsensitive = true);
    bool findSong(const QString& field, const QString& value, bool caseInsensitive = true);
    bool findHistory(const QString& field, const QString& value, bool caseInsensitive = true);
    QVariant lookupAlbumField(const QString& keyField, const QString& key, const QString& resultField);
    // Sets the album volume root from the current album and the virtual-drive
    // flag from whether the current song's file exists.
    void updateVirtualDrive();
    QString albumRoot() const { return m_albumRoot; }
    void setAlbumRoot(const QString& root) { m_albumRoot = root; }

    // ---- deletion
    int deleteMode() const { return m_deleteMode; }
    void setDeleteMode(int mode) { m_deleteMode = mode; }
    // Deletes the current "songs" row; in mode 7 its file goes to the trash
    // first (when it exists).
    bool deleteCurrentSong();

    // ---- playlist database
    static QString defaultPlaylistFile();
    bool openPlaylistDatabase(const QString& file = {});
    // False after "The playlist is already locked!" when it stays read-only.
    bool playlistWritable();
    void closePlaylistDatabase();
    // Closes "master", "songs", "playlist" and "history" in this order.
    void shutdown();

    // ---- maintenance
    // Asks "This will clear all songs from the current library! Continue?".
    bool clearLibrary();
    bool compactDatabases();
    bool repairDatabases();
    // What the last repair found in each file it repaired (the library, then
    // the playlist database): SQLite's integrity check of the file as it
    // was, the rows saved and whether any were lost.
    struct RepairedFile {
        QString file;
        db::Database::RepairReport report;
    };
    const std::vector<RepairedFile>& lastRepair() const { return m_lastRepair; }

private:
    bool reworkClosedFiles(const std::function<bool(const QString&, QString*)>& work, const QString& failureMessage);
    bool connectAndOpen(const QString& file);
    bool openPlaylistTables();
    void status(int panel, const QString& text);
    void refreshStatus();
    QString retryPath(const QString& value) const;
    // Locates `value` in `table`; a value of the path field `pathField` that
    // is not found is tried once more under the virtual-drive rule.
    bool locateWithRetry(db::Table& table, QLatin1String pathField, const QString& field, const QString& value,
                         bool caseInsensitive);
    bool fail(const QString& message);

    LibraryUi m_silentUi;
    LibraryUi* m_ui;
    db::Database m_library;
    db::Database m_playlistDb;
    db::Table m_master;
    db::Table m_songs;
    db::Table m_playlist;
    db::Table m_history;
    QString m_lastImportKey;
    QString m_caption;
    QString m_albumRoot;
    QString m_error;
    std::vector<RepairedFile> m_lastRepair;
    int m_deleteMode = DeleteIdle;
};

} // namespace kv::library
