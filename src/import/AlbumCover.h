#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kv::import {

// Whether a file name has one of the image extensions ".jpg", ".jpeg",
// ".png", ".gif", ".bmp" (ignoring case).
bool IsImageName(const QString& name);

// The album text as it appears in picture file names: characters that
// cannot stand in a file name become "-".
QString SanitizedAlbumText(const QString& album);

// Whether a file name is one of an album's companion files: ".cda", ".nfo",
// ".txt", ".url", ".zip", ".cue", ".m3u", ".rar", ".ini", ".mht" (ignoring
// case), or a name without an extension.
bool IsCompanionName(const QString& name);

// How the album image search looks at a folder.
struct ImageSearchOptions {
    bool matchAlbum = false; // the folder holds other albums too: only names of this album
    bool companions = false; // companion files are taken as well as images
    bool many = true;        // up to 100 files; otherwise the first file taken ends the search
};

// The image files (and with `companions` the companion files) of an album
// in its folder (no sub-folders), in the order a cover is chosen from: a
// folder image first, then a placeholder, then front images, then covers,
// then the rest in listing order. With `matchAlbum` only files whose names
// belong to this album are taken: once the album, artist, year, extensions,
// noise and cover words are taken out of the name, nothing is left but
// perhaps a number.
QStringList AlbumImageSearch(const QString& folder, const QString& album, const QString& artist,
                             const QString& year, const ImageSearchOptions& options);

// Images only, up to 100 of them.
inline QStringList AlbumImageSearch(const QString& folder, const QString& album, const QString& artist,
                                    const QString& year, bool matchAlbum) {
    return AlbumImageSearch(folder, album, artist, year, ImageSearchOptions{matchAlbum, false, true});
}

// The cover picture of an album: the first existing of album + " - empty.jpg",
// " - front.jpeg", " - front.jpg", " - front.gif", " - front.bmp"; for an
// organised album the folder's "folder.jpg"; album + ".jpg"; then the first
// file of the album image search. Names are compared ignoring case. Empty
// when there is none.
QString FindAlbumCover(const QString& folder, const QString& album, const QString& artist,
                       const QString& year, bool organized);

// The first picture embedded in a file's tags (ID3v2 attached pictures larger
// than 512 bytes, MP4 cover items); empty when it holds none.
QByteArray EmbeddedPicture(const QString& fileName);

} // namespace kv::import
