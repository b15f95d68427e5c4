#include "tags/streams/MpegAudio.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TMPEGaudio::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TMPEGaudio::Load(StreamSource&) {
    Reset();
    return false;
}
void TMPEGaudio::Reset() { *this = TMPEGaudio(); }
std::int32_t TMPEGaudio::bitrate() const { return 0; }
std::int32_t TMPEGaudio::samplerate() const { return 0; }
std::int32_t TMPEGaudio::durationMs() const { return 0; }
std::int32_t TMPEGaudio::channelmode() const { return 0; }
void TMPEGaudio::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
namespace kv::tags {
int TMPEGaudio::frameLength(int, int, int, int, bool) { return 0; }
int TMPEGaudio::coefficient(int, int) { return 0; }
}
