/*
 * Adapts a TcbDSMixerChannel to the PlayerChannel interface. Every call is forwarded unchanged to
 * the referenced channel, and the channel's own events are passed on to this object's OnOpen,
 * OnEndOfStream and OnUpdate. The adapter holds only a reference, so the channel must outlive it.
 */
#include "playback/player/PlayerChannel.h"

#include "playback/mixer/TcbDSMixerChannel.h"

namespace kv::playback {

MixerPlayerChannel::MixerPlayerChannel(TcbDSMixerChannel& channel) : m_channel(channel) {
    // Each handler drops the channel's arguments and calls the event the player set, only if one
    // is set when it fires.
    m_channel.OnOpen = [this](TcbDSMixerChannel*) {
        if (OnOpen)
            OnOpen();
    };
    m_channel.OnEndOfStream = [this](TcbDSMixerChannel*, int) {
        if (OnEndOfStream)
            OnEndOfStream();
    };
    m_channel.OnUpdate = [this](TcbUpdateChannelThread*) {
        if (OnUpdate)
            OnUpdate();
    };
}

MixerPlayerChannel::~MixerPlayerChannel() {
    // Cleared so that the channel no longer calls into this object once it is destroyed.
    m_channel.OnOpen = nullptr;
    m_channel.OnEndOfStream = nullptr;
    m_channel.OnUpdate = nullptr;
}

void MixerPlayerChannel::LoadFile(const QString& fileName) {
    m_channel.LoadFile(fileName);
}
void MixerPlayerChannel::Play() {
    m_channel.Play();
}
void MixerPlayerChannel::PauseResume() {
    m_channel.PauseResume();
}
void MixerPlayerChannel::Stop() {
    m_channel.Stop();
}
void MixerPlayerChannel::SeekTo(std::int64_t ms) {
    m_channel.SeekTo(ms);
}
std::int64_t MixerPlayerChannel::ElapsedMs() const {
    return m_channel.ElapsedMs();
}
void MixerPlayerChannel::SetVolume(int v) {
    m_channel.SetVolume(v);
}
int MixerPlayerChannel::Volume() const {
    return m_channel.Volume();
}
QString MixerPlayerChannel::FileName() const {
    return m_channel.FileName();
}
void MixerPlayerChannel::SetFileName(const QString& name) {
    m_channel.SetFileName(name);
}
PlayerChannel::State MixerPlayerChannel::state() const {
    // The cast maps the channel's state by number onto Stopped 0, Playing 1 and Paused 2.
    return static_cast<State>(m_channel.state());
}
int MixerPlayerChannel::Length() const {
    return m_channel.Length();
}
bool MixerPlayerChannel::SwitchFile() {
    return m_channel.SwitchFile();
}
void MixerPlayerChannel::StopOutput(bool wait) {
    m_channel.StopOutput(wait);
}
const kv::tags::TTAGRec& MixerPlayerChannel::TagRecord() const {
    return m_channel.TagRecord();
}
int MixerPlayerChannel::GainMode() const {
    return m_channel.GainMode();
}
void MixerPlayerChannel::SetGainMode(int mode) {
    m_channel.SetGainMode(mode);
}
int MixerPlayerChannel::DefaultGain() const {
    return m_channel.DefaultGain();
}
void MixerPlayerChannel::SetDefaultGain(int gain) {
    m_channel.SetDefaultGain(gain);
}

} // namespace kv::playback
