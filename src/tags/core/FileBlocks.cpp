/*
 * Keeps an open descriptor to a regular file plus two cached byte blocks: the head, extended over
 * an announced ID3v2 tag, and the tail, extended over an APE tag with or without an ID3v1 tag
 * behind it, so tag parsers read those regions without more I/O. openHandle opens and takes the
 * status; readBlocks, or a handover from another TagFileBlocks, fills the blocks; readAt, viewAt
 * and readInto serve from a block when the whole range lies inside one and fall back to pread
 * otherwise. After the caller writes or truncates, noteWritten and noteTruncated keep blocks and
 * size mirroring the file, and the statx stamp lets unchangedOnDisk notice outside changes.
 */
#include "tags/core/FileBlocks.h"

#include "platform/AtomicReplace.h"

#include "platform/NativePath.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::tags {

namespace {

// Milliseconds as Qt computes them from a file time.
template <typename T>
qint64 msecsOf(const T& t) {
    // Nanoseconds are cut to whole milliseconds: 1 s and 999999999 ns give 1999.
    return static_cast<qint64>(t.tv_sec) * 1000 + static_cast<qint64>(t.tv_nsec) / 1000000;
}

template <typename T>
std::int64_t nanosOf(const T& t) {
    // Full resolution, so stamps compare exactly.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

QDateTime utcOrInvalid(qint64 ms) {
    // 0 stands for a time statx did not return (takeStatus stores 0 then) and maps to an invalid
    // time.
    return ms ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime();
}

// Size of the ID3v2 tag announced by the first 10 bytes; 0 when none.
std::int64_t id3v2Announced(const QByteArray& head) {
    if (head.size() < 10 || !head.startsWith("ID3"))
        return 0;
    const auto u = [&](int i) { return static_cast<std::uint8_t>(head[i]); };
    // Bytes 6 to 9 carry seven bits each; a set top bit means no valid header, so no size is
    // announced.
    if ((u(6) | u(7) | u(8) | u(9)) & 0x80)
        return 0;
    // Example: 00 00 02 01 gives 2·128 + 1 = 257, plus the 10-byte header 267, plus 10 more (277)
    // when flag 0x10 of byte 5 announces a footer.
    std::int64_t size = (std::int64_t{u(6)} << 21) | (std::int64_t{u(7)} << 14) | (std::int64_t{u(8)} << 7) | u(9);
    size += 10;
    if (u(5) & 0x10)
        size += 10;
    return size;
}

// Size of the APE tag whose footer ends at `end` of `block` (items and footer,
// header included when flagged); 0 when there is none.
std::int64_t apeAnnounced(const QByteArray& block, std::int64_t end) {
    if (end < 32 || end > block.size())
        return 0;
    const char* f = block.constData() + end - 32;
    if (std::memcmp(f, "APETAGEX", 8) != 0)
        return 0;
    const auto le32 = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[i])) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[i + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[i + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[i + 3])) << 24;
    };
    // The 32-byte footer starts "APETAGEX"; its little-endian size at offset 12 is taken as is,
    // and 32 is added when bit 31 of the flags at offset 20 marks a header.
    const std::int64_t size = le32(12);
    return size + ((le32(20) & 0x80000000u) ? 32 : 0);
}

} // namespace

TagFileBlocks::~TagFileBlocks() { close(); }

// Every cached field is reset, so a reused object starts empty.
void TagFileBlocks::close() noexcept {
    releaseHandle();
    m_writable = false;
    m_stamp = {};
    m_size = 0;
    m_mtimeMs = m_btimeMs = m_ctimeMs = 0;
    m_head.clear();
    m_tail.clear();
    m_tailStart = 0;
}

void TagFileBlocks::releaseHandle() noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TagFileBlocks::openHandle(const QString& fileName, bool forEdit) {
    close();
    if (fileName.isEmpty())
        return false;
    const QByteArray path = platform::nativePath(fileName);
    const auto openAs = [&path](int mode) {
        // The open is retried while a signal interrupts it.
        int fd;
        do {
            // Non-blocking, so that a FIFO given by name does not hang the open.
            fd = ::open(path.constData(), mode | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    int fd = forEdit ? openAs(O_RDWR) : -1;
    m_writable = fd >= 0;
    // Falls back to read-only when not editing, or when read-write failed for a permission or
    // read-only reason; any other error, such as a missing file, ends the open.
    if (fd < 0 && (!forEdit || errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
        fd = openAs(O_RDONLY);
    if (fd < 0)
        return false;
    m_fd = fd;
    // A write to this file still waiting in a write group reaches it first.
    platform::settleQueuedWrite(fd);
    // Only regular files pass; a FIFO or directory is closed again here.
    if (!takeStatus()) {
        close();
        return false;
    }
    // A file without any write permission counts as read-only, also for a
    // user who could write it all the same (the user marked it so).
    if (m_writable && !(m_mode & 0222))
        m_writable = false;
    return true;
}

bool TagFileBlocks::takeStatus() {
    // The status of the descriptor itself (empty path with AT_EMPTY_PATH), so it describes the
    // opened file even if the name now leads elsewhere.
    struct statx sx {};
    if (::statx(m_fd, "", AT_EMPTY_PATH,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) != 0 ||
        !S_ISREG(sx.stx_mode))
        return false;
    m_mode = sx.stx_mode;
    m_size = static_cast<std::int64_t>(sx.stx_size);
    m_mtimeMs = (sx.stx_mask & STATX_MTIME) ? msecsOf(sx.stx_mtime) : 0;
    m_ctimeMs = (sx.stx_mask & STATX_CTIME) ? msecsOf(sx.stx_ctime) : 0;
    m_btimeMs = (sx.stx_mask & STATX_BTIME) ? msecsOf(sx.stx_btime) : 0;
    // Major and minor device numbers packed into one value for comparison.
    m_stamp.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    m_stamp.inode = sx.stx_ino;
    m_stamp.size = m_size;
    m_stamp.mtimeNs = nanosOf(sx.stx_mtime);
    m_stamp.ctimeNs = nanosOf(sx.stx_ctime);
    return true;
}

bool TagFileBlocks::open(const QString& fileName) {
    if (!openHandle(fileName, false))
        return false;
    readBlocks();
    return true;
}

bool TagFileBlocks::openForEdit(const QString& fileName, TagFileBlocks* known) {
    if (!openHandle(fileName, true))
        return false;
    // A different object whose stamp (device, inode, size, times) matches the file just opened
    // hands over its blocks and is closed, saving a second read.
    if (known && known != this && known->m_stamp == m_stamp && known->m_size == m_size) {
        m_head = std::move(known->m_head);
        m_tail = std::move(known->m_tail);
        m_tailStart = known->m_tailStart;
        known->close();
    } else {
        readBlocks();
    }
    return true;
}

void TagFileBlocks::readBlocks() {
    // The head, longer when the ID3v2 tag says so.
    m_head = rawRead(0, std::min(HeadBlock, m_size));
    if (const std::int64_t v2 = id3v2Announced(m_head)) {
        const std::int64_t want = std::min({v2 + HeadExtra, MaxHead, m_size});
        // Extends only after a complete first read, up to the tag plus HeadExtra, capped by
        // MaxHead and the file size.
        if (want > m_head.size() && m_head.size() == std::min(HeadBlock, m_size))
            m_head += rawRead(m_head.size(), want - m_head.size());
    }
    // The tail, unless the head holds the whole file; longer when the APE
    // footer (before an ID3v1 tag or not) says so.
    if (m_head.size() < m_size) {
        // The tail never starts before the head ends, so the blocks never overlap.
        m_tailStart = std::max<std::int64_t>(m_head.size(), m_size - TailBlock);
        m_tail = rawRead(m_tailStart, m_size - m_tailStart);
        if (m_tail.size() == m_size - m_tailStart) {
            std::int64_t ape = apeAnnounced(m_tail, m_tail.size());
            // An ID3v1 tag fills the last 128 bytes and begins "TAG"; the APE footer is then
            // looked for just before it and its reach grows by 128.
            if (!ape && m_tail.size() >= 128 && std::memcmp(m_tail.constData() + m_tail.size() - 128, "TAG", 3) == 0)
                ape = apeAnnounced(m_tail, m_tail.size() - 128) + 128;
            // Example: a 10,000,000-byte file with 5,000 APE bytes wants its tail from 9,994,968
            // (tag plus 32), unless MaxTail or the head's end limits it.
            const std::int64_t start = std::max<std::int64_t>({m_head.size(), m_size - std::min(ape + 32, MaxTail)});
            // The tail grows only by a complete read, so it stays one contiguous run up to the
            // end.
            if (ape && start < m_tailStart) {
                const QByteArray more = rawRead(start, m_tailStart - start);
                if (more.size() == m_tailStart - start) {
                    m_tail.prepend(more);
                    m_tailStart = start;
                }
            }
        } else {
            // A short tail read leaves no tail; tailStart at the file size marks its absence, and
            // reads there go to disk.
            m_tail.clear();
            m_tailStart = m_size;
        }
    }
}

// Any change to device, inode, size, mtime or ctime since the last status means the file changed.
bool TagFileBlocks::unchangedOnDisk() const {
    if (m_fd < 0)
        return false;
    struct statx sx {};
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME, &sx) != 0)
        return false;
    Stamp now;
    now.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    now.inode = sx.stx_ino;
    now.size = static_cast<std::int64_t>(sx.stx_size);
    now.mtimeNs = nanosOf(sx.stx_mtime);
    now.ctimeNs = nanosOf(sx.stx_ctime);
    return now == m_stamp;
}

// The name is resolved again, following links, and compared by device and inode only: it says
// whether the name still leads to the open file.
bool TagFileBlocks::nameLeadsHere(const QString& fileName) const {
    if (m_fd < 0 || fileName.isEmpty())
        return false;
    const QByteArray path = platform::nativePath(fileName);
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_INO, &sx) != 0)
        return false;
    const std::uint64_t device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    return device == m_stamp.device && sx.stx_ino == m_stamp.inode;
}

// Refreshes mode, size, times and stamp; the blocks are not reread.
bool TagFileBlocks::restat() {
    return m_fd >= 0 && takeStatus();
}

// Example: head 0..4096 holding a 4,096-byte file with no tail, 100 bytes written at 4090: 6 bytes
// are patched in, 94 appended, and the size becomes 4190.
void TagFileBlocks::noteWritten(std::int64_t offset, const QByteArray& bytes) {
    if (offset < 0 || bytes.isEmpty())
        return;
    const std::int64_t end = offset + bytes.size();
    // A block [start, start + block.size()) takes the overlapping bytes; one
    // that held the file up to its end takes what the write added behind it.
    const auto patch = [&](QByteArray& block, std::int64_t start, bool reachesEnd) {
        const std::int64_t blockEnd = start + block.size();
        const std::int64_t from = std::max(offset, start);
        const std::int64_t to = std::min(end, blockEnd);
        if (from < to)
            std::memcpy(block.data() + (from - start), bytes.constData() + (from - offset),
                        static_cast<std::size_t>(to - from));
        if (reachesEnd && end > blockEnd && offset <= blockEnd)
            block.append(bytes.constData() + (blockEnd - offset), static_cast<qsizetype>(end - blockEnd));
    };
    // Only a head holding the whole file, with no tail, grows with bytes written past its end.
    const bool headIsFile = m_head.size() >= m_size;
    patch(m_head, 0, headIsFile && m_tail.isEmpty());
    if (!m_tail.isEmpty())
        patch(m_tail, m_tailStart, true);
    // A write never shrinks the recorded size.
    m_size = std::max(m_size, end);
}

void TagFileBlocks::noteTruncated(std::int64_t size) {
    if (size < 0)
        return;
    if (m_head.size() > size)
        m_head.truncate(static_cast<qsizetype>(size));
    if (m_tailStart >= size) {
        m_tail.clear();
        // With no tail, tailStart is 0 when the head holds the whole new file, else the new size.
        m_tailStart = m_head.size() >= size ? 0 : size;
    } else if (m_tailStart + m_tail.size() > size) {
        m_tail.truncate(static_cast<qsizetype>(size - m_tailStart));
    }
    m_size = size;
}

// A write still waiting in a write group: size and time follow the queued state, while the stamp
// is cleared.
void TagFileBlocks::noteQueued(std::int64_t size, std::int64_t mtimeMs) {
    m_size = size;
    m_mtimeMs = mtimeMs;
    // Not a state the file was seen in: never taken for one.
    m_stamp = Stamp{};
}

// Whether a write at `offset` can be mirrored in the blocks: inside the head, anywhere in a tail
// (which reaches the end), or at most at the end of a head that is the whole file.
bool TagFileBlocks::holds(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || length < 0)
        return false;
    if (offset + length <= m_head.size())
        return true;
    // A tail block (or a head holding the whole file) reaches the end and
    // grows with what is written behind it.
    if (!m_tail.isEmpty())
        return offset >= m_tailStart;
    return m_head.size() >= m_size && offset <= m_head.size();
}

QDateTime TagFileBlocks::lastModified() const { return utcOrInvalid(m_mtimeMs); }

// Birth time when known, else status-change time, in local time; with neither, the current time.
QDateTime TagFileBlocks::creationTime() const {
    QDateTime t = utcOrInvalid(m_btimeMs);
    if (!t.isValid())
        t = utcOrInvalid(m_ctimeMs);
    return t.isValid() ? t.toLocalTime() : QDateTime::currentDateTime();
}

// Repeats pread until `length` bytes, retrying on interruption and stopping at end of file or
// error; the result is cut to what was read, so a shorter array means the read fell short.
QByteArray TagFileBlocks::rawRead(std::int64_t offset, std::int64_t length) const {
    if (m_fd < 0 || offset < 0 || length <= 0)
        return {};
    QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t r = ::pread(m_fd, out.data() + done, static_cast<std::size_t>(length - done),
                                  static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
    }
    out.truncate(static_cast<qsizetype>(done));
    return out;
}

// Clamped to the file size; served from a block only when the whole range lies in one, otherwise
// read from disk, so fewer bytes than asked may come back.
std::size_t TagFileBlocks::readInto(std::int64_t offset, void* out, std::size_t n) const {
    if (m_fd < 0 || offset < 0 || offset >= m_size || n == 0)
        return 0;
    const std::int64_t len = std::min<std::int64_t>(static_cast<std::int64_t>(n), m_size - offset);
    const std::int64_t end = offset + len;
    if (end <= m_head.size()) {
        std::memcpy(out, m_head.constData() + offset, static_cast<std::size_t>(len));
        return static_cast<std::size_t>(len);
    }
    if (offset >= m_tailStart && end <= m_tailStart + m_tail.size()) {
        std::memcpy(out, m_tail.constData() + (offset - m_tailStart), static_cast<std::size_t>(len));
        return static_cast<std::size_t>(len);
    }
    const QByteArray b = rawRead(offset, len);
    std::memcpy(out, b.constData(), static_cast<std::size_t>(b.size()));
    return static_cast<std::size_t>(b.size());
}

QByteArray TagFileBlocks::bytesAt(std::int64_t offset, std::int64_t length, bool view) const {
    if (m_fd < 0 || offset < 0 || length <= 0 || offset >= m_size)
        return {};
    const std::int64_t len = std::min(length, m_size - offset);
    const std::int64_t end = offset + len;
    const QByteArray* block = nullptr;
    std::int64_t at = offset;
    if (end <= m_head.size()) {
        block = &m_head;
    } else if (offset >= m_tailStart && end <= m_tailStart + m_tail.size()) {
        block = &m_tail;
        at = offset - m_tailStart;
    }
    if (!block)
        return rawRead(offset, len);
    // fromRawData does not copy: the view points into the block and is only good until that block
    // changes or the object closes.
    if (view)
        return QByteArray::fromRawData(block->constData() + at, static_cast<qsizetype>(len));
    return block->mid(static_cast<qsizetype>(at), static_cast<qsizetype>(len));
}

QByteArray TagFileBlocks::viewAt(std::int64_t offset, std::int64_t length) const {
    return bytesAt(offset, length, true);
}

// An owned copy, unlike viewAt.
QByteArray TagFileBlocks::readAt(std::int64_t offset, std::int64_t length) const {
    return bytesAt(offset, length, false);
}

} // namespace kv::tags
