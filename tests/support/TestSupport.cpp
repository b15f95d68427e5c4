/*
 * Helpers shared by the tests for paths, files and folders. fixturesDir and binDir give the
 * fixture and executable folders, and the KV_FIXTURES environment variable overrides the built-in
 * fixture path. readAll and writeAll read and write whole files, and copyFixture makes copies that
 * a test may change. PinnedFolder locks a folder's entries: when run as the super-user it sets the
 * file system's immutable flag, and for anyone else it sets mode 0555. It then tries to create a
 * probe file to see whether the lock actually holds.
 */
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtest {

QString fixturesDir() {
    const QByteArray env = qgetenv("KV_FIXTURES");
    return (env.isEmpty() ? QStringLiteral(KV_FIXTURES_DIR) : QString::fromLocal8Bit(env)) + u'/';
}

QString binDir() {
    return QStringLiteral(KV_BIN_DIR) + u'/';
}

// A file that cannot be opened gives an empty array, which looks the same as an empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, and by then the file has already been truncated by the
    // open.
    return f.write(data) == data.size();
}

QString copyFixture(const QTemporaryDir& dir, const QString& name) {
    const QString target = dir.filePath(QFileInfo(name).fileName());
    // The target is removed first because QFile::copy does not overwrite an existing file. The
    // permissions set afterwards make the copy writable by its owner even when the fixture itself
    // is read-only.
    QFile::remove(target);
    QFile::copy(fixturesDir() + name, target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

namespace {

bool setImmutable(const QString& folder, bool on) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current inode flags are read first so that only the immutable bit is changed and every
    // other flag keeps its value.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Whether a new entry can still be made in the folder.
bool folderTakesEntries(const QString& folder) {
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.pinned-probe"));
    // Creating a new entry is the real test of the lock. The probe is unlinked at once, so a
    // successful check leaves the folder's contents as they were.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

} // namespace

PinnedFolder::PinnedFolder(const QString& folder) : m_folder(folder) {
    if (::geteuid() == 0)
        m_immutable = setImmutable(folder, true);
    else
        ::chmod(QFile::encodeName(folder).constData(), 0555);
    // Success means the probe could not be created. A lock that did not hold is undone straight
    // away, so ok() is false and the folder is unlocked again.
    m_ok = !folderTakesEntries(folder);
    if (!m_ok)
        release();
}

PinnedFolder::~PinnedFolder() {
    release();
}

void PinnedFolder::release() {
    // Without the immutable flag, release sets mode 0755. Clearing m_immutable makes any later
    // release, such as the destructor's, take the chmod path.
    if (m_immutable)
        setImmutable(m_folder, false);
    else
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    m_immutable = false;
}

} // namespace kvtest
