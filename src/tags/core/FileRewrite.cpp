#include "tags/core/FileRewrite.h"

#include "platform/FileSystem.h"

#include "platform/NativePath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::tags {

namespace {

constexpr qint64 kCopyBlock = 16 * 1024;

void restoreTime(const QString& fileName, const QDateTime& time) {
    if (!time.isValid())
        return;
    platform::setModified(fileName, time);
}

} // namespace

bool isWritableFile(const QString& fileName) {
    const platform::PathStatus fi = platform::pathStatus(fileName, true);
    // A file without any write permission counts as read-only even for a
    // user who could override it (the administrator): the user marked it so.
    return fi.exists && fi.isFile && fi.writable && (fi.mode & 0222);
}

FileRewrite::FileRewrite(QString fileName) : m_fileName(std::move(fileName)) {}

FileRewrite::~FileRewrite() {
    cancel();
}

bool FileRewrite::failWith(const QString& message) {
    if (!m_failed)
        m_error = message;
    m_failed = true;
    return false;
}

bool FileRewrite::open() {
    const platform::PathStatus st = platform::pathStatus(m_fileName);
    if (!st.exists || !st.isFile)
        return failWith(QStringLiteral("file not found: %1").arg(platform::displayPath(m_fileName)));
    if (!isWritableFile(m_fileName))
        return failWith(QStringLiteral("file is read-only: %1").arg(platform::displayPath(m_fileName)));
    m_originalTime = st.modified;
    // ".<name>.XXXXXX" beside the original, made by the name's true bytes
    // (it need not be valid UTF-8), with the original's permissions; it is
    // renamed over the original on commit.
    const QFileInfo fi(m_fileName);
    QByteArray pattern = platform::nativePath(QString(fi.absolutePath() + QStringLiteral("/.") + fi.fileName())) +
                         ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith(QString::fromLocal8Bit(std::strerror(errno)));
    m_tempName = platform::pathFromNative(pattern);
    ::fchmod(fd, static_cast<mode_t>(st.mode));
    m_out = std::make_unique<QFile>();
    if (!m_out->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_out.reset();
        platform::removeFile(m_tempName);
        m_tempName.clear();
        return failWith(QStringLiteral("Could not create temporary file"));
    }
    return true;
}

bool FileRewrite::write(const QByteArray& bytes) {
    return write(bytes.constData(), bytes.size());
}

bool FileRewrite::write(const char* data, qint64 size) {
    if (!m_out || m_failed)
        return false;
    if (size <= 0)
        return true;
    if (m_out->write(data, size) != size)
        return failWith(m_out->errorString());
    return true;
}

bool FileRewrite::copyFromOriginal(qint64 offset, qint64 length, const std::function<void()>& between) {
    if (!m_out || m_failed)
        return false;
    QFile in;
    if (!platform::openFile(in, m_fileName, QIODevice::ReadOnly))
        return failWith(in.errorString());
    const qint64 size = in.size();
    if (offset < 0 || offset > size)
        return failWith(QStringLiteral("copy starts outside the file"));
    qint64 left = length < 0 ? size - offset : std::min(length, size - offset);
    if (!in.seek(offset))
        return failWith(in.errorString());
    QByteArray block(static_cast<qsizetype>(std::min(kCopyBlock, std::max<qint64>(left, 1))), Qt::Uninitialized);
    while (left > 0) {
        const qint64 want = std::min<qint64>(left, block.size());
        const qint64 got = in.read(block.data(), want);
        if (got != want)
            return failWith(QStringLiteral("could not read %1").arg(m_fileName));
        if (!write(block.constData(), got))
            return false;
        left -= got;
        if (between)
            between();
    }
    return true;
}

bool FileRewrite::commit() {
    if (!m_out || m_failed) {
        cancel();
        return false;
    }
    const unsigned perms = platform::pathStatus(m_fileName).mode;
    bool ok = m_out->flush();
    QString err = m_out->errorString();
    if (ok && ::fsync(m_out->handle()) != 0) {
        ok = false;
        err = QString::fromLocal8Bit(std::strerror(errno));
    }
    m_out->close();
    if (ok && m_out->error() != QFileDevice::NoError) {
        ok = false;
        err = m_out->errorString();
    }
    m_out.reset();
    if (ok) {
        if (const int rc = platform::renamePath(m_tempName, m_fileName); rc != 0) {
            ok = false;
            err = QString::fromLocal8Bit(std::strerror(rc));
        }
    }
    if (!ok) {
        platform::removeFile(m_tempName);
        m_tempName.clear();
        return failWith(err);
    }
    m_tempName.clear();
    if (perms)
        platform::setPermissions(m_fileName, perms);
    if (m_keepTime)
        restoreTime(m_fileName, m_originalTime);
    return true;
}

void FileRewrite::cancel() noexcept {
    if (m_out) {
        m_out->close();
        m_out.reset();
    }
    if (!m_tempName.isEmpty()) {
        platform::removeFile(m_tempName);
        m_tempName.clear();
    }
}

bool replaceFileTail(const QString& fileName, qint64 tailStart, const QByteArray& newTail,
                     bool keepModificationTime) {
    if (!isWritableFile(fileName))
        return false;
    QFile f;
    const QDateTime before = platform::pathStatus(fileName).modified;
    if (!platform::openFile(f, fileName, QIODevice::ReadWrite))
        return false;
    const qint64 size = f.size();
    if (tailStart < 0 || tailStart > size)
        return false;
    // Unchanged: do not touch the file at all.
    if (size - tailStart == newTail.size()) {
        f.seek(tailStart);
        if (f.read(newTail.size()) == newTail)
            return true;
    }
    if (!f.seek(tailStart))
        return false;
    if (!newTail.isEmpty() && f.write(newTail) != newTail.size())
        return false;
    if (!f.resize(tailStart + newTail.size()))
        return false;
    if (!f.flush())
        return false;
    f.close();
    if (keepModificationTime)
        restoreTime(fileName, before);
    return true;
}

} // namespace kv::tags
