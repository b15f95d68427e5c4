#pragma once

#include "organise/move/RunFacts.h"
#include "tags/core/TagRecord.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv::organise {

// The naming functions organising uses: building a target path from a
// song's tags and making a single file name valid. The program's own
// (the organise dialect with the settings in force) are the default; tests
// may give their own.
//
// The case option is applied by the path builder to the part of the path it
// makes from the template; the base folder and any folder the user picked
// keep their spelling, since on a file system that tells case apart another
// spelling is another folder.
struct NamingRules {
    // A full target path, or one of the codes "1" (a required field is
    // empty), "2" (too little disk space), "3" (the path is too long).
    std::function<QString(const QString& base, const QString& tmpl, const QString& source,
                          const tags::TTAGRec& rec)>
        buildPath;
    // A file name (no folder) made valid and case-converted.
    std::function<QString(const QString& name)> sanitiseName;

    static NamingRules Default();
};

// The two organise templates.
struct OrganiseTemplates {
    QString organize;   // songs without an album artist
    QString vaOrganize; // songs with an album artist
    // The templates of the settings store (defaults when there is none).
    static OrganiseTemplates FromSettings();
    const QString& forRecord(const tags::TTAGRec& rec) const {
        return rec.AlbumArtist.isEmpty() ? organize : vaOrganize;
    }
};

// Selection states of preview entries.
enum PreviewState {
    StateNone = 0,        // no decision needed (no existing files are shown)
    StateOrphan = 1,      // existing file with no proposed file of the same path
    StateSelected = 2,    // this file is the one that will exist at the path
    StateNotSelected = 3, // this file will not
};

// One line of the preview: a proposed file (one per song) or an existing
// file in a destination folder.
struct PreviewEntry {
    QString name;       // displayed name: the file-name part of the path
    qint64 size = 0;    // bytes
    int bitrate = 0;    // kbit/s
    QString sampleRate; // kHz text
    int state = StateNone;
    QString path;       // proposed full path, or the existing file's path
    int folder = 0;     // number of the destination folder, from 1; 0 for an error
    QString source;     // the song's file (proposed entries)
    QString error;      // why a proposed entry cannot be organised; empty when valid

    qint64 sizeKb() const { return size / 1024; }
    bool valid() const { return error.isEmpty(); }
};

// The texts of the preview's errors.
namespace previewtext {
inline const char* const Missing = "Error: file does not exist!";
inline const char* const TooLong = "Error: the pathname is too long!";
inline const char* const DiskSpace = "Error: you are running out of disk space!";
inline const char* const Incomplete = "Error: file ID3 Tag information is not complete!";
inline const char* const Outside = "Error: the path leaves the destination folder!";
} // namespace previewtext

// The organise preview: what each song would become, the destination
// folders and the files already there, with the user's decisions per
// colliding file.
class TOrganisePreview {
public:
    // Recomputes everything for a base folder. `workList` holds the songs'
    // files (resolved paths), in work-list order.
    void Build(const QStringList& workList, const QString& base, const OrganiseTemplates& templates,
               const NamingRules& naming);

    const QString& base() const { return m_base; }
    const std::vector<PreviewEntry>& proposed() const { return m_proposed; }
    const std::vector<PreviewEntry>& existing() const { return m_existing; }
    const QStringList& folders() const { return m_folders; } // "Output paths", number = position + 1

    bool showExisting() const { return !m_existing.empty(); }
    // At least one proposed entry is valid.
    bool canOrganise() const;

    // A click on an entry; `control` keeps the counterpart's state.
    void toggleProposed(int i, bool control);
    void toggleExisting(int i, bool control);
    void selectAllNew();      // "Select all new files!"
    void selectAllExisting(); // "Select all existing files!"
    void setProposedState(int i, int state) { m_proposed.at(static_cast<size_t>(i)).state = state; }
    void setExistingState(int i, int state) { m_existing.at(static_cast<size_t>(i)).state = state; }

    // "N of M selected!" of each list, and the organise button's text.
    QString proposedLabel() const;
    QString existingLabel() const;
    QString organiseButtonText() const;

    // Look-ups for the organiser (paths compared ignoring case).
    const PreviewEntry* proposedFor(const QString& source) const;
    const PreviewEntry* existingAt(const QString& path) const;
    // Whether at least one proposed entry is not in state 3.
    bool newFilesChosen() const;

    // The tags a song's file held when the preview read them, with the
    // file's state just before; null for a file the preview could not read.
    struct ReadTags {
        FileStamp stamp;
        tags::TTAGRec rec;
    };
    const ReadTags* readTagsOf(const QString& source) const;

private:
    int counterpartOfProposed(int i) const;
    std::vector<int> counterpartsOfExisting(int i) const;

    void index();

    QString m_base;
    QHash<QString, int> m_bySource;     // source (its identity) -> proposed entry
    QMultiHash<QString, int> m_byPath;  // proposed path (its identity) -> valid proposed entries
    QHash<QString, int> m_existingByPath;
    QHash<QString, ReadTags> m_read; // by the source's path as given
    std::vector<PreviewEntry> m_proposed;
    std::vector<PreviewEntry> m_existing;
    QStringList m_folders;
};

// Whether `path` lies strictly inside `folder` after both are made clean
// and absolute (no ".." or link trickery in the text).
bool IsInsideFolder(const QString& path, const QString& folder);

} // namespace kv::organise
