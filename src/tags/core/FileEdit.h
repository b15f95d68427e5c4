#pragma once

#include "tags/core/FileBlocks.h"
#include "tags/core/ReadAt.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace kv::tags {

// The tag writers' shared view of one file being saved. The file is opened
// once (TagFileBlocks::openForEdit) and its head and tail are read once; the
// writers read the file as their predecessors left it through reader() and
// stage their changes here: the region at the start (the ID3v2 tag) and the
// tail from some offset to the end (APE, Lyrics3, ID3v1). Nothing reaches
// the disk before commit():
//   - when the start region keeps its size, both changes are written in place
//     through the open descriptor and the edit journal (the audio between
//     them is never written; a kill leaves the old regions or the new ones,
//     see platform::writeInPlace), read back through the same descriptor and
//     compared;
//   - otherwise the file is rewritten through a temporary file in the same
//     folder that replaces the original atomically (FileRewrite), the audio
//     copied from the open descriptor.
// Either way the file must still be in the state it was read in: a file
// changed in between is left alone and the commit fails.
class TagFileEdit {
public:
    enum class Result { Unchanged, InPlace, Rewritten, Failed };

    // `blocks` is open (openForEdit) and outlives the edit.
    TagFileEdit(TagFileBlocks& blocks, QString fileName);

    const QString& fileName() const { return m_fileName; }
    // The file as the staged changes make it.
    std::int64_t size() const;
    QByteArray readAt(std::int64_t offset, std::int64_t length) const;
    ReadAt reader() const;
    // The same, but bytes held in one piece (the staged head or tail, or the
    // blocks) come as a view of them: valid only until the next staged
    // change, for a reader that copies whatever it keeps.
    QByteArray viewAt(std::int64_t offset, std::int64_t length) const;
    ReadAt viewer() const;

    // Replaces the first `oldLength` bytes (as the file now stands) by
    // `bytes`. False, staging nothing, when that reaches into the staged tail.
    bool replaceHead(std::int64_t oldLength, const QByteArray& bytes);
    // Replaces everything from `offset` (as the file now stands) to the end
    // by `bytes`. False, staging nothing, when `offset` lies inside the staged
    // start region or outside the file.
    bool replaceTail(std::int64_t offset, const QByteArray& bytes);

    bool changed() const;
    // Writes the staged changes (see above); `between` runs between the
    // blocks of a rewrite's copy. After Unchanged and InPlace the blocks
    // hold the file as it now is on disk, and its new size and times.
    Result commit(const std::function<void()>& between = {});
    const QString& errorString() const { return m_error; }

private:
    std::int64_t midLength() const { return m_tailFrom - m_headOld; }
    // Cuts `length` to the staged file; false when nothing of it is there.
    bool clampToFile(std::int64_t offset, std::int64_t& length) const;
    // Nothing staged: the file is the blocks.
    bool unchanged() const;
    bool headChanged() const;
    bool tailChanged() const;
    bool readsBack(std::int64_t offset, const QByteArray& bytes);
    QByteArray readBack(std::int64_t offset, std::int64_t length);
    Result fail(const QString& message);
    // After an in-place write (made or queued): the blocks take the staged
    // head and tail, then the staged file becomes the file as it stands.
    void takeStagedIntoBlocks(std::int64_t newSize, bool head, bool tail);
    void stagedNowOnFile(std::int64_t newSize);

    TagFileBlocks& m_blocks;
    QString m_fileName;
    std::int64_t m_origSize = 0;
    // The staged file: m_headNew, then the original bytes
    // [m_headOld, m_tailFrom), then m_tailNew.
    QByteArray m_headNew;
    std::int64_t m_headOld = 0;
    std::int64_t m_tailFrom = 0;
    QByteArray m_tailNew;
    QString m_error;
};

} // namespace kv::tags
