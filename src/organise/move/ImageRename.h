#pragma once

#include <QString>
#include <QStringList>

namespace kv::organise {

// What the collision dialog ("File already exists!") shows.
struct CollisionInfo {
    QString source;       // the image being carried or renamed
    QString target;       // the different file already at the target name
    qint64 sourceKb = 0;
    qint64 targetKb = 0;
    QString proposedName; // the target's name with "01", "02", ... before the extension
    QString album;        // the album text, for the name proposals
};

// The user's answer.
struct CollisionChoice {
    enum Action { Rename, Overwrite, DeleteSource, Cancel };
    Action action = Cancel;
    QString name; // Rename: the new file name (in the target folder)
};

// Asks which of two images of one name survives. The default (no window)
// keeps both: the image goes under the proposed free name.
class CollisionUi {
public:
    virtual ~CollisionUi() = default;
    virtual CollisionChoice AskCollision(const CollisionInfo& info);
};

// The target's name with "01", "02", ... inserted before the extension: the
// first that does not exist in the target's folder.
QString ProposeFreeName(const QString& target);

// The names the dialog's "Select" button offers for an image in a folder:
// the five mark names (album + " - front", " - back", " - inlay", " - cd",
// "folder"), then "File rename" (album + extension). A name that exists
// already gets the "01", "02", ... rule.
QStringList MarkNameProposals(const QString& folder, const QString& album, const QString& extension);

enum class CarryResult {
    Done,          // the image is at the target (or under the chosen name)
    Identical,     // the same contents were there already
    SourceDeleted, // "Delete this file": the source was deleted
    Cancelled,     // both files left as they were
    Failed,
};

// Copies (or, with `move`, renames) an image to `target`. When a different
// file of that name is there, the collision dialog decides. `finalPath`
// receives where the image ended up.
CarryResult CarryImage(const QString& source, const QString& target, bool move, CollisionUi* ui,
                       const QString& album = {}, QString* finalPath = nullptr);

} // namespace kv::organise
