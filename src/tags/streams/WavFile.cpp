#include "tags/streams/WavFile.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TWAVfile::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TWAVfile::Load(StreamSource&) {
    Reset();
    return false;
}
void TWAVfile::Reset() { *this = TWAVfile(); }
std::int32_t TWAVfile::bitrate() const { return 0; }
std::int32_t TWAVfile::samplerate() const { return 0; }
std::int32_t TWAVfile::durationMs() const { return 0; }
std::int32_t TWAVfile::channelmode() const { return 0; }
void TWAVfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
