/*
 * Computes renumbered track and title values, runs them over a list of song files, keeps the
 * renumber and rename templates in the settings, and works out and performs image renames inside
 * an image's own folder. RunRenumber reads each file through the given SongTagAccess, passes the
 * record to ApplyRenumberRules (which uses ExpandCounter and TwoDigitForm) and saves it unless the
 * run is dry. The rename-template functions share one settings section whose keys are numbered
 * from 1. RenameTemplateTarget and FileRenameTarget only compute a path; RenameImageFile then
 * performs the rename and reports how it went.
 */
#include "organise/renumber/Renumber.h"

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"
#include "tags/core/TagText.h"

#include <QFile>
#include <QFileInfo>

namespace kv::organise {

namespace {

// Loading and saving both use this section, so the keys written by SaveRenameTemplates are the
// ones LoadRenameTemplates reads.
const QString kRenameSection = QStringLiteral("Rename templates");

QString renameKey(int k) { return QStringLiteral("template %1").arg(k); }

// The folder of a path with its trailing separator.
QString folderOf(const QString& path) {
    // QFileInfo::path drops the file name: "/a/b/c.jpg" gives "/a/b/", and a bare "c.jpg" gives
    // "./".
    const QFileInfo info(path);
    return info.path() + u'/';
}

} // namespace

// Track numbers here go through the same normalisation the tag layer uses.
QString TwoDigitForm(const QString& text) { return tags::NormaliseNumber(text); }

// Worked example: "Song COUNT(5,2)" at position 3 finds the counter at 5 and its arguments "5,2".
// It takes 5 as the start and replaces "COUNT(5,2)" with the two-digit form of 8, giving "Song
// 08". The match ignores case, and only the first counter is expanded.
QString ExpandCounter(const QString& titleTemplate, int position) {
    static const QString open = QStringLiteral("COUNT(");
    const qsizetype at = titleTemplate.indexOf(open, 0, Qt::CaseInsensitive);
    if (at < 0)
        return titleTemplate;
    const qsizetype argsFrom = at + open.size();
    // Without a closing parenthesis, the arguments and the replaced span run to the end of the
    // template.
    const qsizetype close = titleTemplate.indexOf(u')', argsFrom);
    const QString args = titleTemplate.mid(argsFrom, close < 0 ? -1 : close - argsFrom);
    const qsizetype comma = args.indexOf(u',');
    long long start = 0;
    // Only the number before the comma is used; anything after the comma is ignored here.
    // "COUNT(7)" has no comma, so the counter is just the position.
    if (comma >= 0) {
        bool ok = false;
        start = args.left(comma).trimmed().toLongLong(&ok);
        if (!ok)
            start = 0;
    }
    const QString counter = TwoDigitForm(QString::number(start + position));
    const qsizetype end = close < 0 ? titleTemplate.size() : close + 1;
    QString out = titleTemplate;
    out.replace(at, end - at, counter);
    return out;
}

void ApplyRenumberRules(tags::TTAGRec& rec, const RenumberOptions& options, int position) {
    // Example: with start 1, the song at position 0 gets track "01" and the one at position 4 gets
    // "05".
    if (options.renumberTrack)
        rec.Track = TwoDigitForm(QString::number(options.startNumber + position));
    if (!options.renameTitle)
        return;
    const QString kept = rec.Track;
    QString title;
    if (!options.titleTemplate.contains(QStringLiteral("COUNT("), Qt::CaseInsensitive)) {
        rec.Track = TwoDigitForm(rec.Track);
        title = ExpandDisplayTemplate(rec, options.titleTemplate);
    } else {
        // With a counter in the template, the title number comes from the position and the
        // counter's own start, not from startNumber.
        title = ExpandDisplayTemplate(rec, ExpandCounter(options.titleTemplate, position));
    }
    // Proper case is applied to the expanded title, so the text that came in from the template
    // tokens is converted too.
    if (options.properCase)
        title = ProperCase(title);
    rec.Title = title;
    rec.Track = kept;
}

// The position passed to the rules is the index in `files`, so a missing file still uses up its
// number. `stopped` is set only when the stop callback ends the loop early. In a dry run each item
// carries the computed track and title, with `saved` false and an empty message.
RenumberRun RunRenumber(const QStringList& files, const RenumberOptions& options, SongTagAccess& access,
                        const std::function<bool()>& stopRequested, bool dryRun) {
    RenumberRun run;
    for (int i = 0; i < files.size(); ++i) {
        if (stopRequested && stopRequested()) {
            run.stopped = true;
            break;
        }
        RenumberItem item;
        item.file = files.at(i);
        if (!platform::isFile(item.file)) {
            item.message = QStringLiteral("file not found");
            run.items.push_back(item);
            continue;
        }
        tags::TTAGRec rec = access.read(item.file);
        ApplyRenumberRules(rec, options, i);
        item.track = rec.Track;
        item.title = rec.Title;
        if (!dryRun) {
            QString error;
            // Whatever error text the save sets becomes the item's message, and is empty on
            // success.
            item.saved = access.save(item.file, rec, error);
            item.message = error;
        }
        run.items.push_back(item);
    }
    return run;
}

QString LoadRenumberTemplate(const Settings& settings) { return settings.get(keys::RenumberTemplate); }

void SaveRenumberTemplate(Settings& settings, const QString& templ) { settings.set(keys::RenumberTemplate, templ); }

// Example: key 1 holds "a", key 2 is blank, key 3 holds "c". With stopAtBlank the result is ["a"];
// without it the result is ["a", "c"]. Blankness is judged on the trimmed value, but the value is
// kept untrimmed.
QStringList LoadRenameTemplates(const Settings& settings, int max, bool stopAtBlank) {
    QStringList out;
    for (int k = 1; k <= max; ++k) {
        const QString v = settings.file().readString(kRenameSection, renameKey(k));
        if (v.trimmed().isEmpty()) {
            if (stopAtBlank)
                break;
            continue;
        }
        out << v;
    }
    return out;
}

void SaveRenameTemplates(Settings& settings, const QStringList& templates) {
    // The section is erased first so that templates left over from a longer earlier list do not
    // survive past the new count and get loaded again.
    settings.file().eraseSection(kRenameSection);
    int k = 1;
    for (const QString& t : templates)
        settings.file().writeString(kRenameSection, renameKey(k++), t);
}

// The missing-key message takes precedence over the duplicate message. Both tests ignore case, so
// "[AlbumName] - Scan" counts as a duplicate of "[albumname] - scan".
QString CheckRenameTemplate(const QString& text, const QStringList& rows) {
    if (!text.contains(kAlbumNameKey, Qt::CaseInsensitive))
        return kRenameKeyMissing;
    if (rows.contains(text, Qt::CaseInsensitive))
        return kRenameDuplicate;
    return {};
}

QString RenameTemplateName(const QString& templ, const QString& album, const QString& extension,
                           const NamingOptions& options) {
    QString name = templ;
    // Only the first occurrence written exactly as "[albumname]" is replaced.
    const qsizetype at = name.indexOf(kAlbumNameKey);
    if (at >= 0)
        name.replace(at, kAlbumNameKey.size(), album);
    // The name is sanitised before the extension is added, so the dot before the extension is not
    // subject to sanitising. Example: template "[albumname] - scan", album "Blue" and extension
    // "JPG" give "Blue - scan.jpg" before the case option is applied.
    name = SanitiseName(name, options);
    QString ext = extension.toLower();
    // Extensions given with or without a dot both end up with exactly one dot; an empty extension
    // adds nothing.
    if (!ext.isEmpty() && !ext.startsWith(u'.'))
        ext.prepend(u'.');
    return ApplyCaseOption(name + ext, options);
}

QString RenameTemplateTarget(const QString& imagePath, const QString& templ, const QString& album,
                             const NamingOptions& options) {
    // QFileInfo::suffix is the text after the last dot, so "cover.front.JPG" yields "JPG".
    return folderOf(imagePath) + RenameTemplateName(templ, album, QFileInfo(imagePath).suffix(), options);
}

QString FileRenameTarget(const QString& imagePath, const QString& typed, const NamingOptions& options) {
    const QString sanitised = SanitisePath(typed, options);
    // The name is the part after the last separator of either kind; when there is no separator,
    // both searches give -1 and the whole text is kept.
    QString name = sanitised.mid(qMax(sanitised.lastIndexOf(u'/'), sanitised.lastIndexOf(u'\\')) + 1);
    // "." and ".." would name a folder level rather than a file, so they are treated as no name.
    // An empty result means there is no target.
    if (name == u"." || name == u"..")
        name.clear();
    if (name.isEmpty())
        return {};
    return folderOf(imagePath) + ApplyCaseOption(name, options);
}

ImageRenameResult RenameImageFile(const QString& source, const QString& target) {
    if (!platform::isFile(source))
        return ImageRenameResult::SourceMissing;
    const QString from = QFileInfo(source).absoluteFilePath();
    const QString to = QFileInfo(target).absoluteFilePath();
    // This is an exact string comparison, so a change of case only goes on to the case branch
    // below.
    if (from == to)
        return ImageRenameResult::SameFile;
    // A new case for the name: where the volume folds case the target is the
    // file itself; elsewhere a file of the new name is another file.
    if (platform::caseOnlyChange(from, to)) {
        // renameCaseOnly reports success with 0.
        if (platform::renameCaseOnly(from, to) == 0)
            return ImageRenameResult::Renamed;
        // When the case rename fails, TargetExists is reported only if a different file already
        // holds the new name; any other failure is Failed.
        return platform::fileExists(to) && !platform::samePath(from, to) ? ImageRenameResult::TargetExists
                                                                         : ImageRenameResult::Failed;
    }
    // An existing target is left alone here; the caller decides what happens on a collision.
    if (platform::fileExists(target))
        return ImageRenameResult::TargetExists;
    return platform::renamePath(source, target) == 0 ? ImageRenameResult::Renamed : ImageRenameResult::Failed;
}

} // namespace kv::organise
