/*
 * Drives the folder view. A FolderTreeModel tree picks a folder, and ListFolder fills a
 * FolderFilesModel grid with that folder's files. Tags of audio files are read either inline while
 * listing (direct load) or afterwards by a TFolderReader that writes them back row by row; file
 * mode skips tags and hides their columns. m_active gates listings started by tree changes, and
 * m_listing blocks re-entry while messages are pumped. The running reader is stopped before the
 * listing it works on is cleared.
 */
#include "ui/views/FolderViewUi.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "import/Importer.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagRecord.h"
#include "ui/views/FolderTreeModel.h"

#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>

#include <chrono>

namespace kv::ui {

FolderViewUi::FolderViewUi(QTableView* grid, StatusFn status, QObject* parent)
    : QObject(parent), m_grid(grid), m_status(std::move(status)) {
    m_tree = new QTreeView;
    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_fs = new FolderTreeModel(m_tree);
    m_tree->setModel(m_fs);
    m_tree->setHeaderHidden(true);
    // Tree moves list the new folder through treeChanged, which ignores them while the view is
    // inactive or hidden.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { treeChanged(); });
    // A folder opened again is read again: folders made or removed since
    // show up or go.
    connect(m_tree, &QTreeView::expanded, m_fs, &FolderTreeModel::refresh);

    m_model = new library::FolderFilesModel(this);
    m_model->setDisplayOptions(library::DisplayOptions::fromSettings());
    m_grid->setModel(m_model);
    m_grid->setColumnWidth(library::FolderFilesModel::Name, 220);
    m_grid->setColumnWidth(library::FolderFilesModel::Size, 60);
    m_grid->setColumnWidth(library::FolderFilesModel::Modified, 120);
    m_grid->setColumnWidth(library::FolderFilesModel::Created, 120);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { emit currentFileChanged(currentPath()); });
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit selectionChanged(); });
    if (Settings* s = settings())
        m_fileMode = s->get(keys::Filemode);
    applyFileModeColumns();
}

FolderViewUi::~FolderViewUi() {
    // Stops the reader while the grid and model its callbacks use still exist.
    StopReader();
}

void FolderViewUi::StopReader() {
    if (m_reader)
        m_reader->stop();
    m_reader.reset();
}

bool FolderViewUi::readerRunning() const {
    return m_reader && m_reader->running();
}

// Static so the reader can call it. Resolve returns each path unchanged, and the record's
// AlbumIndex, read as Latin-1, is passed along with it to songValuesOf.
QVariantList FolderViewUi::readTags(const QString& path) {
    tags::TKRVLTag tag;
    tag.Resolve = [](const QString& p) { return p; };
    const tags::TTAGRec rec = tag.SetFileName(path);
    return library::songValuesOf(rec, QString::fromLatin1(rec.AlbumIndex));
}

void FolderViewUi::treeChanged() {
    if (!m_active || !m_tree->isVisible())
        return;
    const QString folder = m_fs->filePath(m_tree->currentIndex());
    // Choosing the folder that is already listed does nothing.
    if (!folder.isEmpty() && folder != m_folder)
        ListFolder(folder);
}

void FolderViewUi::ShowFolder(const QString& folder) {
    // index(folder) reads the tree down to the folder. When the folder is not there, the tree
    // stays put but the folder is still listed.
    const QModelIndex idx = m_fs->index(folder);
    if (idx.isValid()) {
        const bool wasActive = m_active;
        m_active = false; // the listing below runs once
        m_tree->setCurrentIndex(idx);
        m_tree->scrollTo(idx, QAbstractItemView::PositionAtCenter);
        // Expanding a folder that was closed emits expanded, which re-reads its sub-folders
        // through refresh.
        m_tree->expand(idx);
        m_active = wasActive;
    }
    ListFolder(folder);
}

void FolderViewUi::ListFolder(const QString& folder) {
    // A second call while a listing runs, for instance from a tree click handled during
    // PumpMessages, is dropped rather than nested.
    if (m_listing)
        return;
    MainState& ms = mainState();
    // 1.
    m_listing = true;
    m_songs = 0;
    const bool wasBusy = ms.FBusy;
    // The busy flag is put back to its earlier value at the end, so a caller that was already busy
    // stays busy.
    ms.FBusy = true;
    host().PumpMessages();
    // 2. The running reader goes; then "KVStop", up to 50 tries of 20 ms.
    StopReader();
    std::timed_mutex& lock = library::KVStopMutex();
    bool locked = false;
    // If the lock is never won, the listing goes on anyway and the unlock at the end is skipped.
    for (int i = 0; i < 50 && !locked; ++i) {
        locked = lock.try_lock_for(std::chrono::milliseconds(20));
        if (!locked)
            host().PumpMessages();
    }
    // 3.
    const bool direct = settings() && settings()->get(keys::DirectLoad);
    m_model->clear();
    m_model->setDisplayOptions(library::DisplayOptions::fromSettings());
    m_folder = folder;
    // 4.
    const std::vector<library::FolderFileRow> files =
        library::ListFolderFiles(folder, [](const QString& name) { return import::IsSupportedAudioFile(name); });
    if (files.empty()) {
        m_status(0, QStringLiteral("Directory selected: ") + folder);
    } else {
        m_status(3, QStringLiteral("selected: 0"));
        m_status(0, QStringLiteral("Checking folder..."));
        int n = 0;
        // Each row is copied so its tags can be filled in before it is appended.
        for (library::FolderFileRow row : files) {
            if (direct)
                m_status(0, QStringLiteral("Adding song: ") + row.name);
            // Only audio files count as songs, and none count in file mode.
            if (row.audio && !m_fileMode) {
                if (direct) {
                    row.song = readTags(row.path);
                    row.tagsRead = true;
                }
                ++m_songs;
            }
            m_model->append(row);
            ++n;
            host().PumpMessages();
            // The counters update from the 21st file on; the final counts are set after the loop
            // either way.
            if (n > 20) {
                m_status(2, QStringLiteral("songs: %1").arg(m_songs));
                m_status(1, QStringLiteral("files: %1").arg(n));
            }
            // Stopping keeps the rows already appended; the rest of the folder is not listed.
            if (ConfirmStop())
                break;
        }
    }
    // 5.
    if (Settings* s = settings())
        s->set(keys::LastFolder, folder);
    m_status(0, QStringLiteral("Directory selected: ") + folder);
    m_status(1, QStringLiteral("files: %1").arg(m_model->rowCount()));
    m_status(2, QStringLiteral("songs: %1").arg(m_songs));
    // Sorting happens before the reader's rows are collected, so the row numbers handed to the
    // reader match the sorted model.
    m_model->sortByName();
    host().PumpMessages();
    // 6.
    if (!direct && !m_fileMode) {
        std::vector<std::pair<int, QString>> rows;
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->row(r).audio && !m_model->row(r).tagsRead)
                rows.emplace_back(r, m_model->row(r).path);
        if (!rows.empty()) {
            m_reader = std::make_unique<library::TFolderReader>(
                this, std::move(rows), &FolderViewUi::readTags,
                [this](int r, const QVariantList& song) {
                    // Each row's tags are set with grid updates switched off, then the grid's
                    // earlier update state is restored.
                    const bool updates = m_grid->updatesEnabled();
                    m_grid->setUpdatesEnabled(false);
                    m_model->setTags(r, song);
                    m_grid->setUpdatesEnabled(updates);
                },
                [this] { emit listingFinished(); });
            m_reader->start();
        }
    }
    if (locked)
        lock.unlock();
    ms.FBusy = wasBusy;
    m_listing = false;
    // Without a reader, the listing is already complete here.
    if (!m_reader)
        emit listingFinished();
}

void FolderViewUi::SetFileMode(bool on) {
    if (Settings* s = settings()) {
        // The name column's width is kept for file mode.
        if (m_fileMode && !on)
            s->set(keys::FilemodeWidth, m_grid->columnWidth(library::FolderFilesModel::Name));
        s->set(keys::Filemode, on);
    }
    m_fileMode = on;
    // Tags are not shown in file mode, so a running reader is stopped.
    if (on)
        StopReader();
    applyFileModeColumns();
    // The current folder is listed again under the new mode only while the view is active.
    if (!m_folder.isEmpty() && m_active)
        ListFolder(m_folder);
}

void FolderViewUi::applyFileModeColumns() {
    // Every column from FirstTagColumn on is a tag column; they are hidden in file mode and shown
    // otherwise.
    for (int c = library::FolderFilesModel::FirstTagColumn; c < m_model->columnCount(); ++c)
        m_grid->setColumnHidden(c, m_fileMode);
    if (m_fileMode) {
        // Without settings, file mode gets a 400-pixel name column.
        const int width = settings() ? settings()->get(keys::FilemodeWidth) : 400;
        m_grid->setColumnWidth(library::FolderFilesModel::Name, width);
    }
}

QString FolderViewUi::FirstAudioAlbumKey() {
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const library::FolderFileRow& row = m_model->row(r);
        if (!row.audio)
            continue;
        // Missing tags are read synchronously here and kept in the model for that row.
        if (!row.tagsRead)
            m_model->setTags(r, readTags(row.path));
        const QVariantList& song = m_model->row(r).song;
        // The first audio row decides: its first song value is the key, or "" when it has no
        // values; later rows are never tried.
        return song.isEmpty() ? QString() : song.at(0).toString();
    }
    return {};
}

library::GridRows FolderViewUi::rows(const std::vector<int>& selectionOrder) const {
    library::GridRows g;
    for (int r = 0; r < m_model->rowCount(); ++r)
        g.paths << m_model->row(r).path;
    g.selection = selectionOrder;
    g.focusedRow = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
    // topRow is the row at the top of the viewport, or -1 for an empty grid.
    g.topRow = m_model->rowCount() > 0 ? m_grid->rowAt(0) : -1;
    return g;
}

bool FolderViewUi::FocusPath(const QString& path, bool exact) {
    const int r = m_model->rowOfPath(path, exact);
    if (r < 0)
        return false;
    const QModelIndex idx = m_model->index(r, 0);
    // ClearAndSelect with Rows leaves only this row selected and makes it current.
    m_grid->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_grid->scrollTo(idx);
    return true;
}

QString FolderViewUi::currentPath() const {
    const QModelIndex idx = m_grid->currentIndex();
    return idx.isValid() ? m_model->row(idx.row()).path : QString();
}

} // namespace kv::ui
