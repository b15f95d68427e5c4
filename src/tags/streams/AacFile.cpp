#include "tags/streams/AacFile.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TAACfile::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TAACfile::Load(StreamSource&) {
    Reset();
    return false;
}
void TAACfile::Reset() { *this = TAACfile(); }
std::int32_t TAACfile::bitrate() const { return 0; }
std::int32_t TAACfile::samplerate() const { return 0; }
std::int32_t TAACfile::durationMs() const { return 0; }
std::int32_t TAACfile::channelmode() const { return 0; }
void TAACfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
namespace kv::tags {
int TAACfile::sampleRateFromIndex(int) { return 0; }
}
