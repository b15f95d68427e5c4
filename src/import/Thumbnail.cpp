/*
 * Turns a cover picture, either a file or bytes in memory, into thumbnail bytes by handing an open
 * read-only device to the desktop module's thumbnailJpeg. A file's picture format comes from its
 * extension, while in-memory bytes pass a null format. Both give an empty array when the side is
 * zero or less, the format is unknown, or the device does not open.
 */
#include "import/Thumbnail.h"

#include "platform/DesktopModule.h"
#include "platform/FileSystem.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace kv::import {

const char* PictureFormatOf(const QString& fileName) {
    // The suffix is lowercased first, so "Cover.JPG" gives "JPEG", while "cover.webp" or a name
    // with no suffix gives nullptr.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == u"jpg" || ext == u"jpeg")
        return "JPEG";
    if (ext == u"gif")
        return "GIF";
    if (ext == u"png")
        return "PNG";
    if (ext == u"bmp")
        return "BMP";
    return nullptr;
}

QByteArray ThumbnailOfFile(const QString& fileName, int side) {
    const char* format = PictureFormatOf(fileName);
    if (!format || side <= 0)
        return {};
    // Opened by the name's true bytes (it may not be valid UTF-8).
    QFile file;
    if (!platform::openFile(file, fileName, QIODevice::ReadOnly))
        return {};
    return platform::desktop().thumbnailJpeg(file, format, side);
}

QByteArray ThumbnailOfData(const QByteArray& bytes, int side) {
    if (bytes.isEmpty() || side <= 0)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return platform::desktop().thumbnailJpeg(buffer, nullptr, side);
}

} // namespace kv::import
