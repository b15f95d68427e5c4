/*
 * Writes what a NullOutput pulls into a WAV file. open truncates the file and writes a header with
 * a zero data size, consumed appends every pulled block and counts its bytes, and close seeks back
 * to rewrite the header with the final count. WavHeader lays out the 44-byte RIFF/WAVE header from
 * the wave format.
 */
#include "playback/output/FileOutput.h"

#include <QtEndian>

namespace kv::playback {

QByteArray WavHeader(const TWaveFormat& format, std::int64_t dataBytes) {
    QByteArray h(44, '\0');
    auto* p = reinterpret_cast<uchar*>(h.data());
    // The data size is capped so that the RIFF size, 36 plus data, still fits 32 bits; for 1000
    // data bytes the RIFF field holds 1036.
    const auto data = static_cast<quint32>(std::min<std::int64_t>(dataBytes, 0xFFFFFFFFLL - 36));
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(36 + data, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(format.isFloat() ? kWaveFormatIeeeFloat : kWaveFormatPcm, p + 20);
    qToLittleEndian<quint16>(format.nChannels, p + 22);
    qToLittleEndian<quint32>(format.nSamplesPerSec, p + 24);
    qToLittleEndian<quint32>(format.nAvgBytesPerSec, p + 28);
    qToLittleEndian<quint16>(format.nBlockAlign, p + 32);
    qToLittleEndian<quint16>(format.wBitsPerSample, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(data, p + 40);
    return h;
}

bool FileOutput::open(const TWaveFormat& format, AudioSource* source, QString* error) {
    close();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_dataBytes = 0;
    // Placeholder header: its sizes stay zero until close writes the real ones over it.
    m_file.write(WavHeader(format, 0));
    return NullOutput::open(format, source, error);
}

void FileOutput::close() {
    if (m_file.isOpen()) {
        // Rewritten only while the file is open, so a second close or a close after a failed open
        // writes nothing.
        m_file.seek(0);
        m_file.write(WavHeader(format(), m_dataBytes));
        m_file.close();
    }
    NullOutput::close();
}

void FileOutput::consumed(const std::uint8_t* data, std::size_t bytes) {
    if (m_file.isOpen()) {
        m_file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(bytes));
        m_dataBytes += static_cast<std::int64_t>(bytes);
    }
}

} // namespace kv::playback
