/*
 * Builds the main window's player and links it to every control that shows or changes playback.
 * The constructor creates, in order, the mixer (configured from settings), its channel (interval
 * and equaliser), the player channel and the TPlayerInfo, then registers itself as the player's
 * display. Commands are QActions whose handlers run inside guarded, so exceptions reach the user
 * as messages. The attach calls collect controls in QPointer lists; the Show methods push player
 * state to each of them, while the seek and volume controls send user input back to the player.
 */
#include "ui/player/TPlayerControl.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "ui/player/TPlayerPanel.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv::ui {

using namespace kv::playback;

// The audio library is started before the mixer is made; each later object is built on the one
// before it, so the construction order is fixed.
TPlayerControl::TPlayerControl(QWidget* window) : QObject(window), FWindow(window) {
    StartAudioLibrary();
    FMixer = std::make_unique<TcbDSMixer>();
    FMixer->SetMessageHandler([](const QString& m) { host().ShowCenteredMessage(m); });
    // Without settings the mixer keeps its own defaults for rate, bits, driver and device.
    if (Settings* s = settings()) {
        FMixer->SetSamplesPerSecIndex(s->get(keys::Samplerate));
        FMixer->SetBitsPerSampleIndex(s->get(keys::Bitrate));
        FMixer->SetPreferedDriver(s->get(keys::Driver));
        FMixer->SelectDeviceByName(s->get(keys::Device));
    }
    FChannel = std::make_unique<TcbDSMixerChannel>(*FMixer);
    if (Settings* s = settings()) {
        FChannel->SetInterval(s->get(keys::Interval));
        // Setting keys for the equaliser count from 1 and bands from 0: band 0 reads eqKey(1),
        // band 9 reads eqKey(10).
        for (int b = 0; b < TEqualiser::kBands; ++b)
            FChannel->Equaliser().SetBand(b, TEqualiser::GainFromSlider(s->get(Settings::eqKey(b + 1))));
    }
    FPlayerChannel = std::make_unique<MixerPlayerChannel>(*FChannel);
    FPlayer = std::make_unique<TPlayerInfo>(*FPlayerChannel);
    // Settings are loaded before the popup is built, so the gain mode, stop-on-edit and
    // history-count states read below are the stored ones.
    FPlayer->LoadSettings();
    FPlayer->AddDisplay(this);
    // Shutdown clears this hook only if it still points at this player.
    setPlayingFileHook(FPlayer.get());

    // Makes an application-wide action; an empty key sequence leaves it without a shortcut. Its
    // handler runs through guarded, so a throwing command becomes a message instead of escaping
    // the slot.
    const auto make = [this](const QString& text, const QKeySequence& key, void (TPlayerControl::*fn)()) {
        auto* a = new QAction(text, this);
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, this, [this, fn] { guarded([this, fn] { (this->*fn)(); }); });
        return a;
    };
    PLR_Start = make(QStringLiteral("Start playing"), QKeySequence(Qt::Key_F7), &TPlayerControl::PLR_StartClick);
    PLR_Pause = make(QStringLiteral("Pause playing"), QKeySequence(Qt::CTRL | Qt::Key_F6),
                     &TPlayerControl::PLR_PauseClick);
    PLR_Stop = make(QStringLiteral("Stop playing"), QKeySequence(Qt::Key_F6), &TPlayerControl::PLR_StopClick);
    PLR_Prev = make(QStringLiteral("Previous song"), QKeySequence(Qt::Key_F5), &TPlayerControl::PLR_PrevClick);
    PLR_Next = make(QStringLiteral("Next song"), QKeySequence(Qt::Key_F8), &TPlayerControl::PLR_NextClick);
    PLR_Goto = make(QStringLiteral("Go to playing song"), QKeySequence(Qt::CTRL | Qt::Key_G),
                    &TPlayerControl::PLR_GotoClick);

    FPopup = new QMenu(window);
    FPopup->setObjectName(QStringLiteral("PlayerPopup"));
    FPopup->setTitle(QStringLiteral("Play order and gain"));
    // The group makes the three modes exclusive; index i is the play mode passed to Default1Click
    // and the index ShowPlayMode checks. "Default" starts checked until the player reports its
    // mode.
    auto* modes = new QActionGroup(this);
    const QString modeNames[3] = {QStringLiteral("Default"), QStringLiteral("Single album"),
                                  QStringLiteral("Random select")};
    const char* modeObjects[3] = {"Default1", "SingleAlbum1", "Randomselect1"};
    for (int i = 0; i < 3; ++i) {
        QAction* a = FPopup->addAction(modeNames[i]);
        a->setObjectName(QString::fromLatin1(modeObjects[i]));
        a->setCheckable(true);
        a->setChecked(i == 0);
        modes->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { Default1Click(i); });
        FModeActions[static_cast<std::size_t>(i)] = a;
    }
    FPopup->addSeparator();
    auto* gains = new QActionGroup(this);
    const QString gainNames[3] = {QStringLiteral("No gain"), QStringLiteral("Track gain"),
                                  QStringLiteral("Album gain")};
    const char* gainObjects[3] = {"PLRNoGain", "PLRTrackgain", "PLRAlbumgain"};
    for (int i = 0; i < 3; ++i) {
        QAction* a = FPopup->addAction(gainNames[i]);
        a->setObjectName(QString::fromLatin1(gainObjects[i]));
        a->setCheckable(true);
        // The data holds the gain mode index 0 to 2, the same index ShowGainMode uses.
        a->setData(i);
        gains->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { guarded([this, i] { PopupSetReplaygain(i); }); });
        FGainActions[static_cast<std::size_t>(i)] = a;
    }
    // A stored gain mode outside 0..2 is clamped before indexing, so a value of 5 checks "Album
    // gain" instead of reading past the array.
    const int gainMode = std::clamp(FPlayer->GainMode(), 0, 2);
    FGainActions[static_cast<std::size_t>(gainMode)]->setChecked(true);
    FPopup->addSeparator();
    Stoponedit1 = FPopup->addAction(QStringLiteral("Stop on edit"));
    Stoponedit1->setObjectName(QStringLiteral("Stoponedit1"));
    Stoponedit1->setCheckable(true);
    Stoponedit1->setChecked(FPlayer->StopOnEdit());
    // setChecked runs before connect, so the initial state is not sent back to the player; later
    // setChecked calls also emit toggled and do reach it.
    connect(Stoponedit1, &QAction::toggled, this, [this](bool on) { FPlayer->SetStopOnEdit(on); });
    Bar_CountHistoryPlay = FPopup->addAction(QStringLiteral("Enable count when playing from history"));
    Bar_CountHistoryPlay->setObjectName(QStringLiteral("Bar_CountHistoryPlay"));
    Bar_CountHistoryPlay->setCheckable(true);
    Bar_CountHistoryPlay->setChecked(FPlayer->HistoryCount());
    connect(Bar_CountHistoryPlay, &QAction::toggled, this, [this](bool on) { FPlayer->SetHistoryCount(on); });

    // The shortcuts only fire once the actions are added to a widget.
    if (window)
        window->addActions({PLR_Start, PLR_Pause, PLR_Stop, PLR_Prev, PLR_Next, PLR_Goto});
}

// channelClosing goes out before Shutdown, so whatever holds the channel lets go while it still
// exists.
TPlayerControl::~TPlayerControl() {
    emit channelClosing();
    Shutdown();
}

void TPlayerControl::Shutdown() {
    if (!FPlayer)
        return;
    // Another object may have set the hook since; only this player's own registration is removed.
    if (playingFileHook() == FPlayer.get())
        setPlayingFileHook(nullptr);
    FPlayer->RemoveDisplay(this);
    try {
        // Stopping and then loading an empty file releases the open file and the output.
        FChannel->Stop();
        FChannel->LoadFile(QString());
    } catch (const std::exception& e) {
        // The player is going away: there is no one left to tell but the log.
        qWarning("closing the player: %s", e.what());
    }
}

// Window actions pair by position with start, pause, stop, previous, next; actions beyond five are
// ignored. When a window action has the same key, our copy loses it so the key is not bound twice;
// a different key stays on both. Triggering the window action triggers ours, so the guarded
// handler still runs.
void TPlayerControl::adoptActions(const QList<QAction*>& actions) {
    const std::array<QAction*, 5> own = {PLR_Start, PLR_Pause, PLR_Stop, PLR_Prev, PLR_Next};
    for (int i = 0; i < actions.size() && i < 5; ++i) {
        QAction* a = actions[i];
        QAction* mine = own[static_cast<std::size_t>(i)];
        a->setEnabled(true);
        // The window's menu entry carries the key; ours only the handler.
        if (a->shortcut() == mine->shortcut())
            mine->setShortcut(QKeySequence());
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, mine, &QAction::trigger);
    }
}

// The window's handler wins; without one the message is shown centered.
void TPlayerControl::report(const QString& message) {
    if (ReportError)
        ReportError(message);
    else
        host().ShowCenteredMessage(message);
}

// A std::exception is reported with its own text; anything else thrown gets a fixed message.
void TPlayerControl::guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("Codec!"));
    }
}

// ---------------------------------------------------------------------------
// Commands

void TPlayerControl::PLR_StartClick() {
    // With no focused-view callback the player gets a null view; with no file-mode callback file
    // mode is off.
    PlayerView* view = FocusedView ? FocusedView() : nullptr;
    const bool fileMode = FileMode ? FileMode() : false;
    FPlayer->StartClick(view, fileMode);
}

void TPlayerControl::PLR_StopClick() {
    FPlayer->StopClick();
}

void TPlayerControl::PLR_PauseClick() {
    FPlayer->PauseClick();
}

void TPlayerControl::PLR_NextClick() {
    FPlayer->NextClick();
}

void TPlayerControl::PLR_PrevClick() {
    FPlayer->PrevClick();
}

void TPlayerControl::PLR_GotoClick() {
    // When nothing is playing the command is ignored if it came through a signal; a direct call
    // still goes on. A song is only sought when there is a current file and a GotoSong handler.
    if (!FPlayer->Playing() && sender())
        return;
    const auto& tag = FChannel->TagRecord();
    if (GotoSong && !FPlayer->CurrentFile().isEmpty())
        GotoSong(FPlayer->CurrentFile(), QString::fromLatin1(tag.AlbumIndex), tag.Album);
}

void TPlayerControl::PLR_PositionDblClick() {
    FPlayer->ToggleTimeDisplay();
}

void TPlayerControl::VolumePropertiesChange(int position) {
    FPlayer->SetVolumePosition(position);
}

void TPlayerControl::PopupSetReplaygain(int mode) {
    FPlayer->SetGainMode(mode);
}

void TPlayerControl::Default1Click(int mode) {
    FPlayer->SetPlayMode(mode);
}

// ---------------------------------------------------------------------------
// Controls

void TPlayerControl::attachPanel(TPlayerPanel* panel) {
    if (!panel)
        return;
    // The panel's buttons 0 to 4 are previous, stop, pause, start, next, unlike the order
    // adoptActions uses.
    const std::array<QAction*, 5> actions = {PLR_Prev, PLR_Stop, PLR_Pause, PLR_Start, PLR_Next};
    for (std::size_t i = 0; i < actions.size(); ++i)
        connect(panel->button(static_cast<int>(i)), &QToolButton::clicked, actions[i], &QAction::trigger);
    panel->menuButton()->setMenu(FPopup);
    // The four panel lines are one fixed set: a second panel replaces them, while its other
    // controls are added to the lists.
    for (int i = 0; i < 4; ++i)
        FPanelLines[static_cast<std::size_t>(i)] = panel->line(i);
    FInfoLabels.push_back(panel->infoLabel());
    attachSeekBar(panel->progress());
    attachTimeLabel(panel->timeLabel(), true);
    attachVolume(panel->volume());
    attachImage(panel->image());
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click anywhere on the panel opens the play-order menu at the click, mapped to screen
    // coordinates.
    connect(panel, &QWidget::customContextMenuRequested, this,
            [this, panel](const QPoint& p) { FPopup->popup(panel->mapToGlobal(p)); });
}

void TPlayerControl::attachSeekBar(TSeekBar* bar) {
    if (!bar)
        return;
    FSeekBars.push_back(bar);
    // Pressing while stopped snaps the bar back to 0 and starts no seek; otherwise a seek begins
    // and every control shows the new fraction.
    connect(bar, &TSeekBar::seekStarted, this, [this, bar](double f) {
        guarded([&] {
            if (FChannel->state() == TcbDSMixerChannel::Stopped) {
                bar->setValue(0);
                return;
            }
            FPlayer->BeginSeek();
            setFraction(f, nullptr);
        });
    });
    // Moving only mirrors the fraction to the controls; the actual seek waits for seekFinished.
    connect(bar, &TSeekBar::seekMoved, this, [this](double f) { setFraction(f, nullptr); });
    connect(bar, &TSeekBar::seekFinished, this, [this](double f) {
        guarded([&] {
            if (FChannel->state() != TcbDSMixerChannel::Stopped)
                FPlayer->SeekToFraction(f);
        });
    });
}

void TPlayerControl::attachSeekSlider(QSlider* slider) {
    if (!slider)
        return;
    slider->setEnabled(true);
    // The fraction is value/maximum: with range 0..1000, 250 gives 0.25. max(1, …) keeps a zero
    // maximum from dividing by zero.
    slider->setRange(0, 1000);
    FSeekSliders.push_back(slider);
    connect(slider, &QSlider::sliderPressed, this, [this] {
        guarded([&] {
            if (FChannel->state() != TcbDSMixerChannel::Stopped)
                FPlayer->BeginSeek();
        });
    });
    // The dragged slider is passed as the exception, so the update does not fight the user's hand.
    connect(slider, &QSlider::sliderMoved, this,
            [this, slider](int v) { setFraction(static_cast<double>(v) / std::max(1, slider->maximum()), slider); });
    connect(slider, &QSlider::sliderReleased, this, [this, slider] {
        guarded([&] {
            if (FChannel->state() == TcbDSMixerChannel::Stopped) {
                slider->setValue(0);
                return;
            }
            FPlayer->SeekToFraction(static_cast<double>(slider->value()) / std::max(1, slider->maximum()));
        });
    });
}

// Controls already destroyed read as null through QPointer and are skipped, as are sliders the
// user holds down. The value truncates: 0.2499 with maximum 1000 gives 249.
void TPlayerControl::setFraction(double fraction, QObject* except) {
    for (const auto& b : FSeekBars)
        if (b && b != except)
            b->setFraction(fraction);
    for (const auto& s : FSeekSliders)
        if (s && s != except && !s->isSliderDown())
            s->setValue(static_cast<int>(fraction * s->maximum()));
}

void TPlayerControl::attachVolume(QSlider* slider) {
    if (!slider)
        return;
    slider->setEnabled(true);
    // Volume positions run from 10 to 100.
    slider->setRange(10, 100);
    slider->setValue(FPlayer->VolumePosition());
    FVolumes.push_back(slider);
    // While ShowVolume moves the sliders FSettingVolume is set, so the player's own change is not
    // sent back to it.
    connect(slider, &QSlider::valueChanged, this, [this](int p) {
        if (!FSettingVolume)
            guarded([&] { VolumePropertiesChange(p); });
    });
}

void TPlayerControl::attachTimeLabel(QLabel* label, bool withDuration) {
    if (!label)
        return;
    label->setEnabled(true);
    // The filter catches double-clicks on the label to toggle the time display.
    label->installEventFilter(this);
    FTimeLabels.push_back({label, withDuration});
}

void TPlayerControl::attachBanner(QLabel* line1, QLabel* line2) {
    FBanner1 = line1;
    FBanner2 = line2;
}

void TPlayerControl::attachTrayIcons(QSystemTrayIcon* first, QSystemTrayIcon* second) {
    FTray1 = first;
    FTray2 = second;
}

void TPlayerControl::attachImage(QLabel* image) {
    if (image)
        FImages.push_back(image);
}

// A double-click is consumed only on a registered time label; every other event goes on to the
// default handling.
bool TPlayerControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick)
        for (const auto& [label, withDuration] : FTimeLabels)
            if (label == watched) {
                PLR_PositionDblClick();
                return true;
            }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Display

QIcon TPlayerControl::TrayImage(int n) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(2, 2, 28, 28);
    p.setPen(QPen(QColor(0x1f, 0x3b, 0x5a), 2));
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawEllipse(r);
    // Qt angles are in sixteenths of a degree: the pie starts at 12 o'clock (90*16) and runs
    // clockwise (negative span) n*22.5 degrees, so n=4 fills a quarter and n=16 the whole disc. 0,
    // 17 and any other value draw the triangle.
    if (n >= 1 && n <= 16) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3d, 0x6e, 0x9e));
        p.drawPie(r.adjusted(3, 3, -3, -3), 90 * 16, -n * 360);
    } else {
        // A small play triangle when idle.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3d, 0x6e, 0x9e));
        const QPointF tri[3] = {{12, 9}, {12, 23}, {23, 16}};
        p.drawPolygon(tri, 3);
    }
    return QIcon(pm);
}

// Front covers come first in directory-listing order, then folder.jpg, then cover.jpg; the first
// file that loads wins. With none, FEmptyImage is returned, which is a null pixmap unless
// setEmptyImage was called.
QPixmap TPlayerControl::songImage(const QString& file) const {
    // The song's folder picture: a front cover beside it, else "folder.jpg".
    const QFileInfo fi(file);
    const QDir dir = fi.absoluteDir();
    const QStringList fronts =
        dir.entryList({QStringLiteral("* - front.jpg"), QStringLiteral("* - front.png")}, QDir::Files);
    QStringList candidates;
    for (const QString& f : fronts)
        candidates << dir.filePath(f);
    candidates << dir.filePath(QStringLiteral("folder.jpg")) << dir.filePath(QStringLiteral("cover.jpg"));
    for (const QString& c : candidates) {
        QPixmap pm(c);
        if (!pm.isNull())
            return pm;
    }
    return FEmptyImage;
}

void TPlayerControl::ShowStopped() {
    for (const auto& l : FInfoLabels)
        if (l)
            l->setText(QStringLiteral("--kbps  --khz "));
    for (const auto& [label, withDuration] : FTimeLabels)
        if (label)
            label->setText(withDuration ? QStringLiteral("0:00   0:00") : QStringLiteral("0:00"));
    for (std::size_t i = 0; i < FPanelLines.size(); ++i)
        if (FPanelLines[i])
            FPanelLines[i]->setText(i == 0 ? QStringLiteral("Nothing is playing") : QString());
    setFraction(0, nullptr);
    for (const auto& img : FImages)
        if (img) {
            img->setPixmap(QPixmap());
            img->setText(QStringLiteral("No song"));
        }
    if (FBanner1) {
        FBanner1->setText(QStringLiteral("korvalune"));
        FBanner1->show();
    }
    if (FBanner2) {
        FBanner2->setText(QStringLiteral("Nothing is playing"));
        FBanner2->show();
    }
    if (FTray1)
        FTray1->setIcon(TrayImage(0));
    // The second tray icon shows its own idle image, 17.
    if (FTray2)
        FTray2->setIcon(TrayImage(17));
    if (FWindow)
        FWindow->setToolTip(QString());
}

void TPlayerControl::ShowSongInfo(const SongInfo& info) {
    for (const auto& l : FInfoLabels)
        if (l)
            l->setText(info.infoText);
    for (const auto& [label, withDuration] : FTimeLabels)
        if (label)
            label->setText(withDuration ? info.timeText : QStringLiteral("0:00"));
    for (std::size_t i = 0; i < FPanelLines.size(); ++i)
        if (FPanelLines[i]) {
            FPanelLines[i]->setText(info.panel[i]);
            FPanelLines[i]->setVisible(!info.panel[i].isEmpty() || i == 0);
        }
    // Empty banner lines are hidden; the filled ones move up.
    QStringList banner;
    for (const QString& l : info.banner)
        if (!l.isEmpty())
            banner << l;
    if (FBanner1) {
        FBanner1->setText(banner.value(0));
        FBanner1->setVisible(!banner.isEmpty());
    }
    if (FBanner2) {
        FBanner2->setText(banner.mid(1).join(QStringLiteral("   ")));
        FBanner2->setVisible(banner.size() > 1);
    }
    // A new song starts at position 0 on every seek control.
    setFraction(0, nullptr);
    const QPixmap picture = songImage(info.file);
    for (const auto& img : FImages)
        if (img) {
            if (picture.isNull()) {
                img->setPixmap(QPixmap());
                img->setText(QStringLiteral("No picture"));
            } else {
                // The picture is scaled to each label's current size, keeping its aspect ratio.
                img->setPixmap(picture.scaled(img->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
        }
    if (FTray2)
        FTray2->setToolTip(info.information);
    // A repeated report of the same song does not emit songOpened again.
    if (!info.repeated)
        emit songOpened();
}

void TPlayerControl::ShowProgress(const PlayProgress& progress) {
    // Both tray icons visible with the window hidden means the player lives in the tray: only the
    // icons are updated and the labels and bars are skipped.
    const bool inTray = FTray1 && FTray2 && FTray1->isVisible() && FTray2->isVisible() && FWindow &&
                        !FWindow->isVisible();
    if (inTray) {
        FTray1->setIcon(TrayImage(progress.trayImage1));
        FTray2->setIcon(TrayImage(progress.trayImage2));
        return;
    }
    // A zero length is skipped to avoid dividing by zero. While any bar or slider is being dragged
    // the position is left alone, so it does not jump under the user.
    if (progress.length > 0) {
        bool dragging = false;
        for (const auto& b : FSeekBars)
            dragging = dragging || (b && b->dragging());
        for (const auto& s : FSeekSliders)
            dragging = dragging || (s && s->isSliderDown());
        if (!dragging)
            setFraction(static_cast<double>(progress.elapsed) / static_cast<double>(progress.length), nullptr);
    }
    // Hidden labels are not updated; labels with duration get the full label text, the others only
    // the time.
    for (const auto& [label, withDuration] : FTimeLabels)
        if (label && label->isVisible())
            label->setText(withDuration ? progress.label : progress.time);
}

void TPlayerControl::ShowGainText(const QString& infoText) {
    // Gain text is shown only while the channel has a song with a length.
    for (const auto& l : FInfoLabels)
        if (l && FChannel->Length() > 0)
            l->setText(infoText);
}

void TPlayerControl::ShowVolume(int position) {
    FSettingVolume = true;
    for (const auto& s : FVolumes)
        if (s && s->value() != position)
            s->setValue(position);
    FSettingVolume = false;
}

void TPlayerControl::ShowPlayMode(int mode) {
    // Out-of-range modes are ignored; checking one action unchecks the others through its group.
    if (mode >= 0 && mode < 3)
        FModeActions[static_cast<std::size_t>(mode)]->setChecked(true);
}

void TPlayerControl::ShowGainMode(int mode) {
    if (mode >= 0 && mode < 3)
        FGainActions[static_cast<std::size_t>(mode)]->setChecked(true);
}

void TPlayerControl::ShowPaused(bool paused) {
    // One action serves both ways: its text follows the paused state while PauseClick decides what
    // it does.
    PLR_Pause->setText(paused ? QStringLiteral("Resume playing") : QStringLiteral("Pause playing"));
}

} // namespace kv::ui
