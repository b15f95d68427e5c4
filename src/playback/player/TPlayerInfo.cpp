/*
 * Drives song playback over a PlayerChannel: it starts from a focused grid row, steps Next and
 * Previous, continues when a song ends, and sets the playing file aside around tag writes. It
 * keeps the displays, the play history table and the scrobbler informed. The channel's OnOpen,
 * OnEndOfStream and OnUpdate events, wired in the constructor, lead to ShowSongInfo, EndOfStream
 * and UpdatePlayDisplay. FCurrentFile holds the stored path of the song in play while the channel
 * gets its resolved form, and FRecentlyPlayed is a newest-first stack walked through FBackIndex.
 * Songs that are missing or fail to decode go through skip(), which stops playback after kMaxSkips
 * in a row, and progress computed on the refill thread reaches the displays through a queued call.
 */
#include "playback/player/TPlayerInfo.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/LibrarySchema.h"
#include "library/engine/Table.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"
#include "playback/AudioLibrary.h"
#include "playback/mixer/Volume.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kv::playback {

namespace {

// StopAll shows the first when the channel holds a file name that is not a file; AdvanceAfterEnd
// shows the second when choosing the next song throws.
constexpr const char* kMissingFile = "The file you are trying to play does not exist!";
constexpr const char* kNextFailed = "Error playing next file!";

// May return null; every caller checks for this and then uses a default or skips the write.
Settings* store() {
    return kv::settings();
}

// The enum's value, Songs 0 to FolderList 3, is the index into FViews.
int viewSlot(PlayerViewKind kind) {
    return static_cast<int>(kind);
}

// While the main state is busy, AdvanceAfterEnd picks no random song and does not move to the next
// album, and PickRandomSong stops drawing.
bool busy() {
    return mainState().FBusy;
}

void pump() {
    host().PumpMessages();
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and wiring

TPlayerInfo::TPlayerInfo(PlayerChannel& channel)
    : FChannel(channel), FMainThread(std::make_unique<QObject>()), FAlive(std::make_shared<std::atomic<bool>>(true)) {
    FLibraryReady = AudioLibraryReady();
    // Gain mode 0 applies until LoadSettings or SetGainMode sets another.
    FChannel.SetGainMode(0);
    // OnUpdate arrives on the refill thread, which is why UpdatePlayDisplay hands its work to the
    // main thread.
    FChannel.OnOpen = [this] { ShowSongInfo(); };
    FChannel.OnEndOfStream = [this] { EndOfStream(); };
    FChannel.OnUpdate = [this] { UpdatePlayDisplay(); };
    // The default template expander; ComputeSongInfo also falls back to it when FExpand is empty.
    FExpand = SimpleDisplayTemplate;
}

TPlayerInfo::~TPlayerInfo() {
    // Queued progress deliveries hold FAlive and check it, so one that runs after destruction does
    // nothing.
    FAlive->store(false);
    FChannel.OnOpen = nullptr;
    FChannel.OnEndOfStream = nullptr;
    FChannel.OnUpdate = nullptr;
    // Unregisters only itself as the playing-file hook, never a hook set by another object.
    if (playingFileHook() == this)
        setPlayingFileHook(nullptr);
}

// One view per kind: a later call replaces the earlier one, and null removes it.
void TPlayerInfo::SetView(PlayerViewKind kind, PlayerView* view) {
    FViews[static_cast<std::size_t>(viewSlot(kind))] = view;
}

PlayerView* TPlayerInfo::View(PlayerViewKind kind) const {
    return FViews[static_cast<std::size_t>(viewSlot(kind))];
}

void TPlayerInfo::AddDisplay(PlayerDisplay* display) {
    // Null and already listed displays are ignored, so each display is called once per event.
    if (display && std::find(FDisplays.begin(), FDisplays.end(), display) == FDisplays.end())
        FDisplays.push_back(display);
}

void TPlayerInfo::RemoveDisplay(PlayerDisplay* display) {
    FDisplays.erase(std::remove(FDisplays.begin(), FDisplays.end(), display), FDisplays.end());
}

void TPlayerInfo::forEachDisplay(const std::function<void(PlayerDisplay*)>& fn) {
    // Iterates over a copy so that a display may add or remove displays while it is being called.
    const std::vector<PlayerDisplay*> copy = FDisplays;
    for (PlayerDisplay* d : copy)
        fn(d);
}

void TPlayerInfo::LoadSettings() {
    Settings* s = store();
    // Without a settings store the current values stay.
    if (!s)
        return;
    FTimeRemaining = s->get(keys::Time);
    // The stored default gain is negated and scaled to hundredths of a dB: a setting of 6 becomes
    // -600, which GainText shows as -6.00 dB.
    FChannel.SetDefaultGain(-100 * s->get(keys::DefaultGain));
    FChannel.SetGainMode(s->get(keys::KindReplayGain));
    // The slider position is kept in 10..100, the same range SetVolumePosition enforces.
    FVolumePosition = std::clamp(s->get(keys::Volume), 10, 100);
    FChannel.SetVolume(SliderVolume(FVolumePosition));
}

// ---------------------------------------------------------------------------
// Paths

QString TPlayerInfo::resolved(const QString& storedPath) const {
    // An empty path stays empty, so loadSong with it closes the channel and fileExists answers
    // false.
    if (storedPath.isEmpty())
        return storedPath;
    return ResolveStoredPath(storedPath);
}

bool TPlayerInfo::fileExists(const QString& storedPath) const {
    return !storedPath.isEmpty() && platform::isFile(resolved(storedPath));
}

bool TPlayerInfo::IsPlayableFile(const QString& path) {
    // MP4 metadata and decoding are built in, so ".m4a", ".m4b" and ".mp4"
    // play like the rest.
    static const QStringList kPlayable = {
        QStringLiteral(".aac"), QStringLiteral(".ape"), QStringLiteral(".cda"), QStringLiteral(".fla"),
        QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
        QStringLiteral(".mp3"), QStringLiteral(".mp4"), QStringLiteral(".mpc"), QStringLiteral(".wav"),
        QStringLiteral(".wma"), QStringLiteral(".wv")};
    // The path's extension, as LowerExtension gives it, must be one of those listed.
    return kPlayable.contains(LowerExtension(path));
}

// ---------------------------------------------------------------------------
// Loading and the recently played stack

void TPlayerInfo::loadSong(const QString& storedPath) {
    // FCurrentFile keeps the stored path and the channel gets the resolved one. Clearing
    // FShownFile makes ShowSongInfo treat the next open as a new start, even for the same file.
    FCurrentFile = storedPath;
    FShownFile.clear();
    FChannel.LoadFile(resolved(storedPath));
}

void TPlayerInfo::push(const QString& storedPath) {
    // Index 0 is the newest entry; resetting FBackIndex puts walk back at the top of the stack.
    FRecentlyPlayed.prepend(storedPath);
    FBackIndex = 0;
}

int TPlayerInfo::findRow(PlayerView* view, const QString& file, int first, int last) {
    // A range whose last row is below its first, such as count 1 with last count-2 = -1, finds
    // nothing and returns -1.
    for (int r = std::max(0, first); r <= last; ++r)
        if (view->rowFile(r) == file)
            return r;
    return -1;
}

// ---------------------------------------------------------------------------
// Start, stop and pause

void TPlayerInfo::StopAll() {
    const QString name = FChannel.FileName();
    // Play paths that find no file put the requested name into the channel first, so this message
    // concerns it.
    if (!name.isEmpty() && !platform::isFile(name))
        host().ShowCenteredMessage(QString::fromLatin1(kMissingFile));
    // StopClick resets the playing state and the displays; the source view and the channel are
    // then cleared as well.
    StopClick();
    FSourceView = nullptr;
    FChannel.LoadFile(QString());
    FCurrentFile.clear();
    FChannel.Stop();
    FPlaying = false;
}

void TPlayerInfo::StopClick() {
    // Stops fully: the skip count, stack position, suspension and shown texts are reset, the
    // channel is closed with an empty name, and each display is told last.
    FSkipsInRow = 0;
    FChannel.Stop();
    NotifyScrobbler(ScrobblerEvent::CloseSong);
    FBackIndex = 0;
    FPlaying = false;
    FCurrentFile.clear();
    FSpareText.clear();
    FShownFile.clear();
    resetSuspension();
    FChannel.LoadFile(QString());
    forEachDisplay([](PlayerDisplay* d) { d->ShowStopped(); });
}

void TPlayerInfo::resetSuspension() {
    // -1 means that no position is held for a tag write.
    FSuspendedPosition = -1;
    FReleasedForWrite = false;
}

void TPlayerInfo::StartClick(PlayerView* focused, bool fileMode) {
    FSkipsInRow = 0;
    FChannel.PauseResume();
    // The grid that had focus is remembered even when the song comes from the folder list.
    FSourceGrid = focused;
    FSpareText.clear();
    resetSuspension();
    try {
        if (fileMode) {
            if (PlayerView* folder = View(PlayerViewKind::FolderList))
                PlayFromFolderList(folder);
        } else if (focused) {
            switch (focused->kind()) {
            case PlayerViewKind::Songs:
            case PlayerViewKind::Playlist:
            case PlayerViewKind::History:
                PlayFromView(focused);
                break;
            case PlayerViewKind::FolderList:
                break;
            }
        }
        // Runs whether or not a song was loaded; playChannel undoes a start that the channel could
        // not make.
        playChannel();
    } catch (const ECodecError&) {
        // The song cannot be decoded: the player stops (it does not go on
        // as "playing" without a decoder) and the caller shows the advice.
        FFailedTagVersion = FChannel.TagRecord().TagVersion;
        StopClick();
        FSourceView = nullptr;
        throw;
    }
}

// Used by StartClick and stepClick after a song is loaded, so that a start the channel refused
// leaves the player stopped.
void TPlayerInfo::playChannel() {
    FChannel.Play();
    // The channel could not start (no sound output, and it has said so):
    // the player does not go on as if a song played.
    if (FPlaying && FChannel.state() == PlayerChannel::Stopped && !FChannel.FileName().isEmpty())
        StopAll();
}

void TPlayerInfo::PlayFromFolderList(PlayerView* view) {
    // Folder list rows hold real paths: they are checked as listed, not resolved, and go to the
    // channel unchanged.
    const int row = view->focusedRow();
    const QString path = row >= 0 ? view->rowFile(row) : QString();
    if (!path.isEmpty() && platform::isFile(path)) {
        FSourceView = view;
        FPlaying = true;
        loadSong(path);
        push(path);
    } else {
        // The message names the file the user asked for.
        if (!path.isEmpty())
            FChannel.SetFileName(path);
        StopAll();
    }
}

void TPlayerInfo::PlayFromView(PlayerView* view) {
    // Grid rows hold stored paths: existence is checked on the resolved path, and the resolved
    // form is the name a failure message uses.
    const int row = view->focusedRow();
    const QString path = row >= 0 ? view->rowFile(row) : QString();
    if (fileExists(path)) {
        FSourceView = view;
        FPlaying = true;
        loadSong(path);
        push(path);
    } else {
        if (!path.isEmpty())
            FChannel.SetFileName(resolved(path));
        StopAll();
    }
}

void TPlayerInfo::PauseClick() {
    // The scrobbler event is chosen from the state before the toggle, while the displays get the
    // state after it.
    const bool pausing = FChannel.state() == PlayerChannel::Playing;
    NotifyScrobbler(pausing ? ScrobblerEvent::Pause : ScrobblerEvent::Restart);
    FChannel.PauseResume();
    const bool paused = FChannel.state() == PlayerChannel::Paused;
    forEachDisplay([paused](PlayerDisplay* d) { d->ShowPaused(paused); });
}

// ---------------------------------------------------------------------------
// Next and Previous

void TPlayerInfo::NextClick() {
    stepClick(+1);
}

void TPlayerInfo::PrevClick() {
    stepClick(-1);
}

void TPlayerInfo::stepClick(int step) {
    // Acts only while the player is playing; a stopped player ignores Next and Previous.
    if (!FPlaying)
        return;
    // The current song stops before the walk and stays stopped if every attempt fails.
    FChannel.Stop();
    // Each turn tries one song. A missing or undecodable song is skipped and the walk goes one
    // further, until a song plays, the walk stops the player, or skip gives up.
    for (;;) {
        bool missing = false;
        try {
            const WalkResult result = walk(step);
            if (result == WalkResult::Played) {
                playChannel();
                return;
            }
            if (result == WalkResult::Stopped)
                return;
            missing = true;
        } catch (const ECodecError&) {
            FFailedTagVersion = FChannel.TagRecord().TagVersion;
        } catch (...) {
            // Other errors reach the caller for Next; for Previous they stop the player.
            if (step > 0)
                throw;
            StopAll();
            return;
        }
        if (!skip(FCurrentFile, missing))
            return;
    }
}

bool TPlayerInfo::Next() {
    // A missing song stops the player instead of being skipped. Exceptions pass to the caller,
    // unlike Previous, which stops on any of them.
    if (walk(+1) == WalkResult::Missing)
        StopAll();
    return FPlaying;
}

bool TPlayerInfo::Previous() {
    try {
        if (walk(-1) == WalkResult::Missing)
            StopAll();
    } catch (...) {
        StopAll();
    }
    return FPlaying;
}

void TPlayerInfo::status(const QString& text) {
    if (FStatus)
        FStatus(text);
}

void TPlayerInfo::dropFromStack(const QString& storedPath) {
    // Drops only the entry on top, and only while the stack is not being walked back, so an older
    // occurrence of the same song stays.
    if (!FRecentlyPlayed.isEmpty() && FBackIndex == 0 && FRecentlyPlayed.front() == storedPath)
        FRecentlyPlayed.removeFirst();
}

// Passes over a song that is missing or cannot be decoded; false when the
// player stopped because too many were passed over in a row.
bool TPlayerInfo::skip(const QString& storedPath, bool missing) {
    ++FSkipsInRow;
    // The status text shows the resolved path with native separators.
    const QString shown = QDir::toNativeSeparators(resolved(storedPath));
    status((missing ? QStringLiteral("skipped a missing file: ") : QStringLiteral("skipped a file that cannot be played: ")) +
           shown);
    // Nothing plays on under the skipped song's name.
    FChannel.SetFileName(QString());
    // FSkipsInRow is reset by StopClick, by StartClick and by a new song in ShowSongInfo, so only
    // consecutive failures reach kMaxSkips.
    if (FSkipsInRow < kMaxSkips)
        return true;
    const int skipped = FSkipsInRow;
    StopClick();
    status(QStringLiteral("playback stopped: %1 songs in a row could not be played").arg(skipped));
    return false;
}

// Next (step +1) and Previous (step -1): first along the recently played
// stack, then in random mode a random song, else the neighbouring row of the
// source view.
TPlayerInfo::WalkResult TPlayerInfo::walk(int step) {
    // Played or Stopped is read from FPlaying after loading rather than assumed.
    const auto result = [this] { return FPlaying ? WalkResult::Played : WalkResult::Stopped; };
    // Next lowers the index and Previous raises it. With the stack [C, B, A] at index 0, Previous
    // gives B (1) and then A (2), and Next goes back to B and then C. One more Next gives -1 and
    // falls through to random mode or the view.
    const int back = FBackIndex - step;
    if (back >= 0 && back < FRecentlyPlayed.size()) {
        FBackIndex = back;
        const QString stored = FRecentlyPlayed[FBackIndex];
        // FBackIndex has already moved, so the skip loop's next walk continues past the missing
        // entry.
        if (!fileExists(stored)) {
            FCurrentFile = stored;
            return WalkResult::Missing;
        }
        loadSong(stored);
        return result();
    }
    if (FPlayMode == ModeRandom) {
        // AdvanceAfterEnd chooses the song and sets the channel's file name; LoadFile then opens
        // that name.
        AdvanceAfterEnd();
        if (FPlaying) {
            try {
                FChannel.LoadFile(FChannel.FileName());
            } catch (const ECodecError&) {
                // AdvanceAfterEnd pushed the random song; it leaves the stack before the decode
                // error goes on to skip.
                dropFromStack(FCurrentFile);
                throw;
            }
        }
        return result();
    }
    PlayerView* view = FSourceView;
    QString chosen;
    // Only song and playlist grids step by row; History and a missing view choose nothing and stop
    // below.
    if (view && (view->kind() == PlayerViewKind::Songs || view->kind() == PlayerViewKind::Playlist)) {
        const int count = view->rowCount();
        // The current row, among the rows that have a neighbour that way.
        const int row = step > 0 ? findRow(view, FCurrentFile, 0, count - 2) : findRow(view, FCurrentFile, 1, count - 1);
        // For count 5, Next looks for the current song in rows 0..3 and Previous in rows 1..4, so
        // row + step is always a row; a song not found there chooses nothing.
        if (row >= 0) {
            const QString neighbour = view->rowFile(row + step);
            if (fileExists(neighbour))
                chosen = neighbour;
            else if (!neighbour.isEmpty()) {
                FCurrentFile = neighbour;
                return WalkResult::Missing;
            }
        }
    } else if (view && view->kind() == PlayerViewKind::FolderList) {
        const int count = view->rowCount();
        const int row = findRow(view, FCurrentFile, 0, count - 1);
        if (row >= 0)
            for (int r = row + step; r >= 0 && r < count; r += step)
                if (IsPlayableFile(view->rowFile(r))) {
                    chosen = view->rowFile(r);
                    break;
                }
        // Folder paths are tested as listed, without resolving.
        if (!chosen.isEmpty() && !platform::isFile(chosen)) {
            FCurrentFile = chosen;
            return WalkResult::Missing;
        }
    }
    if (chosen.isEmpty()) {
        // With no next song the player stops, and result reports Stopped.
        StopAll();
        return result();
    }
    loadSong(chosen);
    push(chosen);
    return result();
}

// ---------------------------------------------------------------------------
// End of a song

void TPlayerInfo::EndOfStream() {
    // An end of stream that arrives after the player stopped is ignored.
    if (!FPlaying)
        return;
    // AdvanceAfterEnd sets FCurrentFile and the channel's file name. Each turn tries that song and
    // skips it when missing or undecodable, until one switches in, the player stops or skip gives
    // up.
    while (AdvanceAfterEnd()) {
        const QString next = FCurrentFile;
        const bool missing = !fileExists(next);
        // SwitchFile continues on the channel with the name set above and is false when it cannot
        // open it.
        if (!missing && FChannel.SwitchFile())
            return;
        if (!missing)
            FFailedTagVersion = FChannel.TagRecord().TagVersion;
        // The song did not play: it leaves the recently played stack.
        dropFromStack(next);
        if (!skip(next, missing))
            return;
    }
}

bool TPlayerInfo::AdvanceAfterEnd() {
    // Chooses the song after the one that ended and sets the channel's file name to it. Returns
    // whether the player still plays; StopAll has run when nothing was chosen.
    QString chosen;
    PlayerView* view = FSourceView;
    try {
        // No view counts as History, which no branch below handles, so chosen stays empty and
        // playback stops.
        const PlayerViewKind kind = view ? view->kind() : PlayerViewKind::History;
        if (view && kind == PlayerViewKind::Songs) {
            if (FPlayMode == ModeRandom) {
                FChannel.StopOutput(true);
                QString picked;
                if (!busy())
                    picked = PickRandomSong();
                // An empty pick, from a busy state or from no match within the time limit, fails
                // this test and stops the player.
                if (fileExists(picked)) {
                    push(picked);
                    FCurrentFile = picked;
                    FShownFile.clear();
                    FChannel.SetFileName(resolved(picked));
                } else {
                    StopAll();
                }
                return FPlaying;
            }
            const int count = view->rowCount();
            // The last row, or a song that is not in the view, gives -1.
            const int row = findRow(view, FCurrentFile, 0, count - 2);
            if (row >= 0) {
                chosen = view->rowFile(row + 1);
            } else if (FPlayMode == ModeSingleAlbum) {
                // In single album mode the end of the album is the end of playback.
                StopAll();
                return FPlaying;
            } else if (!busy()) {
                FChannel.StopOutput(false);
                // The album that ended is the one shown: continue with the
                // next album of the album grid.
                const int endedRow = findRow(view, FCurrentFile, 0, count - 1);
                // When the ended song is no longer in the view, its album key comes from the
                // channel's tag record.
                const QString endedKey = endedRow >= 0 ? view->rowAlbumKey(endedRow)
                                                       : QString::fromLatin1(FChannel.TagRecord().AlbumIndex);
                bool moved = true;
                // The grid moves on only if it still shows the album that ended; if another album
                // is shown, that album's rows are used as they are.
                if (!endedKey.isEmpty() && view->currentAlbumKey() == endedKey)
                    moved = view->nextAlbum();
                // nextAlbum is false at the last album, which leaves chosen empty and stops
                // playback; an empty album does the same.
                if (moved && view->rowCount() > 0) {
                    int focus = view->focusedRow();
                    // Starts at the focused row, or at row 0 when no valid row is focused.
                    if (focus < 0 || focus >= view->rowCount())
                        focus = 0;
                    chosen = view->rowFile(focus);
                }
            }
        } else if (view && (kind == PlayerViewKind::Playlist || kind == PlayerViewKind::FolderList)) {
            const int count = view->rowCount();
            if (FPlayMode == ModeRandom) {
                // A single row is replayed even when it holds the song that ended.
                if (count == 1) {
                    chosen = view->rowFile(0);
                } else if (count > 1) {
                    // Draw again while the draw names the playing song; a
                    // list that holds nothing else ends the drawing.
                    int r = RandomIndex(count - 1);
                    // RandomIndex(count - 1) yields 0..count-1. Up to 1000 redraws try to avoid
                    // the current song, after which the last draw stands.
                    for (int tries = 0; tries < 1000 && view->rowFile(r) == FCurrentFile; ++tries)
                        r = RandomIndex(count - 1);
                    chosen = view->rowFile(r);
                }
            } else {
                const int row = findRow(view, FCurrentFile, 0, count - 2);
                if (row >= 0)
                    chosen = view->rowFile(row + 1);
            }
            // Applies only when the chosen row is not playable. The scan goes forward from it and
            // wraps: with count 4 and row 3 it tests rows 0, 1, 2 and then 3, and it ends empty
            // when none is playable.
            if (kind == PlayerViewKind::FolderList && count > 1 && !chosen.isEmpty() && !IsPlayableFile(chosen)) {
                int r = findRow(view, chosen, 0, count - 1);
                QString found;
                for (int step = 0; r >= 0 && step < count; ++step) {
                    r = (r + 1) % count;
                    if (IsPlayableFile(view->rowFile(r))) {
                        found = view->rowFile(r);
                        break;
                    }
                }
                chosen = found;
            }
        }
        // The choice goes on the stack and becomes the current song; FShownFile is cleared so its
        // open counts as new.
        if (!chosen.isEmpty()) {
            push(chosen);
            FCurrentFile = chosen;
            FShownFile.clear();
        }
        pump();
        pump();
        if (chosen.isEmpty())
            StopAll();
    } catch (...) {
        // An exception anywhere in the choice shows a message and stops playback.
        host().ShowCenteredMessage(QString::fromLatin1(kNextFailed));
        chosen.clear();
        StopAll();
    }
    if (!chosen.isEmpty())
        FChannel.SetFileName(resolved(chosen));
    return FPlaying;
}

// ---------------------------------------------------------------------------
// Random choice

int TPlayerInfo::RandomIndex(int n) {
    // FRandom, when set, replaces the global generator. The double in [0,1) is scaled and rounded,
    // so r 0.6 with n 4 gives lround(2.4) = 2, and results run from 0 to n.
    const double r = FRandom ? FRandom() : QRandomGenerator::global()->generateDouble();
    const int v = static_cast<int>(std::lround(r * n));
    return std::max(0, v);
}

QString TPlayerInfo::PickRandomSong() {
    // Uses the registered songs view, or else the source view when it is a songs grid; with
    // neither there is no pick.
    PlayerView* songs = View(PlayerViewKind::Songs);
    if (!songs)
        songs = FSourceView && FSourceView->kind() == PlayerViewKind::Songs ? FSourceView : nullptr;
    if (!songs)
        return {};
    QString result;
    songs->beginRandomPick();
    try {
        QElapsedTimer clock;
        clock.start();
        const int count = songs->randomRecordCount();
        // Draws until a record fits, FRandomPickLimitMs passes or the main state turns busy; an
        // empty table draws nothing.
        while (count > 0 && clock.elapsed() <= FRandomPickLimitMs && !busy()) {
            QString key, file;
            // A record counts only when the call succeeds, its album is listed in the album grid
            // and its file exists.
            if (songs->randomRecord(RandomIndex(count - 1), &key, &file) && songs->albumListed(key) &&
                fileExists(file)) {
                result = file;
                break;
            }
        }
    } catch (...) {
        result.clear();
    }
    // Reached after any outcome, since every exception is caught above, so the table's position
    // and filter are always restored.
    songs->endRandomPick();
    return result;
}

// ---------------------------------------------------------------------------
// Tag writing on the playing file

void TPlayerInfo::StartStopClick() {
    // With stop-on-edit set, a loaded song is stopped outright instead of suspended.
    if (StopOnEdit() && FChannel.state() != PlayerChannel::Stopped) {
        StopClick();
        return;
    }
    // Toggles on FSuspendedPosition: the first call keeps the position and closes the file, and
    // the next reopens it and seeks there. A song suspended at 73500 ms resumes at 73500 ms, and a
    // negative elapsed time is kept as 0.
    if (FSuspendedPosition < 0) {
        FSuspendedPosition = std::max<std::int64_t>(0, FChannel.ElapsedMs());
        FChannel.Stop();
        FChannel.LoadFile(QString());
    } else {
        const std::int64_t at = FSuspendedPosition;
        FChannel.LoadFile(resolved(FCurrentFile));
        FChannel.SeekTo(at);
        FSuspendedPosition = -1;
    }
}

bool TPlayerInfo::ReleaseIfPlaying(const QString& file) {
    // There is nothing to release when no song is current or when it is already released or
    // suspended, so nested writes release only once.
    if (FCurrentFile.isEmpty() || FReleasedForWrite || FSuspendedPosition >= 0)
        return false;
    const QString playing = resolved(FCurrentFile);
    // The file being written matches by absolute path, by a case-insensitive compare with the
    // resolved path, or by the channel's own file name.
    if (QFileInfo(playing).absoluteFilePath() != QFileInfo(file).absoluteFilePath() &&
        playing.compare(file, Qt::CaseInsensitive) != 0 && FChannel.FileName() != file)
        return false;
    // Read before StartStopClick, which changes the channel's state.
    const bool stop = StopOnEdit() && FChannel.state() != PlayerChannel::Stopped;
    StartStopClick();
    // A stopped song is not taken up again, so false keeps takeUpFile from resuming it.
    if (stop)
        return false;
    FReleasedForWrite = true;
    return true;
}

void TPlayerInfo::ResumeAfterWrite() {
    // Only a release made by ReleaseIfPlaying is resumed; StopClick clears the flag, so a stop in
    // between cancels the resume.
    if (!FReleasedForWrite)
        return;
    FReleasedForWrite = false;
    if (FSuspendedPosition >= 0)
        StartStopClick();
}

// ---------------------------------------------------------------------------
// Seeking, modes and volume

void TPlayerInfo::BeginSeek() {
    if (FChannel.state() == PlayerChannel::Stopped)
        return;
    // Pauses a playing song for the drag; a paused song stays paused, and a stopped one was left
    // alone above.
    if (FChannel.state() == PlayerChannel::Playing)
        FChannel.PauseResume();
}

void TPlayerInfo::SeekToFraction(double fraction) {
    if (FChannel.state() == PlayerChannel::Stopped)
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // The fraction is clamped to 0..1 and scaled by Length(): 0.25 of 240000 seeks to 60000.
    const std::int64_t ms = static_cast<std::int64_t>(fraction * static_cast<double>(FChannel.Length()));
    FChannel.SeekTo(ms);
}

void TPlayerInfo::SetPlayMode(int mode) {
    // Modes out of range fall back to ModeDefault.
    if (mode < ModeDefault || mode > ModeRandom)
        mode = ModeDefault;
    FPlayMode = mode;
    forEachDisplay([mode](PlayerDisplay* d) { d->ShowPlayMode(mode); });
}

void TPlayerInfo::SetGainMode(int mode) {
    if (Settings* s = store()) {
        s->set(keys::KindReplayGain, mode);
        // Read back so that the channel gets the value the store kept.
        mode = s->get(keys::KindReplayGain);
    }
    FChannel.SetGainMode(mode);
    // Computed after the channel has the new mode, so the gain text reflects it.
    const SongInfo info = ComputeSongInfo();
    // The channel applies volume plus the new gain.
    FChannel.SetVolume(SliderVolume(FVolumePosition));
    forEachDisplay([&](PlayerDisplay* d) {
        d->ShowGainText(info.infoText);
        d->ShowGainMode(mode);
    });
}

void TPlayerInfo::SetVolumePosition(int position) {
    // A display that answers ShowVolume by setting the position again returns here at once.
    if (FSettingVolume)
        return;
    FSettingVolume = true;
    FVolumePosition = std::clamp(position, 10, 100);
    FChannel.SetVolume(SliderVolume(FVolumePosition));
    if (Settings* s = store())
        s->set(keys::Volume, FVolumePosition);
    const int p = FVolumePosition;
    forEachDisplay([p](PlayerDisplay* d) { d->ShowVolume(p); });
    FSettingVolume = false;
}

void TPlayerInfo::ToggleTimeDisplay() {
    // Switches ComputeProgress between remaining and elapsed time and stores the choice.
    FTimeRemaining = !FTimeRemaining;
    if (Settings* s = store())
        s->set(keys::Time, FTimeRemaining);
}

void TPlayerInfo::SetHistoryCount(bool on) {
    if (Settings* s = store())
        s->set(keys::HistoryCount, on);
}

bool TPlayerInfo::HistoryCount() const {
    Settings* s = store();
    return s ? s->get(keys::HistoryCount) : false;
}

void TPlayerInfo::SetStopOnEdit(bool on) {
    if (Settings* s = store())
        s->set(keys::StopPlayback, on);
}

bool TPlayerInfo::StopOnEdit() const {
    Settings* s = store();
    return s ? s->get(keys::StopPlayback) : false;
}

// ---------------------------------------------------------------------------
// Display

QString TPlayerInfo::GainText() const {
    const int mode = FChannel.GainMode();
    // Mode 1 shows the track gain and mode 2 the album gain; any other mode shows no gain text.
    if (mode != 1 && mode != 2)
        return {};
    const auto& tag = FChannel.TagRecord();
    int gain = mode == 1 ? tag.TrackGain : tag.AlbumGain;
    // A tag without that gain shows the channel's default gain.
    if (gain == kNoGain)
        gain = FChannel.DefaultGain();
    // Gains are in hundredths of a dB: -650 gives "   -6.50 dB".
    return QStringLiteral("   ") + QString::number(gain / 100.0, 'f', 2) + QStringLiteral(" dB");
}

SongInfo TPlayerInfo::ComputeSongInfo() const {
    SongInfo info;
    const auto& tag = FChannel.TagRecord();
    info.file = FChannel.FileName();
    info.bitrateText = QString::number(tag.Bitrate) + QStringLiteral("kbps");
    info.durationText = FormatDuration(FChannel.Length(), false);
    // A sample rate of 44100 shows as "44.1khz", and a missing or negative one as "0.0khz".
    const int rate = tag.Samplerate > 0 ? tag.Samplerate : 0;
    info.sampleRateText = QString::number(rate / 1000.0, 'f', 1) + QStringLiteral("khz");
    info.gainText = GainText();
    info.infoText = info.bitrateText + QStringLiteral("   ") + info.sampleRateText + info.gainText;

    Settings* s = store();
    // Without a store, each template is its key's default.
    auto tmpl = [s](const keys::StrKey& k) { return s ? s->get(k) : QString::fromLatin1(k.def); };
    const std::array<QString, 3> bannerTemplates = {tmpl(keys::TopTemplate), tmpl(keys::BottomTemplate),
                                                    tmpl(keys::SmallTemplate)};
    const std::array<QString, 4> panelTemplates = {tmpl(keys::TrackTemplate), tmpl(keys::InfoTemplate),
                                                   tmpl(keys::ArtistTemplate), tmpl(keys::AlbumTemplate)};
    const TemplateFn expand = FExpand ? FExpand : TemplateFn(SimpleDisplayTemplate);
    // A line whose fields are all empty holds only separators: it is empty.
    const auto line = [&](const QString& t) {
        if (t.isEmpty())
            return QString();
        // A line such as "ARTIST - TITLE" with both fields empty expands to " - " and trims to
        // "-". It holds no letter or digit, so it counts as empty.
        const QString text = expand(t, tag).trimmed();
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) ? text
                                                                                                  : QString();
    };
    for (std::size_t i = 0; i < bannerTemplates.size(); ++i)
        info.banner[i] = line(bannerTemplates[i]);
    for (std::size_t i = 0; i < panelTemplates.size(); ++i)
        info.panel[i] = line(panelTemplates[i]);
    // A song without tags is shown by its file name.
    const QString fileTitle = QFileInfo(info.file).completeBaseName();
    if (std::all_of(info.banner.begin(), info.banner.end(), [](const QString& l) { return l.isEmpty(); }))
        info.banner[0] = fileTitle;
    if (std::all_of(info.panel.begin(), info.panel.end(), [](const QString& l) { return l.isEmpty(); }))
        info.panel[0] = fileTitle;
    // Zero only when the file title is empty too, since an all-empty banner took the title above.
    info.bannerLines = static_cast<int>(std::count_if(info.banner.begin(), info.banner.end(),
                                                      [](const QString& l) { return !l.isEmpty(); }));
    // Three lines sit high, two in the middle, one line centred.
    switch (info.bannerLines) {
    case 3:
        info.bannerY1 = 14;
        info.bannerY2 = 47;
        break;
    case 2:
        info.bannerY1 = 20;
        info.bannerY2 = 55;
        break;
    // Covers one line, or none when even the file title was empty.
    default:
        info.bannerY1 = 40;
        info.bannerY2 = 55;
        break;
    }
    QStringList informationLines;
    // Only the first three panel lines are joined with " - "; the fourth, from the album template,
    // is left out.
    for (std::size_t i = 0; i < 3; ++i)
        if (!info.panel[i].isEmpty())
            informationLines << info.panel[i];
    info.information = informationLines.join(QStringLiteral(" - "));
    // Starts at 0:00 until ComputeProgress supplies the running time.
    info.timeText = QStringLiteral("0:00   ") + info.durationText;
    return info;
}

void TPlayerInfo::ShowSongInfo() {
    // A song of zero length stops playback instead of being shown.
    if (FChannel.Length() == 0) {
        StopClick();
        return;
    }
    // Opens with no file name, or made while suspended for a tag write, show nothing and record
    // nothing.
    if (FChannel.FileName().isEmpty() || Suspended())
        return;
    // A switch to a song in another format opens the file and then reports
    // the open once more: one start is one history entry.
    const bool repeated = FShownFile == FChannel.FileName();
    FShownFile = FChannel.FileName();
    if (!repeated)
        FSkipsInRow = 0;
    const bool fromHistory = FSourceView && FSourceView->kind() == PlayerViewKind::History;
    // Songs played from the history grid are added to history only when HistoryCount is on.
    if (!repeated && (!fromHistory || HistoryCount()))
        RecordHistory();
    SongInfo info = ComputeSongInfo();
    info.repeated = repeated;
    forEachDisplay([&info](PlayerDisplay* d) { d->ShowSongInfo(info); });
    if (!repeated)
        NotifyScrobbler(ScrobblerEvent::OpenSong);
}

PlayProgress TPlayerInfo::ComputeProgress() const {
    PlayProgress p;
    p.length = FChannel.Length();
    // Elapsed is clamped into 0..length, with a negative length treated as 0; with no length the
    // texts stay empty.
    p.elapsed = std::clamp<std::int64_t>(FChannel.ElapsedMs(), 0, std::max<std::int64_t>(p.length, 0));
    if (p.length <= 0)
        return p;
    if (FTimeRemaining)
        p.time = QStringLiteral("-") + FormatDuration(p.length - p.elapsed, false);
    else
        p.time = FormatDuration(p.elapsed, false);
    p.label = p.time + QStringLiteral("   ") + FormatDuration(p.length, false);
    // The tray step counts sixteenths of the song. 45 s of 60 s gives 12, shown through trayImage1
    // with trayImage2 at 17; 50 s gives 13, shown through trayImage2 with trayImage1 at 0.
    p.trayStep = static_cast<int>(p.elapsed * 16 / p.length);
    if (p.trayStep > 12) {
        p.trayImage2 = p.trayStep;
        p.trayImage1 = 0;
    } else {
        p.trayImage1 = p.trayStep;
        p.trayImage2 = 17;
    }
    return p;
}

void TPlayerInfo::UpdatePlayDisplay() {
    bool expected = false;
    // OnUpdate fires on every refill turn; a call that arrives while another is running returns at
    // once.
    if (!FUpdating.compare_exchange_strong(expected, true))
        return;
    // Clears the flag on every return below.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{FUpdating};
    if (FChannel.Length() == 0 || Suspended() || FChannel.state() != PlayerChannel::Playing)
        return;
    const PlayProgress progress = ComputeProgress();
    // The progress is copied into the lambda, and FAlive makes a queued call that runs after the
    // player is gone do nothing.
    auto deliver = [this, progress, alive = FAlive] {
        if (!alive->load())
            return;
        forEachDisplay([&progress](PlayerDisplay* d) { d->ShowProgress(progress); });
    };
    // FMainThread lives in the thread that built the player; from any other thread the delivery is
    // queued to it.
    if (QThread::currentThread() == FMainThread->thread())
        deliver();
    else
        QMetaObject::invokeMethod(FMainThread.get(), deliver, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// History

void TPlayerInfo::RecordHistory() {
    // The previous song's submission is closed before the new one is recorded.
    NotifyScrobbler(ScrobblerEvent::CloseSong);
    kv::db::Table* h = FHistory;
    if (!h || !h->isOpen() || h->isReadOnly())
        return;
    namespace f = kv::library::songs;
    const kv::tags::TTAGRec& tag = FChannel.TagRecord();
    // The stored path is preferred; the channel's name is used only when no stored path is set.
    const QString file = FCurrentFile.isEmpty() ? FChannel.FileName() : FCurrentFile;
    if (file.isEmpty())
        return;
    bool found = false;
    // The current record is tried first, and the table is searched by path only when that record
    // does not hold this file.
    if (h->recordCount() > 0 && h->recNo() >= 0 &&
        kv::platform::samePath(h->value(f::filename).toString(), file))
        found = true;
    else
        found = h->locatePath(QStringLiteral("filename"), file);
    // The play count continues from the found record, or starts at 1.
    const int previous = found ? h->value(f::play).toInt() : 0;

    QVariantList values(f::FieldCount + 1);
    // A song without album and artist has the key "00000000".
    values[f::index] = tag.AlbumIndex.isEmpty() ? QStringLiteral("00000000") : QString::fromLatin1(tag.AlbumIndex);
    values[f::filename] = file;
    values[f::album] = tag.Album;
    values[f::artist] = tag.Artist;
    values[f::title] = tag.Title;
    values[f::genre] = tag.Genre;
    values[f::group] = tag.Group;
    values[f::mood] = tag.Mood;
    values[f::year] = tag.Year;
    values[f::track] = tag.Track;
    values[f::tracks] = tag.Tracks;
    values[f::disc] = tag.Disc;
    values[f::discs] = tag.Discs;
    values[f::bitrate] = tag.Bitrate;
    values[f::samplerate] = tag.Samplerate;
    values[f::channelmode] = tag.Channelmode;
    // The tag's duration, or the channel's length when the tag has none.
    values[f::duration] = tag.Duration > 0 ? tag.Duration : FChannel.Length();
    values[f::filesize] = tag.Size;
    values[f::songrating] = tag.SongRating;
    values[f::albumrating] = tag.AlbumRating;
    values[f::tempo] = tag.Tempo;
    values[f::volume] = tag.TrackGain;
    values[f::play] = previous + 1;
    values[f::hasart] = tag.HasArt;
    values[f::hascomment] = tag.HasComment;
    values[f::hasweblinks] = tag.HasWeblinks;
    values[f::haslyrics] = tag.HasLyrics;
    values[f::hasmemo] = tag.HasMemo;
    values[f::hasarchive] = tag.HasArchive;
    values[f::accessed] = QDateTime::currentDateTime();
    values[f::created] = tag.Created;
    values[f::tag] = tag.TagVersion;

    bool written = false;
    if (found) {
        // An existing record is updated field by field, and a failed post is cancelled.
        if (h->edit()) {
            for (int i = 0; i < f::FieldCount; ++i)
                h->setValue(i, values[i]);
            written = h->post();
            if (!written)
                h->cancel();
        }
    } else {
        // A new record is numbered one past the current record count.
        values[f::number] = h->recordCount() + 1;
        written = h->append(values);
    }
    if (!written)
        status(QStringLiteral("the play history is not written: ") + h->lastError());
}

bool TPlayerInfo::DeleteHistoryRow() {
    kv::db::Table* h = FHistory;
    // Nothing is deleted from a closed, read-only or empty table or without a current record, and
    // the user must confirm.
    if (!h || !h->isOpen() || h->isReadOnly() || h->recordCount() == 0 || h->recNo() < 0)
        return false;
    if (!host().AskYesNo(QStringLiteral("Delete the selected songs from history?")))
        return false;
    return h->deleteCurrent();
}

bool TPlayerInfo::ClearHistory() {
    kv::db::Table* h = FHistory;
    if (!h || !h->isOpen() || h->isReadOnly())
        return false;
    if (!host().AskYesNo(QStringLiteral("Clear all songs from history?")))
        return false;
    // Deletes the first record until none remain; a failed delete returns false, with the records
    // deleted so far already gone.
    while (h->recordCount() > 0) {
        h->first();
        if (!h->deleteCurrent())
            return false;
    }
    return true;
}

// Returns -1 when the table cannot be changed or the user declines; otherwise returns the number
// of records deleted.
int TPlayerInfo::DeleteDeadHistory() {
    kv::db::Table* h = FHistory;
    if (!h || !h->isOpen() || h->isReadOnly())
        return -1;
    if (!host().AskYesNo(QStringLiteral("Clear all non existing songs from history?")))
        return -1;
    int deleted = 0;
    if (!h->first())
        return 0;
    // A record whose resolved file exists is passed with next(), and a missing one is deleted
    // without calling next(). The walk ends at the end of the table, on a failed step or delete,
    // or once the table is empty.
    while (!h->eof() && h->recNo() >= 0) {
        const QString file = h->value(kv::library::songs::filename).toString();
        if (platform::isFile(ResolveStoredPath(file))) {
            if (!h->next())
                break;
        } else {
            if (!h->deleteCurrent())
                break;
            ++deleted;
            if (h->recordCount() == 0)
                break;
        }
    }
    return deleted;
}

// ---------------------------------------------------------------------------
// Play submission

void TPlayerInfo::NotifyScrobbler(ScrobblerEvent event) {
    if (!FScrobbler)
        return;
    // Events from OpenSong onwards in the enum's order are sent only when the channel's file
    // exists.
    if (static_cast<int>(event) >= static_cast<int>(ScrobblerEvent::OpenSong) &&
        !platform::isFile(FChannel.FileName()))
        return;
    Settings* s = store();
    // Submission also needs the setting switched on and a user name stored.
    if (!s || !s->get(keys::ScrobblerEnabled) || s->get(keys::ScrobblerUsername).isEmpty())
        return;
    FScrobbler->Notify(event, FChannel.TagRecord());
}

// ---------------------------------------------------------------------------

QString SimpleDisplayTemplate(const QString& tmpl, const kv::tags::TTAGRec& song) {
    // Longest words first so that ALBUMARTIST is not read as ALBUM + ARTIST.
    const std::pair<const char*, QString> fields[] = {
        {"ALBUMARTIST", song.AlbumArtist}, {"ARTIST", song.Artist}, {"ALBUM", song.Album},
        {"TITLE", song.Title},             {"TRACKS", song.Tracks}, {"TRACK", song.Track},
        {"DISCS", song.Discs},             {"DISC", song.Disc},     {"YEAR", song.Year},
        {"GENRE", song.Genre},             {"GROUP", song.Group},   {"MOOD", song.Mood}};
    QString out;
    int i = 0;
    // At each position the words are matched case-insensitively, longest first, and replaced by
    // their field, and any other character is copied. In "TRACK/TRACKS", TRACKS is tried at 0 and
    // fails on "/", TRACK matches, "/" is copied, and TRACKS matches at 6.
    while (i < tmpl.size()) {
        bool matched = false;
        for (const auto& [word, value] : fields) {
            const QLatin1String w(word);
            if (tmpl.mid(i, w.size()).compare(w, Qt::CaseInsensitive) == 0) {
                out += value;
                i += static_cast<int>(w.size());
                matched = true;
                break;
            }
        }
        if (!matched)
            out += tmpl[i++];
    }
    return out;
}

} // namespace kv::playback
