// Fuzz target: Ogg pages, the Vorbis/Opus identification and comment headers
// and the sample count from the last page.
// Links: kv_tags_vorbis
#include "tags/core/TagRecord.h"
#include "tags/formats/vorbis/OggVorbis.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::tags::TOggVorbis o;
    o.LoadFromBytes(file);
    if (o.AudioStart() > static_cast<std::int64_t>(size))
        __builtin_trap();
    for (const auto& p : o.HeaderPages())
        if (p.offset + p.size > static_cast<std::int64_t>(size))
            __builtin_trap();
    kv::tags::TTAGRec rec;
    rec.Extra = std::make_shared<QStringList>();
    o.ToRecord(rec);
    o.FillStream(rec);
    o.FromRecord(rec);
    (void)o.BuildCommentPacket();
    return 0;
}
