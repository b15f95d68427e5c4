#include "organise/move/FileOperations.h"

#include "platform/NativePath.h"
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "library/MoveJournal.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

int renameReplacing(const QString& from, const QString& to) {
    return std::rename(platform::nativePath(from).constData(), platform::nativePath(to).constData()) == 0 ? 0 : errno;
}

} // namespace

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
    if (!platform::fileExists(source) && !platform::isSymLink(source)) {
        setError(error, QStringLiteral("the file does not exist"));
        return MoveResult::SourceMissing;
    }
    if (source.compare(target, Qt::CaseInsensitive) == 0)
        return MoveResult::AlreadyThere;
    const QString folder = QFileInfo(target).absolutePath();
    if (!platform::makeDirs(folder)) {
        setError(error, QStringLiteral("the folder cannot be created"));
        return MoveResult::NoFolder;
    }
    if (platform::fileExists(target) && !overwrite) {
        setError(error, QStringLiteral("a file exists at the target"));
        return MoveResult::TargetExists;
    }

    const int rc = renameReplacing(source, target);
    if (rc == 0)
        return MoveResult::Renamed;
    if (rc == ENOENT && !platform::fileExists(source)) {
        setError(error, QStringLiteral("the file does not exist"));
        return MoveResult::SourceMissing;
    }
    if (rc != EXDEV) {
        setError(error, QString::fromLocal8Bit(std::strerror(rc)));
        return MoveResult::Failed;
    }

    // Across volumes: copy, put in place, then let the source go.
    const QString part = partFileOf(target);
    if (!copyContents(source, part, error))
        return platform::fileExists(source) ? MoveResult::Failed : MoveResult::SourceMissing;
    if (platform::fileExists(target) && !overwrite) {
        platform::removeFile(part);
        setError(error, QStringLiteral("a file exists at the target"));
        return MoveResult::TargetExists;
    }
    if (const int r = renameReplacing(part, target); r != 0) {
        platform::removeFile(part);
        setError(error, QString::fromLocal8Bit(std::strerror(r)));
        return MoveResult::Failed;
    }
    DeleteFile(source);
    return MoveResult::Copied;
}

bool MoveFile(const QString& source, const QString& target) {
    switch (MoveFileEx(source, target, true)) {
    case MoveResult::Renamed:
    case MoveResult::Copied:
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
    if (!platform::makeDirs(QFileInfo(target).absolutePath()))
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
    if (!platform::moveToTrash(path))
        platform::removeFile(path);
    return !platform::fileExists(path) && !platform::isSymLink(path);
}

bool RemoveFolderIfEmpty(const QString& folder) {
    if (!platform::isDir(folder) || !platform::listFolder(folder).isEmpty())
        return false;
    return platform::removeDir(folder);
}

} // namespace kv::organise
