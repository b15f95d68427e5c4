#include "tags/streams/Monkey.h"

// Not yet implemented: every value stays 0.
namespace kv::tags {

bool TMonkey::Load(const QString& fileName) {
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}
bool TMonkey::Load(StreamSource&) {
    Reset();
    return false;
}
void TMonkey::Reset() { *this = TMonkey(); }
std::int32_t TMonkey::bitrate() const { return 0; }
std::int32_t TMonkey::samplerate() const { return 0; }
std::int32_t TMonkey::durationMs() const { return 0; }
std::int32_t TMonkey::channelmode() const { return 0; }
void TMonkey::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
namespace kv::tags {
QString TMonkey::compressionName() const { return {}; }
double TMonkey::duration() const { return 0; }
double TMonkey::ratio() const { return 0; }
std::uint64_t TMonkey::tagsSize() const { return 0; }
}
