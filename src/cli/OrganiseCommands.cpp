/*
 * Implements the organise and copy commands on top of the organiser. organise takes its files from
 * the arguments or from a filter over the open library, then has TOrganiser build a preview of
 * proposed and existing files. --prefer may override the selections in that preview. It then
 * prints the preview on --dry-run, or runs the move and prints what happened. Both commands refuse
 * to run when files would be deleted or replaced unless --yes was given. CliOrganiseUi turns the
 * organiser's prompts into messages on the command line.
 */
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "library/LibraryService.h"
#include "organise/move/Organiser.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace kv::cli {

namespace {

using library::LibraryService;
using organise::PreviewEntry;
using organise::TOrganisePreview;

// "source" is written only for proposed entries and "error" only for invalid ones. Existing
// entries therefore carry no source, and valid entries no error.
QJsonObject entryJson(const PreviewEntry& e, bool proposed) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), e.name);
    o.insert(QStringLiteral("path"), e.path);
    if (proposed)
        o.insert(QStringLiteral("source"), e.source);
    o.insert(QStringLiteral("state"), e.state);
    o.insert(QStringLiteral("sizeKb"), static_cast<double>(e.sizeKb()));
    o.insert(QStringLiteral("bitrate"), e.bitrate);
    o.insert(QStringLiteral("sampleRate"), e.sampleRate);
    o.insert(QStringLiteral("folder"), e.folder);
    if (!e.valid())
        o.insert(QStringLiteral("error"), e.error);
    return o;
}

// Serialises the whole preview, including the labels and button text shown in the window, so a dry
// run shows the same decision the window would.
QJsonObject previewJson(const TOrganisePreview& p) {
    QJsonArray proposed;
    for (const PreviewEntry& e : p.proposed())
        proposed.append(entryJson(e, true));
    QJsonArray existing;
    for (const PreviewEntry& e : p.existing())
        existing.append(entryJson(e, false));
    QJsonObject o;
    o.insert(QStringLiteral("base"), p.base());
    o.insert(QStringLiteral("folders"), QJsonArray::fromStringList(p.folders()));
    o.insert(QStringLiteral("proposed"), proposed);
    o.insert(QStringLiteral("existing"), existing);
    o.insert(QStringLiteral("proposedLabel"), p.proposedLabel());
    o.insert(QStringLiteral("existingLabel"), p.existingLabel());
    o.insert(QStringLiteral("button"), p.organiseButtonText());
    o.insert(QStringLiteral("canOrganize"), p.canOrganise());
    return o;
}

// Answers the program's questions on the command line: the stop request
// never comes, collisions keep both images.
class CliOrganiseUi : public organise::OrganiseUi {
public:
    // Keeps a reference to ctx, which must outlive this object.
    explicit CliOrganiseUi(CliContext& ctx) : m_ctx(ctx) {}
    // Always false, so a run is never stopped part way.
    bool ConfirmStop() override { return false; }
    void ShowMessage(const QString& text) override { m_ctx.message(text); }

private:
    CliContext& m_ctx;
};

} // namespace

// takeYes runs first so ctx.yes is set before the checks below. refuseUnknownOptions runs after
// every option is taken, so whatever is left is the list of files.
int runOrganise(CliContext& ctx, QStringList args) {
    takeYes(ctx, args);
    const QString base = takeOption(args, QStringLiteral("--base"));
    const QString tmpl = takeOption(args, QStringLiteral("--template"));
    const QString vaTmpl = takeOption(args, QStringLiteral("--va-template"));
    const QString filter = takeOption(args, QStringLiteral("--filter"));
    const QString prefer = takeOption(args, QStringLiteral("--prefer"));
    const bool dryRun = takeFlag(args, QStringLiteral("--dry-run"));
    const bool all = takeFlag(args, QStringLiteral("--all"));
    refuseUnknownOptions(args);
    if (base.isEmpty())
        throw UsageError{QStringLiteral("organise needs --base DIR")};
    if (args.isEmpty() && filter.isEmpty() && !all)
        throw UsageError{QStringLiteral("organise needs FILE..., --filter EXPR or --all")};
    if (!prefer.isEmpty() && prefer != QLatin1String("new") && prefer != QLatin1String("existing"))
        throw UsageError{QStringLiteral("--prefer takes new or existing")};

    LibraryService lib;
    if (!openLibrary(ctx, lib))
        return 1;
    // The files given, else the songs the filter selects (every song with
    // --all), in the order of "songs".
    QStringList work = absolutePaths(args);
    if (args.isEmpty() && !filteredSongFiles(ctx, lib, filter, work))
        return 1;

    // cleanPath drops trailing slashes and "." parts from the absolute path.
    QString baseFolder = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    CliOrganiseUi ui(ctx);
    organise::TOrganiser runner(lib, &ui);
    // --template alone sets both templates. --va-template alone changes only the various-artists
    // one. Neither keeps the organiser's own templates. Example: --template T gives organize T and
    // vaOrganize T.
    if (!tmpl.isEmpty()) {
        runner.Templates.organize = tmpl;
        runner.Templates.vaOrganize = vaTmpl.isEmpty() ? tmpl : vaTmpl;
    } else if (!vaTmpl.isEmpty()) {
        runner.Templates.vaOrganize = vaTmpl;
    }
    TOrganisePreview preview = runner.Preview(work, baseFolder);
    if (prefer == QLatin1String("new"))
        preview.selectAllNew();
    else if (prefer == QLatin1String("existing"))
        preview.selectAllExisting();
    // A dry run returns 0 after the preview even when nothing could be organised.
    if (dryRun) {
        ctx.printJson(previewJson(preview));
        return 0;
    }
    if (!preview.canOrganise()) {
        ctx.message(QStringLiteral("nothing can be organized"));
        ctx.printJson(previewJson(preview));
        return 1;
    }
    // Counts the files that would be dropped: every unselected existing entry, plus every valid
    // unselected proposed entry. Example: two such existing and one such proposed gives 3, which
    // needs --yes.
    int letGo = 0;
    for (const PreviewEntry& e : preview.existing())
        letGo += e.state == organise::StateNotSelected ? 1 : 0;
    for (const PreviewEntry& e : preview.proposed())
        letGo += e.valid() && e.state == organise::StateNotSelected ? 1 : 0;
    if (letGo > 0 && !ctx.yes) {
        ctx.message(QStringLiteral("%1 files would be deleted in favour of the files that stay at their paths; "
                                   "see --dry-run, answer with --yes")
                        .arg(letGo));
        return 1;
    }

    // The command line is one long operation of its own.
    mainState().FBusy = true;
    const organise::OrganiseResult r = runner.Run(work, preview);
    mainState().FBusy = false;
    QJsonArray skipped;
    for (const organise::SkippedSong& s : r.skipped) {
        QJsonObject o;
        o.insert(QStringLiteral("file"), s.file);
        o.insert(QStringLiteral("reason"), s.reason);
        skipped.append(o);
    }
    QJsonObject out;
    out.insert(QStringLiteral("moved"), QJsonArray::fromStringList(r.moved));
    out.insert(QStringLiteral("kept"), QJsonArray::fromStringList(r.kept));
    out.insert(QStringLiteral("skipped"), skipped);
    out.insert(QStringLiteral("removedExisting"), QJsonArray::fromStringList(r.removedExisting));
    out.insert(QStringLiteral("carried"), QJsonArray::fromStringList(r.carried));
    out.insert(QStringLiteral("removedFolders"), QJsonArray::fromStringList(r.removedFolders));
    out.insert(QStringLiteral("playlists"), QJsonArray::fromStringList(r.playlists));
    out.insert(QStringLiteral("lastFolder"), r.lastFolder);
    // What went wrong on the way (each also said on standard error when it
    // happened): a source kept beside its copy, an existing file that could
    // not take the song's tags, rows that could not follow.
    out.insert(QStringLiteral("messages"), QJsonArray::fromStringList(r.messages));
    if (!r.error.isEmpty())
        out.insert(QStringLiteral("error"), r.error);
    ctx.printJson(out);
    if (!r.error.isEmpty()) {
        ctx.message(r.error);
        return 1;
    }
    // With no error, any message still gives exit code 1.
    return r.messages.isEmpty() ? 0 : 1;
}

// Copies files into --to. The library is opened only when no files are given and a filter or --all
// has to choose them.
int runCopy(CliContext& ctx, QStringList args) {
    takeYes(ctx, args);
    const QString to = takeOption(args, QStringLiteral("--to"));
    const QString filter = takeOption(args, QStringLiteral("--filter"));
    const bool all = takeFlag(args, QStringLiteral("--all"));
    refuseUnknownOptions(args);
    if (to.isEmpty())
        throw UsageError{QStringLiteral("copy needs --to DIR")};
    if (args.isEmpty() && filter.isEmpty() && !all)
        throw UsageError{QStringLiteral("copy needs FILE..., --filter EXPR or --all")};

    QStringList work;
    LibraryService lib;
    if (!args.isEmpty()) {
        work = absolutePaths(args);
    } else {
        if (!openLibrary(ctx, lib))
            return 1;
        if (!filteredSongFiles(ctx, lib, filter, work))
            return 1;
    }
    const QString folder = QFileInfo(to).absoluteFilePath();
    int replaced = 0;
    // A target counts as replaced when a file with the same name already exists in the folder.
    // Example: /a/x.mp3 into out counts when out/x.mp3 exists. Two sources with the same name are
    // each counted against the same target.
    for (const QString& f : work)
        replaced += platform::fileExists(folder + u'/' + QFileInfo(f).fileName()) ? 1 : 0;
    if (replaced > 0 && !ctx.yes) {
        ctx.message(QStringLiteral("%1 files exist in %2 and would be replaced; answer with --yes").arg(replaced).arg(folder));
        return 1;
    }
    CliOrganiseUi ui(ctx);
    const organise::CopyResult r = organise::CopySongs(work, folder, &ui);
    QJsonObject out;
    out.insert(QStringLiteral("copied"), QJsonArray::fromStringList(r.copied));
    out.insert(QStringLiteral("failed"), QJsonArray::fromStringList(r.failed));
    ctx.printJson(out);
    // Exit code 1 when any copy failed; the copied list is printed either way.
    return r.failed.isEmpty() ? 0 : 1;
}

} // namespace kv::cli
