#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::playback {

// The channel's ring between the refill thread (the only writer) and the
// output's clock (the only reader). Both sides count bytes from the last
// reset; the ring offset of a count is the count modulo the size. The
// reader's count is the play cursor. The reader never passes what was
// written (it hands out silence instead of stale data) and the writer never
// overwrites what has not been read.
class ByteRing {
public:
    // Main thread, with both sides stopped.
    void allocate(std::size_t bytes);
    void release();
    void reset();

    std::size_t size() const { return m_buf.size(); }
    bool empty() const { return m_buf.empty(); }

    // Writer side.
    std::uint64_t writtenTotal() const { return m_written.load(std::memory_order_relaxed); }
    std::size_t writeOffset() const { return m_buf.empty() ? 0 : static_cast<std::size_t>(writtenTotal() % m_buf.size()); }
    // Bytes the writer may write now: from the write offset up to the cursor.
    std::size_t freeSpace() const;
    // Copies `n` bytes (n <= freeSpace(), no wrap past the end: the caller
    // splits at the ring's end) and publishes them.
    void write(const std::uint8_t* data, std::size_t n);
    // The bytes at the write offset that the reader has already played
    // (what a new write is about to replace).
    const std::uint8_t* at(std::size_t offset) const { return m_buf.data() + offset; }

    // Reader side (no locks, no allocation).
    std::uint64_t readTotal() const { return m_read.load(std::memory_order_acquire); }
    std::size_t playCursor() const { return m_buf.empty() ? 0 : static_cast<std::size_t>(readTotal() % m_buf.size()); }
    // Written and not yet read.
    std::size_t queued() const;
    // Copies up to `n` bytes; returns how many (the rest is the caller's silence).
    std::size_t read(std::uint8_t* out, std::size_t n);

private:
    std::vector<std::uint8_t> m_buf;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};
};

} // namespace kv::playback
