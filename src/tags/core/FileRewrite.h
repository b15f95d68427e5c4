#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace kv::tags {

// Replaces a file as a whole, safely: the new content goes into a temporary
// file in the same folder, which is flushed to disk and then renamed over the
// original. A failure at any moment leaves either the old file or the new
// one. The new file gets the original's permissions; its modification time
// is the time of the write unless `keepModificationTime` is set.
//
//     FileRewrite rw(path);
//     if (!rw.open()) return false;
//     rw.write(newHeader);
//     rw.copyFromOriginal(oldTagEnd);          // the audio, unchanged
//     return rw.commit();
//
// Nothing happens to the original until commit(); destroying an uncommitted
// FileRewrite removes the temporary file.
class FileRewrite {
public:
    explicit FileRewrite(QString fileName);
    ~FileRewrite();
    FileRewrite(const FileRewrite&) = delete;
    FileRewrite& operator=(const FileRewrite&) = delete;

    void setKeepModificationTime(bool keep) { m_keepTime = keep; }

    // Creates the temporary file. False when the original is missing, is not
    // a regular writable file, or the folder cannot take a new file.
    bool open();

    bool write(const QByteArray& bytes);
    bool write(const char* data, qint64 size);

    // Copies `length` bytes of the original starting at `offset` (to the end
    // when `length` is negative) in 16 KB blocks, calling `between` after each
    // block (the desktop program keeps its window alive there).
    bool copyFromOriginal(qint64 offset, qint64 length = -1, const std::function<void()>& between = {});

    // Flushes, syncs and renames the temporary file over the original.
    bool commit();
    // Drops the temporary file; the original stays as it was.
    void cancel() noexcept;

    const QString& fileName() const { return m_fileName; }
    QString errorString() const { return m_error; }

private:
    bool failWith(const QString& message);

    QString m_fileName;
    QString m_tempName;          // the temporary file beside the original
    std::unique_ptr<QFile> m_out;
    QDateTime m_originalTime;
    bool m_keepTime = false;
    bool m_failed = false;
    QString m_error;
};

// Whether `fileName` is an existing regular file that this process may write.
bool isWritableFile(const QString& fileName);

// Replaces everything from `tailStart` to the end of the file by `newTail`
// (the tags kept at a file's end: APE, Lyrics3, ID3v1). The bytes before
// `tailStart` (the audio) are never written. Fails, touching nothing, when
// the file is not writable or `tailStart` lies outside it.
bool replaceFileTail(const QString& fileName, qint64 tailStart, const QByteArray& newTail,
                     bool keepModificationTime = false);

} // namespace kv::tags
