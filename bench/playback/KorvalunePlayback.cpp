// Playback cost: CPU seconds per second of audio while a file plays through
// the mixer channel (refill thread, equaliser with every band moved, spectrum
// drawn on every refill turn into a 154 × 44 box at the default interval),
// beside plain decoding of the same file by the same decoder.
// Usage: kv_bench_playback FILE SECONDS   (prints JSON)
// Run with SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE=/dev/null.
#include "playback/AudioLibrary.h"
#include "playback/analysis/TAnalysis.h"
#include "playback/decode/AudioFileReader.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

using namespace kv::playback;

namespace {

// Process CPU time sums every thread, so the refill thread's work is included.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A paint box that keeps a copy of each frame, as the window's does.
class Box : public TAnalysisTarget {
public:
    QSize DisplaySize() const override { return {154, 44}; }
    int LedWidth() const override { return 5; }
    QRgb Background() const override { return qRgb(16, 24, 32); }
    // try_to_lock means a frame arriving while another is being copied is dropped and reported as
    // false, rather than blocking the calling thread.
    bool Present(const TFrameImage& frame) override {
        std::unique_lock<std::mutex> g(m_lock, std::try_to_lock);
        if (!g.owns_lock())
            return false;
        // The copy is reallocated only when the frame size changes; otherwise the bytes are copied
        // into the existing buffer.
        if (m_copy.size() != frame.size())
            m_copy = frame;
        else
            std::memcpy(m_copy.bits(), frame.constBits(), frame.sizeInBytes());
        // frames counts only the frames actually copied.
        ++frames;
        return true;
    }
    long frames = 0;

private:
    std::mutex m_lock;
    TFrameImage m_copy;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kv_bench_playback FILE SECONDS\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const double seconds = QString::fromLatin1(argv[2]).toDouble();
    StartAudioLibrary();

    // Plain decoding, 32-bit float as the channel decodes by default.
    double decodeCpu = 0, decodeAudio = 0;
    {
        const double c0 = cpuSeconds();
        TcbAudioFileReader reader(file, 32);
        std::vector<std::uint8_t> buf(65536);
        std::uint64_t bytes = 0;
        for (;;) {
            // Reading stops at the first short read, which is taken as the end of the stream.
            const std::size_t n = reader.read(buf.data(), static_cast<std::uint32_t>(buf.size()));
            bytes += n;
            if (n < buf.size())
                break;
        }
        decodeCpu = cpuSeconds() - c0;
        // Audio seconds equal bytes divided by the average byte rate. At 44.1 kHz stereo with
        // 4-byte samples that rate is 352800, so 3528000 bytes make 10 s.
        decodeAudio = static_cast<double>(bytes) / reader.format().nAvgBytesPerSec;
    }

    TcbDSMixer mixer;
    mixer.SetMessageHandler([](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    TcbDSMixerChannel channel(mixer, true);
    channel.SetInterval(100);
    // No gain is zero, so every band changes the signal.
    const float gains[10] = {4, 3, 2, 1, -1, -2, 1, 2, 3, 4};
    for (int b = 0; b < 10; ++b)
        channel.Equaliser().SetBand(b, gains[b]);
    Box box;
    // The display target and mode are set before the file is loaded, so the spectrum is drawn from
    // the first refill turn.
    channel.Thread()->SetDisplayTarget(&box, qRgb(0, 192, 0), qRgb(240, 224, 0), qRgb(240, 32, 16));
    channel.Thread()->SetDisplayMode(dmSpectrum);
    if (!channel.LoadFile(file)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    channel.Play();
    // Success of Play is judged by the channel's state.
    if (channel.state() != TcbDSMixerChannel::Playing) {
        std::fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }
    // CPU and wall timing start only after Play, so opening and starting the file are left out.
    const double c0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The loop ends at the time limit or when the channel stops playing, for example at the end of
    // the file. The 20 ms sleep keeps the main thread's own CPU use small.
    while (wall.elapsed() < static_cast<qint64>(seconds * 1000) && channel.state() == TcbDSMixerChannel::Playing) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    const double playCpu = cpuSeconds() - c0;
    // Played time comes from the channel's elapsed position, not from the wall clock.
    const double played = static_cast<double>(channel.ElapsedMs()) / 1000.0;
    const long turns = channel.Thread()->Turns();
    // Turns are read before the target is cleared. Clearing it stops further frames from reaching
    // box before Stop.
    channel.Thread()->SetDisplayTarget(nullptr, 0, 0, 0);
    channel.Stop();

    QJsonObject out;
    out.insert(QStringLiteral("file"), file);
    out.insert(QStringLiteral("driver"), mixer.DriverName());
    out.insert(QStringLiteral("playedSeconds"), played);
    out.insert(QStringLiteral("playCpuSeconds"), playCpu);
    // A per-second rate is 0 when nothing played or decoded.
    out.insert(QStringLiteral("playCpuPerAudioSecond"), played > 0 ? playCpu / played : 0.0);
    out.insert(QStringLiteral("refillTurns"), static_cast<double>(turns));
    out.insert(QStringLiteral("spectrumFrames"), static_cast<double>(box.frames));
    out.insert(QStringLiteral("decodeAudioSeconds"), decodeAudio);
    out.insert(QStringLiteral("decodeCpuSeconds"), decodeCpu);
    out.insert(QStringLiteral("decodeCpuPerAudioSecond"), decodeAudio > 0 ? decodeCpu / decodeAudio : 0.0);
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
