// The main window's playlist tab and its mini player: where the playlist
// takes songs from, the dialogs it asks, and what the mini player reaches
// of this window.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/views/FocusedGrid.h"
#include "library/views/TableModels.h"
#include "ui/miniplayer/TMiniplayer1.h"
#include "ui/playlist/TPlaylistPanel.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QSet>
#include <QSlider>
#include <QTableView>
#include <QTreeView>

#include <memory>

namespace kv::ui {

namespace {

// The mini player's way to the main window: each call goes to a function
// the window set up.
class MainMiniPlayerHost final : public QObject, public MiniPlayerHost {
public:
    explicit MainMiniPlayerHost(QObject* parent) : QObject(parent) {}

    std::function<void(int)> playerCommand; // 0 start, 1 pause, 2 stop, 3 previous, 4 next
    std::function<int()> volume;
    std::function<void(int)> setVolume;
    std::function<QString()> version;
    std::function<void()> enqueue;
    std::function<void()> showMain;

    void StartClick() override { playerCommand(0); }
    void PauseClick() override { playerCommand(1); }
    void StopClick() override { playerCommand(2); }
    void PreviousClick() override { playerCommand(3); }
    void NextClick() override { playerCommand(4); }
    int Volume() const override { return volume(); }
    void SetVolume(int position) override { setVolume(position); }
    QString VersionText() const override { return version(); }
    void EnqueueSelection() override { enqueue(); }
    void ShowMainWindow() override { showMain(); }
};

QStringList selectedInOrder(const library::GridRows& rows) {
    std::vector<int> sel = rows.selection;
    std::sort(sel.begin(), sel.end());
    QStringList out;
    for (int i : sel)
        if (i >= 0 && i < rows.paths.size())
            out << rows.paths.at(i);
    return out;
}

} // namespace

QWidget* TMain1::CreatePlaylistPanel() {
    FPlaylistPanel = new TPlaylistPanel(*FLibrary, nullptr, FPlaylistGrid);

    // The grid that last had the focus: the library views know theirs; the
    // history grid is watched here.
    auto historyLast = std::make_shared<bool>(false);
    connect(qApp, &QApplication::focusChanged, this, [this, historyLast](QWidget*, QWidget* now) {
        if (!now || !FLibraryViews)
            return;
        if (now == FHistoryGrid)
            *historyLast = true;
        else if (now == FAlbumGrid || now == FSongGrid || now == FAlbumListGrid || now == FDatabaseSongGrid ||
                 now == FFileGrid || now == FFolderTree)
            *historyLast = false;
    });

    TPlaylistPanel::Hooks hooks;
    hooks.focusedSongs = [this, historyLast] {
        playback::EnqueueRequest request;
        if (*historyLast && FHistoryGrid && FHistoryGrid->selectionModel()) {
            auto* model = qobject_cast<library::TableModel*>(FHistoryGrid->model());
            QModelIndexList rows = FHistoryGrid->selectionModel()->selectedRows();
            std::sort(rows.begin(), rows.end());
            for (const QModelIndex& i : rows)
                if (model)
                    request.paths << model->pathAt(i.row());
            request.libraryPaths = true;
            return request;
        }
        const library::FocusedGrid grid = FLibraryViews->focusedGrid();
        if (grid.isFolder()) {
            // The selected files, or every file when none is selected.
            request.paths = grid.files.hasSelection() ? selectedInOrder(grid.files) : grid.files.paths;
        } else if (grid.isAlbumList()) {
            request.paths = grid.songs.paths; // the songs of the focused album
            request.libraryPaths = true;
        } else if (grid.kind == library::FocusedGridKind::SongGrid) {
            request.paths = selectedInOrder(grid.songs);
            request.libraryPaths = true;
        }
        return request;
    };
    hooks.albumListed = [this](const QString& key) {
        library::TableModel& albums = FLibraryViews->views().albumModel();
        QSet<QString> keys;
        for (int r = 0; r < albums.rowCount(); ++r)
            keys.insert(albums.value(r, library::master::index).toString());
        return keys.contains(key);
    };
    hooks.setStatus = [this](const QString& text) { setStatusText(0, text); };
    hooks.chooseFile = [this](bool save, const QString& startFolder) {
        QFileDialog dialog(this, save ? QStringLiteral("Save playlist") : QStringLiteral("Open playlist"), startFolder,
                           QStringLiteral("Playlist files (*.m3u *.m3u8);;All files (*)"));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("m3u"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().front();
    };
    hooks.chooseFolder = [this](const QString& caption) {
        return QFileDialog::getExistingDirectory(this, caption, QString(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    FPlaylistPanel->setHooks(hooks);
    connect(this, &TMain1::deferredStartFinished, FPlaylistPanel, &TPlaylistPanel::Rebuild);

    // INS anywhere in the window adds the songs of the last focused grid.
    auto* enqueue = new QAction(QStringLiteral("Add to queue"), this);
    enqueue->setObjectName(QStringLiteral("PLR_Enque"));
    enqueue->setShortcut(QKeySequence(Qt::Key_Insert));
    enqueue->setShortcutContext(Qt::WindowShortcut);
    connect(enqueue, &QAction::triggered, this, [this] {
        if (!mainState().FBusy)
            FPlaylistPanel->PLR_EnqueClick();
    });
    addAction(enqueue);

    // "Show mini player" in the Player menu.
    for (QAction* a : menuBar()->findChildren<QAction*>()) {
        if (a->text() == u"Show mini player") {
            a->setObjectName(QStringLiteral("Menu_MiniPlayer"));
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, [this] { Menu_MiniPlayerClick(); });
            break;
        }
    }
    return FPlaylistPanel;
}

void TMain1::Menu_MiniPlayerClick() {
    if (!FMiniPlayer) {
        auto* host = new MainMiniPlayerHost(this);
        host->playerCommand = [this](int n) {
            if (n >= 0 && n < FPlayerActions.size() && FPlayerActions.at(n)->isEnabled())
                FPlayerActions.at(n)->trigger();
        };
        host->volume = [this] { return PLR_Volume ? std::clamp(PLR_Volume->value(), 10, 100) : 100; };
        host->setVolume = [this](int p) {
            if (PLR_Volume)
                PLR_Volume->setValue(p);
        };
        host->version = [this] { return BNR_Version ? BNR_Version->text() : QString(); };
        host->enqueue = [this] {
            if (FPlaylistPanel)
                FPlaylistPanel->PLR_EnqueClick();
        };
        host->showMain = [this] {
            show();
            raise();
            activateWindow();
        };
        FMiniHost = host;
        // A window of its own: it stays while this one is hidden.
        auto* mini = new TMiniplayer1(*host);
        FMiniPlayer = mini;
        connect(this, &QObject::destroyed, [mini] { delete mini; });
        if (PLR_Volume)
            connect(PLR_Volume, &QSlider::valueChanged, mini, &TMiniplayer1::ShowVolume);
        if (FPlaylistPanel)
            connect(FPlaylistPanel, &TPlaylistPanel::playlistChanged, mini, &TMiniplayer1::FillList);
    }
    hide();
    FMiniPlayer->ShowMiniPlayer();
}

} // namespace kv::ui
