/*
 * Places a picture file at a target path by move or copy and settles name collisions. CarryImage
 * puts the file straight in when the target is free. It reports Identical when both paths are one
 * file or hold the same bytes. Otherwise it asks a CollisionUi what to do and asks again when a
 * chosen new name is taken too. ProposeFreeName supplies the numbered names offered there, and
 * MarkNameProposals builds the cover names with the same numbering.
 */
#include "organise/move/ImageRename.h"

#include "organise/move/FileOperations.h"
#include "platform/FileSystem.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace kv::organise {

namespace {

QByteArray digestOf(const QString& path) {
    QFile f;
    if (!platform::openFile(f, path, QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result();
}

// Size first, then SHA-1 digests; a file that cannot be opened gives an empty digest, so an
// unreadable file never counts as equal.
bool sameContents(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.size() != fb.size())
        return false;
    const QByteArray da = digestOf(a);
    return !da.isEmpty() && da == digestOf(b);
}

bool put(const QString& source, const QString& target, bool move) {
    // A move counts only when MoveFileEx did not fail outright and the file is then at the target,
    // so a result such as NoFolder, where no target appears, is a failure here.
    return move ? MoveFileEx(source, target, true) != MoveResult::Failed && platform::fileExists(target)
                : CopyFile(source, target);
}

} // namespace

// Without a real dialog the answer is always to rename to the proposed free name.
CollisionChoice CollisionUi::AskCollision(const CollisionInfo& info) {
    return {CollisionChoice::Rename, info.proposedName};
}

QString ProposeFreeName(const QString& target) {
    const QFileInfo fi(target);
    const QString folder = fi.path() + u'/';
    const QString name = fi.fileName();
    // dot > 0 keeps a name that starts with a dot whole: ".jpg" has no extension and gets the
    // number appended, giving ".jpg01".
    const int dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // The number has at least two digits: "cover.jpg" tries "cover01.jpg", "cover02.jpg" …
    // "cover999.jpg". When all of them are taken the name comes back unchanged. Only the file name
    // is returned, never the folder.
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = stem + QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')) + ext;
        if (!platform::fileExists(folder + candidate))
            return candidate;
    }
    return name;
}

QStringList MarkNameProposals(const QString& folder, const QString& album, const QString& extension) {
    QString dir = folder;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    const QStringList names = {album + QStringLiteral(" - front") + extension,
                               album + QStringLiteral(" - back") + extension,
                               album + QStringLiteral(" - inlay") + extension,
                               album + QStringLiteral(" - cd") + extension,
                               QStringLiteral("folder") + extension,
                               album + extension};
    QStringList out;
    for (const QString& n : names)
        out << (platform::fileExists(dir + n) ? ProposeFreeName(dir + n) : n);
    return out;
}

CarryResult CarryImage(const QString& source, const QString& target, bool move, CollisionUi* ui,
                       const QString& album, QString* finalPath) {
    CollisionUi fallback;
    CollisionUi* asker = ui ? ui : &fallback;
    if (finalPath)
        *finalPath = target;
    if (!platform::fileExists(source))
        return CarryResult::Failed;
    if (!platform::fileExists(target))
        return put(source, target, move) ? CarryResult::Done : CarryResult::Failed;
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        return CarryResult::Identical;
    if (sameContents(source, target)) {
        if (move)
            DeleteFile(source);
        return CarryResult::Identical;
    }

    const QString folder = QFileInfo(target).path() + u'/';
    QString current = target;
    // A chosen name may exist as well: ask again for it.
    for (int round = 0; round < 10; ++round) {
        CollisionInfo info;
        info.source = source;
        info.target = current;
        info.sourceKb = QFileInfo(source).size() / 1024;
        info.targetKb = QFileInfo(current).size() / 1024;
        info.proposedName = ProposeFreeName(current);
        info.album = album;
        const CollisionChoice choice = asker->AskCollision(info);
        switch (choice.action) {
        case CollisionChoice::Cancel:
            return CarryResult::Cancelled;
        case CollisionChoice::DeleteSource:
            return DeleteFile(source) ? CarryResult::SourceDeleted : CarryResult::Failed;
        case CollisionChoice::Overwrite:
            if (finalPath)
                *finalPath = current;
            return put(source, current, move) ? CarryResult::Done : CarryResult::Failed;
        case CollisionChoice::Rename: {
            // Only the file-name part of the answer is used, so the result always stays in the
            // target's folder.
            const QString name = QFileInfo(choice.name).fileName();
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
                return CarryResult::Cancelled;
            const QString next = folder + name;
            if (platform::fileExists(next)) {
                if (sameContents(source, next))
                    return CarryResult::Identical;
                current = next;
                continue;
            }
            if (finalPath)
                *finalPath = next;
            return put(source, next, move) ? CarryResult::Done : CarryResult::Failed;
        }
        }
    }
    return CarryResult::Cancelled;
}

} // namespace kv::organise
