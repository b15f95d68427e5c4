/*
 * Builds inputs for tag tests. writeTaggedSong copies a fixture, lets the caller change the tag
 * record read from it and writes it back, with gtest checks on the copy and on the write. jpegOf
 * paints and encodes a two-colour JPEG, which embedPicture stores as a front-cover frame in an
 * MP3's ID3v2 tag.
 */
#include "support/TagFixtures.h"

#include "support/TestSupport.h"
#include "tags/formats/id3v2/Id3v2Class.h"
#include "tags/formats/id3v2/Id3v2Frames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

QString writeTaggedSong(const QString& path, const std::function<void(kv::tags::TTAGRec&)>& fill,
                        const char* fixture) {
    QDir().mkpath(QFileInfo(path).path());
    // Removed first because QFile::copy will not replace an existing file.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(fixturesDir() + QString::fromUtf8(fixture), path)) << path.toStdString();
    // Write permission is added so the tag write can change the copy.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    kv::tags::TKRVLTag tag;
    // fill starts from the tags already in the file.
    kv::tags::TTAGRec rec = tag.SetFileName(path);
    fill(rec);
    tag.WriteTags(rec);
    EXPECT_TRUE(tag.LastWriteOk()) << path.toStdString();
    return path;
}

QByteArray jpegOf(int w, int h, QColor left, QColor right, int quality) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, left);
    // The right half starts at w / 2 and takes w - w / 2 pixels, so an odd width such as 5 splits
    // as 2 and 3 and no column is left unpainted.
    p.fillRect(w / 2, 0, w - w / 2, h, right);
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", quality);
    return bytes;
}

void embedPicture(const QString& mp3, const QByteArray& jpeg) {
    kv::tags::TID3v2Class id3(mp3);
    auto apic = std::make_unique<kv::tags::TAPICTag>();
    apic->SetMime("image/jpeg");
    // Picture type 3 is the front cover in the ID3v2 list of picture types.
    apic->SetPictureType(3);
    apic->SetDesc("front");
    apic->SetData(jpeg);
    id3.AddFrame(std::move(apic));
    // ASSERT_TRUE in a void helper only leaves the helper, and the caller keeps running.
    ASSERT_TRUE(id3.SaveTag()) << mp3.toStdString();
}

} // namespace kvtest
