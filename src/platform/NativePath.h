#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace kv::platform {

// File names on Linux are bytes, and not every name is valid UTF-8 (names
// written by old programs in Latin-1, CP1251 or Shift-JIS). Such names are
// carried in a QString without losing a byte: valid UTF-8 decodes as usual,
// and every byte of an invalid sequence (always 0x80 or above) becomes the
// lone low surrogate U+DC00 + byte (U+DC80..U+DCFF). Valid UTF-8 never
// decodes to a lone surrogate, so bytes -> text -> bytes is exact for every
// byte string.
//
// Such a text must reach the file system through nativePath(), never through
// QFile/QFileInfo/QDir (Qt encodes a lone surrogate as U+FFFD and would look
// for a different name). Labels, messages and the log file show it through
// displayPath(): each escaped byte as U+FFFD, so nothing written out is
// invalid UTF-8. The command line's JSON keeps the escape: QJsonDocument
// writes a lone surrogate as "\udcXX", which is plain ASCII and gives the
// exact name back to the reader (the same convention as Python's
// "surrogateescape").

// The bytes of a name: UTF-8, except that a lone surrogate U+DC80..U+DCFF
// becomes the single byte 0x80..0xFF. Any other lone surrogate (never made by
// decoding) is written as U+FFFD.
QByteArray nativePath(QStringView path);

// The text of a name's bytes (see above).
QString pathFromNative(const char* bytes, qsizetype length);
QString pathFromNative(const QByteArray& bytes);
inline QString pathFromNative(const char* zeroTerminated) {
    return pathFromNative(zeroTerminated, zeroTerminated ? static_cast<qsizetype>(qstrlen(zeroTerminated)) : 0);
}

// Whether a text holds escaped bytes (a name that is not valid UTF-8).
bool hasEscapedBytes(QStringView path);

// The text for people: each escaped byte shown as U+FFFD. The text itself
// when it holds none.
QString displayPath(const QString& path);

} // namespace kv::platform
