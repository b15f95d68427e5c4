/*
 * Stages a new start region and a new tail over a TagFileBlocks opened for editing, and shows the
 * file as those changes make it: a read walks the staged head, then the original bytes between,
 * then the staged tail. replaceHead and replaceTail map offsets in the staged file back to
 * original offsets, so each writer stages on top of what earlier writers left. commit checks that
 * something differs and that the disk still matches the blocks. It then writes both regions in
 * place (queued in a write group, or written and read back) or rewrites the whole file through
 * FileRewrite. After an in-place commit the staging is reset so the staged file equals the file on
 * disk.
 */
#include "tags/core/FileEdit.h"

#include "tags/core/FileRewrite.h"

#include "platform/AtomicReplace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace kv::tags {

namespace {

// Chunk size for copying the middle during a rewrite; `between` runs once per chunk, so a 40 KiB
// middle gives three calls (16, 16 and 8 KiB).
constexpr std::int64_t kCopyBlock = 16 * 1024;

} // namespace

// Nothing is staged at first: an empty head at original offset 0 and a tail starting at the file's
// size, so the staged file is the whole original.
TagFileEdit::TagFileEdit(TagFileBlocks& blocks, QString fileName)
    : m_blocks(blocks), m_fileName(std::move(fileName)), m_origSize(blocks.size()), m_tailFrom(blocks.size()) {}

std::int64_t TagFileEdit::size() const {
    return m_headNew.size() + midLength() + m_tailNew.size();
}

// Example: with a staged size of 100, offset 90 and length 20 become length 10; offset 100 or a
// length of zero give false.
bool TagFileEdit::clampToFile(std::int64_t offset, std::int64_t& length) const {
    const std::int64_t total = size();
    if (offset < 0 || length <= 0 || offset >= total)
        return false;
    length = std::min(length, total - offset);
    return true;
}

bool TagFileEdit::unchanged() const {
    return m_headNew.isEmpty() && m_headOld == 0 && m_tailFrom == m_origSize && m_tailNew.isEmpty();
}

QByteArray TagFileEdit::readAt(std::int64_t offset, std::int64_t length) const {
    if (!clampToFile(offset, length))
        return {};
    // Unchanged file: straight from the blocks.
    if (unchanged())
        return m_blocks.readAt(offset, length);
    // Example: a staged head of 10 bytes replacing 4 original ones, and the tail from original 50
    // replaced by 6 new bytes, make a 62-byte file. Reading 10 bytes at 8 takes 2 from the staged
    // head, then 8 original bytes from 4 + (10 - 10) = 4.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(length));
    const std::int64_t headEnd = m_headNew.size();
    const std::int64_t midEnd = headEnd + midLength();
    std::int64_t pos = offset;
    const std::int64_t end = offset + length;
    if (pos < headEnd) {
        const std::int64_t n = std::min(end, headEnd) - pos;
        out.append(m_headNew.constData() + pos, static_cast<qsizetype>(n));
        pos += n;
    }
    if (pos < end && pos < midEnd) {
        const std::int64_t n = std::min(end, midEnd) - pos;
        const QByteArray mid = m_blocks.readAt(m_headOld + (pos - headEnd), n);
        out.append(mid);
        if (mid.size() != n)
            return out; // the file ended early: what was read
        pos += n;
    }
    if (pos < end) {
        const std::int64_t n = end - pos;
        out.append(m_tailNew.constData() + (pos - midEnd), static_cast<qsizetype>(n));
    }
    return out;
}

ReadAt TagFileEdit::reader() const {
    return [this](std::int64_t offset, std::int64_t length) { return readAt(offset, length); };
}

QByteArray TagFileEdit::viewAt(std::int64_t offset, std::int64_t length) const {
    if (!clampToFile(offset, length))
        return {};
    if (unchanged())
        return m_blocks.viewAt(offset, length);
    const std::int64_t headEnd = m_headNew.size();
    const std::int64_t midEnd = headEnd + midLength();
    const std::int64_t end = offset + length;
    // A request inside one part becomes a view with no copy, pointing into m_headNew, m_tailNew or
    // the blocks; a later replaceHead or replaceTail reassigns those arrays and leaves the view
    // dangling.
    if (end <= headEnd)
        return QByteArray::fromRawData(m_headNew.constData() + offset, static_cast<qsizetype>(length));
    if (offset >= headEnd && end <= midEnd)
        return m_blocks.viewAt(m_headOld + (offset - headEnd), length);
    if (offset >= midEnd)
        return QByteArray::fromRawData(m_tailNew.constData() + (offset - midEnd), static_cast<qsizetype>(length));
    return readAt(offset, length); // across parts: one copy
}

ReadAt TagFileEdit::viewer() const {
    return [this](std::int64_t offset, std::int64_t length) { return viewAt(offset, length); };
}

bool TagFileEdit::replaceHead(std::int64_t oldLength, const QByteArray& bytes) {
    if (oldLength < 0)
        return false;
    // Old length within the staged head: only staged bytes are replaced and m_headOld stays. For
    // example, a staged head of 10 and an oldLength of 6 keep staged bytes 6..9 after the new
    // ones.
    if (oldLength <= m_headNew.size()) {
        m_headNew = bytes + m_headNew.mid(static_cast<qsizetype>(oldLength));
        return true;
    }
    // Past the staged head, the end maps to an original offset: a staged head of 10 over original
    // 4 and an oldLength of 14 give 8, and the whole staged head is dropped. Beyond m_tailFrom it
    // would reach the staged tail, which is refused.
    const std::int64_t original = m_headOld + (oldLength - m_headNew.size());
    if (original > m_tailFrom)
        return false;
    m_headOld = original;
    m_headNew = bytes;
    return true;
}

bool TagFileEdit::replaceTail(std::int64_t offset, const QByteArray& bytes) {
    const std::int64_t headEnd = m_headNew.size();
    const std::int64_t midEnd = headEnd + midLength();
    if (offset < headEnd || offset > size())
        return false;
    if (offset >= midEnd) {
        m_tailNew = m_tailNew.left(static_cast<qsizetype>(offset - midEnd)) + bytes;
        return true;
    }
    // Offset in the middle: it maps to an original offset (a head of 10 over original 4 and an
    // offset of 30 give 24). Any tail staged before is discarded, since it lay after that offset.
    m_tailFrom = m_headOld + (offset - headEnd);
    m_tailNew = bytes;
    return true;
}

bool TagFileEdit::headChanged() const {
    if (m_headNew.size() != m_headOld)
        return true;
    return !m_headNew.isEmpty() && m_blocks.readAt(0, m_headOld) != m_headNew;
}

bool TagFileEdit::tailChanged() const {
    // The original tail's length is m_origSize - m_tailFrom, so a tail staged to nothing at an
    // earlier offset counts as changed, and commit then cuts the file there.
    if (m_origSize - m_tailFrom != m_tailNew.size())
        return true;
    return !m_tailNew.isEmpty() && m_blocks.readAt(m_tailFrom, m_tailNew.size()) != m_tailNew;
}

bool TagFileEdit::changed() const {
    return headChanged() || tailChanged();
}

TagFileEdit::Result TagFileEdit::fail(const QString& message) {
    m_error = message;
    return Result::Failed;
}

// Reads through the descriptor, not the blocks, so the check after a write sees the disk rather
// than an echo of what was staged.
QByteArray TagFileEdit::readBack(std::int64_t offset, std::int64_t length) {
    return m_blocks.rawRead(offset, length);
}

bool TagFileEdit::readsBack(std::int64_t offset, const QByteArray& bytes) {
    if (bytes.isEmpty())
        return true;
    return readBack(offset, bytes.size()) == bytes;
}

void TagFileEdit::takeStagedIntoBlocks(std::int64_t newSize, bool head, bool tail) {
    // The cut comes first, to the smaller of the old and new sizes. A shrunk file then loses the
    // old tail bytes from the blocks, and a grown one gains its new bytes when noteWritten grows
    // the block that reaches the end.
    m_blocks.noteTruncated(std::min(m_origSize, newSize));
    if (head)
        m_blocks.noteWritten(0, m_headNew);
    if (tail)
        m_blocks.noteWritten(m_tailFrom, m_tailNew);
}

void TagFileEdit::stagedNowOnFile(std::int64_t newSize) {
    // The head keeps its length, with its bytes refilled from the blocks, and the tail is empty at
    // the new end; headChanged and tailChanged then report false until a writer stages again.
    m_origSize = newSize;
    m_headOld = m_headNew.size();
    m_tailFrom = newSize;
    m_tailNew.clear();
    m_headNew = m_blocks.readAt(0, m_headOld);
}

TagFileEdit::Result TagFileEdit::commit(const std::function<void()>& between) {
    m_error.clear();
    const bool head = headChanged();
    const bool tail = tailChanged();
    if (!head && !tail)
        return Result::Unchanged;
    if (!m_blocks.isOpen())
        return fail(QStringLiteral("file not open: %1").arg(m_fileName));
    if (!m_blocks.writable())
        return fail(QStringLiteral("file is read-only: %1").arg(m_fileName));
    // What was staged was built from the blocks: the file must still be as
    // they saw it.
    if (!m_blocks.unchangedOnDisk())
        return fail(QStringLiteral("file changed while it was being saved: %1").arg(m_fileName));

    if (m_headNew.size() == m_headOld) {
        // In place: the start region keeps its size, the audio stays where it is.
        // Through the edit journal: a kill at any moment leaves the old
        // regions or the new ones.
        const std::int64_t newSize = m_tailFrom + m_tailNew.size();
        // An empty new tail adds no region; the cut then comes only from the size argument, which
        // is newSize only when the tail changed and -1 otherwise.
        std::vector<platform::InPlaceChange> changes;
        if (head)
            changes.push_back({0, m_headNew});
        if (tail && !m_tailNew.isEmpty())
            changes.push_back({m_tailFrom, m_tailNew});
        // In a write group (a batch of saves) the write waits for the
        // group's flush, when the blocks hold everything it changes: the
        // record of the save is read from them meanwhile.
        if ((!head || m_blocks.holds(0, m_headNew.size())) && (!tail || m_blocks.holds(m_tailFrom, m_tailNew.size()))) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            if (platform::deferInPlace(m_blocks.handle(), m_fileName, changes, tail ? newSize : -1, now)) {
                takeStagedIntoBlocks(newSize, head, tail);
                // Milliseconds from the same clock reading passed to deferInPlace: tv_sec 1000 and
                // tv_nsec 250000000 give 1000250.
                m_blocks.noteQueued(newSize, std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
                stagedNowOnFile(newSize);
                return Result::InPlace;
            }
            if (!m_blocks.unchangedOnDisk())
                return fail(QStringLiteral("file changed while it was being saved: %1").arg(m_fileName));
        }
        QString error;
        if (!platform::writeInPlace(m_blocks.handle(), m_fileName, changes, tail ? newSize : -1, &error))
            return fail(error);
        // What the disk now holds, through the same descriptor: both regions
        // in one read when little lies between them.
        constexpr std::int64_t kOneReadGap = 4 * 1024;
        bool back = true;
        // Example: a 2000-byte head with the tail at 5000 leaves a gap of 3000, under 4 KiB, so
        // one read of newSize bytes covers both regions.
        if (head && tail && !m_tailNew.isEmpty() && m_tailFrom - m_headNew.size() <= kOneReadGap) {
            const QByteArray both = readBack(0, newSize);
            back = both.size() == newSize &&
                   std::memcmp(both.constData(), m_headNew.constData(), static_cast<std::size_t>(m_headNew.size())) == 0 &&
                   std::memcmp(both.constData() + m_tailFrom, m_tailNew.constData(),
                               static_cast<std::size_t>(m_tailNew.size())) == 0;
        } else {
            back = (!head || readsBack(0, m_headNew)) && (!tail || readsBack(m_tailFrom, m_tailNew));
        }
        if (!back)
            return fail(QStringLiteral("The tags written to %1 do not read back!").arg(m_fileName));
        // The blocks follow the disk; size and times come from the system.
        takeStagedIntoBlocks(newSize, head, tail);
        if (!m_blocks.restat() || m_blocks.size() != newSize)
            return fail(QStringLiteral("The tags written to %1 do not read back!").arg(m_fileName));
        stagedNowOnFile(newSize);
        return Result::InPlace;
    }

    // The start region changes size: a new file, the audio copied over.
    FileRewrite rw(m_fileName);
    // Each early return destroys rw uncommitted, which removes the temporary file and leaves the
    // original as it was.
    if (!rw.open())
        return fail(QStringLiteral("Could not create temporary file %1!").arg(m_fileName));
    if (!rw.write(m_headNew))
        return fail(QStringLiteral("Can not write to temporary file %1!").arg(m_fileName));
    QByteArray block;
    for (std::int64_t pos = m_headOld; pos < m_tailFrom;) {
        const std::int64_t n = std::min(kCopyBlock, m_tailFrom - pos);
        // The audio comes through m_blocks.readAt, from the blocks where they cover it and from
        // the descriptor otherwise; a short read fails the save instead of writing a shortened
        // file.
        block = m_blocks.readAt(pos, n);
        if (block.size() != n || !rw.write(block))
            return fail(QStringLiteral("Can not write to temporary file %1!").arg(m_fileName));
        pos += n;
        if (between)
            between();
    }
    if (!rw.write(m_tailNew))
        return fail(QStringLiteral("Can not write to temporary file %1!").arg(m_fileName));
    // Once more before the new file takes the old one's place.
    if (!m_blocks.unchangedOnDisk())
        return fail(QStringLiteral("file changed while it was being saved: %1").arg(m_fileName));
    if (!rw.commit())
        return fail(QStringLiteral("Can not write to file %1!").arg(m_fileName));
    return Result::Rewritten;
}

} // namespace kv::tags
