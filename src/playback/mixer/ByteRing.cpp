/*
 * Single-writer, single-reader byte ring whose two 64-bit counters only grow; their difference is
 * the queued amount and each modulo the size is an offset. Each side loads its own counter relaxed
 * and publishes it with a release store that the other side's acquire load pairs with, so written
 * bytes are visible before they count as queued and freed space is not refilled before it was
 * copied out.
 */
#include "playback/mixer/ByteRing.h"

#include <algorithm>
#include <cstring>

namespace kv::playback {

void ByteRing::allocate(std::size_t bytes) {
    m_buf.assign(bytes, 0);
    reset();
}

void ByteRing::release() {
    m_buf.clear();
    m_buf.shrink_to_fit();
    reset();
}

void ByteRing::reset() {
    m_written.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
}

std::size_t ByteRing::freeSpace() const {
    const std::uint64_t w = m_written.load(std::memory_order_relaxed);
    const std::uint64_t r = m_read.load(std::memory_order_acquire);
    return m_buf.size() - static_cast<std::size_t>(w - r);
}

std::size_t ByteRing::queued() const {
    const std::uint64_t w = m_written.load(std::memory_order_acquire);
    const std::uint64_t r = m_read.load(std::memory_order_acquire);
    return static_cast<std::size_t>(w - r);
}

void ByteRing::write(const std::uint8_t* data, std::size_t n) {
    if (n == 0 || m_buf.empty())
        return;
    const std::uint64_t w = m_written.load(std::memory_order_relaxed);
    const std::size_t off = static_cast<std::size_t>(w % m_buf.size());
    // Example: size 8, offset 6, 5 free: n=5 is cut to 2, up to the ring's end.
    n = std::min({n, m_buf.size() - off, freeSpace()});
    std::memcpy(m_buf.data() + off, data, n);
    m_written.store(w + n, std::memory_order_release);
}

std::size_t ByteRing::read(std::uint8_t* out, std::size_t n) {
    if (m_buf.empty())
        return 0;
    const std::uint64_t r = m_read.load(std::memory_order_relaxed);
    const std::uint64_t w = m_written.load(std::memory_order_acquire);
    const std::size_t avail = static_cast<std::size_t>(w - r);
    n = std::min(n, avail);
    const std::size_t off = static_cast<std::size_t>(r % m_buf.size());
    // Example: size 8, r 6, w 11: 2 bytes from offset 6, then 3 from offset 0.
    const std::size_t first = std::min(n, m_buf.size() - off);
    std::memcpy(out, m_buf.data() + off, first);
    if (n > first)
        std::memcpy(out + first, m_buf.data(), n - first);
    m_read.store(r + n, std::memory_order_release);
    return n;
}

} // namespace kv::playback
