#pragma once

#include "organise/tagedit/AlbumImageRename.h"
#include "organise/tagedit/TagEditorState.h"
#include "platform/AtomicReplace.h"
#include "tags/core/TagRecord.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace kv::tags {
class TKRVLTag;
}
namespace kv::library {
class LibraryService;
class TagWriteHook;
class TWorkList;
} // namespace kv::library

namespace kv::db {
class Transaction;
}

namespace kv::tagedit {

// The library rows a batch of saves writes, in transactions committed about
// once a second: a fast batch syncs the library file once or twice, and a
// slow one leaves little uncommitted when it stops in the middle. Without an
// open library it does nothing. What is not committed by finish() is rolled
// back.
// The in-place tag writes of the batch go through one write group
// (platform::WriteGroup), flushed before each commit: the files reach the
// disk together, a few syncs for the whole batch, and before their rows.
class BatchCommits {
public:
    explicit BatchCommits(library::LibraryService& lib);
    ~BatchCommits();
    BatchCommits(const BatchCommits&) = delete;
    BatchCommits& operator=(const BatchCommits&) = delete;

    // Before each entry: opens a transaction when none is open.
    void beforeEntry();
    // After each entry: commits when the transaction is a second old.
    void afterEntry();
    void finish();
    // The writes the group's flushes could not make (those files kept
    // their old tags); taken once.
    std::vector<platform::WriteFailure> takeWriteFailures();

private:
    void flushWrites();

    platform::WriteGroup m_writes;
    std::vector<platform::WriteFailure> m_failures;
    library::LibraryService& m_lib;
    std::unique_ptr<db::Transaction> m_tx;
    qint64 m_openedMs = 0;
};

// What the save and the fill tell the window beyond the editor's own state.
// The window implements it; the command line and the tests keep the
// defaults.
class TagEditorUi : public ImageCollisionUi {
public:
    // Whether the folder view is current (its file grid row is refreshed
    // from the record written).
    virtual bool folderViewCurrent() { return false; }
    virtual void refreshFolderRow(const QString& file, const tags::TTAGRec& rec) {}
    // The album-artist mode changed: the song grid's artist column follows
    // it when "Show ARTIST" is on.
    virtual void showArtistColumn(bool shown) {}
    // An album row was deleted (it leaves the album lists).
    virtual void albumDeleted(const QString& key) {}
    // The images of a song's folder are to be scanned again.
    virtual void rescanAlbumArt(const QString& songFile) {}
    // Side of the square album thumbnail (the album list's first band).
    virtual int thumbnailSide();
};

// The tag editor's core: fills the editor from a record, saves its values
// into files and brings the library's rows in line with what the files then
// hold. One instance per window (or command-line run); main thread only.
class TTagEditService {
public:
    TTagEditService(library::LibraryService& lib, tags::TKRVLTag& tag);

    TTagEditorState& state() { return m_state; }
    const TTagEditorState& state() const { return m_state; }

    void setUi(TagEditorUi* ui) { m_ui = ui ? ui : &m_silentUi; }
    // The library the saves update (the window's, once it has one).
    void setLibrary(library::LibraryService& lib) { m_libPtr = &lib; }
    library::LibraryService& libraryService() { return *m_libPtr; }
    void setHook(library::TagWriteHook* hook) { m_hook = hook; }
    library::TagWriteHook* hook() const { return m_hook; }

    // The renumbering tool while `Bar_RenumberSongs` is down: sets the
    // record's track and, with a title template, its title (true when it
    // set the title).
    std::function<bool(tags::TTAGRec&)> Renumber;

    // Writes one record into the tag's current file and tells whether it
    // went well (tests replace it to make a write fail).
    std::function<bool(tags::TKRVLTag&, const tags::TTAGRec&)> Write;

    // ---- saving
    // Save: writes the editor's values into every file of the work list, in
    // order, stopping when the user confirms the stop request. Returns how
    // many files were written.
    int Save(const QStringList& workList);
    // Rewrite: Save with the write option RewriteTag on.
    int Rewrite(const QStringList& workList);
    // Clear lyrics: unticks "TAG has lyrics", marks it changed and saves.
    int ClearLyrics(const QStringList& workList);

    // The same three over the work list of the focused grid: the list is
    // built with the album check, each entry is made the current song
    // (the playing file released around its write) and saved, and the
    // grids are restored at the end, also when the list came out empty.
    int Save(library::TWorkList& work);
    int Rewrite(library::TWorkList& work);
    int ClearLyrics(library::TWorkList& work);
    // Runs `perEntry` for each entry of a work list built by the caller
    // (BuildWorkList already called): stops when the user confirms the stop
    // request, makes each entry current with the player mode `playerMode`,
    // commits the library rows in batches and ends with FinishWorkList.
    // Returns how many entries `perEntry` reported as done.
    int RunWorkList(library::TWorkList& work, int playerMode,
                    const std::function<bool(int position, const QString& file)>& perEntry);
    // The position in the running work list (for the renumbering rules).
    int workListPosition() const { return m_position; }

    // Saves a record a tool prepared for a file (measured gains, values
    // parsed from the file name) through SaveSongTag: the record's values
    // stand in the boxes as typed, so every field the tool did not set keeps
    // the file's value and the library rows follow the file; the tool bar
    // toggles (proper case, comment removal, unused tags) apply as for any
    // save. The editor's own boxes are left as they were.
    // False (with lastError) also when the file was written but its library
    // rows could not follow.
    bool SaveToolRecord(const QString& fileName, const tags::TTAGRec& rec, bool several);

    // Writes the editor's values into one file and updates the library.
    // `several`: the work list holds more than one entry; `takeFilled`: boxes
    // holding text are taken even when not changed (the tools that fill the
    // editor for the user). False when nothing was written.
    bool SaveSongTag(const QString& fileName, bool several, bool takeFilled);
    // The number of files of the running work list (for the tracks autofill)
    // and whether one is being processed.
    void beginWorkList(int entries);
    void endWorkList();
    bool inWorkList() const { return m_inWorkList; }
    int workListCount() const { return m_workListCount; }

    // The record SaveSongTag would write for a file's record, without
    // writing (the take rule, autofill, album artist, proper case, comment).
    tags::TTAGRec PrepareRecord(const tags::TTAGRec& fileRecord, bool several, bool takeFilled) const;

    // ---- filling
    // How the focused grid presents the current song to the editor.
    struct Selection {
        enum Grid { SongGrid, AlbumList, FolderFiles };
        Grid grid = SongGrid;
        int selectedRows = 1; // rows selected in the focused grid
        int gridRows = 1;     // rows the song grid (or folder file grid) holds
        bool ctrl = false;
        bool shift = false;
        QString folder;       // the folder view's folder
    };
    // Fills the editor from the current record (nothing while a work list
    // runs).
    void ShowTagInEditor(const tags::TTAGRec& rec, const Selection& sel);
    // Switches the album-artist mode.
    void SetAlbumArtistMode(bool on);
    // The album-artist toggle was clicked into `down`.
    void AlbumArtistButtonClicked(bool down);

    // ---- suggestion lists ("Album Artists", "Groups", "Moods")
    // On leaving a changed box: its text goes to key "1", a new value to the
    // end of the list, and entries 1..9 to keys "2".."10". Returns the list.
    static QStringList RememberSuggestion(const QString& section, const QString& text, QStringList list);
    static QStringList LoadSuggestions(const QString& section);

    QString lastError() const { return m_error; }
    // After a batch: the files whose queued writes failed (they kept their
    // old tags) get their library rows from what they hold; returns them.
    std::vector<platform::WriteFailure> settleWriteFailures(BatchCommits& commits);
    // Why the library rows of the last save could not follow the file
    // (empty when they did, or when the song is not in the library).
    QString lastRowError() const { return m_rowError; }

private:
    friend class SaveAhead;
    // A save in two parts: the file part (read, record, write, read back),
    // which changes nothing of the service, and the finish (a failed write
    // tried once more after stopping playback, the error shown, the
    // library's rows brought in line with the file).
    struct FileSave {
        QString fileName;                    // as given
        const tags::TKRVLTag* tag = nullptr; // the tag object of the file part
        bool found = false;                  // a file was read
        bool ok = false;                     // written and read back
        tags::TTAGRec record;                // what was to be written
        tags::TTAGRec written;               // the file read back after a good write
        QString error;
        // The library row the file is expected at (0: found by its name);
        // taken only when that row still names the file.
        qint64 songRow = 0;
    };
    bool finishSave(FileSave& save);
    // False while the library is open read-only: no file is written then.
    bool savesAllowed() const;

    // The settings a save reads: taken once for the whole work list while
    // one runs, else at each use.
    struct SaveSettings {
        bool autofillTracks = true;
        bool id3v24 = false;
        bool agentCompliant = false;
    };
    SaveSettings saveSettings() const;
    static SaveSettings readSaveSettings();

    bool saveSongTag(const QString& fileName, bool several, bool takeFilled, const tags::TTAGRec* base);
    FileSave saveFilePart(tags::TKRVLTag& tag, const QString& fileName, bool several, bool takeFilled,
                          const tags::TTAGRec* base) const;
    int saveWorkList(library::TWorkList& work);
    void takeText(const EditorText& box, QString& field, bool takeFilled) const;
    // False (with m_rowError) when a row could not be written.
    bool updateLibrary(const QString& fileName, const tags::TTAGRec& rec, qint64 songRow = 0);
    // settleWriteFailures, and the user is told. Returns how many failed.
    int reportWriteFailures(BatchCommits& commits);
    // The file name and album key stored in the song row `id`.
    bool songRowKey(qint64 id, QString& fileName, QString& key);
    bool songsCarryKey(const QString& key);
    void dropOldAlbum(const QString& oldKey, const QString& newKey, const QString& songFile, const tags::TTAGRec& rec);
    void storeThumbnail(const QString& songFile, const tags::TTAGRec& rec);
    QString tagPictureToFile(const QString& songFile, const tags::TTAGRec& rec);

    library::LibraryService* m_libPtr;
    tags::TKRVLTag& m_tag;
    TagEditorUi m_silentUi;
    TagEditorUi* m_ui = &m_silentUi;
    library::TagWriteHook* m_hook = nullptr;
    TTagEditorState m_state;
    bool m_inWorkList = false;
    SaveSettings m_batchSettings;
    // Album keys the running work list found in "master" or added to it, and
    // the values it last wrote into the album row of a key.
    QSet<QString> m_knownAlbums;
    QHash<QString, QVariantList> m_albumValues;
    int m_workListCount = 1;
    int m_position = 0;
    QString m_lastFolderShown;
    QString m_songRowSql;
    QString m_carrySql;   // songsCarryKey's statement
    QString m_error;
    QString m_rowError;
};

} // namespace kv::tagedit
