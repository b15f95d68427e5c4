/*
 * Holds the player's display choices and routes the refill thread's analysis output to one
 * TSpectrumBox: the panel box, the banner box or a mini-player box set from outside. The popup's
 * scope and bar-size actions call SwitchDisplay and SetBarSize, which save the choice and push it
 * to the channel. applyToChannel works out which box can be seen, then, with the channel's updates
 * and analysis paused, points the thread at that box with matching colours and mode and tells the
 * other boxes to clear. SetChannel detaches the old channel's thread before it takes a new one.
 */
#include "ui/analysis/TSpectrumDisplay.h"

#include "app/Settings.h"
#include "app/Utilities.h"
#include "playback/analysis/TAnalysis.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "ui/analysis/TSpectrumBox.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace kv::ui {

using namespace kv::playback;

namespace {

struct ScopeItem {
    int tag;
    const char* text;
};
// The tags are the values stored under AudioScope; tag 9 ("None") is also the item checked for an
// unknown value.
const ScopeItem kScopeItems[] = {{1, "Large Spectrum"}, {2, "Small Spectrum"}, {5, "Large Waveform"},
                                 {6, "Small Waveform"}, {8, "VU Meters"},      {9, "None"}};
// Bar-size tags run from 2 down to 0, Large to Small, and are the values stored under
// SpectrumSize.
const ScopeItem kBarItems[] = {{2, "Large"}, {1, "Medium"}, {0, "Small"}};

} // namespace

TSpectrumDisplay::TSpectrumDisplay(Settings& settings, QWidget* menuParent)
    : QObject(menuParent), m_settings(settings) {
    SpectrumPopup = new QMenu(menuParent);
    SpectrumPopup->setObjectName(QStringLiteral("SpectrumPopup"));
    m_scopeGroup = new QActionGroup(SpectrumPopup);
    m_scopeGroup->setExclusive(true);
    for (const ScopeItem& it : kScopeItems) {
        QAction* a = SpectrumPopup->addAction(QString::fromLatin1(it.text));
        a->setCheckable(true);
        a->setData(it.tag);
        m_scopeGroup->addAction(a);
        const int tag = it.tag;
        // Each action captures its own tag by value, so the slot does not depend on the loop
        // variable.
        connect(a, &QAction::triggered, this, [this, tag] { SwitchDisplay(tag); });
    }
    SpectrumPopup->addSeparator();
    QMenu* bars = SpectrumPopup->addMenu(QStringLiteral("Bar size"));
    bars->setObjectName(QStringLiteral("BarSizeMenu"));
    m_barGroup = new QActionGroup(bars);
    m_barGroup->setExclusive(true);
    for (const ScopeItem& it : kBarItems) {
        QAction* a = bars->addAction(QString::fromLatin1(it.text));
        a->setCheckable(true);
        a->setData(it.tag);
        m_barGroup->addAction(a);
        const int tag = it.tag;
        connect(a, &QAction::triggered, this, [this, tag] { SetBarSize(tag); });
    }
}

// Detaching here means the refill thread no longer holds a box once this object is gone.
TSpectrumDisplay::~TSpectrumDisplay() { SetChannel(nullptr); }

// A linear search over the group's actions by their data tag; it returns nullptr for a tag that
// has no item.
QAction* TSpectrumDisplay::scopeAction(int tag) const {
    for (QAction* a : m_scopeGroup->actions())
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

QAction* TSpectrumDisplay::barSizeAction(int tag) const {
    for (QAction* a : m_barGroup->actions())
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

QToolButton* TSpectrumDisplay::makeSwitch(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QStringLiteral("Player display settings"));
    b->setText(QStringLiteral("\u25BE"));
    b->setAutoRaise(true);
    b->setFixedWidth(16);
    // A click opens the popup near the cursor rather than under the button.
    connect(b, &QToolButton::clicked, this, [this] { ShowPopup(); });
    return b;
}

QWidget* TSpectrumDisplay::createPanelArea(QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("PLR_SpectrumArea"));
    auto* l = new QHBoxLayout(area);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    PLR_Spectrum = new TSpectrumBox(area);
    PLR_Spectrum->setObjectName(QStringLiteral("PLR_Spectrum"));
    PLR_Spectrum->setFixedHeight(64);
    l->addWidget(PLR_Spectrum, 1);
    // The switch sits beside the box, aligned to its top.
    l->addWidget(makeSwitch(area, "PLR_VUSwitch"), 0, Qt::AlignTop);
    return area;
}

QWidget* TSpectrumDisplay::createBannerArea(QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("BNR_SpectrumArea"));
    auto* l = new QHBoxLayout(area);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    BNR_Spectrum = new TSpectrumBox(area);
    BNR_Spectrum->setObjectName(QStringLiteral("BNR_Spectrum"));
    BNR_Spectrum->setFixedSize(154, 44);
    l->addWidget(BNR_Spectrum);
    l->addWidget(makeSwitch(area, "BNR_VUSwitch"), 0, Qt::AlignTop);
    // The area is kept so applyToChannel can show or hide it as a whole.
    m_bannerArea = area;
    return area;
}

void TSpectrumDisplay::SetMiniPlayer(TSpectrumBox* box, std::function<bool()> visibleAndEnabled,
                                     std::function<void()> turnOff) {
    m_miniBox = box;
    m_miniVisible = std::move(visibleAndEnabled);
    m_miniTurnOff = std::move(turnOff);
}

TSpectrumBox* TSpectrumDisplay::activeBoxWidget() const {
    // m_box is set by applyToChannel; before its first run, or for None, there is no box.
    switch (m_box) {
    case TDisplayBox::MiniPlayer:
        return m_miniBox;
    case TDisplayBox::Banner:
        return BNR_Spectrum;
    case TDisplayBox::Panel:
        return PLR_Spectrum;
    default:
        return nullptr;
    }
}

void TSpectrumDisplay::SetChannel(TcbDSMixerChannel* channel) {
    if (m_channel == channel)
        return;
    if (m_channel && m_channel->Thread()) {
        // The refill thread must let go of the boxes before they can go.
        for (int tries = 0; tries < 20; ++tries)
            if (m_channel->Thread()->SetDisplayTarget(nullptr, 0, 0, 0))
                break;
        m_channel->Thread()->SetDisplayMode(dmOff);
    }
    m_channel = channel;
    if (m_channel)
        applyToChannel();
}

void TSpectrumDisplay::LoadSettings() {
    // The stored bar size is clamped first, so an out-of-range setting still selects a menu item.
    const int bar = ClampBarSize(m_settings.get(keys::SpectrumSize));
    m_barSize = bar;
    if (QAction* a = barSizeAction(bar))
        a->setChecked(true);
    if (m_channel && m_channel->Thread())
        m_channel->Thread()->SetBarSize(bar);
    // SwitchDisplay saves the scope back and applies everything to the channel.
    SwitchDisplay(m_settings.get(keys::AudioScope));
}

void TSpectrumDisplay::SetBarSize(int size) {
    size = ClampBarSize(size);
    m_barSize = size;
    m_settings.set(keys::SpectrumSize, size);
    emit barSizeChanged(size);
    if (QAction* a = barSizeAction(size))
        a->setChecked(true);
    if (m_channel && m_channel->Thread())
        m_channel->Thread()->SetBarSize(size);
}

// The menu opens 110 pixels left of and 10 pixels below the cursor.
void TSpectrumDisplay::ShowPopup() { SpectrumPopup->popup(QCursor::pos() + QPoint(-110, 10)); }

void TSpectrumDisplay::waitForRefill() {
    // Wait for a running refill turn to end, checking every 100 ms, then
    // 100 ms more so that the last frame has been handed over.
    QElapsedTimer t;
    t.start();
    // The wait is bounded at 2 s in 100 ms steps, about 20 of them, so a channel that stays busy
    // does not hold the UI indefinitely.
    while (m_channel->Busy() && t.elapsed() < 2000)
        WaitPumping(100, true);
    WaitPumping(100, true);
}

void TSpectrumDisplay::SwitchDisplay(int audioScope) {
    m_scope = audioScope;
    m_settings.set(keys::AudioScope, audioScope);
    // An unknown scope value is still saved, but the menu shows "None" as checked.
    if (QAction* a = scopeAction(audioScope))
        a->setChecked(true);
    else if (QAction* none = scopeAction(9))
        none->setChecked(true);
    // Picking a scope turns the mini-player off when it is showing and enabled, before the choice
    // is applied.
    if (m_miniTurnOff && m_miniVisible && m_miniVisible())
        m_miniTurnOff();
    applyToChannel();
}

void TSpectrumDisplay::applyToChannel() {
    // The visibility callbacks take precedence. Without them, the banner counts as shown when its
    // area's parent is visible, and the panel when its box's grandparent is not hidden.
    const bool bannerShown = m_bannerVisible ? m_bannerVisible() : (m_bannerArea && m_bannerArea->parentWidget() &&
                                                                     m_bannerArea->parentWidget()->isVisible());
    const bool panelShown =
        m_panelVisible ? m_panelVisible() : (PLR_Spectrum && PLR_Spectrum->parentWidget() &&
                                             PLR_Spectrum->parentWidget()->parentWidget() &&
                                             !PLR_Spectrum->parentWidget()->parentWidget()->isHidden());
    const TScopeChoice choice = ScopeChoice(m_scope, bannerShown);
    const bool miniOn = m_miniBox && m_miniVisible && m_miniVisible();
    // A box counts only when its widget exists; ChooseDisplayBox picks one from the mode and the
    // boxes that are available.
    m_box = ChooseDisplayBox(choice.DisplayMode, miniOn, bannerShown && BNR_Spectrum, panelShown && PLR_Spectrum);
    // With no box to draw into, the mode is forced off so the thread does no display work.
    m_mode = m_box == TDisplayBox::None ? dmOff : choice.DisplayMode;

    // The banner's display area: its width by the choice, hidden with None.
    if (m_bannerArea) {
        m_bannerArea->setVisible(choice.BannerWidth > 0);
        if (BNR_Spectrum && choice.BannerWidth > 0)
            BNR_Spectrum->setFixedWidth(choice.BannerWidth);
    }
    // The LED width is clamped and pushed to every box, including the inactive ones.
    const int led = ClampLedWidth(m_settings.get(keys::VuMeterLedWidth));
    for (TSpectrumBox* b : {PLR_Spectrum.data(), BNR_Spectrum.data(), m_miniBox.data()})
        if (b)
            b->setLedWidth(led);

    if (!m_channel)
        return;
    TcbUpdateChannelThread* thread = m_channel->Thread();
    if (!thread)
        return;
    try {
        // Updates are suppressed and analysis paused while the target changes, so no frame reaches
        // a box in the middle of the switch.
        const bool wasEnabled = m_channel->AnalysisEnabled();
        m_channel->SetUpdatesSuppressed(true);
        m_channel->SetAnalysisEnabled(false);
        waitForRefill();
        TSpectrumBox* box = activeBoxWidget();
        // Only the panel uses the panel colours; the banner and the mini-player share the banner
        // colours.
        const Colors& c = m_box == TDisplayBox::Panel ? m_panelColors : m_bannerColors;
        thread->SetDisplayTarget(box, c.low.rgb(), c.high.rgb(), c.peak.rgb());
        thread->SetDisplayMode(m_mode);
        thread->SetBarSize(m_barSize);
        if (TAnalysis* a = thread->Analysis())
            a->ReinitRequest = true;
        for (TSpectrumBox* b : {PLR_Spectrum.data(), BNR_Spectrum.data(), m_miniBox.data()})
            if (b && b != box)
                b->Finished();
        m_channel->SetUpdatesSuppressed(false);
        // Analysis resumes if it was on before or if the channel is playing.
        m_channel->SetAnalysisEnabled(wasEnabled || m_channel->state() == TcbDSMixerChannel::Playing);
    } catch (...) {
        // Any exception during the switch stops the channel rather than leaving its analysis
        // switched off.
        m_channel->Stop();
    }
}

} // namespace kv::ui
