// Songs whose file and folder names are not valid UTF-8 (Latin-1 rips): the
// decoders and the mixer channel open them by their true bytes.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "playback/AudioLibrary.h"
#include "playback/decode/AudioFileReader.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/output/NullOutput.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace kv::playback;
using kv::platform::nativePath;
using kv::platform::pathFromNative;
using kvtest::audioFixture;

namespace {

// Fixture for files whose names hold bytes that are not valid UTF-8. It starts the audio library
// and creates a temporary folder with such a name before each test. It then removes that folder by
// its raw path afterwards.
class RawNames : public ::testing::Test {
protected:
    void SetUp() override {
        StartAudioLibrary();
        SetPreferedDriverValue(1);
        ASSERT_TRUE(tmp.isValid());
        // folder stays a QByteArray of native bytes, so the non-UTF-8 bytes are appended verbatim
        // and never pass through QString text conversion.
        folder = nativePath(tmp.path()) + "/\xC0lbum\xFF";
        // A fatal failure here stops SetUp, so no test body runs without the folder.
        ASSERT_TRUE(kv::platform::makeDirs(pathFromNative(folder)));
    }
    void TearDown() override {
        // QTemporaryDir cannot remove names it cannot encode.
        std::error_code ec;
        // The error_code overload of remove_all does not throw, so a failed removal cannot abort
        // the test run.
        std::filesystem::remove_all(std::filesystem::path(folder.toStdString()), ec);
    }
    // A copy of a fixture at "<folder>/<name bytes>".
    QString copyAs(const QString& fixture, const QByteArray& name) {
        // The name is joined to the folder as bytes and only then converted with pathFromNative.
        const QString target = pathFromNative(folder + '/' + name);
        EXPECT_TRUE(kv::platform::copyFile(audioFixture(fixture), target));
        // If Qt's ordinary text path cannot find the copy, a later successful open shows the
        // reader is using the native bytes.
        EXPECT_FALSE(QFile::exists(target)) << "Qt must not find it by its text";
        return target;
    }
    QTemporaryDir tmp;
    QByteArray folder;
};

// Decodes a whole file with the same 16 and decoder choice the tests use; it serves as the
// reference result for a plain name.
QByteArray decodeAll(const QString& file, int decoderChoice) {
    TcbAudioFileReader r(file, 16, decoderChoice);
    return kvtest::readAllPcm(r);
}

} // namespace

TEST_F(RawNames, BothBackEndsDecodeTheSameSoundAsFromAPlainName) {
    struct Case {
        const char* fixture;
        QByteArray name;
        int choice;
        int kind;
    };
    // Choice 1 with MP3, FLAC and Ogg must open through the library back end; choice 2 with WAV
    // must give the WAV back end, so both are exercised.
    const Case cases[] = {
        {"tone.mp3", "caf\xE9.mp3", 1, TcbAudioFileReader::KindLibrary},
        {"tone.flac", "\xE8t\xE9 \xFF.flac", 1, TcbAudioFileReader::KindLibrary},
        {"tone.ogg", "\xCF\xF0\xE8.ogg", 1, TcbAudioFileReader::KindLibrary},
        {"tone16.wav", "w\xE4v.wav", 2, TcbAudioFileReader::KindWav},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString file = copyAs(QString::fromLatin1(c.fixture), c.name);
        TcbAudioFileReader reader(file, 16, c.choice);
        EXPECT_EQ(reader.kind(), c.kind);
        const QByteArray pcm = kvtest::readAllPcm(reader);
        EXPECT_FALSE(pcm.isEmpty());
        // The copy must decode byte for byte like the plain-named fixture read with the same
        // choice.
        EXPECT_TRUE(pcm == decodeAll(audioFixture(QString::fromLatin1(c.fixture)), c.choice));
    }
}

TEST_F(RawNames, TheMixerChannelPlaysSuchAFileToTheEnd) {
    const QString file = copyAs(QStringLiteral("tone.flac"), "caf\xE9.flac");
    TcbDSMixer mixer;
    mixer.SetPreferedDriver(1);
    mixer.SetBitsPerSampleIndex(0);
    NullOutput* out = nullptr;
    // The factory stores the NullOutput it creates in out, so the loop below can pull data from it
    // and the test can read what was pulled.
    mixer.SetOutputFactory([&out](const QString&) -> std::unique_ptr<AudioOutput> {
        auto o = std::make_unique<NullOutput>();
        o->setKeep(true);
        out = o.get();
        return o;
    });
    TcbDSMixerChannel channel(mixer, false);
    std::int64_t clock = 100000;
    // A fixed clock makes the channel independent of wall time.
    channel.SetClock([&clock] { return clock; });
    int ends = 0;
    channel.OnEndOfStream = [&ends](TcbDSMixerChannel*, int) { ++ends; };
    ASSERT_TRUE(channel.LoadFile(file));
    channel.Play();
    ASSERT_EQ(channel.state(), TcbDSMixerChannel::Playing);
    // Each round pulls 4096 from the output, refills the channel and delivers queued events. The
    // loop stops once the end offset is known and the ring is empty, or after 10000 rounds. It
    // does not run at all if no output was created.
    for (int i = 0; i < 10000 && out; ++i) {
        out->advance(4096);
        channel.UpdateBuffer();
        QCoreApplication::processEvents();
        if (channel.EndOffset() >= 0 && channel.Ring().queued() == 0)
            break;
    }
    // One more event pass, so an end-of-stream notice posted in the last round is counted before
    // checking ends.
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 1);
    ASSERT_NE(out, nullptr);
    const QByteArray pcm = decodeAll(file, 1);
    const QByteArray heard = out->pulled();
    // The output may have pulled more than the decoded data; only the leading bytes must equal the
    // full decode.
    ASSERT_GE(heard.size(), pcm.size());
    EXPECT_TRUE(heard.left(pcm.size()) == pcm);
}
