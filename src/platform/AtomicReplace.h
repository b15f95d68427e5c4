#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace kv::platform {

// Every write that changes a file of the user's as a whole goes through
// FileReplace; every change written into a file itself through writeInPlace.
// Both leave the file with its old content or its new one whatever moment
// the process is killed or the power goes (see EditJournal.h for how the
// next start finishes what was cut short).
//
// FileReplace, the usual way:
//   1. The path is followed through its symbolic links (a chain too) to the
//      real file; the links stay links. A link that leads nowhere is an
//      error, never a new file.
//   2. A temporary file ".<name>.kvt-XXXXXXXX" is made beside the real file
//      (same folder, same file system), after its name was put in the edit
//      journal. It gets the original's owner and group (where the process
//      may), mode and extended attributes (every one the process can read;
//      a "security." or "trusted." one that cannot be set is skipped).
//   3. The new content is written, flushed and synced; the original is
//      checked to be the file that was opened (not replaced or changed by
//      another program meanwhile); the temporary is renamed over it and the
//      folder is synced; the journal record goes.
//
// Files the rename would change in more than content get their new bytes in
// their own inode instead ("copy into"):
//   - a file with several hard links (every name must see the new content),
//   - a file whose owner or group the new file could not get (another user's
//     file this user may write), or an extended attribute other than
//     "security."/"trusted." that could not be copied.
//   Then the synced temporary's name and the target's device and inode go
//   into the journal, the temporary's bytes are copied into the original
//   (its size reserved first, so a full disk fails before anything is
//   written), the original is cut to size and synced, and the temporary and
//   the record are removed. A run killed during the copy is completed by the
//   next start from the temporary, which is complete by then: the file ends
//   with the new content.
//
//     FileReplace rw(path);
//     if (!rw.open()) return rw.errorString();
//     rw.write(newHeader);
//     rw.copyFromOriginal(oldTagEnd);          // the audio, unchanged
//     if (!rw.commit()) return rw.errorString();
//
// Nothing happens to the original before commit(); destroying an
// uncommitted FileReplace removes the temporary file.
class FileReplace {
public:
    explicit FileReplace(QString path);
    ~FileReplace();
    FileReplace(const FileReplace&) = delete;
    FileReplace& operator=(const FileReplace&) = delete;

    // The original's modification time is given to the new content.
    void setKeepModificationTime(bool keep) { m_keepTime = keep; }
    // A missing file is made (with mode 0666 less the umask) instead of
    // being an error. A link that leads nowhere stays an error.
    void setCreateIfMissing(bool create) { m_create = create; }

    // Creates the temporary file. False when the file is missing (and may not
    // be made), is not a regular file, may not be written, or its folder
    // cannot take a new file.
    bool open();

    bool write(const QByteArray& bytes);
    bool write(const char* data, qint64 size);
    // Copies `length` bytes of the original from `offset` (to its end when
    // negative), calling `between` after each block.
    bool copyFromOriginal(qint64 offset, qint64 length = -1, const std::function<void()>& between = {});
    // Writes out what is buffered, for a writer that changes the temporary
    // file through its own handle (temporaryPath()) before commit().
    bool flush();

    // Puts the new content in place (see above).
    bool commit();
    // Drops the temporary file; the original stays as it was.
    void cancel() noexcept;

    // The name as given, the real file links lead to, and the temporary.
    const QString& path() const { return m_path; }
    QString targetPath() const;
    QString temporaryPath() const;
    // The last failure, for people.
    const QString& errorString() const { return m_error; }

private:
    struct State;
    bool fail(const QString& message);
    bool failErrno(const QString& what, int err);
    bool writeBuffer();
    bool commitByRename();
    bool commitIntoInode();

    QString m_path;
    bool m_keepTime = false;
    bool m_create = false;
    bool m_failed = false;
    QString m_error;
    std::unique_ptr<State> m_s;
};

// Replaces (or makes) the file at `path` with `bytes` through FileReplace.
// False with the reason in `error` when it could not.
bool replaceFileContents(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Replaces (or makes) the file at `path` with a copy of the file `source`.
bool replaceFileWithCopy(const QString& path, const QString& source, QString* error = nullptr);

// One change written into a file itself: `bytes` at `offset`.
struct InPlaceChange {
    std::int64_t offset = 0;
    QByteArray bytes;
};

// Writes `changes` into the file open as `fd` (named `path`, for the journal
// and messages) and then sets its size to `newSize` (unchanged when
// negative). The old bytes of every region written or cut off go into the
// edit journal first; the record goes after the file was synced. A failure
// puts the old bytes back at once; a kill leaves that to the next start.
// False with the reason in `error`.
bool writeInPlace(int fd, const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  QString* error = nullptr);
// The same by name (links followed).
bool writeInPlace(const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  QString* error = nullptr);

// A group of in-place writes made durable together. While a WriteGroup
// lives, deferInPlace() takes the in-place writes of every thread into it
// rather than writing them at once, and flush() writes them all under one
// journal record with one sync per file system: a batch of a thousand tag
// saves costs a few syncs instead of three thousand. Until the flush the
// files keep their old bytes; the saving code takes what it staged as the
// file's new state, and TagFileBlocks settles a file held here before it
// reads it (settleQueuedWrite). A kill before or during a flush leaves each
// file of the group with its old or its new bytes.
//
// The group flushes by itself when it holds many files or many bytes, and
// when it ends. Meant for batches that save each file once (the editor's
// save of a work list, the command line's edit) and that flush before they
// commit the library rows of what they saved.
struct WriteFailure {
    QString path;   // as given to deferInPlace
    QString reason; // the message, naming the file
};

class WriteGroup {
public:
    // The process's group while it lives; one made while another lives
    // joins that one and ends nothing.
    WriteGroup();
    // Flushes; what fails then goes to the program's warnings.
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // Writes what the group holds. Returns the writes that could not be
    // made since the last call, also in the group's own flushes; those
    // files keep their old bytes.
    std::vector<WriteFailure> flush();
    static bool active();

private:
    bool m_owner = false;
};

// Takes an in-place write (as writeInPlace would make it) into the current
// write group, with `mtime` as the file's modification time once written.
// False when no group is active or the file already has a write waiting
// there (the group is flushed first; the caller then checks the file and
// writes by itself).
bool deferInPlace(int fd, const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  const struct timespec& mtime);
// Flushes the group when it holds a write to the file open as `fd`.
void settleQueuedWrite(int fd);

// Whether a file name (no folder) is one of FileReplace's temporary files:
// ".<name>.kvt-" and eight letters or digits. Folder scans skip them.
bool isReplaceTemporaryName(QStringView fileName);

} // namespace kv::platform
