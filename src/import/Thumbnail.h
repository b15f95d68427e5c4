#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kv::import {

// Side of the square album thumbnail stored in "master" (pixels): the width
// of the album grid's image column.
inline constexpr int DefaultThumbnailSide = 96;

// Resamples `source` to `width` x `height` with a separable Lanczos filter of
// support 3 (the aspect ratio is not kept). The result is 32-bit ARGB; a null
// or empty source, or a non-positive size, gives a null image.
QImage LanczosResample(const QImage& source, int width, int height);

// Loads a picture by its extension: ".jpg"/".jpeg" as JPEG, ".gif", ".png",
// ".bmp". Anything else, or a file that does not load as its kind, gives a
// null image.
QImage LoadPictureByExtension(const QString& fileName);

// The thumbnail bytes for "master": the picture resampled into a square of
// `side` pixels and stored as JPEG with the image library's default quality.
// Empty when the picture is null.
QByteArray MakeThumbnailJpeg(const QImage& picture, int side = DefaultThumbnailSide);

} // namespace kv::import
