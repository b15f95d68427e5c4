#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kv::tags {

// One file opened once for reading its tags: one status call (size, times),
// one read of the head (ID3v2 tags and the first audio frames) and one of the
// tail (ID3v1, Lyrics3 and APE tags). Every reader then takes its bytes from
// these two blocks; a request outside them is read from the file, so the
// result never depends on the block sizes.
class TagFileBlocks {
public:
    static constexpr std::int64_t HeadBlock = 64 * 1024;
    static constexpr std::int64_t HeadExtra = 16 * 1024;              // after a larger ID3v2 tag
    static constexpr std::int64_t MaxHead = 64ll * 1024 * 1024 + HeadExtra; // the ID3v2 size limit
    static constexpr std::int64_t TailBlock = 32 * 1024;
    static constexpr std::int64_t MaxTail = 16ll * 1024 * 1024 + 32 * 1024; // the APE size limit

    TagFileBlocks() = default;
    ~TagFileBlocks();
    TagFileBlocks(const TagFileBlocks&) = delete;
    TagFileBlocks& operator=(const TagFileBlocks&) = delete;

    // Opens a regular file and reads its head and tail. False (and nothing
    // held open) when the name is not a readable regular file.
    bool open(const QString& fileName);
    void close() noexcept;
    bool isOpen() const { return m_fd >= 0; }

    std::int64_t size() const { return m_size; }
    // As QFileInfo gives them (invalid when the system has no value).
    QDateTime lastModified() const;
    // The birth time, else the status change time, in local time; the current
    // time when neither is known (as platform::creationTime).
    QDateTime creationTime() const;

    // Up to `length` bytes at `offset` (fewer at the end of the file, none
    // before its start or on a read error).
    QByteArray readAt(std::int64_t offset, std::int64_t length) const;
    // The same into `out`; returns how many bytes were copied.
    std::size_t readInto(std::int64_t offset, void* out, std::size_t n) const;

    const QByteArray& head() const { return m_head; }
    const QByteArray& tail() const { return m_tail; }
    std::int64_t tailOffset() const { return m_tailStart; }

private:
    QByteArray rawRead(std::int64_t offset, std::int64_t length) const;

    int m_fd = -1;
    std::int64_t m_size = 0;
    qint64 m_mtimeMs = 0;
    qint64 m_btimeMs = 0;
    qint64 m_ctimeMs = 0;
    QByteArray m_head; // file bytes [0, m_head.size())
    QByteArray m_tail; // file bytes [m_tailStart, m_tailStart + m_tail.size())
    std::int64_t m_tailStart = 0;
};

} // namespace kv::tags
