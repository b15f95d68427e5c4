#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "organise/tagedit/SaveAhead.h"
#include "organise/tagedit/TagEditService.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace kv::cli {

namespace {

using tagedit::EditorText;
using tagedit::TTagEditorState;
using tagedit::TTagEditService;

// The editor box a field name stands for.
EditorText* textBox(TTagEditorState& st, const QString& name) {
    const std::pair<const char*, EditorText*> boxes[] = {
        {"Title", &st.ID3Title},   {"Track", &st.ID3Track},     {"Lyrics", &st.Lyrics},
        {"Tracks", &st.ID3Tracks}, {"Artist", &st.ID3Artist},   {"Album", &st.ID3Album},
        {"AlbumArtist", &st.ID3AlbumArtist}, {"Disc", &st.ID3Disc}, {"Discs", &st.ID3Discs},
        {"Genre", &st.ID3Genre},   {"Group", &st.ID3Group},     {"Mood", &st.ID3Mood},
        {"Year", &st.ID3Year},     {"Comment", &st.ID3Comment}};
    for (const auto& [n, box] : boxes)
        if (name == QLatin1String(n))
            return box;
    return nullptr;
}

bool isPerSong(const QString& name) {
    return name == u"Title" || name == u"Track" || name == u"Lyrics";
}

int ratingValue(const QString& name, const QString& value) {
    bool ok = false;
    const int v = value.trimmed().isEmpty() ? 0 : value.trimmed().toInt(&ok);
    if ((!ok && !value.trimmed().isEmpty()) || v < 0 || v > 5)
        throw UsageError{QStringLiteral("%1 takes 0 to 5: %2").arg(name, value)};
    return v;
}

} // namespace

// edit [--filter EXPR | FILE...] --set Field=Value ... [--proper-case]
//      [--no-comment] [--clean] [--rewrite]
// Saves the given fields into every selected file as the tag editor does
// with those boxes changed, and updates the library's rows.
int runEdit(CliContext& ctx, QStringList args) {
    QList<std::pair<QString, QString>> sets;
    for (qsizetype i = args.indexOf(QStringLiteral("--set")); i >= 0; i = args.indexOf(QStringLiteral("--set"))) {
        if (i + 1 >= args.size())
            throw UsageError{QStringLiteral("--set needs Field=Value")};
        const QString s = args.at(i + 1);
        args.remove(i, 2);
        const qsizetype eq = s.indexOf(u'=');
        if (eq <= 0)
            throw UsageError{QStringLiteral("--set needs Field=Value: ") + s};
        sets.append({s.left(eq), s.mid(eq + 1)});
    }
    const bool properCase = takeFlag(args, QStringLiteral("--proper-case"));
    const bool noComment = takeFlag(args, QStringLiteral("--no-comment"));
    const bool clean = takeFlag(args, QStringLiteral("--clean"));
    const bool rewrite = takeFlag(args, QStringLiteral("--rewrite"));
    takeFlag(args, QStringLiteral("--yes"));
    if (sets.isEmpty() && !properCase && !noComment && !clean && !rewrite)
        throw UsageError{QStringLiteral("nothing to change: give --set Field=Value")};
    for (const auto& [name, value] : sets) {
        TTagEditorState probe;
        if (!textBox(probe, name) && name != u"Rating" && name != u"AlbumRating" && name != u"HasArt" &&
            name != u"HasLyrics")
            throw UsageError{QStringLiteral("not a field the editor sets: ") + name};
        if (name == u"Rating" || name == u"AlbumRating")
            ratingValue(name, value);
    }

    // With files the library's rows follow the saved tags when there is one.
    SongSelection selection;
    if (!selectSongs(ctx, args, selection, LibraryForFiles::FollowOrFail))
        return 1;
    library::LibraryService& lib = selection.library;
    const bool haveLibrary = lib.isLibraryOpen();
    const QStringList& files = selection.files;
    if (files.isEmpty()) {
        ctx.message(QStringLiteral("no songs selected"));
        ctx.printJson(QJsonObject{{QStringLiteral("written"), 0}, {QStringLiteral("failed"), QJsonArray()}});
        return 0;
    }
    for (const auto& [name, value] : sets)
        if (isPerSong(name) && files.size() > 1)
            throw UsageError{name + QStringLiteral(" is set per song: select one file")};
    if (haveLibrary && lib.isReadOnly()) {
        ctx.message(QStringLiteral("This library is in readonly mode!"));
        return 1;
    }
    // Saves find each song among all songs of the library.
    if (haveLibrary)
        lib.setSongsFilter(QString());

    tags::TKRVLTag tag;
    if (ctx.settings)
        tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
    TTagEditService svc(lib, tag);

    // The editor shows the first song, as the focused grid would.
    const tags::TTAGRec first = tag.SetFileName(files.front());
    TTagEditService::Selection sel;
    sel.selectedRows = static_cast<int>(files.size());
    sel.gridRows = static_cast<int>(files.size());
    svc.ShowTagInEditor(first, sel);
    TTagEditorState& st = svc.state();
    st.Bar_SaveProperCase = properCase;
    st.Bar_SaveNoComment = noComment;
    st.BAR_SaveNoUnused = clean;
    for (const auto& [name, value] : sets) {
        if (EditorText* box = textBox(st, name)) {
            QString v = value;
            if (name == u"Lyrics") {
                v.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                v.replace(u'\n', QStringLiteral("\r\n"));
            }
            TTagEditorState::type(*box, v);
            if (name == u"AlbumArtist")
                st.Bar_SaveAlbumArtist = true;
        } else if (name == u"Rating") {
            st.ID3Rating = {ratingValue(name, value), true};
        } else if (name == u"AlbumRating") {
            st.ID3Albumrating = {ratingValue(name, value), true};
        } else {
            tagedit::EditorCheck& c = name == u"HasArt" ? st.ID3HasArt : st.ID3Haslyrics;
            c.checked = tags::TextToBool(value) || value.trimmed() == u"1";
            c.changed = true;
        }
    }

    QStringList failed;
    QJsonArray done;
    const bool several = files.size() > 1;
    svc.beginWorkList(static_cast<int>(files.size()));
    tag.RewriteTag = rewrite;
    tagedit::BatchCommits commits(lib);
    // The files are read and written ahead on other processors while the
    // library rows follow here, in order.
    // Songs chosen by a filter come with their rows: a save takes its row
    // there rather than looking the file up by name.
    tagedit::SaveAhead ahead(svc, tag, files, several, -1, 64, selection.rows);
    for (int i = 0; i < files.size(); ++i) {
        const QString& f = files.at(i);
        commits.beforeEntry();
        // A file that is not there is left alone by the save.
        if (ahead.finish(i)) {
            done.append(f);
        } else {
            if (!platform::fileExists(ResolveStoredPath(f)))
                ctx.message(QStringLiteral("no such file: ") + f);
            failed << f;
        }
        commits.afterEntry();
    }
    commits.finish();
    // Writes that the batch's flush could not make: those files keep their
    // old tags, and their rows follow them.
    for (const platform::WriteFailure& w : svc.settleWriteFailures(commits)) {
        ctx.message(w.reason);
        for (qsizetype d = 0; d < done.size(); ++d)
            if (ResolveStoredPath(done.at(d).toString()) == w.path || done.at(d).toString() == w.path) {
                failed << done.at(d).toString();
                done.removeAt(d);
                break;
            }
    }
    tag.RewriteTag = false;
    svc.endWorkList();
    ctx.printJson(QJsonObject{{QStringLiteral("written"), done.size()},
                              {QStringLiteral("files"), done},
                              {QStringLiteral("failed"), QJsonArray::fromStringList(failed)}});
    return failed.isEmpty() ? 0 : 1;
}

} // namespace kv::cli
