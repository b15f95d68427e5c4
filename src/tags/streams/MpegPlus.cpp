#include "tags/streams/MpegPlus.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TMPEGplus::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TMPEGplus::Load(StreamSource&) {
    Reset();
    return false;
}
void TMPEGplus::Reset() { *this = TMPEGplus(); }
std::int32_t TMPEGplus::bitrate() const { return 0; }
std::int32_t TMPEGplus::samplerate() const { return 0; }
std::int32_t TMPEGplus::durationMs() const { return 0; }
std::int32_t TMPEGplus::channelmode() const { return 0; }
void TMPEGplus::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
