#pragma once

#include <QString>

namespace kv::tagedit {

// The answer of the collision dialog "File already exists!".
struct ImageCollisionChoice {
    enum Kind { Rename, Overwrite, DeleteSource, Cancel };
    Kind kind = Cancel;
    QString name; // Rename: the new file name (no folder)
};

// Asks what to do when an image is to receive a name that another file in
// the folder has already. The window shows the collision dialog; without
// one both files stay as they are.
class ImageCollisionUi {
public:
    virtual ~ImageCollisionUi() = default;
    // `proposed` is the first free name with "01", "02", ... before the
    // extension.
    virtual ImageCollisionChoice resolve(const QString& source, const QString& target, const QString& proposed) {
        return {};
    }
};

// The file name an album image takes when its album is renamed: every
// occurrence of the old album title (sanitised as a file name) becomes the
// new title sanitised the same way, ignoring case; then every occurrence of
// the old artist becomes the new artist. Folder parts never change; a name
// that would become empty keeps its old form.
QString RenamedImageName(const QString& fileName, const QString& oldAlbum, const QString& newAlbum,
                         const QString& oldArtist, const QString& newArtist);

// `target` with "01", "02", ... inserted before its extension: the first
// name that does not exist.
QString FreeNumberedName(const QString& target);

// Renames `source` to `newName` within its folder. When another file has
// that name, `ui` decides (rename to another name, overwrite, delete the
// source image, or leave both). Returns the image's path afterwards (the
// source path when nothing happened, empty when it was deleted).
QString RenameImageInFolder(const QString& source, const QString& newName, ImageCollisionUi* ui);

} // namespace kv::tagedit
