/*
 * Forwards FileRewrite's steps to platform::FileReplace and adds two helpers. One tests
 * writability and also demands a write permission bit; the other, replaceFileTail, rewrites only a
 * file's end through platform::writeInPlace, after checking the offset and skipping the write when
 * the bytes already match.
 */
#include "tags/core/FileRewrite.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QFile>

namespace kv::tags {

bool isWritableFile(const QString& fileName) {
    const platform::PathStatus fi = platform::pathStatus(fileName, true);
    // A file without any write permission counts as read-only even for a
    // user who could override it (the administrator): the user marked it so.
    return fi.exists && fi.isFile && fi.writable && (fi.mode & 0222);
}

// m_fileName is declared before m_replace, so it is initialised first and copies the name before
// the name is moved into m_replace.
FileRewrite::FileRewrite(QString fileName) : m_fileName(fileName), m_replace(std::move(fileName)) {}

FileRewrite::~FileRewrite() = default;

bool FileRewrite::open() {
    return m_replace.open();
}

bool FileRewrite::write(const QByteArray& bytes) {
    return m_replace.write(bytes);
}

bool FileRewrite::write(const char* data, qint64 size) {
    return m_replace.write(data, size);
}

bool FileRewrite::copyFromOriginal(qint64 offset, qint64 length, const std::function<void()>& between) {
    return m_replace.copyFromOriginal(offset, length, between);
}

bool FileRewrite::commit() {
    return m_replace.commit();
}

void FileRewrite::cancel() noexcept {
    m_replace.cancel();
}

bool replaceFileTail(const QString& fileName, qint64 tailStart, const QByteArray& newTail, bool keepModificationTime,
                     QString* error) {
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!isWritableFile(fileName))
        return failWith(QStringLiteral("file is read-only: %1").arg(platform::displayPath(fileName)));
    QFile f;
    // The status is taken before the file is opened and written, so the old modification time can
    // be put back afterwards.
    const platform::PathStatus before = platform::pathStatus(fileName);
    if (!platform::openFile(f, fileName, QIODevice::ReadWrite))
        return failWith(QStringLiteral("Can not write to file %1!").arg(platform::displayPath(fileName)));
    const qint64 size = f.size();
    if (tailStart < 0 || tailStart > size)
        return failWith(QStringLiteral("Can not write to file %1!").arg(platform::displayPath(fileName)));
    // Unchanged: do not touch the file at all.
    if (size - tailStart == newTail.size()) {
        f.seek(tailStart);
        if (f.read(newTail.size()) == newTail)
            return true;
    }
    std::vector<platform::InPlaceChange> changes;
    // An empty new tail adds no region; the file is then only cut to tailStart through the size
    // argument.
    if (!newTail.isEmpty())
        changes.push_back({tailStart, newTail});
    if (!platform::writeInPlace(f.handle(), fileName, changes, tailStart + newTail.size(), error))
        return false;
    f.close();
    // The old time is set by name after the descriptor is closed, and only when it was valid;
    // otherwise the write's own time stays.
    if (keepModificationTime && before.modified.isValid())
        platform::setModified(fileName, before.modified);
    return true;
}

} // namespace kv::tags
