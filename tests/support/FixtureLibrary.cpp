/*
 * Builds a test library in one call. It installs a host (the caller's, or one that answers No) and
 * a Settings over the data folder's korvalune.ini as globals. It then copies a fixture for each
 * track into <dataFolder>/music and writes that track's tags. Finally it creates korvalune.edb and
 * imports the music folder. The done lambda flushes the settings and clears the globals on every
 * return, and out.error names the first failure.
 */
#include "support/FixtureLibrary.h"

#include "app/Settings.h"
#include "import/Importer.h"
#include "library/LibraryService.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>

namespace kvtest {

namespace {

// The track's own value wins. When both are null, the caller skips the field, so the fixture's tag
// stays as it is.
const char* either(const char* own, const char* fallback) {
    return own ? own : fallback;
}

} // namespace

FixtureLibrary buildFixtureLibrary(const QString& dataFolder, const std::vector<LibraryTrack>& tracks,
                                   const LibraryOptions& options) {
    FixtureLibrary out;
    RecordingHost refusing;
    refusing.reply(kv::AppHost::No);
    // refusing lives only for this call, which is why done clears the host before each return.
    kv::setHost(options.host ? options.host : &refusing);
    kv::Settings settings(QDir(dataFolder).filePath(QStringLiteral("korvalune.ini")), nullptr);
    kv::setSettings(&settings);
    // A fresh main state whose data folder is the one given, with a trailing slash.
    kv::mainState() = kv::MainState();
    kv::mainState().FDataFolder = dataFolder + u'/';
    // Flushes, then clears the host and settings, so no global is left pointing at settings or
    // refusing once they go out of scope.
    const auto done = [&] {
        settings.flush();
        kv::setSettings(nullptr);
        kv::setHost(nullptr);
        return out;
    };

    out.music = QDir(dataFolder).filePath(QStringLiteral("music"));
    for (const LibraryTrack& t : tracks) {
        const QString folder = out.music + u'/' + QString::fromUtf8(t.folder);
        QDir().mkpath(folder);
        const QString path = folder + u'/' + QString::fromUtf8(t.file);
        // QFile::copy does not overwrite, so any earlier copy is removed first.
        QFile::remove(path);
        const QString fixture = fixturesDir() + QString::fromUtf8(either(t.fixture, options.fixture));
        if (!QFile::copy(fixture, path)) {
            out.error = QStringLiteral("cannot copy %1 to %2").arg(fixture, path);
            return done();
        }
        // Owner read/write, so the tag write can change the copy whatever permissions it came
        // with.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        kv::tags::TKRVLTag tag;
        // SetFileName returns the file's current tags, so the fields not set below keep the
        // fixture's values.
        kv::tags::TTAGRec rec = tag.SetFileName(path);
        rec.Artist = QString::fromUtf8(t.artist);
        rec.Album = QString::fromUtf8(t.album);
        rec.Title = QString::fromUtf8(t.title);
        rec.Track = QString::fromUtf8(t.track);
        if (const char* genre = either(t.genre, options.genre))
            rec.Genre = QString::fromUtf8(genre);
        if (const char* year = either(t.year, options.year))
            rec.Year = QString::fromUtf8(year);
        if (const char* comment = either(t.comment, options.comment))
            rec.Comment = QString::fromUtf8(comment);
        tag.WriteTags(rec);
        out.paths << path;
    }
    // The caller's changes are written to korvalune.ini before the import runs.
    if (options.settings)
        options.settings(settings);
    settings.flush();

    kv::library::LibraryService lib;
    if (!lib.newLibrary(QDir(dataFolder).filePath(QStringLiteral("korvalune.edb")))) {
        out.error = QStringLiteral("cannot create the library: ") + lib.lastError();
        return done();
    }
    kv::import::TImporter importer(lib);
    importer.LogFolder = dataFolder;
    // Only the size of the added list is used. For 3 tracks with one not taken, the error reads "2
    // of 3 songs imported".
    const qsizetype added = importer.AddFolder(out.music).added.size();
    // The library is closed before returning, and a caller opens korvalune.edb afresh.
    lib.closeLibrary();
    out.ok = added == static_cast<qsizetype>(tracks.size());
    if (!out.ok)
        out.error = QStringLiteral("%1 of %2 songs imported").arg(added).arg(tracks.size());
    return done();
}

} // namespace kvtest
