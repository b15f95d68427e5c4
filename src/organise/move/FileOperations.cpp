#include "organise/move/FileOperations.h"
#include "organise/move/RunFacts.h"

#include "platform/NativePath.h"
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "library/MoveJournal.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::organise {

namespace {

constexpr qint64 PieceSize = 16384;

QString partFileOf(const QString& target) {
    return library::MoveJournal::partFileOf(target);
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Copies the contents into `part`, then gives it the source's time and
// permissions and flushes it to the disk.
bool copyContents(const QString& source, const QString& part, QString* error) {
    // Both opened by their true bytes (a name need not be valid UTF-8).
    QFile in;
    if (!platform::openFile(in, source, QIODevice::ReadOnly)) {
        setError(error, in.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : in.errorString());
        return false;
    }
    QFile out;
    if (!platform::openFile(out, part, QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, out.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : out.errorString());
        return false;
    }
    QByteArray buffer(2 * PieceSize, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const qint64 n = in.read(buffer.data(), PieceSize);
        if (n < 0) {
            setError(error, in.errorString());
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            setError(error, out.errorString());
            ok = false;
            break;
        }
        host().PumpMessages();
    }
    if (ok && !out.flush()) {
        setError(error, out.errorString());
        ok = false;
    }
    if (ok && ::fsync(out.handle()) != 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    }
    if (ok) {
        struct stat st {};
        if (::fstat(in.handle(), &st) == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out.handle(), times);
            ::fchmod(out.handle(), st.st_mode & 07777);
        }
    }
    out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        setError(error, out.errorString());
        ok = false;
    }
    if (!ok)
        platform::removeFile(part);
    return ok;
}

// Makes a folder with its missing parents; true when it exists afterwards.
// Within an organise run only the levels below the deepest one known to
// exist are made, and what the run thought missing is asked again after.
bool makeFolder(const QString& folder) {
    RunFacts* facts = RunFacts::current();
    if (!facts)
        return platform::makeDirs(folder);
    QString level = QDir::cleanPath(folder);
    QStringList missing;
    while (!level.isEmpty() && !facts->isDir(level)) {
        missing.prepend(level);
        const qsizetype slash = level.lastIndexOf(u'/');
        level = slash > 0 ? level.left(slash) : (slash == 0 && level.size() > 1 ? QStringLiteral("/") : QString());
    }
    // A level made meanwhile (EEXIST) is fine; a file in the way shows below.
    for (const QString& m : missing)
        if (::mkdir(platform::nativePath(m).constData(), 0777) != 0 && errno != EEXIST)
            break;
    facts->forgetAbsent();
    return missing.isEmpty() || facts->isDir(missing.back());
}

RenameHook& renameHook() {
    static RenameHook hook;
    return hook;
}

std::optional<int> hookedRename(const QString& from, const QString& to) {
    return renameHook() ? renameHook()(from, to) : std::nullopt;
}

int renameReplacing(const QString& from, const QString& to) {
    if (const std::optional<int> rc = hookedRename(from, to))
        return *rc;
    return std::rename(platform::nativePath(from).constData(), platform::nativePath(to).constData()) == 0 ? 0 : errno;
}

// Whether two files hold the same bytes: same size, then the same content,
// read piece by piece.
bool sameBytes(const QString& a, const QString& b, QString* error) {
    QFile fa;
    QFile fb;
    if (!platform::openFile(fa, a, QIODevice::ReadOnly) || !platform::openFile(fb, b, QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("the copy cannot be compared with the source"));
        return false;
    }
    if (fa.size() != fb.size()) {
        setError(error, QStringLiteral("the copy's size differs from the source's"));
        return false;
    }
    QByteArray ba(4 * PieceSize, Qt::Uninitialized);
    QByteArray bb(4 * PieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 na = fa.read(ba.data(), ba.size());
        const qint64 nb = fb.read(bb.data(), bb.size());
        if (na < 0 || nb < 0) {
            setError(error, QStringLiteral("the copy cannot be compared with the source"));
            return false;
        }
        if (na != nb || std::memcmp(ba.constData(), bb.constData(), static_cast<size_t>(na)) != 0) {
            setError(error, QStringLiteral("the copy's content differs from the source's"));
            return false;
        }
        if (na == 0)
            return true;
        host().PumpMessages();
    }
}

// Flushes a folder's entries (a rename into it) to the disk.
void syncFolder(const QString& folder) {
    const int fd = platform::openFile(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A rename that fails with EEXIST on an existing target, in the one system
// call, so that no file that appears at the target is ever replaced. Where
// the file system cannot refuse on its own, the target is looked at first.
int renameKeeping(const QString& from, const QString& to) {
    if (const std::optional<int> rc = hookedRename(from, to))
        return *rc;
    const QByteArray a = platform::nativePath(from);
    const QByteArray b = platform::nativePath(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int rc = errno;
    if (rc != EINVAL && rc != ENOSYS && rc != ENOTSUP)
        return rc;
    struct stat st {};
    if (::lstat(b.constData(), &st) == 0)
        return EEXIST;
    return std::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
}

} // namespace

void SetRenameHookForTests(RenameHook hook) {
    renameHook() = std::move(hook);
}

bool SameVolume(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    const auto existing = [](QString p) {
        while (!p.isEmpty() && !platform::fileExists(p)) {
            const QString parent = QFileInfo(p).absolutePath();
            if (parent == p)
                break;
            p = parent;
        }
        return p;
    };
    if (::stat(platform::nativePath(existing(a)).constData(), &sa) != 0 ||
        ::stat(platform::nativePath(existing(b)).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

MoveResult MoveFileEx(const QString& source, const QString& target, bool overwrite, QString* error) {
    const auto sourceGone = [&] { return !platform::fileExists(source) && !platform::isSymLink(source); };
    const auto missing = [&] {
        setError(error, QStringLiteral("the file does not exist"));
        return MoveResult::SourceMissing;
    };
    if (source == target)
        return sourceGone() ? missing() : MoveResult::AlreadyThere;
    // A new case for the name on a volume that folds case: to the volume it
    // is the same name, so the file passes through a temporary one.
    if (platform::samePath(source, target)) {
        if (sourceGone())
            return missing();
        if (const int rc = platform::renameCaseOnly(source, target); rc != 0) {
            setError(error, QString::fromLocal8Bit(std::strerror(rc)));
            return MoveResult::Failed;
        }
        return MoveResult::Renamed;
    }

    // The rename is tried first: it tells at once whether the source is
    // there, whether the target's folder exists and whether a file is at
    // the target. Only a missing folder costs more questions.
    const auto tryRename = [&] { return overwrite ? renameReplacing(source, target) : renameKeeping(source, target); };
    int rc = tryRename();
    if (rc == ENOENT) {
        if (sourceGone())
            return missing();
        if (!makeFolder(QFileInfo(target).absolutePath())) {
            setError(error, QStringLiteral("the folder cannot be created"));
            return MoveResult::NoFolder;
        }
        rc = tryRename();
    }
    if (rc == 0)
        return MoveResult::Renamed;
    if (rc == EEXIST && !overwrite) {
        setError(error, QStringLiteral("a file exists at the target"));
        return MoveResult::TargetExists;
    }
    if (rc == ENOENT && sourceGone())
        return missing();
    if (rc == ENOTDIR && !platform::isDir(QFileInfo(target).absolutePath())) {
        setError(error, QStringLiteral("the folder cannot be created"));
        return MoveResult::NoFolder;
    }
    if (rc == EXDEV && platform::fileExists(target) && !overwrite) {
        setError(error, QStringLiteral("a file exists at the target"));
        return MoveResult::TargetExists;
    }
    if (rc != EXDEV) {
        setError(error, QString::fromLocal8Bit(std::strerror(rc)));
        return MoveResult::Failed;
    }

    // Across volumes: copy and sync, compare, put in place, then let the
    // source go.
    const QString part = partFileOf(target);
    if (!copyContents(source, part, error))
        return platform::fileExists(source) ? MoveResult::Failed : MoveResult::SourceMissing;
    if (!sameBytes(source, part, error)) {
        platform::removeFile(part);
        return platform::fileExists(source) ? MoveResult::Failed : MoveResult::SourceMissing;
    }
    if (platform::fileExists(target) && !overwrite) {
        platform::removeFile(part);
        setError(error, QStringLiteral("a file exists at the target"));
        return MoveResult::TargetExists;
    }
    if (const int r = overwrite ? renameReplacing(part, target) : renameKeeping(part, target); r != 0) {
        platform::removeFile(part);
        if (r == EEXIST) {
            setError(error, QStringLiteral("a file exists at the target"));
            return MoveResult::TargetExists;
        }
        setError(error, QString::fromLocal8Bit(std::strerror(r)));
        return MoveResult::Failed;
    }
    syncFolder(QFileInfo(target).absolutePath());
    if (!DeleteFile(source)) {
        setError(error, QStringLiteral("the source cannot be removed: ") + platform::displayPath(source));
        return MoveResult::CopiedSourceKept;
    }
    return MoveResult::Copied;
}

bool MoveFile(const QString& source, const QString& target) {
    switch (MoveFileEx(source, target, true)) {
    case MoveResult::Renamed:
    case MoveResult::Copied:
    case MoveResult::CopiedSourceKept: // the file is at the target
    case MoveResult::AlreadyThere:
    case MoveResult::SourceMissing: // nothing to move
        return true;
    default:
        return false;
    }
}

bool CopyFile(const QString& source, const QString& target) {
    if (!platform::fileExists(source))
        return false;
    if (platform::canonicalPath(source) == platform::canonicalPath(target))
        return true;
    if (!makeFolder(QFileInfo(target).absolutePath()))
        return false;
    const QString part = partFileOf(target);
    if (!copyContents(source, part, nullptr))
        return false;
    if (renameReplacing(part, target) != 0) {
        platform::removeFile(part);
        return false;
    }
    return true;
}

bool DeleteFile(const QString& path) {
    const QFileInfo fi(path); // the absolute path only
    if (!platform::fileExists(path) && !platform::isSymLink(path))
        return true;
    const QString temp = QDir::cleanPath(TempFolder());
    const QString abs = QDir::cleanPath(fi.absoluteFilePath());
    if (!temp.isEmpty() && abs.startsWith(temp + u'/'))
        return platform::removeFile(path);
    platform::moveToTrash(path);
    return !platform::fileExists(path) && !platform::isSymLink(path);
}

bool RemoveFolderIfEmpty(const QString& folder) {
    if (!platform::isDir(folder) || !platform::listFolder(folder).isEmpty())
        return false;
    return platform::removeDir(folder);
}

} // namespace kv::organise
