// The decoding module: PCM identical to the ffmpeg program's for every
// format, the WAV back end, seeking, lengths and bad input.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/CodecAdvice.h"
#include "playback/decode/AudioFileReader.h"
#include "playback/decode/WavDecoder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kv::playback;
using kvtest::audioFixture;

namespace {

// Every test starts with the audio library running and decoder choice 1, whatever an earlier test
// changed or stopped, so no test depends on the order tests run in.
class Decode : public ::testing::Test {
protected:
    void SetUp() override {
        StartAudioLibrary();
        SetPreferedDriverValue(1);
    }
};

// First differing byte, for a readable failure.
std::string firstDifference(const QByteArray& a, const QByteArray& b) {
    // Only the common prefix is compared; if it matches, the arrays differ only in length, so the
    // sizes are reported instead, e.g. 100 and 96 equal bytes give "sizes 100 and 96".
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return "first difference at byte " + std::to_string(i);
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// One fixture and the channel count and sample rate its decoded stream must report; stereoDownmix
// asks the ffmpeg reference for two channels, as for the surround file that decodes to stereo.
struct FormatCase {
    const char* file;
    int channels;
    int rate;
    bool stereoDownmix;
};

// Covers 8-, 16- and 24-bit and float WAV and several compressed formats, including a 48 kHz mp3
// and a six-channel FLAC expected as 2 channels.
const FormatCase kFormats[] = {
    {"tone16.wav", 2, 44100, false},      {"tone24-mono.wav", 1, 22050, false},
    {"tone8-mono.wav", 1, 22050, false},  {"tone-float.wav", 2, 44100, false},
    {"tone.mp3", 2, 44100, false},        {"tone.flac", 2, 44100, false},
    {"tone.ogg", 2, 44100, false},        {"tone.wv", 2, 44100, false},
    {"tone.mpc", 2, 44100, false},        {"tone.m4a", 2, 44100, false},
    {"tone48.mp3", 2, 48000, false},      {"surround51.flac", 2, 44100, true},
};

} // namespace

// For every fixture and requested width, the reader must pick the library back end, describe the
// stream in an extensible header, and deliver PCM byte for byte equal to what ffmpeg decodes.
TEST_F(Decode, LibraryBackEndMatchesFfmpegForEveryFormatAndWidth) {
    for (const FormatCase& c : kFormats) {
        for (const int bits : {16, 24, 32}) {
            SCOPED_TRACE(std::string(c.file) + " bits " + std::to_string(bits));
            const QString file = audioFixture(QString::fromLatin1(c.file));
            TcbAudioFileReader reader(file, bits, 1);
            EXPECT_EQ(reader.kind(), TcbAudioFileReader::KindLibrary);
            const TWaveFormat& f = reader.format();
            // A request for 24 or 32 bits gives 32-bit float with tag 3; only 16 gives 16-bit
            // integer with tag 1.
            const bool isFloat = bits != 16;
            EXPECT_EQ(f.wFormatTag, isFloat ? 3 : 1);
            EXPECT_EQ(f.wBitsPerSample, isFloat ? 32 : 16);
            EXPECT_EQ(f.wValidBitsPerSample, f.wBitsPerSample);
            EXPECT_EQ(f.nChannels, c.channels);
            EXPECT_EQ(static_cast<int>(f.nSamplesPerSec), c.rate);
            // nBlockAlign is bytes per frame: stereo float gives 2 * 32 / 8 = 8, mono 16-bit gives
            // 2; nAvgBytesPerSec is that times the rate, e.g. 8 * 44100 = 352800.
            EXPECT_EQ(f.nBlockAlign, c.channels * f.wBitsPerSample / 8);
            EXPECT_EQ(f.nAvgBytesPerSec, f.nBlockAlign * f.nSamplesPerSec);
            // cbSize 22 and a SubFormat that starts with the format tag mark the extensible
            // layout; the channel mask is expected to be 3 even for the mono fixtures.
            EXPECT_EQ(f.cbSize, 22);
            EXPECT_EQ(f.dwChannelMask, 3u);
            EXPECT_EQ(f.SubFormat[0], f.wFormatTag);
            const QByteArray ours = kvtest::readAllPcm(reader);
            const QByteArray theirs = kvtest::ffmpegPcm(file, isFloat, c.stereoDownmix);
            // Stops the test if ffmpeg produced nothing, so a missing or failing reference is
            // reported as such rather than as a byte mismatch.
            ASSERT_FALSE(theirs.isEmpty());
            EXPECT_TRUE(ours == theirs) << firstDifference(ours, theirs);
        }
    }
}

// For lossless files at 16 bits the length reported up front must equal the byte count actually
// delivered.
TEST_F(Decode, LengthInBytesMatchesWhatIsDelivered) {
    for (const char* name : {"tone16.wav", "tone.flac", "tone.wv", "tone24-mono.wav"}) {
        SCOPED_TRACE(name);
        TcbAudioFileReader reader(audioFixture(QString::fromLatin1(name)), 16, 1);
        const QByteArray pcm = kvtest::readAllPcm(reader);
        EXPECT_EQ(reader.length(), pcm.size());
    }
    // Lossy streams: within one frame of codec padding (mp3 1152 samples).
    TcbAudioFileReader mp3(audioFixture(QStringLiteral("tone.mp3")), 16, 1);
    const QByteArray pcm = kvtest::readAllPcm(mp3);
    // The allowed gap is 1152 samples * 4 bytes per 16-bit stereo frame * 2 = 9216 bytes.
    EXPECT_NEAR(static_cast<double>(mp3.length()), static_cast<double>(pcm.size()), 1152.0 * 4 * 2);
}

// Choice 2 forces the WAV back end, which keeps the file's own sample kind: float out exactly for
// the 24-bit and float files, integer for 8- and 16-bit, whether 16 or 32 bits are asked for.
TEST_F(Decode, WavBackEndMatchesFfmpegAndIgnoresTheRequestedWidth) {
    struct Case {
        const char* file;
        bool floatOut;
    };
    for (const Case& c : {Case{"tone16.wav", false}, Case{"tone8-mono.wav", false}, Case{"tone24-mono.wav", true},
                          Case{"tone-float.wav", true}}) {
        for (const int bits : {16, 32}) {
            SCOPED_TRACE(std::string(c.file) + " bits " + std::to_string(bits));
            const QString file = audioFixture(QString::fromLatin1(c.file));
            TcbAudioFileReader reader(file, bits, 2);
            EXPECT_EQ(reader.kind(), TcbAudioFileReader::KindWav);
            EXPECT_EQ(reader.format().isFloat(), c.floatOut);
            const QByteArray ours = kvtest::readAllPcm(reader, 1000 * reader.format().nBlockAlign);
            const QByteArray theirs = kvtest::ffmpegPcm(file, c.floatOut);
            EXPECT_TRUE(ours == theirs) << firstDifference(ours, theirs);
            // Length is checked after reading, against what was actually delivered.
            EXPECT_EQ(reader.length(), ours.size());
        }
    }
}

// Choice 2 set after the fixture's 1 must make even a WAV the library could decode go through the
// WAV reader, and decoderChoice must report 2.
TEST_F(Decode, DecoderChoiceTwoUsesTheWavReaderEvenWithTheLibraryReady) {
    ASSERT_TRUE(AudioLibraryReady());
    SetPreferedDriverValue(2);
    TcbAudioFileReader wav(audioFixture(QStringLiteral("tone16.wav")), 16);
    EXPECT_EQ(wav.kind(), TcbAudioFileReader::KindWav);
    EXPECT_EQ(wav.decoderChoice(), 2);
    // The WAV reader plays no MP3: "Codec!".
    try {
        // Constructing must throw ECodecError; if it returns instead, FAIL ends the test.
        TcbAudioFileReader mp3(audioFixture(QStringLiteral("tone.mp3")), 16);
        FAIL() << "an MP3 opened through the WAV reader";
    } catch (const ECodecError& e) {
        EXPECT_STREQ(e.what(), "Codec!");
    }
    // Puts choice 1 back for the rest of this test's lifetime; the fixture sets it again for the
    // next test.
    SetPreferedDriverValue(1);
}

// With the library stopped under choice 1, a WAV still opens through the WAV reader while a FLAC
// throws.
TEST_F(Decode, WithoutTheLibraryWavFilesFallBackToOurReader) {
    StopAudioLibrary();
    TcbAudioFileReader wav(audioFixture(QStringLiteral("tone16.wav")), 16, 1);
    EXPECT_EQ(wav.kind(), TcbAudioFileReader::KindWav);
    EXPECT_THROW(TcbAudioFileReader(audioFixture(QStringLiteral("tone.flac")), 16, 1), ECodecError);
    // Restarts the library so the state matches what the fixture set up.
    StartAudioLibrary();
}

// Lossless seeks must land on the exact frame, through both back ends where the file allows it.
TEST_F(Decode, SeekLandsOnTheSampleForLosslessFiles) {
    for (const char* name : {"tone16.wav", "tone.flac", "tone.wv", "tone24-mono.wav"}) {
        for (const int choice : {1, 2}) {
            // Choice 2 is only tried on .wav files, since the WAV reader opens nothing else.
            if (choice == 2 && !QString::fromLatin1(name).endsWith(u".wav"))
                continue;
            SCOPED_TRACE(std::string(name) + " decoder " + std::to_string(choice));
            const QString file = audioFixture(QString::fromLatin1(name));
            // A second reader decodes the whole file as reference, so the seeking reader's reads
            // stay independent of it.
            TcbAudioFileReader full(file, 16, choice);
            const QByteArray all = kvtest::readAllPcm(full);
            TcbAudioFileReader reader(file, 16, choice);
            const int avg = static_cast<int>(reader.format().nAvgBytesPerSec);
            // The order includes backward seeks and a seek to 0, not just forward ones.
            for (const std::int64_t ms : {333, 100, 0, 250}) {
                // seek takes 100-nanosecond units, so ms * 10000.
                reader.seek(ms * 10000);
                // Expected byte offset, rounded down to a whole frame: tone16.wav has avg 176400,
                // so 333 ms gives 58741, minus 58741 % 4 = 1, giving 58740.
                std::int64_t at = ms * avg / 1000;
                at -= at % reader.format().nBlockAlign;
                EXPECT_EQ(reader.position(), at);
                QByteArray got(4096, '\0');
                // read returns the bytes delivered; trimming to it keeps the comparison fair near
                // the end of the file.
                got.resize(reader.read(got.data(), 4096));
                EXPECT_TRUE(got == all.mid(at, 4096)) << "at " << ms << " ms";
            }
        }
    }
}

// Lossy seeks need not be exact; the landing point is found by matching the sought audio against a
// full decode.
TEST_F(Decode, SeekInLossyFilesLandsWithinTwoMilliseconds) {
    for (const char* name : {"tone.mp3", "tone.ogg", "tone.mpc", "tone.m4a"}) {
        SCOPED_TRACE(name);
        const QString file = audioFixture(QString::fromLatin1(name));
        TcbAudioFileReader full(file, 32, 1);
        const QByteArray all = kvtest::readAllPcm(full);
        TcbAudioFileReader reader(file, 32, 1);
        const std::int64_t ms = 1200;
        reader.seek(ms * 10000);
        constexpr int kFrames = 4096;
        QByteArray got(kFrames * 8, '\0');
        // The read must fill all 4096 frames of 8 bytes each (two 32-bit floats).
        ASSERT_EQ(reader.read(got.data(), static_cast<std::uint32_t>(got.size())), static_cast<std::uint32_t>(got.size()));
        const auto* a = reinterpret_cast<const float*>(all.constData());
        const auto* g = reinterpret_cast<const float*>(got.constData());
        // Frame index where 1200 ms begins at 44100 Hz: 1200 * 44100 / 1000 = 52920.
        const std::int64_t base = ms * 44100 / 1000;
        // The lag at which the sought audio fits the whole decode best.
        int bestLag = 0;
        double bestErr = 1e300;
        // Each lag within 2000 frames either way scores the squared difference of the left
        // channel, every third frame from frame 1024 of the read on; the smallest score wins, the
        // first one on ties.
        for (int lag = -2000; lag <= 2000; ++lag) {
            double err = 0;
            for (int i = 1024; i < kFrames; i += 3) {
                const std::int64_t k = base + lag + i;
                const double d = g[2 * i] - a[2 * k];
                err += d * d;
            }
            if (err < bestErr) {
                bestErr = err;
                bestLag = lag;
            }
        }
        // 88 frames at 44100 Hz is about 2 ms.
        EXPECT_LE(std::abs(bestLag), 88) << "lag " << bestLag << " samples";
    }
}

TEST_F(Decode, SeekRules) {
    TcbAudioFileReader reader(audioFixture(QStringLiteral("tone.flac")), 16, 1);
    const std::int64_t length = reader.length();
    // Past the end: clipped to the end; the next read delivers nothing.
    reader.seek(3600LL * 10000000);
    EXPECT_EQ(reader.position(), length);
    char buf[4096];
    // Reading twice at the end checks that the reader stays at the end rather than wrapping or
    // erroring.
    EXPECT_EQ(reader.read(buf, sizeof buf), 0u);
    EXPECT_EQ(reader.read(buf, sizeof buf), 0u);
    // The same position twice: one seek only.
    const int before = reader.seeksIssued();
    reader.seek(5000000);
    reader.seek(5000000);
    EXPECT_EQ(reader.seeksIssued(), before + 1);
    EXPECT_GT(reader.read(buf, sizeof buf), 0u);
    // Back to 0 after reading: the stream starts over exactly.
    TcbAudioFileReader fresh(audioFixture(QStringLiteral("tone.mp3")), 16, 1);
    QByteArray first(8192, '\0');
    fresh.read(first.data(), 8192);
    QByteArray skip(100000, '\0');
    fresh.read(skip.data(), 100000);
    fresh.seek(0);
    QByteArray again(8192, '\0');
    fresh.read(again.data(), 8192);
    EXPECT_TRUE(first == again);
    // A null buffer or a zero count delivers nothing.
    EXPECT_EQ(fresh.read(nullptr, 100), 0u);
    EXPECT_EQ(fresh.read(buf, 0), 0u);
}

// An empty mp3 fixture, a garbage mp3, a zero-byte WAV written here and a path that does not exist
// must each throw ECodecError under both choices.
TEST_F(Decode, FilesNoBackEndDecodesRaiseCodec) {
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    kvtest::writeAll(empty, QByteArray());
    for (const QString& file : {audioFixture(QStringLiteral("empty.mp3")), audioFixture(QStringLiteral("garbage.mp3")),
                                empty, dir.filePath(QStringLiteral("missing.mp3"))}) {
        for (const int choice : {1, 2}) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_THROW(TcbAudioFileReader(file, 16, choice), ECodecError);
        }
    }
}

// A cut mp3 must deliver more than a quarter but less than the whole decode, in whole 4-byte
// 16-bit stereo frames, and then only 0 on further reads.
TEST_F(Decode, TruncatedMp3PlaysWhatItHoldsAndThenStaysEnded) {
    TcbAudioFileReader whole(audioFixture(QStringLiteral("tone.mp3")), 16, 1);
    const QByteArray all = kvtest::readAllPcm(whole);
    TcbAudioFileReader cut(audioFixture(QStringLiteral("truncated-midframe.mp3")), 16, 1);
    const QByteArray part = kvtest::readAllPcm(cut, 4000);
    EXPECT_GT(part.size(), all.size() / 4);
    EXPECT_LT(part.size(), all.size());
    EXPECT_EQ(part.size() % 4, 0);
    char buf[400];
    EXPECT_EQ(cut.read(buf, sizeof buf), 0u);
}

// WavDecoder::open is given hand-built files; it must refuse layouts it cannot play and deliver
// only real frames from those it accepts.
TEST_F(Decode, HandMadeWavLayouts) {
    QTemporaryDir dir;
    QByteArray pcm;
    // 1000 16-bit samples rising by 30 from -15000 to 14970, 2000 bytes.
    for (int i = 0; i < 1000; ++i) {
        const qint16 v = static_cast<qint16>(i * 30 - 15000);
        pcm.append(reinterpret_cast<const char*>(&v), 2);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        // expectBytes is how many bytes must come out; -1 means open must refuse the file.
        qint64 expectBytes; // -1: refused
    };
    // Stereo 16-bit with 2001 data bytes, so the last 4-byte frame is incomplete; only the 2000
    // whole-frame bytes may be delivered.
    QByteArray odd = kvtest::makeWav(1, 2, 44100, 16, pcm + QByteArray("\x01", 1));
    // The three-channel case uses 1998 bytes, 333 whole frames of 6 bytes, so it is refused for
    // the channel count and not for a ragged end.
    const Case cases[] = {
        {"plain", kvtest::makeWav(1, 1, 8000, 16, pcm), pcm.size()},
        {"no data", kvtest::makeWav(1, 2, 44100, 16, QByteArray()), 0},
        {"size beyond the file", kvtest::makeWav(1, 1, 8000, 16, pcm, 1 << 30), pcm.size()},
        {"half a frame at the end", odd, pcm.size()},
        {"three channels", kvtest::makeWav(1, 3, 44100, 16, pcm.left(1998)), -1},
        {"compressed", kvtest::makeWav(2, 2, 44100, 4, pcm), -1},
        {"12-bit", kvtest::makeWav(1, 1, 44100, 12, pcm), -1},
        {"header only", kvtest::makeWav(1, 1, 44100, 16, pcm).left(30), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        kvtest::writeAll(file, c.bytes);
        auto dec = WavDecoder::open(file);
        if (c.expectBytes < 0) {
            EXPECT_FALSE(dec);
            continue;
        }
        ASSERT_TRUE(dec);
        // The reader can wrap a decoder opened outside it, given its kind.
        TcbAudioFileReader reader(std::move(dec), TcbAudioFileReader::KindWav);
        const QByteArray got = kvtest::readAllPcm(reader, 1000);
        EXPECT_EQ(got.size(), c.expectBytes);
        // Whatever is delivered must be a prefix of the written samples, unchanged.
        EXPECT_TRUE(got == pcm.left(got.size()));
    }
}

// The advice text opens differently for "v2.4", "vMP4" and any other value such as "v2.3", while
// every version, "----" included, ends with the same question.
TEST(CodecAdvice, WordedByTagVersion) {
    EXPECT_TRUE(CodecAdviceText(QStringLiteral("v2.4")).startsWith(
        QStringLiteral("You are trying to play a mp3 v2.4 tagged file, please\r\nensure")));
    EXPECT_TRUE(CodecAdviceText(QStringLiteral("vMP4")).startsWith(
        QStringLiteral("You are trying to play an aac or alac encoded mp4 file!\r\n")));
    EXPECT_TRUE(CodecAdviceText(QStringLiteral("v2.3")).startsWith(
        QStringLiteral("Please ensure you have the appropriate codecs installed!\r\n\r\n")));
    for (const char* v : {"v2.4", "vMP4", "----"})
        EXPECT_TRUE(CodecAdviceText(QString::fromLatin1(v)).endsWith(
            QStringLiteral("\r\n\r\nDo you want more information on installing codecs?")));
}
