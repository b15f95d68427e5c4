// The main window's file-naming commands: "Get tag from filename",
// "Renumber songs" and the image rename tools.

#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/views/FocusedGrid.h"
#include "ui/QtAppHost.h"
#include "ui/TWaitCursor.h"
#include "library/TagWriteHook.h"
#include "library/worklist/WorkList.h"
#include "organise/renumber/Renumber.h"
#include "tags/core/KRVLTag.h"
#include "organise/move/ImageRename.h"
#include "ui/organise/NamingCommands.h"
#include "ui/organise/TFileExists1.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/worklist/TWindowWorkList.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QToolButton>

namespace kv::ui {

namespace {

// A row's file: the path the model keeps for it (user role), else its text.
QString pathAt(const QAbstractItemModel* model, int row, int column) {
    const QModelIndex i = model->index(row, column);
    const QString stored = model->data(i, Qt::UserRole).toString();
    return stored.isEmpty() ? model->data(i, Qt::DisplayRole).toString() : stored;
}

// The naming tools' way to a song's tag in the window: the record of the
// song the work list made current, saved through the tag editor's save so
// that the library rows follow the file and the playing file is let go
// around the write.
class EditorTagAccess final : public organise::SongTagAccess {
public:
    // Both parts are held by reference, not copied. The service and tag must outlive this object,
    // which tagAccess creates fresh for each call from the tag editor.
    explicit EditorTagAccess(tagedit::TTagEditService& service, tags::TKRVLTag& tag) : m_service(service), m_tag(tag) {}

    // Reading returns the record that SetFileName gives for the file, using the tag object the tag
    // editor holds as current.
    tags::TTAGRec read(const QString& file) override { return m_tag.SetFileName(file); }

    bool save(const QString& file, const tags::TTAGRec& rec, QString& error) override {
        // several is true only inside a work list of more than one song. For example, a list of 3
        // gives true, and a single song outside a work list gives false.
        const bool several = m_service.inWorkList() && m_service.workListCount() > 1;
        library::TagWriteHook* hook = m_service.hook();
        // The hook may be absent, and then the file is written with no release or take-up. Take-up
        // runs whether or not the save worked, so a failed write still takes the file back up.
        if (hook)
            hook->releaseFile(file);
        const bool ok = m_service.SaveToolRecord(file, rec, several);
        if (hook)
            hook->takeUpFile(file);
        // On failure error is always filled, with the service's own message when it has one or
        // else a fixed sentence. On success error is left untouched.
        if (!ok)
            error = m_service.lastError().isEmpty() ? QStringLiteral("the tag could not be written")
                                                    : m_service.lastError();
        return ok;
    }

private:
    tagedit::TTagEditService& m_service;
    tags::TKRVLTag& m_tag;
};

} // namespace

// With no selection, the focused row alone stands in, but only when it is in range. Empty paths
// are then dropped, so the list can still come back empty.
QStringList TMain1::NamingSelectedFiles() const {
    const library::FocusedGrid g = focusedGrid();
    const library::GridRows& rows = g.focusedRows();
    // An album list acts on all the songs of its album.
    QStringList files = g.isAlbumList() ? rows.paths : rows.selectedPaths();
    if (files.isEmpty() && rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
        files << rows.paths.at(rows.focusedRow);
    files.removeAll(QString());
    return files;
}

// The order is the reverse of NamingSelectedFiles: a valid focused row wins, and only without one
// does the first selected path answer. With neither, the result is an empty string.
QString TMain1::NamingCurrentFile() const {
    const library::FocusedGrid g = focusedGrid();
    const library::GridRows& rows = g.focusedRows();
    if (rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
        return rows.paths.at(rows.focusedRow);
    const QStringList selected = rows.selectedPaths();
    return selected.isEmpty() ? QString() : selected.front();
}

void TMain1::CreateNamingCommands() {
    // Each host member is a callback into this window, so the naming commands reach the grids, tag
    // editor and wait cursor only through them. The host is moved into the commands object once
    // all are set.
    NamingHost h;
    h.selectedFiles = [this] { return NamingSelectedFiles(); };
    h.currentFile = [this] { return NamingCurrentFile(); };
    h.properCase = [this] { return Bar_SaveProperCase && Bar_SaveProperCase->isChecked(); };
    h.focusedImage = [this]() -> QString {
        if (!FArtGrid || !FArtGrid->model() || !FArtGrid->currentIndex().isValid())
            return {};
        const QString path = pathAt(FArtGrid->model(), FArtGrid->currentIndex().row(), 0);
        // A relative or empty path from the image list yields an empty string, so the tools get an
        // absolute image path or nothing.
        return QDir::isAbsolutePath(path) ? path : QString();
    };
    h.rescanImages = [this] { RescanImages(); };
    h.beginBatch = [this] { FWaitCursor->BeginWait(); };
    // Pumping first lets events queued during the batch be handled before ConfirmStop gives its
    // answer.
    h.stopRequested = [] {
        kv::host().PumpMessages();
        return ConfirmStop();
    };
    h.endBatch = [this] { FinishOperation(); };
    h.albumArtistMode = [this] { return FTagEditor && FTagEditor->service().state().albumArtistVisible; };
    // The tag editor exists by the time a command runs.
    {
        h.tagAccess = [this]() -> std::unique_ptr<organise::SongTagAccess> {
            return std::make_unique<EditorTagAccess>(FTagEditor->service(), FTagEditor->currentTag());
        };
        h.runWorkList = [this](bool albumCheck, const std::function<void(int, const QString&)>& perSong) {
            std::shared_ptr<TWindowWorkList> owner = NewWorkList();
            library::TWorkList& work = owner->list();
            // Widgets are copied into the editor's state before the list is built and back
            // afterwards. The run therefore works on what the widgets show, and the widgets then
            // show what the run left.
            FTagEditor->widgetsToState();
            work.BuildWorkList(albumCheck);
            // The per-song lambda returns true for every song, whatever perSong did.
            FTagEditor->service().RunWorkList(work, library::ReleasePlaying, [&](int i, const QString& file) {
                perSong(i, file);
                return true;
            });
            FTagEditor->stateToWidgets();
        };
        // The renumber rules apply inside the editor's save while the
        // renumber button is down, with the song's position in the list.
        h.renumber = [this](const organise::RenumberOptions& o) {
            std::shared_ptr<TWindowWorkList> owner = NewWorkList();
            library::TWorkList& work = owner->list();
            tagedit::TTagEditService& service = FTagEditor->service();
            FTagEditor->widgetsToState();
            work.BuildWorkList(true);
            // The state flag, the editor's button and the Renumber callback are set for this run
            // and all cleared after it. This keeps later ordinary saves from renumbering.
            service.state().Bar_RenumberSongs = true;
            FTagEditor->Bar_RenumberSongs->setChecked(true);
            // The position comes from the service at save time for each song. The callback's
            // result is the options' renameTitle, the same for every song.
            service.Renumber = [&service, o](tags::TTAGRec& rec) {
                organise::ApplyRenumberRules(rec, o, service.workListPosition());
                return o.renameTitle;
            };
            // For example, an album of 12 songs gives true and an album of one gives false.
            const bool several = work.count() > 1;
            service.RunWorkList(work, library::ReleasePlaying, [&](int, const QString& file) {
                library::TagWriteHook* hook = service.hook();
                if (hook)
                    hook->releaseFile(file);
                const bool ok = service.SaveSongTag(file, several, false);
                if (hook)
                    hook->takeUpFile(file);
                return ok;
            });
            service.Renumber = {};
            service.state().Bar_RenumberSongs = false;
            FTagEditor->Bar_RenumberSongs->setChecked(false);
            FTagEditor->stateToWidgets();
        };
    }
    h.message = [](const QString& text) { kv::host().ShowCenteredMessage(text); };
    // An image renamed onto a name another file has: the collision dialog
    // of organising decides.
    h.resolveCollision = [this](const QString& source, const QString& target) {
        // The album comes from the editor's current tag and is empty without a tag editor. Only
        // Cancelled and Failed make this return false; any other carry result returns true.
        QtOrganiseUi ask(this);
        const QString album = FTagEditor ? FTagEditor->currentTag().Record().Album : QString();
        const organise::CarryResult r = organise::CarryImage(source, target, true, &ask, album);
        return r != organise::CarryResult::Cancelled && r != organise::CarryResult::Failed;
    };
    FNaming = new TNamingCommands(*FSettings, this, std::move(h));

    // The Tags menu's entries.
    for (QAction* a : menuBar()->actions()) {
        // Entries are matched by exact text in each top-level menu. An entry whose text differs,
        // such as one with an ellipsis added, is left unnamed, disabled as it was, and
        // unconnected.
        if (!a->menu())
            continue;
        for (QAction* entry : a->menu()->actions()) {
            if (entry->text() == u"Get tag from filename") {
                entry->setObjectName(QStringLiteral("Menu_GetTagFromFilename"));
                entry->setEnabled(true);
                connect(entry, &QAction::triggered, FNaming, &TNamingCommands::GetTagFromFilename);
            } else if (entry->text() == u"Renumber songs") {
                entry->setObjectName(QStringLiteral("Bar_RenumberSongs"));
                entry->setToolTip(QStringLiteral("Renumber songs (Ctrl+R)"));
                entry->setEnabled(true);
                connect(entry, &QAction::triggered, FNaming, &TNamingCommands::RenumberSongs);
            }
        }
    }

    // The image list's menu: the rename templates and "File rename".
    if (FArtGrid) {
        // With the custom policy the grid emits customContextMenuRequested instead of showing a
        // default menu. The menu is built fresh on each request and shown at the click point,
        // mapped from the viewport to screen coordinates.
        FArtGrid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(FArtGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            QMenu menu(this);
            menu.addMenu(FNaming->renameTemplateMenu());
            menu.addAction(FNaming->fileRenameAction());
            menu.exec(FArtGrid->viewport()->mapToGlobal(pos));
        });
    }
}

} // namespace kv::ui
