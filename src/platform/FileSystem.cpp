/*
 * Wraps POSIX file calls for paths held as QString, turning each path into bytes with nativePath()
 * before the call and names read back with pathFromNative(). Most helpers are thin stat, open,
 * rename or unlink wrappers that return a plain flag, size or errno, with empty paths refused up
 * front. openFile() is the single entry for descriptors, so every open retries on EINTR and
 * carries O_CLOEXEC. Moving to the trash follows the freedesktop layout by hand: find or make the
 * trash folder on the file's device, claim a name with an exclusive .trashinfo record, then rename
 * the file into "files".
 */
#include "platform/FileSystem.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

// QStorageInfo needs an existing path, so the probe climbs to the nearest existing ancestor first:
// for "/mnt/usb/new/a.txt" where only "/mnt/usb" exists, the root is looked up from "/mnt/usb". An
// empty path gives an empty result, and an invalid lookup gives "/".
QString volumeRoot(const QString& path) {
    if (path.isEmpty())
        return {};
    QFileInfo fi(path);
    QString probe = fi.absoluteFilePath();
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const QStorageInfo info(probe);
    if (!info.isValid())
        return QStringLiteral("/");
    return withSlash(info.rootPath());
}

// A plain text prefix swap: "/mnt/a/x.txt" with "/mnt/a/" and "/media/b/" gives "/media/b/x.txt".
// Empty when either root is empty or the path does not start with fromRoot.
QString replaceVolumeRoot(const QString& path, const QString& fromRoot, const QString& toRoot) {
    if (fromRoot.isEmpty() || toRoot.isEmpty() || !path.startsWith(fromRoot))
        return {};
    return toRoot + path.mid(fromRoot.size());
}

namespace {

// Nanoseconds are cut down to whole milliseconds, so 1 s plus 999999999 ns becomes 1999 ms.
QDateTime timeOf(const struct timespec& t) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// follow picks stat() (through symlinks) or lstat() (the link itself); an empty path counts as
// missing.
bool statOf(const QString& path, struct stat& st, bool follow = true) {
    if (path.isEmpty())
        return false;
    const QByteArray p = nativePath(path);
    return (follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) == 0;
}

// The parent folder of a path (string work only).
QString parentOf(const QString& path) {
    // Trailing slashes go first: "/a/b/" gives "/a", "/a" gives "/", "/" stays "/", and a bare
    // "name" gives ".".
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

// "/a/b/" gives "b"; a name with no slash is returned whole, since lastIndexOf gives -1 and mid(0)
// takes everything.
QString baseNameOf(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p.mid(p.lastIndexOf(u'/') + 1);
}

// cleanPath folds "." and ".." as text only; symlinks are not resolved.
QString absolute(const QString& path) {
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir::currentPath() + u'/' + path);
}

// The home trash, $XDG_DATA_HOME/Trash (~/.local/share/Trash when the
// variable is unset or not an absolute path), with its "files" and "info"
// folders made when they are missing. Empty when there is no home folder
// or the folders cannot be made: never a folder relative to the current one.
QString homeTrash() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return {};
        dataHome = home + QStringLiteral("/.local/share");
    }
    const QString trash = QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
    // Set only when the trash did not exist before this call, so the 0700 mode is applied to a
    // trash made here and an existing trash keeps its mode.
    const bool made = !isDir(trash);
    if (!makeDirs(trash + QStringLiteral("/files")) || !makeDirs(trash + QStringLiteral("/info")))
        return {};
    if (made)
        ::chmod(nativePath(trash).constData(), 0700);
    return trash;
}

// The freedesktop trash that takes a file of the device `dev`: the home
// trash when it lives on that device, otherwise "$topdir/.Trash-$uid" of the
// file's own mount point. Empty when the home trash cannot be made (then no
// other trash stands in for it) or the volume's trash cannot be used.
QString trashFor(const QString& path, dev_t dev) {
    const QString home = homeTrash();
    struct stat st {};
    if (home.isEmpty() || !statOf(home, st))
        return {};
    if (st.st_dev == dev)
        return home;
    // The mount point: the last folder up the path on the same device.
    QString top = parentOf(path);
    // Climbs while the parent is on the same device. For "/mnt/usb/docs/a.txt" on the stick, with
    // "/mnt" on the root disk, top stops at "/mnt/usb", giving "/mnt/usb/.Trash-<uid>". The loop
    // ends at "/", where parentOf returns its input.
    for (;;) {
        const QString up = parentOf(top);
        struct stat su {};
        if (up == top || !statOf(up, su) || su.st_dev != dev)
            break;
        top = up;
    }
    // A top of "/" is written as empty so the name does not start with "//".
    const QString trash = (top == u"/" ? QString() : top) + QStringLiteral("/.Trash-") + QString::number(::getuid());
    const bool made = !isDir(trash);
    if (!makeDirs(trash + QStringLiteral("/files")) || !makeDirs(trash + QStringLiteral("/info")))
        return {};
    if (made)
        ::chmod(nativePath(trash).constData(), 0700);
    // A trash on another device than the file cannot take it by a rename.
    if (!statOf(trash, st) || st.st_dev != dev)
        return {};
    return trash;
}

bool moveToTrashByHand(const QString& path) {
    const QString abs = absolute(path);
    struct stat st {};
    // lstat, so a symlink is trashed as itself, on the device where the link lives.
    if (!statOf(abs, st, false))
        return false;
    const QString trash = trashFor(abs, st.st_dev);
    if (trash.isEmpty())
        return false;
    const QString name = baseNameOf(abs);
    QByteArray record = "[Trash Info]\nPath=";
    // Path= holds the bytes percent-encoded, so it can express any name.
    const QByteArray bytes = nativePath(abs);
    static const char hex[] = "0123456789ABCDEF";
    // Bytes outside the unreserved set become %XX: a space gives "%20", and UTF-8 "é" (0xC3 0xA9)
    // gives "%C3%A9".
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            record += static_cast<char>(c);
        } else {
            record += '%';
            record += hex[c >> 4];
            record += hex[c & 15];
        }
    }
    record += "\nDeletionDate=";
    // Local time with no zone, in the form the trash info file uses.
    record += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    record += '\n';
    // Names run "a.txt", "a.txt.1", "a.txt.2" and so on, up to 9999 before giving up.
    for (int n = 0; n < 10000; ++n) {
        const QString entry = n == 0 ? name : name + QStringLiteral(".") + QString::number(n);
        const QString info = trash + QStringLiteral("/info/") + entry + QStringLiteral(".trashinfo");
        // The record claims the name first (the trash's own rule), then the
        // file follows it.
        const int fd = openFile(info, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // A short write counts as failure, and the loop goes on to the next name.
        const bool written = ::write(fd, record.constData(), static_cast<size_t>(record.size())) == record.size();
        ::close(fd);
        const QString target = trash + QStringLiteral("/files/") + entry;
        // The target is checked both ways, because rename() would replace an existing file and
        // fileExists() misses a dangling symlink.
        if (written && !fileExists(target) && !isSymLink(target) && renamePath(abs, target) == 0)
            return true;
        // The record is removed on every failure, so the info folder never describes a file that
        // is not in "files".
        removeFile(info);
        // A failed write or a taken name tries the next number; any other rename failure ends the
        // attempt.
        if (!written || fileExists(target) || isSymLink(target))
            continue;
        return false;
    }
    return false;
}

} // namespace

bool moveToTrash(const QString& path) {
    return moveToTrashByHand(path);
}

// Follows symlinks. A missing path returns a default-built PathStatus. access() runs only when
// checkWritable is set, and mode keeps the setuid, setgid and sticky bits along with the
// permissions.
PathStatus pathStatus(const QString& path, bool checkWritable) {
    PathStatus s;
    struct stat st {};
    if (!statOf(path, st))
        return s;
    s.exists = true;
    s.isDir = S_ISDIR(st.st_mode);
    s.isFile = S_ISREG(st.st_mode);
    s.size = s.isDir ? 0 : static_cast<qint64>(st.st_size);
    s.modified = timeOf(st.st_mtim);
    s.writable = checkWritable && ::access(nativePath(path).constData(), W_OK) == 0;
    s.mode = st.st_mode & 07777;
    return s;
}

// Follows symlinks, so a dangling link reports false.
bool fileExists(const QString& path) {
    struct stat st {};
    return statOf(path, st);
}

bool isDir(const QString& path) {
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

bool isFile(const QString& path) {
    struct stat st {};
    return statOf(path, st) && S_ISREG(st.st_mode);
}

bool isSymLink(const QString& path) {
    struct stat st {};
    return statOf(path, st, false) && S_ISLNK(st.st_mode);
}

// -1 for a missing path, 0 for a folder.
qint64 fileSize(const QString& path) {
    struct stat st {};
    if (!statOf(path, st))
        return -1;
    return S_ISDIR(st.st_mode) ? 0 : static_cast<qint64>(st.st_size);
}

// realpath() resolves every link and needs the path to exist; the buffer it allocates is freed
// after conversion.
QString canonicalPath(const QString& path) {
    if (path.isEmpty())
        return {};
    char* real = ::realpath(nativePath(path).constData(), nullptr);
    if (!real)
        return {};
    const QString out = pathFromNative(real);
    std::free(real);
    return out;
}

int openFile(const QString& path, int flags, unsigned mode) {
    // errno is set for an empty path too, so callers can read errno after any -1.
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray p = nativePath(path);
    int fd;
    do {
        fd = ::open(p.constData(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Mode mapping examples: WriteOnly gives O_WRONLY|O_CREAT|O_TRUNC, ReadWrite gives O_RDWR|O_CREAT
// (no truncation), and WriteOnly|Append gives O_WRONLY|O_CREAT|O_APPEND.
bool openFile(QFile& file, const QString& path, QIODevice::OpenMode mode) {
    if (!hasEscapedBytes(path)) {
        file.setFileName(path);
        return file.open(mode);
    }
    // QFile would look for the name with U+FFFD in it: open by descriptor.
    int flags = 0;
    const bool write = mode & QIODevice::WriteOnly;
    if ((mode & QIODevice::ReadOnly) && write)
        flags = O_RDWR;
    else if (write)
        flags = O_WRONLY;
    else
        flags = O_RDONLY;
    if (write && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_CREAT | O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    else if ((mode & QIODevice::Truncate) || (write && !(mode & QIODevice::ReadOnly)))
        flags |= O_TRUNC;
    const int fd = openFile(path, flags);
    if (fd < 0)
        return false;
    // The descriptor is closed here because QFile takes ownership only when its open succeeds.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// A negative limit means no limit. ok stays false for a missing file, a file over the limit or a
// read error; an empty file returns empty data with ok true.
QByteArray readFile(const QString& path, qint64 limit, bool* ok) {
    if (ok)
        *ok = false;
    QFile f;
    if (!openFile(f, path, QIODevice::ReadOnly))
        return {};
    if (limit >= 0 && f.size() > limit)
        return {};
    QByteArray data = f.readAll();
    if (ok)
        *ok = f.error() == QFileDevice::NoError;
    return data;
}

// Returns 0 or the errno value, so callers can tell EXDEV or EEXIST apart.
int renamePath(const QString& from, const QString& to) {
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
}

bool removeFile(const QString& path) {
    return !path.isEmpty() && ::unlink(nativePath(path).constData()) == 0;
}

bool removeDir(const QString& path) {
    return !path.isEmpty() && ::rmdir(nativePath(path).constData()) == 0;
}

// Makes each prefix that ends before a slash, then the full path: "/a/b/c" tries "/a", "/a/b" and
// "/a/b/c". EEXIST is ignored, so the final isDir() is what catches a plain file in the way. The
// 0777 mode is cut by the umask.
bool makeDirs(const QString& path) {
    if (path.isEmpty())
        return false;
    if (isDir(path))
        return true;
    const QByteArray p = nativePath(QDir::cleanPath(path));
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        const QByteArray part = p.left(i);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return isDir(path);
}

bool copyFile(const QString& from, const QString& to) {
    const int in = openFile(from, O_RDONLY);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL never overwrites an existing destination. The creation mode is cut by the umask,
    // which is why fchmod() sets the exact bits after the copy.
    const int out = openFile(to, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Loops over partial writes within each 64 KiB block.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, st.st_mode & 07777);
    }
    // A failed close() counts as a failed copy, and any failure removes the partial destination.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        removeFile(to);
    return ok;
}

bool setPermissions(const QString& path, unsigned mode) {
    return ::chmod(nativePath(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// The access time is left unchanged (UTIME_OMIT) and symlinks are followed. Negative times are
// normalised: -1500 ms gives sec -1 and nsec -500000000, then sec -2 and nsec 500000000.
bool setModified(const QString& path, const QDateTime& time) {
    if (!time.isValid())
        return false;
    const qint64 ms = time.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::utimensat(AT_FDCWD, nativePath(path).constData(), times, 0) == 0;
}

// Skips "." and ".."; a missing folder gives an empty list. Results are sorted as QStrings.
QStringList listFolder(const QString& folder, ListKind kind) {
    QStringList names;
    DIR* dir = ::opendir(nativePath(folder).constData());
    if (!dir)
        return names;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        if (kind != ListKind::All) {
            bool folderEntry = e->d_type == DT_DIR;
            // When the entry type is unknown or a link, fstatat() follows it, so a link to a
            // folder counts as a folder. An entry that cannot be stat'd, such as a dangling link,
            // is left out of Dirs and Files lists.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st {};
                if (::fstatat(fd, n, &st, 0) != 0)
                    continue;
                folderEntry = S_ISDIR(st.st_mode);
            }
            if (folderEntry != (kind == ListKind::Dirs))
                continue;
        }
        names << pathFromNative(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Uses the same ancestor climb as volumeRoot(); -1 when no volume is found.
qint64 freeSpace(const QString& path) {
    QString probe = QFileInfo(path).absoluteFilePath();
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const QStorageInfo info(probe);
    return info.isValid() ? info.bytesAvailable() : -1;
}

// Does nothing; the path is ignored.
void setHidden(const QString&) {}

// Prefers the birth time, then the inode change time, and falls back to now when neither is
// reported, the call fails or the path is empty, so the result is always a valid time.
QDateTime creationTime(const QString& path) {
    struct statx sx {};
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, nativePath(path).constData(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0)
        return QDateTime::currentDateTime();
    const auto msecs = [](const struct statx_timestamp& t) {
        return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    if (sx.stx_mask & STATX_BTIME)
        return QDateTime::fromMSecsSinceEpoch(msecs(sx.stx_btime));
    if (sx.stx_mask & STATX_CTIME)
        return QDateTime::fromMSecsSinceEpoch(msecs(sx.stx_ctime));
    return QDateTime::currentDateTime();
}

} // namespace kv::platform
