#pragma once

#include "organise/move/ImageRename.h"
#include "organise/move/OrganisePreview.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kv::library {
class LibraryService;
}

namespace kv::organise {

// How organising and copying reach the user and the player. The window
// implements it; the command line and the tests keep or fake the defaults.
class OrganiseUi : public CollisionUi {
public:
    // Makes the work-list song current; with player mode 1 playback stops
    // when this file is playing.
    virtual void ShowWorkItem(int index, const QString& file, int playerMode) {}
    // Playback stops when this file is playing (before it is deleted).
    virtual void ReleaseFile(const QString& file) {}
    // The stop question ("Do you want to stop processing files?").
    virtual bool ConfirmStop();
    virtual void SetStatus(const QString& text) {}
    virtual void ShowMessage(const QString& text);
};

// The menu settings of organising.
struct OrganiseOptions {
    bool autoPlaylist = false;     // "Templates" "Auto playlist"
    bool autoCreate = false;       // "Templates" "Auto create"
    bool deleteEmptyFolder = true; // "File manager" "Delete empty folder"
    bool deleteOrganized = false;  // "File manager" "Delete organized"
    static OrganiseOptions FromSettings();
    void Store() const;
};

struct SkippedSong {
    QString file;
    QString reason;
};

// What one organise batch did.
struct OrganiseResult {
    QStringList moved;            // new paths of the songs that were moved
    QStringList kept;             // songs whose source was dropped for the existing file
    QList<SkippedSong> skipped;   // songs left where they were, with the reason
    QStringList removedExisting;  // existing files the user let go
    QStringList carried;          // companion files copied to a new folder
    QStringList removedFolders;
    QStringList playlists;        // folder playlists written
    QString lastFolder;           // the folder of the last organised song
    QStringList messages;         // messages shown to the user
    bool stopped = false;
    bool interrupted = false;     // a simulated crash ended the batch (tests)
    QString error;                // why the whole batch failed
};

// Points inside a batch where a test may simulate a crash: the batch then
// returns at once, leaving files, journal and rows as they are.
enum class CrashPoint { AfterJournal, AfterFileOperation };

// Organising the work list into the base folder after the preview was
// confirmed, and the other file commands of the organiser.
class TOrganiser {
public:
    TOrganiser(library::LibraryService& library, OrganiseUi* ui = nullptr);
    ~TOrganiser();

    OrganiseOptions Options;
    OrganiseTemplates Templates;
    NamingRules Naming;
    // Songs handled per journal transaction.
    int ChunkSize = 1000;
    // Tests: returning true at a point simulates a crash there.
    std::function<bool(CrashPoint)> CrashHook;

    // Organises the songs of `workList` (stored file names, in work-list
    // order) by the decisions of `preview`, built against `base`.
    OrganiseResult Run(const QStringList& workList, const TOrganisePreview& preview);

    // The preview of a work list (stored names are resolved first).
    TOrganisePreview Preview(const QStringList& workList, const QString& base) const;

private:
    struct Plan;
    struct Companion;
    bool removeExisting(const TOrganisePreview& preview, OrganiseResult& out);
    bool planSong(int index, const QString& stored, const TOrganisePreview& preview, Plan& plan,
                  OrganiseResult& out);
    bool runChunk(std::vector<Plan>& chunk, const TOrganisePreview& preview, OrganiseResult& out);
    bool execute(Plan& plan, OrganiseResult& out);
    bool updateRows(const Plan& plan);
    void afterSong(const Plan& plan, OrganiseResult& out);
    void carryCompanions(const Plan& plan, OrganiseResult& out);
    void finishCompanions(OrganiseResult& out);
    void removeEmptyFolders(OrganiseResult& out);
    void noteEmptied(const QString& folder);
    bool crash(CrashPoint p);

    library::LibraryService& m_lib;
    OrganiseUi m_silentUi;
    OrganiseUi* m_ui;
    QString m_base;
    bool m_newFilesChosen = false;
    bool m_agentCompliant = false; // "created" takes the access time
    QSet<QString> m_handledKeys;
    QList<Companion> m_handled;
    QStringList m_emptiedFolders;
    QSet<QString> m_emptiedSet;
    // Companion searches of this run: folder (its identity) -> question -> images.
    QHash<QString, QHash<QString, QStringList>> m_imageSearches;
};

// Folder playlist (folder, single-album flag): "playlist.m3u" in the folder
// listing every supported audio file directly in it, in directory order;
// without the flag (and with an album) album + ".m3u" listing `gridFiles`.
// One name per line (no folder), CR LF line ends, UTF-8 text. Returns the
// playlist's path, or empty when it could not be written.
QString WriteFolderPlaylist(const QString& folder, bool singleAlbum, const QString& album = {},
                            const QStringList& gridFiles = {}, const NamingRules& naming = NamingRules::Default());

// Creates "folder.jpg" in a folder from the album's cover ("Templates",
// "Folder image size" > 0 resamples it to a square of that side). False
// when no cover was found or nothing could be written.
bool CreateFolderImage(const QString& folder, const QString& album, const QString& artist, const QString& year);

struct CopyResult {
    QStringList copied;  // target paths
    QStringList failed;  // target paths that could not be written
    bool stopped = false;
};

// Copying the work list's files, under their own names, into one folder.
CopyResult CopySongs(const QStringList& workList, const QString& folder, OrganiseUi* ui = nullptr,
                     const NamingRules& naming = NamingRules::Default());

} // namespace kv::organise
