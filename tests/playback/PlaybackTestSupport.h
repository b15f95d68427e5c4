#pragma once

#include "playback/decode/AudioFileReader.h"

#include <QByteArray>
#include <QString>

namespace kvtest {

QString audioFixture(const QString& name);
// What the ffmpeg program decodes from `file` as raw s16le or f32le
// (down-mixed to two channels when `stereo`).
QByteArray ffmpegPcm(const QString& file, bool floatSamples, bool stereo = false);
// Everything a reader delivers, read in blocks of `block` bytes.
QByteArray readAllPcm(kv::playback::TcbAudioFileReader& reader, std::uint32_t block = 16384);
// A WAV file's bytes from its parts (for hand-made layouts).
QByteArray makeWav(int tag, int channels, int rate, int bits, const QByteArray& data,
                   qint64 declaredData = -1);

} // namespace kvtest
