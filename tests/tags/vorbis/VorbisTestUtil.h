/*
 * Helpers for the FLAC and Ogg tests: a runner for external processes and byte builders for Vorbis
 * comment bodies and small ID3v2.3 tags. runTool returns the exit code and the combined stdout and
 * stderr in one ToolResult. The builders return raw bytes that tests can splice into files. le32
 * is the little-endian length encoding that commentBody uses for every count and length.
 */
#pragma once

// Helpers of the FLAC and Ogg tests: external verifiers, byte builders.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vorbistest {

// An exitCode of -1 marks a run that did not end normally: a timeout, a start failure or a crash.
struct ToolResult {
    int exitCode = -1;
    QString output;
};

inline ToolResult runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished also returns false when the program never started. After the 60 s limit the
    // default result, -1 with empty output, comes back, and the QProcess destructor kills a
    // process that is still running.
    if (!p.waitForFinished(60000))
        return {};
    // A crashed process yields -1 rather than its exit code. Because the channels are merged, the
    // output includes anything written to stderr.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Builds four bytes, least significant byte first; for example, 0x01020304 becomes 04 03 02 01.
inline QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// A Vorbis comment list body.
inline QByteArray commentBody(const QByteArray& vendor, const QList<QByteArray>& comments) {
    // The layout is vendor length, vendor bytes, comment count, then each comment's length and
    // bytes. There is no packet-type header and no framing bit. For example, vendor "ab" with the
    // single comment "K=v" gives 4+2+4+4+3 = 17 bytes.
    QByteArray b = le32(static_cast<std::uint32_t>(vendor.size())) + vendor;
    b += le32(static_cast<std::uint32_t>(comments.size()));
    for (const QByteArray& c : comments)
        b += le32(static_cast<std::uint32_t>(c.size())) + c;
    return b;
}

// A small ID3v2.3 tag with one TIT2 frame.
inline QByteArray id3v23(const QByteArray& title) {
    QByteArray frame = "TIT2";
    // The frame size counts the text-encoding byte plus the title. ID3v2.3 frame sizes are plain
    // big-endian 32-bit values, not synchsafe.
    const std::uint32_t size = static_cast<std::uint32_t>(title.size() + 1);
    frame += static_cast<char>(size >> 24);
    frame += static_cast<char>(size >> 16);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size);
    // Two zero frame-flag bytes.
    frame += QByteArray(2, '\0');
    // The encoding byte 0 selects ISO-8859-1 for the title.
    frame += '\0';
    frame += title;
    // The tag size in the header excludes the 10-byte header itself.
    const std::uint32_t tagSize = static_cast<std::uint32_t>(frame.size());
    // "ID3", major version 3, revision 0, no flags. The explicit length of 6 is needed because the
    // literal contains zero bytes.
    QByteArray h("ID3\x03\x00\x00", 6);
    // The tag size is synchsafe: seven bits per byte, with the top bit clear. For example, 200 =
    // 1×128 + 72 gives the bytes 00 00 01 48.
    h += static_cast<char>((tagSize >> 21) & 0x7F);
    h += static_cast<char>((tagSize >> 14) & 0x7F);
    h += static_cast<char>((tagSize >> 7) & 0x7F);
    h += static_cast<char>(tagSize & 0x7F);
    return h + frame;
}

} // namespace vorbistest
