#pragma once

#include <QByteArray>
#include <QString>

namespace kv::import {

// Side of the square album thumbnail stored in "master" (pixels): the width
// of the album grid's image column.
inline constexpr int DefaultThumbnailSide = 96;

// The picture kind a cover file is read as, by its extension: ".jpg" and
// ".jpeg" as "JPEG", ".gif", ".png", ".bmp"; nullptr for anything else.
const char* PictureFormatOf(const QString& fileName);

// The thumbnail bytes for "master" from a cover file read by its extension:
// the picture resampled into a square of `side` pixels and stored as JPEG.
// Empty when the file is of no picture kind or does not load as its kind.
QByteArray ThumbnailOfFile(const QString& fileName, int side = DefaultThumbnailSide);

// The same from a picture's bytes of any kind the codecs read (an embedded
// picture).
QByteArray ThumbnailOfData(const QByteArray& bytes, int side = DefaultThumbnailSide);

} // namespace kv::import
