/*
 * Builds the player panel and its seek bar. TSeekBar turns left-button presses, drags and releases
 * into proportions from 0 to 1, sent through seekStarted, seekMoved and seekFinished; m_dragging
 * ties the three mouse handlers together, so moves count only between a press and a release. On
 * resize it rescales its range to the width without moving the shown position. TPlayerPanel's
 * constructor stacks every widget in one vertical layout and keeps pointers to them for the
 * header's accessors.
 */
#include "ui/player/TPlayerPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv::ui {

// ---------------------------------------------------------------------------
// TSeekBar

TSeekBar::TSeekBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 1000);
    setValue(0);
    setFixedHeight(12);
    setCursor(Qt::PointingHandCursor);
}

// The 10-pixel margins match the bar's drawn track. Example: width 220 gives span 200, so x = 110
// gives 100 / 200 = 0.5, and x = 5 clamps to 0. max(1, …) keeps the division defined for bars
// narrower than 21 pixels.
double TSeekBar::fractionAt(int x) const {
    const int span = std::max(1, width() - 20);
    const int at = std::clamp(x - 10, 0, span);
    return static_cast<double>(at) / span;
}

void TSeekBar::setFraction(double f) {
    // Out-of-range input is clamped and the product truncated. Example: f = 0.5 with maximum 300
    // sets value 150.
    setValue(static_cast<int>(std::clamp(f, 0.0, 1.0) * maximum()));
}

void TSeekBar::mousePressEvent(QMouseEvent* e) {
    // Right clicks keep the base behaviour and never start a drag.
    if (e->button() == Qt::RightButton)
        return QProgressBar::mousePressEvent(e);
    // Any other button starts a drag, so a later release of that button ends it.
    m_dragging = true;
    const double f = fractionAt(static_cast<int>(e->position().x()));
    emit seekStarted(f);
}

void TSeekBar::mouseMoveEvent(QMouseEvent* e) {
    // Hover moves without a press emit nothing.
    if (!m_dragging)
        return;
    emit seekMoved(fractionAt(static_cast<int>(e->position().x())));
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* e) {
    // A release with no drag in progress, or of the right button, goes to the base class and emits
    // nothing.
    if (e->button() == Qt::RightButton || !m_dragging)
        return QProgressBar::mouseReleaseEvent(e);
    m_dragging = false;
    emit seekFinished(fractionAt(static_cast<int>(e->position().x())));
}

// The proportion is read before the range changes. Example: value 500 of 1000 is 0.5, and at width
// 300 the range becomes 0..300 and the value 150. Until the first resize the range stays 0..1000,
// as set in the constructor.
void TSeekBar::resizeEvent(QResizeEvent* e) {
    // The maximum follows the width, so a position is a pixel.
    const double f = maximum() > 0 ? static_cast<double>(value()) / maximum() : 0.0;
    QProgressBar::resizeEvent(e);
    setRange(0, std::max(1, width()));
    setFraction(f);
}

// ---------------------------------------------------------------------------
// TPlayerPanel

TPlayerPanel::TPlayerPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("PlayerPanel"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    // The picture slot shows "No song" text until something replaces it; its fixed 180 by 180 size
    // fits inside the panel's 200-pixel minimum width.
    PlayingImage = new QLabel(QStringLiteral("No song"), this);
    PlayingImage->setObjectName(QStringLiteral("PlayingImage"));
    PlayingImage->setAlignment(Qt::AlignCenter);
    PlayingImage->setFrameShape(QFrame::StyledPanel);
    PlayingImage->setFixedSize(180, 180);
    layout->addWidget(PlayingImage, 0, Qt::AlignHCenter);

    // Four word-wrapped text lines; line(n) indexes FLines in this order, and only the first is
    // bold and 15% larger.
    for (int i = 0; i < 4; ++i) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("PLR_Line%1").arg(i + 1));
        l->setAlignment(Qt::AlignHCenter);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        if (i == 0) {
            QFont f = l->font();
            f.setBold(true);
            f.setPointSizeF(f.pointSizeF() * 1.15);
            l->setFont(f);
        }
        FLines[static_cast<std::size_t>(i)] = l;
        layout->addWidget(l);
    }
    FLines[0]->setText(QStringLiteral("Nothing is playing"));

    // A smaller font, 90% of the default, sets the stream information apart from the song lines.
    PLR_Info = new QLabel(QStringLiteral("--kbps  --khz "), this);
    PLR_Info->setObjectName(QStringLiteral("PLR_Info"));
    PLR_Info->setAlignment(Qt::AlignHCenter);
    QFont small = PLR_Info->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    PLR_Info->setFont(small);
    layout->addWidget(PLR_Info);

    PLR_Progress = new TSeekBar(this);
    PLR_Progress->setObjectName(QStringLiteral("PLR_Progress"));
    layout->addWidget(PLR_Progress);

    PLR_PanelTime = new QLabel(QStringLiteral("0:00   0:00"), this);
    PLR_PanelTime->setObjectName(QStringLiteral("PLR_PanelTime"));
    PLR_PanelTime->setAlignment(Qt::AlignHCenter);
    PLR_PanelTime->setToolTip(QStringLiteral("Double-click: elapsed or remaining time"));
    layout->addWidget(PLR_PanelTime);

    // The defs order fixes button(n): 0 previous, 1 stop, 2 pause, 3 start, 4 next. The loop count
    // of 5 must match the entries in defs and the size of FButtons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    const struct {
        const char* name;
        QStyle::StandardPixmap icon;
        const char* tip;
    } defs[] = {{"PLR_Prev", QStyle::SP_MediaSkipBackward, "Previous song (F5)"},
                {"PLR_Stop", QStyle::SP_MediaStop, "Stop playing (F6)"},
                {"PLR_Pause", QStyle::SP_MediaPause, "Pause playing (Ctrl+F6)"},
                {"PLR_Start", QStyle::SP_MediaPlay, "Start playing (F7)"},
                {"PLR_Next", QStyle::SP_MediaSkipForward, "Next song (F8)"}};
    // Stretches on both sides keep the buttons centred as the panel widens.
    buttons->addStretch(1);
    for (std::size_t i = 0; i < 5; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(defs[i].name));
        b->setIcon(style()->standardIcon(defs[i].icon));
        b->setToolTip(QString::fromLatin1(defs[i].tip));
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        FButtons[i] = b;
        buttons->addWidget(b);
    }
    PLR_Menu = new QToolButton(this);
    PLR_Menu->setObjectName(QStringLiteral("PLR_Menu"));
    PLR_Menu->setText(QStringLiteral("..."));
    PLR_Menu->setToolTip(QStringLiteral("Play order and gain"));
    // InstantPopup opens the attached menu on any press instead of needing a separate arrow.
    PLR_Menu->setPopupMode(QToolButton::InstantPopup);
    PLR_Menu->setAutoRaise(true);
    buttons->addWidget(PLR_Menu);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* volumeRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    volumeRow->addWidget(icon);
    BAR_Volume = new QSlider(Qt::Horizontal, this);
    BAR_Volume->setObjectName(QStringLiteral("BAR_Volume"));
    // The slider cannot go below 10, so the volume never reaches zero from here; it starts at
    // full.
    BAR_Volume->setRange(10, 100);
    BAR_Volume->setValue(100);
    BAR_Volume->setToolTip(QStringLiteral("Volume"));
    volumeRow->addWidget(BAR_Volume, 1);
    layout->addLayout(volumeRow);
    // The final stretch keeps the rows packed at the top when the panel is taller than its
    // contents.
    layout->addStretch(1);
}

} // namespace kv::ui
