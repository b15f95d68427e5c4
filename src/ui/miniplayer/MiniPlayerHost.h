#pragma once

#include "tags/core/TagRecord.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <vector>

class QMenu;
class QWidget;

namespace kv::ui {

// Where the song that plays was taken from, as the mini player's list shows it.
enum class MiniListSource {
    None,      // nothing plays, or a source without a list
    Album,     // the library songs view or the history: the songs view's rows
    Playlist,  // the playlist's rows
    Directory, // the folder list's playable files
};

// One row of the mini player's list: the file and the values its text is
// made from.
struct MiniListRow {
    QString path;
    kv::tags::TTAGRec song;
};

// What the mini player needs of the main window. It owns no playback logic:
// every command goes to the main window's handlers, and the main window
// hands it what its own panel shows.
class MiniPlayerHost {
public:
    virtual ~MiniPlayerHost() = default;

    // ---- the player's commands
    virtual void PreviousClick() {}
    virtual void StopClick() {}
    virtual void PauseClick() {}
    virtual void StartClick() {}
    virtual void NextClick() {}
    // Plays a file of the list: stop, load it, push it on the recently
    // played list, read its tags, make it current, play, go to it.
    virtual void PlayListFile(const QString& path) {}
    // Seeking with the progress bar: pause while the button is down, then
    // go to a proportion of the song.
    virtual void BeginSeek() {}
    virtual void SeekToFraction(double fraction) {}
    // Double-click on a time label: elapsed or remaining time.
    virtual void ToggleTimeDisplay() {}

    // ---- state
    virtual bool IsPlaying() const { return false; }
    virtual QString PlayingFile() const { return {}; }
    virtual int Volume() const { return 100; }
    virtual void SetVolume(int position) {}
    virtual MiniListSource ListSource() const { return MiniListSource::None; }
    virtual std::vector<MiniListRow> ListRows(MiniListSource source) const { return {}; }
    virtual bool IsPlayableFile(const QString& path) const;
    // The list's text of a row from the "Template" setting (display dialect).
    virtual QString ExpandTemplate(const QString& tmpl, const kv::tags::TTAGRec& song) const;
    // The image of the playing song; null when it has none.
    virtual QPixmap SongImage(const QString& path) const { return {}; }
    // The player puts the song's image into the mini player's picture itself.
    virtual bool OwnsSongImage() const { return false; }

    // ---- the main window
    virtual QString VersionText() const { return {}; }
    virtual QColor BannerColor() const { return QColor(0x1f, 0x3b, 0x5a); }
    virtual QColor BannerTextColor() const { return QColor(0xf4, 0xf7, 0xfb); }
    // Menus of the main window the mini player mirrors (null: none).
    virtual QMenu* PlayModeMenu() const { return nullptr; }
    virtual QMenu* GainMenu() const { return nullptr; }
    virtual QMenu* ScrobblerMenu() const { return nullptr; }
    virtual QMenu* DisplayMenu() const { return nullptr; }
    // INS on the main window: the main window's selection to the playlist.
    virtual void EnqueueSelection() {}
    virtual void DropFiles(const QStringList& files) {}
    // The display (spectrum, meters) moves to the window that is shown:
    // the mini player's paint box while it is shown with its display on.
    virtual void DisplaySwitch() {}
    virtual void ShowMainWindow() {}
};

} // namespace kv::ui
