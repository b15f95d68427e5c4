#pragma once

#include "playback/player/TPlayerInfo.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSlider;
class QSystemTrayIcon;
class QWidget;

namespace kv::playback {
class TcbDSMixer;
class TcbDSMixerChannel;
class MixerPlayerChannel;
} // namespace kv::playback

namespace kv::ui {

class TPlayerPanel;
class TSeekBar;

// The player of the main window: the mixer with its channel and the player
// logic, the commands with their keys, the play-order and gain menus, and
// every control that shows or changes playback (panel, tool bar, header,
// tray icons). Other windows (the mini player) add their controls through
// the same calls.
class TPlayerControl final : public QObject, public kv::playback::PlayerDisplay {
    Q_OBJECT
public:
    // Creates the mixer, the channel and the player; raises when the sound
    // system cannot be used.
    explicit TPlayerControl(QWidget* window);
    ~TPlayerControl() override;

    kv::playback::TPlayerInfo& player() { return *FPlayer; }
    kv::playback::TcbDSMixerChannel& channel() { return *FChannel; }
    kv::playback::TcbDSMixer& mixer() { return *FMixer; }

    // ---- where songs come from
    // The grid that has the focus, as the player sees it (null: none).
    std::function<kv::playback::PlayerView*()> FocusedView;
    // The folder view's file mode.
    std::function<bool()> FileMode;
    // Errors no handler caught (the window's application-wide handler).
    std::function<void(const QString& message)> ReportError;
    // Go to the playing song in the views (file, album key, album).
    std::function<void(const QString& file, const QString& albumKey, const QString& album)> GotoSong;

    // ---- the commands
    QAction* startAction() const { return PLR_Start; }
    QAction* stopAction() const { return PLR_Stop; }
    QAction* pauseAction() const { return PLR_Pause; }
    QAction* prevAction() const { return PLR_Prev; }
    QAction* nextAction() const { return PLR_Next; }
    QAction* gotoAction() const { return PLR_Goto; }
    QMenu* popupMenu() const { return FPopup; }
    QAction* modeAction(int mode) const { return FModeActions[static_cast<std::size_t>(mode)]; }
    QAction* gainAction(int mode) const { return FGainActions[static_cast<std::size_t>(mode)]; }
    QAction* stopOnEditAction() const { return Stoponedit1; }
    QAction* historyCountAction() const { return Bar_CountHistoryPlay; }
    // Takes over existing actions (menu entries made before the player)
    // for start, pause, stop, previous and next, in this order.
    void adoptActions(const QList<QAction*>& actions);

    void PLR_StartClick();
    void PLR_StopClick();
    void PLR_PauseClick();
    void PLR_NextClick();
    void PLR_PrevClick();
    void PLR_GotoClick();
    void PLR_PositionDblClick();
    void VolumePropertiesChange(int position);
    void PopupSetReplaygain(int mode);
    void Default1Click(int mode);

    // ---- controls
    void attachPanel(TPlayerPanel* panel);
    // A progress bar and its time label (tool bar, header, mini player).
    void attachSeekSlider(QSlider* slider);
    void attachSeekBar(TSeekBar* bar);
    void attachVolume(QSlider* slider);
    // A label with the time alone (tool bar) or time and duration.
    void attachTimeLabel(QLabel* label, bool withDuration);
    // The header's two lines.
    void attachBanner(QLabel* line1, QLabel* line2);
    void attachTrayIcons(QSystemTrayIcon* first, QSystemTrayIcon* second);
    // The playing song's picture goes here (panel, or the mini player).
    void attachImage(QLabel* image);
    void setEmptyImage(const QPixmap& pixmap) { FEmptyImage = pixmap; }

    // Stops playback and releases the output (shutdown).
    void Shutdown();

    // PlayerDisplay
    void ShowStopped() override;
    void ShowSongInfo(const kv::playback::SongInfo& info) override;
    void ShowProgress(const kv::playback::PlayProgress& progress) override;
    void ShowGainText(const QString& infoText) override;
    void ShowVolume(int position) override;
    void ShowPlayMode(int mode) override;
    void ShowGainMode(int mode) override;
    void ShowPaused(bool paused) override;

    // The 18 tray images: 0 idle, 1 … 16 progress, 17 the second icon idle.
    static QIcon TrayImage(int n);

signals:
    // A song began (once per start, not when a switch reports it again).
    void songOpened();
    // The channel is about to go: whatever holds it lets go now.
    void channelClosing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void guarded(const std::function<void()>& fn);
    void report(const QString& message);
    void setFraction(double fraction, QObject* except);
    QPixmap songImage(const QString& file) const;

    QWidget* FWindow;
    std::unique_ptr<kv::playback::TcbDSMixer> FMixer;
    std::unique_ptr<kv::playback::TcbDSMixerChannel> FChannel;
    std::unique_ptr<kv::playback::MixerPlayerChannel> FPlayerChannel;
    std::unique_ptr<kv::playback::TPlayerInfo> FPlayer;

    QAction* PLR_Start = nullptr;
    QAction* PLR_Stop = nullptr;
    QAction* PLR_Pause = nullptr;
    QAction* PLR_Prev = nullptr;
    QAction* PLR_Next = nullptr;
    QAction* PLR_Goto = nullptr;
    QMenu* FPopup = nullptr;
    std::array<QAction*, 3> FModeActions{};
    std::array<QAction*, 3> FGainActions{};
    QAction* Stoponedit1 = nullptr;
    QAction* Bar_CountHistoryPlay = nullptr;

    std::vector<QPointer<TSeekBar>> FSeekBars;
    std::vector<QPointer<QSlider>> FSeekSliders;
    std::vector<QPointer<QSlider>> FVolumes;
    std::vector<std::pair<QPointer<QLabel>, bool>> FTimeLabels;
    std::vector<QPointer<QLabel>> FInfoLabels;
    std::array<QPointer<QLabel>, 4> FPanelLines;
    std::vector<QPointer<QLabel>> FImages;
    QPointer<QLabel> FBanner1, FBanner2;
    QPointer<QSystemTrayIcon> FTray1, FTray2;
    QPixmap FEmptyImage;
    bool FSettingVolume = false;
};

} // namespace kv::ui
