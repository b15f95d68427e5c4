// Fuzz target: the APEv2 tag at the end of a file (before Lyrics3 and ID3v1).
// Links: kv_tags_ape
#include "tags/formats/ape/APETag.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::tags::TAPETag tag;
    tag.ReadFromBytes(file);
    if (tag.TotalSize() + tag.ID3v1Size() > static_cast<std::int64_t>(size))
        __builtin_trap();
    // The same from the second half only (the first reads as absent).
    const std::int64_t at = static_cast<std::int64_t>(size / 2);
    kv::tags::TAPETag fromTail;
    fromTail.ReadFromTail(file.mid(static_cast<qsizetype>(at)), at, static_cast<std::int64_t>(size));
    if (fromTail.TotalSize() + fromTail.ID3v1Size() > static_cast<std::int64_t>(size))
        __builtin_trap();
    tag.SetTitle(QStringLiteral("fuzz"));
    (void)tag.BuildTag();
    return 0;
}
