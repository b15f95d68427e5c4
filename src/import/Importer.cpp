/*
 * Turns audio files found by a TFileSearches walk into album rows of "master" and song rows of
 * "songs". AddFolder and ReloadFromFolder both end in run, which loads the existing albums into
 * maps keyed by folder identity, prepares the verification set and one tag reader, then lets the
 * scanner call OnChangeFolder once per folder, OnFileFind once per entry and OnFinish at the end.
 * Each accepted file goes through importFile, which reads its tags, picks or creates its album row
 * and appends its song row inside the open batch transaction. commitBatch moves a batch's figures
 * into m_result, while rollBackBatch drops them, reloads the album maps and stops the scan.
 */
#include "import/Importer.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "import/AlbumCover.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "platform/AtomicReplace.h"
#include "platform/DesktopModule.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "tags/core/KRVLTag.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>


namespace kv::import {

namespace {

// Album titles compare without regard to case; paths by their identity
// (platform::pathKey).
QString folded(const QString& s) {
    // Used for album titles in m_folders, so a title in a tag matches a stored title whatever its
    // case.
    return s.toCaseFolded();
}

// Adds '/' only when it is missing, so "a/b" and "a/b/" both give "a/b/"; folder keys and the
// folder + name joins rely on this form.
QString withSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The album key used when the tag carries none and no album of the same title in the folder has
// one; every such song shares it.
const QString NoKey = QStringLiteral("00000000");

} // namespace

// Goes by the ending of the lowered name; "Song.MP3" gives "song.mp3", which ends with ".mp3" and
// is longer than it (8 > 4), so it is accepted.
bool IsSupportedAudioFile(const QString& name) {
    static const QStringList list = {
        QStringLiteral(".aac"), QStringLiteral(".ape"), QStringLiteral(".cda"), QStringLiteral(".fla"),
        QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".opus"), QStringLiteral(".mp3"),
        QStringLiteral(".mpc"), QStringLiteral(".wav"), QStringLiteral(".wma"), QStringLiteral(".wv"),
        // MP4 support is built in (the TagLib back end).
        QStringLiteral(".m4a"), QStringLiteral(".m4b"), QStringLiteral(".mp4")};
    // A file being rewritten (or one a cut-short write left behind) is never
    // a song of its own, whatever its name ends with.
    if (platform::isReplaceTemporaryName(QStringView(name).mid(name.lastIndexOf(u'/') + 1)))
        return false;
    // The temporary-name test above looks only at the part after the last '/'; with no '/'
    // lastIndexOf gives -1, so mid(0) is the whole name.
    const QString lower = name.toLower();
    for (const QString& e : list)
        if (lower.endsWith(e) && lower.size() > e.size())
            return true;
    return false;
}

// A function-local static: one value for every TImporter during the program's run, empty until the
// first AddFolder.
std::optional<ImportOptions>& TImporter::LastAddOptions() {
    static std::optional<ImportOptions> last;
    return last;
}

// The scanner keeps no list of its own; its three events are forwarded to members, which is safe
// because m_search is a member and cannot outlive this.
TImporter::TImporter(library::LibraryService& library, library::LibraryUi* ui) : m_lib(library), m_ui(ui) {
    m_search.KeepFilesFound = false;
    m_search.Check4Duplicates = false;
    m_search.OnChangeFolder = [this](const QString& folder, const TSearchRec&) { OnChangeFolder(folder); };
    m_search.OnFileFind = [this](const QString& folder, const TSearchRec& e) { OnFileFind(folder, e); };
    m_search.OnFinish = [this] { OnFinish(); };
}

TImporter::~TImporter() = default;

QString TImporter::LogFileName() const {
    // An empty LogFolder falls back to the data folder; withSlash lets either form be given.
    const QString folder = LogFolder.isEmpty() ? mainState().FDataFolder : LogFolder;
    return withSlash(folder) + QStringLiteral("korvalune.log");
}

void TImporter::AppendLog(const QString& path) const {
    QFile f(LogFileName());
    // A log that cannot be opened is skipped without a word, so logging never stops an import.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat);
    f.write((time + QStringLiteral(": Error in file '") + platform::displayPath(path) + QStringLiteral("'\n")).toUtf8());
}

// ------------------------------------------------------------------ commands

ImportResult TImporter::AddFolder(const QString& folder) {
    // The options are stored before the run starts, so a later reload reuses them even when this
    // add fails or stops.
    LastAddOptions() = Options;
    return run(folder, 0);
}

ImportResult TImporter::ReloadFromFolder(const QString& folder, const QString& albumKey) {
    ImportResult removal;
    // Nothing is touched on a read-only library: the error is returned before the status line or
    // any table changes.
    if (!m_lib.checkWritable()) {
        removal.error = QStringLiteral("This library is in readonly mode!");
        return removal;
    }
    // Made absolute and given a trailing '/', so samePath compares it with stored folders in the
    // same form.
    const QString dir = withSlash(QFileInfo(folder).absoluteFilePath());
    if (m_ui)
        m_ui->setStatus(0, QStringLiteral("Scanning: ") + platform::displayPath(dir));
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    master.setFiltered(false);

    // The albums of this folder (and the one asked for).
    QStringList keys;
    if (!albumKey.isEmpty())
        keys << albumKey;
    // Collects, besides the asked-for key, every album whose stored folder resolves to this
    // folder; a key already listed is not added twice.
    const int n = master.recordCount();
    for (int r = 0; r < n; ++r) {
        const QString stored = master.valueAt(r, library::master::directory).toString();
        if (platform::samePath(withSlash(ResolveStoredFolder(stored)), dir)) {
            const QString key = master.valueAt(r, library::master::index).toString();
            if (!keys.contains(key))
                keys << key;
        }
    }

    QString failure;
    {
        // One transaction for all deletions: leaving the block without a commit undoes every one,
        // so a failure leaves the library as it was.
        db::Transaction tx = m_lib.libraryDatabase().transaction();
        for (const QString& key : keys) {
            QString error;
            songs.setFiltered(true);
            // Limits songs to one album; single quotes in the key are doubled to stay inside the
            // SQL string, and an album whose filter fails is passed over.
            if (!songs.setFilter(QStringLiteral("index='%1'").arg(QString(key).replace(u'\'', QStringLiteral("''"))), &error))
                continue;
            // Walks backwards so deleting the current row does not shift rows still to visit; the
            // walk ends at the first failed delete.
            for (int r = songs.recordCount() - 1; r >= 0 && failure.isEmpty(); --r) {
                if (!songs.moveTo(r))
                    continue;
                const QString file = songs.text(QStringLiteral("filename"));
                // Stored paths are resolved before the test; only rows whose file is gone are
                // deleted.
                if (platform::fileExists(ResolveStoredPath(file)))
                    continue;
                if (songs.deleteCurrent(&error))
                    removal.removed << file;
                else
                    failure = error;
            }
            // The album row goes only when no song row of it remains; locate also moves master's
            // cursor onto it for the delete.
            if (failure.isEmpty() && songs.recordCount() == 0 && master.locate(QStringLiteral("index"), key, false)) {
                if (master.deleteCurrent(&error))
                    ++removal.albumsRemoved;
                else
                    failure = error;
            }
            if (!failure.isEmpty())
                break;
        }
        // A failed commit is reported with SQLite's last error message on the library handle.
        if (failure.isEmpty() && !tx.commit())
            failure = QString::fromUtf8(sqlite3_errmsg(m_lib.libraryDatabase().handle()));
        // Leaving the block without a commit rolls back.
    }
    // The filter is dropped and both tables refreshed whether or not the commit held, so they show
    // what the database now holds.
    songs.setFiltered(false);
    master.refresh();
    songs.refresh();
    if (!failure.isEmpty()) {
        // Nothing was removed: the rows of the vanished files stay, and the
        // folder is not scanned on top of a library that cannot be written.
        removal.removed.clear();
        removal.albumsRemoved = 0;
        removal.error = QStringLiteral("The library cannot be written: the reload stopped. ") + failure;
        host().ShowCenteredMessage(removal.error);
        return removal;
    }

    // With no add earlier in this run of the program, all four options are off: no verification,
    // no album art, no messages, no log.
    Options = LastAddOptions().value_or(ImportOptions{false, false, false, false});
    // Marker 1 makes OnFinish refresh the tables instead of reopening master; run clears m_result,
    // so the removal figures are copied in afterwards.
    ImportResult result = run(dir, 1);
    result.removed = removal.removed;
    result.albumsRemoved = removal.albumsRemoved;
    return result;
}

ImportResult TImporter::run(const QString& folder, int marker) {
    m_result = {};
    m_abort = false;
    const QFileInfo fi(folder); // the absolute path only: the folder is asked by its bytes
    // The folder is checked before the library's write state, so a missing folder is reported even
    // on a read-only library.
    if (!platform::isDir(folder)) {
        m_result.error = QStringLiteral("no such folder: ") + platform::displayPath(folder);
        return m_result;
    }
    if (!m_lib.checkWritable()) {
        m_result.error = QStringLiteral("This library is in readonly mode!");
        return m_result;
    }
    db::Table& master = m_lib.master();
    db::Table& songs = m_lib.songs();
    // The whole library becomes visible to the import.
    master.setFiltered(false);
    songs.setFiltered(false);
    // Starts at master's current row, so when nothing is added the album shown afterwards stays
    // the same.
    FLastAlbumKey = master.isEmpty() ? QString() : master.text(QStringLiteral("index"));
    loadAlbums();
    // Verification runs only when the option is on and master holds at least one album.
    m_verifyActive = Options.FAddVerify && !m_keys.isEmpty();
    m_knownFiles.clear();
    if (m_verifyActive) {
        // Fills the set with the path identity of every song row, so each found file costs one set
        // lookup.
        const int n = songs.recordCount();
        m_knownFiles.reserve(n);
        for (int r = 0; r < n; ++r)
            m_knownFiles.insert(platform::pathKey(songs.valueAt(r, library::songs::filename).toString()));
    }
    m_songCount = songs.recordCount();
    m_checkedFolder.clear();
    // One reader serves the whole scan; OnFinish releases it.
    m_tag = std::make_unique<tags::TKRVLTag>();
    // The scanner found each file at its path: no stored path to resolve.
    m_tag->Resolve = [](const QString& name) { return name; };
    FSharedFolders.clear();
    FFirstAlbumInFolder = true;
    // Read once per scan, not once per file.
    m_agentCompliant = settings() && settings()->get(keys::AgentCompliant);
    m_marker = marker;
    m_batchFiles = 0;
    m_batchAlbums = 0;
    m_batchAdded.clear();

    MainState& ms = mainState();
    // Both flags are cleared in OnFinish, which the scanner has called by the time Search returns.
    ms.FBusy = true;
    ms.FLoading = true;
    if (m_ui)
        m_ui->beginWait();
    // "*.*" lets every name through; the audio test happens per entry in OnFileFind.
    m_search.SearchFile = withSlash(fi.absoluteFilePath()) + QStringLiteral("*.*");
    m_search.Search();
    return m_result;
}

// ------------------------------------------------------------ scanner events

void TImporter::OnChangeFolder(const QString& folder) {
    // Clearing m_checkedFolder forces the trash test to run again for the new folder's first file.
    FFirstAlbumInFolder = true;
    m_folderOfBatch = folder;
    m_checkedFolder.clear();
}

void TImporter::OnFileFind(const QString& folder, const TSearchRec& entry) {
    // Messages are pumped before any test, so the window stays alive even while entries are
    // skipped.
    host().PumpMessages();
    if (m_abort || entry.IsDirectory || !IsSupportedAudioFile(entry.Name))
        return;
    // Trash and recycle-bin folders (also those of Windows disks) are never
    // imported. The answer holds for every entry of the folder.
    if (folder != m_checkedFolder) {
        // The answer is cached per folder; folders end with '/', so "/recycler/" matches only a
        // whole folder name, in any case.
        const QString lowerFolder = folder.toLower();
        m_checkedFolder = folder;
        m_checkedFolderKey = platform::pathKey(folder);
        m_checkedFolderIsTrash = TFileSearches::IsTrashFolder(folder) ||
                                 lowerFolder.contains(QStringLiteral("/recycler/")) ||
                                 lowerFolder.contains(QStringLiteral("/$recycle.bin/"));
    }
    if (m_checkedFolderIsTrash)
        return;
    // When ConfirmStop returns true the scanner is told to stop and the result marks the run as
    // stopped.
    if (ConfirmStop()) {
        m_search.Stop = true;
        m_result.stopped = true;
        return;
    }
    const QString path = folder + entry.Name;

    // The scanner has just listed the entry: only a link may lead nowhere.
    // (A name that is not valid UTF-8 carries its bytes escaped: every access
    // below goes by its true bytes.)
    if (entry.IsSymLink && !platform::fileExists(path)) {
        refuse(path, QStringLiteral("the file cannot be found"), true);
        return;
    }

    status(folder);
    // A file whose identity is already in "songs" is listed as skipped and never read.
    if (m_verifyActive && m_knownFiles.contains(platform::pathKey(path))) {
        m_result.skipped << path;
        return;
    }
    QString reason;
    // importFile leaves the reason empty for the disk-full and duplicate cases, which it has
    // already recorded itself, so they are not reported twice.
    if (!importFile(folder, path, reason) && !reason.isEmpty())
        refuse(path, reason, true);
    // Checked only after a file: with the defaults a batch ends at 50000 files or once 3000 ms
    // have passed since beginBatch, whichever comes first.
    if (m_tx && (m_batchFiles >= BatchSize || m_batchClock.elapsed() >= BatchMilliseconds))
        commitBatch();
}

void TImporter::OnFinish() {
    // Writes the last open batch; a failed commit goes through rollBackBatch like any other.
    commitBatch();
    m_tag.reset();
    if (m_ui)
        m_ui->resetWait();
    // An add stores the last album key and reopens master on it; a reload only refreshes both
    // tables.
    if (m_marker == 0) {
        m_lib.setLastImportAlbumKey(FLastAlbumKey);
        m_lib.closeMaster();
        m_lib.openMaster();
    } else {
        m_lib.master().refresh();
        m_lib.songs().refresh();
    }
    MainState& ms = mainState();
    ms.FLoading = false;
    ms.FBusy = false;
    FSharedFolders.clear();
    m_marker = 0;
}

// ------------------------------------------------------------------ per file

void TImporter::loadAlbums() {
    // Rebuilds the album key set and the folder-to-albums map from master; run calls it first and
    // rollBackBatch calls it to forget rolled-back albums.
    m_folders.clear();
    m_keys.clear();
    db::Table& master = m_lib.master();
    master.setFiltered(false);
    const int n = master.recordCount();
    for (int r = 0; r < n; ++r) {
        const QString key = master.valueAt(r, library::master::index).toString();
        const QString dir = withSlash(ResolveStoredFolder(master.valueAt(r, library::master::directory).toString()));
        m_keys.insert(key);
        // Folders are keyed by the pathKey of the resolved folder with '/', the same form
        // OnFileFind stores in m_checkedFolderKey.
        m_folders[platform::pathKey(dir)].append({key, folded(master.valueAt(r, library::master::album).toString())});
    }
}

bool TImporter::importFile(const QString& folder, const QString& path, QString& reason) {
    tags::TKRVLTag& tag = *m_tag;
    tags::TTAGRec rec;
    try {
        // A reader exception becomes the refusal reason instead of ending the scan.
        rec = tag.SetFileName(path);
    } catch (const std::exception& e) {
        reason = QStringLiteral("the tags cannot be read: ") + QString::fromLocal8Bit(e.what());
        return false;
    }
    // A size of 0 in the record is checked on disk: a negative size means the file is gone, 0
    // means empty; any larger size goes on.
    if (rec.Size == 0) {
        // Listed a moment ago, but it may have gone since.
        const qint64 size = platform::fileSize(path);
        if (size < 0) {
            reason = QStringLiteral("the file cannot be found");
            return false;
        }
        if (size == 0) {
            reason = QStringLiteral("the file is empty");
            return false;
        }
    }
    // Refused only when both the sample rate and the duration are missing or non-positive.
    if (rec.Samplerate <= 0 && rec.Duration <= 0) {
        reason = QStringLiteral("no audio stream could be read");
        return false;
    }

    // The album key: songs of one album title in one folder share one row.
    const QString& folderKey = m_checkedFolderKey;
    QString key = QString::fromLatin1(rec.AlbumIndex);
    // When the library has albums, one in this folder with the same folded title gives its key,
    // overriding the tag's own key; an empty stored key becomes NoKey.
    if (!m_keys.isEmpty()) {
        const QString title = folded(rec.Album);
        for (const AlbumEntry& e : m_folders.value(folderKey))
            if (e.album == title) {
                key = e.key.isEmpty() ? NoKey : e.key;
                break;
            }
    }
    if (key.isEmpty())
        key = NoKey;
    FFirstAlbumInFolder = false;
    // The album artist falls back to the song's artist when the tag has none.
    const QString albumArtist = rec.AlbumArtist.isEmpty() ? rec.Artist : rec.AlbumArtist;

    // The batch opens with the first file that needs a write; a transaction that does not become
    // active refuses the file.
    if (!beginBatch()) {
        reason = QStringLiteral("the library cannot be written");
        return false;
    }

    if (!m_keys.contains(key)) {
        // A new album in a folder that already holds albums makes the folder shared; markShared
        // runs once per folder per scan and before the new album joins the map.
        const bool shared = !m_folders.value(folderKey).isEmpty();
        if (shared && !FSharedFolders.contains(folderKey)) {
            FSharedFolders.insert(folderKey);
            markShared(folderKey);
        }
        QByteArray thumb;
        if (Options.FAddAlbumArt)
            thumb = thumbnailFor(path, rec.HasArt, !shared, folder, rec.Album, albumArtist, rec.Year);
        // The order follows master's columns; the rating is AlbumRating when non-zero, otherwise
        // rec.Rating.
        const QVariantList albumRow = {
            key,
            thumb.isEmpty() ? QVariant() : QVariant(thumb),
            !shared,
            folder,
            rec.Album,
            albumArtist,
            rec.Genre,
            rec.Mood,
            rec.Group,
            rec.AlbumRating != 0 ? rec.AlbumRating : rec.Rating,
            rec.Discs,
            rec.Year};
        QString error;
        if (!m_lib.master().append(albumRow, &error)) {
            // A full disk rolls back the whole batch, which already shows a message, so this file
            // is refused without a report.
            if (isDiskFull(error)) {
                rollBackBatch(error);
                refuse(path, QStringLiteral("the disk is full"), false);
                return false;
            }
            reason = QStringLiteral("the album row cannot be added: ") + error;
            return false;
        }
        // Recorded in both maps so later songs of the same title in this folder join this row.
        m_keys.insert(key);
        m_folders[folderKey].append({key, folded(rec.Album)});
        ++m_batchAlbums;
    }

    // With "Agent compliant" on, the second date column takes Accessed instead of Created.
    const bool agent = m_agentCompliant;
    const QString givenName = tag.GivenName();
    QVariantList songRow;
    // The values must follow the order of the songs columns.
    songRow.reserve(library::songs::FieldCount);
    songRow << QVariant(key) << QVariant(givenName) << QVariant(rec.Album) << QVariant(rec.Artist)
            << QVariant(rec.Title) << QVariant(rec.Genre) << QVariant(rec.Group) << QVariant(rec.Mood)
            << QVariant(rec.Year) << QVariant(rec.Track) << QVariant(rec.Tracks) << QVariant(rec.Disc)
            << QVariant(rec.Discs) << QVariant(rec.Bitrate) << QVariant(rec.Samplerate) << QVariant(rec.Channelmode)
            << QVariant(rec.Duration) << QVariant(rec.Size) << QVariant(rec.SongRating) << QVariant(rec.AlbumRating)
            << QVariant(rec.Tempo) << QVariant(rec.TrackGain) << QVariant(rec.Played) << QVariant(rec.HasArt)
            << QVariant(rec.HasComment) << QVariant(rec.HasWeblinks) << QVariant(rec.HasLyrics)
            << QVariant(rec.HasMemo) << QVariant(rec.HasArchive) << QVariant(rec.Accessed)
            << QVariant(agent ? rec.Accessed : rec.Created) << QVariant(rec.TagVersion);
    QString error;
    if (!m_lib.songs().append(songRow, &error)) {
        if (isDiskFull(error)) {
            rollBackBatch(error);
            refuse(path, QStringLiteral("the disk is full"), false);
            return false;
        }
        // A UNIQUE constraint failure means the file is already in the library: it goes to skipped
        // with no reason, so it is never refused.
        if (error.contains(QStringLiteral("UNIQUE"), Qt::CaseInsensitive)) {
            // Already in the library: skipped silently.
            m_result.skipped << path;
            return false;
        }
        reason = QStringLiteral("the song row cannot be added: ") + error;
        return false;
    }
    // The path joins the batch list and reaches m_result.added only when the batch commits.
    m_batchAdded << path;
    ++m_batchFiles;
    ++m_songCount;
    if (m_verifyActive)
        m_knownFiles.insert(folded(path));
    FLastAlbumKey = key;
    return true;
}

QByteArray TImporter::thumbnailFor(const QString& path, bool hasArt, bool organized, const QString& folder,
                                   const QString& album, const QString& artist, const QString& year) {
    // A side of zero or less turns thumbnails off.
    if (ThumbnailSide <= 0)
        return {};
    // An embedded picture is tried first; the folder's cover file only when there is none or it
    // yields no thumbnail.
    if (hasArt) {
        QByteArray thumbnail = ThumbnailOfData(EmbeddedPicture(path), ThumbnailSide);
        if (!thumbnail.isEmpty())
            return thumbnail;
    }
    const QString cover = FindAlbumCover(folder, album, artist, year, organized);
    if (cover.isEmpty())
        return {};
    QByteArray thumbnail = ThumbnailOfFile(cover, ThumbnailSide);
    if (thumbnail.isEmpty()) {
        // Without the picture codecs no cover loads; that says nothing of the file.
        if (platform::desktopAvailable() && platform::fileExists(cover)) {
            if (Options.FAddMessage &&
                host().AskYesNo(QStringLiteral("Error in file: ") + platform::displayPath(QFileInfo(cover).fileName()) +
                                QStringLiteral("\r\nDo you want to delete this file?")))
                platform::moveToTrash(cover);
            if (Options.FAddLog)
                AppendLog(cover);
        }
        return {};
    }
    return thumbnail;
}

// The folder holds more than one album: the albums already in it are no
// longer organised and lose their thumbnail (their folder picture can no
// longer be told apart).
void TImporter::markShared(const QString& folderKey) {
    // Albums that cannot be located or edited are passed over and keep their state.
    db::Table& master = m_lib.master();
    for (const AlbumEntry& e : m_folders.value(folderKey)) {
        if (!master.locate(QStringLiteral("index"), e.key, false))
            continue;
        if (!master.edit())
            continue;
        master.setValue(library::master::organized, false);
        master.setValue(library::master::image, QVariant());
        master.post();
    }
}

// ------------------------------------------------------------------- batches

bool TImporter::beginBatch() {
    // Only one batch is open at a time; later calls return true while it lasts.
    if (m_tx)
        return true;
    m_tx = std::make_unique<db::Transaction>(m_lib.libraryDatabase().handle());
    m_batchClock.start();
    return m_tx->active();
}

bool TImporter::commitBatch() {
    if (!m_tx)
        return true;
    // The transaction is released whether or not the commit held.
    const bool ok = m_tx->commit();
    m_tx.reset();
    if (!ok) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(m_lib.libraryDatabase().handle()));
        // Nothing of the batch reached the file.
        rollBackBatch(error);
        return false;
    }
    // The batch figures move into the result only after a commit that held, then the counters
    // restart.
    m_result.added << m_batchAdded;
    m_result.albumsAdded += m_batchAlbums;
    m_batchAdded.clear();
    m_batchAlbums = 0;
    m_batchFiles = 0;
    return true;
}

void TImporter::rollBackBatch(const QString& error) {
    m_tx.reset(); // rolls back
    const bool full = isDiskFull(error);
    const QString reason = full ? QStringLiteral("the disk is full") : QStringLiteral("the library cannot be written: ") + error;
    // Every file of the lost batch is refused without a message each; one message follows at the
    // end.
    for (const QString& p : m_batchAdded)
        refuse(p, reason, false);
    // The status count drops by the songs that were not kept.
    m_songCount -= static_cast<int>(m_batchAdded.size());
    m_batchAdded.clear();
    m_batchAlbums = 0;
    m_batchFiles = 0;
    m_lib.master().refresh();
    m_lib.songs().refresh();
    // Album rows of the batch are gone, so the maps are rebuilt from master and markShared may run
    // again for any folder.
    loadAlbums();
    FSharedFolders.clear();
    // A write that failed ends the scan; what was committed before stays.
    m_abort = true;
    m_search.Stop = true;
    m_result.diskFull = full;
    m_result.error = full ? QStringLiteral("The disk is full: the import stopped. The songs added before stay in the library.")
                          : QStringLiteral("The library cannot be written: the import stopped. ") + error;
    host().ShowCenteredMessage(m_result.error);
}

bool TImporter::isDiskFull(const QString& error) const {
    // Any message containing "full", in any case, counts; SQLite's "database or disk is full" is
    // one.
    return error.contains(QStringLiteral("full"), Qt::CaseInsensitive);
}

void TImporter::refuse(const QString& path, const QString& reason, bool report) {
    // Every refusal is recorded; `report` only decides on the message box and the log line.
    m_result.refused.append({path, reason});
    if (!report)
        return;
    if (Options.FAddMessage)
        host().ShowCenteredMessage(QStringLiteral("Error in file: ") + platform::displayPath(path));
    if (Options.FAddLog)
        AppendLog(path);
}

void TImporter::status(const QString& folder) {
    if (!m_ui)
        return;
    // The album count is m_keys.size(), so albums added during the scan are counted at once.
    m_ui->setStatus(0, QStringLiteral("Adding from: ") + folder.toLower());
    m_ui->setStatus(1, QStringLiteral("albums: %1").arg(m_keys.size()));
    m_ui->setStatus(2, QStringLiteral("songs: %1").arg(m_songCount));
}

} // namespace kv::import
