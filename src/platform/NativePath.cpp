#include "platform/NativePath.h"

namespace kv::platform {

namespace {

constexpr char16_t EscapeFirst = 0xDC80;
constexpr char16_t EscapeLast = 0xDCFF;

bool isEscape(char16_t c) {
    return c >= EscapeFirst && c <= EscapeLast;
}

bool isAscii(const char* s, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) & 0x80)
            return false;
    return true;
}

// Length of the valid UTF-8 sequence at `s` (1..4), or 0 when the bytes there
// do not start one (a stray continuation byte, an overlong form, an encoded
// surrogate, a code point above U+10FFFF or a sequence cut short).
int validSequence(const unsigned char* s, qsizetype left) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    int n;
    unsigned char lo = 0x80, hi = 0xBF; // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong below
        else if (c == 0xED)
            hi = 0x9F; // surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

QString pathFromNative(const char* bytes, qsizetype length) {
    if (!bytes || length <= 0)
        return QString();
    if (isAscii(bytes, length))
        return QString::fromLatin1(bytes, length);
    if (QByteArrayView(bytes, length).isValidUtf8())
        return QString::fromUtf8(bytes, length);
    // Valid runs decode as UTF-8; each byte outside them becomes its escape.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    QString out;
    out.reserve(length);
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < length) {
        const int n = validSequence(s + i, length - i);
        if (n > 0) {
            i += n;
            continue;
        }
        if (i > runStart)
            out += QString::fromUtf8(bytes + runStart, i - runStart);
        out += QChar(static_cast<char16_t>(0xDC00 + s[i]));
        ++i;
        runStart = i;
    }
    if (i > runStart)
        out += QString::fromUtf8(bytes + runStart, i - runStart);
    return out;
}

QString pathFromNative(const QByteArray& bytes) {
    return pathFromNative(bytes.constData(), bytes.size());
}

bool hasEscapedBytes(QStringView path) {
    for (QChar c : path)
        if (isEscape(c.unicode()))
            return true;
    return false;
}

QByteArray nativePath(QStringView path) {
    // Only surrogates need a closer look: a text without any (nearly every
    // name) is plain UTF-8.
    qsizetype first = -1;
    for (qsizetype i = 0; i < path.size(); ++i)
        if (path[i].isSurrogate()) {
            first = i;
            break;
        }
    if (first < 0)
        return path.toUtf8();
    QByteArray out = path.first(first).toUtf8();
    out.reserve(path.size() * 3);
    qsizetype runStart = first;
    qsizetype i = first;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += path.sliced(runStart, end - runStart).toUtf8();
    };
    while (i < path.size()) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            i += 2; // a pair: plain UTF-8
            continue;
        }
        if (!QChar::isSurrogate(c)) {
            ++i;
            continue;
        }
        flush(i);
        if (isEscape(c))
            out += static_cast<char>(c - 0xDC00);
        else
            out += "\xEF\xBF\xBD"; // U+FFFD
        ++i;
        runStart = i;
    }
    flush(i);
    return out;
}

QString displayPath(const QString& path) {
    if (!hasEscapedBytes(path))
        return path;
    QString out = path;
    for (QChar& c : out)
        if (isEscape(c.unicode()))
            c = QChar::ReplacementCharacter;
    return out;
}

} // namespace kv::platform
