// template organise / template display, fromname, renumber.

#include "app/Settings.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "organise/fromname/FileNamesToTags.h"
#include "organise/naming/NamingTemplate.h"
#include "organise/naming/SongTagAccess.h"
#include "organise/renumber/Renumber.h"
#include "organise/tagedit/TagEditService.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace kv::cli {

namespace {

using namespace kv::organise;

// Reads the tag-version settings on each call. The TagVersion24 setting selects 4, otherwise 3.
// The library is handed on only when it is non-null and open; otherwise nullptr is passed, so a
// closed library is never used.
std::unique_ptr<SongTagAccess> tagAccess(CliContext& ctx, library::LibraryService* lib) {
    return MakeFileTagAccess(ctx.settings->get(keys::TagVersions), ctx.settings->get(keys::TagVersion24) ? 4 : 3,
                             lib && lib->isLibraryOpen() ? lib : nullptr);
}

// Saves through the tag editor's save, as the window's tools do: the song's
// row follows the file, and so does its album key and the album rows (a new
// album row for a new key, the old one dropped once it has no songs left).
class EditorSaveAccess final : public SongTagAccess {
public:
    // m_service is built from m_tag. This only works because m_tag is declared first and is
    // therefore constructed before m_service receives it.
    EditorSaveAccess(CliContext& ctx, library::LibraryService& lib) : m_service(lib, m_tag) {
        m_tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
        // Saves find each song among all songs of the library.
        lib.setSongsFilter(QString());
    }
    // Reads through the same tag object the editor service was built with.
    tags::TTAGRec read(const QString& file) override { return m_tag.SetFileName(file); }
    // Returns false with a set error for a missing file, before the editor service is asked. When
    // the service reports failure with an empty lastError, a generic text is filled in, so a
    // caller always gets a non-empty error on false.
    bool save(const QString& file, const tags::TTAGRec& rec, QString& error) override {
        if (!platform::isFile(file)) {
            error = QStringLiteral("file not found");
            return false;
        }
        if (m_service.SaveToolRecord(file, rec, false))
            return true;
        error = m_service.lastError().isEmpty() ? QStringLiteral("the tag could not be written") : m_service.lastError();
        return false;
    }

private:
    // Must stay declared above m_service, whose constructor takes it.
    tags::TKRVLTag m_tag;
    tagedit::TTagEditService m_service;
};

// Uses a fresh tag object on each call, so nothing carries over between files. Its Resolve turns
// any name into an absolute path.
tags::TTAGRec readTags(CliContext& ctx, const QString& file) {
    tags::TKRVLTag tag;
    tag.Resolve = [](const QString& name) { return QFileInfo(name).absoluteFilePath(); };
    tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
    return tag.SetFileName(file);
}

// Computes each selected song's organise target under --base without moving anything. With
// --template given, that template is used for every song; otherwise OrganiseTemplateFor picks one
// per song from its tags and the settings. A missing file gets an error entry and sets the exit
// code to 1, but the loop goes on, so every selected file appears in the output.
int runTemplateOrganise(CliContext& ctx, QStringList args) {
    bool hasTemplate = false;
    const QString base = takeOption(args, QStringLiteral("--base"));
    // hasTemplate, not the emptiness of templ, decides which template is used. An explicitly given
    // empty --template therefore still overrides the per-song choice.
    const QString templ = takeOption(args, QStringLiteral("--template"), &hasTemplate);
    if (base.isEmpty())
        throw UsageError{QStringLiteral("template organise needs --base DIR")};
    SongSelection sel;
    if (!selectSongs(ctx, args, sel, LibraryForFiles::Unused))
        return 1;
    const NamingOptions options = NamingOptions::fromSettings(*ctx.settings);
    // A relative --base is resolved against the current directory, so the reported targets are
    // absolute.
    const QString baseDir = QFileInfo(base).absoluteFilePath();
    QJsonArray out;
    int rc = 0;
    for (const QString& file : sel.files) {
        QJsonObject o{{QStringLiteral("file"), file}};
        if (!platform::isFile(file)) {
            ctx.message(QStringLiteral("file not found: ") + file);
            o.insert(QStringLiteral("error"), QStringLiteral("file not found"));
            rc = 1;
            out.append(o);
            continue;
        }
        const tags::TTAGRec rec = readTags(ctx, file);
        const QString t = hasTemplate ? templ : OrganiseTemplateFor(rec, *ctx.settings);
        const QString result = BuildOrganisePath(baseDir, t, file, rec, options);
        o.insert(QStringLiteral("template"), t);
        // BuildOrganisePath returns either a path or a code string. IsOrganiseCode tells them
        // apart, so each entry carries either code and message, or target, never both.
        if (IsOrganiseCode(result)) {
            o.insert(QStringLiteral("code"), result);
            o.insert(QStringLiteral("message"), OrganiseCodeMessage(result));
        } else {
            o.insert(QStringLiteral("target"), result);
        }
        out.append(o);
    }
    ctx.printJson(out);
    return rc;
}

// Expands the required --template as display text for each selected song, using its tags. Missing
// files are handled as in template organise: an error entry, exit code 1, and the loop continues.
int runTemplateDisplay(CliContext& ctx, QStringList args) {
    bool hasTemplate = false;
    const QString templ = takeOption(args, QStringLiteral("--template"), &hasTemplate);
    if (!hasTemplate)
        throw UsageError{QStringLiteral("template display needs --template T")};
    SongSelection sel;
    if (!selectSongs(ctx, args, sel, LibraryForFiles::Unused))
        return 1;
    const NamingOptions options = NamingOptions::fromSettings(*ctx.settings);
    QJsonArray out;
    int rc = 0;
    for (const QString& file : sel.files) {
        QJsonObject o{{QStringLiteral("file"), file}};
        if (!platform::isFile(file)) {
            ctx.message(QStringLiteral("file not found: ") + file);
            o.insert(QStringLiteral("error"), QStringLiteral("file not found"));
            rc = 1;
        } else {
            o.insert(QStringLiteral("text"), ExpandDisplayTemplate(readTags(ctx, file), templ, options));
        }
        out.append(o);
    }
    ctx.printJson(out);
    return rc;
}

// Starts at field 1, so field 0 never appears. A field is written when the template uses it. Disc
// is also written whenever it has a value. Example: a template using only Artist and Title, with
// parsed Disc "2", yields Artist, Title and Disc.
QJsonObject valuesJson(const FileNameTemplate& templ, const FileNameValues& v) {
    QJsonObject o;
    for (int i = 1; i < kNameFieldCount; ++i) {
        const auto f = NameField(i);
        if (templ.uses(f) || (f == NameField::Disc && !v[f].isEmpty()))
            o.insert(nameFieldWord(f), v[f]);
    }
    return o;
}

// Always writes the same fifteen keys, empty values included, so every saved or parsed item has
// the same shape.
QJsonObject tagFieldsJson(const tags::TTAGRec& r) {
    return {{QStringLiteral("Artist"), r.Artist},       {QStringLiteral("Album"), r.Album},
            {QStringLiteral("AlbumArtist"), r.AlbumArtist}, {QStringLiteral("Title"), r.Title},
            {QStringLiteral("Track"), r.Track},         {QStringLiteral("Tracks"), r.Tracks},
            {QStringLiteral("Disc"), r.Disc},           {QStringLiteral("Discs"), r.Discs},
            {QStringLiteral("Genre"), r.Genre},         {QStringLiteral("Year"), r.Year},
            {QStringLiteral("Group"), r.Group},         {QStringLiteral("Mood"), r.Mood},
            {QStringLiteral("Comment"), r.Comment},     {QStringLiteral("Rating"), r.Rating},
            {QStringLiteral("AlbumRating"), r.AlbumRating}};
}

// Parses tag values out of file names with --template and saves them, or only reports them with
// --dry-run. A dry run never follows the library. A real run refuses a read-only open library and
// saves through EditorSaveAccess when a library is open, so its rows follow. Without an open
// library it writes the files alone. The exit code is 1 when any item was refused or failed.
int runFromName(CliContext& ctx, QStringList args) {
    bool hasTemplate = false;
    FileNamesToTagsOptions o;
    o.templ = takeOption(args, QStringLiteral("--template"), &hasTemplate);
    o.dryRun = takeFlag(args, QStringLiteral("--dry-run"));
    const bool various = takeFlag(args, QStringLiteral("--various"));
    // A template of only spaces counts as missing.
    if (!hasTemplate || o.templ.trimmed().isEmpty())
        throw UsageError{QStringLiteral("fromname needs --template T")};
    const FileNameTemplate templ(o.templ);
    // Rejects templates from which no value could be parsed, before any file is touched.
    if (!templ.hasFields())
        throw UsageError{QStringLiteral("the template holds no field word")};
    SongSelection sel;
    if (!selectSongs(ctx, args, sel, o.dryRun ? LibraryForFiles::Unused : LibraryForFiles::FollowIfOpens))
        return 1;
    if (!o.dryRun && sel.library.isLibraryOpen() && sel.library.isReadOnly()) {
        ctx.message(QStringLiteral("This library is in readonly mode!"));
        return 1;
    }
    // Captures ctx by reference; it is only called during the runs below, while ctx is alive.
    o.refused = [&](const QString& file, const QString& message) { ctx.message(file + QStringLiteral(": ") + message); };
    std::unique_ptr<SongTagAccess> access;
    if (!o.dryRun && sel.library.isLibraryOpen())
        access = std::make_unique<EditorSaveAccess>(ctx, sel.library);
    else
        access = tagAccess(ctx, &sel.library);
    // The various-artists box starts ticked for a song that already has an
    // album artist, so that one is kept; --various ticks it for every song.
    FileNamesToTagsRun run;
    // Each file runs on its own with a copy of the options, so variousArtists can differ per song.
    // The items are then gathered into one run.
    for (const QString& file : sel.files) {
        FileNamesToTagsOptions one = o;
        // The file is read only when it exists. Example: without --various, an album artist of "
        // " trims to empty, so the box stays unticked.
        one.variousArtists = various || (platform::isFile(file) && !access->read(file).AlbumArtist.trimmed().isEmpty());
        FileNamesToTagsRun r = RunFileNamesToTags({file}, one, *access);
        for (auto& item : r.items)
            run.items.push_back(std::move(item));
    }
    QJsonArray out;
    for (const auto& item : run.items) {
        QJsonObject j{{QStringLiteral("file"), item.file}};
        switch (item.status) {
        case FileNamesToTagsItem::Status::Saved: j.insert(QStringLiteral("status"), QStringLiteral("saved")); break;
        case FileNamesToTagsItem::Status::Parsed: j.insert(QStringLiteral("status"), QStringLiteral("parsed")); break;
        case FileNamesToTagsItem::Status::Refused: j.insert(QStringLiteral("status"), QStringLiteral("refused")); break;
        case FileNamesToTagsItem::Status::Failed: j.insert(QStringLiteral("status"), QStringLiteral("failed")); break;
        }
        if (!item.message.isEmpty())
            j.insert(QStringLiteral("message"), item.message);
        // Values and tags are reported only for saved or parsed items; refused and failed items
        // carry just their status and message.
        if (item.status == FileNamesToTagsItem::Status::Saved || item.status == FileNamesToTagsItem::Status::Parsed) {
            j.insert(QStringLiteral("values"), valuesJson(templ, item.values));
            j.insert(QStringLiteral("tags"), tagFieldsJson(item.record));
        }
        // Failed items are also written as messages; refused ones are not repeated here.
        if (item.status == FileNamesToTagsItem::Status::Failed)
            ctx.message(item.file + QStringLiteral(": ") + item.message);
        out.append(j);
    }
    ctx.printJson(out);
    return run.refused() + run.failed() > 0 ? 1 : 0;
}

// Renumbers tracks, rewrites titles from --title-template, or both, with --dry-run only reporting.
// --no-track without a title template has nothing to do and is rejected before any library is
// opened.
int runRenumber(CliContext& ctx, QStringList args) {
    RenumberOptions o;
    bool hasStart = false;
    bool hasTitle = false;
    const QString start = takeOption(args, QStringLiteral("--start"), &hasStart);
    o.titleTemplate = takeOption(args, QStringLiteral("--title-template"), &hasTitle);
    o.renumberTrack = !takeFlag(args, QStringLiteral("--no-track"));
    o.properCase = takeFlag(args, QStringLiteral("--proper-case"));
    const bool dryRun = takeFlag(args, QStringLiteral("--dry-run"));
    o.renameTitle = hasTitle;
    if (hasStart) {
        bool ok = false;
        o.startNumber = start.toInt(&ok);
        // Example: "0", "21" and "x" are all rejected; "1" to "20" pass.
        if (!ok || o.startNumber < 1 || o.startNumber > 20)
            throw UsageError{QStringLiteral("--start is a number from 1 to 20")};
    }
    if (!o.anything())
        throw UsageError{QStringLiteral("nothing to do: --no-track without --title-template")};
    SongSelection sel;
    if (!selectSongs(ctx, args, sel, dryRun ? LibraryForFiles::Unused : LibraryForFiles::FollowIfOpens))
        return 1;
    if (!dryRun && sel.library.isLibraryOpen() && sel.library.isReadOnly()) {
        ctx.message(QStringLiteral("This library is in readonly mode!"));
        return 1;
    }
    // The template is stored in the settings before the run, so it is kept even if saving songs
    // fails. A dry run stores nothing.
    if (hasTitle && !dryRun)
        SaveRenumberTemplate(*ctx.settings, o.titleTemplate);
    auto access = tagAccess(ctx, &sel.library);
    const RenumberRun run = RunRenumber(sel.files, o, *access, {}, dryRun);
    QJsonArray out;
    int rc = 0;
    for (const RenumberItem& item : run.items) {
        QJsonObject j{{QStringLiteral("file"), item.file}, {QStringLiteral("track"), item.track},
                      {QStringLiteral("title"), item.title}};
        // "saved" appears only in a real run, where it is meaningful.
        if (!dryRun)
            j.insert(QStringLiteral("saved"), item.saved);
        if (!item.message.isEmpty()) {
            j.insert(QStringLiteral("message"), item.message);
            ctx.message(item.file + QStringLiteral(": ") + item.message);
        }
        // In a real run any unsaved item sets exit code 1; any message does so in both modes.
        if ((!dryRun && !item.saved) || !item.message.isEmpty())
            rc = 1;
        out.append(j);
    }
    ctx.printJson(out);
    return rc;
}

} // namespace

// Takes the verb off the front and passes the remaining arguments on. Both spellings of organise
// are accepted.
int runTemplate(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("template needs organise or display")};
    const QString verb = args.takeFirst();
    if (verb == u"organise" || verb == u"organize")
        return runTemplateOrganise(ctx, args);
    if (verb == u"display")
        return runTemplateDisplay(ctx, args);
    throw UsageError{QStringLiteral("unknown template command: ") + verb};
}

int runFromNameCommand(CliContext& ctx, QStringList args) { return runFromName(ctx, std::move(args)); }
int runRenumberCommand(CliContext& ctx, QStringList args) { return runRenumber(ctx, std::move(args)); }

} // namespace kv::cli
