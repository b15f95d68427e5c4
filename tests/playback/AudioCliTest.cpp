// korvalune-cli decode, devices and play, run as the user runs them.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using kvtest::audioFixture;

namespace {

// Result of one CLI run: the exit code, or -1 when the process did not exit normally, together
// with everything it wrote to stdout and stderr.
struct CliRun {
    int code = -1;
    QByteArray out, err;
};

// Runs korvalune-cli from the test binary directory with `--data-dir` set to the temporary folder
// ahead of `args`. SDL_AUDIODRIVER picks the output driver ("dummy" unless given).
// SDL_DISKAUDIOFILE is set only when a disk file is named, so the disk driver writes what it plays
// there.
CliRun cli(const QTemporaryDir& dir, const QStringList& args, const QString& driver = QStringLiteral("dummy"),
        const QString& diskFile = QString()) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), driver);
    if (!diskFile.isEmpty())
        env.insert(QStringLiteral("SDL_DISKAUDIOFILE"), diskFile);
    p.setProcessEnvironment(env);
    p.start(kvtest::binDir() + QStringLiteral("korvalune-cli"),
            QStringList{QStringLiteral("--data-dir"), dir.path()} + args);
    // Waits up to two minutes. The return value is not checked, so a run that is still going is
    // read as it stands.
    p.waitForFinished(120000);
    CliRun r;
    // A crash gives -1, which never equals the 0, 1 or 2 the tests expect.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Drops the 44-byte canonical RIFF header, so the comparison only holds when the WAV has no extra
// chunks before its data.
QByteArray wavData(const QByteArray& wav) { return wav.mid(44); }

// Float samples of `heard` that differ from `pcm` at `level` hundredths of a dB.
// Samples that differ between what the device heard and the decoded PCM at
// `level`. Silence the device played before the first samples arrived (the
// output may start before the ring is filled on a busy machine) is skipped on
// both sides, so the comparison starts at the first sound.
int scaledDifferences(const QByteArray& heardIn, const QByteArray& pcmIn, int level) {
    // Counts the leading float samples that are exactly 0.0f and returns the rest. For example,
    // 100 zero floats followed by sound give the buffer from byte 400 on; an all-zero buffer gives
    // an empty one.
    const auto skipLeadingSilence = [](const QByteArray& b) {
        const auto* v = reinterpret_cast<const float*>(b.constData());
        qsizetype i = 0;
        while (i < b.size() / 4 && v[i] == 0.0f)
            ++i;
        return b.mid(i * 4);
    };
    const QByteArray heard = skipLeadingSilence(heardIn);
    const QByteArray pcm = skipLeadingSilence(pcmIn);
    // `level` is in hundredths of a dB, so the amplitude factor is 10^((level/100)/20) =
    // 10^(level/2000). For -229 that is 10^-0.1145, about 0.768.
    const float f = static_cast<float>(std::pow(10.0, level / 2000.0));
    const auto* h = reinterpret_cast<const float*>(heard.constData());
    const auto* p = reinterpret_cast<const float*>(pcm.constData());
    int bad = 0;
    // Only the overlap is compared, sample by sample, with a tolerance of 1e-6.
    for (qsizetype i = 0; i < std::min(heard.size(), pcm.size()) / 4; ++i)
        if (std::abs(h[i] - p[i] * f) > 1e-6f)
            ++bad;
    // Heard output shorter than the reference counts as one more difference, so truncated playback
    // cannot score 0.
    return bad + (heard.size() < pcm.size() ? 1 : 0);
}

} // namespace

// Decodes each fixture with the given --bits and --decoder and checks three things: the JSON
// "float" flag, that the WAV data matches ffmpeg's PCM byte for byte in that sample format, and
// that decoding the written WAV again with decoder 2 gives the same data.
TEST(AudioCli, DecodeWritesExactlyTheReadersOutput) {
    QTemporaryDir dir;
    struct Case {
        const char* file;
        const char* bits;
        const char* decoder;
        bool floatOut;
    };
    // The expected float flag depends on the case, not on --bits alone: the 24-bit mono WAV asked
    // for at 16 bits through decoder 2 is still expected to come out as float.
    for (const Case c : {Case{"tone.ogg", "16", "1", false}, Case{"tone.mpc", "32", "1", true},
                         Case{"tone24-mono.wav", "16", "2", true}, Case{"tone.m4a", "16", "1", false}}) {
        SCOPED_TRACE(c.file);
        // Every case writes to the same out.wav, overwriting the previous case.
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        const QString file = audioFixture(QString::fromLatin1(c.file));
        const CliRun r = cli(dir, {QStringLiteral("decode"), file, QStringLiteral("--out"), out, QStringLiteral("--bits"),
                                QString::fromLatin1(c.bits), QStringLiteral("--decoder"), QString::fromLatin1(c.decoder)});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(o.value(QStringLiteral("float")).toBool(), c.floatOut);
        const QByteArray wav = kvtest::readAll(out);
        EXPECT_TRUE(wavData(wav) == kvtest::ffmpegPcm(file, c.floatOut));
        // The written header reads back through our own WAV reader.
        const CliRun again = cli(dir, {QStringLiteral("decode"), out, QStringLiteral("--out"),
                                    dir.filePath(QStringLiteral("again.wav")), QStringLiteral("--decoder"),
                                    QStringLiteral("2")});
        ASSERT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_TRUE(wavData(kvtest::readAll(dir.filePath(QStringLiteral("again.wav")))) == wavData(wav));
    }
}

// Both a garbage file and an empty file must fail with exit code 1 and the codec advice, through
// decode and through play alike.
TEST(AudioCli, UndecodableFilesGiveTheCodecAdviceAndFail) {
    QTemporaryDir dir;
    for (const char* name : {"garbage.mp3", "empty.mp3"}) {
        const CliRun r = cli(dir, {QStringLiteral("decode"), audioFixture(QString::fromLatin1(name)), QStringLiteral("--out"),
                                dir.filePath(QStringLiteral("x.wav"))});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("Please ensure you have the appropriate codecs installed!")) << r.err.toStdString();
        const CliRun p = cli(dir, {QStringLiteral("play"), audioFixture(QString::fromLatin1(name))});
        EXPECT_EQ(p.code, 1);
        EXPECT_TRUE(p.err.contains("codecs installed")) << p.err.toStdString();
    }
    // decode without --out is a usage error, exit code 2, even for a valid file.
    const CliRun usage = cli(dir, {QStringLiteral("decode"), audioFixture(QStringLiteral("tone.mp3"))});
    EXPECT_EQ(usage.code, 2);
}

// Only the driver name and that "devices" is an array are checked. The dummy driver's list may be
// empty.
TEST(AudioCli, DevicesListsTheDriversDevices) {
    QTemporaryDir dir;
    const CliRun r = cli(dir, {QStringLiteral("devices")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o.value(QStringLiteral("driver")).toString(), QStringLiteral("dummy"));
    EXPECT_TRUE(o.value(QStringLiteral("devices")).isArray());
}

// Three files play in one process, with a ten-band EQ and volume 80, and each must report that it
// ended.
TEST(AudioCli, PlayFollowsOneFileWithTheNext) {
    QTemporaryDir dir;
    const CliRun r = cli(dir, {QStringLiteral("play"), audioFixture(QStringLiteral("tone24-mono.wav")),
                            audioFixture(QStringLiteral("tone8-mono.wav")), audioFixture(QStringLiteral("tone.ogg")),
                            QStringLiteral("--eq"), QStringLiteral("3,0,0,0,-2,0,0,0,0,1"), QStringLiteral("--volume"),
                            QStringLiteral("80")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray files = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 3);
    for (const auto& f : files)
        EXPECT_TRUE(f.toObject().value(QStringLiteral("ended")).toBool());
    // Same layout (22050 Hz mono): the output stays; then 44100 Hz stereo: reopened.
    EXPECT_TRUE(files[1].toObject().value(QStringLiteral("outputKept")).toBool());
    EXPECT_FALSE(files[2].toObject().value(QStringLiteral("outputKept")).toBool());
    EXPECT_EQ(files[2].toObject().value(QStringLiteral("sampleRate")).toInt(), 44100);
}

// The disk driver writes the device's float output to device.raw, which is compared with ffmpeg's
// float PCM after the -2.29 dB volume scaling.
TEST(AudioCli, PlayOnTheDiskDriverRendersTheDecodedSamples) {
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("device.raw"));
    const QString file = audioFixture(QStringLiteral("tone24-mono.wav"));
    // korvalune.ini goes into the same folder that cli() passes as --data-dir.
    kvtest::writeAll(dir.filePath(QStringLiteral("korvalune.ini")), QByteArray("[Player]\nBitrate=2\n"));
    const CliRun r = cli(dir, {QStringLiteral("play"), file}, QStringLiteral("disk"), disk);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray heard = kvtest::readAll(disk);
    const QByteArray pcm = kvtest::ffmpegPcm(file, true);
    // The device may play trailing silence after the samples, so it can hear more than the PCM but
    // never less.
    ASSERT_GE(heard.size(), pcm.size());
    // The volume slider's default position 100 plays at -2.29 dB.
    EXPECT_EQ(scaledDifferences(heard, pcm, -229), 0);
    // A seek into the file: the device hears the file from there.
    const QString disk2 = dir.filePath(QStringLiteral("device2.raw"));
    const CliRun s = cli(dir, {QStringLiteral("play"), file, QStringLiteral("--seek"), QStringLiteral("200")},
                      QStringLiteral("disk"), disk2);
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    // 200 ms of 22050 Hz mono float: 200 * 22050 / 1000 = 4410 frames of 4 bytes each, so the
    // reference starts at byte 17640.
    const QByteArray tail = pcm.mid(200 * 22050 / 1000 * 4);
    // Leading silence is skipped on both sides, so the first sound after the seek must line up
    // exactly with the cut reference.
    EXPECT_EQ(scaledDifferences(kvtest::readAll(disk2), tail, -229), 0);
}
