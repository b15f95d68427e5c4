#pragma once

#include "tags/streams/StreamSource.h"

#include <cstdint>

namespace kv::tags {

// Where the audio of a tagged file lies: the ID3v2 tags at the start
// (stacked tags and footers included) and, at the end, an appended ID3v2 tag
// (after or before the ID3v1 tag), the ID3v1 tag, Lyrics3 v2.00 block and
// APEv2 tag. Sizes only; the tags themselves are read by the
// tag classes. A size that points past the end of the file counts as no tag.
struct TagBounds {
    std::uint64_t fileSize = 0;
    std::uint64_t id3v2Size = 0;   // all ID3v2 tags at the start, headers and footers included
    int id3v2Major = 0;            // major version of the first ID3v2 tag, 0 without one
    std::uint64_t id3v1Size = 0;   // 128 or 0
    std::uint64_t lyrics3Size = 0; // Lyrics3 block + 15 (size digits and "LYRICS200"), or 0
    std::uint64_t apeSize = 0;     // APEv2 items + footer + header when flagged, or 0
    std::uint64_t id3v2TailSize = 0; // an ID3v2 tag appended at the end ("3DI" footer), or 0

    std::uint64_t audioStart() const { return id3v2Size; }
    // End of the audio: the file size less the tags at the end, never before the start.
    std::uint64_t audioEnd() const;
    std::uint64_t tailSize() const { return id3v1Size + lyrics3Size + apeSize + id3v2TailSize; }
};

// Size of the ID3v2 tags starting at `offset` (0 when none): one tag after
// another while "ID3" with a valid header follows, each syncsafe size + 10,
// + 10 more with the footer flag; a tag reaching past the end of the file
// ends the walk (that tag counts as absent).
std::uint64_t id3v2TagsSize(StreamSource& src, std::uint64_t offset = 0, int* firstMajor = nullptr);

// Finds all tags of `src` (see TagBounds).
TagBounds findTagBounds(StreamSource& src);
// Only the tags at the end (for formats that never start with ID3v2).
TagBounds findTailTags(StreamSource& src);

} // namespace kv::tags
