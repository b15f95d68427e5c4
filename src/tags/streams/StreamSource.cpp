/*
 * Implements the readers behind readAt. MemorySource copies from a buffer it holds. BlockSource
 * serves a head and a tail block, with an optional fallback callback. FileSource opens a regular
 * file (a POSIX descriptor on Unix, QFile elsewhere) and caches a head block and a tail block,
 * each loaded on first need. Every readAt returns the number of bytes copied, which is short or 0
 * past the end, so callers must check the count. StreamSource::read wraps readAt into a vector.
 */
#include "tags/streams/StreamSource.h"

#include "platform/NativePath.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define KV_STREAMS_POSIX 1
#endif

namespace kv::tags {

// Clamps `n` to size() minus `offset` before allocating, then shrinks the vector to what readAt
// delivered.
std::vector<std::byte> StreamSource::read(std::uint64_t offset, std::size_t n) {
    const std::uint64_t total = size();
    if (offset >= total)
        return {};
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - offset));
    std::vector<std::byte> out(n);
    out.resize(readAt(offset, out.data(), n));
    return out;
}

std::size_t MemorySource::readAt(std::uint64_t offset, void* out, std::size_t n) {
    if (offset >= m_data.size() || n == 0)
        return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_data.size() - offset));
    std::memcpy(out, m_data.data() + offset, n);
    return n;
}

// A read that lies wholly in the head or wholly in the tail is one copy. Anything else goes to the
// fallback when one is set.
std::size_t BlockSource::readAt(std::uint64_t offset, void* out, std::size_t n) {
    if (offset >= m_size || n == 0)
        return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_size - offset));
    const std::uint64_t end = offset + n;
    if (end <= m_head.size()) {
        std::memcpy(out, m_head.data() + offset, n);
        return n;
    }
    if (offset >= m_tailOffset && end - m_tailOffset <= m_tail.size()) {
        std::memcpy(out, m_tail.data() + (offset - m_tailOffset), n);
        return n;
    }
    if (m_fallback)
        return m_fallback(offset, out, n);
    // Without the file: what the blocks hold from `offset` on, without a gap.
    if (offset < m_head.size()) {
        // Example with head = 4096 bytes and the tail at 4096 holding 1000: a 200-byte read at
        // 4050 copies 46 from the head, then min(154, 1000) = 154 from the tail.
        std::size_t got = static_cast<std::size_t>(m_head.size() - offset);
        std::memcpy(out, m_head.data() + offset, got);
        // The tail may continue the head directly.
        if (m_tailOffset <= m_head.size() && m_tailOffset + m_tail.size() > m_head.size()) {
            const std::size_t more = static_cast<std::size_t>(
                std::min<std::uint64_t>(n - got, m_tailOffset + m_tail.size() - m_head.size()));
            std::memcpy(static_cast<std::byte*>(out) + got, m_tail.data() + (m_head.size() - m_tailOffset), more);
            got += more;
        }
        return got;
    }
    // A read that starts in the tail but runs past it gets only the rest of the tail.
    if (offset >= m_tailOffset && offset - m_tailOffset < m_tail.size()) {
        const std::size_t got = static_cast<std::size_t>(m_tail.size() - (offset - m_tailOffset));
        std::memcpy(out, m_tail.data() + (offset - m_tailOffset), got);
        return got;
    }
    return 0;
}

FileSource::~FileSource() { close(); }

// Closes first, so reopening releases the previous file and its cached blocks.
bool FileSource::open(const QString& fileName) {
    close();
#ifdef KV_STREAMS_POSIX
    const QByteArray path = platform::nativePath(fileName);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Directories, devices and pipes are rejected, so st_size is a real file length.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(st.st_size);
    return true;
#else
    auto* f = new QFile(fileName);
    if (!f->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        delete f;
        return false;
    }
    m_file = f;
    m_size = static_cast<std::uint64_t>(f->size());
    return true;
#endif
}

void FileSource::close() noexcept {
#ifdef KV_STREAMS_POSIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    // Runs on every platform; on Unix m_file stays null and the delete does nothing. Clearing the
    // blocks makes the next open reload them.
    delete static_cast<QFile*>(m_file);
    m_file = nullptr;
    m_fd = -1;
    m_size = 0;
    m_head.clear();
    m_tail.clear();
    m_headLoaded = m_tailLoaded = false;
    m_headStart = m_tailStart = 0;
}

std::size_t FileSource::rawRead(std::uint64_t offset, void* out, std::size_t n) {
    std::size_t done = 0;
#ifdef KV_STREAMS_POSIX
    if (m_fd < 0)
        return 0;
    // pread may return fewer bytes than asked, so the loop continues. EINTR is retried, and end of
    // file or an error stops with what was read.
    while (done < n) {
        const ssize_t r = ::pread(m_fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
#else
    auto* f = static_cast<QFile*>(m_file);
    if (!f || !f->seek(static_cast<qint64>(offset)))
        return 0;
    const qint64 r = f->read(static_cast<char*>(out), static_cast<qint64>(n));
    done = r > 0 ? static_cast<std::size_t>(r) : 0;
#endif
    return done;
}

// The block shrinks to the bytes actually read, so from() later refuses ranges past a short read.
// The function always returns true.
bool FileSource::fill(std::vector<std::byte>& block, std::uint64_t& blockStart, std::uint64_t start, std::size_t n) {
    block.resize(n);
    blockStart = start;
    block.resize(rawRead(start, block.data(), n));
    return true;
}

std::size_t FileSource::readAt(std::uint64_t offset, void* out, std::size_t n) {
    if (!isOpen() || n == 0 || offset >= m_size)
        return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_size - offset));
    const std::uint64_t end = offset + n;

    auto from = [&](const std::vector<std::byte>& block, std::uint64_t start) -> std::size_t {
        if (offset < start || end > start + block.size())
            return 0;
        std::memcpy(out, block.data() + (offset - start), n);
        return n;
    };

    // The head block: everything that starts inside the first HeadBlock bytes
    // and ends there too.
    if (end <= HeadBlock) {
        if (!m_headLoaded) {
            fill(m_head, m_headStart, 0, static_cast<std::size_t>(std::min<std::uint64_t>(HeadBlock, m_size)));
            m_headLoaded = true;
        }
        if (std::size_t got = from(m_head, m_headStart))
            return got;
    }
    // The tail block (the tags at the end of the file).
    if (m_size > HeadBlock && offset >= (m_size > TailBlock ? m_size - TailBlock : 0)) {
        if (!m_tailLoaded) {
            const std::uint64_t start = m_size > TailBlock ? m_size - TailBlock : 0;
            fill(m_tail, m_tailStart, start, static_cast<std::size_t>(m_size - start));
            m_tailLoaded = true;
        }
        if (std::size_t got = from(m_tail, m_tailStart))
            return got;
    }
    if (m_headLoaded)
        if (std::size_t got = from(m_head, m_headStart))
            return got;
    // Anything neither block holds goes straight to the file, uncached.
    return rawRead(offset, out, n);
}

} // namespace kv::tags
