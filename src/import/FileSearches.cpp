/*
 * Walks folders for entries that match a wildcard mask and reports them through callbacks. Search
 * splits SearchFile into items at ';', and searchItem resolves each item's folder and rejects
 * trash folders. scanFolder lists a folder once, reports matching entries through OnFileFind, then
 * recurses into sub-folders when RecurseSubFolders is set. m_visited holds canonical paths, so
 * within one item a folder reached through links is scanned only once. Stop is checked between
 * entries, and pump() lets the host process messages at most every 20 ms. TSearchRec reads size,
 * time and read-only status only on first access.
 */
#include "import/FileSearches.h"

#include "app/AppContext.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kv::import {

namespace {

QElapsedTimer& clock() {
    // Started on first use and shared by every search; pump() measures its intervals against it.
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

bool isTrashName(QStringView name) {
    // Matches ".Trash" and ".Trash-" followed by digits, such as ".Trash-1000". The prefix test
    // avoids running the regex on most names.
    static const QRegularExpression trashName(QStringLiteral("^\\.Trash(-\\d+)?$"));
    return name.startsWith(u".Trash") && trashName.match(name.toString()).hasMatch();
}

QString homeTrashFolder() {
    // Cleaned so that it compares equal to cleaned and canonical paths.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Trash"));
}

// One entry of a folder listing.
struct Listed {
    TSearchRec rec;
    // Set when a link's target cannot be read with stat.
    bool gone = false; // a link that leads nowhere
};

#ifdef Q_OS_UNIX
// The entries of a folder, with their kinds from the listing itself (a
// status call only for links and for file systems that do not tell).
bool listFolder(const QString& folder, std::vector<Listed>& out) {
    const QByteArray path = platform::nativePath(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        // Skips "." and "..".
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        Listed l;
        TSearchRec& r = l.rec;
        r.Folder = folder;
        // Every name round-trips, also one that is not valid UTF-8.
        r.Name = platform::pathFromNative(n, static_cast<qsizetype>(std::strlen(n)));
        // Names beginning with a dot count as hidden.
        r.IsHidden = n[0] == '.';
        unsigned char type = e->d_type;
        struct stat st {};
        // The file system did not report a type, so the entry itself is read without following a
        // link.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
            r.IsSymLink = true;
            // Following the link tells whether it leads to a folder. For a broken link IsDirectory
            // is left untouched and gone is set.
            if (::fstatat(fd, n, &st, 0) == 0)
                r.IsDirectory = S_ISDIR(st.st_mode);
            else
                l.gone = true;
        } else {
            r.IsDirectory = type == DT_DIR;
        }
        out.push_back(std::move(l));
    }
    ::closedir(dir);
    // An error from readdir ends the listing the same way the end of the folder does.
    return true;
}
#else
bool listFolder(const QString& folder, std::vector<Listed>& out) {
    QDir dir(folder);
    if (!dir.exists())
        return false;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& fi : entries) {
        Listed l;
        l.rec.Folder = folder;
        l.rec.Name = fi.fileName();
        l.rec.IsDirectory = fi.isDir();
        l.rec.IsSymLink = fi.isSymLink();
        l.rec.IsHidden = fi.isHidden();
        l.gone = fi.isSymLink() && !fi.exists();
        out.push_back(std::move(l));
    }
    return true;
}
#endif

// The record of a folder given by its path (the search's own folder).
TSearchRec folderRecord(const QString& folderNoSlash) {
    TSearchRec r;
    // QFileInfo only splits the name from the path; the platform calls below read status through
    // the original bytes.
    const QFileInfo fi(folderNoSlash); // names only: the status by the true bytes
    r.Name = fi.fileName();
    r.Folder = fi.path();
    // Folder always ends with '/', so Folder + Name is the full path.
    if (!r.Folder.endsWith(u'/'))
        r.Folder += u'/';
    r.IsDirectory = platform::isDir(folderNoSlash);
    r.IsSymLink = platform::isSymLink(folderNoSlash);
    r.IsHidden = r.Name.startsWith(u'.');
    return r;
}

} // namespace

void TSearchRec::readStatus() const {
    // Read only once: later calls return the cached values even if the file changes.
    if (m_statusRead)
        return;
    m_statusRead = true;
#ifdef Q_OS_UNIX
    const QByteArray path = platform::nativePath(QString(Folder + Name));
    struct stat st {};
    // stat follows links, so a link reports its target. On failure the defaults stay.
    if (::stat(path.constData(), &st) != 0)
        return;
    // Folders report size 0.
    m_size = S_ISDIR(st.st_mode) ? 0 : static_cast<qint64>(st.st_size);
    // The write check uses the process's real user.
    m_readOnly = ::access(path.constData(), W_OK) != 0;
    // Example: 10 s and 250000000 ns give 10250 ms.
    m_time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
#else
    const QFileInfo fi(Folder + Name);
    if (!fi.exists())
        return;
    m_size = fi.isDir() ? 0 : fi.size();
    m_readOnly = !fi.isWritable();
    m_time = fi.lastModified();
#endif
}

qint64 TSearchRec::Size() const {
    readStatus();
    return m_size;
}

bool TSearchRec::IsReadOnly() const {
    readStatus();
    return m_readOnly;
}

QDateTime TSearchRec::Time() const {
    readStatus();
    return m_time;
}

TFileSearches::TFileSearches() = default;

QStringList TFileSearches::SplitSearchFile(const QString& searchFile) {
    // Without ';' the whole string is one item.
    if (!searchFile.contains(u';'))
        return {searchFile};
    const QStringList segments = searchFile.split(u';');
    QStringList items;
    items << segments.front();
    for (int i = 1; i < segments.size(); ++i) {
        const QString& before = items.back();
        const qsizetype slash = before.lastIndexOf(u'/');
        items << before.left(slash + 1) + segments[i];
    }
    return items;
}

bool TFileSearches::MatchesMask(const QString& name, const QString& mask) {
    // Empty, "*" and "*.*" accept any name, including one without a dot.
    if (mask.isEmpty() || mask == u"*" || mask == u"*.*")
        return true;
    // "*" any run of characters, "?" one character, everything else itself
    // without regard to case.
    const auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    // Matches with backtracking: starM and starN remember the last '*' and the name position from
    // which it began absorbing.
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask.at(m) == u'?' || (mask.at(m) != u'*' && same(mask.at(m), name.at(n))))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask.at(m) == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            // A mismatch after a '*' lets that star absorb one more character and retries from
            // there.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (m < mask.size() && mask.at(m) == u'*')
        ++m;
    return m == mask.size();
}

bool TFileSearches::IsTrashFolder(const QString& folder) {
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Any path component named like a trash folder makes the whole path trash, for example
    // "/mnt/d/.Trash-1000/files".
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        if (isTrashName(part))
            return true;
    const QString home = homeTrashFolder();
    return path == home || path.startsWith(home + u'/');
}

void TFileSearches::pump() {
    // Keep the window alive between entries without a round of the event
    // loop per file.
    const qint64 now = clock().elapsed();
    // The host gets control at most once every 20 ms.
    if (now - m_lastPump >= 20) {
        m_lastPump = now;
        host().PumpMessages();
    }
}

void TFileSearches::Search() {
    Stop = false;
    m_running = true;
    FilesFound.clear();
    m_visited.clear();
    m_homeTrash = homeTrashFolder();
    struct Finish {
        TFileSearches* self;
        ~Finish() { self->m_running = false; }
    } finish{this};
    for (const QString& item : SplitSearchFile(SearchFile)) {
        if (Stop)
            break;
        searchItem(item);
    }
    // OnFinish also runs after Stop.
    if (OnFinish)
        OnFinish();
}

void TFileSearches::searchItem(const QString& item) {
    // Cleared for each item, so a folder reached from two items is scanned for each of them.
    m_visited.clear();
    const qsizetype slash = item.lastIndexOf(u'/');
    // An item without a slash is ignored.
    if (slash < 0)
        return;
    const QString folder = item.left(slash + 1);
    const QString mask = item.mid(slash + 1);
    QString self = folder;
    // Removes the trailing slash, but leaves the root "/" whole.
    if (self.size() > 1)
        self.chop(1);
    if (!platform::isDir(self))
        return;
    const QString canonical = platform::canonicalPath(self);
    // A path that cannot be resolved is skipped, and both the canonical path and the given path
    // are checked for trash.
    if (canonical.isEmpty() || IsTrashFolder(canonical) || IsTrashFolder(folder))
        return;
    scanFolder(folder, canonical, mask, folderRecord(self));
}

void TFileSearches::scanFolder(const QString& folder, const QString& canonical, const QString& mask,
                               const TSearchRec& self) {
    // Guards against link loops and repeat visits within one item.
    if (m_visited.contains(canonical))
        return;
    m_visited.insert(canonical);

    // Called before listing, so it also fires for a folder that then fails to open.
    if (OnChangeFolder)
        OnChangeFolder(folder, self);

    // One listing serves both passes: the matching entries, then the folders.
    std::vector<Listed> entries;
    if (!listFolder(folder, entries))
        return;
    // Sorted case-insensitively, with ties broken by a case-sensitive compare, so "A.mp3" and
    // "a.mp3" keep a fixed order.
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        const int c = a.rec.Name.compare(b.rec.Name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.rec.Name < b.rec.Name;
    });
    const bool everything = mask.isEmpty() || mask == u"*" || mask == u"*.*";

    for (const Listed& e : entries) {
        if (Stop)
            return;
        pump();
        // pump() may run host code that sets Stop, hence the second check.
        if (Stop)
            return;
        // The mask applies to folders as well as files, so a matching folder is reported too.
        if (!everything && !MatchesMask(e.rec.Name, mask))
            continue;
        if (OnFileFind)
            OnFileFind(folder, e.rec);
    }
    if (!RecurseSubFolders)
        return;
    for (const Listed& e : entries) {
        if (Stop)
            return;
        pump();
        if (Stop)
            return;
        if (!e.rec.IsDirectory)
            continue;
        const QString sub = folder + e.rec.Name + u'/';
        QString subCanonical;
        if (e.rec.IsSymLink) {
            // Wherever the link leads: the real folder decides.
            subCanonical = platform::canonicalPath(sub);
            if (subCanonical.isEmpty() || IsTrashFolder(subCanonical) || IsTrashFolder(sub))
                continue;
        } else {
            // A plain sub-folder of a canonical folder is canonical itself;
            // only its own name can make it a trash folder (its parent is
            // none and lies in none).
            subCanonical = canonical.endsWith(u'/') ? canonical + e.rec.Name : canonical + u'/' + e.rec.Name;
            if (isTrashName(e.rec.Name) || subCanonical == m_homeTrash ||
                QDir::cleanPath(sub) == m_homeTrash)
                continue;
        }
        // Recursion depth follows folder nesting depth.
        scanFolder(sub, subCanonical, mask, e.rec);
    }
}

} // namespace kv::import
