/*
 * Replaces file contents so that an interrupted save can be rolled back or completed from the
 * journal. FileReplace streams new bytes, and ranges of the original, into a hidden temporary
 * beside the target. On commit it either renames that temporary over the target or, when the
 * original inode must stay, copies it back under a journal record. writeInPlace overwrites byte
 * ranges of an open file after journaling the bytes they hide, and puts those bytes back on
 * failure. While a WriteGroup is alive, deferInPlace queues such writes process-wide, and one
 * flush applies them under a single journal record with one sync per file system.
 */
#include "platform/AtomicReplace.h"

#include "platform/EditJournal.h"
#include "platform/NativePath.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// Largest piece each write or copy moves at once. write() also buffers data up to this size before
// writing.
constexpr qint64 kBlock = 256 * 1024;
// Goes between the target's name and the random suffix in a temporary's name;
// isReplaceTemporaryName looks for it.
constexpr char kTempMark[] = ".kvt-";
constexpr int kRandomLength = 8;

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

QString shown(const QByteArray& nativeName) {
    return displayPath(pathFromNative(nativeName));
}

// Loops on pwrite until every byte is at its offset, retrying after EINTR. A write of zero bytes
// is reported as ENOSPC, so the caller always finds an errno to report. pwrite leaves the
// descriptor's file position as it was.
bool writeFully(int fd, const char* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t w =
            ::pwrite(fd, data + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += w;
    }
    return true;
}

// A read of zero bytes before size is reached becomes EIO, so a file that shrank under the reader
// fails instead of giving fewer bytes.
bool readFully(int fd, char* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t r = ::pread(fd, data + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EIO;
            return false;
        }
        done += r;
    }
    return true;
}

// Examples: "/a/b.mp3" gives "/a". "/b.mp3" gives "/" because its slash is at index 0, and a name
// with no slash also gives "/".
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

// Syncs the folder entry itself so that a rename inside it reaches the disk. Returns false when
// the folder cannot be opened or synced.
bool syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Puts the current folder in front of a relative path. If getcwd fails, the path comes back
// unchanged.
QByteArray absolute(const QByteArray& path) {
    if (path.startsWith('/'))
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return QByteArray(cwd) + '/' + path;
}

// Returns empty when realpath fails, and errno then holds the reason; open() reads it right after
// the call.
QByteArray realPath(const QByteArray& path) {
    char* r = ::realpath(path.constData(), nullptr);
    if (!r)
        return {};
    QByteArray out(r);
    std::free(r);
    return out;
}

// Draws kRandomLength characters from letters and digits, the same kinds of character
// isReplaceTemporaryName accepts in a suffix.
QByteArray randomSuffix() {
    static constexpr char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray s;
    for (int i = 0; i < kRandomLength; ++i)
        s += alnum[QRandomGenerator::global()->bounded(int(sizeof alnum - 1))];
    return s;
}

// Attributes in the security. and trusted. namespaces may fail to be set without the copy counting
// as failed.
bool ignorableAttribute(const char* name) {
    return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

// Copies every extended attribute of `from` this process can read onto `to`.
// False when one that matters could not be copied.
bool copyAttributes(int from, int to) {
    // The first call, without a buffer, asks for the size of the name list; the second call fills
    // the list.
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return true; // none, or no support: nothing to keep
    QByteArray names(static_cast<qsizetype>(size), '\0');
    size = ::flistxattr(from, names.data(), static_cast<std::size_t>(names.size()));
    if (size < 0)
        return true;
    bool ok = true;
    QByteArray value;
    // The list holds names that each end in a NUL byte, and at skips past each name and its
    // terminator.
    for (qsizetype at = 0; at < size;) {
        const char* name = names.constData() + at;
        at += static_cast<qsizetype>(std::strlen(name)) + 1;
        ssize_t n = ::fgetxattr(from, name, nullptr, 0);
        if (n < 0)
            continue; // one we may not read is not ours to keep
        value.resize(static_cast<qsizetype>(n));
        n = ::fgetxattr(from, name, value.data(), static_cast<std::size_t>(value.size()));
        if (n < 0)
            continue;
        // A value that cannot be set makes the result false unless its name is ignorable; the loop
        // still goes on to the other attributes.
        if (::fsetxattr(to, name, value.constData(), static_cast<std::size_t>(n), 0) != 0 && !ignorableAttribute(name))
            ok = false;
    }
    return ok;
}

// Compares device, inode, size and modification time to the nanosecond. commit uses it to tell
// that the target was neither replaced nor rewritten since open().
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

// ------------------------------------------------------------ FileReplace

struct FileReplace::State {
    QByteArray target;      // the real file, absolute, links resolved
    QByteArray temp;        // the temporary beside it
    int out = -1;           // the temporary
    int original = -1;      // the original, for reading; -1 for a new file
    bool existed = false;
    struct stat st {};      // the original when opened
    // Set by open() when the temporary cannot stand in for the original exactly: when there are
    // hard links, or when owner, mode or attributes could not be copied.
    bool intoInode = false; // copy into the original's inode on commit
    // Bytes given to write() that have not reached the temporary yet.
    QByteArray buffer;
    // Bytes in the temporary so far, which is also the offset of the next write.
    std::int64_t written = 0;
    // Names the temporary in the journal while it exists. It is dropped once the temporary is
    // renamed, removed, or named by a copy record instead.
    JournalRecord tempRecord;

    // Only closes the descriptors. Removing the temporary is left to cancel().
    ~State() {
        if (out >= 0)
            ::close(out);
        if (original >= 0)
            ::close(original);
    }
};

FileReplace::FileReplace(QString path) : m_path(std::move(path)) {}

// Cancelling here means a replace that was never committed leaves no temporary behind.
FileReplace::~FileReplace() {
    cancel();
}

// Keeps only the first message, so later failures that follow from it do not hide the cause.
// Returns false so that callers can return its result directly.
bool FileReplace::fail(const QString& message) {
    if (!m_failed)
        m_error = message;
    m_failed = true;
    return false;
}

bool FileReplace::failErrno(const QString& what, int err) {
    return fail(QStringLiteral("%1: %2").arg(what, errnoText(err)));
}

QString FileReplace::targetPath() const {
    return m_s ? pathFromNative(m_s->target) : QString();
}

QString FileReplace::temporaryPath() const {
    return m_s ? pathFromNative(m_s->temp) : QString();
}

bool FileReplace::open() {
    // Any earlier replace on this object is cancelled and its error cleared, so each open() starts
    // fresh.
    cancel();
    m_failed = false;
    m_error.clear();
    const QString name = displayPath(m_path);
    const QByteArray given = absolute(nativePath(m_path));
    if (m_path.isEmpty())
        return fail(QStringLiteral("no file name given"));
    auto s = std::make_unique<State>();

    struct stat link {};
    // lstat also succeeds for a dangling link, so such a link takes the else branch and is
    // reported by realPath instead of being created.
    if (::lstat(given.constData(), &link) != 0) {
        // A missing file is an error only when creating it was not enabled with
        // setCreateIfMissing.
        if (errno != ENOENT || !m_create)
            return failErrno(QStringLiteral("file not found: %1").arg(name), errno);
        // For a new file only the folder is resolved, and the last name is appended as it was
        // given.
        const QByteArray folder = realPath(folderOf(given));
        if (folder.isEmpty())
            return failErrno(QStringLiteral("The folder of %1 cannot be opened").arg(name), errno);
        s->target = folder + '/' + given.mid(given.lastIndexOf('/') + 1);
    } else {
        // Links are resolved so that the temporary lands beside the real file, and the rename
        // replaces that file rather than the link.
        s->target = realPath(given);
        if (s->target.isEmpty()) {
            if (errno == ENOENT)
                return fail(QStringLiteral("The link %1 leads to no file").arg(name));
            return failErrno(QStringLiteral("The link %1 cannot be followed").arg(name), errno);
        }
        s->original = ::open(s->target.constData(), O_RDONLY | O_CLOEXEC);
        if (s->original < 0)
            return failErrno(QStringLiteral("Could not open %1").arg(name), errno);
        if (::fstat(s->original, &s->st) != 0)
            return failErrno(QStringLiteral("Could not open %1").arg(name), errno);
        if (!S_ISREG(s->st.st_mode))
            return fail(QStringLiteral("%1 is not a regular file").arg(name));
        // A file without any write permission counts as read-only even for a
        // user who could override it (the administrator): the user marked it so.
        if (::access(s->target.constData(), W_OK) != 0 || !(s->st.st_mode & 0222))
            return fail(QStringLiteral("file is read-only: %1").arg(name));
        s->existed = true;
    }

    // ".<name>.kvt-XXXXXXXX" beside the real file; its name is in the
    // journal before it exists.
    const QByteArray folder = folderOf(s->target);
    QByteArray base = s->target.mid(s->target.lastIndexOf('/') + 1);
    // Keeps the temporary's name within NAME_MAX, since the leading dot, the mark and the suffix
    // need their room. With NAME_MAX at 255, a base longer than 241 bytes is cut.
    const qsizetype room = NAME_MAX - 1 - qsizetype(sizeof kTempMark - 1) - kRandomLength;
    if (base.size() > room)
        base.truncate(room);
    // Up to 100 names are tried. Only a clash with an existing name (EEXIST) leads to another try,
    // and each name that failed is dropped from the journal first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = folder + "/." + base + kTempMark + randomSuffix();
        if (!s->tempRecord.temporary(temp))
            return fail(s->tempRecord.errorString());
        // O_EXCL never reuses an existing file. A temporary for an existing file starts at 0600
        // until its mode is copied below; a new file gets 0666 less the umask.
        s->out = ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, s->existed ? 0600 : 0666);
        if (s->out >= 0) {
            s->temp = temp;
            break;
        }
        const int err = errno;
        s->tempRecord.drop();
        if (err != EEXIST)
            return failErrno(QStringLiteral("Could not create a temporary file beside %1").arg(name), err);
    }
    // Reached when all 100 names clashed.
    if (s->out < 0)
        return fail(QStringLiteral("Could not create a temporary file beside %1").arg(name));
    writeStep();

    if (s->existed) {
        // A rename would replace only this one name and leave the other links on the old content.
        if (s->st.st_nlink > 1)
            s->intoInode = true; // every name must see the new content
        // fchown is only tried when the owner differs from the process's. When it fails, for
        // example for an unprivileged user, the content is copied into the original instead.
        if (!s->intoInode && (s->st.st_uid != ::geteuid() || s->st.st_gid != ::getegid()) &&
            ::fchown(s->out, s->st.st_uid, s->st.st_gid) != 0)
            s->intoInode = true; // a new file could not keep the owner
        // The mode is copied with its setuid, setgid and sticky bits.
        if (!s->intoInode && ::fchmod(s->out, s->st.st_mode & 07777) != 0)
            s->intoInode = true;
        if (!s->intoInode && !copyAttributes(s->original, s->out))
            s->intoInode = true;
    }
    // The State is kept only on success. On an early return, the local unique_ptr closes whatever
    // descriptors were opened.
    m_s = std::move(s);
    return true;
}

// Empties the buffer into the temporary, in kBlock pieces, at the write offset. On an error the
// buffer is discarded and the failure is latched, so later calls return false.
bool FileReplace::writeBuffer() {
    State& s = *m_s;
    qsizetype at = 0;
    while (at < s.buffer.size()) {
        const qsizetype n = std::min<qsizetype>(s.buffer.size() - at, kBlock);
        if (!writeFully(s.out, s.buffer.constData() + at, n, s.written)) {
            const int err = errno;
            s.buffer.clear();
            return failErrno(QStringLiteral("Can not write to temporary file %1").arg(shown(s.temp)), err);
        }
        s.written += n;
        at += n;
        writeStep();
    }
    s.buffer.clear();
    return true;
}

bool FileReplace::write(const char* data, qint64 size) {
    if (!m_s || m_failed)
        return false;
    if (size <= 0)
        return true;
    m_s->buffer.append(data, static_cast<qsizetype>(size));
    // Data collects until the buffer reaches kBlock. Example: three writes of 100 KiB buffer the
    // first two, and the third writes all 300 KiB as a 256 KiB piece and a 44 KiB piece.
    return m_s->buffer.size() < kBlock || writeBuffer();
}

bool FileReplace::write(const QByteArray& bytes) {
    return write(bytes.constData(), bytes.size());
}

bool FileReplace::flush() {
    return m_s && !m_failed && writeBuffer();
}

// Appends a range of the original after everything written so far. A negative length means up to
// the end, and a length past the end is clipped. between runs after each block.
bool FileReplace::copyFromOriginal(qint64 offset, qint64 length, const std::function<void()>& between) {
    if (!m_s || m_failed)
        return false;
    if (m_s->original < 0)
        return fail(QStringLiteral("%1 has no content to copy").arg(displayPath(m_path)));
    struct stat now {};
    if (::fstat(m_s->original, &now) != 0)
        return failErrno(QStringLiteral("could not read %1").arg(displayPath(m_path)), errno);
    // The size is taken now rather than at open(), so a range past the current end is clipped to
    // what is really there.
    const qint64 size = now.st_size;
    // An offset equal to the size is allowed and copies nothing.
    if (offset < 0 || offset > size)
        return fail(QStringLiteral("copy starts outside the file %1").arg(displayPath(m_path)));
    qint64 left = length < 0 ? size - offset : std::min(length, size - offset);
    // Flushing first keeps the bytes in the temporary in the order of the calls.
    if (!flush())
        return false;
    // The block is at least one byte long, so a copy of nothing does not allocate an empty buffer.
    QByteArray block(static_cast<qsizetype>(std::min(kBlock, std::max<qint64>(left, 1))), Qt::Uninitialized);
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (!readFully(m_s->original, block.data(), n, offset))
            return failErrno(QStringLiteral("could not read %1").arg(displayPath(m_path)), errno);
        if (!writeFully(m_s->out, block.constData(), n, m_s->written))
            return failErrno(QStringLiteral("Can not write to temporary file %1").arg(shown(m_s->temp)), errno);
        m_s->written += n;
        offset += n;
        left -= n;
        writeStep();
        if (between)
            between();
    }
    return true;
}

bool FileReplace::commit() {
    // fail keeps any earlier message, so "nothing to save" shows only when nothing failed before,
    // for example when open() never succeeded.
    if (!m_s || m_failed || !writeBuffer()) {
        cancel();
        return fail(QStringLiteral("nothing to save"));
    }
    State& s = *m_s;
    const QString name = displayPath(m_path);
    // Gives the new content the access and modification times of the original as it was at open().
    if (m_keepTime && s.existed) {
        const struct timespec times[2] = {s.st.st_atim, s.st.st_mtim};
        ::futimens(s.out, times);
    }
    // Syncing before the rename means the target's name never points at data that is not on disk
    // yet.
    if (::fsync(s.out) != 0) {
        const int err = errno;
        cancel();
        return failErrno(QStringLiteral("Can not write to temporary file for %1").arg(name), err);
    }
    writeStep();
    // The file must still be the one that was read.
    struct stat now {};
    const bool present = ::stat(s.target.constData(), &now) == 0;
    // For a new file, anything that appeared under the name in the meantime also aborts the
    // commit.
    if (s.existed ? (!present || !sameFile(now, s.st)) : present) {
        cancel();
        return fail(QStringLiteral("file changed while it was being saved: %1").arg(name));
    }
    // On success the State is reset without cancel(), since the temporary has already been renamed
    // or removed by then.
    const bool ok = s.intoInode ? commitIntoInode() : commitByRename();
    if (!ok)
        cancel();
    else
        m_s.reset();
    return ok;
}

bool FileReplace::commitByRename() {
    State& s = *m_s;
    // rename swaps the name in one step, so readers see either the old file or the new one.
    if (::rename(s.temp.constData(), s.target.constData()) != 0)
        return failErrno(QStringLiteral("Can not write to file %1").arg(displayPath(m_path)), errno);
    // Cleared so that a later cancel() cannot unlink the name, which now belongs to the target.
    s.temp.clear();
    writeStep();
    syncFolder(folderOf(s.target));
    writeStep();
    // The journal entry goes only after the folder sync.
    s.tempRecord.drop();
    return true;
}

bool FileReplace::commitIntoInode() {
    State& s = *m_s;
    const QString name = displayPath(m_path);
    struct stat tmp {};
    if (::fstat(s.out, &tmp) != 0)
        return failErrno(QStringLiteral("Can not write to file %1").arg(name), errno);
    const std::int64_t newSize = tmp.st_size;
    // Opened without O_TRUNC: the old content stays until it is overwritten below.
    const int target = ::open(s.target.constData(), O_WRONLY | O_CLOEXEC);
    if (target < 0)
        return failErrno(QStringLiteral("Can not write to file %1").arg(name), errno);
    struct stat ts {};
    // The name must still lead to the inode that open() read.
    if (::fstat(target, &ts) != 0 || ts.st_dev != s.st.st_dev || ts.st_ino != s.st.st_ino) {
        ::close(target);
        return fail(QStringLiteral("file changed while it was being saved: %1").arg(name));
    }
    // Room first, the size left as it is: a full disk or a size limit fails
    // here, before the file is touched.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(newSize) > limit.rlim_cur) {
        ::close(target);
        return failErrno(QStringLiteral("Can not write to file %1").arg(name), EFBIG);
    }
    // FALLOC_FL_KEEP_SIZE reserves blocks without changing the visible size, and only when the
    // file grows. A file system without support returns EOPNOTSUPP or ENOSYS and is skipped.
    if (newSize > s.st.st_size &&
        ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(newSize)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        const int err = errno;
        ::close(target);
        return failErrno(QStringLiteral("Can not write to file %1").arg(name), err);
    }
    JournalRecord copy;
    // The copy is journaled with the original's device and inode before any byte of the target
    // changes.
    if (!copy.copyInto(s.temp, s.target, std::uint64_t(s.st.st_dev), std::uint64_t(s.st.st_ino))) {
        ::close(target);
        return fail(copy.errorString());
    }
    s.tempRecord.drop(); // the copy record names the temporary now
    QByteArray block(static_cast<qsizetype>(std::min<std::int64_t>(kBlock, std::max<std::int64_t>(newSize, 1))),
                     Qt::Uninitialized);
    bool ok = true;
    // Reads the temporary back block by block and writes each block at the same offset of the
    // target.
    for (std::int64_t pos = 0; ok && pos < newSize;) {
        const std::int64_t n = std::min<std::int64_t>(block.size(), newSize - pos);
        ok = readFully(s.out, block.data(), n, pos) && writeFully(target, block.constData(), n, pos);
        pos += n;
        writeStep();
    }
    // Truncating after the copy cuts off the old tail when the new content is shorter.
    ok = ok && ::ftruncate(target, static_cast<off_t>(newSize)) == 0;
    writeStep();
    if (ok && m_keepTime) {
        const struct timespec times[2] = {s.st.st_atim, s.st.st_mtim};
        ::futimens(target, times);
    }
    ok = ok && ::fsync(target) == 0;
    // errno is saved before close() can change it.
    const int err = errno;
    ::close(target);
    if (!ok) {
        // Neither old nor new now: the next start completes the copy from
        // the temporary, which stays.
        copy.keepForRecovery();
        // Cleared so that the cancel() commit runs on failure does not unlink the temporary the
        // journal still needs.
        s.temp.clear();
        return failErrno(QStringLiteral("Can not write to file %1 (it is completed at the next start)").arg(name), err);
    }
    writeStep();
    ::unlink(s.temp.constData());
    s.temp.clear();
    copy.drop();
    return true;
}

// noexcept because the destructor calls it. The original's descriptor is closed by ~State when m_s
// is reset.
void FileReplace::cancel() noexcept {
    if (!m_s)
        return;
    if (m_s->out >= 0) {
        ::close(m_s->out);
        m_s->out = -1;
    }
    if (!m_s->temp.isEmpty())
        ::unlink(m_s->temp.constData());
    m_s->tempRecord.drop();
    m_s.reset();
}

// Does a whole replace in one call, creating the file if it is missing. On failure the FileReplace
// destructor cancels.
bool replaceFileContents(const QString& path, const QByteArray& bytes, QString* error) {
    FileReplace rw(path);
    rw.setCreateIfMissing(true);
    const bool ok = rw.open() && rw.write(bytes) && rw.commit();
    if (!ok && error)
        *error = rw.errorString();
    return ok;
}

// Copies source into path through a FileReplace, reading with pread in kBlock pieces. If open()
// fails, the loop does not run and commit is skipped, so the error comes from rw.
bool replaceFileWithCopy(const QString& path, const QString& source, QString* error) {
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const int in = ::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failWith(QStringLiteral("Could not open %1: %2").arg(displayPath(source), errnoText(errno)));
    FileReplace rw(path);
    rw.setCreateIfMissing(true);
    bool ok = rw.open();
    QByteArray block(static_cast<qsizetype>(kBlock), Qt::Uninitialized);
    for (std::int64_t pos = 0; ok;) {
        const ssize_t got = ::pread(in, block.data(), static_cast<std::size_t>(block.size()), static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(in);
            return failWith(QStringLiteral("Could not read %1: %2").arg(displayPath(source), errnoText(err)));
        }
        if (got == 0)
            break;
        ok = rw.write(block.constData(), got);
        pos += got;
    }
    ::close(in);
    ok = ok && rw.commit();
    // Returns true on success; otherwise it stores rw's error and returns false.
    return ok || failWith(rw.errorString());
}

// ------------------------------------------------------------ in place

namespace {

// The name the journal gives the file open as `fd`: the open file itself,
// whatever links led to it.
QByteArray journalTarget(int fd, const QString& path) {
    // The /proc/self/fd link names the file the descriptor refers to. A result that fills the
    // buffer may be cut short and is rejected, as is one that is not an absolute path. The
    // fallback resolves the given path.
    char buf[PATH_MAX];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), buf, sizeof buf);
    if (n > 0 && n < ssize_t(sizeof buf) && buf[0] == '/')
        return QByteArray(buf, static_cast<qsizetype>(n));
    return realPath(absolute(nativePath(path)));
}

// The old bytes of every region `changes` overwrite or a cut to `newSize`
// removes; false on a read error.
bool oldRegions(int fd, const std::vector<InPlaceChange>& changes, std::int64_t oldSize, std::int64_t newSize,
                std::vector<JournalRegion>& regions) {
    // Clamps each range to the old size, since bytes written past the old end hide nothing.
    // Example: with oldSize 1000, a 20-byte change at 990 saves only 990..1000.
    auto keep = [&](std::int64_t from, std::int64_t to) -> bool {
        to = std::min(to, oldSize);
        if (from >= to)
            return true;
        JournalRegion r;
        r.offset = from;
        r.oldBytes.resize(static_cast<qsizetype>(to - from));
        if (!readFully(fd, r.oldBytes.data(), to - from, from))
            return false;
        regions.push_back(std::move(r));
        return true;
    };
    // A negative offset fails the whole set.
    for (const InPlaceChange& c : changes)
        if (c.offset < 0 || !keep(c.offset, c.offset + c.bytes.size()))
            return false;
    // When the file is cut shorter, the tail that is cut is saved as well.
    return !(newSize >= 0 && newSize < oldSize && !keep(newSize, oldSize));
}

// Writes the changes and the new size; one step per piece.
bool applyChanges(int fd, const std::vector<InPlaceChange>& changes, std::int64_t newSize) {
    bool ok = true;
    for (const InPlaceChange& c : changes) {
        // In two pieces at least: a write cut between them is what the
        // journal is for.
        const std::int64_t size = c.bytes.size();
        // Each piece is half the change rounded up, capped at kBlock and at least one byte.
        // Examples: 10 bytes go in two pieces of 5, one byte goes in a single piece, and 1 MiB
        // goes in 256 KiB pieces.
        const std::int64_t piece = std::max<std::int64_t>(1, std::min<std::int64_t>(kBlock, (size + 1) / 2));
        for (std::int64_t at = 0; ok && at < size; at += piece) {
            const std::int64_t n = std::min(piece, size - at);
            ok = writeFully(fd, c.bytes.constData() + at, n, c.offset + at);
            writeStep();
        }
        if (!ok)
            return false;
    }
    // A negative newSize leaves the size unchanged.
    if (newSize >= 0) {
        ok = ::ftruncate(fd, static_cast<off_t>(newSize)) == 0;
        writeStep();
    }
    return ok;
}

// Puts the old bytes back now.
bool undoChanges(int fd, const std::vector<JournalRegion>& regions, std::int64_t oldSize) {
    bool undone = true;
    for (const JournalRegion& r : regions)
        undone = undone && writeFully(fd, r.oldBytes.constData(), r.oldBytes.size(), r.offset);
    // Truncating to the old size after the bytes are restored also removes anything the changes
    // appended. The fsync makes the undo itself durable.
    return undone && ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0 && ::fsync(fd) == 0;
}

} // namespace

// The order is fixed: read the old bytes, write the journal record, apply the changes, fsync, then
// drop the record. A failure puts the old bytes back, and the record stays only if that fails too.
bool writeInPlace(int fd, const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  QString* error) {
    const QString name = displayPath(path);
    auto failWith = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failWith(QStringLiteral("Can not write to file %1!").arg(name));
    const std::int64_t oldSize = st.st_size;
    const QByteArray target = journalTarget(fd, path);
    if (target.isEmpty())
        return failWith(QStringLiteral("Can not write to file %1!").arg(name));

    std::vector<JournalRegion> regions;
    if (!oldRegions(fd, changes, oldSize, newSize, regions))
        return failWith(QStringLiteral("Can not write to file %1!").arg(name));

    JournalRecord record;
    if (!record.inPlace(target, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), oldSize, regions))
        return failWith(record.errorString());

    bool ok = applyChanges(fd, changes, newSize);
    ok = ok && ::fsync(fd) == 0;
    if (ok) {
        writeStep();
        record.drop();
        return true;
    }
    // errno is saved before undoChanges can overwrite it.
    const int err = errno;
    if (undoChanges(fd, regions, oldSize))
        record.drop();
    else
        record.keepForRecovery();
    return failWith(QStringLiteral("Can not write to file %1: %2").arg(name, errnoText(err)));
}

// Opens the file read-write and passes the descriptor on; the descriptor is closed whatever the
// result.
bool writeInPlace(const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  QString* error) {
    const QByteArray native = nativePath(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Can not write to file %1: %2").arg(displayPath(path), errnoText(errno));
        return false;
    }
    const bool ok = writeInPlace(fd, path, changes, newSize, error);
    ::close(fd);
    return ok;
}

// ------------------------------------------------------------ write groups

namespace {

struct QueuedWrite {
    int fd = -1; // a duplicate of the writer's descriptor
    QString path;
    QString name;
    QByteArray target;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t oldSize = 0;
    // Kept with the size so that the flush can tell that the file was touched after queuing.
    std::int64_t oldMtimeNs = 0;
    std::vector<InPlaceChange> changes;
    // -1 leaves the size unchanged.
    std::int64_t newSize = -1;
    // The modification time the caller wants, set after the write; the access time is left as it
    // is.
    struct timespec mtime {};
    // The old bytes the changes hide, as in writeInPlace.
    std::vector<JournalRegion> regions;
};

// Beyond these the group flushes by itself: descriptors and memory stay
// bounded, whatever the batch.
constexpr std::size_t kGroupFiles = 128;
// Counts the new bytes and the saved old bytes of all queued writes: 64 MiB.
constexpr std::int64_t kGroupBytes = std::int64_t(64) << 20;

// A single group per process. active is true while an owning WriteGroup exists, and failures
// collect until flush() or the owner's destructor takes them.
struct GroupState {
    std::mutex mutex;
    bool active = false;
    std::vector<QueuedWrite> queue;
    std::int64_t bytes = 0;
    std::vector<WriteFailure> failures;
};

GroupState& groupState() {
    static GroupState g;
    return g;
}

// Example: 2 seconds and 5 nanoseconds give 2000000005.
std::int64_t nanosOf(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the file is still as it was when its write was queued.
bool stillAsQueued(const QueuedWrite& q) {
    struct stat st {};
    // st_nlink > 0 rejects a file deleted since queuing. Checking through the duplicated
    // descriptor means a rename alone does not count as a change.
    return ::fstat(q.fd, &st) == 0 && st.st_nlink > 0 && std::uint64_t(st.st_dev) == q.device &&
           std::uint64_t(st.st_ino) == q.inode && st.st_size == q.oldSize && nanosOf(st.st_mtim) == q.oldMtimeNs;
}

// Reads each change back and compares it byte for byte. A mismatch counts as a failed write, which
// is then undone.
bool readsBackAs(int fd, const std::vector<InPlaceChange>& changes) {
    QByteArray back;
    for (const InPlaceChange& c : changes) {
        back.resize(c.bytes.size());
        if (!readFully(fd, back.data(), back.size(), c.offset) || back != c.bytes)
            return false;
    }
    return true;
}

// Writes every queued change: the files still as they were queued go into
// one journal record, are written, synced once per file system, and the
// record goes. Called with the group's lock held.
void flushLocked(GroupState& g) {
    if (g.queue.empty())
        return;
    std::vector<QueuedWrite> queue;
    // The queue is taken out at once, so it is empty afterwards whatever fails.
    queue.swap(g.queue);
    g.bytes = 0;
    std::vector<QueuedWrite*> go;
    for (QueuedWrite& q : queue) {
        // A file that changed is reported and skipped; its descriptor is still closed at the end.
        if (stillAsQueued(q))
            go.push_back(&q);
        else
            g.failures.push_back({q.path, QStringLiteral("file changed while it was being saved: %1").arg(q.name)});
    }
    std::vector<JournalFileRegions> files;
    files.reserve(go.size());
    for (QueuedWrite* q : go)
        files.push_back({q->target, q->device, q->inode, q->oldSize, q->regions});
    JournalRecord record;
    // One journal record covers every file that is still unchanged.
    if (!go.empty() && !record.inPlaceGroup(files)) {
        // The journal cannot take the group: each file on its own, as when
        // there is no group.
        for (QueuedWrite* q : go) {
            QString error;
            if (writeInPlace(q->fd, q->name, q->changes, q->newSize, &error)) {
                // UTIME_OMIT leaves the access time as it is and sets only the requested
                // modification time.
                const struct timespec times[2] = {{0, UTIME_OMIT}, q->mtime};
                ::futimens(q->fd, times);
            } else {
                g.failures.push_back({q->path, error});
            }
        }
        go.clear();
    }
    bool keepRecord = false;
    std::vector<QueuedWrite*> written;
    for (QueuedWrite* q : go) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, q->mtime};
        if (applyChanges(q->fd, q->changes, q->newSize) && readsBackAs(q->fd, q->changes)) {
            ::futimens(q->fd, times);
            written.push_back(q);
            continue;
        }
        const int err = errno;
        // An undo that fails keeps the record for the next start.
        if (!undoChanges(q->fd, q->regions, q->oldSize))
            keepRecord = true;
        g.failures.push_back({q->path, QStringLiteral("Can not write to file %1: %2").arg(q->name, errnoText(err))});
    }
    // One sync for each file system the files are on.
    std::vector<std::uint64_t> synced;
    bool ok = true;
    for (QueuedWrite* q : written) {
        if (std::find(synced.begin(), synced.end(), q->device) != synced.end())
            continue;
        synced.push_back(q->device);
        // syncfs syncs the whole file system that holds the descriptor. If it fails, each written
        // file on that device is synced with fsync, and each of those that fails is reported.
        if (::syncfs(q->fd) != 0) {
            for (QueuedWrite* o : written)
                if (o->device == q->device && ::fsync(o->fd) != 0) {
                    ok = false;
                    g.failures.push_back(
                        {o->path, QStringLiteral("Can not write to file %1: %2").arg(o->name, errnoText(errno))});
                }
        }
    }
    if (!written.empty())
        writeStep();
    // After a failed sync nobody knows what reached the disk: the next
    // start puts the old bytes back.
    if (keepRecord || !ok)
        record.keepForRecovery();
    else
        record.drop();
    // Closes every duplicate, including those of skipped files.
    for (QueuedWrite& q : queue)
        ::close(q.fd);
}

} // namespace

// Only the first WriteGroup alive in the process becomes the owner. Nested ones change nothing,
// and their destructors flush nothing.
WriteGroup::WriteGroup() {
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    if (!g.active) {
        g.active = true;
        m_owner = true;
    }
}

// The owner flushes what is still queued. Failures that no flush() collected are only logged as
// warnings.
WriteGroup::~WriteGroup() {
    if (!m_owner)
        return;
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    flushLocked(g);
    for (const WriteFailure& f : g.failures)
        qWarning("%s", qUtf8Printable(f.reason));
    g.failures.clear();
    g.active = false;
}

// Any WriteGroup, owner or not, can flush the queue and take the failures gathered so far.
std::vector<WriteFailure> WriteGroup::flush() {
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    flushLocked(g);
    std::vector<WriteFailure> out;
    out.swap(g.failures);
    return out;
}

bool WriteGroup::active() {
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    return g.active;
}

bool deferInPlace(int fd, const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                  const struct timespec& mtime) {
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    // Without an active group the caller is expected to write the change itself.
    if (!g.active)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    for (const QueuedWrite& q : g.queue) {
        // A second write to a file already queued flushes the queue and returns false, so the
        // caller writes this one directly after the earlier one.
        if (q.device == std::uint64_t(st.st_dev) && q.inode == std::uint64_t(st.st_ino)) {
            flushLocked(g);
            return false;
        }
    }
    QueuedWrite q;
    q.path = path;
    q.name = displayPath(path);
    q.target = journalTarget(fd, path);
    q.device = std::uint64_t(st.st_dev);
    q.inode = std::uint64_t(st.st_ino);
    q.oldSize = st.st_size;
    q.oldMtimeNs = nanosOf(st.st_mtim);
    q.changes = changes;
    q.newSize = newSize;
    q.mtime = mtime;
    if (q.target.isEmpty() || !oldRegions(fd, changes, q.oldSize, newSize, q.regions))
        return false;
    // Duplicated so that the caller may close its own descriptor before the flush.
    q.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (q.fd < 0)
        return false;
    for (const InPlaceChange& c : changes)
        g.bytes += c.bytes.size();
    for (const JournalRegion& r : q.regions)
        g.bytes += r.oldBytes.size();
    g.queue.push_back(std::move(q));
    // Past either limit the queue is written now. The write still counts as deferred, and any
    // failure goes to the failure list.
    if (g.queue.size() >= kGroupFiles || g.bytes >= kGroupBytes)
        flushLocked(g);
    return true;
}

// If the file has a queued write, the whole queue is flushed, so the file holds its queued bytes
// once this returns.
void settleQueuedWrite(int fd) {
    GroupState& g = groupState();
    std::lock_guard lock(g.mutex);
    if (g.queue.empty())
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    for (const QueuedWrite& q : g.queue) {
        if (q.device == std::uint64_t(st.st_dev) && q.inode == std::uint64_t(st.st_ino)) {
            flushLocked(g);
            return;
        }
    }
}

bool isReplaceTemporaryName(QStringView fileName) {
    const qsizetype mark = qsizetype(sizeof kTempMark - 1);
    const qsizetype n = fileName.size();
    // The minimum length is 15: the leading dot, at least one name character, the five-character
    // mark and the eight-character suffix. Example: ".a.kvt-Ab3dE9xZ" is accepted.
    if (n < 2 + mark + kRandomLength || fileName.front() != u'.')
        return false;
    if (fileName.mid(n - kRandomLength - mark, mark) != QLatin1StringView(kTempMark))
        return false;
    for (qsizetype i = n - kRandomLength; i < n; ++i) {
        const QChar c = fileName.at(i);
        if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

} // namespace kv::platform
