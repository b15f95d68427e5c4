// Fuzz target: the FLAC metadata-block walk, STREAMINFO and the comment block.
// Links: kv_tags_vorbis
#include "tags/core/TagRecord.h"
#include "tags/formats/vorbis/FLACfile.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::tags::TFLACfile f;
    f.LoadFromBytes(file);
    // Nothing found may lie outside the file.
    if (f.AudioStart() > static_cast<std::int64_t>(size) || f.CommentOffset() > static_cast<std::int64_t>(size) ||
        f.PaddingOffset() > static_cast<std::int64_t>(size))
        __builtin_trap();
    kv::tags::TTAGRec rec;
    rec.Extra = std::make_shared<QStringList>();
    f.ToRecord(rec);
    f.FillStream(rec);
    f.FromRecord(rec);
    (void)f.BuildCommentBody();
    return 0;
}
