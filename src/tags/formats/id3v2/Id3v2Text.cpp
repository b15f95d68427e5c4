/*
 * Text and byte helpers for ID3v2 tags. decode and encode convert between tag bytes and QString
 * for the four encodings. encode forwards to appendEncoded for every encoding except UTF-8. The
 * rest reads and writes 28-bit syncsafe and 32-bit big-endian integers, finds string terminators,
 * undoes unsynchronisation and parses numbers such as "3/12".
 */
#include "tags/formats/id3v2/Id3v2Text.h"

#include "app/TextCodec.h"


namespace kv::tags::id3v2 {

QString decode(Id3v2Encoding enc, const char* data, qsizetype size) {
    if (size <= 0)
        return {};
    switch (enc) {
    case Id3v2Encoding::Latin1:
        return fromCp1252(data, size);
    case Id3v2Encoding::Utf8:
        // Skip a byte-order mark some writers put in front.
        if (size >= 3 && std::uint8_t(data[0]) == 0xEF && std::uint8_t(data[1]) == 0xBB &&
            std::uint8_t(data[2]) == 0xBF) {
            data += 3;
            size -= 3;
        }
        return QString::fromUtf8(data, size);
    case Id3v2Encoding::Utf16:
    case Id3v2Encoding::Utf16BE: {
        bool little = enc == Id3v2Encoding::Utf16;
        // A byte-order mark overrides the declared encoding and is dropped; without one, Utf16
        // reads little endian and Utf16BE big endian.
        if (size >= 2) {
            const auto b0 = std::uint8_t(data[0]), b1 = std::uint8_t(data[1]);
            if (b0 == 0xFF && b1 == 0xFE) {
                little = true;
                data += 2;
                size -= 2;
            } else if (b0 == 0xFE && b1 == 0xFF) {
                little = false;
                data += 2;
                size -= 2;
            }
        }
        // An odd trailing byte is dropped, e.g. 5 bytes after the mark give 2 characters.
        const qsizetype n = size / 2;
        QString s(n, Qt::Uninitialized);
        QChar* out = s.data();
        for (qsizetype i = 0; i < n; ++i) {
            const auto lo = std::uint8_t(data[2 * i + (little ? 0 : 1)]);
            const auto hi = std::uint8_t(data[2 * i + (little ? 1 : 0)]);
            out[i] = QChar(char16_t((hi << 8) | lo));
        }
        return s;
    }
    }
    return {};
}

QByteArray encode(Id3v2Encoding enc, const QString& text) {
    if (enc == Id3v2Encoding::Utf8)
        return text.toUtf8();
    QByteArray out;
    appendEncoded(out, enc, text);
    return out;
}

void appendEncoded(QByteArray& out, Id3v2Encoding enc, QStringView text, bool bom) {
    const qsizetype n = text.size();
    const qsizetype at = out.size();
    switch (enc) {
    case Id3v2Encoding::Latin1: {
        // As QString::toLatin1: a character beyond Latin-1 becomes '?'.
        out.resize(at + n);
        char* d = out.data() + at;
        for (QChar c : text)
            *d++ = c.unicode() > 0xFF ? '?' : char(c.unicode());
        return;
    }
    case Id3v2Encoding::Utf8:
        out.append(text.toUtf8());
        return;
    case Id3v2Encoding::Utf16:
    case Id3v2Encoding::Utf16BE: {
        const bool little = enc == Id3v2Encoding::Utf16;
        // Only little-endian text gets a mark (FF FE); Utf16BE never writes one, whatever `bom`
        // says.
        const qsizetype mark = little && bom ? 2 : 0;
        out.resize(at + mark + 2 * n);
        char* d = out.data() + at;
        if (mark) {
            *d++ = char(0xFF);
            *d++ = char(0xFE);
        }
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *d++ = char(little ? u & 0xFF : u >> 8);
            *d++ = char(little ? u >> 8 : u & 0xFF);
        }
        return;
    }
    }
}

qsizetype findTerminator(Id3v2Encoding enc, const QByteArray& b, qsizetype from) {
    if (terminatorSize(enc) == 1)
        return b.indexOf('\0', from);
    // Steps two bytes at a time counted from `from`, so a 00 00 that straddles two characters is
    // skipped: in 41 00 00 42 from 0 the pair at 1 is not a match.
    for (qsizetype i = from; i + 1 < b.size(); i += 2)
        if (b[i] == '\0' && b[i + 1] == '\0')
            return i;
    return -1;
}

bool fitsLatin1(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // 0x80–0x9F are rejected as well, because Windows-1252 and ISO-8859-1 read those bytes
        // differently.
        if (u > 0xFF || (u >= 0x80 && u <= 0x9F))
            return false;
    }
    return true;
}

Id3v2Encoding toEncoding(std::uint8_t b) {
    return b <= 3 ? static_cast<Id3v2Encoding>(b) : Id3v2Encoding::Latin1;
}

void appendSyncsafe(QByteArray& out, std::uint32_t v) {
    // Seven bits per byte, high part first; bits above 27 are lost. Example: 0x80 gives 00 00 01
    // 00.
    out.append(char((v >> 21) & 0x7F)).append(char((v >> 14) & 0x7F)).append(char((v >> 7) & 0x7F))
        .append(char(v & 0x7F));
}

void appendBigEndian32(QByteArray& out, std::uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

QByteArray removeUnsync(const QByteArray& b) {
    // When there is no 0xFF byte, nothing can have been unsynchronised and the input is returned
    // as it is.
    if (b.indexOf(char(0xFF)) < 0)
        return b;
    QByteArray out;
    out.reserve(b.size());
    for (qsizetype i = 0; i < b.size(); ++i) {
        out.append(b[i]);
        // Only the single 00 after an FF is skipped, so FF 00 00 becomes FF 00.
        if (std::uint8_t(b[i]) == 0xFF && i + 1 < b.size() && b[i + 1] == '\0')
            ++i;
    }
    return out;
}

int leadingNumber(const QString& text) {
    QString s = text;
    const qsizetype slash = s.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        s = s.left(slash);
    bool ok = false;
    // Examples: "3/12" gives 3, " 7 " gives 7, and "" or "x" gives 0 because toInt fails.
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace kv::tags::id3v2
