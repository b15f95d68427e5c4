// The main window's ReplayGain command: measure the work list's songs in the
// form "Replaygain values" and write what the user keeps into their tags.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/TagWriteHook.h"
#include "library/views/FocusedGrid.h"
#include "library/worklist/WorkList.h"
#include "platform/PathIdentity.h"
#include "playback/AudioLibrary.h"
#include "tags/core/KRVLTag.h"
#include "ui/TWaitCursor.h"
#include "ui/replaygain/TReplayGain1.h"
#include "ui/replaygain/TReplayGainModel.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/worklist/TWindowWorkList.h"

#include <QFileInfo>

namespace kv::ui {

void TMain1::BAR_CalculateVolumeClick() {
    if (!FLibraryViews || !FTagEditor)
        return;
    // The album columns are offered only for the songs of an album grid.
    const bool fromAlbumGrid = focusedGrid().isAlbumList();
    std::shared_ptr<TWindowWorkList> owner = NewWorkList();
    library::TWorkList& work = owner->list();
    work.BuildWorkList(false);
    if (work.isEmpty()) {
        work.FinishWorkList();
        setStatusText(0, QStringLiteral("no songs selected"));
        return;
    }
    const QStringList files = work.entries();
    // The form is a window of its own: the main window is not busy while it
    // is open.
    FinishOperation();
    TReplayGain1 form(this);
    form.OnStatus = [this](const QString& s) { setStatusText(0, s); };
    TReplayGainOpenOptions o;
    for (const QString& f : files)
        o.Files << ResolveStoredPath(f);
    o.LibraryReady = kv::playback::AudioLibraryReady();
    o.DecoderChoice = kv::playback::PreferedDriver();
    o.FromAlbumGrid = fromAlbumGrid;
    o.CurrentAlbumKey = FTagEditor->currentTag().Record().AlbumIndex;
    form.FormShow(o);
    const int answer = ExecReplayGainForm ? ExecReplayGainForm(&form) : form.exec();
    if (answer != QDialog::Accepted) {
        work.FinishWorkList();
        return;
    }
    form.CommitEdit();

    // Each song in row order: its record with the kept values, saved through
    // the tag editor's save (the library row follows, "volume" included); the
    // playing file is let go around the write.
    FWaitCursor->BeginWait();
    mainState().FStopRequested = false;
    const std::vector<kv::playback::TReplayGainRow> rows = form.model()->rows();
    const kv::playback::TReplayGainSaveColumns columns = form.SaveColumns();
    tagedit::TTagEditService& service = FTagEditor->service();
    const bool several = files.size() > 1;
    QStringList failed;
    service.RunWorkList(work, library::ReleasePlaying, [&](int i, const QString& file) {
        const QString resolved = ResolveStoredPath(file);
        const kv::playback::TReplayGainRow* row = nullptr;
        if (i < static_cast<int>(rows.size()) && platform::samePath(rows[size_t(i)].FileName, resolved))
            row = &rows[size_t(i)];
        for (size_t k = 0; !row && k < rows.size(); ++k)
            if (platform::samePath(rows[k].FileName, resolved))
                row = &rows[k];
        if (!row)
            return false;
        setStatusText(0, QStringLiteral("Saving (%1/%2): ").arg(i + 1).arg(files.size()) + QFileInfo(file).fileName());
        bool ok = false;
        try {
            tags::TTAGRec rec = work.currentTag().Record();
            if (columns.AlbumGain)
                rec.AlbumGain = row->AlbumGain;
            rec.TrackGain = row->TrackGain;
            if (columns.AlbumPeak)
                rec.AlbumPeak = row->AlbumPeak;
            if (columns.TrackPeak)
                rec.TrackPeak = row->TrackPeak;
            if (library::TagWriteHook* hook = service.hook())
                hook->releaseFile(file);
            ok = service.SaveToolRecord(file, rec, several);
            if (library::TagWriteHook* hook = service.hook())
                hook->takeUpFile(file);
        } catch (...) {
            ok = false; // one song's failure does not stop the others
        }
        if (!ok)
            failed << QFileInfo(file).fileName();
        return ok;
    });
    if (!failed.isEmpty())
        setStatusText(0, QStringLiteral("replaygain not saved: ") + failed.join(QStringLiteral("; ")).toLower());
}

} // namespace kv::ui
