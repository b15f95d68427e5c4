#pragma once

#include "platform/AtomicReplace.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kv::tags {

// Replaces a file as a whole, safely, through platform::FileReplace (see
// platform/AtomicReplace.h): the new content goes into a temporary file
// beside the real file, which is synced and then takes the original's place
// (links, owner, mode and extended attributes kept). A failure or a kill at
// any moment leaves either the old file or the new one. Its modification
// time is the time of the write unless `keepModificationTime` is set.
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

    void setKeepModificationTime(bool keep) { m_replace.setKeepModificationTime(keep); }

    // Creates the temporary file. False when the original is missing, is not
    // a regular writable file, or the folder cannot take a new file.
    bool open();

    bool write(const QByteArray& bytes);
    bool write(const char* data, qint64 size);

    // Copies `length` bytes of the original starting at `offset` (to the end
    // when `length` is negative), calling `between` after each block (the
    // desktop program keeps its window alive there).
    bool copyFromOriginal(qint64 offset, qint64 length = -1, const std::function<void()>& between = {});

    // Syncs the temporary file and puts it in the original's place.
    bool commit();
    // Drops the temporary file; the original stays as it was.
    void cancel() noexcept;

    const QString& fileName() const { return m_fileName; }
    QString errorString() const { return m_replace.errorString(); }

private:
    QString m_fileName;
    platform::FileReplace m_replace;
};

// Whether `fileName` is an existing regular file that this process may write.
bool isWritableFile(const QString& fileName);

// Replaces everything from `tailStart` to the end of the file by `newTail`
// (the tags kept at a file's end: APE, Lyrics3, ID3v1), in the file itself
// through the edit journal (platform::writeInPlace): a kill at any moment
// leaves the old tail or the new one. The bytes before `tailStart` (the
// audio) are never written. Fails, touching nothing, when the file is not
// writable or `tailStart` lies outside it; the reason goes to `error`.
bool replaceFileTail(const QString& fileName, qint64 tailStart, const QByteArray& newTail,
                     bool keepModificationTime = false, QString* error = nullptr);

} // namespace kv::tags
