/*
 * Keeps the edit journal. Before a user's file is changed, a record saying how to undo or finish
 * the change is written, locked and synced, together with its folder, into the journal folder;
 * drop removes it. Each record is the magic, a kind byte, little-endian fields and a CRC-32 of all
 * that comes before it. At start, recoverInterruptedWrites reads every unlocked record, puts old
 * bytes back for in-place writes, completes copy-into writes from their temporary, and then
 * removes the temporaries named. writeStep counts these durable steps so a test can kill the
 * process at a chosen one.
 */
#include "platform/EditJournal.h"

#include "platform/AtomicReplace.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// Starts every record; a file without it is not a finished record and is removed at recovery.
constexpr char kMagic[4] = {'K', 'V', 'J', '1'};
constexpr char kSuffix[] = ".kvj";
// A record larger than this is not one of ours.
constexpr qint64 kMaxRecord = qint64(1) << 30;

constexpr char kFolderVariable[] = "KORVALUNE_JOURNAL_DIR";

// Stored as the first byte of a record's body; changing a value would make records already on disk
// be read as another kind.
enum Kind : unsigned char { Temporary = 1, InPlace = 2, CopyInto = 3, InPlaceGroup = 4 };

QMutex& folderLock() {
    static QMutex m;
    return m;
}

// Set by setJournalFolder; while empty, journalFolder falls back to the environment and the
// default.
QString& folderSetting() {
    static QString folder;
    return folder;
}

// Zero disarms the kill; otherwise writeStep raises SIGKILL once g_steps reaches this number.
std::atomic<int> g_killAt{0};
std::atomic<int> g_steps{0};

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

// Table-driven CRC-32 over `data`; the 256-entry table is built once, on the first call, and the
// running value is inverted before and after.
std::uint32_t crc32(const char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Little-endian, lowest byte first, `bytes` bytes long: v = 0x0102 with bytes = 4 gives 02 01 00
// 00; bytes above `bytes` are dropped.
void putNumber(QByteArray& out, std::uint64_t v, int bytes = 8) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A length-prefixed field: four-byte length, then the bytes; Fields::bytes reads it back.
void putBytes(QByteArray& out, const QByteArray& bytes) {
    putNumber(out, static_cast<std::uint64_t>(bytes.size()), 4);
    out.append(bytes);
}

// Reads a record's fields; every read is checked against the end.
class Fields {
public:
    explicit Fields(const QByteArray& body) : m_data(body) {}
    // False, with the position unchanged, when fewer than `bytes` remain, e.g. 3 bytes left for an
    // 8-byte number.
    bool number(std::uint64_t& v, int bytes = 8) {
        if (m_data.size() - m_at < bytes)
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(static_cast<unsigned char>(m_data[m_at + i])) << (8 * i);
        m_at += bytes;
        return true;
    }
    bool bytes(QByteArray& out) {
        std::uint64_t n = 0;
        // The length must fit in what remains: a length of 50 with 20 bytes left fails instead of
        // reading past the end.
        if (!number(n, 4) || n > static_cast<std::uint64_t>(m_data.size() - m_at))
            return false;
        out = m_data.mid(m_at, static_cast<qsizetype>(n));
        m_at += static_cast<qsizetype>(n);
        return true;
    }
    bool atEnd() const { return m_at == m_data.size(); }

private:
    // A reference: the array given to the constructor must outlive the reader.
    const QByteArray& m_data;
    qsizetype m_at = 0;
};

// Calls pwrite until all `size` bytes are at `offset`, retrying after EINTR and resuming after
// short writes; a zero-byte write becomes EIO, so callers always have an errno to report.
bool writeFully(int fd, const char* data, std::int64_t size, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t w = ::pwrite(fd, data + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return false;
        }
        done += w;
    }
    return true;
}

// Syncs the folder holding `path` so that a created or removed name is durable: "a/b.kvj" syncs
// "a", "/x" syncs "/", and a bare name syncs ".".
bool syncFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QByteArray fileNameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// Recurses up to the first existing ancestor and makes the rest with mode 0700; an existing
// non-folder gives false, and a folder made meanwhile by another process (EEXIST) counts as
// success.
bool makeFolder(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makeFolder(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

QString shown(const QByteArray& path) {
    return displayPath(pathFromNative(path));
}

// Removes a temporary file of ours; anything else is left alone.
void removeTemporary(const QByteArray& temp, QStringList& log) {
    // A record naming some other file deletes nothing: only names shaped like FileReplace's
    // temporaries are unlinked.
    if (!isReplaceTemporaryName(pathFromNative(fileNameOf(temp))))
        return;
    if (::unlink(temp.constData()) == 0)
        log << QStringLiteral("Removed the temporary file %1 of an interrupted write").arg(shown(temp));
}

// Opens `target` for writing if it is still the inode the record names.
int openSameInode(const QByteArray& target, std::uint64_t device, std::uint64_t inode) {
    // O_NOFOLLOW: a symbolic link now at the target's name fails with ELOOP instead of leading to
    // another file.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Device and inode pin the file the record was made for; another file under the same name
    // fails with ESTALE, which callers treat as gone.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_dev) != device ||
        std::uint64_t(st.st_ino) != inode) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// Done removes the record; Retry keeps it for the next start.
enum class Outcome { Done, Retry };

// Reads one file's fields in the order putInPlaceFields writes them, writes each region's old
// bytes back, cuts the file to its old size and syncs it. A record that cannot be parsed, or whose
// file is gone, is Done so it does not block later starts; other errors are Retry.
Outcome undoInPlace(Fields& f, QStringList& log) {
    QByteArray target;
    std::uint64_t device = 0, inode = 0, oldSize = 0, count = 0;
    if (!f.bytes(target) || !f.number(device) || !f.number(inode) || !f.number(oldSize) || !f.number(count, 4)) {
        log << QStringLiteral("Removed an unreadable edit journal record");
        return Outcome::Done;
    }
    std::vector<JournalRegion> regions;
    for (std::uint64_t i = 0; i < count; ++i) {
        JournalRegion r;
        std::uint64_t offset = 0;
        // Each region must lie within the old size: with oldSize 100, offset 90 and 20 old bytes,
        // 20 > 10 rejects the record.
        if (!f.number(offset) || !f.bytes(r.oldBytes) || offset > oldSize ||
            r.oldBytes.size() > static_cast<qsizetype>(oldSize - offset)) {
            log << QStringLiteral("Removed an unreadable edit journal record for %1").arg(shown(target));
            return Outcome::Done;
        }
        r.offset = static_cast<std::int64_t>(offset);
        regions.push_back(std::move(r));
    }
    // All regions are checked before the file is touched, so a bad record changes nothing.
    const int fd = openSameInode(target, device, inode);
    if (fd < 0) {
        if (errno == ENOENT || errno == ESTALE || errno == ELOOP) {
            log << QStringLiteral("An interrupted write to %1 was not undone: the file is no longer there")
                       .arg(shown(target));
            return Outcome::Done;
        }
        log << QStringLiteral("An interrupted write to %1 could not be undone yet: %2").arg(shown(target), errnoText(errno));
        return Outcome::Retry;
    }
    bool ok = true;
    // After the first failure the remaining regions are skipped.
    for (const JournalRegion& r : regions)
        ok = ok && writeFully(fd, r.oldBytes.constData(), r.oldBytes.size(), r.offset);
    // Cuts back a write that grew the file; regions that were cut off were written back above, so
    // the file ends exactly oldSize long.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0;
    ok = ok && ::fsync(fd) == 0;
    // Taken before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        log << QStringLiteral("An interrupted write to %1 could not be undone yet: %2").arg(shown(target), errnoText(err));
        return Outcome::Retry;
    }
    log << QStringLiteral("Undid an interrupted tag write: %1 holds its old tags").arg(shown(target));
    return Outcome::Done;
}

// The temporary already holds the whole new content, so the copy is redone from offset 0 into the
// same inode, the file is cut to the copied length and synced, and the temporary is removed;
// repeating it all is right however far the killed run got.
Outcome completeCopy(Fields& f, QStringList& log) {
    QByteArray temp, target;
    std::uint64_t device = 0, inode = 0;
    if (!f.bytes(temp) || !f.bytes(target) || !f.number(device) || !f.number(inode)) {
        log << QStringLiteral("Removed an unreadable edit journal record");
        return Outcome::Done;
    }
    const int in = ::open(temp.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return Outcome::Done; // the copy had finished and the temporary was removed
    const int out = openSameInode(target, device, inode);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        // With the target gone there is nothing to complete; its temporary is removed so it does
        // not linger.
        if (err == ENOENT || err == ESTALE || err == ELOOP) {
            log << QStringLiteral("An interrupted write to %1 was not completed: the file is no longer there")
                       .arg(shown(target));
            removeTemporary(temp, log);
            return Outcome::Done;
        }
        log << QStringLiteral("An interrupted write to %1 could not be completed yet: %2").arg(shown(target), errnoText(err));
        return Outcome::Retry;
    }
    std::int64_t pos = 0;
    bool ok = true;
    // Copies in 1 MiB blocks at the same offsets in both files.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::pread(in, block.data(), static_cast<std::size_t>(block.size()), static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!writeFully(out, block.constData(), got, pos)) {
            ok = false;
            break;
        }
        pos += got;
    }
    // The truncate drops the original's tail when the new content is shorter.
    ok = ok && ::ftruncate(out, static_cast<off_t>(pos)) == 0 && ::fsync(out) == 0;
    const int err = errno;
    ::close(in);
    ::close(out);
    if (!ok) {
        log << QStringLiteral("An interrupted write to %1 could not be completed yet: %2").arg(shown(target), errnoText(err));
        return Outcome::Retry;
    }
    log << QStringLiteral("Completed an interrupted write: %1 holds its new content").arg(shown(target));
    removeTemporary(temp, log);
    return Outcome::Done;
}

} // namespace

// ------------------------------------------------------------ test hook

namespace crashtest {

// Counting starts again, and the process dies at the `step`-th writeStep; 0 disarms it.
void killAtStep(int step) {
    g_steps = 0;
    g_killAt = step;
}

int stepsPassed() {
    return g_steps;
}

} // namespace crashtest

// Called after a record's bytes are written, after the record and its folder are synced, and after
// a record is dropped; with a kill armed, the numbered call raises SIGKILL, which cannot be
// caught, so a test can stop the process between these steps.
void writeStep() {
    const int n = ++g_steps;
    const int at = g_killAt.load();
    if (at > 0 && n >= at)
        ::raise(SIGKILL);
}

// ------------------------------------------------------------ folder

void setJournalFolder(const QString& folder) {
    // Guarded because any thread may read the setting through journalFolder.
    QMutexLocker lock(&folderLock());
    folderSetting() = folder;
    // The tag modules loaded at run time carry their own copy of this code:
    // they find the folder here.
    qputenv(kFolderVariable, nativePath(folder));
}

// Where records go, first found: the folder set in this process, the inherited environment
// variable, XDG_DATA_HOME when absolute, else ~/.local/share; the last two get /korvalune/journal
// appended, so XDG_DATA_HOME=/d gives /d/korvalune/journal.
QString journalFolder() {
    {
        QMutexLocker lock(&folderLock());
        if (!folderSetting().isEmpty())
            return folderSetting();
    }
    const QByteArray inherited = qgetenv(kFolderVariable);
    if (!inherited.isEmpty())
        return pathFromNative(inherited);
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/korvalune/journal");
}

// ------------------------------------------------------------ records

JournalRecord::~JournalRecord() {
    // A record still held at destruction is removed; keepForRecovery must come first to leave it
    // for the next start.
    drop();
}

// Drops any record this object held first, so it holds at most one. The file is created
// exclusively under a fresh name, locked, written, and synced with its folder before the caller
// may touch the user's file; any failure removes it and leaves the reason in m_error.
bool JournalRecord::store(const QByteArray& body) {
    drop();
    m_error.clear();
    const QByteArray folder = nativePath(journalFolder());
    if (!makeFolder(folder)) {
        m_error = QStringLiteral("The edit journal folder %1 cannot be made: %2").arg(shown(folder), errnoText(errno));
        return false;
    }
    // The CRC covers magic and body and follows them: a 10-byte body gives a record of 4 + 10 + 4
    // = 18 bytes.
    QByteArray record = QByteArray(kMagic, 4) + body;
    putNumber(record, crc32(record.constData(), static_cast<std::size_t>(record.size())), 4);
    static constexpr char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    QByteArray path;
    // Up to 100 names are tried; only a name collision (EEXIST) tries another, any other error
    // ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The process id keeps the names of different processes apart; ten random letters or
        // digits keep those of one process apart.
        QByteArray name = QByteArray::number(::getpid()) + '-';
        for (int i = 0; i < 10; ++i)
            name += alnum[QRandomGenerator::global()->bounded(int(sizeof alnum - 1))];
        path = folder + '/' + name + kSuffix;
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_error = QStringLiteral("The edit journal in %1 cannot take a record: %2").arg(shown(folder), errnoText(errno));
        return false;
    }
    // Locked before anything is in it: recovery never reads a live record.
    if (::flock(fd, LOCK_EX) != 0 || !writeFully(fd, record.constData(), record.size(), 0)) {
        m_error = QStringLiteral("The edit journal in %1 cannot take a record: %2").arg(shown(folder), errnoText(errno));
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    writeStep();
    // Syncing the folder makes the new name durable, not only the bytes; without it a power cut
    // could lose the record while the change to the user's file survives.
    if (::fsync(fd) != 0 || !syncFolderOf(path)) {
        m_error = QStringLiteral("The edit journal in %1 cannot take a record: %2").arg(shown(folder), errnoText(errno));
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    writeStep();
    // The descriptor stays open so the lock is held until drop or keepForRecovery.
    m_fd = fd;
    m_path = path;
    return true;
}

bool JournalRecord::temporary(const QByteArray& tempPath) {
    QByteArray body(1, char(Temporary));
    putBytes(body, tempPath);
    return store(body);
}

namespace {
// One file's in-place fields in the order undoInPlace reads them: target path, device, inode, old
// size (eight bytes each), a four-byte region count, then each region's offset and old bytes.
void putInPlaceFields(QByteArray& body, const QByteArray& target, std::uint64_t device, std::uint64_t inode,
                      std::int64_t oldSize, const std::vector<JournalRegion>& regions) {
    putBytes(body, target);
    putNumber(body, device);
    putNumber(body, inode);
    putNumber(body, static_cast<std::uint64_t>(oldSize));
    putNumber(body, regions.size(), 4);
    for (const JournalRegion& r : regions) {
        putNumber(body, static_cast<std::uint64_t>(r.offset));
        putBytes(body, r.oldBytes);
    }
}
} // namespace

bool JournalRecord::inPlace(const QByteArray& target, std::uint64_t device, std::uint64_t inode, std::int64_t oldSize,
                            const std::vector<JournalRegion>& regions) {
    QByteArray body(1, char(InPlace));
    putInPlaceFields(body, target, device, inode, oldSize, regions);
    return store(body);
}

// A four-byte file count, then each file's in-place fields; recovery undoes every file listed.
bool JournalRecord::inPlaceGroup(const std::vector<JournalFileRegions>& files) {
    QByteArray body(1, char(InPlaceGroup));
    putNumber(body, files.size(), 4);
    for (const JournalFileRegions& f : files)
        putInPlaceFields(body, f.target, f.device, f.inode, f.oldSize, f.regions);
    return store(body);
}

// Fields in the order completeCopy reads them: temporary path, target path, device, inode.
bool JournalRecord::copyInto(const QByteArray& tempPath, const QByteArray& target, std::uint64_t device,
                             std::uint64_t inode) {
    QByteArray body(1, char(CopyInto));
    putBytes(body, tempPath);
    putBytes(body, target);
    putNumber(body, device);
    putNumber(body, inode);
    return store(body);
}

// Unlinks while the lock is still held, so a recovery that opened the record earlier sees a link
// count of zero and skips it; nothing happens when no record is held.
void JournalRecord::drop() noexcept {
    if (m_fd < 0)
        return;
    ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    writeStep();
}

// Closes without removing, which releases the lock so the next start's recovery undoes or
// completes the change.
void JournalRecord::keepForRecovery() noexcept {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

// ------------------------------------------------------------ recovery

QStringList recoverInterruptedWrites() {
    // One line per action taken, for people; a missing folder means nothing to recover.
    QStringList log;
    const QByteArray folder = nativePath(journalFolder());
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return log;
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.endsWith(kSuffix))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting by name gives a repeatable order, not the order the records were written.
    std::sort(names.begin(), names.end());

    // A record kept open, with its lock, until finish decides what happens to it.
    struct Held {
        int fd;
        QByteArray path;
        QByteArray body;
    };
    std::vector<Held> temporaries;
    // Done deletes the record; in either case closing releases the lock.
    auto finish = [&](Held& h, Outcome o) {
        if (o == Outcome::Done)
            ::unlink(h.path.constData());
        ::close(h.fd);
    };
    // Writes are undone or completed first; the temporary files they name
    // are removed after.
    for (const QByteArray& name : names) {
        Held h{-1, folder + '/' + name, {}};
        h.fd = ::open(h.path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (h.fd < 0)
            continue;
        struct stat st {};
        // A live writer holds its record locked; a record removed since the
        // listing has no link left.
        if (::flock(h.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(h.fd, &st) != 0 || st.st_nlink == 0 ||
            !S_ISREG(st.st_mode) || st.st_size > kMaxRecord) {
            ::close(h.fd);
            continue;
        }
        // A read that ends early leaves a shorter record, which then fails the checks below.
        QByteArray data(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        qint64 got = 0;
        while (got < st.st_size) {
            const ssize_t n = ::pread(h.fd, data.data() + got, static_cast<std::size_t>(st.st_size - got), got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(static_cast<qsizetype>(got));
        // Magic (4), kind (1) and CRC (4) make at least 9 bytes; the CRC is read little-endian
        // from the last four bytes and computed over all the bytes before them.
        if (data.size() < 9 || std::memcmp(data.constData(), kMagic, 4) != 0 ||
            crc32(data.constData(), static_cast<std::size_t>(data.size() - 4)) !=
                [&] {
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i)
                        v |= std::uint32_t(static_cast<unsigned char>(data[data.size() - 4 + i])) << (8 * i);
                    return v;
                }()) {
            // Cut short while it was written: its write never began.
            finish(h, Outcome::Done);
            continue;
        }
        // Without magic and CRC: for an 18-byte record, bytes 4 to 13.
        h.body = data.mid(4, data.size() - 8);
        // A kind not handled below is removed without acting.
        const auto kind = static_cast<unsigned char>(h.body[0]);
        const QByteArray fields = h.body.mid(1);
        Fields f(fields);
        // Handled after the loop: a copy-into write's temporary is also named by such a record,
        // and removing it first would make completeCopy find no temporary and take the copy as
        // finished.
        if (kind == Temporary) {
            temporaries.push_back(std::move(h));
            continue;
        }
        if (kind == InPlace) {
            finish(h, undoInPlace(f, log));
        } else if (kind == InPlaceGroup) {
            std::uint64_t count = 0;
            Outcome all = Outcome::Done;
            // An unreadable count leaves `all` Done, so the record is removed.
            if (f.number(count, 4)) {
                // Every file of the group, also after one that must wait.
                for (std::uint64_t i = 0; i < count && !f.atEnd(); ++i)
                    if (undoInPlace(f, log) == Outcome::Retry)
                        all = Outcome::Retry;
            }
            finish(h, all);
        }
        else if (kind == CopyInto)
            finish(h, completeCopy(f, log));
        else
            finish(h, Outcome::Done);
    }
    // The file is removed only when its name has the temporary pattern; the record goes in any
    // case.
    for (Held& h : temporaries) {
        const QByteArray fields = h.body.mid(1);
        Fields f(fields);
        QByteArray temp;
        if (f.bytes(temp))
            removeTemporary(temp, log);
        finish(h, Outcome::Done);
    }
    return log;
}

} // namespace kv::platform
