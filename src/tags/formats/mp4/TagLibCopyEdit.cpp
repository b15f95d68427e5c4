#include "tags/formats/mp4/TagLibCopyEdit.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "tags/core/FileRewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::tags {

TagLibCopyEdit::TagLibCopyEdit(QString fileName) : m_fileName(std::move(fileName)) {}

TagLibCopyEdit::~TagLibCopyEdit() {
    cancel();
}

bool TagLibCopyEdit::open() {
    cancel();
    if (!isWritableFile(m_fileName))
        return false;
    const QFileInfo fi(m_fileName);
    QFile in;
    if (!platform::openFile(in, m_fileName, QIODevice::ReadOnly))
        return false;
    // ".<name>.XXXXXX~" beside the original, made by the name's true bytes.
    QByteArray pattern =
        platform::nativePath(QString(fi.absolutePath() + QStringLiteral("/.") + fi.fileName())) + ".XXXXXX~";
    const int fd = ::mkostemps(pattern.data(), 1, O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(pattern.constData());
        return false;
    }
    m_copyName = platform::pathFromNative(pattern);
    m_open = true;
    QByteArray block;
    while (!in.atEnd()) {
        block = in.read(1 << 16);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            break;
        if (out.write(block) != block.size()) {
            out.close();
            cancel();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError || out.size() != in.size()) {
        out.close();
        cancel();
        return false;
    }
    ::fchmod(out.handle(), static_cast<mode_t>(platform::pathStatus(m_fileName).mode));
    out.close();
    return true;
}

bool TagLibCopyEdit::commit() {
    if (!m_open)
        return false;
    const QByteArray copy = platform::nativePath(m_copyName);
    const QByteArray target = platform::nativePath(m_fileName);
    const int fd = ::open(copy.constData(), O_RDONLY);
    if (fd < 0) {
        cancel();
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(copy.constData(), target.constData()) != 0) {
        cancel();
        return false;
    }
    m_open = false;
    m_copyName.clear();
    // Make the rename itself durable.
    const QByteArray dir = platform::nativePath(QFileInfo(m_fileName).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void TagLibCopyEdit::cancel() noexcept {
    if (m_open && !m_copyName.isEmpty())
        platform::removeFile(m_copyName);
    m_open = false;
    m_copyName.clear();
}

} // namespace kv::tags
