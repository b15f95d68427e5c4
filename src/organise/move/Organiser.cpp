/*
 * Runs an organise batch: each song of a work list is planned against a preview, recorded in the
 * library's move journal, moved or dropped on disk, and then its library row, album row, playlists
 * and history follow the file. Run drives the order: existing files the user let go are deleted
 * first, then the songs pass through planSong, runChunk, execute, updateRows and afterSong one
 * chunk at a time. At the end, carried companion images leave their old folders and emptied
 * folders are removed. Journal entries are written before any file is touched and are removed in
 * the transaction that updates the rows. The same code also writes folder playlists and folder
 * images and copies songs into a folder.
 */
#include "organise/move/Organiser.h"
#include "organise/naming/NamingTemplate.h"

#include "app/AppContext.h"
#include "app/PlayingFile.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "import/AlbumCover.h"
#include "import/Importer.h"
#include "import/Thumbnail.h"
#include "platform/AtomicReplace.h"
#include "platform/DesktopModule.h"
#include "library/FollowMovedFiles.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/MoveJournal.h"
#include "library/engine/Collation.h"
#include "library/engine/Sqlite.h"
#include "organise/move/FileOperations.h"
#include "organise/move/PathParts.h"
#include "organise/move/RunFacts.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "platform/PathIdentity.h"
#include "tags/core/KRVLTag.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <unistd.h>

namespace kv::organise {

using db::Statement;
using library::MoveJournal;

using namespace parts;

namespace {

// The album key given to a song whose record carries no album index.
const QString NoKey = QStringLiteral("00000000");

QString parentOf(const QString& folder) {
    // Closing slashes are cut first, keeping a lone "/", so that folderOf yields the folder's
    // parent rather than the folder itself.
    QString f = folder;
    while (f.endsWith(u'/') && f.size() > 1)
        f.chop(1);
    return folderOf(f);
}

QString keyOf(const tags::TTAGRec& rec) {
    const QString k = QString::fromLatin1(rec.AlbumIndex);
    return k.isEmpty() ? NoKey : k;
}

// The tags of the file renamed to `target`, whose tags before were `rec`
// with the file in state `before`: the same record under the new name when
// the file shows no change (same file, size and modification time, a reader
// of the same kind), else read anew.
tags::TTAGRec tagsAfterRename(const tags::TTAGRec& rec, const FileStamp& before, const QString& target) {
    // The record is reused only when the stamp still matches the one taken before; a folder at the
    // target, a changed stamp or a reader of another kind forces a fresh read.
    const FileStamp now = StampOf(target);
    if (now.isDir || !now.sameContent(before) ||
        tags::TKRVLTag::KindOf(rec.FileName) != tags::TKRVLTag::KindOf(target))
        return readRecord(target);
    tags::TTAGRec r = rec;
    r.FileName = target;
    r.Path = QFileInfo(target).absolutePath();
    if (!r.Path.endsWith(u'/'))
        r.Path += u'/';
    // What the reader takes: the birth time, else the last status change.
    QDateTime created = now.btimeMs ? QDateTime::fromMSecsSinceEpoch(now.btimeMs, Qt::UTC) : QDateTime();
    if (!created.isValid() && now.ctimeMs)
        created = QDateTime::fromMSecsSinceEpoch(now.ctimeMs, Qt::UTC);
    // With neither time known, the creation time becomes the current time.
    r.Created = created.isValid() ? created.toLocalTime() : QDateTime::currentDateTime();
    return r;
}

QString codeReason(const QString& code) {
    // "1", an empty path and any other code all read as incomplete tags.
    if (code == QLatin1String("2"))
        return QString::fromLatin1(previewtext::DiskSpace);
    if (code == QLatin1String("3"))
        return QString::fromLatin1(previewtext::TooLong);
    return QString::fromLatin1(previewtext::Incomplete);
}

} // namespace

// ---------------------------------------------------------------- settings

bool OrganiseUi::ConfirmStop() {
    return kv::ConfirmStop();
}

void OrganiseUi::ShowMessage(const QString& text) {
    host().ShowCenteredMessage(text);
}

OrganiseOptions OrganiseOptions::FromSettings() {
    // Options missing from an absent settings store keep the struct's own defaults.
    OrganiseOptions o;
    if (Settings* s = settings()) {
        o.autoPlaylist = s->get(keys::AutoPlaylist);
        o.autoCreate = s->get(keys::AutoCreate);
        o.deleteEmptyFolder = s->get(keys::DeleteEmptyFolder);
        o.deleteOrganized = s->get(keys::DeleteOrganized);
    }
    return o;
}

void OrganiseOptions::Store() const {
    // Without a settings store nothing is saved.
    if (Settings* s = settings()) {
        s->set(keys::AutoPlaylist, autoPlaylist);
        s->set(keys::AutoCreate, autoCreate);
        s->set(keys::DeleteEmptyFolder, deleteEmptyFolder);
        s->set(keys::DeleteOrganized, deleteOrganized);
    }
}

// ---------------------------------------------------------------- the batch

struct TOrganiser::Plan {
    // The song's position in the work list, for the progress display.
    int index = 0;
    QString stored; // the work list's name (the row's filename)
    QString source; // resolved
    QString target;
    // Move carries the file to the target; DropSource keeps the file already at the target and
    // deletes the source.
    MoveJournal::Kind kind = MoveJournal::Kind::Move;
    tags::TTAGRec rec;    // the source's tags
    FileStamp stamp;      // the source's state when they were read
    tags::TTAGRec newRec; // the tags of the file now at the target
    // The album index that the song's row held before the run; empty when the library has no row
    // for the song.
    QString oldKey;
    // The album facts used for the companion image search: the master row's when it exists, else
    // the song's own tags.
    QString masterAlbum;
    QString masterArtist;
    QString masterYear;
    bool masterOrganized = false;
    // The id the journal gave this plan's entry, removed together with the row update.
    qint64 journalId = 0;
    // Set only when the file operation succeeded; only finished plans update rows, follow
    // references and carry companions.
    bool done = false;
};

struct TOrganiser::Companion {
    // An image found beside a song in its old folder; carried means a copy or an identical file
    // now lives in the new folder, the one condition for deleting the original later.
    QString path;
    bool carried = false;
};

// A null ui falls back to the silent member, so m_ui is never null.
TOrganiser::TOrganiser(library::LibraryService& library, OrganiseUi* ui)
    : Options(OrganiseOptions::FromSettings()), Templates(OrganiseTemplates::FromSettings()),
      Naming(NamingRules::Default()), m_lib(library), m_ui(ui ? ui : &m_silentUi) {}

TOrganiser::~TOrganiser() = default;

TOrganisePreview TOrganiser::Preview(const QStringList& workList, const QString& base) const {
    QStringList resolved;
    resolved.reserve(workList.size());
    for (const QString& f : workList)
        resolved << ResolveStoredPath(f);
    TOrganisePreview preview;
    const NamingOptions::RunScope options;
    // The scopes make the current naming options and run facts live for the build, so repeated
    // file system questions are shared; they must exist before Build, which reads them.
    const RunFacts::Scope facts;
    preview.Build(resolved, base, Templates, Naming);
    return preview;
}

bool TOrganiser::crash(CrashPoint p) {
    // When the hook answers true at a point, the run stops there as if the process had died,
    // leaving the journal as it stands.
    return CrashHook && CrashHook(p);
}

OrganiseResult TOrganiser::Run(const QStringList& workList, const TOrganisePreview& preview) {
    const NamingOptions::RunScope options;
    // Both scopes live for the whole run, so planning, moving and the companion steps share one
    // set of options and cached facts.
    const RunFacts::Scope facts;
    OrganiseResult out;
    m_base = preview.base();
    m_agentCompliant = settings() && settings()->get(keys::AgentCompliant);
    // Per-run state is cleared first, since one organiser may run several batches.
    m_handled.clear();
    m_handledKeys.clear();
    m_emptiedFolders.clear();
    m_emptiedSet.clear();
    m_imageSearches.clear();
    if (!m_lib.isLibraryOpen()) {
        out.error = QStringLiteral("no library is open");
        return out;
    }
    if (!m_lib.checkWritable()) {
        out.error = QStringLiteral("This library is in readonly mode!");
        return out;
    }
    QString error;
    // The journal table must exist before any entry is recorded; without it the run stops before
    // any file is touched.
    if (!MoveJournal(m_lib.libraryDatabase()).ensureTable(&error)) {
        out.error = error;
        return out;
    }

    // 2. Existing files the user let go.
    if (!removeExisting(preview, out)) {
        // A failed removal still refreshes the album and song views, because some existing files
        // may already be gone along with their rows.
        m_lib.master().refresh();
        m_lib.songs().refresh();
        return out;
    }
    // 3.
    m_newFilesChosen = preview.newFilesChosen();

    // 4. The songs, a chunk of journal entries at a time.
    std::vector<Plan> chunk;
    bool go = true;
    // Plans gather until ChunkSize and then run; a false return (a stop, a write error or a
    // simulated crash) ends the loop. A song that fails planning is only reported as skipped and
    // never enters the journal.
    for (int i = 0; i < workList.size() && go; ++i) {
        Plan plan;
        if (planSong(i, workList[i], preview, plan, out))
            chunk.push_back(std::move(plan));
        if (static_cast<int>(chunk.size()) >= ChunkSize) {
            go = runChunk(chunk, preview, out);
            chunk.clear();
        }
    }
    if (go && !chunk.empty())
        go = runChunk(chunk, preview, out);
    // After a simulated crash nothing more happens: companions and folders stay and the views are
    // not refreshed, just as after a real crash.
    if (out.interrupted)
        return out;

    // 5.
    finishCompanions(out);
    removeEmptyFolders(out);
    m_lib.master().refresh();
    m_lib.songs().refresh();
    return out;
}

bool TOrganiser::removeExisting(const TOrganisePreview& preview, OrganiseResult& out) {
    MoveJournal journal(m_lib.libraryDatabase());
    std::vector<MoveJournal::Entry> entries;
    for (const PreviewEntry& x : preview.existing()) {
        // Only a file that a new file replaces is ever let go.
        if (x.state != StateNotSelected || preview.proposed().empty())
            continue;
        // The existing file goes only when a valid proposed entry that is not NotSelected aims at
        // the same path; a NotSelected existing file with nothing to replace it stays.
        bool replaced = false;
        for (const PreviewEntry& p : preview.proposed())
            if (p.valid() && p.state != StateNotSelected && folded(p.path) == folded(x.path)) {
                replaced = true;
                break;
            }
        if (!replaced)
            continue;
        MoveJournal::Entry e;
        e.kind = MoveJournal::Kind::Delete;
        e.source = x.path;
        e.target = x.path;
        entries.push_back(e);
    }
    if (entries.empty())
        return true;
    QString error;
    // All deletions are journalled before the first file goes; record fills in each entry's id,
    // which the loop below removes.
    if (!journal.record(entries, &error)) {
        out.error = QStringLiteral("the library cannot be written: ") + error;
        return false;
    }
    if (crash(CrashPoint::AfterJournal)) {
        out.interrupted = true;
        return false;
    }
    for (const MoveJournal::Entry& e : entries) {
        m_ui->ReleaseFile(e.source);
        const bool gone = DeleteFile(e.source);
        if (crash(CrashPoint::AfterFileOperation)) {
            out.interrupted = true;
            return false;
        }
        // The row removal and the journal removal commit together; a file that would not delete
        // keeps its row, but its journal entry is still removed and it is reported as skipped.
        db::Transaction tx(m_lib.libraryDatabase().handle());
        if (gone)
            journal.removeSongRow(e.source);
        journal.remove(e.id);
        if (!tx.commit()) {
            out.error = QStringLiteral("the library cannot be written");
            return false;
        }
        if (gone)
            out.removedExisting << e.source;
        else
            out.skipped.append({e.source, QStringLiteral("the existing file cannot be deleted")});
    }
    return true;
}

bool TOrganiser::planSong(int index, const QString& stored, const TOrganisePreview& preview, Plan& plan,
                          OrganiseResult& out) {
    // Each skip is reported under the stored name and makes planSong return false, so the song
    // never enters the journal.
    const auto skip = [&](const QString& reason) {
        out.skipped.append({stored, reason});
        return false;
    };
    plan.index = index;
    plan.stored = stored;
    // A stored name that is a file as it stands is its own resolved path.
    FileStamp stamp = StampOf(stored);
    // Resolving is tried only when the stored name is not a file as it stands; the stamp is taken
    // again only when resolving changed the path.
    if (stamp.exists && !stamp.isDir) {
        plan.source = stored;
    } else {
        plan.source = ResolveStoredPath(stored);
        if (plan.source != stored)
            stamp = StampOf(plan.source);
    }
    if (!stamp.exists)
        return skip(QString::fromLatin1(previewtext::Missing));
    // The preview's tags serve while the file is as the preview read it.
    plan.stamp = stamp;
    // The look-up uses the resolved path, the same text Preview gave Build.
    const TOrganisePreview::ReadTags* read = preview.readTagsOf(plan.source);
    plan.rec = read && stamp.unchanged(read->stamp) ? read->rec : readRecord(plan.source);
    if (!Naming.buildPath)
        return skip(QStringLiteral("no naming rules"));
    // The target is built again from the tags that hold now, not taken from the preview, so it
    // follows any tag change made since.
    QString path = Naming.buildPath(m_base, Templates.forRecord(plan.rec), plan.source, plan.rec);
    if (path.isEmpty() || isCode(path))
        return skip(codeReason(path));
    // A song whose target is its own file, ignoring case, needs no move.
    if (folded(path) == folded(plan.source))
        return skip(QStringLiteral("already at its place"));
    if (!IsInsideFolder(path, m_base))
        return skip(QString::fromLatin1(previewtext::Outside));
    plan.target = path;

    const PreviewEntry* entry = preview.proposedFor(plan.source);
    const int state = entry ? entry->state : StateNone;
    // NotSelected means the user keeps the existing file at the target; a song missing from the
    // preview counts as StateNone and is moved.
    if (state == StateNotSelected) {
        // The file at the target survives; without one the song stays.
        if (!platform::fileExists(path))
            return skip(QStringLiteral("not selected"));
        plan.kind = MoveJournal::Kind::DropSource;
    }

    // The song's album as the library knows it now.
    db::Database& d = m_lib.libraryDatabase();
    // The row is found by the stored name as the library holds it, not by the resolved source; the
    // match takes its value twice, hence the doubled binds.
    static const QString songSql =
        QStringLiteral("SELECT \"index\" FROM songs WHERE ") + db::exactTextMatch(QStringLiteral("filename"));
    db::CachedStatement song = d.reuse(songSql);
    song.bindAll({stored, stored});
    if (song.step() == SQLITE_ROW)
        plan.oldKey = song.columnText(0);
    plan.masterAlbum = plan.rec.Album;
    plan.masterArtist = plan.rec.AlbumArtist.isEmpty() ? plan.rec.Artist : plan.rec.AlbumArtist;
    plan.masterYear = plan.rec.Year;
    // When the song has an album row, that row's album, artist, year and organized flag replace
    // the tag values for the image search.
    if (!plan.oldKey.isEmpty()) {
        db::CachedStatement album =
            d.reuse(QStringLiteral("SELECT album,artist,year,organized FROM master WHERE ") +
                    db::exactTextMatch(QStringLiteral("index")));
        album.bindAll({plan.oldKey, plan.oldKey});
        if (album.step() == SQLITE_ROW) {
            plan.masterAlbum = album.columnText(0);
            plan.masterArtist = album.columnText(1);
            plan.masterYear = album.columnText(2);
            plan.masterOrganized = album.columnInt(3) != 0;
        }
    }
    return true;
}

bool TOrganiser::runChunk(std::vector<Plan>& chunk, const TOrganisePreview& preview, OrganiseResult& out) {
    MoveJournal journal(m_lib.libraryDatabase());
    std::vector<MoveJournal::Entry> entries;
    entries.reserve(chunk.size());
    for (const Plan& p : chunk) {
        MoveJournal::Entry e;
        e.kind = p.kind;
        e.source = p.source;
        e.target = p.target;
        // The source as planning found it a moment ago.
        e.sourceSize = p.stamp.exists ? (p.stamp.isDir ? 0 : p.stamp.size) : 0;
        e.sourceMtimeMs = p.stamp.exists ? p.stamp.mtimeMs : 0;
        entries.push_back(e);
    }
    QString error;
    if (!journal.record(entries, &error)) {
        for (const Plan& p : chunk)
            out.skipped.append({p.stored, QStringLiteral("the library cannot be written")});
        out.error = QStringLiteral("the library cannot be written: ") + error;
        return false;
    }
    // record gives each entry an id, which is copied onto its plan so that the transaction below
    // can remove it.
    for (size_t k = 0; k < chunk.size(); ++k)
        chunk[k].journalId = entries[k].id;
    if (crash(CrashPoint::AfterJournal)) {
        out.interrupted = true;
        return false;
    }

    bool go = true;
    for (Plan& p : chunk) {
        // A stop ends the chunk's file work; the plans not yet run still have their journal
        // entries removed below, and finished ones still update their rows.
        if (m_ui->ConfirmStop()) {
            out.stopped = true;
            go = false;
            break;
        }
        m_ui->ShowWorkItem(p.index, p.stored, 1);
        m_ui->SetStatus(QStringLiteral("Organizing: ") + nameOf(p.source));
        execute(p, out);
        // The hook is asked only after a finished file operation, so a simulated crash leaves a
        // moved file whose journal entry still stands.
        if (p.done && crash(CrashPoint::AfterFileOperation)) {
            out.interrupted = true;
            return false;
        }
    }

    // Rows follow the files; the journal entries go in the same transaction.
    db::Transaction tx(m_lib.libraryDatabase().handle());
    // Every journal entry of the chunk goes, done or not, so an unfinished plan leaves nothing
    // behind to replay.
    for (const Plan& p : chunk) {
        if (p.done)
            updateRows(p);
        journal.remove(p.journalId);
    }
    if (!tx.commit()) {
        // The journal still holds the finished moves: the rows follow them
        // when the library opens next.
        out.error = QStringLiteral("the library cannot be written");
        return false;
    }
    // The playlist and history rows follow the files too.
    std::vector<library::FileMove> moves;
    // Both the stored name and, when it differs, the resolved source map to the target, so
    // references under either spelling follow; a failure here is only reported, since files and
    // rows already agree.
    for (const Plan& p : chunk) {
        if (!p.done)
            continue;
        moves.push_back({p.stored, p.target});
        if (p.source != p.stored)
            moves.push_back({p.source, p.target});
    }
    QString followError;
    if (!library::FollowMovedFiles(m_lib, moves, &followError)) {
        const QString text =
            QStringLiteral("The playlist and history do not follow the moved files: ") + followError + u'!';
        out.messages << text;
        m_ui->ShowMessage(text);
    }
    // afterSong runs only once the rows are committed and the references have followed, and only
    // for finished songs.
    for (const Plan& p : chunk)
        if (p.done)
            afterSong(p, out);
    (void)preview;
    return go;
}

bool TOrganiser::execute(Plan& p, OrganiseResult& out) {
    const auto skip = [&](const QString& reason) {
        out.skipped.append({p.stored, reason});
        return false;
    };
    if (p.kind == MoveJournal::Kind::Move) {
        // The move itself refuses an existing target.
        QString error;
        const MoveResult moved = MoveFileEx(p.source, p.target, false, &error);
        switch (moved) {
        case MoveResult::Renamed:
        case MoveResult::Copied:
            break;
        case MoveResult::CopiedSourceKept: {
            // The song is at its new place, whole; its row follows the copy.
            const QString text = QStringLiteral("The file was copied to ") + platform::displayPath(p.target) +
                                 QStringLiteral(", but ") + error + u'!';
            out.messages << text;
            m_ui->ShowMessage(text);
            break;
        }
        case MoveResult::AlreadyThere:
            return skip(QStringLiteral("already at its place"));
        case MoveResult::NoFolder:
            return skip(QStringLiteral("the folder cannot be created: ") + folderOf(p.target));
        case MoveResult::SourceMissing:
            return skip(QString::fromLatin1(previewtext::Missing));
        case MoveResult::TargetExists:
            return skip(QStringLiteral("a file exists at the target: ") + p.target);
        case MoveResult::Failed:
            return skip(QStringLiteral("the file cannot be moved: ") + error);
        }
        p.done = true;
        // A rename leaves the bytes untouched, so the old record can be reused; a copy is read
        // back, and the run's facts hear of the bytes written into the target folder.
        if (moved == MoveResult::Renamed) {
            p.newRec = tagsAfterRename(p.rec, p.stamp, p.target);
        } else {
            p.newRec = readRecord(p.target);
            if (RunFacts* facts = RunFacts::current())
                facts->noteWritten(folderOf(p.target), p.stamp.size);
        }
        out.moved << p.target;
        return true;
    }

    // The existing file survives: it takes the song's tags when new files
    // were chosen, and the source goes.
    if (!platform::fileExists(p.target))
        return skip(QStringLiteral("not selected"));
    // m_newFilesChosen comes from the preview: when at least one new file was chosen, the
    // surviving existing file takes the song's tags first; otherwise its own tags stay and the
    // source is simply deleted.
    if (m_newFilesChosen) {
        // The source goes only once its tags are safely in the existing file.
        QString failure;
        try {
            tags::TKRVLTag tag;
            // The writer maps names to themselves, takes its tag versions from the settings and
            // writes ID3v2.4 when that option is on, else ID3v2.3.
            tag.Resolve = [](const QString& n) { return n; };
            if (Settings* s = settings()) {
                tag.SetTagVersions(s->get(keys::TagVersions));
                tag.Id3v2Version = s->get(keys::TagVersion24) ? 4 : 3;
            }
            tag.SetFileName(p.target);
            tag.WriteTags(p.rec);
            if (!tag.LastWriteOk())
                failure = tag.LastWriteErrors().join(QStringLiteral(", "));
            // A failed write that reports no error text still counts as a failure.
            if (failure.isEmpty() && !tag.LastWriteOk())
                failure = QStringLiteral("the write failed");
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        // The target is checked again, so a file that vanished during the write keeps the source
        // too.
        if (!failure.isEmpty() || !platform::fileExists(p.target)) {
            const QString reason = QStringLiteral("the tags cannot be written into the existing file ") +
                                   platform::displayPath(p.target) + QStringLiteral(": ") +
                                   (failure.isEmpty() ? QStringLiteral("it is gone") : failure);
            const QString text = QStringLiteral("Both files are kept: ") + reason + u'!';
            out.messages << text;
            m_ui->ShowMessage(text);
            return skip(reason);
        }
    }
    m_ui->ReleaseFile(p.source);
    if (!DeleteFile(p.source))
        return skip(QStringLiteral("the file cannot be deleted"));
    p.done = true;
    // The target's record is read anew, since its tags may just have been rewritten.
    p.newRec = readRecord(p.target);
    out.kept << p.target;
    return true;
}

bool TOrganiser::updateRows(const Plan& p) {
    MoveJournal journal(m_lib.libraryDatabase());
    db::Database& d = m_lib.libraryDatabase();
    sqlite3* h = d.handle();
    // 10. Songs brought in from outside the base folder leave the library.
    const bool insideBase = p.stored.contains(m_base) ||
                            (platform::nameFoldsCase(p.stored) && p.stored.contains(m_base, Qt::CaseInsensitive));
    // With deleteOrganized, a song brought in from outside leaves the library: its row goes and,
    // for DropSource, so does the surviving file's own row.
    if (Options.deleteOrganized && !insideBase) {
        if (p.kind == MoveJournal::Kind::DropSource && p.target != p.stored)
            journal.removeSongRow(p.target);
        return journal.removeSongRow(p.stored);
    }
    // The row is renamed first; the field update below then finds it under the target name.
    if (!journal.moveSongRow(p.stored, p.target))
        return false;

    const tags::TTAGRec& r = p.newRec;
    const QString key = keyOf(r);
    const bool agent = m_agentCompliant;
    // The values must follow the songs table's field order with the filename left out, because the
    // loop below pairs them with the fields by position. With the agent-compliant option the
    // created field holds the access time.
    const QVariantList values = {key,           r.Album,      r.Artist,      r.Title,      r.Genre,
                                 r.Group,       r.Mood,       r.Year,        r.Track,      r.Tracks,
                                 r.Disc,        r.Discs,      r.Bitrate,     r.Samplerate, r.Channelmode,
                                 r.Duration,    r.Size,       r.SongRating,  r.AlbumRating, r.Tempo,
                                 r.TrackGain,   r.Played,     r.HasArt,      r.HasComment, r.HasWeblinks,
                                 r.HasLyrics,   r.HasMemo,    r.HasArchive,  r.Accessed,
                                 agent ? r.Accessed : r.Created, r.TagVersion};
    const db::TableDef& def = library::songsDef();
    QVariantList binds;
    binds.reserve(values.size() + 2);
    int v = 0;
    for (size_t f = 0; f < def.fields.size(); ++f) {
        if (static_cast<int>(f) == library::songs::filename)
            continue;
        // valueForField converts each value for its field's column.
        binds << db::valueForField(def.fields[f], values[v++]);
    }
    const QString target = db::valueForField(def.fields[library::songs::filename], p.target).toString();
    // The target goes in twice, for the doubled match in the WHERE clause.
    binds << target << target;
    // Every field but the name, in the order of the table.
    static const QString updateSql = [&def] {
        QStringList sets;
        for (size_t f = 0; f < def.fields.size(); ++f)
            if (static_cast<int>(f) != library::songs::filename)
                sets << db::quoteIdent(def.fields[f].name) + QStringLiteral("=?");
        return QStringLiteral("UPDATE songs SET ") + sets.join(u',') + QStringLiteral(" WHERE ") +
               db::exactTextMatch(QStringLiteral("filename"));
    }();
    db::CachedStatement upd = d.reuse(updateSql);
    upd.bindAll(binds);
    if (upd.step() != SQLITE_DONE)
        return false;
    // Zero changed rows means the library had no row for the file, and no album row is touched.
    if (sqlite3_changes(h) == 0)
        return true; // the file has no row: the library has nothing to follow

    // The album row: renamed to the new key, merged into a row that holds it
    // already, or made anew while other songs still keep the old one.
    const auto rowOf = [&](const QString& k) -> qint64 {
        // 0 stands for an empty key or a missing row, and the branches below read it as no row.
        if (k.isEmpty())
            return 0;
        static const QString sql =
            QStringLiteral("SELECT rowid FROM master WHERE ") + db::exactTextMatch(QStringLiteral("index"));
        db::CachedStatement st = d.reuse(sql);
        st.bindAll({k, k});
        return st.step() == SQLITE_ROW ? st.columnInt(0) : 0;
    };
    // This runs after the song's own row was updated, so the song itself no longer counts for its
    // old key.
    const auto used = [&](const QString& k) {
        static const QString sql = QStringLiteral("SELECT 1 FROM songs WHERE ") +
                                   db::exactTextMatch(QStringLiteral("index")) + QStringLiteral(" LIMIT 1");
        db::CachedStatement st = d.reuse(sql);
        st.bindAll({k, k});
        return st.step() == SQLITE_ROW;
    };
    const db::TableDef& mdef = library::masterDef();
    const auto mval = [&](int field, const QVariant& value) {
        return db::valueForField(mdef.fields[static_cast<size_t>(field)], value);
    };
    namespace M = library::master;
    const QString artist = r.AlbumArtist.isEmpty() ? r.Artist : r.AlbumArtist;
    // organized is set true on every album row written here.
    const QVariantList albumValues = {mval(M::album, r.Album),       mval(M::year, r.Year),
                                      mval(M::discs, r.Discs),       mval(M::group, r.Group),
                                      mval(M::mood, r.Mood),         mval(M::genre, r.Genre),
                                      mval(M::artist, artist),       mval(M::rating, r.AlbumRating),
                                      mval(M::directory, folderOf(p.target)), true,
                                      mval(M::index, key)};
    const auto updateAlbum = [&](qint64 rowid) {
        db::CachedStatement st = d.reuse(QStringLiteral("UPDATE master SET album=?,year=?,discs=?,\"group\"=?,mood=?,genre=?,artist=?,"
                                       "rating=?,directory=?,organized=?,\"index\"=? WHERE rowid=?"));
        QVariantList b = albumValues;
        b << rowid;
        st.bindAll(b);
        return st.step() == SQLITE_DONE;
    };
    // oldRow is 0 when the key did not change, so an unchanged album only updates its own row.
    const qint64 oldRow = p.oldKey == key ? 0 : rowOf(p.oldKey);
    const qint64 newRow = rowOf(key);
    // For a song going from key A to B: if it was the last song of A, row A is rewritten as B,
    // keeping its rowid and image, after any separate row B is deleted; if other songs still hold
    // A, an existing row B is updated, else a new row B is inserted with A's image.
    if (oldRow && !used(p.oldKey)) {
        if (newRow) {
            db::CachedStatement del = d.reuse(QStringLiteral("DELETE FROM master WHERE rowid=?"));
            del.bind(1, newRow);
            if (del.step() != SQLITE_DONE)
                return false;
        }
        return updateAlbum(oldRow);
    }
    if (newRow)
        return updateAlbum(newRow);
    // When oldRow is 0 the subquery finds no row, so the new album row's image is null.
    db::CachedStatement ins = d.reuse(QStringLiteral("INSERT INTO master(album,year,discs,\"group\",mood,genre,artist,rating,directory,"
                                    "organized,\"index\",image) VALUES(?,?,?,?,?,?,?,?,?,?,?,"
                                    "(SELECT image FROM master WHERE rowid=?))"));
    QVariantList b = albumValues;
    b << oldRow;
    ins.bindAll(b);
    return ins.step() == SQLITE_DONE;
}

void TOrganiser::afterSong(const Plan& p, OrganiseResult& out) {
    const QString oldFolder = folderOf(p.source);
    const QString newFolder = folderOf(p.target);
    try {
        // 8.
        if (folded(oldFolder) != folded(newFolder)) {
            RunFacts* facts = RunFacts::current();
            if (facts ? facts->exists(oldFolder) : platform::fileExists(oldFolder))
                carryCompanions(p, out);
            noteEmptied(oldFolder);
        }
        // 9.
        if (Options.autoPlaylist) {
            // The playlist lists the new folder's audio files, so each song rewrites it; its path
            // enters the result once.
            const QString m3u = WriteFolderPlaylist(newFolder, true, {}, {}, Naming);
            if (!m3u.isEmpty() && !out.playlists.contains(m3u))
                out.playlists << m3u;
        }
        // An existing folder.jpg is left alone here; the image uses the album artist unless that
        // is blank, and then the artist.
        if (Options.autoCreate && !platform::fileExists(newFolder + QStringLiteral("folder.jpg"))) {
            const tags::TTAGRec& r = p.newRec;
            CreateFolderImage(newFolder, r.Album, r.AlbumArtist.trimmed().isEmpty() ? r.Artist : r.AlbumArtist,
                              r.Year);
        }
    } catch (const std::exception& e) {
        // The song itself is organised; what follows it in its folders is not
        // worth stopping the batch for, but the user hears of it.
        out.messages << QStringLiteral("%1: %2").arg(platform::displayPath(newFolder), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Anything else thrown by the companion, playlist or folder image steps:
        // reported the same way, and the batch goes on.
        out.messages << QStringLiteral("%1: the files beside the song were not all handled").arg(platform::displayPath(newFolder));
    }
    // Images, companions and playlists may have come into the new folder.
    m_imageSearches.remove(folded(newFolder));
    // 11.
    out.lastFolder = newFolder;
}

void TOrganiser::carryCompanions(const Plan& p, OrganiseResult& out) {
    const QString newFolder = folderOf(p.target);
    // The songs of one folder ask the same question; the answer holds until
    // something is put into that folder.
    const QString oldFolder = folderOf(p.source);
    // The cache is per old folder, keyed by album, artist, year and the organized flag joined with
    // a unit separator, so the songs of one album share one search.
    QHash<QString, QStringList>& searches = m_imageSearches[folded(oldFolder)];
    const QString question = p.masterAlbum + u'\x1f' + p.masterArtist + u'\x1f' + p.masterYear +
                             (p.masterOrganized ? u'1' : u'0');
    auto found = searches.find(question);
    if (found == searches.end())
        found = searches.insert(question, import::AlbumImageSearch(oldFolder, p.masterAlbum, p.masterArtist,
                                                                   p.masterYear, !p.masterOrganized));
    const QStringList images = found.value();
    for (const QString& image : images) {
        const QString key = folded(image);
        // Each image is handled once per run, whatever the outcome, so another song of the same
        // album never asks about it again, even after a cancelled collision.
        if (m_handledKeys.contains(key))
            continue;
        m_handledKeys.insert(key);
        QString placed;
        // The image is copied, not moved, under its own name in the new folder; the collision UI
        // decides when a different file has that name, and placed receives where it ended up.
        const CarryResult r = CarryImage(image, newFolder + nameOf(image), false, m_ui, p.masterAlbum, &placed);
        Companion c;
        c.path = image;
        // Only an image that now lives in the new folder may leave the old one.
        c.carried = r == CarryResult::Done || r == CarryResult::Identical;
        m_handled.append(c);
        if (c.carried)
            out.carried << placed;
    }
}

void TOrganiser::finishCompanions(OrganiseResult& out) {
    for (const Companion& c : m_handled) {
        // Originals are deleted only now and only if still present; a failed delete is passed over
        // quietly and its folder is not noted.
        if (!c.carried || !platform::fileExists(c.path))
            continue;
        if (!DeleteFile(c.path))
            continue;
        const QString folder = folderOf(c.path);
        noteEmptied(folder);
    }
    // The lists are cleared so the next run starts fresh.
    m_handled.clear();
    m_handledKeys.clear();
}

void TOrganiser::removeEmptyFolders(OrganiseResult& out) {
    if (!Options.deleteEmptyFolder)
        return;
    const QString base = QDir::cleanPath(m_base);
    const auto tryRemove = [&](const QString& folder) {
        const QString clean = QDir::cleanPath(folder);
        // The root, the base folder and any folder above the base are never removed; with base
        // "/music/new", neither "/music" nor "/music/new" goes.
        if (clean.isEmpty() || clean == QLatin1String("/") || clean == base || base.startsWith(clean + u'/'))
            return false;
        // The removal itself tells a folder that still holds anything (a
        // listing of a large parent for every emptied folder would not).
        if (::rmdir(platform::nativePath(clean).constData()) != 0) {
            // errno is read at once, before another call can change it; these four codes mean a
            // folder that still holds something or is gone, and they pass silently.
            const int e = errno;
            if (e == ENOTEMPTY || e == EEXIST || e == ENOENT || e == ENOTDIR)
                return false;
            // Refused for another reason: only an empty folder is worth a word.
            if (!platform::isDir(clean) || !platform::listFolder(clean).isEmpty())
                return false;
            const QString text = QStringLiteral("Error deleting the folder: ") + platform::displayPath(clean) + QStringLiteral("!");
            out.messages << text;
            m_ui->ShowMessage(text);
            return false;
        }
        out.removedFolders << clean;
        return true;
    };
    // Folders are tried in the order they were noted; after a removal the parent is tried once, so
    // an emptied "/old/Artist/Album" takes "Artist" with it if that is now empty, but nothing
    // higher.
    for (const QString& folder : m_emptiedFolders)
        if (tryRemove(folder))
            tryRemove(parentOf(folder));
    m_emptiedFolders.clear();
    m_emptiedSet.clear();
}

void TOrganiser::noteEmptied(const QString& folder) {
    // Duplicates are compared by exact text, not folded.
    if (!m_emptiedSet.contains(folder)) {
        m_emptiedSet.insert(folder);
        m_emptiedFolders << folder;
    }
}

// ---------------------------------------------------------------- playlists, images, copying

QString WriteFolderPlaylist(const QString& folder, bool singleAlbum, const QString& album,
                            const QStringList& gridFiles, const NamingRules& naming) {
    QString dir = folder;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    // Without a sanitiser, names are used as they stand.
    const auto sanitise = [&](const QString& s) { return naming.sanitiseName ? naming.sanitiseName(s) : s; };
    QStringList lines;
    QString file;
    // A single-album folder, or one with no album name, gets "playlist.m3u" listing every
    // supported audio file in the folder; otherwise the album name, with slashes and backslashes
    // turned into dashes, names the file, which lists the given grid files by sanitised name.
    if (singleAlbum || album.isEmpty()) {
        file = dir + sanitise(QStringLiteral("playlist.m3u"));
        const QStringList names = platform::listFolder(dir, platform::ListKind::Files);
        for (const QString& n : names)
            if (import::IsSupportedAudioFile(n))
                lines << n;
    } else {
        QString name = album;
        name.replace(u'/', u'-');
        name.replace(u'\\', u'-');
        file = dir + sanitise(name + QStringLiteral(".m3u"));
        for (const QString& f : gridFiles)
            lines << sanitise(nameOf(f));
    }
    // A sanitised name that would lead out of the folder writes nothing and returns empty.
    if (!IsInsideFolder(file, dir))
        return {};
    // Each line holds the name's own bytes, also when they are not UTF-8.
    QByteArray text;
    for (const QString& l : lines)
        text += platform::nativePath(l) + "\r\n";
    // A failed write returns empty; otherwise the playlist's path comes back.
    if (!platform::replaceFileContents(file, text))
        return {};
    return file;
}

bool CreateFolderImage(const QString& folder, const QString& album, const QString& artist, const QString& year) {
    QString dir = folder;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    // Each failing step returns false and writes nothing: no folder, no cover, an unknown picture
    // format, an unreadable file or an empty JPEG.
    if (!platform::isDir(dir))
        return false;
    const QString cover = import::FindAlbumCover(dir, album, artist, year, true);
    if (cover.isEmpty())
        return false;
    const char* format = import::PictureFormatOf(cover);
    QFile in;
    if (!format || !platform::openFile(in, cover, QIODevice::ReadOnly))
        return false;
    // Without settings, the side is 0 and is passed on as it is.
    const int side = settings() ? settings()->get(keys::FolderImageSize).toInt() : 0;
    const QByteArray jpeg = platform::desktop().folderPictureJpeg(in, format, side);
    if (jpeg.isEmpty())
        return false;
    return platform::replaceFileContents(dir + QStringLiteral("folder.jpg"), jpeg);
}

CopyResult CopySongs(const QStringList& workList, const QString& folder, OrganiseUi* ui, const NamingRules& naming) {
    // A null ui uses a local silent one.
    OrganiseUi silent;
    OrganiseUi* u = ui ? ui : &silent;
    CopyResult out;
    if (workList.isEmpty())
        return out;
    u->SetStatus(QStringLiteral("Checking..."));
    QString dir = folder;
    // The folder text is normalised: backslashes become slashes, one closing slash is added and
    // doubled slashes collapse, so "C:\x\\" becomes "C:/x/".
    dir.replace(u'\\', u'/');
    if (!dir.endsWith(u'/'))
        dir += u'/';
    while (dir.contains(QStringLiteral("//")))
        dir.replace(QStringLiteral("//"), QStringLiteral("/"));
    for (int i = 0; i < workList.size(); ++i) {
        if (u->ConfirmStop()) {
            out.stopped = true;
            break;
        }
        u->ShowWorkItem(i, workList[i], 0);
        const QString source = ResolveStoredPath(workList[i]);
        // Only the file name is kept, sanitised, so two songs of one name from different folders
        // get the same target.
        QString name = nameOf(source);
        if (naming.sanitiseName)
            name = naming.sanitiseName(name);
        const QString target = dir + name;
        bool copied = false;
        // A target that would leave the folder is not copied and counts as failed.
        if (IsInsideFolder(target, dir)) {
            // The player lets go of the playing song while its file is read
            // and goes on where it was afterwards.
            PlayingFileRelease release(source);
            copied = CopyFile(source, target);
        }
        if (copied) {
            out.copied << target;
        } else {
            out.failed << target;
            u->ShowMessage(QStringLiteral("Error copying file: ") + target + QStringLiteral("!"));
        }
    }
    return out;
}

} // namespace kv::organise
