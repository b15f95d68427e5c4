#pragma once

#include <QByteArray>
#include <QImage>

class QIODevice;

namespace kv::desktop {

// Resamples `source` to `width` x `height` with a separable Lanczos filter of
// support 3 (the aspect ratio is not kept). The result is 32-bit ARGB; a null
// or empty source, or a non-positive size, gives a null image.
QImage LanczosResample(const QImage& source, int width, int height);

// The picture in `device` read as `format` ("JPEG", "PNG", …), or by its
// content when `format` is null. A null image when it does not load.
QImage LoadPicture(QIODevice& device, const char* format);

// The thumbnail bytes for "master": the picture resampled into a square of
// `side` pixels and stored as JPEG with the image library's default quality;
// transparent parts become white. Empty when the picture is null.
QByteArray MakeThumbnailJpeg(const QImage& picture, int side);

// A "folder.jpg": the picture as JPEG of quality 90, resampled to `side` x
// `side` when `side` is positive. Empty when the picture is null.
QByteArray MakeFolderJpeg(const QImage& picture, int side);

} // namespace kv::desktop
