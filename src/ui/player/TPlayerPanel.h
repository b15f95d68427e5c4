#pragma once

#include <QFrame>
#include <QProgressBar>

#include <array>

class QLabel;
class QSlider;
class QToolButton;

namespace kv::ui {

// A progress bar the user drags to seek: pressing pauses the song and moves
// the bar, releasing seeks there. The proportion counts from 10 pixels in
// from either end, as the bar's own track is drawn.
class TSeekBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TSeekBar(QWidget* parent = nullptr);
    // The proportion (0 … 1) a click at x stands for.
    double fractionAt(int x) const;
    void setFraction(double f);
    bool dragging() const { return m_dragging; }

signals:
    void seekStarted(double fraction);
    void seekMoved(double fraction);
    void seekFinished(double fraction);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool m_dragging = false;
};

// The player panel beside the views: the playing song's picture, four text
// lines, the stream information, progress and time, the five player buttons,
// the play-mode menu button and the volume slider.
class TPlayerPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPlayerPanel(QWidget* parent = nullptr);

    QLabel* image() const { return PlayingImage; }
    QLabel* line(int n) const { return FLines[static_cast<std::size_t>(n)]; } // 0 … 3
    QLabel* infoLabel() const { return PLR_Info; }
    QLabel* timeLabel() const { return PLR_PanelTime; }
    TSeekBar* progress() const { return PLR_Progress; }
    QSlider* volume() const { return BAR_Volume; }
    QToolButton* button(int n) const { return FButtons[static_cast<std::size_t>(n)]; } // prev, stop, pause, start, next
    QToolButton* menuButton() const { return PLR_Menu; }

private:
    QLabel* PlayingImage = nullptr;
    std::array<QLabel*, 4> FLines{};
    QLabel* PLR_Info = nullptr;
    QLabel* PLR_PanelTime = nullptr;
    TSeekBar* PLR_Progress = nullptr;
    QSlider* BAR_Volume = nullptr;
    std::array<QToolButton*, 5> FButtons{};
    QToolButton* PLR_Menu = nullptr;
};

} // namespace kv::ui
