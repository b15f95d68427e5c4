// Stream values of files made at test time by the encoders on the machine,
// read the way the library reads them (TKRVLTag), against ffprobe: duration
// within 1 % or 50 ms, the same sample rate and channel count. Where ffprobe
// only estimates (a Musepack SV8 length from the bit rate, a WavPack file
// whose length the encoder did not know), the source's length is the
// reference. A case whose encoder is missing is skipped.
#include "tags/core/KRVLTag.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kv::tags;

namespace {

bool have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

// Runs a shell command in `dir`; true when it exits 0.
bool sh(const QString& dir, const QString& command) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << command.toStdString() << "\n" << p.readAll().toStdString();
        return false;
    }
    return true;
}

struct Probe {
    bool ok = false;
    double ms = -1; // -1: ffprobe gives no duration
    int rate = 0;
    int channels = 0;
};

Probe ffprobe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=sample_rate,channels,duration:format=duration"),
             QStringLiteral("-of"), QStringLiteral("json"), path});
    Probe r;
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return r;
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray streams = o.value(u"streams").toArray();
    if (streams.isEmpty())
        return r;
    const QJsonObject s = streams.first().toObject();
    r.rate = s.value(u"sample_rate").toString().toInt();
    r.channels = s.value(u"channels").toInt();
    QString d = s.value(u"duration").toString();
    if (d.isEmpty() || d == u"N/A")
        d = o.value(u"format").toObject().value(u"duration").toString();
    bool isNumber = false;
    const double seconds = d.toDouble(&isNumber);
    if (isNumber)
        r.ms = seconds * 1000.0;
    r.ok = true;
    return r;
}

TTAGRec readRecord(const QString& path) {
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    return t.SetFileName(path);
}

// A minimal DSF file (Sony DSD stream): 1-bit stereo at 2822400 Hz, `blocks`
// blocks of 4096 bytes per channel of the idle pattern.
QByteArray dsf(int blocks) {
    const quint64 perChannel = quint64(blocks) * 4096;
    const quint64 samples = perChannel * 8;
    QByteArray out;
    auto le = [&](quint64 v, int n) {
        for (int i = 0; i < n; ++i, v >>= 8)
            out += char(v & 0xFF);
    };
    const quint64 dataSize = 12 + perChannel * 2;
    const quint64 total = 28 + 52 + dataSize;
    out += "DSD ";
    le(28, 8);
    le(total, 8);
    le(0, 8); // no metadata chunk
    out += "fmt ";
    le(52, 8);
    le(1, 4);       // format version
    le(0, 4);       // DSD raw
    le(2, 4);       // channel type: stereo
    le(2, 4);       // channels
    le(2822400, 4); // sampling frequency
    le(1, 4);       // bits per sample (LSB first)
    le(samples, 8);
    le(4096, 4); // block size per channel
    le(0, 4);
    out += "data";
    le(dataSize, 8);
    out += QByteArray(int(perChannel * 2), char(0x69));
    return out;
}

struct Case {
    const char* name;     // output file name; its extension picks the reader
    const char* needs;    // the encoder the command runs
    const char* command;  // shell command in the work folder (inputs: stereo.wav, mono.wav, …)
    double sourceMs;      // > 0: the reference length instead of ffprobe's
    bool modeCode;        // MPEG/Musepack: Channelmode is a mode code (1 mono, else 2 channels)
};

} // namespace

TEST(EncodedStreams, AgreeWithFfprobe) {
    if (!have("ffmpeg") || !have("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    // The sources: 3 s of tone at 44.1 kHz in stereo, mono, 4 channels, at
    // 12345 Hz; 1.5 s at 48 kHz; raw PCM of the stereo source.
    const QString ff = QStringLiteral("ffmpeg -hide_banner -loglevel error -y ");
    ASSERT_TRUE(sh(d, ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 stereo.wav"));
    ASSERT_TRUE(sh(d, ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 1 mono.wav"));
    ASSERT_TRUE(sh(d, ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 4 quad.wav"));
    ASSERT_TRUE(sh(d, ff + "-i stereo.wav -ar 12345 odd-rate.wav"));
    ASSERT_TRUE(sh(d, ff + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -ac 1 short.wav"));
    ASSERT_TRUE(sh(d, ff + "-i stereo.wav -f s16le stereo.raw"));
    ASSERT_TRUE(sh(d, ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 6 six.wav"));
    {
        QFile f(QDir(d).filePath(QStringLiteral("dsd.dsf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dsf(40));
    }

    const Case cases[] = {
        // MPEG-2 layer III, mono: 576 samples a frame.
        {"mono-22k-32k.mp3", "lame", "lame --quiet -m m --resample 22.05 -b 32 stereo.wav mono-22k-32k.mp3", 0, true},
        {"mono-16k-8k.mp3", "lame", "lame --quiet -m m --resample 8 -b 8 stereo.wav mono-16k-8k.mp3", 0, true},
        {"vbr.mp3", "lame", "lame --quiet -V 2 stereo.wav vbr.mp3", 0, true},
        {"cbr.mp3", "lame", "lame --quiet -b 128 stereo.wav cbr.mp3", 0, true},
        {"short.opus", "opusenc", "opusenc --quiet short.wav short.opus", 0, false},
        {"stereo.opus", "opusenc", "opusenc --quiet stereo.wav stereo.opus", 0, false},
        {"vorbis.ogg", "oggenc", "oggenc -Q stereo.wav -o vorbis.ogg", 0, false},
        {"wmav2.wma", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a wmav2 wmav2.wma", 0, false},
        {"wmav1.wma", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a wmav1 wmav1.wma", 0, false},
        {"wmav2-mono.wma", "ffmpeg",
         "ffmpeg -loglevel error -i mono.wav -c:a wmav2 -ar 22050 -b:a 32k wmav2-mono.wma", 0, false},
        {"aac.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a aac aac.m4a", 0, false},
        {"aac-mono.m4a", "ffmpeg", "ffmpeg -loglevel error -i mono.wav -c:a aac aac-mono.m4a", 0, false},
        {"ac3.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a ac3 -f mp4 ac3.m4a", 0, false},
        {"ac3-51.m4a", "ffmpeg", "ffmpeg -loglevel error -i six.wav -c:a ac3 -f mp4 ac3-51.m4a", 0, false},
        {"eac3.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a eac3 -f mp4 eac3.m4a", 0, false},
        {"flac.m4a", "ffmpeg", "ffmpeg -loglevel error -i mono.wav -c:a flac -strict -2 -f mp4 flac.m4a", 0, false},
        {"opus.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a libopus -f mp4 opus.m4a", 0, false},
        {"alac.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a alac alac.m4a", 0, false},
        {"alac-192k.m4a", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -ar 192000 -c:a alac alac-192k.m4a", 0,
         false},
        {"adts.aac", "ffmpeg", "ffmpeg -loglevel error -i stereo.wav -c:a aac -f adts adts.aac", 0, false},
        {"plain.wv", "wavpack", "wavpack -q stereo.wav -o plain.wv", 0, false},
        {"quad.wv", "wavpack", "wavpack -q quad.wav -o quad.wv", 0, false},
        {"odd-rate.wv", "wavpack", "wavpack -q odd-rate.wav -o odd-rate.wv", 0, false},
        // From a pipe: the header's sample count stays "unknown".
        {"unknown-length.wv", "wavpack",
         "cat stereo.raw | wavpack -y -q --raw-pcm - -o - | cat > unknown-length.wv", 3000, false},
        {"dsd.wv", "wavpack", "wavpack -q dsd.dsf -o dsd.wv", 0, false},
        {"sv8.mpc", "mpcenc", "mpcenc --silent stereo.wav sv8.mpc", 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!have(c.needs)) {
            std::printf("skipped %s: %s missing\n", c.name, c.needs);
            continue;
        }
        if (!sh(d, QString::fromLatin1(c.command)))
            continue;
        const QString path = QDir(d).filePath(QString::fromLatin1(c.name));
        const Probe p = ffprobe(path);
        ASSERT_TRUE(p.ok);
        const double reference = c.sourceMs > 0 ? c.sourceMs : p.ms;
        ASSERT_GT(reference, 0);
        const TTAGRec r = readRecord(path);
        EXPECT_LE(std::abs(r.Duration - reference), std::max(50.0, reference / 100.0))
            << r.Duration << " ms against " << reference;
        EXPECT_EQ(r.Samplerate, p.rate);
        const int channels = c.modeCode ? (r.Channelmode == 1 ? 1 : r.Channelmode > 1 ? 2 : 0) : r.Channelmode;
        EXPECT_EQ(channels, p.channels);
    }
}

TEST(EncodedStreams, WmaDurationStaysAfterSaves) {
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    QTemporaryDir dir;
    const QString d = dir.path();
    ASSERT_TRUE(sh(d, QStringLiteral("ffmpeg -hide_banner -loglevel error -f lavfi "
                                     "-i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a wmav2 t.wma")));
    const QString path = QDir(d).filePath(QStringLiteral("t.wma"));
    const TTAGRec before = readRecord(path);
    EXPECT_NEAR(before.Duration, 3018, 30);
    // Saves that grow and shrink the header leave the length alone.
    for (const char* title : {"A much longer title than before, to grow the header object", "B"}) {
        TKRVLTag t;
        t.Resolve = [](const QString& s) { return s; };
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QString::fromLatin1(title);
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << title;
        EXPECT_EQ(readRecord(path).Duration, before.Duration) << title;
    }
    // A file cut off after a third of its packets: about a third of the length.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 3));
    f.close();
    const TTAGRec cut = readRecord(path);
    EXPECT_GT(cut.Duration, 500);
    EXPECT_LT(cut.Duration, 1500);
}
