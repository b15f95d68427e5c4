#include "organise/tagedit/AlbumImageRename.h"

#include "import/AlbumCover.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::tagedit {

namespace {

// Renames a file onto a name that is free, by the names' own bytes; never
// replaces another file.
bool renameNew(const QString& from, const QString& to) {
    return !platform::fileExists(to) && platform::renamePath(from, to) == 0;
}

QString replaceAll(QString text, const QString& from, const QString& to) {
    if (from.isEmpty())
        return text;
    return text.replace(from, to, Qt::CaseInsensitive);
}

// A name for a file in a folder never carries a separator or names a level.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

QString RenamedImageName(const QString& fileName, const QString& oldAlbum, const QString& newAlbum,
                         const QString& oldArtist, const QString& newArtist) {
    QString name = replaceAll(fileName, import::SanitizedAlbumText(oldAlbum), import::SanitizedAlbumText(newAlbum));
    name = replaceAll(name, import::SanitizedAlbumText(oldArtist), import::SanitizedAlbumText(newArtist));
    const QFileInfo fi(name);
    if (fi.completeBaseName().trimmed().isEmpty() || !isPlainName(name))
        return fileName;
    return name;
}

QString FreeNumberedName(const QString& target) {
    const QFileInfo fi(target);
    const QString base = fi.path() + u'/' + fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = base + QString::asprintf("%02d", n) + ext;
        if (!platform::fileExists(candidate))
            return candidate;
    }
    return {};
}

QString RenameImageInFolder(const QString& source, const QString& newName, ImageCollisionUi* ui) {
    if (!isPlainName(newName))
        return source;
    const QFileInfo src(source);
    const QString target = src.path() + u'/' + newName;
    if (src.fileName() == newName)
        return source;
    // Only the case of the name changes on a volume that folds case: the
    // target is the file itself, no collision. (Where names are exact, a
    // file of the new name is another file.)
    const bool sameFile = platform::samePath(source, target);
    if (!sameFile && platform::fileExists(target)) {
        ImageCollisionUi silent;
        ImageCollisionChoice choice = (ui ? ui : &silent)->resolve(source, target, FreeNumberedName(target));
        switch (choice.kind) {
        case ImageCollisionChoice::Cancel: return source;
        case ImageCollisionChoice::DeleteSource: return platform::moveToTrash(source) || platform::removeFile(source) ? QString() : source;
        case ImageCollisionChoice::Overwrite: {
            // Replace in one step, so a failure leaves both files.
            platform::removeFile(target + QStringLiteral(".kvold"));
            if (!renameNew(target, target + QStringLiteral(".kvold")))
                return source;
            if (!renameNew(source, target)) {
                renameNew(target + QStringLiteral(".kvold"), target);
                return source;
            }
            platform::removeFile(target + QStringLiteral(".kvold"));
            return target;
        }
        case ImageCollisionChoice::Rename: {
            if (!isPlainName(choice.name))
                return source;
            const QString other = src.path() + u'/' + choice.name;
            if (platform::fileExists(other))
                return source;
            return renameNew(source, other) ? other : source;
        }
        }
        return source;
    }
    if (sameFile)
        return platform::renameCaseOnly(source, target) == 0 ? target : source;
    return renameNew(source, target) ? target : source;
}

} // namespace kv::tagedit
