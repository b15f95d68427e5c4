/*
 * A separate top-level player window that only mirrors the main window through MiniPlayerHost. Its
 * buttons, keys, seeks, drops and menu items call the host, and the host pushes song text,
 * progress, volume and images back through the Show... methods, after which FillList rebuilds the
 * list of nearby songs. A vertical splitter holds the banner and that list. FShowing is false
 * while ShowMiniPlayer restores the stored state and again after close; while it is false, moves
 * and resizes do not store the placement and the playlist toggle does not write its setting.
 * Default host behaviour for playable suffixes and list text is also defined here.
 */
#include "ui/miniplayer/TMiniplayer1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "organise/naming/NamingTemplate.h"
#include "platform/PathIdentity.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace kv::ui {

namespace {

// List pane height in pixels, used when none is stored or the stored value is 0 or less.
constexpr int kDefaultSplitter = 120;

// May return null, so every caller checks it and falls back to defaults.
Settings* store() {
    return settings();
}

} // namespace

// ---------------------------------------------------------------- host defaults

bool MiniPlayerHost::IsPlayableFile(const QString& path) const {
    static const QStringList playable = {QStringLiteral("aac"), QStringLiteral("ape"), QStringLiteral("cda"),
                                         QStringLiteral("fla"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                         QStringLiteral("m4a"), QStringLiteral("m4b"), QStringLiteral("mp3"),
                                         QStringLiteral("mp4"), QStringLiteral("mpc"), QStringLiteral("wav"),
                                         QStringLiteral("wma"), QStringLiteral("wv")};
    // The suffix after the last dot is compared in lower case, so "Track.FLAC" matches "flac".
    return playable.contains(QFileInfo(path).suffix().toLower());
}

QString MiniPlayerHost::ExpandTemplate(const QString& tmpl, const kv::tags::TTAGRec& song) const {
    const QString text = organise::ExpandDisplayTemplate(song, tmpl, organise::NamingOptions::current()).trimmed();
    // If the template expands to nothing or to a lone dash, the file name without its last suffix
    // is used instead: "01 Intro.mp3" gives "01 Intro".
    return text.isEmpty() || text == u"-" ? QFileInfo(song.FileName).completeBaseName() : text;
}

// ---------------------------------------------------------------- window

TMiniplayer1::TMiniplayer1(MiniPlayerHost& host, QWidget* parent)
    : QWidget(parent, Qt::Window), FHost(host) {
    // The Qt::Window flag makes this a top-level window even though it has a parent.
    setObjectName(QStringLiteral("TMiniplayer1"));
    setWindowTitle(QStringLiteral("korvalune mini player"));
    setAcceptDrops(true);
    CreateControls();
    // Single-shot and restarted by every move or resize, so the placement is written once, 400 ms
    // after the last change.
    FPlacementTimer = new QTimer(this);
    FPlacementTimer->setSingleShot(true);
    FPlacementTimer->setInterval(400);
    connect(FPlacementTimer, &QTimer::timeout, this, [this] { StorePlacement(); });
}

TMiniplayer1::~TMiniplayer1() = default;

void TMiniplayer1::CreateControls() {
    QStyle* st = style();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    FSplitter = new QSplitter(Qt::Vertical, this);
    FSplitter->setObjectName(QStringLiteral("MiniSplitter"));
    // Neither the banner nor the list can be dragged down to zero height.
    FSplitter->setChildrenCollapsible(false);
    outer->addWidget(FSplitter);

    // The banner: picture, three lines, version and display; then the
    // progress bar and the controls.
    FBanner = new QFrame;
    FBanner->setObjectName(QStringLiteral("MiniBanner"));
    auto* bannerLayout = new QVBoxLayout(FBanner);
    bannerLayout->setContentsMargins(10, 8, 10, 6);
    bannerLayout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    PlayingImage = new QLabel(FBanner);
    PlayingImage->setObjectName(QStringLiteral("PlayingImage"));
    PlayingImage->setFixedSize(84, 84);
    PlayingImage->setAlignment(Qt::AlignCenter);
    PlayingImage->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 28); border-radius: 4px;"));
    top->addWidget(PlayingImage, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    BNR_Line1 = new QLabel(QStringLiteral("korvalune"), FBanner);
    BNR_Line1->setObjectName(QStringLiteral("BNR_Line1"));
    QFont big = BNR_Line1->font();
    big.setPointSizeF(big.pointSizeF() * 1.45);
    big.setBold(true);
    BNR_Line1->setFont(big);
    BNR_Line2 = new QLabel(QStringLiteral("Nothing is playing"), FBanner);
    BNR_Line2->setObjectName(QStringLiteral("BNR_Line2"));
    QFont mid = BNR_Line2->font();
    mid.setPointSizeF(mid.pointSizeF() * 1.15);
    BNR_Line2->setFont(mid);
    BNR_Line3 = new QLabel(FBanner);
    BNR_Line3->setObjectName(QStringLiteral("BNR_Line3"));
    for (QLabel* l : {BNR_Line1, BNR_Line2, BNR_Line3}) {
        l->setTextFormat(Qt::PlainText);
        l->setMinimumWidth(60);
        // The Ignored horizontal policy keeps long titles from widening the window; the labels are
        // clipped instead.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(l);
    }
    lines->addStretch(1);
    top->addLayout(lines, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    BNR_Version = new QLabel(FBanner);
    BNR_Version->setObjectName(QStringLiteral("BNR_Version"));
    BNR_Version->setAlignment(Qt::AlignRight | Qt::AlignTop);
    right->addWidget(BNR_Version);
    right->addStretch(1);
    FPaintBox = new QWidget(FBanner);
    FPaintBox->setObjectName(QStringLiteral("MiniPaintBox"));
    FPaintBox->setFixedSize(160, 48);
    right->addWidget(FPaintBox, 0, Qt::AlignRight);
    top->addLayout(right);
    bannerLayout->addLayout(top, 1);

    // Progress, then the buttons with time, format and volume.
    BNR_ProgressBar = new QProgressBar(FBanner);
    BNR_ProgressBar->setObjectName(QStringLiteral("BNR_ProgressBar"));
    BNR_ProgressBar->setTextVisible(false);
    // A per-mille range: ShowProgress maps a fraction of 0.25 to 250, and a click maps back the
    // other way.
    BNR_ProgressBar->setRange(0, 1000);
    BNR_ProgressBar->setValue(0);
    BNR_ProgressBar->setFixedHeight(8);
    // The filter below turns presses on the bar into seeks.
    BNR_ProgressBar->installEventFilter(this);
    bannerLayout->addWidget(BNR_ProgressBar);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(2);
    const auto button = [&](const char* name, QStyle::StandardPixmap px, const QString& tip) {
        auto* b = new QToolButton(FBanner);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(st->standardIcon(px));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        controls->addWidget(b);
        return b;
    };
    SpeedButton1 = button("SpeedButton1", QStyle::SP_MediaSkipBackward, QStringLiteral("Previous song (F5)"));
    SpeedButton2 = button("SpeedButton2", QStyle::SP_MediaStop, QStringLiteral("Stop playing (F6)"));
    SpeedButton3 = button("SpeedButton3", QStyle::SP_MediaPause, QStringLiteral("Pause playing (Ctrl+F6)"));
    SpeedButton4 = button("SpeedButton4", QStyle::SP_MediaPlay,
                          QStringLiteral("Start playing (F7 - right click for playmode menu)"));
    SpeedButton5 = button("SpeedButton5", QStyle::SP_MediaSkipForward, QStringLiteral("Next song (F8)"));
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { FHost.PreviousClick(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { FHost.StopClick(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { FHost.PauseClick(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { FHost.StartClick(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { FHost.NextClick(); });
    // A right click on Start opens the play mode menu, which is connected further down.
    SpeedButton4->setContextMenuPolicy(Qt::CustomContextMenu);
    controls->addSpacing(6);
    BNR_ShowPlayList = new QToolButton(FBanner);
    BNR_ShowPlayList->setObjectName(QStringLiteral("BNR_ShowPlayList"));
    BNR_ShowPlayList->setText(QStringLiteral("Playlist"));
    BNR_ShowPlayList->setToolTip(QStringLiteral("Play mode"));
    BNR_ShowPlayList->setAutoRaise(true);
    BNR_ShowPlayList->setFocusPolicy(Qt::NoFocus);
    controls->addWidget(BNR_ShowPlayList);
    BNR_VUSwitch = new QToolButton(FBanner);
    BNR_VUSwitch->setObjectName(QStringLiteral("BNR_VUSwitch"));
    BNR_VUSwitch->setText(QStringLiteral("Spectrum"));
    BNR_VUSwitch->setToolTip(QStringLiteral("Display"));
    BNR_VUSwitch->setAutoRaise(true);
    BNR_VUSwitch->setFocusPolicy(Qt::NoFocus);
    controls->addWidget(BNR_VUSwitch);
    controls->addStretch(1);
    BNR_Khz = new QLabel(QStringLiteral("--khz"), FBanner);
    BNR_Khz->setObjectName(QStringLiteral("BNR_Khz"));
    controls->addWidget(BNR_Khz);
    controls->addSpacing(8);
    BNR_Time = new QLabel(QStringLiteral("0:00   0:00"), FBanner);
    BNR_Time->setObjectName(QStringLiteral("BNR_Time"));
    // The filter catches a double-click here to switch between elapsed and remaining time.
    BNR_Time->installEventFilter(this);
    controls->addWidget(BNR_Time);
    controls->addSpacing(8);
    auto* volIcon = new QLabel(FBanner);
    volIcon->setPixmap(st->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    controls->addWidget(volIcon);
    BNR_Volume = new QSlider(Qt::Horizontal, FBanner);
    BNR_Volume->setObjectName(QStringLiteral("BNR_Volume"));
    // The lower limit of 10 also bounds the Ctrl+Minus steps, because the slider clamps every
    // value it is given.
    BNR_Volume->setRange(10, 100);
    BNR_Volume->setValue(100);
    BNR_Volume->setMinimumWidth(60);
    BNR_Volume->setMaximumWidth(100);
    BNR_Volume->setToolTip(QStringLiteral("Volume"));
    BNR_Volume->setFocusPolicy(Qt::NoFocus);
    controls->addWidget(BNR_Volume);
    // FVolumeGuard is set while ShowVolume updates the slider, so a value that came from the host
    // is not sent back to it.
    connect(BNR_Volume, &QSlider::valueChanged, this, [this](int p) {
        if (!FVolumeGuard)
            FHost.SetVolume(p);
    });
    bannerLayout->addLayout(controls);
    FSplitter->addWidget(FBanner);

    // The list of songs around the playing one.
    FListArea = new QWidget;
    FListArea->setObjectName(QStringLiteral("MiniListArea"));
    auto* listLayout = new QVBoxLayout(FListArea);
    listLayout->setContentsMargins(6, 4, 6, 6);
    listLayout->setSpacing(3);
    PlayLabel = new QLabel(FListArea);
    PlayLabel->setObjectName(QStringLiteral("PlayLabel"));
    QFont bold = PlayLabel->font();
    bold.setBold(true);
    PlayLabel->setFont(bold);
    listLayout->addWidget(PlayLabel);
    PlayList = new QTreeWidget(FListArea);
    PlayList->setObjectName(QStringLiteral("PlayList"));
    PlayList->setColumnCount(2);
    PlayList->setHeaderHidden(true);
    PlayList->setRootIsDecorated(false);
    PlayList->setUniformRowHeights(true);
    PlayList->setAlternatingRowColors(true);
    PlayList->setColumnHidden(0, true); // the file path
    PlayList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(PlayList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { ListDblClick(item); });
    listLayout->addWidget(PlayList, 1);
    FSplitter->addWidget(FListArea);
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);

    // The pop-up menu: the options and the mirrored menus.
    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("MiniPopup"));
    FStayOnTop = FPopup->addAction(QStringLiteral("Stay on top"));
    FStayOnTop->setObjectName(QStringLiteral("MiniStayOnTop"));
    FStayOnTop->setCheckable(true);
    // The choice is stored on every click and applied at once.
    connect(FStayOnTop, &QAction::triggered, this, [this](bool on) {
        if (Settings* s = store())
            s->set(keys::MiniStayOnTop, on);
        ApplyStayOnTop(on);
    });
    FShowPlaylist = FPopup->addAction(QStringLiteral("Show playlist"));
    FShowPlaylist->setObjectName(QStringLiteral("MiniShowPlaylist"));
    FShowPlaylist->setCheckable(true);
    FShowPlaylist->setChecked(true);
    // Also fires when ShowMiniPlayer checks the box; FShowing is false then, so the stored value
    // is not written back over itself.
    connect(FShowPlaylist, &QAction::toggled, this, [this](bool on) {
        if (Settings* s = store(); s && FShowing)
            s->set(keys::MiniPlaylist, on);
        FListArea->setVisible(on);
        FillList();
    });
    FPopup->addSeparator();
    FPlayModeMenu = FPopup->addMenu(QStringLiteral("Play mode"));
    FPlayModeMenu->setObjectName(QStringLiteral("MiniPlayModeMenu"));
    FGainMenu = FPopup->addMenu(QStringLiteral("Replay gain"));
    FGainMenu->setObjectName(QStringLiteral("MiniGainMenu"));
    FScrobblerMenu = FPopup->addMenu(QStringLiteral("Scrobbler"));
    FScrobblerMenu->setObjectName(QStringLiteral("MiniScrobblerMenu"));
    FDisplayMenu = FPopup->addMenu(QStringLiteral("Display"));
    FDisplayMenu->setObjectName(QStringLiteral("MiniDisplayMenu"));
    FDisplayNone = new QAction(QStringLiteral("None"), this);
    FDisplayNone->setObjectName(QStringLiteral("MiniDisplayNone"));
    FDisplayNone->setCheckable(true);
    // MiniAudioScope stores the inverse of "None". The host is then asked to move the display to
    // whichever window should draw it.
    connect(FDisplayNone, &QAction::triggered, this, [this](bool none) {
        if (Settings* s = store())
            s->set(keys::MiniAudioScope, !none);
        FPaintBox->setVisible(!none);
        FHost.DisplaySwitch();
    });
    // Each mirrored menu is rebuilt whenever it opens, so it shows the main window's current items
    // and check marks.
    connect(FPlayModeMenu, &QMenu::aboutToShow, this, [this] { MirrorMenu(FHost.PlayModeMenu(), FPlayModeMenu); });
    connect(FGainMenu, &QMenu::aboutToShow, this, [this] { MirrorMenu(FHost.GainMenu(), FGainMenu); });
    connect(FScrobblerMenu, &QMenu::aboutToShow, this, [this] { MirrorMenu(FHost.ScrobblerMenu(), FScrobblerMenu); });
    // "None" is put first, with a separator after it only if the host's menu added items. For
    // example, a host menu of four items gives None, a separator, then the four; a null host menu
    // leaves None alone.
    connect(FDisplayMenu, &QMenu::aboutToShow, this, [this] {
        MirrorMenu(FHost.DisplayMenu(), FDisplayMenu, FDisplayNone->isChecked());
        FDisplayMenu->insertAction(FDisplayMenu->actions().value(0), FDisplayNone);
        if (FDisplayMenu->actions().size() > 1)
            FDisplayMenu->insertSeparator(FDisplayMenu->actions().value(1));
    });
    // A right click on any part of the window that has no menu of its own opens the mini player's
    // menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FPopup->popup(mapToGlobal(pos)); });
    connect(BNR_ShowPlayList, &QToolButton::clicked, this,
            [this] { FPlayModeMenu->popup(BNR_ShowPlayList->mapToGlobal(QPoint(0, BNR_ShowPlayList->height()))); });
    connect(SpeedButton4, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FPlayModeMenu->popup(SpeedButton4->mapToGlobal(pos)); });
    connect(BNR_VUSwitch, &QToolButton::clicked, this,
            [this] { FDisplayMenu->popup(BNR_VUSwitch->mapToGlobal(QPoint(0, BNR_VUSwitch->height()))); });
}

// Clears the target and copies the source item by item, recursing into submenus. Each source
// action group gets one new group in the target, looked up through the hash, with the same
// exclusivity, so radio items stay exclusive. Each copy forwards its trigger to the original
// action, so the state always lives in the main window's menu.
void TMiniplayer1::MirrorMenu(QMenu* source, QMenu* target, bool noneChecked) {
    target->clear();
    if (!source)
        return;
    QHash<QActionGroup*, QActionGroup*> groups;
    for (QAction* a : source->actions()) {
        if (a->isSeparator()) {
            target->addSeparator();
            continue;
        }
        if (a->menu()) {
            QMenu* sub = target->addMenu(a->text());
            MirrorMenu(a->menu(), sub, noneChecked);
            continue;
        }
        QAction* copy = target->addAction(a->icon(), a->text());
        copy->setObjectName(a->objectName());
        copy->setEnabled(a->isEnabled());
        copy->setCheckable(a->isCheckable());
        // A display item shows checked only while the mini player's own
        // display is not switched off.
        copy->setChecked(a->isChecked() && !noneChecked);
        if (QActionGroup* g = a->actionGroup()) {
            QActionGroup*& mine = groups[g];
            if (!mine) {
                mine = new QActionGroup(target);
                mine->setExclusive(g->isExclusive());
            }
            mine->addAction(copy);
        }
        // The main window's item does the work; both windows show it.
        QObject::connect(copy, &QAction::triggered, a, [a] { a->trigger(); });
    }
}

QLabel* TMiniplayer1::line(int n) const {
    return n == 1 ? BNR_Line1 : n == 2 ? BNR_Line2 : n == 3 ? BNR_Line3 : nullptr;
}

QToolButton* TMiniplayer1::button(int n) const {
    switch (n) {
    case 1: return SpeedButton1;
    case 2: return SpeedButton2;
    case 3: return SpeedButton3;
    case 4: return SpeedButton4;
    case 5: return SpeedButton5;
    default: return nullptr;
    }
}

bool TMiniplayer1::displayOn() const {
    // On while "None" in the display menu is not checked.
    return !FDisplayNone->isChecked();
}

// ---------------------------------------------------------------- showing

void TMiniplayer1::ShowMiniPlayer() {
    Settings* s = store();
    // Cleared while the stored state is restored, so the moves, resizes and toggles below neither
    // store the placement nor rewrite settings.
    FShowing = false;
    BNR_Version->setText(FHost.VersionText());
    // Without a stored choice the mini player stays on top.
    const bool onTop = !s || !s->file().valueExists(keys::MiniStayOnTop.section, keys::MiniStayOnTop.key) ||
                       s->get(keys::MiniStayOnTop);
    FStayOnTop->setChecked(onTop);
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // If this changes the check, the toggled handler shows the list and fills it; the explicit
    // setVisible below covers the case where the check does not change.
    FShowPlaylist->setChecked(s ? s->get(keys::MiniPlaylist) : true);
    FListArea->setVisible(FShowPlaylist->isChecked());
    int listHeight = s ? s->get(keys::MiniSplitter) : kDefaultSplitter;
    if (listHeight <= 0)
        listHeight = kDefaultSplitter;
    const bool maximized = s && s->get(keys::MiniMaximized) != 0;
    if (!maximized && s) {
        // Stored sizes are raised to at least 320 by 200; with no settings the window keeps its
        // current size and place.
        resize(std::max(320, s->get(keys::MiniWidth)), std::max(200, s->get(keys::MiniHeight)));
        move(s->get(keys::MiniLeft), s->get(keys::MiniTop));
    }
    // Banner colours of the main window's first banner line.
    const QColor bg = FHost.BannerColor();
    const QColor fg = FHost.BannerTextColor();
    // The banner is a horizontal gradient from the host's colour to the same colour made 150%
    // lighter, with the host's text colour on labels and buttons.
    FBanner->setStyleSheet(QStringLiteral("#MiniBanner { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                                          "stop:0 %1, stop:1 %2); }"
                                          "#MiniBanner QLabel { color: %3; background: transparent; }"
                                          "#MiniBanner QToolButton { color: %3; }")
                               .arg(bg.name(), bg.lighter(150).name(), fg.name()));
    ShowVolume(FHost.Volume());
    const bool display = s ? s->get(keys::MiniAudioScope) : true;
    FDisplayNone->setChecked(!display);
    FPaintBox->setVisible(display);
    if (maximized) {
        // The window takes the screen's available area before being maximised.
        if (QScreen* screen = this->screen())
            setGeometry(screen->availableGeometry());
        showMaximized();
    } else {
        show();
    }
    // The layout is activated first so that the splitter reports real sizes.
    if (QLayout* l = layout())
        l->activate();
    // The list gets its stored height and the banner the rest. If the splitter has no sizes yet,
    // its height minus the handle is used. Example: a total of 400 with a list height of 120 gives
    // 280 and 120; a list height of 500 gives 1 and 500.
    int total = 0;
    for (int size : FSplitter->sizes())
        total += size;
    if (total <= 0)
        total = FSplitter->height() - FSplitter->handleWidth();
    FSplitter->setSizes({std::max(1, total - listHeight), listHeight});
    raise();
    activateWindow();
    // Set only after the window is shown and placed. DisplaySwitch then runs with the display
    // choice already applied, and the list is filled last.
    FShowing = true;
    FHost.DisplaySwitch();
    FillList();
}

void TMiniplayer1::ApplyStayOnTop(bool on) {
    // The window is shown again only if it was visible before, so a hidden mini player stays
    // hidden.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show(); // changing the flags hides the window
}

// ---------------------------------------------------------------- display

void TMiniplayer1::ShowSongInfo(const QStringList& bannerLines, const QString& khzText, const QString& timeText) {
    QLabel* lines[3] = {BNR_Line1, BNR_Line2, BNR_Line3};
    // Missing banner lines come out empty and their labels are hidden; two lines given means the
    // third label is hidden.
    for (int i = 0; i < 3; ++i) {
        const QString text = bannerLines.value(i);
        lines[i]->setText(text);
        lines[i]->setVisible(!text.isEmpty());
    }
    BNR_Khz->setText(khzText);
    BNR_Time->setText(timeText);
    // A new song starts with the bar at zero.
    BNR_ProgressBar->setValue(0);
    FillList();
}

void TMiniplayer1::ShowProgress(double fraction, const QString& timeText) {
    // While the mouse is held on the bar, host updates leave the clicked position alone. Fractions
    // are clamped first, so 1.2 gives 1000 and -0.1 gives 0.
    if (!FSeeking)
        BNR_ProgressBar->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * BNR_ProgressBar->maximum()));
    BNR_Time->setText(timeText);
}

void TMiniplayer1::ShowStopped() {
    BNR_Line1->setText(QStringLiteral("korvalune"));
    BNR_Line2->setText(QStringLiteral("Nothing is playing"));
    BNR_Line3->clear();
    BNR_Line1->show();
    BNR_Line2->show();
    BNR_Line3->hide();
    BNR_Khz->setText(QStringLiteral("--khz"));
    BNR_Time->setText(QStringLiteral("0:00   0:00"));
    BNR_ProgressBar->setValue(0);
    FillList();
}

void TMiniplayer1::ShowVolume(int position) {
    // Brackets the update so valueChanged does not call SetVolume back on the host.
    FVolumeGuard = true;
    BNR_Volume->setValue(position);
    FVolumeGuard = false;
}

void TMiniplayer1::ShowImage(const QString& path) {
    // When the host puts the image in itself, nothing is done here. A missing path or a null image
    // shows the generic volume icon at 48 pixels.
    if (FHost.OwnsSongImage())
        return;
    const QPixmap image = path.isEmpty() ? QPixmap() : FHost.SongImage(path);
    if (image.isNull()) {
        PlayingImage->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(48, 48));
        return;
    }
    PlayingImage->setPixmap(image.scaled(PlayingImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TMiniplayer1::FillList() {
    // Always cleared first. With the list hidden or nothing playing, only the picture is
    // refreshed. Otherwise rows come from the host's current source, directory rows keep only
    // playable files, column 0 holds the hidden path and column 1 the template text, and the
    // playing file is selected and centred.
    PlayList->clear();
    PlayLabel->clear();
    const QString playing = FHost.PlayingFile();
    if (!FShowPlaylist->isChecked() || !FHost.IsPlaying()) {
        ShowImage(FHost.IsPlaying() ? playing : QString());
        return;
    }
    const MiniListSource source = FHost.ListSource();
    switch (source) {
    case MiniListSource::Album: PlayLabel->setText(QStringLiteral("Playing from album")); break;
    case MiniListSource::Playlist: PlayLabel->setText(QStringLiteral("Playing from playlist")); break;
    case MiniListSource::Directory: PlayLabel->setText(QStringLiteral("Playing from directory")); break;
    case MiniListSource::None: break;
    }
    // The default template is used only when there are no settings.
    const QString tmpl = store() ? store()->get(keys::MiniTemplate) : QStringLiteral("DISCTRACK - TITLE");
    QTreeWidgetItem* current = nullptr;
    QList<QTreeWidgetItem*> items;
    for (const MiniListRow& row : FHost.ListRows(source)) {
        if (source == MiniListSource::Directory && !FHost.IsPlayableFile(row.path))
            continue;
        auto* item = new QTreeWidgetItem({row.path, FHost.ExpandTemplate(tmpl, row.song)});
        item->setToolTip(1, row.path);
        // Only the first row whose path matches the playing file is marked, so a duplicate later
        // in the list is not selected.
        if (!current && platform::samePath(row.path, playing))
            current = item;
        items << item;
    }
    PlayList->addTopLevelItems(items);
    if (current) {
        PlayList->setCurrentItem(current);
        current->setSelected(true);
        PlayList->scrollToItem(current, QAbstractItemView::PositionAtCenter);
    }
    ShowImage(playing);
}

void TMiniplayer1::ListDblClick(QTreeWidgetItem* item) {
    if (!item)
        return;
    // Column 0 holds the file path, which is hidden in the view.
    FHost.PlayListFile(item->text(0));
}

// ---------------------------------------------------------------- keys, mouse, drops

void TMiniplayer1::changeVolume(int delta) {
    BNR_Volume->setValue(BNR_Volume->value() + delta); // the slider keeps 10 … 100
}

void TMiniplayer1::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, which hands over to the main window in closeEvent. F5 to F8 click
    // the transport buttons, with Ctrl+F6 for pause. Ctrl with Plus or Right, or Minus or Left,
    // steps the volume by 1, and Ctrl+Insert enqueues the main window's selection. Any other key
    // goes on to QWidget.
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_F5: SpeedButton1->click(); return;
    case Qt::Key_F6:
        if (ctrl)
            SpeedButton3->click();
        else
            SpeedButton2->click();
        return;
    case Qt::Key_F7: SpeedButton4->click(); return;
    case Qt::Key_F8: SpeedButton5->click(); return;
    case Qt::Key_Plus:
    case Qt::Key_Right:
        if (ctrl) {
            changeVolume(1);
            return;
        }
        break;
    case Qt::Key_Minus:
    case Qt::Key_Left:
        if (ctrl) {
            changeVolume(-1);
            return;
        }
        break;
    case Qt::Key_Insert:
        if (ctrl) {
            FHost.EnqueueSelection();
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

bool TMiniplayer1::eventFilter(QObject* watched, QEvent* event) {
    // Any button except the right one starts a seek: the host pauses and the bar jumps to the
    // click. The release sends the fraction to the host. For example, a click at x 50 on a bar 200
    // wide gives 50 * 1000 / 200 = 250, which is a fraction of 0.25. Right-button presses and
    // releases are swallowed without doing anything.
    if (watched == BNR_ProgressBar) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::RightButton) {
                const int w = BNR_ProgressBar->width();
                // x is clamped to the bar's width, so a press at its edge cannot go past 0 or
                // 1000; the floor of 1 avoids dividing by zero when the width is 0.
                const int x = std::clamp(static_cast<int>(e->position().x()), 0, std::max(1, w));
                FSeeking = true;
                FHost.BeginSeek();
                BNR_ProgressBar->setValue(x * BNR_ProgressBar->maximum() / std::max(1, w));
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            // A release counts only if a press started a seek, so a stray release sends nothing.
            if (e->button() != Qt::RightButton && FSeeking) {
                FSeeking = false;
                FHost.SeekToFraction(double(BNR_ProgressBar->value()) / BNR_ProgressBar->maximum());
            }
            return true;
        }
    }
    if (watched == BNR_Time && event->type() == QEvent::MouseButtonDblClick) {
        FHost.ToggleTimeDisplay();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMiniplayer1::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted here; the drop keeps only local files.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TMiniplayer1::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile())
            files << u.toLocalFile();
    // Non-local URLs are dropped quietly, and the host is called only if at least one local file
    // remains.
    if (!files.isEmpty())
        FHost.DropFiles(files);
    event->acceptProposedAction();
}

// ---------------------------------------------------------------- window handling

void TMiniplayer1::StorePlacement() {
    Settings* s = store();
    // Only a visible window in its normal state is stored, so maximised or minimised geometry
    // never replaces the normal size and place.
    if (!s || !isVisible() || windowState() != Qt::WindowNoState)
        return;
    const QRect g = geometry();
    s->set(keys::MiniHeight, g.height());
    s->set(keys::MiniWidth, g.width());
    s->set(keys::MiniLeft, g.x());
    s->set(keys::MiniTop, g.y());
    s->flush();
}

void TMiniplayer1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Placement is stored only while FShowing is set, so neither the restore in ShowMiniPlayer nor
    // closing writes it.
    if (FShowing)
        FPlacementTimer->start();
}

void TMiniplayer1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FShowing)
        FPlacementTimer->start();
}

void TMiniplayer1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    auto* e = static_cast<QWindowStateChangeEvent*>(event);
    // On minimise, the previous state without the minimised flag is recorded. With MinimizeToTray
    // set, the window is hidden on the next turn of the event loop instead of inside this event.
    if (windowState() & Qt::WindowMinimized) {
        FStateBeforeMinimise = e->oldState() & ~Qt::WindowMinimized;
        Settings* s = store();
        if (s && s->get(keys::MinimizeToTray))
            QTimer::singleShot(0, this, [this] { hide(); });
    } else if ((e->oldState() & Qt::WindowMaximized) && windowState() == Qt::WindowNoState) {
        // Back from maximised: the stored normal size and place.
        if (Settings* s = store()) {
            // Coming back from maximised, the window takes its stored normal size (at least 320 by
            // 200) and place again.
            resize(std::max(320, s->get(keys::MiniWidth)), std::max(200, s->get(keys::MiniHeight)));
            move(s->get(keys::MiniLeft), s->get(keys::MiniTop));
        }
    }
}

void TMiniplayer1::closeEvent(QCloseEvent* event) {
    // The timer is stopped first so that no placement is written after closing. The splitter
    // height is stored only while the list is visible and both panes exist.
    FPlacementTimer->stop();
    if (Settings* s = store()) {
        s->set(keys::MiniMaximized, isMaximized() ? 1 : 0);
        if (FListArea->isVisible() && FSplitter->sizes().size() == 2)
            s->set(keys::MiniSplitter, FSplitter->sizes().at(1));
        s->flush();
    }
    // Cleared before hiding, so the window's hide and move do not restart the placement timer;
    // then the main window is shown and the display moves back to it.
    FShowing = false;
    event->accept();
    hide();
    FHost.ShowMainWindow();
    FHost.DisplaySwitch();
}

} // namespace kv::ui
