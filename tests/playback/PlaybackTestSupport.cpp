/*
 * Builds the reference and input data for the playback tests: a path under the audio fixtures
 * folder, raw PCM decoded by the external ffmpeg program, everything a reader delivers when
 * drained block by block, and WAV bytes behind a hand-set 44-byte header. ffmpegPcm and readAllPcm
 * both return flat byte arrays, so a test can compare a reader's output with ffmpeg's directly.
 */
#include "PlaybackTestSupport.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QtEndian>

#include <vector>

namespace kvtest {

QString audioFixture(const QString& name) { return fixturesDir() + QStringLiteral("audio/") + name; }

QByteArray ffmpegPcm(const QString& file, bool floatSamples, bool stereo) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("quiet"),
                     QStringLiteral("-i"), file};
    if (stereo)
        args << QStringLiteral("-ac") << QStringLiteral("2");
    args << QStringLiteral("-f") << (floatSamples ? QStringLiteral("f32le") : QStringLiteral("s16le"))
         << QStringLiteral("-");
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    // Waits at most a minute; whatever reached stdout by then is returned, and a run that never
    // started gives an empty array.
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

QByteArray readAllPcm(kv::playback::TcbAudioFileReader& reader, std::uint32_t block) {
    QByteArray all;
    std::vector<char> buf(block);
    for (;;) {
        const std::uint32_t got = reader.read(buf.data(), block);
        all.append(buf.data(), got);
        // The first short read ends the loop; data that is an exact multiple of block ends on one
        // extra read that returns 0.
        if (got < block)
            break;
    }
    return all;
}

QByteArray makeWav(int tag, int channels, int rate, int bits, const QByteArray& data, qint64 declaredData) {
    QByteArray h(44, '\0');
    auto* p = reinterpret_cast<uchar*>(h.data());
    // A negative declaredData writes the real data size; any other value is written as given, so
    // the header can claim more or fewer bytes than follow it.
    const quint32 declared = declaredData < 0 ? static_cast<quint32>(data.size()) : static_cast<quint32>(declaredData);
    memcpy(p, "RIFF", 4);
    // 36 is the rest of the header after the RIFF size field, so 1000 data bytes give a RIFF size
    // of 1036.
    qToLittleEndian<quint32>(36 + declared, p + 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(static_cast<quint16>(tag), p + 20);
    qToLittleEndian<quint16>(static_cast<quint16>(channels), p + 22);
    qToLittleEndian<quint32>(static_cast<quint32>(rate), p + 24);
    qToLittleEndian<quint32>(static_cast<quint32>(rate * channels * bits / 8), p + 28);
    qToLittleEndian<quint16>(static_cast<quint16>(channels * bits / 8), p + 32);
    qToLittleEndian<quint16>(static_cast<quint16>(bits), p + 34);
    memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(declared, p + 40);
    return h + data;
}

} // namespace kvtest
