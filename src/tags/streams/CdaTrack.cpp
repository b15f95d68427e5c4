#include "tags/streams/CdaTrack.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TCDAtrack::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TCDAtrack::Load(StreamSource&) {
    Reset();
    return false;
}
void TCDAtrack::Reset() { *this = TCDAtrack(); }
std::int32_t TCDAtrack::bitrate() const { return 0; }
std::int32_t TCDAtrack::samplerate() const { return 0; }
std::int32_t TCDAtrack::durationMs() const { return 0; }
std::int32_t TCDAtrack::channelmode() const { return 0; }
void TCDAtrack::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
namespace kv::tags {
QString TCDAtrack::trackText() const { return {}; }
void TCDAtrack::FillTag(TTAGRec&) const {}
}
