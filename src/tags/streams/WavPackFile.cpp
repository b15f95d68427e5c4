#include "tags/streams/WavPackFile.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TWAVPackfile::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TWAVPackfile::Load(StreamSource&) {
    Reset();
    return false;
}
void TWAVPackfile::Reset() { *this = TWAVPackfile(); }
std::int32_t TWAVPackfile::bitrate() const { return 0; }
std::int32_t TWAVPackfile::samplerate() const { return 0; }
std::int32_t TWAVPackfile::durationMs() const { return 0; }
std::int32_t TWAVPackfile::channelmode() const { return 0; }
void TWAVPackfile::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
namespace kv::tags {
double TWAVPackfile::duration() const { return 0; }
double TWAVPackfile::bitRateKbps() const { return 0; }
}
