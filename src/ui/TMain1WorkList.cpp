// The main window's work list: the songs a command on several songs acts
// on, from the focused grid, with the grids, the tag editor and the player.
#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "library/LibraryService.h"
#include "ui/TWaitCursor.h"
#include "ui/player/TPlayerControl.h"
#include "ui/worklist/TWindowWorkList.h"

namespace kv::ui {

std::shared_ptr<TWindowWorkList> TMain1::NewWorkList() {
    TWindowWorkList::Hooks h;
    h.beginWait = [this] { FWaitCursor->BeginWait(); };
    h.finishOperation = [this] { FinishOperation(); };
    h.setStatus = [this](int panel, const QString& text) { setStatusText(panel, text); };
    h.playingFile = [this]() -> QString {
        if (!FPlayer)
            return {};
        const playback::TPlayerInfo& p = FPlayer->player();
        return p.Playing() ? p.CurrentFile() : QString();
    };
    h.stopPlayback = [this] {
        if (FPlayer)
            FPlayer->player().StopClick();
    };
    h.currentSongChanged = [this](const QString& file) { ShowSongInEditor(file); };
    return std::make_shared<TWindowWorkList>(*FLibrary, FLibraryViews, FTagEditor, std::move(h));
}

} // namespace kv::ui
