/*
 * Keeps the playlist as rows of the library's playlist table and runs its commands. Changing
 * commands first call writable(), which clears the last error and records whether writes are
 * refused. They then change rows, mostly inside a transaction, refresh the table, recompute the
 * totals and tell the UI that rows changed. Row order is the field "number". rowIds maps positions
 * to rowids through table bookmarks, so setNumbers and Delete address rows by id while their
 * numbers or positions change. m_ui and m_player always point somewhere, falling back to a silent
 * UI and an owned default player.
 */
#include "playback/playlist/PlaylistService.h"

#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "playback/playlist/M3uFile.h"
#include "playback/playlist/PlaylistPlayer.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <unordered_set>

namespace kv::playback {

namespace {

namespace songs = library::songs;

// True only for an existing path that is not a folder.
bool isFile(const QString& path) {
    const platform::PathStatus fi = platform::pathStatus(path);
    return fi.exists && !fi.isDir;
}

} // namespace

// m_defaultPlayer is owned and freed in the destructor; a player passed to setPlayer is only
// pointed at.
PlaylistService::PlaylistService(library::LibraryService& lib, tags::TKRVLTag& tag)
    : m_lib(lib), m_tag(tag), m_defaultPlayer(new PlaylistPlayer), m_player(m_defaultPlayer) {}

PlaylistService::~PlaylistService() {
    delete m_defaultPlayer;
}

// A null UI restores the silent default, so m_ui is never null.
void PlaylistService::setUi(PlaylistUi* ui) {
    m_ui = ui ? ui : &m_silentUi;
}

void PlaylistService::setPlayer(PlaylistPlayer* player) {
    m_player = player ? player : m_defaultPlayer;
}

db::Table& PlaylistService::table() {
    return m_lib.playlist();
}

// Reopens the database under its current file name; true only when the table is open afterwards.
bool PlaylistService::ensureOpen() {
    if (table().isOpen())
        return true;
    return m_lib.openPlaylistDatabase(m_lib.playlistDatabase().fileName()) && table().isOpen();
}

// Gives 0 for a closed table instead of asking it for a count.
int PlaylistService::count() {
    return table().isOpen() ? table().recordCount() : 0;
}

QString PlaylistService::pathAt(int row) {
    return table().valueAt(row, songs::filename).toString();
}

int PlaylistService::numberAt(int row) {
    return table().valueAt(row, songs::number).toInt();
}

QStringList PlaylistService::paths() {
    QStringList out;
    const int n = count();
    out.reserve(n);
    for (int r = 0; r < n; ++r)
        out << pathAt(r);
    return out;
}

void PlaylistService::status(const QString& text) {
    m_ui->setStatus(text);
}

void PlaylistService::changed() {
    m_ui->rowsChanged();
}

void PlaylistService::failWrite(const QString& detail) {
    if (!m_error.isEmpty())
        return;
    m_error = QStringLiteral("The playlist cannot be written: ") + detail;
    host().ShowCenteredMessage(m_error);
}

// Resets m_error so that failWrite reports this command's first failure. It opens the database
// only when both the table and its database are closed, and sets m_refused for refused().
bool PlaylistService::writable() {
    // Every command that changes the playlist starts here.
    m_error.clear();
    if (!table().isOpen() && !m_lib.playlistDatabase().isOpen())
        m_lib.openPlaylistDatabase(m_lib.playlistDatabase().fileName());
    m_refused = !m_lib.playlistWritable();
    return !m_refused;
}

// Moves the cursor to each position and takes its bookmark, which setNumbers and Delete use as the
// SQL rowid; the cursor is left on the last row visited.
QList<qint64> PlaylistService::rowIds() {
    db::Table& t = table();
    QList<qint64> ids;
    const int n = t.recordCount();
    ids.reserve(n);
    for (int r = 0; r < n; ++r) {
        t.moveTo(r);
        ids << t.bookmark();
    }
    return ids;
}

// -1 when no row has that id; otherwise its position after the last refresh.
int PlaylistService::positionOf(qint64 rowId) {
    db::Table& t = table();
    if (!t.gotoBookmark(rowId))
        return -1;
    return t.recNo();
}

// One prepared UPDATE is rebound and reset for each pair. The first failing step reports sqlite's
// message through failWrite and returns false before the commit. On success the table is
// refreshed, so valueAt reads the new numbers.
bool PlaylistService::setNumbers(const std::vector<std::pair<qint64, int>>& numbers) {
    if (numbers.empty())
        return true;
    db::Table& t = table();
    sqlite3* h = t.database().handle();
    db::Transaction tx = t.database().transaction();
    db::Statement st(h, QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?")
                            .arg(db::quoteIdent(t.name()), db::quoteIdent(QStringLiteral("number"))));
    const auto failed = [&] {
        failWrite(QString::fromUtf8(sqlite3_errmsg(h)));
        return false;
    };
    if (!st.ok())
        return failed();
    for (const auto& [id, number] : numbers) {
        st.bind(1, number);
        st.bind(2, qlonglong(id));
        if (st.step() != SQLITE_DONE)
            return failed();
        st.reset();
    }
    if (!tx.commit())
        return failed();
    t.refresh();
    return true;
}

// An empty FileName from the tag reader means no file: nothing is appended and no error is shown.
bool PlaylistService::addSong(const QString& path, int number) {
    const tags::TTAGRec rec = m_tag.SetFileName(path);
    if (rec.FileName.isEmpty())
        return false;
    status(QStringLiteral("Adding song to playlist: ") + path);
    // Values follow the table's column order, with number last. Size passes through quint32, so it
    // is stored as a non-negative 32-bit value.
    const QVariantList row = {
        QString::fromLatin1(rec.AlbumIndex), rec.FileName, rec.Album, rec.Artist, rec.Title, rec.Genre, rec.Group,
        rec.Mood, rec.Year, rec.Track, rec.Tracks, rec.Disc, rec.Discs, rec.Bitrate, rec.Samplerate,
        rec.Channelmode, rec.Duration, qlonglong(static_cast<quint32>(rec.Size)), rec.SongRating, rec.AlbumRating,
        rec.Tempo, rec.TrackGain, rec.Played, rec.HasArt, rec.HasComment, rec.HasWeblinks, rec.HasLyrics,
        rec.HasMemo, rec.HasArchive, rec.Accessed, rec.Created, rec.TagVersion, number};
    const bool ok = table().append(row);
    if (!ok)
        failWrite(table().lastError());
    // Lets the host handle pending messages between the songs of a long add.
    host().PumpMessages();
    return ok;
}

// ---------------------------------------------------------------- enqueue

int PlaylistService::Enqueue(const EnqueueRequest& request) {
    if (!writable())
        return -1;
    db::Table& t = table();
    QStringList toAdd;
    bool insert = request.insert;
    // Right Ctrl mode ignores paths and insert: only the playing file, if it still exists, is
    // appended.
    if (request.playingOnly) {
        insert = false;
        const QString playing = m_player->playingFile();
        if (!playing.isEmpty() && isFile(playing))
            toAdd << playing;
    } else {
        for (const QString& given : request.paths) {
            // Stored library paths go through ResolveStoredPath before the extension and existence
            // checks.
            const QString path = request.libraryPaths ? ResolveStoredPath(given) : given;
            if (m_player->isPlayableFile(path) && isFile(path))
                toAdd << path;
        }
    }
    const int rows = t.recordCount();
    int start = rows;
    // start is the focused row's number, not its position. Example: numbers 1…5, focused number 2,
    // three songs: rows 3, 4 and 5 become 6, 7 and 8, and the new songs get 3, 4 and 5. Without
    // insert, start is the row count.
    if (insert && request.focusedRow >= 0 && request.focusedRow < rows)
        start = numberAt(request.focusedRow);
    else
        insert = false;

    int added = 0;
    {
        db::Transaction tx = t.database().transaction();
        if (insert && !toAdd.isEmpty()) {
            // Make room behind the focused row, from the last row backwards.
            std::vector<std::pair<qint64, int>> moved;
            const QList<qint64> ids = rowIds();
            for (int r = rows - 1; r >= 0; --r) {
                const int n = numberAt(r);
                if (n > start)
                    moved.emplace_back(ids[r], n + static_cast<int>(toAdd.size()));
            }
            setNumbers(moved);
        }
        for (const QString& path : toAdd)
            if (addSong(path, start + added + 1))
                ++added;
        // After a failed commit, totals and the UI are still refreshed below.
        if (!tx.commit()) {
            failWrite(QString::fromUtf8(sqlite3_errmsg(t.database().handle())));
            added = 0; // rolled back
        }
    }
    t.refresh();
    status(QStringLiteral("Ready..."));
    UpdateTotals(false);
    changed();
    return added;
}

// ---------------------------------------------------------------- random fill

int PlaylistService::RandomFill(const RandomFillRequest& request) {
    if (!writable())
        return -1;
    // Clear asks first; when the user declines, the new songs are appended after the kept rows.
    if (!request.keepExisting)
        Clear(true);
    db::Table& songsTable = m_lib.songs();
    if (!songsTable.isOpen()) {
        UpdateTotals(false);
        return 0;
    }
    // The songs table's cursor and filter are saved here and restored after the fill, also after
    // an exception.
    const db::Table::Bookmark position = songsTable.bookmark();
    const bool wasFiltered = songsTable.filtered();
    // A filter text starting with 'i' or 'I' is switched off during the fill and switched on again
    // afterwards.
    const bool albumFilter = songsTable.filter().startsWith(u'i', Qt::CaseInsensitive);
    if (wasFiltered && albumFilter)
        songsTable.setFiltered(false);

    int added = 0;
    try {
        db::Table& t = table();
        int next = t.recordCount();
        const int total = songsTable.recordCount();
        QSet<QString> picked;
        std::unordered_set<int> seen;
        QElapsedTimer clock;
        clock.start();
        db::Transaction tx = t.database().transaction();
        // Until 15 songs are in, the time is up, or every song was looked at.
        while (total > 0 && added < 15 && clock.elapsed() < request.budgetMs &&
               static_cast<int>(seen.size()) < total) {
            // randomIndex(total - 1) can return total - 1 itself; the clamp also keeps another
            // player's randomIndex within the rows.
            const int row = std::clamp(m_player->randomIndex(total - 1), 0, total - 1);
            // seen counts the distinct rows drawn, rejected ones included, so the loop ends once
            // every row has been hit even when few qualify.
            seen.insert(row);
            const QString key = songsTable.valueAt(row, songs::index).toString();
            if (request.albumListed && !request.albumListed(key))
                continue;
            const QString path = songsTable.valueAt(row, songs::filename).toString();
            // picked only stops a path from being added twice within this fill; rows already in
            // the playlist are not checked.
            if (path.isEmpty() || picked.contains(path))
                continue;
            picked.insert(path);
            if (addSong(path, next + 1)) {
                ++next;
                ++added;
            }
        }
        if (!tx.commit()) {
            failWrite(QString::fromUtf8(sqlite3_errmsg(t.database().handle())));
            added = 0; // rolled back
        }
    } catch (const std::exception& e) {
        // The transaction was rolled back: nothing of the fill is kept.
        failWrite(QString::fromUtf8(e.what()));
        added = 0;
    }
    if (wasFiltered && albumFilter)
        songsTable.setFiltered(true);
    if (position)
        songsTable.gotoBookmark(position);
    table().refresh();
    status(QStringLiteral("Ready..."));
    UpdateTotals(false);
    changed();
    return added;
}

// ---------------------------------------------------------------- clear, delete, move

bool PlaylistService::Clear(bool ask) {
    if (!writable())
        return false;
    db::Table& t = table();
    bool cleared = false;
    // With ask, a no from the user leaves the rows and returns false; either way, totals and the
    // UI are updated.
    if (t.recordCount() > 0 && (!ask || host().AskYesNo(QStringLiteral("Clear all songs from playlist?")))) {
        db::Statement st(t.database().handle(), QStringLiteral("DELETE FROM ") + db::quoteIdent(t.name()));
        cleared = st.ok() && st.step() == SQLITE_DONE;
        if (!cleared)
            failWrite(QString::fromUtf8(sqlite3_errmsg(t.database().handle())));
        t.refresh();
    }
    UpdateTotals(false);
    changed();
    return cleared;
}

int PlaylistService::Delete(const QList<int>& selectedRows, int focusedRow) {
    if (!writable())
        return -1;
    db::Table& t = table();
    const int rows = t.recordCount();
    QList<int> doomed;
    // More than one selected row wins; otherwise the focused row is used; with no focus, the
    // selection of zero or one row is used.
    if (selectedRows.size() > 1)
        doomed = selectedRows;
    else if (focusedRow >= 0)
        doomed << focusedRow;
    else
        doomed = selectedRows;
    // Sorted and deduplicated, so each rowid is deleted once and front() is the first row removed.
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    // Rowids are taken before deleting, so positions keep referring to the rows as shown;
    // positions out of range are skipped.
    const QList<qint64> ids = rowIds();
    {
        db::Transaction tx = t.database().transaction();
        db::Statement st(t.database().handle(), QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(db::quoteIdent(t.name())));
        bool ok = st.ok();
        for (int r : doomed) {
            if (!ok)
                break;
            if (r < 0 || r >= rows)
                continue;
            st.bind(1, qlonglong(ids[r]));
            ok = st.step() == SQLITE_DONE;
            st.reset();
        }
        if (!ok || !tx.commit())
            failWrite(QString::fromUtf8(sqlite3_errmsg(t.database().handle())));
    }
    t.refresh();
    // Renumbering closes the gaps left by the deleted rows.
    UpdateTotals(true);
    changed();
    const int left = t.recordCount();
    if (left == 0)
        return -1;
    // Example: five rows, rows 3 and 4 deleted, three left: first = 3 is clamped to 2, the new
    // last row. The result is -1 whenever the playlist is now empty.
    const int first = doomed.isEmpty() ? focusedRow : doomed.front();
    return std::clamp(first, 0, left - 1);
}

int PlaylistService::MoveUp(int focusedRow) {
    return moveBy(focusedRow, -1);
}

int PlaylistService::MoveDown(int focusedRow) {
    return moveBy(focusedRow, +1);
}

// Swaps the focused row's number with the row numbered one step away.
int PlaylistService::moveBy(int focusedRow, int step) {
    if (!writable())
        return -1;
    db::Table& t = table();
    const int rows = t.recordCount();
    // Gives back the focused row unchanged when there is one row or none, or when the focus is out
    // of range.
    if (rows <= 1 || focusedRow < 0 || focusedRow >= rows)
        return focusedRow;
    const QList<qint64> ids = rowIds();
    const int n = numberAt(focusedRow);
    for (int r = 0; r < rows; ++r) {
        // The neighbour is found by number, not by position: it is the row numbered n + step. At
        // the first or last number there is none, and the focus stays.
        if (r != focusedRow && numberAt(r) == n + step) {
            setNumbers({{ids[r], n}, {ids[focusedRow], n + step}});
            changed();
            // Numbers changed, so the focused row's new position is looked up by its rowid after
            // setNumbers refreshed the table; -1 if it is not found.
            return positionOf(ids[focusedRow]);
        }
    }
    return focusedRow;
}

// ---------------------------------------------------------------- totals

QString PlaylistService::TotalsText(qint64 durationMs, qint64 bytes) {
    // Negative inputs count as 0. Examples: 125000 ms gives "2:05" and 3725000 ms gives "1:02:05";
    // 5 MiB plus one byte gives "5Mb".
    const qint64 seconds = std::max<qint64>(0, durationMs) / 1000;
    QString time;
    if (seconds < 3600)
        time = QString::asprintf("%d:%2.2d", int(seconds / 60), int(seconds % 60));
    else
        time = QString::asprintf("%d:%2.2d:%2.2d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return time + QStringLiteral("  ") + QString::number(std::max<qint64>(0, bytes) / 1048576) + QStringLiteral("Mb");
}

QString PlaylistService::UpdateTotals(bool renumber) {
    qint64 duration = 0;
    qint64 bytes = 0;
    db::Table& t = table();
    if (t.isOpen()) {
        // The cursor bookmark is saved because renumbering moves the cursor with moveTo; it is
        // restored at the end.
        const db::Table::Bookmark position = t.bookmark();
        const int rows = t.recordCount();
        std::vector<std::pair<qint64, int>> numbers;
        for (int r = 0; r < rows; ++r) {
            duration += t.valueAt(r, songs::duration).toLongLong();
            bytes += t.valueAt(r, songs::filesize).toLongLong();
            // Only rows whose number differs from position + 1 are collected; a read-only table is
            // still summed but not renumbered.
            if (renumber && numberAt(r) != r + 1) {
                t.moveTo(r);
                numbers.emplace_back(t.bookmark(), r + 1);
            }
        }
        if (renumber && !t.isReadOnly())
            setNumbers(numbers);
        if (position)
            t.gotoBookmark(position);
    }
    m_totals = TotalsText(duration, bytes);
    m_ui->setTotals(m_totals);
    return m_totals;
}

// ---------------------------------------------------------------- files

int PlaylistService::LoadM3u(const QString& file) {
    if (!writable())
        return -1;
    // Gives -1 for a missing path or a folder, before the playlist is touched.
    if (!isFile(file))
        return -1;
    // When the user declines the clear, the file's songs are appended after the kept rows.
    Clear(true);
    db::Table& t = table();
    int next = t.recordCount();
    int added = 0;
    M3uReadResult result;
    {
        db::Transaction tx = t.database().transaction();
        // A candidate must play by its extension and exist as a file; otherwise M3uEntry goes on
        // to the next candidate.
        const auto accept = [this](const QString& path) { return m_player->isPlayableFile(path) && isFile(path); };
        result = ReadM3u(
            file, accept,
            [&](const QString& path) {
                try {
                    if (addSong(path, next + 1)) {
                        ++next;
                        ++added;
                    }
                } catch (...) {
                    // A line that fails is left out.
                }
            },
            rootOf);
        if (!tx.commit()) {
            failWrite(QString::fromUtf8(sqlite3_errmsg(t.database().handle())));
            added = 0; // rolled back
        }
    }
    t.refresh();
    changed();
    status(QStringLiteral("Ready..."));
    UpdateTotals(false);
    // An unreadable file gives -1 even though the playlist was already cleared.
    return result.ok ? added : -1;
}

bool PlaylistService::SaveM3u(const QString& chosen, QString* error) {
    if (!writable())
        return false;
    // An empty playlist returns false without touching the file or setting error.
    if (count() == 0)
        return false;
    return WriteM3u(M3uFileName(chosen), paths(), error);
}

CopyResult PlaylistService::CopyFiles(const QStringList& sources, const QString& folder) {
    CopyResult result;
    const QString dir = QDir(folder).absolutePath() + u'/';
    // The stop flag is cleared before the loop. ConfirmStop is checked after pumping messages for
    // each file, so a stop takes effect before the next copy.
    mainState().FStopRequested = false;
    for (int i = 0; i < sources.size(); ++i) {
        host().PumpMessages();
        if (ConfirmStop()) {
            result.stopped = true;
            break;
        }
        const QString source = ResolveStoredPath(sources.at(i));
        // Each source is released before its copy; undoRelease runs once after the loop, including
        // after a stop.
        m_player->releaseFile(source);
        status(QStringLiteral("Copying %1 of %2: %3").arg(i + 1).arg(sources.size()).arg(source));
        // Targets keep only the file name, so two sources with the same name land on one target,
        // and the later copy wins.
        const QString target = dir + QFileInfo(source).fileName();
        bool ok = false;
        // Source and target being the same file counts as copied without a copy; a missing source
        // counts as failed.
        if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) {
            ok = true; // already there
        } else if (isFile(source)) {
            // Copied beside the target first, so a failed copy never costs
            // the file that was there.
            ok = platform::replaceFileWithCopy(target, source);
        }
        if (ok) {
            result.copied << target;
        } else {
            result.failed << target;
            host().ShowCenteredMessage(QStringLiteral("Error copying file: ") + target + u'!');
        }
    }
    m_player->undoRelease();
    status(QStringLiteral("Ready..."));
    return result;
}

} // namespace kv::playback
