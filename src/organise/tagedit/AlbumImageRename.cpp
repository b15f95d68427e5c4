#include "organise/tagedit/AlbumImageRename.h"

#include "import/AlbumCover.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::tagedit {

namespace {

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
    // Only the case of the name changes: no collision with itself.
    const bool sameFile = src.fileName().compare(newName, Qt::CaseInsensitive) == 0;
    if (!sameFile && platform::fileExists(target)) {
        ImageCollisionUi silent;
        ImageCollisionChoice choice = (ui ? ui : &silent)->resolve(source, target, FreeNumberedName(target));
        switch (choice.kind) {
        case ImageCollisionChoice::Cancel: return source;
        case ImageCollisionChoice::DeleteSource: return platform::moveToTrash(source) || platform::removeFile(source) ? QString() : source;
        case ImageCollisionChoice::Overwrite: {
            // Replace in one step, so a failure leaves both files.
            platform::removeFile(target + QStringLiteral(".kvold"));
            if (!QFile::rename(target, target + QStringLiteral(".kvold")))
                return source;
            if (!QFile::rename(source, target)) {
                QFile::rename(target + QStringLiteral(".kvold"), target);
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
            return QFile::rename(source, other) ? other : source;
        }
        }
        return source;
    }
    if (sameFile) {
        // Two steps through a free name, for file systems that ignore case.
        const QString step = FreeNumberedName(source + QStringLiteral(".kvcase"));
        if (step.isEmpty() || !QFile::rename(source, step))
            return source;
        if (!QFile::rename(step, target)) {
            QFile::rename(step, source);
            return source;
        }
        return target;
    }
    return QFile::rename(source, target) ? target : source;
}

} // namespace kv::tagedit
