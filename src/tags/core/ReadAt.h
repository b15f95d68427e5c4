#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace kv::tags {

// Reads `length` bytes at `offset` of a file, or of the parts of it held in
// memory; returns fewer (or none) where the data ends. The tag readers parse
// through it, so one reader serves a file on disk and blocks already read.
using ReadAt = std::function<QByteArray(std::int64_t offset, std::int64_t length)>;

// A ReadAt over a block that starts at `blockOffset` of the file; the caller
// keeps the block alive. Offsets outside the block read nothing.
inline ReadAt blockReader(const QByteArray& block, std::int64_t blockOffset = 0) {
    return [&block, blockOffset](std::int64_t offset, std::int64_t length) -> QByteArray {
        if (offset < blockOffset || length <= 0 || offset - blockOffset >= block.size())
            return {};
        return block.mid(static_cast<qsizetype>(offset - blockOffset), static_cast<qsizetype>(length));
    };
}

} // namespace kv::tags
