// The mixer channel against an output with its own clock: the ring and
// cursor, end of stream, switching files, play time, volume; and once through
// the real refill thread on SDL's dummy driver.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "playback/mixer/Volume.h"
#include "playback/output/NullOutput.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using namespace kv::playback;
using kvtest::audioFixture;

namespace {

// A channel on fake outputs and a fake clock, driven turn by turn.
struct Rig {
    // Shared settings and output factory. It must exist before the channel, which is built on it.
    TcbDSMixer mixer;
    // Created in the constructor only after the mixer has been configured.
    std::unique_ptr<TcbDSMixerChannel> channel;
    NullOutput* out = nullptr; // the output the channel has now
    // Every output the factory made, in order. The channel owns them through the returned
    // unique_ptr.
    std::vector<NullOutput*> outputs;
    // Fake time in ms, read by the channel through SetClock. Tests move it forward by hand to
    // check play time.
    std::int64_t clock = 100000;
    // Number of OnEndOfStream calls. Tests expect exactly one per file.
    int ends = 0;
    QStringList messages;
    // When set, the factory returns nullptr to simulate an output that cannot open.
    bool failOpen = false;

    Rig() {
        StartAudioLibrary();
        mixer.SetPreferedDriver(1);
        mixer.SetBitsPerSampleIndex(0); // 16-bit
        mixer.SetMessageHandler([this](const QString& m) { messages << m; });
        // Each new output becomes `out`, so after a reopen `out` is the newest output and earlier
        // ones stay in `outputs`.
        mixer.SetOutputFactory([this](const QString&) -> std::unique_ptr<AudioOutput> {
            if (failOpen)
                return nullptr;
            auto o = std::make_unique<NullOutput>();
            o->setKeep(true);
            out = o.get();
            outputs.push_back(o.get());
            return o;
        });
        channel = std::make_unique<TcbDSMixerChannel>(mixer, false);
        channel->SetClock([this] { return clock; });
        channel->OnEndOfStream = [this](TcbDSMixerChannel*, int) { ++ends; };
    }
    // One period of the device: the output pulls, then a refill turn.
    void turn(std::size_t bytes) {
        // `out` is null until Play has opened an output, so the early turns only refill.
        if (out)
            out->advance(bytes);
        channel->UpdateBuffer();
        checkRing();
    }
    // Ring invariants after every turn: no more than the ring size is queued, and the write offset
    // and play cursor are the running totals modulo the ring size.
    void checkRing() const {
        const ByteRing& r = channel->Ring();
        if (r.empty())
            return;
        EXPECT_LE(r.queued(), r.size());
        EXPECT_EQ(r.writeOffset(), r.writtenTotal() % r.size());
        EXPECT_EQ(r.playCursor(), r.readTotal() % r.size());
    }
    // Plays until the ring has run dry after the end (or `maxTurns`).
    void playOut(std::size_t bytes = 4096, int maxTurns = 10000) {
        // Stops at the first turn where the end offset is known and the ring is drained.
        // `maxTurns` keeps a broken channel from hanging the test.
        for (int i = 0; i < maxTurns; ++i) {
            turn(bytes);
            // The end of stream arrives as a queued event, so it only reaches OnEndOfStream when
            // events are processed.
            QCoreApplication::processEvents();
            if (channel->EndOffset() >= 0 && channel->Ring().queued() == 0)
                break;
        }
    }
};

// Reference PCM read with the same 16-bit, decoder-1 settings that the rig's mixer is given.
QByteArray decodeAll(const QString& file) {
    TcbAudioFileReader r(file, 16, 1);
    return kvtest::readAllPcm(r);
}

} // namespace

// The interval is clamped to at least 70. Buffer time and refill period follow the table, so 50
// behaves exactly like 70.
TEST(Channel, RingSizeAndPeriodFollowTheInterval) {
    TcbDSMixer mixer;
    TcbDSMixerChannel ch(mixer, true);
    struct Case {
        int interval, bufferTime, period;
    };
    for (const Case c : {Case{100, 1536, 15}, Case{70, 2194, 31}, Case{50, 2194, 31}, Case{76, 2021, 26}}) {
        ch.SetInterval(c.interval);
        EXPECT_EQ(static_cast<int>(ch.Interval()), std::max(70, c.interval));
        EXPECT_EQ(ch.BufferTime(), c.bufferTime);
        EXPECT_EQ(ch.Thread()->Period(), c.period);
    }
    ch.SetInterval(100);

    Rig rig;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    rig.channel->Play();
    // 176400 = 44100 Hz * 2 channels * 2 bytes, which is one second of 16-bit stereo.
    EXPECT_EQ(rig.channel->BufferBytes(), 176400); // one second at the default interval
    rig.channel->SetInterval(70);
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    rig.channel->Play();
    // At interval 70 the ring holds two seconds, 352800 bytes.
    EXPECT_EQ(rig.channel->BufferBytes(), 2 * 176400);
}

TEST(Channel, PlaysTheDecodedPcmExactlyThenSilenceAndEndsOnce) {
    // The periods are a typical size, 1000 (not a whole number of 4-byte frames) and a whole
    // second. All must give the same exact output.
    for (const std::size_t period : {std::size_t{4096}, std::size_t{1000}, std::size_t{176400}}) {
        SCOPED_TRACE(period);
        Rig rig;
        const QString file = audioFixture(QStringLiteral("tone.flac"));
        ASSERT_TRUE(rig.channel->LoadFile(file));
        EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Stopped);
        rig.channel->Play();
        ASSERT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
        EXPECT_TRUE(rig.channel->Started());
        // Primed: the whole ring is written before anything plays.
        EXPECT_EQ(rig.channel->Ring().queued(), rig.channel->Ring().size());
        rig.playOut(period);
        // Turns after the end write nothing and post nothing more.
        for (int i = 0; i < 20; ++i)
            rig.turn(period);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.ends, 1);
        const QByteArray pcm = decodeAll(file);
        const QByteArray heard = rig.out->pulled();
        ASSERT_GE(heard.size(), pcm.size());
        EXPECT_TRUE(heard.left(pcm.size()) == pcm);
        // Everything past the decoded PCM must be zero bytes.
        EXPECT_EQ(heard.mid(pcm.size()).count('\0'), heard.size() - pcm.size());
    }
}

// Play time follows the fake clock but leaves out paused time. A seek sets it and Stop resets it
// along with the decoder position and the ring.
TEST(Channel, PlayTimeFollowsTheClockThroughPauseAndSeek) {
    Rig rig;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone.mp3")));
    EXPECT_EQ(rig.channel->ElapsedMs(), 0);
    rig.channel->Play();
    rig.clock += 500;
    EXPECT_EQ(rig.channel->ElapsedMs(), 500);
    rig.channel->PauseResume();
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Paused);
    EXPECT_FALSE(rig.out->running());
    rig.clock += 10000; // ten seconds of pause
    EXPECT_EQ(rig.channel->ElapsedMs(), 500);
    rig.channel->PauseResume();
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    EXPECT_TRUE(rig.out->running());
    EXPECT_EQ(rig.channel->ElapsedMs(), 500);
    rig.clock += 250;
    EXPECT_EQ(rig.channel->ElapsedMs(), 750);
    rig.channel->SeekTo(1500);
    EXPECT_EQ(rig.channel->ElapsedMs(), 1500);
    rig.channel->Stop();
    EXPECT_EQ(rig.channel->ElapsedMs(), 0);
    EXPECT_EQ(rig.channel->Decoder()->position(), 0);
    EXPECT_FALSE(rig.channel->Started());
    EXPECT_EQ(rig.channel->Ring().queued(), 0u);
}

// After one turn, SeekTo(400) must make the next 8192 pulled bytes match the decoded file from
// byte 400 * 176400 / 1000 = 70560.
TEST(Channel, SeekToPlaysFromThatSample) {
    Rig rig;
    const QString file = audioFixture(QStringLiteral("tone16.wav"));
    rig.channel->LoadFile(file);
    rig.channel->Play();
    rig.turn(8192);
    rig.channel->SeekTo(400);
    const qsizetype before = rig.out->pulled().size();
    rig.turn(8192);
    const QByteArray heard = rig.out->pulled().mid(before, 8192);
    EXPECT_TRUE(heard == decodeAll(file).mid(400 * 176400 / 1000, 8192));
    // Past the end: ends at once, exactly once.
    rig.channel->SeekTo(3600000);
    rig.playOut();
    EXPECT_EQ(rig.ends, 1);
}

// OnEndOfStream is replaced so that each end switches to the next queued file: the flac has the
// same layout and keeps the output, while the 48 kHz mp3 needs a new one.
TEST(Channel, SwitchFileKeepsTheOutputForTheSameLayoutAndReopensOtherwise) {
    Rig rig;
    const QString wav = audioFixture(QStringLiteral("tone16.wav"));
    const QString flac = audioFixture(QStringLiteral("tone.flac"));
    const QString mp3_48 = audioFixture(QStringLiteral("tone48.mp3"));
    int opens = 0;
    rig.channel->OnOpen = [&](TcbDSMixerChannel*) { ++opens; };
    rig.channel->LoadFile(wav);
    rig.channel->Play();
    std::vector<QString> next{flac, mp3_48};
    QByteArray firstHeard; // what the first output played before it was closed
    rig.channel->OnEndOfStream = [&](TcbDSMixerChannel* ch, int) {
        ++rig.ends;
        if (next.empty())
            return;
        // With only the mp3 left, the flac is ending. The first output's bytes are taken now,
        // before the switch replaces it.
        if (next.size() == 1)
            firstHeard = rig.out->pulled();
        ch->SetFileName(next.front());
        next.erase(next.begin());
        ch->SwitchFile();
    };
    NullOutput* first = rig.out;
    // Until the flac file has been switched in.
    for (int i = 0; i < 10000 && rig.ends < 1; ++i) {
        rig.turn(4096);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(rig.ends, 1);
    // The same output object is still in use, not just an equal one.
    EXPECT_EQ(rig.out, first);
    EXPECT_EQ(rig.channel->OutputsCreated(), 1);
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    EXPECT_EQ(rig.channel->FileName(), flac);
    // Until the 48 kHz file replaced it on a new output.
    for (int i = 0; i < 10000 && rig.ends < 2; ++i) {
        rig.turn(4096);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(rig.ends, 2);
    EXPECT_EQ(rig.channel->OutputsCreated(), 2);
    EXPECT_EQ(rig.out->format().nSamplesPerSec, 48000u);
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
    // The kept output played the first file and then the second without a
    // gap and without losing the first file's last ring of audio (the
    // reopening for the 48 kHz file cuts what was still queued).
    const QByteArray both = decodeAll(wav) + decodeAll(flac);
    const QByteArray heard = firstHeard;
    // Up to one ring (176400 bytes) plus one period (4096 bytes) may be missing, because the
    // reopen drops what was still queued.
    ASSERT_GE(heard.size(), both.size() - 176400 - 4096);
    EXPECT_TRUE(heard.left(decodeAll(wav).size()) == decodeAll(wav));
    const qsizetype n = std::min(heard.size(), both.size());
    EXPECT_TRUE(heard.left(n) == both.left(n));
    rig.playOut();
    // The third end is the mp3's. Each file loaded fired OnOpen at least once.
    EXPECT_EQ(rig.ends, 3);
    EXPECT_GE(opens, 3);
}

TEST(Channel, AnEndPostedForAFileNoLongerOpenIsDropped) {
    Rig rig;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone24-mono.wav")));
    rig.channel->Play();
    // Turns run without processing events, so the posted end stays queued while another file is
    // loaded.
    for (int i = 0; i < 1000 && rig.channel->EndOffset() < 0; ++i)
        rig.turn(4096); // no events run: the end waits in the queue
    ASSERT_GE(rig.channel->EndOffset(), 0);
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    QCoreApplication::processEvents();
    // Loading another file discards the stale end, so OnEndOfStream never runs.
    EXPECT_EQ(rig.ends, 0);
}

// Gain mode 1 with a default gain of 300 (hundredths of a dB) is capped so that volume plus gain
// stays at 0. Volume 0 gives gain 0. Volume -600 gives gain 300 and an applied level of -300,
// which is what GetVolume reports while Volume keeps -600.
TEST(Channel, VolumeAndGainReachTheOutputInSoftware) {
    Rig rig;
    const QString file = audioFixture(QStringLiteral("tone16.wav"));
    rig.channel->LoadFile(file);
    // No gain in the file: the default gain, lowered until the total is 0 dB.
    rig.channel->SetGainMode(1);
    rig.channel->SetDefaultGain(300);
    rig.channel->SetVolume(0);
    EXPECT_EQ(rig.channel->Gain(), 0);
    EXPECT_EQ(rig.channel->AppliedLevel(), 0);
    rig.channel->SetVolume(-600);
    EXPECT_EQ(rig.channel->Gain(), 300);
    EXPECT_EQ(rig.channel->AppliedLevel(), -300);
    EXPECT_EQ(rig.channel->GetVolume(), -300);
    EXPECT_EQ(rig.channel->Volume(), -600);
    rig.channel->SetGainMode(0);
    // With gain off, -600 scales samples by 10^(-6/20), about 0.501, applied in software. Each
    // 16-bit sample may be off by at most 1 from rounding.
    rig.channel->SetVolume(-600);
    rig.channel->Play();
    // 44100 * 4 bytes is one second of 16-bit stereo.
    rig.turn(44100 * 4);
    const QByteArray heard = rig.out->pulled();
    const QByteArray pcm = decodeAll(file).left(heard.size());
    const auto* h = reinterpret_cast<const qint16*>(heard.constData());
    const auto* p = reinterpret_cast<const qint16*>(pcm.constData());
    const double f = std::pow(10.0, -6.0 / 20.0);
    int off = 0;
    for (qsizetype i = 0; i < heard.size() / 2; ++i)
        if (std::abs(h[i] - std::lround(p[i] * f)) > 1)
            ++off;
    EXPECT_EQ(off, 0);
    // Silence at the bottom of the slider.
    rig.channel->SetVolume(SliderVolume(10));
    const qsizetype before = rig.out->pulled().size();
    rig.turn(4096);
    EXPECT_EQ(rig.out->pulled().mid(before).count('\0'), 4096);
}

TEST(Channel, BadInputNeverLeavesItPlayingOrHanging) {
    Rig rig;
    int opens = 0;
    rig.channel->OnOpen = [&](TcbDSMixerChannel*) { ++opens; };
    // An undecodable file throws ECodecError and leaves no decoder, so Play has nothing to start
    // and stays Stopped.
    EXPECT_THROW(rig.channel->LoadFile(audioFixture(QStringLiteral("garbage.mp3"))), ECodecError);
    EXPECT_EQ(rig.channel->Decoder(), nullptr);
    rig.channel->Play();
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Stopped);
    // An empty name closes and fires nothing.
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    EXPECT_EQ(opens, 1);
    // Loading an empty name returns true and closes the file without firing OnOpen.
    EXPECT_TRUE(rig.channel->LoadFile(QString()));
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(rig.channel->Decoder(), nullptr);
    // A refill turn with nothing open does nothing.
    rig.channel->UpdateBuffer();

    // Truncated mid-frame: plays what it holds, ends once.
    rig.channel->LoadFile(audioFixture(QStringLiteral("truncated-midframe.mp3")));
    rig.channel->Play();
    rig.playOut();
    for (int i = 0; i < 5; ++i)
        rig.turn(4096);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.ends, 1);
    // A truncated mp3 still plays what decodes, here more than 10000 bytes, and ends once.
    EXPECT_GT(rig.out->pulled().size(), 10000);

    // A WAV file with no samples: ends at once, once.
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("silent.wav"));
    // A WAV with an empty data chunk has length 0 and must end immediately, once.
    kvtest::writeAll(empty, kvtest::makeWav(1, 2, 44100, 16, QByteArray()));
    rig.ends = 0;
    rig.channel->LoadFile(empty);
    EXPECT_EQ(rig.channel->Length(), 0);
    rig.channel->Play();
    rig.playOut();
    rig.turn(4096);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.ends, 1);
}

TEST(Channel, AnOutputThatCannotOpenGivesTheMessageAndStaysStopped) {
    Rig rig;
    rig.failOpen = true;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    rig.channel->Play();
    // With no output the channel stays Stopped and the mixer's handler gets exactly one message.
    EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Stopped);
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_EQ(rig.messages[0], QStringLiteral("Your soundcard driver does not support selected modes!"));
}

TEST(Mixer, SettingIndexesAndAutomaticValues) {
    TcbDSMixer mixer;
    // Defaults before any index is set: 44100 Hz and 32 bits.
    EXPECT_EQ(mixer.SamplesPerSec(), 44100);
    EXPECT_EQ(mixer.BitsPerSample(), 32);
    struct Case {
        int index;
        std::int64_t rate, bits;
    };
    // Each index maps to a rate and width as in the table. Indexes outside the table give 1, and
    // every change marks the mixer as needing re-initialisation.
    for (const Case c : {Case{0, 44100, 16}, Case{1, 48000, 24}, Case{2, 88200, 32}, Case{3, 96000, 1},
                         Case{4, 1, 1}, Case{-1, 1, 1}}) {
        mixer.SetSamplesPerSecIndex(c.index);
        mixer.SetBitsPerSampleIndex(c.index);
        EXPECT_EQ(mixer.SamplesPerSec(), c.rate);
        EXPECT_EQ(mixer.BitsPerSample(), c.bits);
        EXPECT_TRUE(mixer.NeedsInitialize());
    }
    // Driver 0 is not taken and 1 stays. The free PreferedDriver() reports the same value as the
    // mixer's.
    mixer.SetPreferedDriver(0);
    EXPECT_EQ(mixer.PreferedDriver(), 1);
    EXPECT_EQ(PreferedDriver(), 1);
    mixer.SetPreferedDriver(2);
    EXPECT_EQ(PreferedDriver(), 2);
    mixer.SetPreferedDriver(1);
    // Devices: an index past the list is not taken; an empty name is the default.
    mixer.SelectDevice(mixer.DeviceCount() + 5);
    EXPECT_EQ(mixer.SelectedDevice(), -1);
    mixer.SelectDeviceByName(QStringLiteral("no such device"));
    EXPECT_EQ(mixer.SelectedDevice(), -1);
}

TEST(Mixer, AutomaticOutputFollowsTheFirstFileOnly) {
    Rig rig;
    // Index 9 is outside the table, giving the automatic value 1 for both. The first file played
    // then sets 44100 Hz and 16-bit integers.
    rig.mixer.SetSamplesPerSecIndex(9);
    rig.mixer.SetBitsPerSampleIndex(9);
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    rig.channel->Play();
    EXPECT_EQ(rig.mixer.SamplesPerSec(), 44100);
    EXPECT_EQ(rig.mixer.BitsPerSample(), 16); // automatic width decodes to 16-bit integers
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone48.mp3")));
    rig.channel->Play();
    // A later 48 kHz file does not change the rate the first file chose.
    EXPECT_EQ(rig.mixer.SamplesPerSec(), 44100);
}

TEST(Channel, RealRefillThreadOnTheDummyDriverEndsOnce) {
    // Set before StartAudioLibrary so SDL starts on the dummy driver.
    qputenv("SDL_AUDIODRIVER", "dummy");
    StartAudioLibrary();
    TcbDSMixer mixer;
    mixer.SetBitsPerSampleIndex(0);
    QStringList messages;
    mixer.SetMessageHandler([&](const QString& m) { messages << m; });
    TcbDSMixerChannel ch(mixer);
    int ends = 0;
    ch.OnEndOfStream = [&](TcbDSMixerChannel*, int) { ++ends; };
    ch.LoadFile(audioFixture(QStringLiteral("tone24-mono.wav")));
    ch.Play();
    ASSERT_EQ(ch.state(), TcbDSMixerChannel::Playing) << messages.join(u'\n').toStdString();
    EXPECT_TRUE(ch.Thread()->Active());
    // QTRY_VERIFY processes events while it waits, which lets the posted end reach the handler.
    QTRY_VERIFY_WITH_TIMEOUT(ends >= 1, 20000);
    // The ring plays out; no second end arrives meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(ch.Ring().queued() == 0, 20000);
    // A short extra wait gives a stray second end the chance to arrive before the count is
    // checked.
    QTest::qWait(100);
    EXPECT_EQ(ends, 1);
    EXPECT_GT(ch.Thread()->Turns(), 0);
    // Pausing stops the refill thread.
    ch.PauseResume();
    EXPECT_FALSE(ch.Thread()->Active());
    ch.Stop();
    EXPECT_EQ(ch.state(), TcbDSMixerChannel::Stopped);
}

TEST(Channel, ClosingAFileResetsTheSongLength) {
    Rig rig;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    ASSERT_GT(rig.channel->Length(), 0);
    struct Case {
        const char* what;
        std::function<void(TcbDSMixerChannel&)> close;
    };
    // Closing by an empty name, by CloseFile, or by a failed load must each reset Length to 0 and
    // drop the decoder.
    for (const Case& c : {Case{"an empty name", [](TcbDSMixerChannel& ch) { ch.LoadFile(QString()); }},
                          Case{"CloseFile", [](TcbDSMixerChannel& ch) { ch.CloseFile(); }},
                          Case{"a file that cannot be decoded",
                               [](TcbDSMixerChannel& ch) {
                                   EXPECT_THROW(ch.LoadFile(audioFixture(QStringLiteral("garbage.mp3"))), ECodecError);
                               }}}) {
        // A good file is reloaded before each case, so every case starts with a nonzero length.
        rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
        ASSERT_GT(rig.channel->Length(), 0);
        c.close(*rig.channel);
        EXPECT_EQ(rig.channel->Length(), 0) << c.what;
        EXPECT_EQ(rig.channel->Decoder(), nullptr) << c.what;
    }
}

TEST(Channel, SwitchingToAMissingOrUndecodableFileClosesAndSaysSo) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString file;
        // Playing cases run one turn first, so the switch starts from a live output.
        bool playing; // switched while playing (the output would be kept) or stopped
    };
    const QString gone = dir.filePath(QStringLiteral("gone.mp3"));
    const QString garbage = audioFixture(QStringLiteral("garbage.mp3"));
    for (const Case& c : {Case{"missing, playing", gone, true}, Case{"garbage, playing", garbage, true},
                          Case{"missing, stopped", gone, false}, Case{"garbage, stopped", garbage, false}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        int opens = 0;
        rig.channel->OnOpen = [&](TcbDSMixerChannel*) { ++opens; };
        rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
        if (c.playing) {
            rig.channel->Play();
            rig.turn(4096);
        }
        // Resets the count from the first load, so only opens caused by the switch are counted.
        opens = 0;
        rig.channel->SetFileName(c.file);
        EXPECT_FALSE(rig.channel->SwitchFile());
        EXPECT_EQ(opens, 0) << "no open is reported, so no history row is written";
        EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Stopped);
        EXPECT_EQ(rig.channel->Decoder(), nullptr) << "nothing plays on under the new name";
        EXPECT_EQ(rig.channel->Length(), 0);
        // The failed name is kept even though nothing is open.
        EXPECT_EQ(rig.channel->FileName(), c.file);
        // A good file after it plays.
        rig.channel->SetFileName(audioFixture(QStringLiteral("tone16.wav")));
        EXPECT_TRUE(rig.channel->SwitchFile());
        EXPECT_EQ(rig.channel->state(), TcbDSMixerChannel::Playing);
        EXPECT_GT(opens, 0);
    }
}

// SetVolume only waits a limited time for the channel's recursive timed mutex. When the lock is
// not had in time it returns false and changes neither the volume nor the applied level.
TEST(Channel, VolumeIsLeftAloneWhenTheLockIsNotHadInTime) {
    Rig rig;
    rig.channel->LoadFile(audioFixture(QStringLiteral("tone16.wav")));
    ASSERT_TRUE(rig.channel->SetVolume(-600));
    const int applied = rig.channel->AppliedLevel();
    const int volume = rig.channel->Volume();
    // Another thread holds the channel's lock (as the refill thread does
    // during a long turn) until the setter has given up.
    std::atomic<bool> held{false}, release{false};
    // Holds the lock and spins until released, like a long refill turn.
    std::thread holder([&] {
        std::lock_guard<std::recursive_timed_mutex> g(rig.channel->Lock());
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    // Waits until the lock is really held, so the SetVolume below surely contends for it.
    while (!held)
        std::this_thread::yield();
    EXPECT_FALSE(rig.channel->SetVolume(-2000));
    release = true;
    holder.join();
    EXPECT_EQ(rig.channel->Volume(), volume);
    EXPECT_EQ(rig.channel->AppliedLevel(), applied);
    // Once the holder has released the lock, the same call succeeds and the applied level changes.
    EXPECT_TRUE(rig.channel->SetVolume(-2000));
    EXPECT_NE(rig.channel->AppliedLevel(), applied);
}
