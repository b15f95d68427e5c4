#pragma once

// Renumbering songs and renaming images by templates.

#include "organise/naming/NamingTemplate.h"
#include "organise/naming/SongTagAccess.h"
#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {
class Settings;
}

namespace kv::organise {

// The state of the renumber dialog after "Ok".
struct RenumberOptions {
    bool renumberTrack = true;   // "Renumber song track starting with the following number"
    int startNumber = 1;         // 1 … 20
    bool renameTitle = false;    // "Rename song title using the following template "
    QString titleTemplate;       // display dialect, with an optional counter COUNT(a,b)
    bool properCase = false;     // "Use proper word casing"

    bool anything() const { return renumberTrack || renameTitle; }
};

// Two-digit form of a number text: the part before a "/"; "00" stays, "0"
// becomes empty, one character gets a leading "0", three or more keep their
// last two.
QString TwoDigitForm(const QString& text);

// The title template with its first counter COUNT(a,b) replaced by the
// two-digit form of a + position (a is 0 when there is no comma or no
// number before it); the template unchanged without a counter.
QString ExpandCounter(const QString& titleTemplate, int position);

// The renumber rules for the song at `position` (from 0) of the work list:
// the track becomes start + position; the title is built from the template by
// the display dialect (the track in its two-digit form, or the counter), in
// proper case when asked. The track box off leaves the track as it was.
void ApplyRenumberRules(tags::TTAGRec& rec, const RenumberOptions& options, int position);

struct RenumberItem {
    QString file;
    bool saved = false;
    QString track; // as saved
    QString title;
    QString message; // why the file failed
};

struct RenumberRun {
    std::vector<RenumberItem> items;
    bool stopped = false;
};

// Renumbers the songs in work-list order: reads each file's tags, applies
// the rules with its position and saves. `stopRequested` is asked before
// each song; `dryRun` saves nothing.
RenumberRun RunRenumber(const QStringList& files, const RenumberOptions& options, SongTagAccess& access,
                        const std::function<bool()>& stopRequested = {}, bool dryRun = false);

// Renumber dialog settings: the title template ("Templates"/"Renumber template").
QString LoadRenumberTemplate(const Settings& settings);
void SaveRenumberTemplate(Settings& settings, const QString& templ);

// ---- rename templates ("[albumname] - scan")

inline const QString kAlbumNameKey = QStringLiteral("[albumname]");
inline const QString kRenameKeyMissing = QStringLiteral("You need to add the key \"[albumname]\"!");
inline const QString kRenameDuplicate = QStringLiteral("This is a duplicate entry!");

// The saved rename templates "template 1" … "template max" of section
// "Rename templates", up to the first missing or blank one when
// `stopAtBlank`, else every non-blank one in key order.
QStringList LoadRenameTemplates(const Settings& settings, int max, bool stopAtBlank);
// Replaces the whole section with `templates` numbered from 1.
void SaveRenameTemplates(Settings& settings, const QStringList& templates);
// The message refusing `text` as a new or renamed entry of `rows`; empty when
// it is accepted.
QString CheckRenameTemplate(const QString& text, const QStringList& rows);

// The file name a rename template gives an image: the first "[albumname]"
// replaced by `album`, sanitised as one name, with `extension` (the image's,
// in lower case) appended; converted by the case option.
QString RenameTemplateName(const QString& templ, const QString& album, const QString& extension,
                           const NamingOptions& options);
// The target of renaming `imagePath` by a rename template: in the image's
// own folder.
QString RenameTemplateTarget(const QString& imagePath, const QString& templ, const QString& album,
                             const NamingOptions& options);
// The target of the file rename dialog: the typed text sanitised, only its
// file-name part kept, in the image's own folder, converted by the case option.
QString FileRenameTarget(const QString& imagePath, const QString& typed, const NamingOptions& options);

// Renames an image within the program's rules: nothing when the source is
// gone; nothing when the target names the source itself. A new case for the
// name is renamed (on a volume that folds case through a temporary name);
// the caller's collision dialog decides when another file has the name.
enum class ImageRenameResult { Renamed, SourceMissing, SameFile, TargetExists, Failed };
ImageRenameResult RenameImageFile(const QString& source, const QString& target);

} // namespace kv::organise
