#pragma once

// Byte and text helpers shared by the ID3v2 reader and writer.

#include "tags/formats/id3v2/Id3v2Frames.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kv::tags::id3v2 {

// Decodes text bytes of `enc` (UTF-16 with either byte-order mark, little
// endian when there is none). Stops at nothing: NULs stay in the result.
QString decode(Id3v2Encoding enc, const char* data, qsizetype size);
inline QString decode(Id3v2Encoding enc, const QByteArray& b) { return decode(enc, b.constData(), b.size()); }
// Encodes text for `enc` (UTF-16: BOM 0xFF 0xFE then little endian).
QByteArray encode(Id3v2Encoding enc, const QString& text);
// Appends what encode gives to `out`; `bom` false leaves out the UTF-16
// byte-order mark (text that continues an encoded text).
void appendEncoded(QByteArray& out, Id3v2Encoding enc, QStringView text, bool bom = true);
// The terminator of `enc`: one NUL byte, or two for UTF-16.
inline int terminatorSize(Id3v2Encoding enc) {
    return enc == Id3v2Encoding::Utf16 || enc == Id3v2Encoding::Utf16BE ? 2 : 1;
}
// Position of the first terminator at or after `from` (UTF-16: on a
// character boundary counted from `from`); -1 when none.
qsizetype findTerminator(Id3v2Encoding enc, const QByteArray& b, qsizetype from);
// Whether every character survives a round trip through an ID3v2 Latin-1
// field read back by us (Windows-1252) and by other readers (ISO-8859-1).
bool fitsLatin1(QStringView text);
// The encoding byte as an encoding; an unknown byte reads as Latin-1.
Id3v2Encoding toEncoding(std::uint8_t b);

inline std::uint32_t syncsafe(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t(a & 0x7F) << 21) | (std::uint32_t(b & 0x7F) << 14) | (std::uint32_t(c & 0x7F) << 7) |
           std::uint32_t(d & 0x7F);
}
inline std::uint32_t bigEndian32(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
}
void appendSyncsafe(QByteArray& out, std::uint32_t v);
void appendBigEndian32(QByteArray& out, std::uint32_t v);

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
QByteArray removeUnsync(const QByteArray& b);

// Leading decimal number of a text (before any "/"), 0 when not a number.
int leadingNumber(const QString& text);

} // namespace kv::tags::id3v2
