#pragma once

// Songs with tags and pictures for the tests above the tag library.

#include "tags/core/KRVLTag.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <functional>

namespace kvtest {

// A copy of the MP3 fixture (or `fixture`) at `path` whose tags `fill`
// sets; the write is checked. Returns `path`.
QString writeTaggedSong(const QString& path, const std::function<void(kv::tags::TTAGRec&)>& fill,
                        const char* fixture = "audio/tone.mp3");

// A JPEG picture, its left half in `left` and its right half in `right`.
QByteArray jpegOf(int w, int h, QColor left, QColor right, int quality = 95);

// Adds a front-cover picture (APIC, "front") to an MP3 file's ID3v2 tag.
void embedPicture(const QString& mp3, const QByteArray& jpeg);

} // namespace kvtest
