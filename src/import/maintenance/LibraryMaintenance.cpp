/*
 * Carries out library maintenance on LibraryService's tables: deleting songs, albums, folder files
 * and folders; dropping history entries whose files are gone; searching for incomplete albums and
 * for songs without an album; and rewriting stored paths onto another volume root. The three
 * work-list deletes set the service's delete mode, build the work list, walk it, then reset the
 * mode to DeleteIdle and finish the list, gathering what happened in a DeleteReport. After a song
 * row goes, albumHasSongs checks its album key and deleteAlbumRow removes an album left with no
 * songs. Window updates go through MaintenanceUi, which falls back to a member whose handlers do
 * nothing.
 */
#include "import/maintenance/LibraryMaintenance.h"

#include "app/AppContext.h"
#include "app/Utilities.h"
#include "import/Importer.h"
#include "library/LibraryService.h"
#include "library/engine/Collation.h"
#include "library/engine/Sqlite.h"
#include "library/worklist/WorkList.h"
#include "platform/AppPaths.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <utility>
#include <vector>

namespace kv::import {

using library::LibraryService;
using library::TWorkList;

namespace {

// An empty first path never matches, even an empty second one, so an empty filename is never taken
// for a work entry's row.
bool samePath(const QString& a, const QString& b) {
    return !a.isEmpty() && platform::samePath(a, b);
}

// "/mnt/a" and "/mnt/a/" both become "/mnt/a/", so prefix tests and slash counts see one form.
QString withSlash(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

// The report's error for files that could not go to the trash (their rows
// stay), unless an error of its own ended the batch.
void reportKeptFiles(DeleteReport& report) {
    if (report.filesKept.isEmpty() || !report.error.isEmpty())
        return;
    QStringList shown;
    // At most ten paths are listed, e.g. 12 kept files give ten lines, then "...", under the count
    // 12.
    for (const QString& f : report.filesKept.mid(0, 10))
        shown << QDir::toNativeSeparators(f);
    if (report.filesKept.size() > 10)
        shown << QStringLiteral("...");
    report.error = QStringLiteral("%1 file(s) could not be moved to the trash and stay in the library:\n%2")
                       .arg(report.filesKept.size())
                       .arg(shown.join(u'\n'));
}

} // namespace

// m_ui is never null: a null ui points it at m_silentUi, which lives as long as this object.
TLibraryMaintenance::TLibraryMaintenance(LibraryService& library, MaintenanceUi* ui)
    : m_lib(library), m_ui(ui ? ui : &m_silentUi) {}

// The exact-text match has two placeholders, both bound to the key. Without a database handle the
// album counts as having no songs.
bool TLibraryMaintenance::albumHasSongs(const QString& key) {
    sqlite3* h = m_lib.libraryDatabase().handle();
    if (!h)
        return false;
    db::Statement st(h, QStringLiteral("SELECT 1 FROM songs WHERE ") +
                            db::exactTextMatch(QStringLiteral("index")) + QStringLiteral(" LIMIT 1"));
    st.bind(1, key);
    st.bind(2, key);
    return st.step() == SQLITE_ROW;
}

// Positions "master" on the key with findAlbum. When the current filter hides the album, the
// filter is switched off and stays off. Returns false when "master" is closed, the album is not
// found, or the delete fails; only the last case sets report.error. A folder that cannot be
// removed is simply not listed.
bool TLibraryMaintenance::deleteAlbumRow(const QString& key, bool removeEmptyFolder, DeleteReport& report) {
    db::Table& master = m_lib.master();
    if (!master.isOpen())
        return false;
    // The album row may stand outside the letter filter of the album list.
    if (!m_lib.findAlbum(QStringLiteral("index"), key, false)) {
        master.setFiltered(false);
        if (!m_lib.findAlbum(QStringLiteral("index"), key, false))
            return false;
    }
    if (removeEmptyFolder) {
        const QString folder = ResolveStoredFolder(master.text(QStringLiteral("directory")));
        // rmdir removes only an empty folder.
        if (!folder.isEmpty() && platform::isDir(folder) && platform::removeDir(folder))
            report.foldersRemoved << folder;
    }
    QString error;
    if (!master.deleteCurrent(&error)) {
        report.error = error;
        return false;
    }
    report.albumsDeleted << key;
    m_ui->albumRemoved(key);
    return true;
}

// ---------------------------------------------------------------- album and database view

DeleteReport TLibraryMaintenance::DeleteSongs(TWorkList& work) {
    // Cancel returns at once, before the work list is built or the delete mode changes.
    const AppHost::Answer answer = host().AskYesNoCancel(
        QStringLiteral("This will delete the selected songs from the library!\r\n\r\n"
                       "Do you want to leave the songs on your Harddisk?"));
    if (answer == AppHost::Cancel) {
        DeleteReport report;
        report.cancelled = true;
        return report;
    }
    return DeleteSongs(work, answer == AppHost::Yes ? library::DeleteRowOnly : library::DeleteRowAndFile);
}

// The mode goes into the service before the work list is built, and deleteLoop reads it back from
// there. The mode is reset to DeleteIdle after the loop, whether it ended, stopped or failed.
DeleteReport TLibraryMaintenance::DeleteSongs(TWorkList& work, int mode) {
    DeleteReport report;
    report.mode = mode;
    m_lib.setDeleteMode(mode);
    work.BuildWorkList(false);
    if (work.cancelled())
        report.cancelled = true;
    deleteLoop(work, report);
    reportKeptFiles(report);
    m_lib.setDeleteMode(library::DeleteIdle);
    work.view().refreshStatus();
    work.FinishWorkList();
    return report;
}

void TLibraryMaintenance::deleteLoop(TWorkList& work, DeleteReport& report) {
    db::Table& songs = m_lib.songs();
    const bool withFiles = m_lib.deleteMode() == library::DeleteRowAndFile;
    for (int i = 0; i < work.count(); ++i) {
        const QString entry = work.entries().at(i);
        // The filename check below depends on the songs cursor being on the row ShowWorkItem left
        // for this entry.
        work.ShowWorkItem(i, library::StopPlaying);
        // Only the entry's own row is deleted; an entry that is no longer in
        // the library (deleted meanwhile) is passed over.
        if (samePath(songs.text(QStringLiteral("filename")), entry)) {
            const QString key = songs.text(QStringLiteral("index"));
            const QString file = ResolveStoredPath(entry);
            // Taken before the delete, and only in row-and-file mode. Afterwards, a file still
            // present counts as kept and a file that is gone counts as trashed.
            const bool existed = withFiles && !file.isEmpty() && platform::fileExists(file);
            // A failed delete whose file is still there counts as a kept file. Any other failure
            // takes the service's last error.
            if (!m_lib.deleteCurrentSong()) {
                if (existed && platform::fileExists(file)) {
                    // The file could not go to the trash: it keeps its row,
                    // and the batch goes on with the next song.
                    report.filesKept << file;
                    host().PumpMessages();
                    if (ConfirmStop()) {
                        report.stopped = true;
                        break;
                    }
                    continue;
                }
                report.error = m_lib.lastError();
                break; // errors end the batch
            }
            report.rowsDeleted << entry;
            if (existed)
                (platform::fileExists(file) ? report.filesKept : report.filesTrashed) << file;
            // The pause is skipped only when the album row was actually removed. An AlbumWaitMs of
            // 0 never pauses.
            if (!albumHasSongs(key)) {
                if (!deleteAlbumRow(key, withFiles, report) && AlbumWaitMs > 0)
                    WaitPumping(AlbumWaitMs, true);
            } else if (AlbumWaitMs > 0) {
                WaitPumping(AlbumWaitMs, true);
            }
        }
        // Runs for passed-over entries too, so a stop request is seen on every entry. Entries
        // after the stop stay untouched.
        host().PumpMessages();
        if (ConfirmStop()) {
            report.stopped = true;
            break;
        }
    }
}

// Only the current "master" row is deleted; no "songs" row is touched. An empty report comes back
// when "master" is closed or empty or the library is not writable. Closing and opening "master"
// reloads it after the delete.
DeleteReport TLibraryMaintenance::DeleteCurrentAlbum() {
    DeleteReport report;
    db::Table& master = m_lib.master();
    if (!master.isOpen() || master.isEmpty() || !m_lib.checkWritable())
        return report;
    const QString key = master.text(QStringLiteral("index"));
    QString error;
    if (!master.deleteCurrent(&error)) {
        report.error = error;
        return report;
    }
    report.albumsDeleted << key;
    m_ui->albumRemoved(key);
    m_lib.closeMaster();
    m_lib.openMaster();
    return report;
}

// ---------------------------------------------------------------- folder view

void TLibraryMaintenance::deleteFiles(TWorkList& work, DeleteReport& report, bool askStop) {
    // Unlike deleteLoop, every entry is trashed directly, whatever the delete mode. Only audio
    // files are looked up in "songs"; other files are trashed without a row lookup.
    db::Table& songs = m_lib.songs();
    for (int i = 0; i < work.count(); ++i) {
        const QString entry = work.entries().at(i);
        work.ShowWorkItem(i, library::StopPlaying);
        const QString file = ResolveStoredPath(entry);
        const bool audio = IsSupportedAudioFile(entry);
        // The row is looked up in the whole table: a song that joined an
        // album of its folder carries that album's key, not its tag's.
        bool found = audio && songs.isOpen() && m_lib.findSong(QStringLiteral("filename"), file);
        // The unfiltered retry leaves "songs" unfiltered for the rest of the batch.
        if (audio && songs.isOpen() && !found && songs.filtered()) {
            songs.setFiltered(false);
            found = m_lib.findSong(QStringLiteral("filename"), file);
        }
        // The file goes to the trash first; one that cannot go keeps its row.
        if (!platform::moveToTrash(file)) {
            report.filesKept << file;
        } else {
            report.filesTrashed << file;
            m_ui->fileRemoved(entry, audio);
            if (found) {
                const QString key = songs.text(QStringLiteral("index"));
                // The row only: the file is in the trash already.
                const int keep = m_lib.deleteMode();
                m_lib.setDeleteMode(library::DeleteRowOnly);
                const bool deleted = m_lib.deleteCurrentSong();
                m_lib.setDeleteMode(keep);
                if (!deleted) {
                    report.error = m_lib.lastError();
                    break;
                }
                report.rowsDeleted << file;
                if (!albumHasSongs(key))
                    deleteAlbumRow(key, false, report);
            }
        }
        host().PumpMessages();
        // Messages are pumped on every entry, but a stop is asked for only when askStop is set.
        if (askStop && ConfirmStop()) {
            report.stopped = true;
            break;
        }
    }
}

// No to the first question marks the report cancelled. The mode is rows only because deleteFiles
// trashes the files itself.
DeleteReport TLibraryMaintenance::DeleteFolder(TWorkList& work, const QString& folder) {
    DeleteReport report;
    if (!host().AskYesNo(QStringLiteral("Delete the selected folder and files?\r\n\r\n") + QDir::toNativeSeparators(folder))) {
        report.cancelled = true;
        return report;
    }
    report.mode = library::DeleteRowOnly;
    m_lib.setDeleteMode(library::DeleteRowOnly);
    work.BuildWorkList(false);
    if (work.cancelled()) {
        // The folder-edit question was answered Cancel: nothing is deleted.
        report.cancelled = true;
    } else {
        deleteFiles(work, report, true);
        // A folder that still holds a kept file stays with it.
        if (!report.stopped && report.error.isEmpty() && report.filesKept.isEmpty() && !folder.isEmpty() &&
            platform::isDir(folder)) {
            if (platform::moveToTrash(folder)) {
                report.foldersRemoved << folder;
                m_ui->folderTreeChanged();
            } else {
                report.error = QStringLiteral("The folder %1 could not be moved to the trash.")
                                   .arg(QDir::toNativeSeparators(folder));
            }
        }
        // Called only when files were walked; a cancelled report has no kept files anyway.
        reportKeptFiles(report);
    }
    m_lib.setDeleteMode(library::DeleteIdle);
    work.FinishWorkList();
    return report;
}

// The folder-view delete without the folder step; it also refreshes the view's status before
// finishing the work list.
DeleteReport TLibraryMaintenance::DeleteSelectedFiles(TWorkList& work) {
    DeleteReport report;
    if (!host().AskYesNo(QStringLiteral("Delete all the selected files?"))) {
        report.cancelled = true;
        return report;
    }
    report.mode = library::DeleteRowOnly;
    m_lib.setDeleteMode(library::DeleteRowOnly);
    work.BuildWorkList(false);
    if (work.cancelled())
        report.cancelled = true;
    else
        deleteFiles(work, report, true);
    reportKeptFiles(report);
    m_lib.setDeleteMode(library::DeleteIdle);
    work.view().refreshStatus();
    work.FinishWorkList();
    return report;
}

// ---------------------------------------------------------------- history

QStringList TLibraryMaintenance::DeleteDeadHistory(bool ask, bool* ok) {
    // ok starts false. It turns true when the user declines, since nothing was removed but nothing
    // failed, or when the walk reaches the end. A closed or read-only history returns an empty
    // list with ok false.
    QStringList removed;
    db::Table& history = m_lib.history();
    if (ok)
        *ok = false;
    if (!history.isOpen() || history.isReadOnly())
        return removed;
    if (ask && !host().AskYesNo(QStringLiteral("Clear all non existing songs from history?"))) {
        if (ok)
            *ok = true;
        return removed;
    }
    history.setFiltered(false);
    const int field = history.fieldIndex(QStringLiteral("filename"));
    int row = 0;
    bool walked = true;
    // recordCount is read on every pass because deletes shrink it, and row moves on only past a
    // file that exists. E.g. rows a (exists), b (missing), c: a keeps row 0, b is deleted at row
    // 1, then c, now at row 1, is checked next.
    while (row < history.recordCount()) {
        if (!history.moveTo(row)) {
            walked = false;
            break;
        }
        const QString stored = history.value(field).toString();
        const QString file = ResolveStoredPath(stored);
        if (!file.isEmpty() && platform::fileExists(file)) {
            ++row;
            continue;
        }
        if (!history.deleteCurrent()) {
            walked = false; // errors end the walk quietly
            break;
        }
        removed << stored;
        // Pumps after every 64th removal (64, 128, ...) and once more after the walk.
        if ((removed.size() & 63) == 0)
            host().PumpMessages();
    }
    host().PumpMessages();
    history.refresh();
    if (ok)
        *ok = walked;
    return removed;
}

// ---------------------------------------------------------------- searches

int TLibraryMaintenance::SearchNextIncompleteAlbum(int focusedRow) {
    // The search starts after focusedRow, so -1 starts at row 0. Rows are read with valueAt
    // without moving the cursor; "master" moves and the virtual drive updates only on a match.
    db::Table& master = m_lib.master();
    if (!master.isOpen())
        return -1;
    const int n = master.recordCount();
    for (int row = std::max(focusedRow + 1, 0); row < n; ++row) {
        const auto text = [&](int f) { return master.valueAt(row, f).toString(); };
        const bool incomplete = text(library::master::year).isEmpty() || text(library::master::genre).isEmpty() ||
                                master.valueAt(row, library::master::image).toByteArray().isEmpty() ||
                                text(library::master::album).isEmpty() || text(library::master::artist).isEmpty() ||
                                master.valueAt(row, library::master::rating).toLongLong() == 0;
        if (incomplete) {
            master.moveTo(row);
            m_lib.updateVirtualDrive();
            return row;
        }
    }
    return -1;
}

// Starts at focusedRow itself, so a focused row with an empty album is found again. Messages are
// pumped at rows 255, 511, ... so a stop request can arrive. The flag is cleared when seen, so the
// next search is not stopped at once.
int TLibraryMaintenance::SearchEmptyAlbum(int focusedRow) {
    db::Table& songs = m_lib.songs();
    if (!songs.isOpen())
        return -1;
    MainState& ms = mainState();
    const int n = songs.recordCount();
    for (int row = std::max(focusedRow, 0); row < n; ++row) {
        if ((row & 255) == 255)
            host().PumpMessages();
        if (ms.FStopRequested) {
            ms.FStopRequested = false;
            return -1;
        }
        if (songs.valueAt(row, library::songs::album).toString().isEmpty()) {
            songs.moveTo(row);
            return row;
        }
    }
    return -1;
}

// ---------------------------------------------------------------- migration

QString TLibraryMaintenance::MigratedPath(const QString& path, const QString& toRoot, const QString& fromRoot) {
    // An empty path or empty target root returns the path unchanged.
    if (path.isEmpty() || toRoot.isEmpty())
        return path;
    const QString to = withSlash(toRoot);
    // E.g. path "/mnt/old/Music/a.mp3", fromRoot "/mnt/old", toRoot "/media/new" gives
    // "/media/new/Music/a.mp3". A path not under fromRoot stays as it is.
    if (!fromRoot.isEmpty()) {
        const QString from = withSlash(fromRoot);
        return path.startsWith(from) ? to + path.mid(from.size()) : path;
    }
    if (!path.startsWith(u'/'))
        return path;
    // depth is the number of folders in the target root: "/media/new/" has 3 slashes, so depth 2.
    // For "/mnt/old/Music/a.mp3" the loop finds slashes at 4 and then 8, and the result is
    // "/media/new/" + "Music/a.mp3". A relative path, a root of "/", or a path with too few
    // folders stays unchanged.
    const qsizetype depth = to.count(u'/') - 1;
    if (depth <= 0)
        return path;
    qsizetype pos = 0;
    for (qsizetype k = 0; k < depth; ++k) {
        pos = path.indexOf(u'/', pos + 1);
        if (pos < 0)
            return path;
    }
    return to + path.mid(pos + 1);
}

TLibraryMaintenance::MigrateReport TLibraryMaintenance::MigrateLibrary(const QString& toRoot, const QString& fromRoot,
                                                                       const ProgressFn& progress) {
    MigrateReport report;
    if (toRoot.trimmed().isEmpty() || !platform::isDir(toRoot)) {
        report.error = QStringLiteral("Please select a drive!");
        host().ShowCenteredMessage(report.error);
        return report;
    }
    if (!m_lib.checkWritable()) {
        report.error = QStringLiteral("This library is in readonly mode!");
        return report;
    }
    // The target is made absolute and given a slash before any depth is counted.
    const QString to = withSlash(QFileInfo(toRoot).absoluteFilePath());
    if (fromRoot.isEmpty() && to.count(u'/') < 2) {
        // The volume root replaces as many leading folders as it has; the
        // root folder has none, so nothing could change.
        report.error = QStringLiteral("Cannot migrate to %1: choose the folder a volume is mounted on.")
                           .arg(QDir::toNativeSeparators(to));
        host().ShowCenteredMessage(report.error);
        return report;
    }
    const QString from = fromRoot.isEmpty() ? QString() : withSlash(fromRoot);
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    // The bookmark and the songs filter are put back after the rewrite; "master" is left
    // unfiltered.
    const db::Table::Bookmark mark = master.bookmark();
    const bool songsFiltered = songs.filtered();
    master.setFiltered(false);
    songs.setFiltered(false);

    sqlite3* h = m_lib.libraryDatabase().handle();
    // Reads every (rowid, path) of a table first, then rewrites the changed ones.
    const auto rowsOf = [h](const char* sql) {
        std::vector<std::pair<qint64, QString>> rows;
        db::Statement st(h, QString::fromLatin1(sql));
        while (st.step() == SQLITE_ROW)
            rows.emplace_back(st.columnInt(0), st.columnText(1));
        return rows;
    };
    // All rows are read before any UPDATE, so no SELECT is still stepping over a table while it is
    // rewritten.
    const auto albums = rowsOf("SELECT rowid, directory FROM master");
    const auto songRows = rowsOf("SELECT rowid, filename FROM songs");
    // E.g. 10 albums and 1000 songs give 10 + 1030 = 1040. value counts each row read, so it
    // reaches 1010; on success a final call reports 1040 of 1040.
    const int maximum = static_cast<int>(albums.size() + std::lround(static_cast<double>(songRows.size()) * 1.03));
    int value = 0;
    if (progress)
        progress(0, maximum);

    QString error;
    {
        db::Transaction tx = m_lib.libraryDatabase().transaction();
        const auto rewrite = [&](const std::vector<std::pair<qint64, QString>>& rows, const char* sql, int& count) {
            db::Statement st(h, QString::fromLatin1(sql));
            for (const auto& [id, path] : rows) {
                const QString moved = MigratedPath(path, to, from);
                // Only changed paths are written and counted, but every row advances the progress
                // value.
                if (moved != path) {
                    st.reset();
                    st.bind(1, moved);
                    st.bind(2, qlonglong(id));
                    if (st.step() != SQLITE_DONE) {
                        error = QStringLiteral("cannot rewrite %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(h)));
                        return false;
                    }
                    ++count;
                }
                ++value;
                if (progress)
                    progress(value, maximum);
                // Pumps messages every 32 rows.
                if ((value & 31) == 0)
                    host().PumpMessages();
            }
            return true;
        };
        const bool ok = rewrite(albums, "UPDATE master SET directory=? WHERE rowid=?", report.albums) &&
                        rewrite(songRows, "UPDATE songs SET filename=? WHERE rowid=?", report.songs);
        if (ok && !tx.commit())
            error = QStringLiteral("cannot write the library: %1").arg(QString::fromUtf8(sqlite3_errmsg(h)));
        else if (!ok)
            report.albums = report.songs = 0; // rolled back: nothing changed
    }
    // Finding rows but rewriting none is an error. An empty library counts as a success.
    if (error.isEmpty() && report.albums == 0 && report.songs == 0 && !(albums.empty() && songRows.empty()))
        error = QStringLiteral("Nothing was migrated: no stored path starts with a volume root that %1 replaces.")
                    .arg(QDir::toNativeSeparators(to));
    report.ok = error.isEmpty();
    report.error = error;
    if (!report.ok)
        host().ShowCenteredMessage(error);
    if (report.ok) {
        if (progress)
            progress(maximum, maximum);
        host().ShowCenteredMessage(QStringLiteral("Migration completed succesfully!"));
    }
    // Runs after success and failure alike. The bookmark's row is restored if it can be, else the
    // first row, and progress drops back to 0 last.
    master.refresh();
    songs.setFiltered(songsFiltered);
    songs.refresh();
    if (!master.gotoBookmark(mark))
        master.first();
    m_lib.updateVirtualDrive();
    if (progress)
        progress(0, maximum);
    return report;
}

} // namespace kv::import
