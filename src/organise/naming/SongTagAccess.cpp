/*
 * Reads and writes song tags through one TKRVLTag per accessor, and keeps the library row of a
 * saved song in step with the file. The tag object is set up once with the tag versions, the ID3v2
 * version and a resolver that gives absolute paths, and each read or save points it at the file
 * first. save writes the tags, then copies the fields of the record the tag object now holds into
 * the song's row, and fails with a message if either step fails. The library pointer may be null,
 * and it is not deleted here.
 */
#include "organise/naming/SongTagAccess.h"

#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"

#include <QFileInfo>

namespace kv::organise {

namespace {

class FileTagAccess final : public SongTagAccess {
public:
    FileTagAccess(const QString& tagVersions, int id3v2Version, library::LibraryService* library)
        : m_library(library) {
        m_tag.Resolve = [](const QString& name) { return QFileInfo(name).absoluteFilePath(); };
        m_tag.SetTagVersions(tagVersions);
        m_tag.Id3v2Version = id3v2Version;
    }

    // Returns SetFileName's record; the tag object also stays on that file until the next call.
    tags::TTAGRec read(const QString& file) override { return m_tag.SetFileName(file); }

    bool save(const QString& file, const tags::TTAGRec& rec, QString& error) override {
        if (!platform::isFile(file)) {
            error = QStringLiteral("file not found");
            return false;
        }
        // WriteTags acts on the file last given to SetFileName, so the file is set here whatever
        // was read before.
        m_tag.SetFileName(file);
        m_tag.WriteTags(rec);
        if (!m_tag.LastWriteOk()) {
            error = m_tag.LastWriteErrors().join(QStringLiteral(", "));
            if (error.isEmpty())
                error = QStringLiteral("the tag could not be written");
            return false;
        }
        // The row is filled from m_tag.Record(), which is what the tag object holds after writing,
        // not from `rec`. If this step fails the file has already changed, and the message says
        // so.
        const QString rowError = updateRow(file, m_tag.Record());
        if (!rowError.isEmpty()) {
            error = QStringLiteral("the tags were written, but the library row was not updated: ") + rowError;
            return false;
        }
        return true;
    }

private:
    // Why the song's row could not follow the file; empty when it did or
    // when the library holds no row for it.
    QString updateRow(const QString& file, const tags::TTAGRec& r) {
        // No library, a closed or read-only library, or no row for the file all count as success,
        // since there is no row to keep in step.
        if (!m_library || !m_library->isLibraryOpen() || m_library->isReadOnly())
            return {};
        namespace s = library::songs;
        db::Table& songs = m_library->songs();
        if (!m_library->findSong(QStringLiteral("filename"), file))
            return {};
        if (!songs.edit())
            return songs.lastError().isEmpty() ? QStringLiteral("the row cannot be edited") : songs.lastError();
        songs.setValue(s::album, r.Album);
        songs.setValue(s::artist, r.Artist);
        songs.setValue(s::title, r.Title);
        songs.setValue(s::genre, r.Genre);
        songs.setValue(s::group, r.Group);
        songs.setValue(s::mood, r.Mood);
        songs.setValue(s::year, r.Year);
        songs.setValue(s::track, r.Track);
        songs.setValue(s::tracks, r.Tracks);
        songs.setValue(s::disc, r.Disc);
        songs.setValue(s::discs, r.Discs);
        songs.setValue(s::songrating, r.SongRating);
        songs.setValue(s::albumrating, r.AlbumRating);
        songs.setValue(s::hascomment, r.HasComment);
        songs.setValue(s::filesize, r.Size);
        songs.setValue(s::accessed, r.Accessed);
        songs.setValue(s::tag, r.TagVersion);
        // A failed post is cancelled so that the pending edit is dropped, and the post's error or
        // a fallback message is returned.
        if (songs.post())
            return {};
        const QString error = songs.lastError();
        songs.cancel();
        return error.isEmpty() ? QStringLiteral("the library cannot be written") : error;
    }

    tags::TKRVLTag m_tag;
    library::LibraryService* m_library;
};

} // namespace

std::unique_ptr<SongTagAccess> MakeFileTagAccess(const QString& tagVersions, int id3v2Version,
                                                 library::LibraryService* library) {
    return std::make_unique<FileTagAccess>(tagVersions, id3v2Version, library);
}

} // namespace kv::organise
