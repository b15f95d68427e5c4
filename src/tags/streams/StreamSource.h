#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace kv::tags {

// Random-access input of the stream readers: a file read with few system
// calls, or bytes already in memory (tests, fuzzing, or a caller that has
// read the head and tail of the file itself).
class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to `n` bytes at `offset` into `out`; returns how many were
    // copied (fewer at the end of the data or on a read error, 0 past it).
    virtual std::size_t readAt(std::uint64_t offset, void* out, std::size_t n) = 0;

    // Convenience: up to `n` bytes at `offset` as a vector (never larger than
    // what the source holds there).
    std::vector<std::byte> read(std::uint64_t offset, std::size_t n);
};

// Bytes in memory; the span must outlive the source.
class MemorySource final : public StreamSource {
public:
    explicit MemorySource(std::span<const std::byte> data) : m_data(data) {}
    MemorySource(const void* data, std::size_t size)
        : m_data(static_cast<const std::byte*>(data), size) {}
    std::uint64_t size() const override { return m_data.size(); }
    std::size_t readAt(std::uint64_t offset, void* out, std::size_t n) override;

private:
    std::span<const std::byte> m_data;
};

// The head and the tail of a file of `size` bytes read by the caller: the
// head holds the bytes [0, head.size()), the tail those from `tailOffset` on.
// A read that neither block covers goes to `fallback` (the file itself) when
// one is given, else gives what the blocks hold of it. The spans must outlive
// the source.
class BlockSource final : public StreamSource {
public:
    using Fallback = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t n)>;
    BlockSource(std::span<const std::byte> head, std::uint64_t tailOffset, std::span<const std::byte> tail,
                std::uint64_t size, Fallback fallback = {})
        : m_head(head), m_tail(tail), m_tailOffset(tailOffset), m_size(size), m_fallback(std::move(fallback)) {}
    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, void* out, std::size_t n) override;

private:
    std::span<const std::byte> m_head;
    std::span<const std::byte> m_tail;
    std::uint64_t m_tailOffset;
    std::uint64_t m_size;
    Fallback m_fallback;
};

// A file opened read-only. The first read near the start pulls one head
// block and the first read near the end one tail block into memory, so a
// typical tagged file costs open, size, two reads and close.
class FileSource final : public StreamSource {
public:
    static constexpr std::size_t HeadBlock = 16 * 1024;
    static constexpr std::size_t TailBlock = 4 * 1024;

    FileSource() = default;
    explicit FileSource(const QString& fileName) { open(fileName); }
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool open(const QString& fileName);
    void close() noexcept;
    bool isOpen() const { return m_fd >= 0 || m_file != nullptr; }

    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, void* out, std::size_t n) override;

private:
    std::size_t rawRead(std::uint64_t offset, void* out, std::size_t n);
    bool fill(std::vector<std::byte>& block, std::uint64_t& blockStart, std::uint64_t start, std::size_t n);

    int m_fd = -1;
    void* m_file = nullptr; // QFile where POSIX descriptors are not used
    std::uint64_t m_size = 0;
    std::vector<std::byte> m_head;
    std::uint64_t m_headStart = 0;
    bool m_headLoaded = false;
    std::vector<std::byte> m_tail;
    std::uint64_t m_tailStart = 0;
    bool m_tailLoaded = false;
};

} // namespace kv::tags
