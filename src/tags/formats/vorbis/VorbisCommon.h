#pragma once

#include "tags/core/ReadAt.h"

// What the FLAC and Ogg readers share: reading a file (or bytes in memory)
// by offset, skipping ID3v2 tags at the start, the Vorbis comment list and
// the Ogg page checksum.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace kv::tags::vorbis {

// Returns up to `length` bytes at `offset` (fewer at the end of the data).
using ReadAt = kv::tags::ReadAt;


// The size of the ID3v2 tags at `offset` (stacked tags included): the
// syncsafe size + 10, + 10 more with a footer. A tag that claims more than
// the data holds is ignored (0).
std::int64_t id3v2Size(const ReadAt& readAt, std::int64_t fileSize, std::int64_t offset = 0);

// The body of a Vorbis comment list: vendor length and vendor, comment count,
// then length and text of each comment (all lengths 32-bit little-endian).
struct CommentList {
    QByteArray vendor;
    QList<QByteArray> comments; // "NAME=value", as stored
    bool complete = false;      // every comment the count announced was there
    std::int64_t end = 0;       // offset just after the last comment read
};
// Parses from `pos` in `data`. Never reads outside `data`; a count larger
// than the data can hold stops at the end of the data.
CommentList parseCommentList(const QByteArray& data, std::int64_t pos = 0);
QByteArray buildCommentList(const QByteArray& vendor, const QList<QByteArray>& comments);

// Splits "NAME=value" into the upper-cased name and the value bytes; a
// comment without "=" has an empty value.
void splitComment(const QByteArray& comment, QByteArray& upperName, QByteArray& value);
QByteArray joinComment(const QString& name, const QString& value);

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, initial value 0,
// not reflected, no final inversion.
std::uint32_t oggCrc(const char* data, std::int64_t size, std::uint32_t crc = 0);

// Number before a "/" (0 when not a number).
int numberBeforeSlash(const QString& text);

} // namespace kv::tags::vorbis
