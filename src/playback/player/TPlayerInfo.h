#pragma once

#include "app/PlayingFile.h"
#include "playback/player/PlayerChannel.h"
#include "playback/player/PlayerView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv::db {
class Table;
}

namespace kv::playback {

// The texts the player shows when a song opens.
struct SongInfo {
    QString file;
    QString bitrateText;    // "320kbps"
    QString durationText;   // "3:25"
    QString sampleRateText; // "44.1khz"
    QString gainText;       // "" or "   -6.25 dB"
    QString infoText;       // bitrate, three spaces, sample rate, gain
    // Banner lines from "Top template", "Bottom template", "Small template";
    // panel lines from "Track template", "Info template", "Artist template",
    // "Album template".
    std::array<QString, 3> banner;
    std::array<QString, 4> panel;
    int bannerLines = 0;    // banner lines that are not empty
    int bannerY1 = 40;      // where the first and second banner lines go
    int bannerY2 = 55;
    QString information;    // panel lines 1, 2 and 3 joined by " - "
    QString timeText;       // "0:00   3:25"
    bool repeated = false;  // the same start reported once more
};

// Where playback is, as the display shows it.
struct PlayProgress {
    std::int64_t elapsed = 0;
    std::int64_t length = 0;
    QString time;           // elapsed, or the remaining time as "-2:00"
    QString label;          // time, three spaces, duration
    int trayStep = 0;       // elapsed × 16 ÷ length
    int trayImage1 = 0;     // the two tray icons' images while in the tray
    int trayImage2 = 17;
};

// How the player shows itself. The window and the mini player implement it;
// every call comes on the main thread.
class PlayerDisplay {
public:
    virtual ~PlayerDisplay() = default;
    // Stop: idle labels ("--kbps  --khz ", "0:00   0:00", "--khz", "--kbps",
    // "0:00"), progress 0, the product banner, idle tray icons.
    virtual void ShowStopped() {}
    virtual void ShowSongInfo(const SongInfo& info) {}
    virtual void ShowProgress(const PlayProgress& progress) {}
    virtual void ShowGainText(const QString& infoText) {}
    virtual void ShowVolume(int position) {}
    virtual void ShowPlayMode(int mode) {}
    virtual void ShowGainMode(int mode) {}
    virtual void ShowPaused(bool paused) {}
};

// Events of the play-submission service.
enum class ScrobblerEvent { Init = 0, Enable = 1, OpenSong = 2, CloseSong = 3, Restart = 4, Pause = 5, Close = 6,
                            Love = 7, Ban = 8 };
class Scrobbler {
public:
    virtual ~Scrobbler() = default;
    virtual void Notify(ScrobblerEvent event, const kv::tags::TTAGRec& song) = 0;
};

// The player logic above the mixer channel: which song plays when the user
// starts, skips or lets a song end; the recently played stack that
// Previous and Next walk; play and gain modes; volume; the time display;
// the play history; releasing the playing file around tag writing.
class TPlayerInfo final : public PlayingFileHook {
public:
    enum PlayMode { ModeDefault = 0, ModeSingleAlbum = 1, ModeRandom = 2 };

    explicit TPlayerInfo(PlayerChannel& channel);
    ~TPlayerInfo() override;
    TPlayerInfo(const TPlayerInfo&) = delete;
    TPlayerInfo& operator=(const TPlayerInfo&) = delete;

    // ---- wiring
    void SetView(PlayerViewKind kind, PlayerView* view);
    PlayerView* View(PlayerViewKind kind) const;
    void AddDisplay(PlayerDisplay* display);
    void RemoveDisplay(PlayerDisplay* display);
    void SetHistoryTable(kv::db::Table* history) { FHistory = history; }
    void SetScrobbler(Scrobbler* s) { FScrobbler = s; }
    // Where the player's remarks go (a skipped song, a history row not
    // written); the window puts them into its status bar.
    void SetStatusReporter(std::function<void(const QString&)> fn) { FStatus = std::move(fn); }
    // Turns a display template and the playing song's record into a line
    // of text (the naming templates' display dialect).
    using TemplateFn = std::function<QString(const QString& tmpl, const kv::tags::TTAGRec& song)>;
    void SetTemplateExpander(TemplateFn fn) { FExpand = std::move(fn); }
    // Loads the settings of the player ("Time", "Volume", "Kind ReplayGain",
    // "DefaultGain") into the player and the channel.
    void LoadSettings();

    // ---- the player's commands (the window's handlers call these)
    // Start (F7): plays the focused song of `focused` (or of the folder list
    // in file mode) from its start. A song that cannot be decoded stops the
    // player and lets the error through to the caller (FailedTagVersion
    // then names its tag version for the codec advice).
    void StartClick(PlayerView* focused, bool fileMode = false);
    void StopClick();          // F6
    void PauseClick();         // Ctrl+F6
    // F8 and F5: a song on the way that is missing or cannot be decoded
    // is skipped (SkipsInRow).
    void NextClick();          // F8
    void PrevClick();          // F5
    // End of stream on the channel: continue with the following song. A
    // following song that is missing or cannot be decoded is skipped with a
    // remark and no history row; after kMaxSkips in a row the player stops.
    void EndOfStream();
    static constexpr int kMaxSkips = 10;
    int SkipsInRow() const { return FSkipsInRow; }
    // The tag version of the last song that could not be decoded.
    const QString& FailedTagVersion() const { return FFailedTagVersion; }
    // Releasing the playing file around tag writing: the first call saves
    // the position and lets go of the file; the second opens it again there.
    void StartStopClick();

    // ---- operations
    void StopAll();
    void PlayFromFolderList(PlayerView* view);
    void PlayFromView(PlayerView* view);
    bool Next();
    bool Previous();
    bool AdvanceAfterEnd();
    static bool IsPlayableFile(const QString& path);
    int RandomIndex(int n);
    QString PickRandomSong();
    void RecordHistory();
    void NotifyScrobbler(ScrobblerEvent event);
    // Refill thread: computes the display and hands it to the main thread.
    void UpdatePlayDisplay();
    PlayProgress ComputeProgress() const;
    void ShowSongInfo();
    SongInfo ComputeSongInfo() const;
    QString GainText() const;

    // ---- seeking: a proportion 0 … 1 of the song
    void BeginSeek();                  // mouse down: pause while dragging
    void SeekToFraction(double fraction); // mouse up

    // ---- modes and volume
    void SetPlayMode(int mode);
    int PlayMode() const { return FPlayMode; }
    void SetGainMode(int mode);       // also stores "Kind ReplayGain"
    int GainMode() const { return FChannel.GainMode(); }
    void SetVolumePosition(int position); // slider 10 … 100, stores "Volume"
    int VolumePosition() const { return FVolumePosition; }
    void ToggleTimeDisplay();          // stores "Time"
    bool TimeRemaining() const { return FTimeRemaining; }
    void SetTimeRemaining(bool on) { FTimeRemaining = on; }
    // "Enable count when playing from history" (setting "History count").
    void SetHistoryCount(bool on);
    bool HistoryCount() const;
    // "Stop on edit" (setting "Stop Playback").
    void SetStopOnEdit(bool on);
    bool StopOnEdit() const;

    // ---- history commands (asking first; false when not done)
    bool DeleteHistoryRow();           // the current row of the history table
    bool ClearHistory();
    // Deletes the entries whose files do not exist; the number deleted, or
    // -1 when not done.
    int DeleteDeadHistory();

    // ---- PlayingFileHook
    bool ReleaseIfPlaying(const QString& file) override;
    void ResumeAfterWrite() override;

    // ---- state
    bool Playing() const { return FPlaying; }
    bool Suspended() const { return FSuspendedPosition >= 0; }
    std::int64_t SuspendedPosition() const { return FSuspendedPosition; }
    const QString& CurrentFile() const { return FCurrentFile; }
    const QStringList& RecentlyPlayed() const { return FRecentlyPlayed; }
    int BackIndex() const { return FBackIndex; }
    PlayerView* SourceView() const { return FSourceView; }
    PlayerView* SourceGrid() const { return FSourceGrid; }
    PlayerChannel& Channel() { return FChannel; }
    bool LibraryReady() const { return FLibraryReady; }

    // The longest PickRandomSong looks (3e-4 days); tests shorten it.
    void SetRandomPickLimitMs(std::int64_t ms) { FRandomPickLimitMs = ms; }
    // The random source: uniform in [0, 1) (tests fix it).
    void SetRandomSource(std::function<double()> fn) { FRandom = std::move(fn); }

private:
    enum class WalkResult { Played, Stopped, Missing };
    WalkResult walk(int step);
    void stepClick(int step);
    bool skip(const QString& storedPath, bool missing);
    void dropFromStack(const QString& storedPath);
    void status(const QString& text);
    void playChannel();
    void loadSong(const QString& storedPath);
    void push(const QString& storedPath);
    int findRow(PlayerView* view, const QString& file, int first, int last);
    bool fileExists(const QString& storedPath) const;
    QString resolved(const QString& storedPath) const;
    void forEachDisplay(const std::function<void(PlayerDisplay*)>& fn);
    void resetSuspension();

    bool FTimeRemaining = false;
    PlayerChannel& FChannel;
    bool FPlaying = false;
    PlayerView* FSourceGrid = nullptr;
    QString FCurrentFile;
    QString FSpareText;
    QString FShownFile; // the song whose start was recorded
    QStringList FRecentlyPlayed;
    int FBackIndex = 0;
    bool FLibraryReady = false;
    PlayerView* FSourceView = nullptr;

    int FPlayMode = ModeDefault;
    int FVolumePosition = 100;
    bool FSettingVolume = false;
    std::int64_t FSuspendedPosition = -1;
    bool FReleasedForWrite = false;
    std::array<PlayerView*, 4> FViews{};
    std::vector<PlayerDisplay*> FDisplays;
    kv::db::Table* FHistory = nullptr;
    Scrobbler* FScrobbler = nullptr;
    std::function<void(const QString&)> FStatus;
    int FSkipsInRow = 0;
    QString FFailedTagVersion;
    TemplateFn FExpand;
    std::function<double()> FRandom;
    std::int64_t FRandomPickLimitMs = 25920;
    std::atomic<bool> FUpdating{false};
    std::unique_ptr<QObject> FMainThread; // posts display changes to the main thread
    std::shared_ptr<std::atomic<bool>> FAlive;
};

// The simple display expansion used until a template engine is installed:
// the field words ARTIST, ALBUMARTIST, ALBUM, TITLE, TRACK, TRACKS, DISC,
// DISCS, YEAR, GENRE, GROUP, MOOD replaced by the song's values.
QString SimpleDisplayTemplate(const QString& tmpl, const kv::tags::TTAGRec& song);

} // namespace kv::playback
