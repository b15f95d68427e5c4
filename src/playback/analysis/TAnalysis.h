#pragma once

#include "playback/analysis/TDCSpectrum.h"
#include "playback/analysis/TFrameImage.h"

#include <QSize>
#include <QtGui/qrgb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::playback {

// The display modes of the refill thread.
enum TDisplayMode : int {
    dmOff = 0,
    dmVerticalMeters = 1,
    dmHorizontalMeters = 2,
    dmSpectrum = 3,
    dmWaveform = 4,
};

// Where the analyser's frames go: the paint box. Implemented by the window
// (and by tests); every call comes from the refill thread and must neither
// wait nor touch widgets directly.
class TAnalysisTarget {
public:
    virtual ~TAnalysisTarget() = default;
    virtual QSize DisplaySize() const = 0;
    // "VU Meter led width": the LED pitch is this plus one pixel.
    virtual int LedWidth() const = 0;
    virtual QRgb Background() const = 0;
    // The box is being drawn right now (re-initialising waits for a later turn).
    virtual bool Painting() const { return false; }
    // Takes a copy of a finished frame; false when busy (the frame is dropped).
    virtual bool Present(const TFrameImage& frame) = 0;
    // The analysis stopped: show the idle box.
    virtual void Finished() {}
};

// What the window hands the refill thread: the paint box, the three meter
// colours, the display mode and the spectrum bar size.
struct TDisplayConfig {
    std::atomic<TAnalysisTarget*> Target{nullptr};
    std::atomic<int> Mode{dmOff};
    std::atomic<int> BarSize{1}; // 0 small, 1 medium, 2 large
    std::atomic<QRgb> LowColor{qRgb(0x00, 0xc0, 0x00)};
    std::atomic<QRgb> HighColor{qRgb(0xf0, 0xe0, 0x00)};
    std::atomic<QRgb> PeakColor{qRgb(0xf0, 0x20, 0x10)};
};

// The display analyser: draws one frame of level meters, spectrum bars or
// waveform from the audio just played, into an off-screen image that it
// hands to the paint box. Runs on the refill thread; re-initialising builds
// the background (gradient and LED lines) once, each frame then copies it
// and paints the unlit parts in the background colour. Nothing allocates
// per frame.
class TAnalysis {
public:
    TAnalysis(const TDisplayConfig& config, const TSampleLayout& layout, int blockSize = 1024);

    // Sizes the image to the paint box, paints the background, sets up the
    // spectrum and the columns. Does nothing while the box is being drawn
    // (the request stays).
    void Reinitialise(const TSampleLayout& layout, int blockSize = 1024);
    // One frame from `length` bytes of interleaved samples.
    void Analyse(const std::uint8_t* region, std::size_t length);
    // Playback stopped: the box shows idle, a re-initialisation is due.
    void Finish();

    std::atomic<bool> ReinitRequest{false};
    std::atomic<bool> Busy{false};

    // What the last frame computed (for the window's tests and diagnostics).
    const TSampleLayout& Layout() const { return m_layout; }
    int Columns() const { return m_columns; }
    int SamplesPerColumn() const { return m_samplesPerColumn; }
    int BlockSize() const { return m_blockSize; }
    int ChannelCount() const { return m_channelCount; }
    int LevelOffset() const { return m_levelOffset; }
    int Mode() const { return m_mode; }
    int BarCount() const { return m_barCount; }
    int BarWidth() const { return m_barWidth; }
    int BinsPerBar() const { return m_binsPerBar; }
    const std::vector<int>& BarHeights() const { return m_barHeights; }
    // The unlit fraction of each meter (0 … 0.99) in the last frame.
    double Unlit(int channel) const { return m_unlit[channel == 0 ? 0 : 1]; }
    const TFrameImage& Frame() const { return m_frame; }
    const TFrameImage& Background() const { return m_background; }
    const TDCSpectrum& Spectrum() const { return m_spectrum; }
    long Frames() const { return m_frames; }
    long Dropped() const { return m_dropped; }

private:
    void paintBackground();
    void sampleColumns(const std::uint8_t* region, std::size_t frames);
    void drawMeters();
    void drawSpectrum(const std::uint8_t* region, std::size_t frames);
    void drawWaveform();
    void fillRect(int x, int y, int w, int h, QRgb c);
    void vline(int x, int y0, int y1, QRgb c);
    int sample8(const std::uint8_t* p) const;

    const TDisplayConfig& m_config;
    TSampleLayout m_layout;
    int m_levelOffset = 128;
    int m_blockSize = 1024;
    int m_channelCount = 2;
    int m_columns = 0;
    int m_samplesPerColumn = 16;
    int m_mode = dmOff;
    int m_width = 0;
    int m_height = 0;
    QRgb m_bg = qRgb(0, 0, 0);
    TFrameImage m_background;
    TFrameImage m_frame;
    TDCSpectrum m_spectrum;

    // per-frame results
    std::vector<int> m_colHigh[2];
    std::vector<int> m_colLow[2];
    int m_usedColumns = 0;
    int m_high[2] = {128, 128};
    int m_low[2] = {128, 128};
    double m_unlit[2] = {0.99, 0.99};
    int m_binsPerBar = 0;
    int m_barCount = 0;
    int m_barWidth = 0;
    std::vector<int> m_barHeights;
    long m_frames = 0;
    long m_dropped = 0;
};

// The unlit fraction of a meter for the extreme 8-bit values of a frame.
double MeterUnlitFraction(int highest, int lowest);

} // namespace kv::playback
