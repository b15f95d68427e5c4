// Fuzz target: the ID3v1 tag and Lyrics3 v2.00 block at the end of a file.
// Links: kv_tags_id3v1
#include "tags/formats/id3v1/ID3v1.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::tags::TID3v1 tag;
    tag.LoadFromBytes(file);
    if (tag.TailSize() > static_cast<std::int64_t>(size))
        __builtin_trap();
    // Whatever was read must build a tail again.
    (void)tag.BuildTail();
    (void)tag.Title();
    (void)tag.Lyrics();
    // The same from the second half only (the first reads as absent).
    const std::int64_t at = static_cast<std::int64_t>(size / 2);
    kv::tags::TID3v1 fromTail;
    fromTail.LoadFromTail(file.mid(static_cast<qsizetype>(at)), at, static_cast<std::int64_t>(size));
    if (fromTail.TailSize() > static_cast<std::int64_t>(size))
        __builtin_trap();
    return 0;
}
