// Fuzz target: MP4 metadata and stream values read through TagLib's MP4
// classes from memory (atom trees of any shape).
// Links: kv_tags_taglib
#include "tags/formats/mp4/Mp4File.h"
#include "tags/taglib/TagLibBackends.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The TagLib back ends linked in, not loaded as a module.
    static const bool installed = (kv::tags::InstallTagLibBackends(), true);
    (void)installed;
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::tags::TMP4file mp4;
    if (mp4.ReadFromBytes(file)) {
        if (mp4.Samplerate < 0 || mp4.Channelmode < 0 || mp4.Duration < 0)
            __builtin_trap();
        kv::tags::TTAGRec rec;
        mp4.ToRecord(rec);
    }
    return 0;
}
