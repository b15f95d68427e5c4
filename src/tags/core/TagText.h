#pragma once

#include "tags/core/TagRecord.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kv::tags {

// Text conversions shared by every tag reader and writer.

// Track or disc number as two digits: the part before the first "/", "0"
// gives empty, "00" stays, longer texts keep their last two characters, one
// character gets a leading "0". "7/12" → "07", "107" → "07".
QString NormaliseNumber(const QString& text);
// Track or disc total as two digits: the part after the first "/"; without
// one, the number of hundreds a plain number exceeds 100 by ((n − 1) div 100
// for n above 100). "0" gives empty, one character gets a leading "0".
QString NormaliseTotal(const QString& text);
// A gain text ("-6.50 dB", "+3,2 dB") in hundredths of a dB; empty → 0,
// exactly "9999" → 9999, not a number → 0.
std::int32_t ParseGain(const QString& text);
// Hundredths of a dB as "-6.50 dB"; 9999 (no gain) gives the empty text.
QString FormatGain(std::int32_t hundredths);

// Boolean texts: true when the first character is "T" or "t".
bool TextToBool(const QString& text);
QString BoolToText(bool value); // "True" / "False"

// Whole number of a text, `fallback` when it is not one (surrounding blanks
// allowed).
std::int64_t TextToInt(const QString& text, std::int64_t fallback = 0);

// The album key of a record: CRC-32 (reflected 0xEDB88320, initial
// 0xFFFFFFFF, no final inversion) of "album artist - album" (or "artist -
// album"), lower-cased and in Windows-1252, as 8 upper-case hex digits;
// "00000000" when both names are empty.
QByteArray MakeAlbumIndex(const QString& albumArtist, const QString& artist, const QString& album);
QByteArray MakeAlbumIndex(const TTAGRec& rec);
// The raw hash used by MakeAlbumIndex, over 8-bit text.
std::uint32_t AlbumKeyHash(const QByteArray& text);

// Every text empty except TagVersion "----", numbers and flags 0 except the
// gains (9999), both dates now; the Extra list is emptied (created when the
// record has none) and AlbumIndex emptied.
void ClearTagRec(TTAGRec& rec);
// The same with both dates left unset (invalid), for a caller that sets them.
void ClearTagRecUndated(TTAGRec& rec);

// Removes trailing characters up to and including blanks (as the 8-bit tag
// formats pad); `TrimRight8` works on bytes.
QString TrimRight(const QString& text);
QByteArray TrimRight8(const QByteArray& bytes);

// The accent repair of ToAnsiText applied to Unicode text without losing the
// characters Windows-1252 cannot hold (for tags stored as UTF-8).
QString RepairAccents(const QString& text);

} // namespace kv::tags
