#pragma once

#include "ui/miniplayer/MiniPlayerHost.h"

#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv::ui {

// The mini player: a small window, on top of the others by choice, that
// stands in for the main window while the user only listens. Transport
// buttons, the banner lines, time and format labels, progress, volume, the
// display's paint box and the list of the songs around the playing one.
// Every command goes to the main window (MiniPlayerHost); closing it shows
// the main window again.
class TMiniplayer1 : public QWidget {
    Q_OBJECT
public:
    explicit TMiniplayer1(MiniPlayerHost& host, QWidget* parent = nullptr);
    ~TMiniplayer1() override;

    // Shows the window with the stored placement and options, the mirrored
    // menus, the display and the list.
    void ShowMiniPlayer();

    // ---- what the player shows (the main window forwards it)
    void ShowSongInfo(const QStringList& bannerLines, const QString& khzText, const QString& timeText);
    void ShowProgress(double fraction, const QString& timeText);
    void ShowStopped();
    void ShowVolume(int position);
    // Fills the list from the playing song's source again.
    void FillList();

    // ---- parts tests and the main window use
    QWidget* paintBox() const { return FPaintBox; }
    QTreeWidget* playList() const { return PlayList; }
    QLabel* playLabel() const { return PlayLabel; }
    QLabel* playingImage() const { return PlayingImage; }
    QLabel* line(int n) const; // 1 … 3
    QLabel* timeLabel() const { return BNR_Time; }
    QLabel* khzLabel() const { return BNR_Khz; }
    QSlider* volumeSlider() const { return BNR_Volume; }
    QProgressBar* progressBar() const { return BNR_ProgressBar; }
    QToolButton* button(int n) const; // SpeedButton1 … 5
    QSplitter* splitter() const { return FSplitter; }
    QAction* stayOnTopAction() const { return FStayOnTop; }
    QAction* showPlaylistAction() const { return FShowPlaylist; }
    QMenu* popupMenu() const { return FPopup; }
    bool displayOn() const;
    // Rebuilds a mirrored menu from the main window's (done when it opens).
    static void MirrorMenu(QMenu* source, QMenu* target, bool noneChecked = false);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void ApplyStayOnTop(bool on);
    void StorePlacement();
    void ShowImage(const QString& path);
    void ListDblClick(QTreeWidgetItem* item);
    void changeVolume(int delta);

    MiniPlayerHost& FHost;
    QFrame* FBanner = nullptr;
    QLabel* BNR_Line1 = nullptr;
    QLabel* BNR_Line2 = nullptr;
    QLabel* BNR_Line3 = nullptr;
    QLabel* BNR_Version = nullptr;
    QLabel* BNR_Khz = nullptr;
    QLabel* BNR_Time = nullptr;
    QLabel* PlayingImage = nullptr;
    QLabel* PlayLabel = nullptr;
    QProgressBar* BNR_ProgressBar = nullptr;
    QSlider* BNR_Volume = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton5 = nullptr;
    QToolButton* BNR_ShowPlayList = nullptr;
    QToolButton* BNR_VUSwitch = nullptr;
    QWidget* FPaintBox = nullptr;
    QWidget* FListArea = nullptr;
    QTreeWidget* PlayList = nullptr;
    QSplitter* FSplitter = nullptr;
    QMenu* FPopup = nullptr;
    QMenu* FPlayModeMenu = nullptr;
    QMenu* FGainMenu = nullptr;
    QMenu* FScrobblerMenu = nullptr;
    QMenu* FDisplayMenu = nullptr;
    QAction* FStayOnTop = nullptr;
    QAction* FShowPlaylist = nullptr;
    QAction* FDisplayNone = nullptr;
    QTimer* FPlacementTimer = nullptr;
    Qt::WindowStates FStateBeforeMinimise = Qt::WindowNoState;
    bool FShowing = false;
    bool FSeeking = false;
    bool FVolumeGuard = false;
};

} // namespace kv::ui
