// A sound device that disappears while playing: the channel stops on the
// main thread with one message, lets go of the dead output, reports no end
// of stream, and plays again on a new output.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "playback/output/NullOutput.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace kv::playback;

namespace {

// Rig whose mixer builds NullOutputs and records each, collects messages and counts end-of-stream
// calls; the flag goes to the channel, and only the third test passes true and waits on the
// channel's own refill thread.
struct LossRig {
    TcbDSMixer mixer;
    std::unique_ptr<TcbDSMixerChannel> channel;
    std::vector<NullOutput*> outputs;
    QStringList messages;
    int ends = 0;

    explicit LossRig(bool thread) {
        StartAudioLibrary();
        mixer.SetBitsPerSampleIndex(0);
        mixer.SetMessageHandler([this](const QString& m) { messages << m; });
        mixer.SetOutputFactory([this](const QString&) -> std::unique_ptr<AudioOutput> {
            auto o = std::make_unique<NullOutput>();
            outputs.push_back(o.get());
            return o;
        });
        channel = std::make_unique<TcbDSMixerChannel>(mixer, thread);
        channel->OnEndOfStream = [this](TcbDSMixerChannel*, int) { ++ends; };
    }
    // The most recently built output, or null before the first Play.
    NullOutput* out() const { return outputs.empty() ? nullptr : outputs.back(); }
    // One hand-driven refill under the channel lock; the output advances by 4096 only while it is
    // still the channel's, so a released output is left alone.
    void turn() {
        std::lock_guard<std::recursive_timed_mutex> g(channel->Lock());
        if (NullOutput* o = out(); o && channel->Output() == o)
            o->advance(4096);
        channel->UpdateBuffer();
    }
};

} // namespace

TEST(DeviceLoss, StopsOnceWithAMessageAndPlaysAgainOnANewOutput) {
    LossRig rig(false);
    ASSERT_TRUE(rig.channel->LoadFile(kvtest::audioFixture(QStringLiteral("tone.flac"))));
    rig.channel->Play();
    ASSERT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    for (int i = 0; i < 3; ++i)
        rig.turn();
    // Still one output after several turns, so plain playing never replaces it.
    ASSERT_EQ(rig.outputs.size(), 1u);

    rig.out()->setLost(true);
    // Several refill turns before the main thread gets to it: one loss.
    for (int i = 0; i < 4; ++i)
        rig.turn();
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing); // not yet: the main thread stops it
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Stopped);
    EXPECT_EQ(rig.messages, QStringList{TcbDSMixerChannel::DeviceLostMessage()});
    EXPECT_EQ(rig.channel->DeviceLosses(), 1);
    // The dead output has been let go, and the loss must not count as an end of stream.
    EXPECT_EQ(rig.channel->Output(), nullptr);
    EXPECT_EQ(rig.ends, 0);
    // The file stays open; Play opens a new output.
    EXPECT_NE(rig.channel->Decoder(), nullptr);
    rig.channel->Play();
    ASSERT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    // A second output from the factory shows Play built a new one instead of reusing the lost one.
    ASSERT_EQ(rig.outputs.size(), 2u);
    const std::size_t before = rig.out()->pulled().size();
    rig.out()->setKeep(true);
    rig.turn();
    EXPECT_GT(rig.out()->pulled().size(), before);
    QCoreApplication::processEvents();
    // Still one message after playing on the new output, so no second loss was reported.
    EXPECT_EQ(rig.messages.size(), 1);
}

TEST(DeviceLoss, HandlerTakesThePlaceOfTheMessage) {
    LossRig rig(false);
    int handled = 0;
    // With OnDeviceLost set, the handler runs instead of the message, and by then the channel is
    // already stopped.
    rig.channel->OnDeviceLost = [&](TcbDSMixerChannel* ch) {
        ++handled;
        EXPECT_EQ(ch->state(), TcbDSMixerChannel::Stopped);
    };
    ASSERT_TRUE(rig.channel->LoadFile(kvtest::audioFixture(QStringLiteral("tone16.wav"))));
    rig.channel->Play();
    rig.turn();
    rig.out()->setLost(true);
    rig.turn();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(rig.messages.isEmpty());
}

TEST(DeviceLoss, TheRefillThreadNoticesItWhilePlaying) {
    LossRig rig(true);
    ASSERT_TRUE(rig.channel->LoadFile(kvtest::audioFixture(QStringLiteral("tone.flac"))));
    rig.channel->Play();
    ASSERT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    ASSERT_TRUE(rig.out());
    rig.out()->setLost(true);
    // qWaitFor processes events while it waits up to 10 seconds, so the stop queued for the main
    // thread can run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.channel->state() == TcbDSMixerChannel::Stopped; }, 10000));
    EXPECT_EQ(rig.messages.size(), 1);
    // Stopping on loss also leaves the refill thread inactive.
    EXPECT_FALSE(rig.channel->Thread()->Active());
}
