#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv::import {

// What the scanner knows of one directory entry. The name and the kind come
// with the folder listing; the size, the read-only state and the last write
// time cost a status call of their own and are read when first asked for.
// Names that are not valid UTF-8 carry their bytes escaped (see
// platform/NativePath.h): open them through platform/FileSystem.h.
struct TSearchRec {
    QString Name;        // the entry's name (no folder)
    QString Folder;      // the folder holding the entry, ending with '/'
    bool IsDirectory = false; // a folder, or a link to one
    bool IsSymLink = false;
    bool IsHidden = false;

    qint64 Size() const;      // 0 for folders and for entries that are gone
    bool IsReadOnly() const;  // the entry cannot be written by this user
    QDateTime Time() const;   // last write time (local); invalid when gone

private:
    void readStatus() const;
    mutable bool m_statusRead = false;
    mutable qint64 m_size = 0;
    mutable bool m_readOnly = false;
    mutable QDateTime m_time;
};

using TFindFileEvent = std::function<void(const QString& folder, const TSearchRec& entry)>;
using TChangeFolderEvent = std::function<void(const QString& folder, const TSearchRec& folderEntry)>;
using TNotifyEvent = std::function<void()>;

// Walks a folder tree depth first and reports every entry that matches a
// file mask, a folder's own entries before any of its sub-folders. Runs on
// the calling thread and keeps the window alive between entries.
//
// Folders are given with '/' and reported ending with '/'. Folders that
// cannot be listed yield no entries; a folder reached a second time through a
// symbolic link is not entered again (so link loops end); the desktop's trash
// folders are never entered.
class TFileSearches {
public:
    TFileSearches();

    QString SearchFile;            // folder + mask, several masks separated by ";"
    bool RecurseSubFolders = true;
    bool Stop = false;             // set by the owner, also from inside an event
    bool KeepFilesFound = true;    // kept for the owner
    bool Check4Duplicates = true;  // kept for the owner
    QStringList FilesFound;        // emptied at the start of each search

    TFindFileEvent OnFileFind;
    TChangeFolderEvent OnChangeFolder;
    TNotifyEvent OnFinish;

    bool Running() const { return m_running; }

    // Runs the whole search; OnFinish has been called when it returns.
    void Search();

    // The items a SearchFile stands for (split at ";", each following item
    // taking the folder of the one before it).
    static QStringList SplitSearchFile(const QString& searchFile);
    // Whether an entry name matches a mask ("*", "?"; case-insensitive;
    // "*.*" matches every name).
    static bool MatchesMask(const QString& name, const QString& mask);
    // Whether a folder is one of the desktop's trash folders or lies inside one.
    static bool IsTrashFolder(const QString& folder);

private:
    void searchItem(const QString& item);
    // `canonical`: the folder's canonical path (without a trailing '/').
    void scanFolder(const QString& folder, const QString& canonical, const QString& mask, const TSearchRec& self);
    void pump();

    bool m_running = false;
    QSet<QString> m_visited; // canonical paths of the folders entered
    QString m_homeTrash;     // the desktop's own trash folder
    qint64 m_lastPump = 0;
};

} // namespace kv::import
