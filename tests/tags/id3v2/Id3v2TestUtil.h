/*
 * Builds ID3v2 tags byte by byte for tests. be32 and syncsafe encode sizes. frame and frame22 wrap
 * bodies made by text, txxx and comm (all with encoding byte 0, Latin-1). tag adds the 10-byte
 * header and padding, and unsync applies unsynchronisation to a finished body. fileWithTag puts a
 * built tag in front of the untagged sine audio. audioOf strips the leading tags again so audio
 * can be compared with sha. TagLibView opens a file in TagLib to cross-check what a reader or
 * writer left in it.
 */
#pragma once

// Builders for ID3v2 tags made from bytes, and TagLib read-back helpers.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>

#include <cstdint>
#include <memory>

namespace id3test {

// Big-endian 32-bit value, used for v2.3 frame sizes and raw numbers such as a PCNT counter.
inline QByteArray be32(std::uint32_t v) {
    QByteArray b;
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return b;
}
// Seven bits per byte with the top bit clear, so only values below 2^28 survive; higher bits are
// dropped. For example, 300 becomes 00 00 02 2C.
inline QByteArray syncsafe(std::uint32_t v) {
    QByteArray b;
    b.append(char((v >> 21) & 0x7F)).append(char((v >> 14) & 0x7F)).append(char((v >> 7) & 0x7F)).append(char(v & 0x7F));
    return b;
}
// Inserts 0x00 after each 0xFF that is followed by 0x00, by a byte whose top three bits are set,
// or by the end of the input. For example, FF FE becomes FF 00 FE.
inline QByteArray unsync(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        out.append(in[i]);
        if (std::uint8_t(in[i]) == 0xFF && (i + 1 == in.size() || std::uint8_t(in[i + 1]) == 0 ||
                                            (std::uint8_t(in[i + 1]) & 0xE0) == 0xE0))
            out.append('\0');
    }
    return out;
}

// A v2.3 frame (plain size) or v2.4 frame (syncsafe size unless `plainSize`).
inline QByteArray frame(int version, const char* id, const QByteArray& body, std::uint8_t f0 = 0, std::uint8_t f1 = 0,
                        bool plainSize = false) {
    QByteArray b(id);
    // The size counts only the body, not the 10-byte frame header.
    b.append(version == 4 && !plainSize ? syncsafe(std::uint32_t(body.size())) : be32(std::uint32_t(body.size())));
    // f0 and f1 are the two frame flag bytes, written as given.
    b.append(char(f0)).append(char(f1));
    return b + body;
}
// v2.2 frame: a three-character id, a 3-byte big-endian size and no flags. Sizes of 2^24 and above
// lose their high bits.
inline QByteArray frame22(const char* id, const QByteArray& body) {
    QByteArray b(id);
    const auto n = std::uint32_t(body.size());
    b.append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return b + body;
}
// Text frame body in Latin-1.
inline QByteArray text(const QByteArray& t) { return QByteArray(1, '\0') + t; }
// Encoding byte, description, NUL, then the value with no closing NUL.
inline QByteArray txxx(const QByteArray& desc, const QByteArray& value) {
    return QByteArray(1, '\0') + desc + QByteArray(1, '\0') + value;
}
// Encoding byte, language "eng", description, NUL and text. The USLT cases reuse this layout.
inline QByteArray comm(const QByteArray& desc, const QByteArray& t) {
    return QByteArray(1, '\0') + "eng" + desc + QByteArray(1, '\0') + t;
}
// A whole tag: header + body (+ `padding` zero bytes).
inline QByteArray tag(int version, const QByteArray& body, int padding = 0, std::uint8_t flags = 0) {
    // No footer is added here, even when flags has 0x10; callers append one themselves.
    QByteArray b("ID3");
    b.append(char(version)).append('\0').append(char(flags));
    // The syncsafe size covers body plus padding but not the header itself.
    b.append(syncsafe(std::uint32_t(body.size() + padding)));
    return b + body + QByteArray(padding, '\0');
}

inline QString sineFixture(const QTemporaryDir& dir, const QString& name = QStringLiteral("sine.mp3")) {
    return kvtest::copyFixture(dir, QStringLiteral("id3v2/") + name);
}

// Writes `tagBytes` in front of the untagged sine fixture's audio.
inline QString fileWithTag(const QTemporaryDir& dir, const QByteArray& tagBytes,
                           const QString& name = QStringLiteral("t.mp3")) {
    // Reads the untagged sine.mp3 from the fixtures directory each time, rather than from a copy.
    const QByteArray audio = kvtest::readAll(kvtest::fixturesDir() + QStringLiteral("id3v2/sine.mp3"));
    const QString path = dir.filePath(name);
    kvtest::writeAll(path, tagBytes + audio);
    return path;
}

// The bytes after every ID3v2 tag at the start of the file.
inline QByteArray audioOf(const QString& path) {
    QByteArray b = kvtest::readAll(path);
    // Strips stacked tags one after another. Each skip is the syncsafe size plus 10 header bytes,
    // plus 10 more for a v2.4+ footer (flag 0x10). For example, size 100 with a footer skips 120
    // bytes.
    while (b.size() >= 10 && b.startsWith("ID3")) {
        const auto u = [&](int i) { return std::uint32_t(std::uint8_t(b[i])); };
        std::uint32_t size = (u(6) << 21) | (u(7) << 14) | (u(8) << 7) | u(9);
        size += 10;
        if (u(3) >= 4 && (u(5) & 0x10))
            size += 10;
        b = b.mid(size);
    }
    return b;
}
inline QByteArray sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

// TagLib's view of the file.
struct TagLibView {
    explicit TagLibView(const QString& path) : file(QFile::encodeName(path).constData(), false) {}
    TagLib::MPEG::File file;
    // Called with false, so no tag is created; the result is null when the file has none.
    TagLib::ID3v2::Tag* tag() { return file.ID3v2Tag(false); }
    // 0 means TagLib found no ID3v2 tag.
    int version() { return tag() ? int(tag()->header()->majorVersion()) : 0; }
    // First frame text of `id`, empty when none.
    QString text(const char* id) {
        if (!tag())
            return {};
        const auto& list = tag()->frameListMap()[id];
        // Only the first frame of the id is read, converted through a wide string.
        return list.isEmpty() ? QString() : QString::fromStdWString(list.front()->toString().toWString());
    }
    // Number of frames with this id, or 0 when there is no tag.
    int count(const char* id) { return tag() ? int(tag()->frameListMap()[id].size()) : 0; }
};

inline QString tl(const TagLib::String& s) { return QString::fromStdWString(s.toWString()); }

} // namespace id3test
