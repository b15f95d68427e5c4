// The main window's ReplayGain command: measure the selected songs in the
// form "Replaygain values" and write what the user keeps into their tags.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "playback/AudioLibrary.h"
#include "ui/QtAppHost.h"
#include "ui/TWaitCursor.h"
#include "library/views/FocusedGrid.h"
#include "ui/replaygain/TReplayGain1.h"
#include "ui/replaygain/TReplayGainModel.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QFileInfo>

namespace kv::ui {

void TMain1::setSelectedSongsProvider(std::function<QStringList()> provider) {
    FSelectedSongs = std::move(provider);
}

void TMain1::BAR_CalculateVolumeClick() {
    // The songs: an album list gives its album's songs, a song or file grid
    // its selection in selection order (else its focused row).
    QStringList files;
    bool fromAlbumGrid = true;
    if (FSelectedSongs) {
        files = FSelectedSongs();
        fromAlbumGrid = FSelectedFromAlbumGrid ? FSelectedFromAlbumGrid() : true;
    } else if (FLibraryViews) {
        const library::FocusedGrid grid = focusedGrid();
        fromAlbumGrid = grid.isAlbumList();
        const library::GridRows& rows = grid.focusedRows();
        files = fromAlbumGrid ? rows.paths : rows.selectedPaths();
        if (files.isEmpty() && rows.focusedRow >= 0 && rows.focusedRow < rows.rowCount())
            files << rows.paths.at(rows.focusedRow);
    }
    if (files.isEmpty()) {
        setStatusText(0, QStringLiteral("no songs selected"));
        return;
    }
    TReplayGain1 form(this);
    form.OnStatus = [this](const QString& s) { setStatusText(0, s); };
    TReplayGainOpenOptions o;
    o.Files = files;
    o.LibraryReady = kv::playback::AudioLibraryReady();
    o.DecoderChoice = kv::playback::PreferedDriver();
    o.FromAlbumGrid = fromAlbumGrid;
    o.CurrentAlbumKey = FCurrentAlbumKey ? FCurrentAlbumKey() : QByteArray();
    form.FormShow(o);
    if (form.exec() != QDialog::Accepted)
        return;

    // Writing every song: progress in the first panel, Escape asks to stop.
    FWaitCursor->BeginWait();
    const int total = static_cast<int>(form.model() ? files.size() : 0);
    const TReplayGainSaveResult result = SaveReplayGainRows(
        form.model()->rows(), form.SaveColumns(), FSettings->get(keys::TagVersions), [&](int i, const QString& file) {
            if (ConfirmStop())
                return false;
            if (OnReleaseFile)
                OnReleaseFile(file);
            setStatusText(0, QStringLiteral("Saving (%1/%2): ").arg(i + 1).arg(total) + QFileInfo(file).fileName());
            host().PumpMessages();
            return true;
        });
    for (const QString& file : files)
        if (OnSongTagsWritten)
            OnSongTagsWritten(file);
    FinishOperation();
    if (!result.Failed.isEmpty())
        setStatusText(0, QStringLiteral("replaygain not saved: ") + result.Failed.join(QStringLiteral("; ")).toLower());
}

} // namespace kv::ui
