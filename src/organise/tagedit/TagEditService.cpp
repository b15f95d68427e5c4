/*
 * Saves the tag editor's values into song files and keeps the library's song and album rows in
 * step with what each file holds afterwards. A single save goes saveSongTag → saveFilePart (read
 * with a tag object, merge the editor boxes in PrepareRecord, optionally apply the Renumber
 * callback, Write) → finishSave (retry after stopping playback, then updateLibrary). Work lists
 * are bracketed by beginWorkList/endWorkList, which fix the save settings and reset the per-album
 * caches, and by BatchCommits, which groups library writes into transactions committed about once
 * a second. updateLibrary finds the song row, creates or edits album rows, writes the song fields,
 * and drops an old album that no song carries any more. The filling half copies a record into the
 * editor state and keeps suggestion lists in the settings.
 */
#include "organise/tagedit/TagEditService.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "import/AlbumCover.h"
#include "import/Thumbnail.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/TagWriteHook.h"
#include "library/engine/Collation.h"
#include "library/engine/FilterExpression.h"
#include "library/engine/Sqlite.h"
#include "library/worklist/WorkList.h"
#include "organise/tagedit/EditProperCase.h"
#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace kv::tagedit {

namespace M = library::master;
namespace S = library::songs;

namespace {

template <typename K> auto setting(const K& key) {
    Settings* s = settings();
    // Without a Settings object, the key's default value is used.
    return s ? s->get(key) : key.def;
}

bool sameFile(const QString& a, const QString& b) {
    return platform::samePath(a, b);
}

QString keyText(const tags::TTAGRec& rec) {
    // An empty album index maps to one fixed key text, so songs without an index still share a
    // single key in the library.
    return rec.AlbumIndex.isEmpty() ? QStringLiteral("00000000") : QString::fromLatin1(rec.AlbumIndex);
}

} // namespace

BatchCommits::BatchCommits(library::LibraryService& lib) : m_lib(lib) {}

BatchCommits::~BatchCommits() = default;

void BatchCommits::beforeEntry() {
    // Only one transaction is open at a time, and it spans several entries until afterEntry
    // commits it.
    if (m_tx || !m_lib.isLibraryOpen())
        return;
    m_tx = std::make_unique<db::Transaction>(m_lib.libraryDatabase().handle());
    m_openedMs = QDateTime::currentMSecsSinceEpoch();
}

void BatchCommits::afterEntry() {
    constexpr qint64 kCommitEveryMs = 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Example: a transaction opened at 10 000 ms is kept at 10 400 and committed at 11 000. The
    // now < opened test also commits when the clock has gone backwards, so the transaction is not
    // held open indefinitely.
    if (m_tx && (now - m_openedMs >= kCommitEveryMs || now < m_openedMs)) {
        // Pending writes are flushed before the commit so that their failures are collected into
        // m_failures.
        flushWrites();
        m_tx->commit();
        m_tx.reset();
    }
}

void BatchCommits::finish() {
    // Called after the last entry so that the final batch is committed and its write failures are
    // collected.
    flushWrites();
    if (m_tx)
        m_tx->commit();
    m_tx.reset();
}

void BatchCommits::flushWrites() {
    for (platform::WriteFailure& f : m_writes.flush())
        m_failures.push_back(std::move(f));
}

std::vector<platform::WriteFailure> BatchCommits::takeWriteFailures() {
    std::vector<platform::WriteFailure> out;
    // The swap hands over the failures and leaves the list empty, so a second call returns none.
    out.swap(m_failures);
    return out;
}

int TagEditorUi::thumbnailSide() {
    return import::DefaultThumbnailSide;
}

TTagEditService::TTagEditService(library::LibraryService& lib, tags::TKRVLTag& tag) : m_libPtr(&lib), m_tag(tag) {
    // The default writer writes the record and reports the tag object's own success flag.
    Write = [](tags::TKRVLTag& t, const tags::TTAGRec& rec) {
        t.WriteTags(rec);
        return t.LastWriteOk();
    };
}

// ------------------------------------------------------------------ saving

TTagEditService::SaveSettings TTagEditService::readSaveSettings() {
    SaveSettings s;
    s.autofillTracks = setting(keys::AutofillTracks);
    s.id3v24 = setting(keys::TagVersion24);
    s.agentCompliant = setting(keys::AgentCompliant);
    return s;
}

TTagEditService::SaveSettings TTagEditService::saveSettings() const {
    // Inside a work list, the settings read once in beginWorkList apply to every entry, so a
    // settings change in the middle of a list cannot mix ID3 versions or autofill rules.
    return m_inWorkList ? m_batchSettings : readSaveSettings();
}

void TTagEditService::beginWorkList(int entries) {
    m_inWorkList = true;
    // The count is used by PrepareRecord's tracks autofill; a list of 12 songs fills Tracks from
    // 12, and counts below 1 are raised to 1.
    m_workListCount = entries < 1 ? 1 : entries;
    m_batchSettings = readSaveSettings();
    m_knownAlbums.clear();
    m_albumValues.clear();
}

void TTagEditService::endWorkList() {
    m_inWorkList = false;
    m_workListCount = 1;
    m_knownAlbums.clear();
    m_albumValues.clear();
}

int TTagEditService::Save(const QStringList& workList) {
    // An empty list returns before beginWorkList, so the work-list state is left untouched.
    if (workList.isEmpty())
        return 0;
    int written = 0;
    beginWorkList(static_cast<int>(workList.size()));
    const bool several = workList.size() > 1;
    BatchCommits commits(*m_libPtr);
    for (const QString& file : workList) {
        if (ConfirmStop())
            break;
        commits.beforeEntry();
        // The hook releases the file for the duration of the save (the player may have it open)
        // and takes it up again afterwards.
        if (m_hook)
            m_hook->releaseFile(file);
        if (SaveSongTag(file, several, false))
            ++written;
        if (m_hook)
            m_hook->takeUpFile(file);
        commits.afterEntry();
    }
    commits.finish();
    // Writes that failed only when the batch was flushed were counted as written above, so they
    // are subtracted here.
    written -= reportWriteFailures(commits);
    endWorkList();
    return written;
}

std::vector<platform::WriteFailure> TTagEditService::settleWriteFailures(BatchCommits& commits) {
    std::vector<platform::WriteFailure> failures = commits.takeWriteFailures();
    // The library follows what those files hold: their old tags.
    for (const platform::WriteFailure& f : failures) {
        try {
            m_tag.SetFileName(f.path);
            updateLibrary(f.path, m_tag.ReadTags(), 0);
        } catch (const std::exception& e) {
            m_rowError = QString::fromLocal8Bit(e.what());
        }
    }
    return failures;
}

int TTagEditService::reportWriteFailures(BatchCommits& commits) {
    const std::vector<platform::WriteFailure> failures = settleWriteFailures(commits);
    if (failures.empty())
        return 0;
    // A single message covers all the failures; the count is returned so callers can subtract it.
    m_error = QStringLiteral("Error saving TAG to file!");
    host().ShowCenteredMessage(m_error);
    return static_cast<int>(failures.size());
}

int TTagEditService::Rewrite(const QStringList& workList) {
    m_tag.RewriteTag = true;
    const int n = Save(workList);
    m_tag.RewriteTag = false;
    return n;
}

int TTagEditService::ClearLyrics(const QStringList& workList) {
    // Marking lyrics as unchecked and changed makes saveFilePart set RemoveLyrics for every file
    // in the list.
    m_state.ID3Haslyrics.checked = false;
    m_state.ID3Haslyrics.changed = true;
    return Save(workList);
}

void TTagEditService::takeText(const EditorText& box, QString& field, bool takeFilled) const {
    // A changed box always wins, even when empty, which clears the field. An unchanged box counts
    // only with takeFilled and non-blank text. Example: an unchanged "Rock" box with takeFilled
    // false keeps the file's genre.
    if (box.changed)
        field = box.text;
    else if (takeFilled && !box.text.trimmed().isEmpty())
        field = box.text;
}

tags::TTAGRec TTagEditService::PrepareRecord(const tags::TTAGRec& fileRecord, bool several, bool takeFilled) const {
    const TTagEditorState& st = m_state;
    tags::TTAGRec r = fileRecord;
    // Per-song boxes: one song with the track box enabled, or filled boxes
    // taken on request.
    if ((!several && st.ID3Track.enabled) || takeFilled) {
        takeText(st.Lyrics, r.Lyrics, takeFilled);
        takeText(st.ID3Track, r.Track, takeFilled);
        takeText(st.ID3Title, r.Title, takeFilled);
    }
    // The autofill applies only to an unchanged, blank box, and an unchanged blank box is never
    // taken by the next call, so the count survives. Example: nine songs fill Tracks from
    // TwoDigits(9).
    if (!st.ID3Tracks.changed && st.ID3Tracks.text.trimmed().isEmpty() && saveSettings().autofillTracks)
        r.Tracks = TwoDigits(m_workListCount);
    takeText(st.ID3Comment, r.Comment, takeFilled);
    takeText(st.ID3Tracks, r.Tracks, takeFilled);
    takeText(st.ID3Artist, r.Artist, takeFilled);
    takeText(st.ID3Group, r.Group, takeFilled);
    takeText(st.ID3Album, r.Album, takeFilled);
    takeText(st.ID3Genre, r.Genre, takeFilled);
    takeText(st.ID3Discs, r.Discs, takeFilled);
    takeText(st.ID3Mood, r.Mood, takeFilled);
    takeText(st.ID3Year, r.Year, takeFilled);
    takeText(st.ID3Disc, r.Disc, takeFilled);
    if (st.ID3Albumrating.changed)
        r.AlbumRating = st.ID3Albumrating.index;
    if (st.ID3Rating.changed)
        r.Rating = st.ID3Rating.index;
    // Album artist does not depend on its changed flag: it comes from the box when the
    // album-artist bar is down, and is cleared otherwise.
    r.AlbumArtist = st.Bar_SaveAlbumArtist ? st.ID3AlbumArtist.text : QString();
    // Proper case runs after all the boxes are merged, so it also converts values that came from
    // the file.
    if (st.Bar_SaveProperCase) {
        for (QString* f : {&r.AlbumArtist, &r.Artist, &r.Album, &r.Title, &r.Genre, &r.Group, &r.Mood})
            *f = EditProperCase(*f);
    }
    // This clears even a comment that was typed into the box.
    if (st.Bar_SaveNoComment)
        r.Comment.clear();
    return r;
}

int TTagEditService::RunWorkList(library::TWorkList& work, int playerMode,
                                 const std::function<bool(int position, const QString& file)>& perEntry) {
    int done = 0;
    const QStringList list = work.entries();
    beginWorkList(static_cast<int>(list.size()));
    try {
        BatchCommits commits(*m_libPtr);
        for (int i = 0; i < list.size(); ++i) {
            if (ConfirmStop())
                break;
            // m_position holds the current index for the callback and is reset to 0 once the list
            // ends.
            m_position = i;
            work.ShowWorkItem(i, static_cast<library::WorkItemPlayerMode>(playerMode));
            commits.beforeEntry();
            if (perEntry(i, list.at(i)))
                ++done;
            // Messages are pumped between entries so the window stays responsive during a long
            // list.
            host().PumpMessages();
            commits.afterEntry();
        }
        commits.finish();
        done -= reportWriteFailures(commits);
    } catch (const std::exception& e) {
        m_error = QString::fromLocal8Bit(e.what());
    }
    m_position = 0;
    endWorkList();
    work.FinishWorkList();
    return done;
}

int TTagEditService::saveWorkList(library::TWorkList& work) {
    // The list is built before counting, because `several` decides whether the per-song boxes
    // apply.
    work.BuildWorkList(true);
    const bool several = work.count() > 1;
    return RunWorkList(work, library::ReleasePlaying, [&](int, const QString& file) {
        if (m_hook)
            m_hook->releaseFile(file);
        const bool ok = SaveSongTag(file, several, false);
        if (m_hook)
            m_hook->takeUpFile(file);
        return ok;
    });
}

int TTagEditService::Save(library::TWorkList& work) {
    return saveWorkList(work);
}

int TTagEditService::Rewrite(library::TWorkList& work) {
    m_tag.RewriteTag = true;
    const int n = saveWorkList(work);
    m_tag.RewriteTag = false;
    return n;
}

int TTagEditService::ClearLyrics(library::TWorkList& work) {
    m_state.ID3Haslyrics.checked = false;
    m_state.ID3Haslyrics.changed = true;
    return saveWorkList(work);
}

bool TTagEditService::SaveToolRecord(const QString& fileName, const tags::TTAGRec& rec, bool several) {
    // The editor state is snapshotted and restored after the save, so the tool's values never
    // remain in the boxes.
    const TTagEditorState kept = m_state;
    const bool renumber = m_state.Bar_RenumberSongs;
    TTagEditorState& st = m_state;
    // Each box is marked changed and enabled, so PrepareRecord takes every field of the tool's
    // record, empty ones included.
    const auto put = [](EditorText& box, const QString& text) {
        box.text = text;
        box.changed = true;
        box.enabled = true;
    };
    put(st.ID3Title, rec.Title);
    put(st.ID3Track, rec.Track);
    put(st.Lyrics, rec.Lyrics);
    put(st.ID3Tracks, rec.Tracks);
    put(st.ID3Artist, rec.Artist);
    put(st.ID3Album, rec.Album);
    put(st.ID3Disc, rec.Disc);
    put(st.ID3Discs, rec.Discs);
    put(st.ID3Genre, rec.Genre);
    put(st.ID3Group, rec.Group);
    put(st.ID3Mood, rec.Mood);
    put(st.ID3Year, rec.Year);
    put(st.ID3Comment, rec.Comment);
    st.ID3AlbumArtist.text = rec.AlbumArtist;
    st.ID3AlbumArtist.changed = true;
    // The album-artist bar follows the record, so an empty album artist clears the tag's album
    // artist.
    st.Bar_SaveAlbumArtist = !rec.AlbumArtist.isEmpty();
    st.ID3Rating = {rec.Rating, true};
    st.ID3Albumrating = {rec.AlbumRating, true};
    // Art and lyrics are marked unchanged so that the save removes no pictures or lyrics.
    st.ID3HasArt.changed = false;
    st.ID3Haslyrics.changed = false;
    st.Bar_RenumberSongs = false; // the tool applied its own rules to the record
    // Passing the record as the base means the file is read only for its name and path.
    bool ok = saveSongTag(fileName, several, true, &rec);
    m_state = kept;
    m_state.Bar_RenumberSongs = renumber;
    // A file written correctly whose library row failed still counts as a failure here, with the
    // row error as m_error.
    if (ok && !m_rowError.isEmpty()) {
        m_error = m_rowError;
        ok = false;
    }
    return ok;
}

bool TTagEditService::SaveSongTag(const QString& fileName, bool several, bool takeFilled) {
    return saveSongTag(fileName, several, takeFilled, nullptr);
}

bool TTagEditService::saveSongTag(const QString& fileName, bool several, bool takeFilled,
                                  const tags::TTAGRec* base) {
    // The error is cleared first, so a save refused by savesAllowed returns false with no message.
    m_error.clear();
    if (!savesAllowed())
        return false;
    FileSave save = saveFilePart(m_tag, fileName, several, takeFilled, base);
    return finishSave(save);
}

TTagEditService::FileSave TTagEditService::saveFilePart(tags::TKRVLTag& tag, const QString& fileName, bool several,
                                                        bool takeFilled, const tags::TTAGRec* base) const {
    FileSave save;
    save.fileName = fileName;
    save.tag = &tag;
    tags::TTAGRec& rec = save.record;
    try {
        // The read resolves the name and finds out whether it is a file: a
        // record without a file name says it is not.
        // The file is opened once for the read and the write that follows.
        // Without a tool's record or renumbering only the tags are needed:
        // the record kept is the one read again after the write.
        tag.KeepOpenForWrite = true;
        // Reading tags only is enough when neither a tool's record nor renumbering needs the full
        // record.
        tag.ReadTagsOnly = !base && !(m_state.Bar_RenumberSongs && Renumber);
        try {
            rec = tag.SetFileName(fileName);
        } catch (...) {
            // Both flags are reset even when the read throws, so the next read on this reused tag
            // object does not run in keep-open or tags-only mode. The rethrow reaches the outer
            // catch, which sets the save's error.
            tag.KeepOpenForWrite = false;
            tag.ReadTagsOnly = false;
            throw;
        }
        tag.KeepOpenForWrite = false;
        tag.ReadTagsOnly = false;
        // A record with no file name returns before `found` is set, so finishSave reports no file
        // written.
        if (rec.FileName.isEmpty())
            return save;
        if (base) {
            // The tool's record, on the file as it is now.
            const tags::TTAGRec onDisk = rec;
            rec = *base;
            // File name and path come from disk, so the tool's record cannot send the write
            // elsewhere.
            rec.FileName = onDisk.FileName;
            rec.Path = onDisk.Path;
        }
        tag.Id3v2Version = saveSettings().id3v24 ? 4 : 3;
        // The removal flags are reset on every save because the tag object is reused. They are set
        // only when the box was changed; for example, unchecking art sets RemovePictures.
        tag.RemovePictures = false;
        tag.RemoveLyrics = false;
        if (m_state.ID3HasArt.changed)
            tag.RemovePictures = !m_state.ID3HasArt.checked;
        if (m_state.ID3Haslyrics.changed)
            tag.RemoveLyrics = !m_state.ID3Haslyrics.checked;
        rec = PrepareRecord(rec, several, takeFilled);
    } catch (const std::exception& e) {
        save.error = QString::fromLocal8Bit(e.what());
        return save;
    }
    save.found = true;
    tag.CleanTags = m_state.BAR_SaveNoUnused;
    if (m_state.Bar_RenumberSongs && Renumber) {
        try {
            tags::TTAGRec renumbered = rec;
            // The callback works on a copy that replaces the record whatever it returns. Proper
            // case is applied to the title only when the callback returns true.
            if (Renumber(renumbered)) {
                if (m_state.Bar_SaveProperCase)
                    renumbered.Title = EditProperCase(renumbered.Title);
            }
            rec = renumbered;
        } catch (const std::exception& e) {
            // Nothing is written with numbers that were not made.
            save.found = false;
            save.error = QString::fromLocal8Bit(e.what());
            return save;
        }
    }
    try {
        // A write that throws counts as a failed write, so finishSave retries it.
        save.ok = Write(tag, rec);
    } catch (...) {
        save.ok = false;
    }
    if (save.ok)
        save.written = tag.Record();
    return save;
}

bool TTagEditService::savesAllowed() const {
    // Saves are refused only when an open library is read-only; with no library open they are
    // allowed.
    return !(m_libPtr->isLibraryOpen() && m_libPtr->isReadOnly());
}

bool TTagEditService::finishSave(FileSave& save) {
    m_error.clear();
    m_rowError.clear();
    // A file that was not found is never retried; the error from the file part, if any, is passed
    // on.
    if (!save.found) {
        if (!save.error.isEmpty())
            m_error = save.error;
        return false;
    }
    bool ok = save.ok;
    if (!ok) {
        // The player may hold the file: stop it and try once more, through
        // the service's own tag object.
        if (m_hook)
            m_hook->stopPlayback();
        host().PumpMessages();
        try {
            // The failed attempt may have used a worker's tag object, so the service's own object
            // loads the file before the retry.
            if (save.tag != &m_tag)
                m_tag.SetFileName(save.fileName);
            // The retry writes the prepared record kept in the save, not a freshly merged one.
            ok = Write(m_tag, save.record);
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            m_error = QStringLiteral("Error saving TAG to file!");
            host().ShowCenteredMessage(m_error);
        }
        // The library follows what the file holds now, also after a failed
        // write (which may have left the file as it was, or partly written).
        save.written = ok ? m_tag.Record() : m_tag.ReadTags();
    }
    // After a good write the record is the file read back.
    host().PumpMessages();
    host().PumpMessages();
    try {
        // A library error is kept in m_rowError and does not change the result; SaveToolRecord is
        // the caller that turns it into a failure.
        updateLibrary(save.fileName, save.written, save.songRow);
    } catch (const std::exception& e) {
        m_rowError = QString::fromLocal8Bit(e.what());
    }
    if (!m_rowError.isEmpty())
        m_rowError = QStringLiteral("the library row of %1 was not updated: %2")
                         .arg(QDir::toNativeSeparators(save.fileName), m_rowError);
    return ok;
}

bool TTagEditService::songsCarryKey(const QString& key) {
    // The SQL is built once and the prepared statement is cached by the database. LIMIT 1 stops at
    // the first song found.
    if (m_carrySql.isEmpty())
        m_carrySql = QStringLiteral("SELECT 1 FROM \"songs\" WHERE ") + db::exactTextMatch(QStringLiteral("index")) +
                     QStringLiteral(" LIMIT 1");
    db::Statement& st = m_libPtr->libraryDatabase().cachedStatement(m_carrySql);
    // Both parameters of the match receive the key.
    st.bind(1, key);
    st.bind(2, key);
    const bool found = st.step() == SQLITE_ROW;
    // The reset frees the cached statement for its next use.
    st.reset();
    return found;
}

bool TTagEditService::songRowKey(qint64 id, QString& fileName, QString& key) {
    // Row id 0 stands for "no row" and is never looked up.
    if (id == 0)
        return false;
    if (m_songRowSql.isEmpty())
        m_songRowSql = QStringLiteral("SELECT \"filename\",\"index\" FROM %1 WHERE rowid=?")
                           .arg(db::quoteIdent(m_libPtr->songs().name()));
    db::Statement& st = m_libPtr->libraryDatabase().cachedStatement(m_songRowSql);
    st.bind(1, qlonglong(id));
    const bool found = st.step() == SQLITE_ROW;
    if (found) {
        fileName = st.columnText(0);
        key = st.columnText(1);
    }
    st.reset();
    return found;
}

bool TTagEditService::updateLibrary(const QString& fileName, const tags::TTAGRec& rec, qint64 songRow) {
    // The folder view is refreshed before any library check, so it also follows files that are not
    // in the library.
    if (m_ui->folderViewCurrent())
        m_ui->refreshFolderRow(fileName, rec);
    if (!m_libPtr->master().isOpen() || !m_libPtr->songs().isOpen()) {
        // With no library file, or a master table that will not open, there is nothing to update,
        // and the call counts as success.
        if (m_libPtr->libraryFile().isEmpty() || !m_libPtr->openMaster())
            return true; // no library to follow the file
    }
    // Only the first error is kept; an empty error text is replaced by a general message.
    const auto failed = [this](const QString& error) {
        if (m_rowError.isEmpty())
            m_rowError = error.isEmpty() ? QStringLiteral("the library cannot be written") : error;
        return false;
    };
    db::Table& master = m_libPtr->master();
    db::Table& songs = m_libPtr->songs();
    const QString newKey = keyText(rec);

    // The song row: the current one, found by file name, or found among the
    // songs of the new album. Only its name and key are read.
    QString oldKey;
    QString storedName;
    // Uses the songs cursor's row when it names this file; recNo below 0 means there is no current
    // row. As a side effect it fills storedName and oldKey.
    const auto current = [&] {
        if (songs.recNo() < 0)
            return qint64(0);
        const qint64 id = songs.bookmark();
        if (!songRowKey(id, storedName, oldKey) || !sameFile(storedName, fileName))
            return qint64(0);
        return id;
    };
    // The row the caller expects, when it still names the file; else the
    // current row, or the row found by name.
    qint64 songId = 0;
    // Order of search: the row the caller expects, then the current row, then a search by file
    // name, then a search among the new album's songs.
    if (songRow && songRowKey(songRow, storedName, oldKey) && sameFile(storedName, fileName))
        songId = songRow;
    if (!songId)
        songId = current();
    if (!songId && !m_libPtr->findSong(QStringLiteral("filename"), fileName)) {
        const QString byKey = db::filterEquals(QStringLiteral("index"), newKey);
        const bool wasFiltered = songs.filtered();
        const QString oldFilter = songs.filter();
        if (!wasFiltered || oldFilter != byKey) {
            songs.setFiltered(true);
            songs.setFilter(byKey);
        }
        songs.refresh();
        if (!m_libPtr->findSong(QStringLiteral("filename"), fileName) && (!wasFiltered || oldFilter != byKey)) {
            // Not among the new album's songs either (a file the library
            // does not hold): the rows shown before come back, so that the
            // next songs of a work list are still found there.
            songs.setFilter(oldFilter);
            songs.setFiltered(wasFiltered);
            songs.refresh();
        }
    }
    if (!songId)
        songId = current();
    if (!songId)
        return true; // not in the library
    // The master cursor is moved to the old album when it is not there already. The album counts
    // as found only when the cursor's index equals oldKey.
    if (master.recNo() < 0 || master.text(QStringLiteral("index")) != oldKey)
        m_libPtr->findAlbum(QStringLiteral("index"), oldKey);
    const bool albumFound = master.recNo() >= 0 && master.text(QStringLiteral("index")) == oldKey;
    // A new album row takes the old album's folder and organized flag; when there is no old album,
    // the folder is the song's own path.
    const QString albumDir = albumFound ? master.text(QStringLiteral("directory")) : rec.Path;
    const bool organized = albumFound && master.value(M::organized).toBool();
    const QString albumArtist = rec.AlbumArtist.isEmpty() ? rec.Artist : rec.AlbumArtist;

    if (newKey != oldKey && !newKey.trimmed().isEmpty()) {
        // Looked up once per album while a work list runs.
        if (!m_knownAlbums.contains(newKey)) {
            if (!master.lookup(QStringLiteral("index"), newKey, QStringLiteral("index")).isValid()) {
                const QVariantList row = {newKey,        QVariant(),    organized, albumDir,        rec.Album,
                                          albumArtist,   rec.Genre,     rec.Mood,  rec.Group,       rec.AlbumRating,
                                          rec.Discs,     rec.Year};
                if (!master.append(row))
                    return failed(master.lastError());
                // After the append, the master cursor is set back on the old album.
                m_libPtr->findAlbum(QStringLiteral("index"), oldKey);
            }
            if (m_inWorkList)
                m_knownAlbums.insert(newKey);
        }
    } else if (albumFound) {
        // The album row of a work list's songs is written once for each
        // change of its values, not once for every song.
        const QVariantList album = {rec.Album, albumArtist,     rec.Genre, rec.Mood,
                                    rec.Group, rec.AlbumRating, rec.Discs, rec.Year};
        const auto known = m_albumValues.constFind(oldKey);
        if ((!m_inWorkList || known == m_albumValues.constEnd() || *known != album) && master.edit()) {
            master.setValue(M::album, rec.Album);
            master.setValue(M::artist, albumArtist);
            master.setValue(M::genre, rec.Genre);
            master.setValue(M::mood, rec.Mood);
            master.setValue(M::group, rec.Group);
            master.setValue(M::rating, rec.AlbumRating);
            master.setValue(M::discs, rec.Discs);
            master.setValue(M::year, rec.Year);
            // A failed post is cancelled and recorded, but the song row is still written.
            if (!master.post()) {
                const QString error = master.lastError();
                master.cancel();
                failed(error);
            } else if (m_inWorkList)
                m_albumValues.insert(oldKey, album);
        }
    }

    {
        // One UPDATE of the row's fields; the key and the name only when
        // they change (their indexes are left alone), the creation time not
        // for agent-compliant libraries.
        const bool agent = saveSettings().agentCompliant;
        // Example: with key and name unchanged in a library that is not agent-compliant, the index
        // and filename fields and their values are left out.
        const bool keyChanges = newKey != oldKey;
        const bool nameChanges = storedName != fileName;
        std::vector<int> fields;
        fields.reserve(S::FieldCount);
        for (int i = 0; i < S::FieldCount; ++i)
            if ((i != S::index || keyChanges) && (i != S::filename || nameChanges) && (i != S::created || !agent))
                fields.push_back(i);
        QVariantList values = {newKey,          fileName,        rec.Album,       rec.Artist,
                               rec.Title,       rec.Genre,       rec.Group,       rec.Mood,
                               rec.Year,        rec.Track,       rec.Tracks,      rec.Disc,
                               rec.Discs,       rec.Bitrate,     rec.Samplerate,  rec.Channelmode,
                               rec.Duration,    rec.Size,        rec.SongRating,  rec.AlbumRating,
                               rec.Tempo,       rec.TrackGain,   rec.Played,      rec.HasArt,
                               rec.HasComment,  rec.HasWeblinks, rec.HasLyrics,   rec.HasMemo,
                               rec.HasArchive,  rec.Accessed,    rec.Created,     rec.TagVersion};
        // Values are removed from the highest position down (created, then filename, then index),
        // so each removeAt still points at the right value.
        if (agent)
            values.removeAt(S::created);
        if (!nameChanges)
            values.removeAt(S::filename);
        if (!keyChanges)
            values.removeAt(S::index);
        QString error;
        if (!songs.writeFields(songId, fields, values, &error))
            return failed(error);
    }

    // This runs after the song row has taken the new key, so the moved song no longer counts as
    // carrying the old key.
    if (newKey != oldKey && !songsCarryKey(oldKey))
        dropOldAlbum(oldKey, newKey, fileName, rec);
    return m_rowError.isEmpty();
}

void TTagEditService::dropOldAlbum(const QString& oldKey, const QString& newKey, const QString& songFile,
                                   const tags::TTAGRec& rec) {
    db::Table& master = m_libPtr->master();
    QStringList images;
    QString oldAlbum;
    QString oldArtist;
    // The image search uses the old row's folder, album, artist and year, so it runs before the
    // row is deleted.
    if (m_libPtr->findAlbum(QStringLiteral("index"), oldKey) && master.text(QStringLiteral("index")) == oldKey) {
        const QString folder = ResolveStoredFolder(master.text(QStringLiteral("directory")));
        oldAlbum = master.text(QStringLiteral("album"));
        oldArtist = master.text(QStringLiteral("artist"));
        images = import::AlbumImageSearch(folder, oldAlbum, oldArtist, master.text(QStringLiteral("year")),
                                          !master.value(M::organized).toBool());
        master.deleteCurrent();
        m_knownAlbums.remove(oldKey);
        m_albumValues.remove(oldKey);
        // The album is also removed from both caches, so a later song with this key looks it up
        // afresh.
        m_ui->albumDeleted(oldKey);
    }
    m_libPtr->findAlbum(QStringLiteral("index"), newKey);
    // Images are renamed only inside a work list, and only those whose names actually change.
    if (m_inWorkList && !images.isEmpty()) {
        for (const QString& image : images) {
            const QFileInfo fi(image);
            const QString name = RenamedImageName(fi.fileName(), oldAlbum, rec.Album, oldArtist, rec.Artist);
            if (name != fi.fileName())
                RenameImageInFolder(image, name, m_ui);
        }
        m_ui->rescanAlbumArt(songFile);
    }
    // The thumbnail is stored only when the master cursor ends up on the song's new album, which
    // storeThumbnail checks.
    storeThumbnail(songFile, rec);
}

// Writes the tag's picture beside the song as album + " - front" when the
// folder holds no image yet; the file written, or empty.
QString TTagEditService::tagPictureToFile(const QString& songFile, const tags::TTAGRec& rec) {
    const QByteArray data = import::EmbeddedPicture(ResolveStoredPath(songFile));
    // Pictures of 512 bytes or fewer are ignored.
    if (data.size() <= 512)
        return {};
    const QString folder = QFileInfo(ResolveStoredPath(songFile)).path();
    const QStringList entries = platform::listFolder(folder, platform::ListKind::Files);
    // Any image already in the folder means nothing is written.
    for (const QString& e : entries)
        if (import::IsImageName(e))
            return {};
    QString ext = QStringLiteral(".jpg");
    // The picture's leading bytes choose the extension; it is ".jpg" when none match. Example:
    // album "Blue" with PNG data gives "Blue - front.png".
    if (data.startsWith("\x89PNG"))
        ext = QStringLiteral(".png");
    else if (data.startsWith("GIF8"))
        ext = QStringLiteral(".gif");
    else if (data.startsWith("BM"))
        ext = QStringLiteral(".bmp");
    const QString album = import::SanitizedAlbumText(rec.Album);
    if (album.isEmpty())
        return {};
    const QString target = folder + u'/' + album + QStringLiteral(" - front") + ext;
    // An existing file is never overwritten.
    if (platform::fileExists(target))
        return {};
    if (!platform::replaceFileContents(target, data))
        return {};
    return target;
}

void TTagEditService::storeThumbnail(const QString& songFile, const tags::TTAGRec& rec) {
    db::Table& master = m_libPtr->master();
    // The thumbnail goes only onto the album row the cursor holds, and only if that row belongs to
    // the record's key.
    if (master.recNo() < 0 || master.text(QStringLiteral("index")) != keyText(rec))
        return;
    const QString folder = QFileInfo(ResolveStoredPath(songFile)).path() + u'/';
    // Whether any album row has this folder as its directory is passed on to the cover search.
    const bool folderAlbum = master.lookupPath(QStringLiteral("directory"), folder, QStringLiteral("index")).isValid();
    QString file;
    // A picture in the tag is written to disk first; the cover search runs only when that yields
    // no file.
    if (rec.HasArt)
        file = tagPictureToFile(songFile, rec);
    if (file.isEmpty())
        file = import::FindAlbumCover(folder, rec.Album, rec.AlbumArtist.isEmpty() ? rec.Artist : rec.AlbumArtist,
                                      rec.Year, folderAlbum);
    if (file.isEmpty() || !platform::fileExists(file))
        return;
    const QByteArray jpeg = import::ThumbnailOfFile(file, m_ui->thumbnailSide());
    if (jpeg.isEmpty() || !master.edit())
        return;
    master.setValue(M::image, jpeg);
    // A failed post is cancelled without a message.
    if (!master.post())
        master.cancel();
}

// ----------------------------------------------------------------- filling

void TTagEditService::ShowTagInEditor(const tags::TTAGRec& rec, const Selection& sel) {
    // During a work list, per-song reads must not overwrite the editor values that are being
    // saved.
    if (m_inWorkList)
        return;
    TTagEditorState& st = m_state;
    st.imageButtonsVisible = rec.HasArt;
    st.ID3Comment.text = rec.Comment;
    // Ratings are clamped to 0 … 5, so a stored 7 shows as 5.
    st.ID3Albumrating.index = qBound(0, static_cast<int>(rec.AlbumRating), 5);
    st.ID3AlbumArtist.text = rec.AlbumArtist;
    st.ID3Haslyrics.checked = rec.HasLyrics;
    // The art and lyrics boxes are enabled only when the song has them, so they can only remove,
    // never add.
    st.ID3Haslyrics.enabled = rec.HasLyrics;
    st.ID3Rating.index = qBound(0, static_cast<int>(rec.Rating), 5);
    st.ID3HasArt.checked = rec.HasArt;
    st.ID3HasArt.enabled = rec.HasArt;
    st.ID3Tracks.text = rec.Tracks;
    st.ID3Artist.text = rec.Artist;
    st.ID3Album.text = rec.Album;
    st.ID3Genre.text = rec.Genre;
    st.ID3Group.text = rec.Group;
    st.ID3Discs.text = rec.Discs;
    st.ID3Mood.text = rec.Mood;
    st.ID3Year.text = rec.Year;
    st.ID3Disc.text = rec.Disc;
    st.Lyrics.text.clear();

    bool several = false;
    // In the folder grid, Ctrl+Shift selects the whole folder, and more than one selected row
    // counts as several unless the grid has exactly one row.
    if (sel.grid == Selection::FolderFiles) {
        if (sel.ctrl && sel.shift) {
            st.status = QStringLiteral("Directory selected: ") + sel.folder;
            several = true;
        } else if (sel.selectedRows > 1 && sel.gridRows != 1) {
            st.status = QStringLiteral("Multiple files selected: ") + sel.folder;
            several = true;
        } else {
            st.status = QStringLiteral("Selected file: ") + rec.FileName;
        }
    } else {
        // In the other grids, Ctrl or Shift alone counts as several, as does any album list with
        // more than one row.
        several = sel.ctrl || sel.shift || (sel.selectedRows > 1 && sel.gridRows > 1) ||
                  (sel.grid == Selection::AlbumList && sel.gridRows > 1);
        st.status = several ? QStringLiteral("Multiple files selected: ") + QDir::toNativeSeparators(rec.Path)
                            : QStringLiteral("Selected file: ") + rec.FileName;
    }
    st.several = several;
    if (several) {
        st.ID3Track.enabled = false;
        st.ID3Title.enabled = false;
        // With several songs selected the track box shows "--" when Tracks has text, and is empty
        // otherwise.
        st.ID3Track.text = st.ID3Tracks.text.isEmpty() ? QString() : QStringLiteral("--");
        st.ID3Title.text.clear();
        st.lyricsTabVisible = false;
    } else {
        st.ID3Track.enabled = true;
        st.ID3Title.enabled = true;
        st.ID3Track.text = rec.Track;
        st.ID3Title.text = rec.Title;
        st.Lyrics.text = rec.Lyrics;
        st.lyricsTabVisible = true;
    }
    // Filling the editor is no edit.
    st.clearChanged();
    // Album-artist mode follows the record: on when it carries an album artist.
    SetAlbumArtistMode(!rec.AlbumArtist.isEmpty());
    st.extLines = rec.Extra ? *rec.Extra : QStringList();
    st.extTabVisible = !st.extLines.isEmpty();
    // Album art is rescanned only when the folder changes, not for every song in the same folder.
    if (rec.Path != m_lastFolderShown) {
        m_lastFolderShown = rec.Path;
        m_ui->rescanAlbumArt(rec.FileName);
    }
}

void TTagEditService::SetAlbumArtistMode(bool on) {
    TTagEditorState& st = m_state;
    // When the mode is unchanged this returns early, leaving the bar and the box text as they are.
    if (on == st.albumArtistVisible)
        return;
    st.Bar_SaveAlbumArtist = on;
    if (setting(keys::ShowArtist))
        m_ui->showArtistColumn(on);
    if (!on)
        st.ID3AlbumArtist.text.clear();
    else if (st.ID3AlbumArtist.text.trimmed().isEmpty())
        st.ID3AlbumArtist.text = QStringLiteral("Various Artists");
    st.albumArtistVisible = on;
    st.ID3AlbumArtist.enabled = on;
}

void TTagEditService::AlbumArtistButtonClicked(bool down) {
    SetAlbumArtistMode(down);
    // The bar is set again because SetAlbumArtistMode returns early when the mode is already on.
    m_state.Bar_SaveAlbumArtist = down;
    if (m_state.ID3AlbumArtist.text.trimmed().isEmpty())
        m_state.ID3AlbumArtist.text = QStringLiteral("Various Artists");
    // The changed flag is cleared so that the default text does not count as an edit.
    m_state.ID3AlbumArtist.changed = false;
}

// -------------------------------------------------------- suggestion lists

QStringList TTagEditService::LoadSuggestions(const QString& section) {
    QStringList list;
    Settings* s = settings();
    if (!s)
        return list;
    // Keys "2" … "10" are read and key "1" is skipped. Blank and duplicate entries are dropped, so
    // keys holding "a", "", "a" and "b" give ["a", "b"].
    for (int k = 2; k <= 10; ++k) {
        const QString v = s->file().readString(section, QString::number(k), QString());
        if (!v.trimmed().isEmpty() && !list.contains(v))
            list << v;
    }
    return list;
}

QStringList TTagEditService::RememberSuggestion(const QString& section, const QString& text, QStringList list) {
    Settings* s = settings();
    if (s)
        s->file().writeString(section, QStringLiteral("1"), text);
    if (!text.trimmed().isEmpty() && !list.contains(text))
        list << text;
    if (s)
        for (int i = 0; i < list.size() && i < 9; ++i)
            s->file().writeString(section, QString::number(i + 2), list.at(i));
    return list;
}

} // namespace kv::tagedit
