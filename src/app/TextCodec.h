#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// Windows-1252, the 8-bit code page used for tag text and old text files.
// Characters it cannot hold become '?'.
QByteArray toCp1252(const QString& text);
QString fromCp1252(const QByteArray& bytes);
QString fromCp1252(const char* data, qsizetype size);

// Whether the bytes are valid UTF-8 (overlong forms and surrogates rejected).
bool isValidUtf8(const QByteArray& bytes);

// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString decodeUtf8OrCp1252(const QByteArray& bytes);

} // namespace kv
