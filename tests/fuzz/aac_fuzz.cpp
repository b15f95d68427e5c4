// Fuzz target: the TAACfile stream header reader on arbitrary bytes.
// Links: kv_tags_streams
#include "tags/streams/AacFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::tags::MemorySource src(data, size);
    kv::tags::TAACfile reader;
    reader.Load(src);
    kv::tags::TTAGRec rec;
    reader.FillStream(rec);
    // Values stay in range whatever the input.
    if (rec.Duration < 0 || rec.Samplerate < 0 || rec.Bitrate < 0 || rec.Channelmode < 0)
        __builtin_trap();
    // A rate or channel count no audio has is never reported.
    if (rec.Samplerate > 768000 || rec.Channelmode > 32)
        __builtin_trap();
    return 0;
}
