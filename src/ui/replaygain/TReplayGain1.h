#pragma once

#include "playback/replaygain/ReplayGain.h"

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QPushButton;
class QTreeView;

namespace kv::ui {

class TReplayGainModel;
class TReplayGainDelegate;

// What the form is opened with.
struct TReplayGainOpenOptions {
    QStringList Files;          // the selected songs, in order
    bool LibraryReady = true;   // the decoding library initialised
    int DecoderChoice = 1;      // 1 the decoding library, 2 the plain WAV reader
    bool FromAlbumGrid = true;  // false for the songs grid and the folder list
    QByteArray CurrentAlbumKey; // the album key of the main window's tag record (empty: the first song's)
};

// "Replaygain values": measures the selected songs, shows and edits their
// track and album gains and peaks, and hands them back for saving.
class TReplayGain1 : public QDialog {
    Q_OBJECT
public:
    explicit TReplayGain1(QWidget* parent = nullptr);
    ~TReplayGain1() override;

    // Fills the list from the songs' tags (only when it is empty) and sets
    // the columns and switches for the selection.
    void FormShow(const TReplayGainOpenOptions& options);
    // "Calculate REPLAYGAIN".
    void Calculate();
    // "Clear": empties every value cell.
    void Clear();
    // Ends an edit in progress and applies it.
    void CommitEdit();

    // Which values a save writes (the visible columns).
    kv::playback::TReplayGainSaveColumns SaveColumns() const;
    bool AlbumColumnsVisible() const;
    bool ColumnVisible(int column) const;
    int FileNameColumnWidth() const;

    TReplayGainModel* model() const { return m_model; }
    QTreeView* view() const { return m_view; }
    QMenu* popupMenu() const { return m_popup; }
    QAction* Calculatein32bitresolution1 = nullptr;
    QAction* Enablealbumvalues1 = nullptr;
    QAction* Enablepeakvalues1 = nullptr;
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* calculateButton() const { return m_calculate; }

    // "Calculating file: …" while measuring (the main window's status panel).
    std::function<void(const QString&)> OnStatus;

private:
    void applyColumnSwitches();
    void sizeFileNameColumn();

    TReplayGainModel* m_model = nullptr;
    TReplayGainDelegate* m_delegate = nullptr;
    QTreeView* m_view = nullptr;
    QMenu* m_popup = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_calculate = nullptr;
    bool m_peaksPossible = true;
    int m_decoderChoice = 0;
};

// The result of saving the form's rows.
struct TReplayGainSaveResult {
    int Saved = 0;
    QStringList Failed; // "file: reason"
};

// Writes every row through the tag writer with the visible columns; a
// failure of one song does not stop the others. `onSong` (may be empty) is
// called before each song with its index and path, and may return false to
// stop (the stop request).
TReplayGainSaveResult SaveReplayGainRows(const std::vector<kv::playback::TReplayGainRow>& rows,
                                         const kv::playback::TReplayGainSaveColumns& columns,
                                         const QString& tagVersions,
                                         const std::function<bool(int, const QString&)>& onSong = {});

} // namespace kv::ui
