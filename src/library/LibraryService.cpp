/*
 * Keeps the library database with its "master" and "songs" tables, and the playlist database with
 * its "playlist" and "history" tables, and runs the file operations on them. Every library file
 * operation first closes the open library, then sets the database's file name, then reaches
 * openMaster. openMaster opens the database, creates any missing tables, recovers interrupted
 * moves, opens "master", checks indexes, opens "songs" and picks the current album. Most
 * operations clear m_error and report through fail, which also writes status panel 0. The service
 * also reads and writes shared state in mainState() and the settings file, such as the last album
 * of each library, the shortcuts and the last database.
 */
#include "library/LibraryService.h"

#include "library/FollowMovedFiles.h"
#include "library/MoveJournal.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "platform/AppPaths.h"
#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace kv::library {

namespace {

// Settings section where closeMaster stores the current album's index under the library's file
// name; openMaster reads it back.
constexpr const char* kLastAlbums = "Last albums";
// Settings section holding the nine shortcut files under the keys "1" to "9".
constexpr const char* kLibrarySection = "Library";

// Whether two names are one name: by their bytes, unless the volume folds case.
bool sameFile(const QString& a, const QString& b) {
    // An empty first name never matches, so with no library open (empty libraryFile()) no shortcut
    // or path counts as the open one.
    return !a.isEmpty() && platform::samePath(a, b);
}

// Whether two names reach one file on the disk (the same device and inode:
// links and case variants included), or are the same name.
bool sameFileOnDisk(const QString& a, const QString& b) {
    // Empty names are never one file.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Equal absolute names count as one file without touching the disk, even when neither file
    // exists yet.
    if (QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath())
        return true;
    // A file that cannot be stat'ed, for example a new name not created yet, makes the names
    // different files.
    struct stat sa {};
    struct stat sb {};
    return ::stat(platform::nativePath(a).constData(), &sa) == 0 &&
           ::stat(platform::nativePath(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// m_ui is never null: a null window falls back to the silent member. Each table is bound to its
// database and a table name here; files are chosen later.
LibraryService::LibraryService(LibraryUi* ui)
    : m_ui(ui ? ui : &m_silentUi),
      m_library(QString::fromLatin1(LibraryDatabaseName)),
      m_playlistDb(QString::fromLatin1(PlaylistDatabaseName)),
      m_master(m_library, QString::fromLatin1(MasterTable)),
      m_songs(m_library, QString::fromLatin1(SongsTable)),
      m_playlist(m_playlistDb, QString::fromLatin1(PlaylistTable)),
      m_history(m_playlistDb, QString::fromLatin1(HistoryTable)) {
    // "songs" stands filtered at all times; nothing before an album is chosen.
    m_songs.setFiltered(true);
    // NoSongsFilter matches no song, so nothing is listed until an album is chosen.
    m_songs.setFilter(QString::fromLatin1(NoSongsFilter));
    // The playlist lists all its rows.
    m_playlist.setFiltered(false);
}

LibraryService::~LibraryService() {
    // Shutting down on destruction writes "Last albums" while "master" is still open.
    shutdown();
}

void LibraryService::setUi(LibraryUi* ui) {
    // Passing null restores the silent UI instead of leaving a dangling window.
    m_ui = ui ? ui : &m_silentUi;
}

bool LibraryService::fail(const QString& message) {
    // m_error keeps the message as given, while the status panel shows it lower-cased. Returning
    // false lets callers write `return fail(...)` and `ok || fail(error)`.
    m_error = message;
    // Errors of library commands end in the first status panel, lower-cased.
    status(0, message.toLower());
    return false;
}

void LibraryService::status(int panel, const QString& text) {
    m_ui->setStatus(panel, text);
}

void LibraryService::refreshStatus() {
    // A closed table counts as 0 rows.
    status(1, QStringLiteral("albums: %1").arg(m_master.isOpen() ? m_master.recordCount() : 0));
    status(2, QStringLiteral("songs: %1").arg(m_songs.isOpen() ? m_songs.recordCount() : 0));
}

// ---------------------------------------------------------------- files

QString LibraryService::defaultLibraryFile() {
    // The data folder comes from the main state, else from the platform default.
    QString data = mainState().FDataFolder;
    if (data.isEmpty())
        data = platform::dataFolder();
    return platform::withSlash(data) + platform::programName() + QStringLiteral(".edb");
}

QString LibraryService::defaultPlaylistFile() {
    QString data = mainState().FDataFolder;
    if (data.isEmpty())
        data = platform::dataFolder();
    return platform::withSlash(data) + platform::programName() + QStringLiteral(".dat");
}

// Only the last extension is replaced: "music/Lib.old.db" gives "Lib.old.edb", and "Lib.old.edb"
// lower-cased when the setting is on. Only the name is lower-cased, never the folder. A bare name,
// or one in ".", resolves against the current directory; any other folder is made absolute.
QString LibraryService::libraryFileName(const QString& chosen) {
    const QFileInfo fi(chosen);
    QString base = fi.fileName();
    if (!fi.suffix().isEmpty())
        base.chop(fi.suffix().size() + 1);
    QString name = base + QStringLiteral(".edb");
    if (Settings* s = settings(); s && s->get(keys::FolderLowercase))
        name = name.toLower();
    const QString folder = fi.path();
    return folder.isEmpty() || folder == u"." ? QFileInfo(name).absoluteFilePath()
                                              : platform::withSlash(fi.absolutePath()) + name;
}

// openMaster opens the database itself when it is closed, which is why callers close the library
// first.
bool LibraryService::connectAndOpen(const QString& file) {
    m_library.setFileName(file);
    return openMaster();
}

bool LibraryService::newLibrary(const QString& chosen) {
    m_error.clear(); // each operation reports its own failure only
    const QString file = libraryFileName(chosen);
    // A new library never replaces the open one (by its name or another
    // link to it); any other existing file is replaced only on an explicit
    // Yes (No is the default answer).
    if (isLibraryOpen() && sameFileOnDisk(file, libraryFile()))
        return fail(QStringLiteral("%1 is the open library: a new library needs a new file name").arg(file));
    // A declined question returns false with m_error left empty.
    if (QFileInfo::exists(file) && !host().AskYesNo(QStringLiteral("Overwrite the existing file?")))
        return false;
    // Closing before the file name changes makes closeMaster save "Last albums" under the old
    // library's name.
    closeLibrary();
    m_library.setFileName(file);
    QString error;
    if (!m_library.createNew(&error))
        return fail(error);
    if (m_library.isReadOnly())
        return fail(QStringLiteral("%1 cannot be written").arg(file));
    // "songs" is not tried when "master" fails; both messages go through the same error string.
    if (!m_master.create(masterDef(), &error) || !m_songs.create(songsDef(), &error))
        return fail(error);
    return openMaster();
}

bool LibraryService::openLibrary(const QString& file) {
    m_error.clear(); // each operation reports its own failure only
    // Made absolute so it compares with the absolute name the open library carries.
    const QString path = QFileInfo(file).absoluteFilePath();
    if (!QFileInfo::exists(path))
        return fail(QStringLiteral("%1 does not exist").arg(path));
    // Unlike newLibrary, this compares names only, so a link to the open library reopens it.
    if (sameFile(path, libraryFile()) && isLibraryOpen())
        return true; // already open: nothing happens
    closeLibrary();
    return connectAndOpen(path);
}

bool LibraryService::saveLibraryAs(const QString& chosen) {
    m_error.clear(); // each operation reports its own failure only
    const QString target = libraryFileName(chosen);
    // Declining returns false without an error, before the source is even checked.
    if (QFileInfo::exists(target) && !host().AskYesNo(QStringLiteral("Overwrite the existing file?")))
        return false;
    const QString source = libraryFile();
    if (source.isEmpty())
        return fail(QStringLiteral("no library is open"));
    // Same name: nothing is copied; openMaster reopens the tables and reselects the album.
    if (sameFile(source, target))
        return openMaster();
    // The library is closed so its file is complete on disk and its last album saved before the
    // copy.
    closeLibrary();
    // A copy beside the target takes its place atomically.
    QString error;
    if (!platform::replaceFileWithCopy(target, source, &error)) {
        // The source is reopened before fail, because openMaster clears m_error and would
        // otherwise erase the copy error.
        connectAndOpen(source);
        return fail(QStringLiteral("cannot copy the library to %1: %2").arg(target, error));
    }
    return connectAndOpen(target);
}

void LibraryService::closeLibrary() {
    // "master" closes first so its current album can still be read and saved.
    closeMaster();
    m_library.close();
}

// ---------------------------------------------------------------- shortcuts

QString LibraryService::shortcutFile(int n) {
    // No settings, or n outside 1..9, gives an empty name, which callers treat as an unbound
    // button.
    Settings* s = settings();
    if (!s || n < 1 || n > 9)
        return {};
    return s->file().readString(QString::fromLatin1(kLibrarySection), QString::number(n));
}

void LibraryService::bindShortcut(int n, const QString& file) {
    if (Settings* s = settings(); s && n >= 1 && n <= 9)
        s->file().writeString(QString::fromLatin1(kLibrarySection), QString::number(n), file);
}

LibraryService::ShortcutResult LibraryService::activateShortcut(int n, bool controlHeld) {
    const QString file = shortcutFile(n);
    // Control held, an unbound button or a vanished file all send the caller to the file dialog.
    if (controlHeld || file.isEmpty() || !QFileInfo::exists(file))
        return ShortcutResult::ChooseFile;
    if (sameFile(QFileInfo(file).absoluteFilePath(), libraryFile()) && isLibraryOpen())
        return ShortcutResult::AlreadyOpen;
    // On Failed, lastError holds openLibrary's message.
    return openLibrary(file) ? ShortcutResult::Switched : ShortcutResult::Failed;
}

int LibraryService::pressedShortcut() const {
    // When several buttons name the open library, the lowest number wins.
    for (int n = 1; n <= 9; ++n) {
        const QString f = shortcutFile(n);
        if (!f.isEmpty() && sameFile(QFileInfo(f).absoluteFilePath(), libraryFile()))
            return n;
    }
    return 0;
}

// ---------------------------------------------------------------- master

bool LibraryService::hasAllIndexes() const {
    // An index of an older form (a file name index that folded case, so
    // that "Song.mp3" and "song.mp3" could not both be songs) counts as
    // missing: it is built again in its present form.
    const auto has = [this](const QString& table, const db::IndexDef& index) {
        // The first index whose name matches, ignoring case, decides. Its options must equal the
        // expected ones, otherwise it counts as missing.
        for (const db::IndexDef& d : m_library.indexes(table))
            if (d.name.compare(index.name, Qt::CaseInsensitive) == 0)
                return d.options == index.options;
        return false;
    };
    // All four must be present, and `&&` stops at the first missing one.
    return has(QString::fromLatin1(MasterTable), masterIndexIndex()) &&
           has(QString::fromLatin1(MasterTable), masterDirectoryIndex()) &&
           has(QString::fromLatin1(SongsTable), songsIndexIndex()) &&
           has(QString::fromLatin1(SongsTable), songsFilenameIndex());
}

bool LibraryService::createIndexes() {
    m_error.clear(); // each operation reports its own failure only
    if (m_library.isReadOnly())
        return fail(QStringLiteral("This library is in readonly mode!"));
    m_ui->beginWait();
    // The caller's progress callback is kept and restored once the rebuild ends.
    const db::ProgressFn keep = m_library.progress();
    // Each percent step is shown and events are pumped, so the window keeps responding during a
    // long rebuild.
    m_library.setProgress([this](int percent) {
        status(0, QStringLiteral("Updating index... %1%").arg(percent));
        host().PumpMessages();
    });
    QString error;
    const QString master = QString::fromLatin1(MasterTable);
    const QString songs = QString::fromLatin1(SongsTable);
    // A failing step ends the sequence there.
    const bool ok = m_library.dropAllIndexes(master, &error) && m_library.dropAllIndexes(songs, &error) &&
                    m_library.addIndex(master, masterIndexIndex(), &error) &&
                    m_library.addIndex(master, masterDirectoryIndex(), &error) &&
                    m_library.addIndex(songs, songsIndexIndex(), &error) &&
                    m_library.addIndex(songs, songsFilenameIndex(), &error);
    m_library.setProgress(keep);
    if (ok) {
        // Only open tables are refreshed, so they pick up the new indexes.
        if (m_master.isOpen())
            m_master.refresh();
        if (m_songs.isOpen())
            m_songs.refresh();
        // On failure the status panel shows the error from fail instead.
        status(0, QStringLiteral("Ready..."));
    }
    m_ui->resetWait();
    // The wait ends before fail reports, and a success returns true without touching m_error.
    return ok || fail(error);
}

bool LibraryService::openMaster() {
    m_error.clear(); // each operation reports its own failure only
    MainState& ms = mainState();
    // With no file name set, the default library in the data folder is used.
    const QString file = libraryFile().isEmpty() ? defaultLibraryFile() : libraryFile();
    // An already open database is reused as it is; only a closed one gets the file name and is
    // opened.
    if (!m_library.isOpen()) {
        m_library.setFileName(file);
        QString error;
        if (!m_library.open(true, &error))
            return fail(error);
    }
    // Both tables are closed so they reopen against the current database file.
    m_master.close();
    m_songs.close();

    // 1. Before opening.
    QString error;
    // A read-only library gets neither missing tables nor move recovery.
    if (!m_library.isReadOnly()) {
        if (!m_master.exists() && !m_master.create(masterDef(), &error))
            return fail(error);
        if (!m_songs.exists() && !m_songs.create(songsDef(), &error))
            return fail(error);
        // File moves that an interrupted organise left half done are
        // finished or undone before any row is shown.
        const MoveJournal::Recovery recovered = MoveJournal(m_library).recover();
        // The playlist and history follow the files whose moves were finished.
        if (QString followError; !FollowMovedFiles(*this, recovered.moved, &followError))
            host().ShowCenteredMessage(QStringLiteral("The playlist and history do not follow the files an interrupted organise "
                                         "moved: %1").arg(followError));
    }
    // Unless the current view is 3, a wait begins and all four panels are reset. The matching
    // resetWait calls run either way.
    if (ms.FCurrentView != 3) {
        m_ui->beginWait();
        status(0, QStringLiteral("Loading library..."));
        status(1, QStringLiteral("albums: 0"));
        status(2, QStringLiteral("songs: 0"));
        status(3, QStringLiteral("selected: 0"));
    }
    // FLoading stays true until step 4 or the failure exit below.
    ms.FLoading = true;
    // Cleared so the read-only question is asked once for this opening.
    ms.FReadOnlyAsked = false;
    host().PumpMessages();

    // While the tables open, keep the window alive.
    m_library.setProgress([](int) { host().PumpMessages(); });
    // Events are pumped while "master" opens; the callback is removed again right after.
    const bool masterOpen = m_master.open(&error);
    m_library.setProgress({});
    // On failure the loading flag and wait are undone and the database is closed.
    if (!masterOpen) {
        // A library whose albums cannot be read is not open, read-only or
        // not: the file is let go so that the service and its caller agree.
        ms.FLoading = false;
        m_ui->resetWait();
        m_library.close();
        return fail(error);
    }

    // 2. After opening.
    m_ui->shortcutsChanged(pressedShortcut());
    // For program "kv" and file "/x/lib.edb" the caption is "kv - lib.edb".
    m_caption = platform::programName() + QStringLiteral(" - ") + QFileInfo(file).fileName();
    m_ui->setCaption(m_caption);
    // The main state and the "last database" setting both record the file that opened.
    ms.LibraryFile = file;
    if (Settings* s = settings())
        s->set(keys::LastDatabase, file);

    // 3. Index check.
    if (!m_library.isReadOnly() && !hasAllIndexes()) {
        // FBusy is raised only for the rebuild and then restored to its earlier value.
        const bool wasBusy = ms.FBusy;
        ms.FBusy = true;
        // A failed rebuild still leaves its message in lastError, although openMaster returns
        // true.
        createIndexes(); // failures are ignored
        ms.FBusy = wasBusy;
    }

    // 4.
    ms.FLoading = false;
    // "songs" opens after loading ends and keeps whatever filter it had, for example
    // NoSongsFilter. Its result is not checked.
    m_songs.open();

    // 5. Current album.
    QString key = m_lastImportKey;
    // The import key is used once; later openings fall back to the saved "Last albums" entry.
    m_lastImportKey.clear();
    if (key.isEmpty())
        if (Settings* s = settings())
            key = s->file().readString(QString::fromLatin1(kLastAlbums), file);
    // The current album is kept when it already has the key, else located; a missing key falls
    // back to the first album.
    if (m_master.isOpen()) {
        if (key.isEmpty())
            m_master.first();
        else if (key != m_master.text(QStringLiteral("index")) && !m_master.locate(QStringLiteral("index"), key))
            m_master.first();
    }
    // Runs after the album is chosen, because the album root comes from the current album.
    updateVirtualDrive();

    // 6.
    refreshStatus();
    status(0, QStringLiteral("Ready..."));
    m_ui->resetWait();
    // askReadOnly may open another library through openMaster, nesting a second opening.
    if (isReadOnly() && !ms.FReadOnlyAsked)
        askReadOnly();
    return true;
}

void LibraryService::closeMaster() {
    // Saved only while "master" is open, since a closed table has no current album.
    if (m_master.isOpen()) {
        if (Settings* s = settings())
            s->file().writeString(QString::fromLatin1(kLastAlbums), libraryFile(), m_master.text(QStringLiteral("index")));
    }
    m_master.close();
    m_songs.close();
}

// ---------------------------------------------------------------- read-only

bool LibraryService::isReadOnly() const {
    // Read-only state follows the "master" table, not the database.
    return m_master.isReadOnly();
}

bool LibraryService::checkWritable() {
    // A closed "master" is refused with the same read-only message.
    if (!isReadOnly() && m_master.isOpen())
        return true;
    host().ShowCenteredMessage(QStringLiteral("This library is in readonly mode!"));
    return false;
}

void LibraryService::askReadOnly() {
    MainState& ms = mainState();
    // The question is asked at most once per opening.
    if (ms.FReadOnlyAsked)
        return;
    // Set before the other library opens. openMaster clears it and may ask again if that file is
    // read-only too; the last line marks it asked once more.
    ms.FReadOnlyAsked = true;
    if (!host().AskYesNo(
            QStringLiteral("This library can only be opened in readonly mode!\r\nPress YES to open another library, NO to continue!")))
        return;
    QString chosen = m_ui->chooseLibraryFile(libraryFile());
    if (chosen.isEmpty() || !QFileInfo::exists(chosen))
        return;
    const QFileInfo fi(chosen);
    // The complete suffix is replaced: "lib.old.db" becomes "lib.edb". Only the chosen name was
    // checked to exist.
    chosen = platform::withSlash(fi.absolutePath()) + fi.completeBaseName() + QStringLiteral(".edb");
    closeLibrary();
    // The table's read-only flag is lifted so the new file may open writable.
    m_master.setReadOnly(false);
    m_library.setFileName(chosen);
    openMaster();
    ms.FReadOnlyAsked = true;
}

// ---------------------------------------------------------------- songs

bool LibraryService::showAlbumSongs() {
    if (!m_songs.isOpen() && !m_songs.open())
        return false;
    m_songs.setFiltered(true);
    // With no album, the filter matches the index "#illegalalbumindex", so no songs are listed,
    // and the call still succeeds.
    if (!m_master.isOpen() || m_master.isEmpty()) {
        m_songs.setFilter(QString::fromLatin1(IllegalAlbumIndexFilter));
        status(0, QStringLiteral("Ready..."));
        refreshStatus();
        return true;
    }
    // Lists the songs whose "index" equals the current album's index.
    const bool ok = m_songs.setFilter(db::filterEquals(QStringLiteral("index"), m_master.text(QStringLiteral("index"))));
    refreshStatus();
    return ok;
}

bool LibraryService::setSongsFilter(const QString& expression, QString* error) {
    m_error.clear(); // each operation reports its own failure only
    QString e;
    // A blank or spaces-only expression removes the filter, listing every song.
    if (expression.trimmed().isEmpty()) {
        m_songs.setFilter(QString());
        m_songs.setFiltered(false);
        refreshStatus();
        return true;
    }
    // The failure reaches both the out parameter and lastError; the filter switch is left
    // unchanged.
    if (!m_songs.setFilter(expression, &e)) {
        if (error)
            *error = e;
        return fail(e);
    }
    m_songs.setFiltered(true);
    refreshStatus();
    return true;
}

// ---------------------------------------------------------------- look-ups

QString LibraryService::retryPath(const QString& value) const {
    // No retry unless the virtual drive is on, an album root is known and the path is not already
    // under it.
    if (!mainState().FVirtualDrive || m_albumRoot.isEmpty() || value.startsWith(m_albumRoot))
        return {};
    // The stored path's own volume root: the one at the album root's depth
    // among the removable-media places, else the volume that holds it now.
    const int depth = static_cast<int>(m_albumRoot.count(u'/'));
    QStringList parts = value.split(u'/');
    if (parts.size() > depth) {
        const QString sameDepth = QStringList(parts.mid(0, depth)).join(u'/') + u'/';
        // A prefix of just "/" is not a volume to replace.
        if (sameDepth != m_albumRoot && sameDepth.size() > 1)
            return m_albumRoot + value.mid(sameDepth.size());
    }
    // Otherwise the path's own volume root is swapped for the album root; an unchanged path means
    // no retry.
    const QString root = platform::volumeRoot(value);
    const QString alt = platform::replaceVolumeRoot(value, root, m_albumRoot);
    return alt == value ? QString() : alt;
}

bool LibraryService::locateWithRetry(db::Table& table, QLatin1String pathField, const QString& field,
                                     const QString& value, bool caseInsensitive) {
    // Non-path fields use the plain search with the caller's case rule.
    if (field.compare(pathField, Qt::CaseInsensitive) != 0)
        return table.locate(field, value, caseInsensitive);
    // Path fields get one retry under the album root when the stored form is not found.
    if (table.locatePath(field, value))
        return true;
    const QString alt = retryPath(value);
    return !alt.isEmpty() && table.locatePath(field, alt);
}

bool LibraryService::findAlbum(const QString& field, const QString& value, bool caseInsensitive) {
    return locateWithRetry(m_master, QLatin1String("directory"), field, value, caseInsensitive);
}

bool LibraryService::findSong(const QString& field, const QString& value, bool caseInsensitive) {
    return locateWithRetry(m_songs, QLatin1String("filename"), field, value, caseInsensitive);
}

bool LibraryService::findHistory(const QString& field, const QString& value, bool caseInsensitive) {
    return locateWithRetry(m_history, QLatin1String("filename"), field, value, caseInsensitive);
}

QVariant LibraryService::lookupAlbumField(const QString& keyField, const QString& key, const QString& resultField) {
    return m_master.lookup(keyField, key, resultField);
}

void LibraryService::updateVirtualDrive() {
    // The album root changes only for a current album with a directory; otherwise the previous
    // root stays.
    if (m_master.isOpen() && !m_master.isEmpty()) {
        const QString dir = m_master.text(QStringLiteral("directory"));
        if (!dir.isEmpty())
            m_albumRoot = platform::volumeRoot(dir);
    }
    bool virtualDrive = false;
    // The virtual drive is on only when the setting is on and the current song's stored file is
    // missing.
    if (Settings* s = settings(); s && s->get(keys::VirtualDrive) && m_songs.isOpen() && !m_songs.isEmpty()) {
        const QString file = m_songs.text(QStringLiteral("filename"));
        virtualDrive = !file.isEmpty() && !platform::fileExists(file);
    }
    // Written on every call, so any failed condition turns the flag off.
    mainState().FVirtualDrive = virtualDrive;
}

// ---------------------------------------------------------------- deletion

bool LibraryService::deleteCurrentSong() {
    m_error.clear(); // each operation reports its own failure only
    if (!checkWritable())
        return false;
    // Only mode 7 touches the file; other modes remove the row alone.
    if (m_deleteMode == DeleteRowAndFile) {
        const QString file = ResolveStoredPath(m_songs.text(QStringLiteral("filename")));
        // A file that cannot go to the trash keeps its row.
        if (!file.isEmpty() && platform::fileExists(file) && !platform::moveToTrash(file))
            return fail(QStringLiteral("cannot move %1 to the trash").arg(QDir::toNativeSeparators(file)));
    }
    QString error;
    // A trashed file whose row then fails to delete is reported through fail.
    return m_songs.deleteCurrent(&error) || fail(error);
}

// ---------------------------------------------------------------- playlist database

bool LibraryService::openPlaylistDatabase(const QString& file) {
    m_error.clear(); // each operation reports its own failure only
    // Both tables close before the database changes file.
    m_playlist.close();
    m_history.close();
    // An empty name means the default playlist file in the data folder.
    m_playlistDb.setFileName(file.isEmpty() ? defaultPlaylistFile() : file);
    QString error;
    if (!m_playlistDb.open(true, &error))
        return fail(error);
    return openPlaylistTables();
}

bool LibraryService::openPlaylistTables() {
    QString error;
    // Missing tables are created only when the database is writable.
    if (!m_playlistDb.isReadOnly()) {
        if (!m_playlist.exists() && !m_playlist.create(playlistDef(), &error))
            return fail(error);
        if (!m_history.exists() && !m_history.create(historyDef(), &error))
            return fail(error);
    }
    // If the playlist cannot make the number index current, all its indexes are dropped and that
    // one is added with options 0, made current and refreshed.
    m_playlist.open();
    if (m_playlist.isOpen() && !m_playlist.isReadOnly() &&
        !m_playlist.setCurrentIndex(playlistNumberIndex().name)) {
        m_playlist.dropAllIndexes();
        m_playlist.addIndex({playlistNumberIndex().name, playlistNumberIndex().fields, 0});
        m_playlist.setCurrentIndex(playlistNumberIndex().name);
        m_playlist.refresh();
    }
    // A writable history has all its indexes dropped on each opening.
    m_history.open();
    if (m_history.isOpen() && !m_history.isReadOnly())
        m_history.dropAllIndexes();
    // Returns true even when a table did not open; callers check the tables.
    return true;
}

bool LibraryService::playlistWritable() {
    // The table's read-only flag is lifted before the state is tested again.
    m_playlist.setReadOnly(false);
    // The results of reopening are ignored; the table's state afterwards decides.
    if (m_playlistDb.isReadOnly() && !m_playlistDb.fileName().isEmpty()) {
        // Another program may have let go of the file meanwhile.
        m_playlistDb.open(true);
        openPlaylistTables();
    }
    if (m_playlist.isReadOnly() || !m_playlist.isOpen()) {
        host().ShowCenteredMessage(QStringLiteral("The playlist is already locked!"));
        return false;
    }
    return true;
}

void LibraryService::closePlaylistDatabase() {
    // Tables close before their database.
    m_playlist.close();
    m_history.close();
    m_playlistDb.close();
}

void LibraryService::shutdown() {
    // closeMaster runs first so "Last albums" is written while "master" is open; the databases
    // close last.
    closeMaster();
    m_playlist.close();
    m_history.close();
    m_library.close();
    m_playlistDb.close();
}

// ---------------------------------------------------------------- maintenance

bool LibraryService::clearLibrary() {
    m_error.clear(); // each operation reports its own failure only
    // An empty or closed library counts as cleared, without a question.
    if (!m_master.isOpen() || m_master.isEmpty())
        return true;
    if (!checkWritable())
        return false;
    if (!host().AskYesNo(QStringLiteral("This will clear all songs from the current library! Continue?")))
        return false;
    m_ui->beginWait();
    const QString file = libraryFile();
    closeLibrary();
    // createNew replaces the file whether or not the trash took it.
    platform::moveToTrash(file); // a file that cannot go to the trash is replaced all the same
    m_library.setFileName(file);
    QString error;
    // Any failing step stops the chain, leaving the library closed with the error reported.
    bool ok = m_library.createNew(&error) && m_master.create(masterDef(), &error) && m_songs.create(songsDef(), &error);
    if (ok)
        ok = openMaster();
    else
        fail(error);
    // Runs on both outcomes, so a failure shows zero counts.
    refreshStatus();
    m_ui->resetWait();
    return ok;
}

bool LibraryService::compactDatabases() {
    // Compacts the library and then the playlist file.
    return reworkClosedFiles(
        [](const QString& file, QString* error) { return db::Database::compactFile(file, error); },
        QStringLiteral("Error Compressing!"));
}

bool LibraryService::repairDatabases() {
    // Cleared first, so it lists only this run; each file tried gets an entry, failed or not.
    m_lastRepair.clear();
    return reworkClosedFiles(
        [this](const QString& file, QString* error) {
            RepairedFile done{file, {}};
            const bool ok = db::Database::repairFile(file, &done.report, error);
            m_lastRepair.push_back(std::move(done));
            return ok;
        },
        QStringLiteral("Error Repairing!"));
}

// Closes the library and the playlist database, runs `work` on each file,
// and opens both again whatever the outcome.
bool LibraryService::reworkClosedFiles(const std::function<bool(const QString&, QString*)>& work,
                                       const QString& failureMessage) {
    m_error.clear(); // each operation reports its own failure only
    m_ui->beginWait();
    const QString file = libraryFile();
    closeLibrary();
    const QString playlistFile = m_playlistDb.fileName();
    // Only a playlist database that was open is reopened afterwards.
    const bool playlistWasOpen = m_playlistDb.isOpen();
    closePlaylistDatabase();
    QString error;
    bool ok = work(file, &error);
    // The playlist file is worked on only after the library succeeded, and only if it exists.
    if (ok && !playlistFile.isEmpty() && QFileInfo::exists(playlistFile))
        ok = work(playlistFile, &error);
    if (!ok)
        host().ShowCenteredMessage(failureMessage);
    if (playlistWasOpen)
        openPlaylistDatabase(playlistFile);
    m_ui->resetWait();
    // The library reopens whatever the outcome, under the name it had before closing.
    m_library.setFileName(file);
    openMaster();
    // Opening again clears the error; the work's own failure is the one to tell.
    if (!ok)
        m_error = error;
    return ok;
}

} // namespace kv::library
