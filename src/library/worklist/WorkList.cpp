/*
 * Builds the list of file paths a command acts on and moves the current song, the grids and the
 * player through it. BuildWorkList suspends painting, checks that the library is writable, asks
 * the view which grid has focus, collects that grid's rows or selection, can run the album check,
 * and stops the player when one of the listed files is playing. A command then calls ShowWorkItem
 * for each position. ShowWorkItem loads the entry into the shared tag, moves the songs and master
 * tables to its records and records a neighbouring row. FinishWorkList reloads the grids, restores
 * focus, selection and album rows from the positions saved during collection, and clears the list
 * state. FocusedGridWorkListView takes the rows from snapshots of the window's grids;
 * TableWorkListView takes them from the songs table.
 */
#include "library/worklist/WorkList.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/LibraryService.h"
#include "library/engine/Collation.h"
#include "library/engine/FilterExpression.h"
#include "library/engine/Sqlite.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"
#include "tags/core/KRVLTag.h"

#include <QFileInfo>

#include <exception>

namespace kv::library {

namespace {

// An empty first path never matches, so an empty entry is not taken as the file that is playing
// when nothing plays.
bool samePath(const QString& a, const QString& b) {
    return !a.isEmpty() && platform::samePath(a, b);
}

// Album and artist of the song row with `path`, from the whole table.
bool albumAndArtist(LibraryService& lib, const QString& path, QString& album, QString& artist) {
    // Without a database handle the song counts as not found, and the album check skips it.
    sqlite3* h = lib.libraryDatabase().handle();
    if (!h)
        return false;
    // The exact name first; a name that differs in case alone only where
    // the volume folds case.
    db::Statement st(h, QStringLiteral("SELECT album, artist FROM songs WHERE ") + db::exactTextMatch(QStringLiteral("filename")) +
                            QStringLiteral(" LIMIT 1"));
    // The match expression from `exactTextMatch` takes the path in both of its parameters.
    st.bind(1, path);
    st.bind(2, path);
    if (st.step() != SQLITE_ROW) {
        // The search without case runs only on volumes that fold case; elsewhere a difference in
        // case means a different file.
        if (!platform::nameFoldsCase(path))
            return false;
        // Assigning a new statement replaces the first query before the path is bound again.
        st = db::Statement(h, QStringLiteral("SELECT album, artist FROM songs WHERE filename=? COLLATE %1 LIMIT 1")
                                  .arg(QLatin1String(db::NoCaseCollation)));
        st.bind(1, path);
        if (st.step() != SQLITE_ROW)
            return false;
    }
    album = st.columnText(0);
    artist = st.columnText(1);
    return true;
}

// Accepts any name for which the tag class reports a kind; `setAudioFileTest` can replace this
// test.
bool defaultAudioTest(const QString& name) {
    return tags::TKRVLTag::KindOf(name) != tags::TKRVLTag::Kind::None;
}

} // namespace

// Reads `filename` from every row of the table as it is currently filtered and ordered; a closed
// table gives an empty list.
QStringList TableWorkListView::songRows() {
    QStringList rows;
    db::Table& songs = m_lib.songs();
    if (!songs.isOpen())
        return rows;
    const int field = songs.fieldIndex(QStringLiteral("filename"));
    const int n = songs.recordCount();
    rows.reserve(n);
    for (int r = 0; r < n; ++r)
        rows << songs.valueAt(r, field).toString();
    return rows;
}

FocusedGridWorkListView::FocusedGridWorkListView(std::function<FocusedGrid()> snapshot)
    : m_snapshot(std::move(snapshot)) {}

// Each call takes a new snapshot when a callback was given; without one, the default-built grid is
// returned. Setting `m_taken` lets later queries reuse this snapshot.
const FocusedGrid& FocusedGridWorkListView::fresh() {
    if (m_snapshot)
        m_grid = m_snapshot();
    m_taken = true;
    return m_grid;
}

// If no snapshot has been taken yet, one is taken now.
const FocusedGrid& FocusedGridWorkListView::current() {
    return m_taken ? m_grid : fresh();
}

// Only this method and `songRows()` refresh the snapshot. The selection and row queries made
// during `collect` therefore read the same snapshot that decided the grid kind.
FocusedGridKind FocusedGridWorkListView::focusedGrid() {
    return fresh().kind; // a command starts here: take the grids as they are now
}

// Refreshed because the song rows change while a command deletes songs.
QStringList FocusedGridWorkListView::songRows() {
    return fresh().songs.paths;
}

QStringList FocusedGridWorkListView::songSelection() {
    return current().songs.selectedPaths();
}

int FocusedGridWorkListView::songFocusedRow() {
    return current().songs.focusedRow;
}

QStringList FocusedGridWorkListView::fileRows() {
    return current().files.paths;
}

QStringList FocusedGridWorkListView::fileSelection() {
    return current().files.selectedPaths();
}

int FocusedGridWorkListView::albumFocusedRow() {
    return current().albums.focusedRow;
}

int FocusedGridWorkListView::databaseAlbumTopRow() {
    return current().databaseAlbumTopRow;
}

TWorkList::TWorkList(LibraryService& library, WorkListView& view, tags::TKRVLTag& currentTag)
    : m_lib(library), m_view(view), m_tag(currentTag), m_isAudio(defaultAudioTest) {}

TWorkList::~TWorkList() = default;

void TWorkList::setPlayer(WorkListPlayer* player) {
    // A null player brings back the built-in player that does nothing, so `m_player` is never
    // null.
    m_player = player ? player : &m_noPlayer;
}

bool TWorkList::albumListFocused(FocusedGridKind kind) const {
    return kind == FocusedGridKind::AlbumList || kind == FocusedGridKind::DatabaseAlbumList;
}

QString TWorkList::currentAlbumKey() const {
    return QString::fromLatin1(m_tag.Record().AlbumIndex);
}

void TWorkList::collect(FocusedGridKind kind) {
    switch (kind) {
    case FocusedGridKind::AlbumList:
    case FocusedGridKind::DatabaseAlbumList:
        // For the album lists, every row of the song grid is collected and the selection is
        // ignored.
        m_list = m_view.songRows();
        break;
    case FocusedGridKind::SongGrid: {
        const QStringList rows = m_view.songRows();
        // For the song grid, a read-only library or an empty grid leaves the list empty. Otherwise
        // the list is the selection, in selection order, or all rows when nothing is selected;
        // with 12 rows and 3 selected, the list holds 3 entries.
        if (!m_lib.isReadOnly() && !rows.isEmpty()) {
            const QStringList selected = m_view.songSelection();
            m_list = selected.isEmpty() ? rows : selected;
        }
        break;
    }
    case FocusedGridKind::FolderFiles:
    case FocusedGridKind::FolderTree: {
        // Entering the folder tree clears the file grid's selection.
        const QStringList selected =
            kind == FocusedGridKind::FolderFiles ? m_view.fileSelection() : QStringList();
        // Selected files are taken as they are, without the audio test, and messages are pumped
        // after each entry.
        if (!selected.isEmpty()) {
            for (const QString& path : selected) {
                m_list << path;
                host().PumpMessages();
            }
            break;
        }
        // Missing settings count as FolderEdit switched on, so the question is asked. Cancel
        // leaves the list empty and marks the build cancelled.
        Settings* s = settings();
        if ((!s || s->get(keys::FolderEdit)) &&
            !host().AskYesCancel(QStringLiteral("Change all files in this directory! Continue?"))) {
            m_cancelled = true;
            break;
        }
        // With no selection the whole folder is taken, but only names that pass `m_isAudio`.
        for (const QString& path : m_view.fileRows()) {
            if (m_isAudio(path))
                m_list << path;
            host().PumpMessages();
        }
        break;
    }
    case FocusedGridKind::None:
        break;
    }
    // Saved in every case, including None and a cancelled folder question, so FinishWorkList can
    // restore them.
    m_songRow = m_view.songFocusedRow();
    m_albumRow = m_view.albumFocusedRow();
    m_dbAlbumRow = m_view.databaseAlbumTopRow();
}

// Compares each listed song with the first row of the song grid: the album without case, the
// artist exactly. Songs not found in the table are skipped. A different album ends the check with
// no question. For example, first row "Blue"/A against a listed "blue"/B sets the multiple-artists
// flag.
void TWorkList::albumCheck() {
    const QStringList rows = m_view.songRows();
    if (rows.isEmpty() || m_list.isEmpty())
        return;
    QString firstAlbum, firstArtist;
    if (!albumAndArtist(m_lib, rows.front(), firstAlbum, firstArtist))
        return;
    bool otherAlbum = false;
    for (const QString& path : m_list) {
        QString album, artist;
        if (!albumAndArtist(m_lib, path, album, artist))
            continue;
        if (album.compare(firstAlbum, Qt::CaseInsensitive) != 0) {
            otherAlbum = true;
            break;
        }
        if (artist != firstArtist) {
            m_multipleArtists = true;
            break;
        }
    }
    if (otherAlbum)
        return;
    // When the album-artist box was edited, a non-blank box presses the compilation button before
    // its state is read.
    if (m_view.albumArtistEdited())
        m_view.setCompilationDown(!m_view.albumArtistText().trimmed().isEmpty());
    const bool down = m_view.compilationDown();
    QString question;
    // A question is asked only when the button disagrees with what the list shows; when they agree
    // the check ends silently.
    if (!down && m_multipleArtists)
        question = QStringLiteral("This album contains multiple artists!\r\nDo you want to mark it as a VA album?");
    else if (down && !m_multipleArtists)
        question = QStringLiteral("This album is is marked as multiple artists!\r\nDo you want to mark it as a normal album?");
    if (question.isEmpty())
        return;
    // Grid updates are ended around the dialog and begun again afterwards.
    host().EndGridUpdates();
    const AppHost::Answer answer = host().AskYesNoCancel(question);
    host().BeginGridUpdates();
    // Yes switches the mode, No changes nothing, and Cancel empties the list so the command does
    // nothing.
    if (answer == AppHost::Yes)
        m_view.switchCompilationMode();
    else if (answer == AppHost::Cancel) {
        m_list.clear();
        m_cancelled = true;
    }
}

// The results of the previous build are reset first; painting is suspended only if it is not
// already suspended.
void TWorkList::BuildWorkList(bool withAlbumCheck) {
    MainState& ms = mainState();
    m_list.clear();
    m_neighbour.clear();
    m_multipleArtists = false;
    m_cancelled = false;
    if (!m_paintingSuspended)
        m_view.suspendPainting();
    m_paintingSuspended = true;
    ms.FLoading = true;
    m_view.beginWait();

    // The early return leaves painting suspended and FLoading set; FinishWorkList undoes both.
    if (!m_lib.checkWritable()) {
        m_cancelled = true;
        return; // "This library is in readonly mode!"
    }

    m_view.setStatus(0, QStringLiteral("Preparing..."));
    // This call also fixes the view's snapshot for the whole collection.
    m_kind = m_view.focusedGrid();
    bool failed = false;
    // A std::exception during collection empties the list and shows a message; the album check is
    // then skipped.
    try {
        collect(m_kind);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        m_list.clear();
        host().ShowCenteredMessage(QStringLiteral("Error building filelist!"));
    } else if (withAlbumCheck && (albumListFocused(m_kind) || m_kind == FocusedGridKind::SongGrid)) {
        albumCheck();
    }

    Settings* s = settings();
    // Without settings the player is never stopped here; otherwise it is stopped once if any entry
    // is the file that is playing.
    if (s && s->get(keys::StopPlayback)) {
        const QString playing = m_player->playingFile();
        for (const QString& path : m_list)
            if (samePath(path, playing)) {
                m_player->stop();
                break;
            }
    }

    // A non-empty list shows its first entry with the player untouched, resumes painting and
    // clears any stop request. An empty list stays suspended until FinishWorkList.
    if (!m_list.isEmpty()) {
        ShowWorkItem(0, PlayerUntouched);
        m_view.resumePainting();
        m_paintingSuspended = false;
        m_view.refreshStatus();
        ms.FStopRequested = false;
        m_view.beginWait();
    }
}

void TWorkList::ShowWorkItem(int position, WorkItemPlayerMode mode) {
    if (position < 0 || position >= m_list.size())
        return;
    const QString entry = m_list.at(position);
    mainState().FLoading = true;
    m_tag.SetFileName(entry);
    // The volume root comes from the tag's stored file name, or from the entry when the tag has
    // none.
    m_lib.setAlbumRoot(platform::volumeRoot(m_tag.Record().FileName.isEmpty() ? entry : m_tag.Record().FileName));

    switch (mode) {
    // A released player is taken up again; otherwise it is released only when this entry is the
    // file that is playing. StopPlaying stops only on that same match.
    case ReleasePlaying:
        if (m_player->isReleased())
            m_player->takeUp();
        else if (samePath(entry, m_player->playingFile()))
            m_player->release();
        break;
    case StopPlaying:
        if (samePath(entry, m_player->playingFile()))
            m_player->stop();
        break;
    case PlayerUntouched:
        break;
    }

    try {
        db::Table& songs = m_lib.songs();
        db::Table& master = m_lib.master();
        if (albumListFocused(m_kind) || m_kind == FocusedGridKind::SongGrid) {
            // The song is searched only when the songs table is not already on this entry, and the
            // master table moves only for a non-empty, different album key.
            if (!samePath(songs.text(QStringLiteral("filename")), entry))
                m_lib.findSong(QStringLiteral("filename"), entry);
            const QString key = songs.text(QStringLiteral("index"));
            if (!key.isEmpty() && master.isOpen() && master.text(QStringLiteral("index")) != key)
                m_lib.findAlbum(QStringLiteral("index"), key);
            m_view.focusSongRow(entry);
            // The neighbour is the next row, or the previous one when the entry is last. If the
            // entry is not among the rows, the focused row is used. For rows [a, b, c], entry c
            // gives b and entry a gives b; a single row gives none.
            const QStringList rows = m_view.songRows();
            qsizetype at = -1;
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (samePath(rows.at(i), entry)) {
                    at = i;
                    break;
                }
            if (at < 0)
                at = m_view.songFocusedRow();
            m_neighbour.clear();
            if (rows.size() > 1 && at >= 0 && at < rows.size())
                m_neighbour = at == rows.size() - 1 ? rows.at(at - 1) : rows.at(at + 1);
        } else if (m_kind == FocusedGridKind::FolderFiles || m_kind == FocusedGridKind::FolderTree) {
            // For the folder grids, the songs table is filtered to the current album key. The
            // filter is set only when it differs, and the master table is unfiltered before the
            // album is found.
            m_view.clearFileSelection();
            const QString key = currentAlbumKey();
            const QString filter = db::filterEquals(QStringLiteral("index"), key);
            if (songs.isOpen()) {
                if (!songs.filtered() || songs.filter() != filter) {
                    songs.setFiltered(true);
                    songs.setFilter(filter);
                }
                m_lib.findSong(QStringLiteral("filename"), entry);
            }
            m_view.focusFileRow(entry);
            if (master.isOpen()) {
                master.setFiltered(false);
                m_lib.findAlbum(QStringLiteral("index"), key);
            }
        }
    } catch (const std::exception&) {
        // After an error the status and the current-song update still run.
        host().ShowCenteredMessage(QStringLiteral("Error: a problem occured during focusing"));
    }

    m_view.setStatus(0, QStringLiteral("Processing: ") + ResolveStoredPath(entry));
    m_view.currentSongChanged();
}

void TWorkList::FinishWorkList() {
    MainState& ms = mainState();
    try {
        // The player is given back before the grids read their rows again.
        if (m_player->isReleased())
            m_player->takeUp();
        if (m_kind != FocusedGridKind::None)
            m_view.reloadRows();
        // Rows are written to the file as they are posted; nothing waits in
        // memory for a flush.
        if (albumListFocused(m_kind) || m_kind == FocusedGridKind::SongGrid) {
            if (albumListFocused(m_kind))
                m_view.clearSongSelection();
            db::Table& songs = m_lib.songs();
            db::Table& master = m_lib.master();
            const QStringList rows = m_view.songRows();
            // When the list or the song grid is empty, the album list returns to the current tag's
            // album. If that album cannot be found, the saved row is used instead, and then the
            // album's songs are fetched.
            if (m_list.isEmpty() || rows.isEmpty()) {
                if (!m_list.isEmpty())
                    ms.FLoading = false;
                const QString key = currentAlbumKey();
                if (master.isOpen() && !key.isEmpty() && master.text(QStringLiteral("index")) != key &&
                    !m_lib.findAlbum(QStringLiteral("index"), key))
                    m_view.restoreAlbumRow(m_albumRow);
                m_view.fetchAlbumSongs();
            } else {
                // Focus falls back in order: the first entry, then the neighbour, then the saved
                // row index.
                if (m_lib.findSong(QStringLiteral("filename"), m_list.front()))
                    m_view.focusSongRow(songs.text(QStringLiteral("filename")));
                else if (!m_neighbour.isEmpty() && m_lib.findSong(QStringLiteral("filename"), m_neighbour))
                    m_view.focusSongRow(songs.text(QStringLiteral("filename")));
                else
                    m_view.focusSongRowAt(m_songRow);
                // When the list covered only part of the grid, the selection shrinks to the
                // focused row. For example, 3 entries out of 12 rows leave one row selected; a
                // list covering every row keeps the selection.
                if (m_list.size() < rows.size()) {
                    m_view.clearSongSelection();
                    m_view.selectFocusedSongRow();
                }
                m_view.restoreAlbumRow(m_albumRow);
                m_view.restoreDatabaseAlbumTopRow(m_dbAlbumRow);
                m_view.scrollSongsIntoView(m_list);
                // The tag is set again to the songs table's current record so that the panels show
                // the song focused after the restore.
                const QString current = songs.text(QStringLiteral("filename"));
                if (!current.isEmpty()) {
                    m_tag.SetFileName(current);
                    m_view.currentSongChanged();
                }
            }
        }
    } catch (const std::exception&) {
        // Errors while restoring are swallowed; the operation still ends.
    }
    // This is reached even after an error, so the next build starts with painting resumed,
    // FLoading cleared and no list, neighbour or grid kind.
    if (m_paintingSuspended)
        m_view.resumePainting();
    m_paintingSuspended = false;
    m_view.finishOperation();
    ms.FLoading = false;
    m_list.clear();
    m_neighbour.clear();
    m_kind = FocusedGridKind::None;
}

} // namespace kv::library
