/*
 * Converts between QString and Windows-1252 bytes, and decodes bytes as UTF-8 when they are valid
 * UTF-8, otherwise as Windows-1252. The 32-entry table covers bytes 0x80..0x9F: encodeOne searches
 * it by value, and fromCp1252 indexes it by byte. Every other byte maps to the code unit with the
 * same value.
 */
#include "app/TextCodec.h"

#include <array>

namespace kv {

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned positions.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char encodeOne(char16_t c) {
    // Code units in these two ranges become the byte of the same value. Anything else must be
    // found in the table or becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

QByteArray toCp1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    if (text.isEmpty())
        return out;
    // At most one byte a character: written in place, then cut to length.
    out.resize(text.size());
    char* d = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A surrogate pair is one character and yields one '?'. A lone surrogate goes to encodeOne
        // and also yields '?'. Example: "a" followed by a pair gives the two bytes 'a' and '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // one character outside the BMP: one '?'
            d[n++] = '?';
            continue;
        }
        d[n++] = encodeOne(c.unicode());
    }
    // The output is never longer than the input, and each pair leaves one unused slot, which this
    // cuts off.
    out.truncate(n);
    return out;
}

QString fromCp1252(const char* data, qsizetype size) {
    if (size <= 0) {
        QString empty;
        empty.reserve(0);
        return empty;
    }
    // One QChar per byte, and the loop writes every slot, so no uninitialized character is
    // returned.
    QString out(size, Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t c = kHigh[b - 0x80];
            d[i] = QChar(c ? c : b); // unassigned bytes map to the C1 control of that value
        } else {
            d[i] = QChar(b);
        }
    }
    return out;
}

QString fromCp1252(const QByteArray& bytes) {
    return fromCp1252(bytes.constData(), bytes.size());
}

bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A multi-byte sequence cut off by the end of the data is invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, values above the Unicode range and surrogate code points.
        // Example: C0 80 decodes to 0, which is below 0x80 for a two-byte form, so the result is
        // false. E2 82 AC gives 0x20AC and passes.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

QString decodeUtf8OrCp1252(const QByteArray& bytes) {
    // Empty input counts as valid UTF-8 and gives an empty string.
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : fromCp1252(bytes);
}

} // namespace kv
