#pragma once

#include "library/views/FolderFiles.h"
#include "library/views/FocusedGrid.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTableView;
class QTreeView;

namespace kv::ui {

class FolderTreeModel;

// The folder view: the folder tree of the disk and the files of the chosen
// folder with their tags, read at once ("Direct load") or by the background
// reader; file mode shows the file columns only.
class FolderViewUi : public QObject {
    Q_OBJECT
public:
    using StatusFn = std::function<void(int panel, const QString& text)>;
    FolderViewUi(QTableView* grid, StatusFn status, QObject* parent = nullptr);
    ~FolderViewUi() override;

    QTreeView* tree() const { return m_tree; }
    QTableView* grid() const { return m_grid; }
    library::FolderFilesModel& model() { return *m_model; }

    // Listing runs only while the view is current (the window says so).
    void setActive(bool on) { m_active = on; }
    bool active() const { return m_active; }

    // Moves the tree to a folder and lists it.
    void ShowFolder(const QString& folder);
    // The folder listing (tree selection changed).
    void ListFolder(const QString& folder);
    QString currentFolder() const { return m_folder; }
    int songCounter() const { return m_songs; }
    // Waits until the background reader has finished (tests, shutdown).
    bool readerRunning() const;
    void StopReader();

    // "Enable file mode".
    void SetFileMode(bool on);
    bool fileMode() const { return m_fileMode; }

    // The album key of the first audio file of the listing ("" when none):
    // its tags are read when they were not yet.
    QString FirstAudioAlbumKey();
    // The rows of the file grid (paths in display order, selection in
    // selection order).
    library::GridRows rows(const std::vector<int>& selectionOrder) const;
    // Focuses, selects alone and shows the row with this exact path.
    bool FocusPath(const QString& path, bool exact);
    // The selected file's path changed (empty for none).
    QString currentPath() const;

signals:
    void listingFinished();
    void currentFileChanged(const QString& path);
    void selectionChanged();

private:
    void treeChanged();
    void applyFileModeColumns();
    static QVariantList readTags(const QString& path);

    QTreeView* m_tree = nullptr;
    QTableView* m_grid = nullptr;
    FolderTreeModel* m_fs = nullptr;
    library::FolderFilesModel* m_model = nullptr;
    StatusFn m_status;
    std::unique_ptr<library::TFolderReader> m_reader;
    QString m_folder;
    int m_songs = 0;
    bool m_active = false;
    bool m_listing = false;
    bool m_fileMode = false;
};

} // namespace kv::ui
