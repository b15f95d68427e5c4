// The main window's organise and copy commands, the folder of the last
// organise run and the folder playlist.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Utilities.h"
#include "import/Importer.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/views/FocusedGrid.h"
#include "library/worklist/WorkList.h"
#include "organise/move/OrganisePreview.h"
#include "playback/playlist/M3uFile.h"
#include "tags/core/KRVLTag.h"
#include "ui/TWaitCursor.h"
#include "ui/organise/OrganiseCommands.h"
#include "ui/organise/TFileExists1.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/worklist/TWindowWorkList.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QStyle>

namespace kv::ui {

void TMain1::CreateOrganiseActions(QMenu* tags) {
    Bar_Organize = new QAction(style()->standardIcon(QStyle::SP_ArrowRight), QStringLiteral("Organize and rename songs"),
                               this);
    Bar_Organize->setObjectName(QStringLiteral("Bar_Organize"));
    Bar_Organize->setToolTip(QStringLiteral("Organize and rename songs (Ctrl+Q)"));
    Bar_Organize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(Bar_Organize, &QAction::triggered, this, [this] { Bar_OrganizeClick(); });
    Bar_Copy = new QAction(QStringLiteral("Copy songs to location"), this);
    Bar_Copy->setObjectName(QStringLiteral("Bar_Copy"));
    Bar_Copy->setToolTip(QStringLiteral("Copy songs to location (Ctrl+L)"));
    Bar_Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(Bar_Copy, &QAction::triggered, this, [this] { Bar_CopyClick(); });
    // Shown once an organise run has put songs somewhere.
    FOpenLastOrganize = new QAction(QStringLiteral("Open view with last organize folder"), this);
    FOpenLastOrganize->setObjectName(QStringLiteral("Menu_LastOrganizeFolder"));
    FOpenLastOrganize->setVisible(false);
    connect(FOpenLastOrganize, &QAction::triggered, this, [this] { OpenLastOrganizeFolder(); });
    Bar_CreatePlaylist = new QAction(QStringLiteral("Create a 'playlist.m3u' in current folder"), this);
    Bar_CreatePlaylist->setObjectName(QStringLiteral("Bar_CreatePlaylist"));
    Bar_CreatePlaylist->setToolTip(QStringLiteral("Create a 'playlist.m3u' in current folder"));
    connect(Bar_CreatePlaylist, &QAction::triggered, this, [this] { Bar_CreatePlaylistClick(); });
    tags->addAction(Bar_Organize);
    tags->addAction(Bar_Copy);
    tags->addAction(Bar_CreatePlaylist);
    tags->addAction(FOpenLastOrganize);
}

namespace {

// The organise and copy batches' way to the window: each song is made
// current through the work list (with the messages pumped, so that Escape
// reaches the stop question between songs), and a file about to be deleted
// stops playback when it is the playing one.
void connectBatch(QtOrganiseUi& ui, library::TWorkList& work, const std::function<void(const QString&)>& stopIfPlaying) {
    ui.showWorkItem = [&work, stopIfPlaying](int index, const QString& file, int playerMode) {
        // A song that moves or goes stops playing first.
        if (playerMode == library::StopPlaying)
            stopIfPlaying(file);
        work.ShowWorkItem(index, static_cast<library::WorkItemPlayerMode>(playerMode));
        host().PumpMessages();
    };
    ui.releaseFile = stopIfPlaying;
}

} // namespace

void TMain1::Bar_OrganizeClick() {
    if (!FLibrary->isLibraryOpen() || !FLibrary->checkWritable())
        return;
    RunOrganiseBatch(true);
}

void TMain1::Bar_CopyClick() {
    RunOrganiseBatch(false);
}

void TMain1::RunOrganiseBatch(bool organise) {
    std::shared_ptr<TWindowWorkList> owner = NewWorkList();
    library::TWorkList& work = owner->list();
    work.BuildWorkList(false);
    if (work.isEmpty()) {
        work.FinishWorkList();
        return;
    }
    // The preview is a window of its own: the main window is not busy while
    // it is open. The list built for it is the one the batch works on.
    const QStringList entries = work.entries();
    FinishOperation();
    QtOrganiseUi ui(this);
    ui.status = [this](const QString& text) { setStatusText(0, text); };
    connectBatch(ui, work, [this](const QString& file) { StopIfPlaying(file); });
    const auto beginBatch = [this] {
        FWaitCursor->BeginWait();
        mainState().FStopRequested = false;
    };
    organise::OrganiseResult result;
    bool ran = true;
    if (organise)
        ran = OrganizeSongs(this, *FLibrary, entries, &ui, &result, beginBatch);
    else
        CopySongsToLocation(this, entries, &ui, beginBatch);
    work.FinishWorkList();
    if (!ran)
        return;
    if (!result.lastFolder.isEmpty()) {
        FLastOrganizeFolder = result.lastFolder;
        FOpenLastOrganize->setVisible(true);
    }
    setStatusText(0, QStringLiteral("Ready..."));
}

void TMain1::OpenLastOrganizeFolder() {
    if (FLastOrganizeFolder.isEmpty() || !FLibraryViews || !QFileInfo(FLastOrganizeFolder).isDir())
        return;
    setCurrentView(3);
    if (FolderViewUi* folder = FLibraryViews->folderView())
        folder->ShowFolder(QDir::cleanPath(FLastOrganizeFolder));
}

// The folder playlist of the current folder: in the folder view the folder
// chosen in the tree, a single album when its songs carry one album key;
// otherwise the current song's folder, a single album when the album is
// organised. A single album gets "playlist.m3u" with the folder's audio
// files; a folder shared by several albums gets "<album>.m3u" with the
// songs of the focused grid. Names in the order of the grid.
void TMain1::Bar_CreatePlaylistClick() {
    if (!FLibraryViews)
        return;
    const library::FocusedGrid grid = focusedGrid();
    QString folder;
    QString album;
    bool single = false;
    QStringList gridFiles;
    if (grid.view == 3) {
        folder = grid.folder;
        gridFiles = grid.files.paths;
        QSet<QByteArray> keys;
        tags::TKRVLTag tag;
        for (const QString& f : gridFiles)
            if (import::IsSupportedAudioFile(f)) {
                const tags::TTAGRec rec = tag.SetFileName(f);
                keys.insert(rec.AlbumIndex);
                if (album.isEmpty())
                    album = rec.Album;
            }
        single = keys.size() <= 1;
    } else {
        db::Table& songs = FLibrary->songs();
        db::Table& master = FLibrary->master();
        if (!songs.isOpen() || songs.isEmpty())
            return;
        const QString current = ResolveStoredPath(songs.text(QStringLiteral("filename")));
        folder = QFileInfo(current).absolutePath();
        album = songs.text(QStringLiteral("album"));
        single = master.isOpen() && !master.isEmpty() && master.value(library::master::organized).toBool();
        const library::GridRows& rows = grid.songs;
        gridFiles = grid.isAlbumList() || !rows.hasSelection() ? rows.paths : rows.selectedPaths();
        for (QString& f : gridFiles)
            f = ResolveStoredPath(f);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QDir dir(folder);
    const organise::NamingRules naming = organise::NamingRules::Default();
    QStringList names;
    QString file;
    if (single || album.trimmed().isEmpty()) {
        file = dir.filePath(naming.sanitiseName(QStringLiteral("playlist.m3u")));
        // The folder's audio files: those the grid shows in its order, then
        // the others by name.
        QStringList inFolder;
        for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            if (import::IsSupportedAudioFile(n))
                inFolder << n;
        for (const QString& f : gridFiles) {
            const QFileInfo fi(f);
            if (QDir(fi.absolutePath()) == dir && inFolder.contains(fi.fileName()) && !names.contains(fi.fileName()))
                names << fi.fileName();
        }
        for (const QString& n : inFolder)
            if (!names.contains(n))
                names << n;
    } else {
        QString name = album;
        name.replace(u'/', u'-');
        name.replace(u'\\', u'-');
        file = dir.filePath(naming.sanitiseName(name + QStringLiteral(".m3u")));
        for (const QString& f : gridFiles)
            names << naming.sanitiseName(QFileInfo(f).fileName());
    }
    if (QFileInfo(file).absolutePath() != dir.absolutePath())
        return; // a name made from tags never leaves the folder
    QString error;
    if (!playback::WriteM3u(file, names, &error)) {
        host().ShowCenteredMessage(QStringLiteral("Error writing playlist: ") + file + QStringLiteral("!"));
        return;
    }
    setStatusText(0, QStringLiteral("Playlist created: ") + file);
}

} // namespace kv::ui
