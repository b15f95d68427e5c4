#pragma once

#include "playback/analysis/TAnalysis.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace kv::ui {

// The player's paint box for the spectrum, waveform and level meters
// (`PLR_Spectrum`, `BNR_Spectrum`). The refill thread hands it finished
// frames; it keeps a copy and repaints on the main thread. A frame that
// arrives while the box is being drawn is dropped, never waited for.
class TSpectrumBox : public QWidget, public kv::playback::TAnalysisTarget {
    Q_OBJECT
public:
    explicit TSpectrumBox(QWidget* parent = nullptr);
    ~TSpectrumBox() override;

    // TAnalysisTarget (any thread)
    QSize DisplaySize() const override;
    int LedWidth() const override { return m_led.load(); }
    QRgb Background() const override { return m_bg.load(); }
    bool Painting() const override { return m_painting.load(); }
    bool Present(const playback::TFrameImage& frame) override;
    void Finished() override;

    // The box's tag: "VU Meter led width".
    void setLedWidth(int width);
    void setBackground(const QColor& color);
    // The frame shown now (null while idle).
    QImage currentFrame() const;
    bool hasFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<int> m_led{5};
    std::atomic<QRgb> m_bg{qRgb(0x10, 0x18, 0x20)};
    std::atomic<bool> m_painting{false};
    std::atomic<bool> m_updateQueued{false};
    mutable std::mutex m_lock; // the canvas
    QImage m_image;
    bool m_hasFrame = false;
};

} // namespace kv::ui
