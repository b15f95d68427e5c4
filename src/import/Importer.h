#pragma once

#include "import/FileSearches.h"
#include "import/Thumbnail.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kv::db {
class Transaction;
}
namespace kv::tags {
class TKRVLTag;
}
namespace kv::library {
class LibraryService;
class LibraryUi;
}

namespace kv::import {

// Whether a file name has the extension of an audio file the library takes
// (compared ignoring case) and is not a temporary file of a rewrite.
bool IsSupportedAudioFile(const QString& name);

// The four options of the add dialog.
struct ImportOptions {
    bool FAddVerify = true;   // skip files whose path is already in "songs"
    bool FAddAlbumArt = true; // build album thumbnails
    bool FAddMessage = false; // "Error in file: " message boxes
    bool FAddLog = false;     // log entries in "korvalune.log"
};

struct RefusedFile {
    QString path;
    QString reason;
};

// What one add or reload did.
struct ImportResult {
    QStringList added;          // files that became "songs" rows
    QList<RefusedFile> refused; // files found but not added, with the reason
    QStringList skipped;        // files already in the library (skipped silently)
    QStringList removed;        // reload: rows of vanished files that were deleted
    int albumsAdded = 0;
    int albumsRemoved = 0;
    bool stopped = false;       // the user confirmed the stop question
    bool diskFull = false;      // the import stopped because nothing more could be written
    QString error;              // why the whole operation failed or stopped
};

// Turns audio files on disk into library rows ("Add songs to library" and
// "Reload from current folder"). Runs on the main thread; the library must
// be open and writable.
//
// Rows are written in batches, one transaction (and one sync of the library
// file) each: a batch ends after `BatchSize` files or once it has been open
// for `BatchMilliseconds`, so a long scan keeps its progress on disk every
// few seconds without paying a sync for every few hundred files. When a
// write fails for want of room the batch is rolled back, its files are
// reported as refused and the scan stops: the library keeps every batch
// written before.
class TImporter {
public:
    explicit TImporter(library::LibraryService& library, library::LibraryUi* ui = nullptr);
    ~TImporter();
    TImporter(const TImporter&) = delete;
    TImporter& operator=(const TImporter&) = delete;

    ImportOptions Options;
    int ThumbnailSide = DefaultThumbnailSide;
    int BatchSize = 50000;
    int BatchMilliseconds = 3000;
    // Folder of "korvalune.log" (with a trailing '/'); the data folder unless set.
    QString LogFolder;

    // Adds every audio file under `folder`; at the end "master" is opened
    // again on the album of the last song added.
    ImportResult AddFolder(const QString& folder);

    // Removes the rows of the files of the albums in `folder` (and of the
    // album `albumKey`, when given) that no longer exist, and album rows left
    // without songs; then scans the folder again with the options of the last
    // add (all off when there was none).
    ImportResult ReloadFromFolder(const QString& folder, const QString& albumKey = {});

    // The album to show when the scan ends.
    const QString& LastAlbumKey() const { return FLastAlbumKey; }

    // "korvalune.log" in the log folder.
    QString LogFileName() const;
    // Appends "<long time>: Error in file '<path>'"; failures are ignored.
    void AppendLog(const QString& path) const;

    // The options the last add of this run of the program used.
    static std::optional<ImportOptions>& LastAddOptions();

private:
    struct AlbumEntry {
        QString key;
        QString album; // case-folded title
    };

    ImportResult run(const QString& folder, int marker);
    void OnChangeFolder(const QString& folder);
    void OnFileFind(const QString& folder, const TSearchRec& entry);
    void OnFinish();

    void loadAlbums();
    bool importFile(const QString& folder, const QString& path, QString& reason);
    QByteArray thumbnailFor(const QString& path, bool hasArt, bool organized, const QString& folder,
                            const QString& album, const QString& artist, const QString& year);
    void markShared(const QString& folderKey);
    bool beginBatch();
    bool commitBatch();
    void rollBackBatch(const QString& reason);
    bool isDiskFull(const QString& error) const;
    void refuse(const QString& path, const QString& reason, bool report);
    void status(const QString& folder);

    library::LibraryService& m_lib;
    library::LibraryUi* m_ui;
    TFileSearches m_search;

    // Scan state.
    bool FFirstAlbumInFolder = false;
    QSet<QString> FSharedFolders; // folders by their identity (platform::pathKey)
    QString FLastAlbumKey;
    int m_marker = 0;             // 0 add, 1 reload
    bool m_verifyActive = false;
    QString m_checkedFolder;      // the folder of the last entry, and whether it is a trash folder
    bool m_checkedFolderIsTrash = false;
    QString m_checkedFolderKey;   // that folder's identity (platform::pathKey)
    std::unique_ptr<tags::TKRVLTag> m_tag; // one reader for every file of the scan
    int m_songCount = 0;          // songs in the library (status panel)
    bool m_agentCompliant = false; // "TAG Versions" "Agent compliant" for this scan
    QSet<QString> m_knownFiles;   // paths in "songs" by their identity (verification)
    QHash<QString, QList<AlbumEntry>> m_folders; // folder (its identity) -> its albums
    QSet<QString> m_keys;         // album keys in "master"
    QString m_folderOfBatch;
    int m_batchFiles = 0;
    std::unique_ptr<db::Transaction> m_tx;
    QElapsedTimer m_batchClock;   // since the batch began
    QStringList m_batchAdded;
    int m_batchAlbums = 0;
    ImportResult m_result;
    bool m_abort = false;
};

} // namespace kv::import
