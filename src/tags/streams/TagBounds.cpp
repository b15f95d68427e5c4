/*
 * Measures the tags at both ends of a file read through a StreamSource, so that callers know where
 * the audio lies. id3v2TagsSize walks stacked ID3v2 headers forward from an offset, while findTail
 * peels tags off the end in a fixed order: an appended ID3v2 tag, the ID3v1 tag, an appended ID3v2
 * tag again when none was found yet, then an APE tag, or a Lyrics3 block with an APE tag before
 * it. Every probe takes a floor so that a tail tag never reaches into the leading ID3v2 tags,
 * which is why findTagBounds sets id3v2Size before calling findTail.
 */
#include "tags/streams/TagBounds.h"

#include "tags/core/ByteReader.h"

#include <array>
#include <cstring>

namespace kv::tags {

namespace {

// Caps the forward walk, so a file of chained headers costs at most 64 header reads.
constexpr int MaxStackedTags = 64;

// A short read counts as failure, so truncated data reads as no tag.
bool readExact(StreamSource& src, std::uint64_t offset, void* out, std::size_t n) {
    return src.readAt(offset, out, n) == n;
}

// Decimal digits of a Lyrics3 size field; -1 when not a number.
long long decimal(const char* s, int n) {
    // Callers pass six digits, so the value stays below one million; "000123" gives 123 and "12
    // 345" gives -1.
    long long v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The APE tag whose footer ends at `end`; 0 when none fits in [lowest, end).
std::uint64_t apeBefore(StreamSource& src, std::uint64_t lowest, std::uint64_t end) {
    if (end < lowest + 32)
        return 0;
    std::array<std::byte, 32> footer{};
    if (!readExact(src, end - 32, footer.data(), footer.size()))
        return 0;
    ByteReader r(footer.data(), footer.size());
    if (!r.peekEquals("APETAGEX"))
        return 0;
    // The size field counts items and footer but not the header; bit 31 of the flags marks a
    // header, adding 32 bytes, so a size of 200 with that flag gives 232.
    r.skip(12);
    const std::uint64_t tagSize = r.u32le().value_or(0);
    r.skip(4);
    const std::uint32_t flags = r.u32le().value_or(0);
    // A size below 32 cannot even hold its own footer.
    if (tagSize < 32)
        return 0;
    const std::uint64_t total = tagSize + ((flags & 0x80000000u) ? 32 : 0);
    if (total > end - lowest)
        return 0;
    return total;
}

// The Lyrics3 v2.00 block ending at `end` (its size + 15); 0 when none.
std::uint64_t lyrics3Before(StreamSource& src, std::uint64_t lowest, std::uint64_t end) {
    // Room for the 15-byte trailer (six size digits, "LYRICS200") and the 11-byte "LYRICSBEGIN".
    if (end < lowest + 15 + 11)
        return 0;
    char trailer[15];
    if (!readExact(src, end - 15, trailer, sizeof trailer) || std::memcmp(trailer + 6, "LYRICS200", 9) != 0)
        return 0;
    const long long size = decimal(trailer, 6);
    // The size counts from "LYRICSBEGIN" up to the size digits: with end 5000 and size 100,
    // "LYRICSBEGIN" must sit at 4885 and the block takes 115 bytes.
    if (size < 11 || static_cast<std::uint64_t>(size) + 15 > end - lowest)
        return 0;
    char begin[11];
    const std::uint64_t at = end - 15 - static_cast<std::uint64_t>(size);
    if (!readExact(src, at, begin, sizeof begin) || std::memcmp(begin, "LYRICSBEGIN", 11) != 0)
        return 0;
    return static_cast<std::uint64_t>(size) + 15;
}

// An appended ID3v2 tag (one with a "3DI" footer) ending at `end`: its
// whole size, header and footer included; 0 when none.
std::uint64_t id3v2Before(StreamSource& src, std::uint64_t lowest, std::uint64_t end) {
    // Room for a 10-byte header and a 10-byte footer.
    if (end < lowest + 20)
        return 0;
    std::uint8_t f[10];
    if (!readExact(src, end - 10, f, sizeof f) || std::memcmp(f, "3DI", 3) != 0 || f[3] == 0xFF || f[4] == 0xFF ||
        ((f[6] | f[7] | f[8] | f[9]) & 0x80))
        return 0;
    // Four syncsafe bytes of 7 bits each plus header and footer: bytes 0,0,1,0 give 128 + 20 =
    // 148.
    const std::uint64_t size = ((std::uint64_t{f[6]} << 21) | (std::uint64_t{f[7]} << 14) |
                                (std::uint64_t{f[8]} << 7) | std::uint64_t{f[9]}) + 20;
    if (size > end - lowest)
        return 0;
    char h[3];
    if (!readExact(src, end - size, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    return size;
}

// Shrinks `end` past each tag it finds, so every later probe looks only before the tags already
// found.
void findTail(StreamSource& src, TagBounds& b) {
    std::uint64_t end = b.fileSize;
    const std::uint64_t lowest = b.id3v2Size;
    // An appended ID3v2 tag comes last, or just before the ID3v1 tag.
    b.id3v2TailSize = id3v2Before(src, lowest, end);
    end -= b.id3v2TailSize;
    if (end >= lowest + 128) {
        char tag[3];
        if (readExact(src, end - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) {
            b.id3v1Size = 128;
            end -= 128;
        }
    }
    // Second try: an appended ID3v2 tag placed before the ID3v1 tag.
    if (b.id3v2TailSize == 0) {
        b.id3v2TailSize = id3v2Before(src, lowest, end);
        end -= b.id3v2TailSize;
    }
    // When an APE tag sits directly before, no Lyrics3 block is looked for.
    b.apeSize = apeBefore(src, lowest, end);
    if (b.apeSize == 0) {
        b.lyrics3Size = lyrics3Before(src, lowest, end);
        end -= b.lyrics3Size;
        if (b.lyrics3Size)
            b.apeSize = apeBefore(src, lowest, end);
    }
}

} // namespace

std::uint64_t TagBounds::audioEnd() const {
    const std::uint64_t tail = tailSize();
    const std::uint64_t end = fileSize > tail ? fileSize - tail : 0;
    // Never before the audio start: with fileSize 1000, id3v2Size 900 and tail 200, end is 800, so
    // 900 is returned.
    return end > id3v2Size ? end : id3v2Size;
}

std::uint64_t id3v2TagsSize(StreamSource& src, std::uint64_t offset, int* firstMajor) {
    const std::uint64_t fileSize = src.size();
    std::uint64_t pos = offset;
    // Cleared first, so it stays 0 when no valid first tag is found.
    if (firstMajor)
        *firstMajor = 0;
    // `pos <= fileSize` keeps the subtraction from wrapping after a tag that ends exactly at the
    // file end.
    for (int i = 0; i < MaxStackedTags && pos <= fileSize && fileSize - pos >= 10; ++i) {
        std::uint8_t h[10];
        if (!readExact(src, pos, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0)
            break;
        if (h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80)
            break;
        std::uint64_t size = (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) |
                             (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
        size += 10;
        // Flag 0x10 marks a 10-byte footer after the tag.
        if (h[5] & 0x10)
            size += 10;
        if (size > fileSize - pos)
            break; // a tag reaching past the end counts as none
        if (firstMajor && i == 0)
            *firstMajor = h[3];
        pos += size;
    }
    // 0 when the first header fails.
    return pos - offset;
}

TagBounds findTagBounds(StreamSource& src) {
    TagBounds b;
    b.fileSize = src.size();
    b.id3v2Size = id3v2TagsSize(src, 0, &b.id3v2Major);
    findTail(src, b);
    return b;
}

TagBounds findTailTags(StreamSource& src) {
    TagBounds b;
    b.fileSize = src.size();
    // id3v2Size stays 0, so the tail probes may reach down to offset 0.
    findTail(src, b);
    return b;
}

} // namespace kv::tags
