#pragma once

#include "playback/analysis/DisplaySwitch.h"
#include "ui/analysis/TSpectrumBox.h"

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;
class QWidget;

namespace kv {
class Settings;
}
namespace kv::playback {
class TcbDSMixerChannel;
}

namespace kv::ui {


// The player's display: the paint boxes of the player panel and the banner,
// the display menu `SpectrumPopup` with "Bar size", and the switch between
// spectrum, waveform, level meters and none on the channel's refill thread.
class TSpectrumDisplay : public QObject {
    Q_OBJECT
public:
    struct Colors {
        QColor low{0x00, 0xc0, 0x00};
        QColor high{0xf0, 0xe0, 0x00};
        QColor peak{0xf0, 0x20, 0x10};
    };

    TSpectrumDisplay(Settings& settings, QWidget* menuParent);
    ~TSpectrumDisplay() override;

    // The panel's area: `PLR_Spectrum` with its switch button `PLR_VUSwitch`.
    QWidget* createPanelArea(QWidget* parent);
    // The banner's area: `BNR_Spectrum` with `BNR_VUSwitch`.
    QWidget* createBannerArea(QWidget* parent);
    TSpectrumBox* panelBox() const { return PLR_Spectrum; }
    TSpectrumBox* bannerBox() const { return BNR_Spectrum; }
    QMenu* popup() const { return SpectrumPopup; }
    QAction* scopeAction(int tag) const;
    QAction* barSizeAction(int tag) const;

    // The channel whose refill thread draws (null detaches; call before the
    // channel goes away).
    void SetChannel(kv::playback::TcbDSMixerChannel* channel);
    kv::playback::TcbDSMixerChannel* channel() const { return m_channel; }
    // Whether the banner and panel are shown (default: their widgets' visibility).
    void SetBannerVisible(std::function<bool()> fn) { m_bannerVisible = std::move(fn); }
    void SetPanelVisible(std::function<bool()> fn) { m_panelVisible = std::move(fn); }
    // The mini player's box and whether it is visible with its display on.
    void SetMiniPlayer(TSpectrumBox* box, std::function<bool()> visibleAndEnabled, std::function<void()> turnOff);
    void SetPanelColors(const Colors& c) { m_panelColors = c; }
    void SetBannerColors(const Colors& c) { m_bannerColors = c; }

    // Reads "Audio Scope" and "Spectrum size" and switches to them.
    void LoadSettings();
    // The menu's switch: stores "Audio Scope" and moves the display.
    void SwitchDisplay(int audioScope);
    // "Bar size": stored as "Spectrum size", applied at once.
    void SetBarSize(int size);
    // Opens the menu 110 pixels left of and 10 below the cursor.
    void ShowPopup();

    int audioScope() const { return m_scope; }
    int barSize() const { return m_barSize; }
    int displayMode() const { return m_mode; }
    kv::playback::TDisplayBox activeBox() const { return m_box; }
    TSpectrumBox* activeBoxWidget() const;

signals:
    void barSizeChanged(int size);

private:
    QToolButton* makeSwitch(QWidget* parent, const char* name);
    void applyToChannel();
    void waitForRefill();

    Settings& m_settings;
    QMenu* SpectrumPopup = nullptr;
    QActionGroup* m_scopeGroup = nullptr;
    QActionGroup* m_barGroup = nullptr;
    QPointer<TSpectrumBox> PLR_Spectrum;
    QPointer<TSpectrumBox> BNR_Spectrum;
    QPointer<QWidget> m_bannerArea;
    QPointer<TSpectrumBox> m_miniBox;
    std::function<bool()> m_miniVisible;
    std::function<void()> m_miniTurnOff;
    std::function<bool()> m_bannerVisible;
    std::function<bool()> m_panelVisible;
    kv::playback::TcbDSMixerChannel* m_channel = nullptr;
    Colors m_panelColors;
    Colors m_bannerColors;
    int m_scope = 2;
    int m_barSize = 1;
    int m_mode = 0;
    kv::playback::TDisplayBox m_box = kv::playback::TDisplayBox::None;
};

} // namespace kv::ui
