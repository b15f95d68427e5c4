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
    static constexpr std::int64_t HeadBlock = 16 * 1024;
    static constexpr std::int64_t HeadExtra = 8 * 1024;               // after a larger ID3v2 tag
    static constexpr std::int64_t MaxHead = 64ll * 1024 * 1024 + HeadExtra; // the ID3v2 size limit
    static constexpr std::int64_t TailBlock = 8 * 1024;
    static constexpr std::int64_t MaxTail = 16ll * 1024 * 1024 + 32 * 1024; // the APE size limit

    TagFileBlocks() = default;
    ~TagFileBlocks();
    TagFileBlocks(const TagFileBlocks&) = delete;
    TagFileBlocks& operator=(const TagFileBlocks&) = delete;

    // What tells one state of a file from another: which file it is, its
    // size and its modification and status-change times.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    // Opens a regular file and reads its head and tail. False (and nothing
    // held open) when the name is not a readable regular file.
    bool open(const QString& fileName);
    // The same for editing: the file is opened for reading and writing when
    // the system and its permission bits allow (writable() tells), else for
    // reading only. When `known` holds the blocks of the same file in the
    // same state (equal stamps), its blocks are taken over instead of being
    // read again.
    bool openForEdit(const QString& fileName, TagFileBlocks* known = nullptr);
    void close() noexcept;
    // Closes the file but keeps the blocks and the stamp (to be offered to a
    // later openForEdit).
    void releaseHandle() noexcept;
    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    bool writable() const { return m_writable; }
    const Stamp& stamp() const { return m_stamp; }
    // Bytes held in memory.
    std::int64_t heldBytes() const { return m_head.size() + m_tail.size(); }

    // Asks the system again about the open file: true when it is still in
    // the state its blocks were read in.
    bool unchangedOnDisk() const;
    // After a write through handle(): `bytes` now stand at `offset` (the
    // blocks are brought in line where they cover it, a block that reaches
    // the end of the file grows with it).
    void noteWritten(std::int64_t offset, const QByteArray& bytes);
    // After the file was cut to `size` bytes.
    void noteTruncated(std::int64_t size);
    // Whether the name still leads to the file held open (not replaced or
    // removed since it was opened).
    bool nameLeadsHere(const QString& fileName) const;
    // Takes size, times and stamp from the open file again (after a write).
    bool restat();
    // After a write was queued in a write group (platform::WriteGroup): the
    // blocks hold the file as it will be, with this size and modification
    // time; the stamp no longer matches any state of the file.
    void noteQueued(std::int64_t size, std::int64_t mtimeMs);
    // Whether bytes written at [offset, offset + length) would all be held
    // by the blocks (noteWritten), so that reads need not go to the disk.
    bool holds(std::int64_t offset, std::int64_t length) const;

    std::int64_t size() const { return m_size; }
    // As QFileInfo gives them (invalid when the system has no value).
    QDateTime lastModified() const;
    // The birth time, else the status change time, in local time; the current
    // time when neither is known (as platform::creationTime).
    QDateTime creationTime() const;

    // Up to `length` bytes at `offset` (fewer at the end of the file, none
    // before its start or on a read error).
    QByteArray readAt(std::int64_t offset, std::int64_t length) const;
    // The same, but bytes the blocks hold come as a view of them (no copy):
    // valid only while the blocks live and are not written, for a reader
    // that copies whatever it keeps.
    QByteArray viewAt(std::int64_t offset, std::int64_t length) const;
    // The same into `out`; returns how many bytes were copied.
    std::size_t readInto(std::int64_t offset, void* out, std::size_t n) const;

    const QByteArray& head() const { return m_head; }
    const QByteArray& tail() const { return m_tail; }
    std::int64_t tailOffset() const { return m_tailStart; }

    // The bytes on disk at `offset` through the open descriptor (fewer at
    // the end of the file, none without a descriptor).
    QByteArray rawRead(std::int64_t offset, std::int64_t length) const;
    // readAt (a copy) or viewAt (a view) of what the blocks hold.
    QByteArray bytesAt(std::int64_t offset, std::int64_t length, bool view) const;

private:
    bool openHandle(const QString& fileName, bool forEdit);
    bool takeStatus();
    void readBlocks();

    int m_fd = -1;
    bool m_writable = false;
    std::uint32_t m_mode = 0;
    Stamp m_stamp;
    std::int64_t m_size = 0;
    qint64 m_mtimeMs = 0;
    qint64 m_btimeMs = 0;
    qint64 m_ctimeMs = 0;
    QByteArray m_head; // file bytes [0, m_head.size())
    QByteArray m_tail; // file bytes [m_tailStart, m_tailStart + m_tail.size())
    std::int64_t m_tailStart = 0;
};

} // namespace kv::tags
