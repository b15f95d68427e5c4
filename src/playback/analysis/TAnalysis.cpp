/*
 * Renders each block of played audio as one display frame on the refill thread. Reinitialise sizes
 * a background and a frame image to the paint box and paints the gradient with LED lines once.
 * Analyse then copies that background into the frame and covers the unlit parts of meters or
 * spectrum bars in the background colour; for the waveform it clears the frame and draws
 * per-column level lines instead. It hands the result to the target. sampleColumns reduces samples
 * to 8-bit levels centred on 128 for both meters and waveform. Busy drops overlapping calls, and
 * ReinitRequest defers rebuilds to the next Analyse.
 */
#include "playback/analysis/TAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::playback {

namespace {

// Clears the busy flag whenever Analyse leaves, including an early return from inside its try
// block.
struct BusyFlag {
    std::atomic<bool>& flag;
    ~BusyFlag() { flag = false; }
};

// Linear blend per colour channel with rounding: t 0 gives a, t 1 gives b, and black to white at t
// 0.5 gives 128 from 127.5.
QRgb mix(QRgb a, QRgb b, double t) {
    const auto ch = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return qRgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
}

// Three-colour gradient: `from` at 0, `mid` at 0.5, `to` at 1.
QRgb gradient(QRgb from, QRgb mid, QRgb to, double t) {
    // Each half of t is stretched to 0..1, so t 0.25 lies halfway between from and mid, and t 0.75
    // halfway between mid and to.
    return t < 0.5 ? mix(from, mid, t * 2.0) : mix(mid, to, t * 2.0 - 1.0);
}

} // namespace

// Takes whichever extreme lies farther from the 128 centre, takes the square root of its distance
// over 128, and scales the remainder by 1.1111, so levels below about 0.1 all show as 0.99.
// Example: 200 and 60 give distance 72, level sqrt(0.5625) = 0.75 and unlit 0.25 × 1.1111 ≈ 0.278.
// Silence (128, 128) gives 1.1111, capped to 0.99, and 0 or 256 give 0.
double MeterUnlitFraction(int highest, int lowest) {
    const int dh = std::abs(highest - 128);
    const int dl = std::abs(lowest - 128);
    const int extreme = dl > dh ? lowest : highest;
    const double level = std::sqrt(std::abs(extreme - 128) / 128.0);
    double u = (1.0 - level) * 1.1111;
    if (u >= 1.0)
        u = 0.99;
    if (u < 0.0)
        u = 0.0;
    return u;
}

TAnalysis::TAnalysis(const TDisplayConfig& config, const TSampleLayout& layout, int blockSize) : m_config(config) {
    Reinitialise(layout, blockSize);
}

void TAnalysis::Reinitialise(const TSampleLayout& layout, int blockSize) {
    TAnalysisTarget* target = m_config.Target.load();
    // While the box is being drawn the rebuild is only requested. Analyse sees the flag and tries
    // again on its next call, and the old sizes stay in use meanwhile.
    if (target && target->Painting()) {
        ReinitRequest = true;
        return;
    }
    m_layout = layout;
    // Unsigned 8-bit samples are already 0..255. The other integer formats read a signed top byte
    // (-128..127), which the 128 offset moves to 0..255 with silence at 128.
    m_levelOffset = layout.bits == 8 && !layout.isFloat ? 0 : 128;
    // Anything other than mono is read as two channels; further channels in a frame are stepped
    // over by the frame stride in sampleColumns.
    m_channelCount = layout.channels == 1 ? 1 : 2;
    m_blockSize = blockSize > 0 ? blockSize : 1024;
    m_mode = m_config.Mode.load();
    const QSize size = target ? target->DisplaySize() : QSize();
    m_width = std::max(0, size.width());
    m_height = std::max(0, size.height());
    m_columns = m_width;
    // One column per pixel, each covering blockSize / width frames but at least 1: 1024 frames on
    // a 282-pixel box gives 3 frames per column. With no width it falls back to 16.
    m_samplesPerColumn = m_width > 0 ? std::max(1, m_blockSize / m_width) : 16;
    m_bg = target ? target->Background() : qRgb(0, 0, 0);
    // Both images are reallocated together and only when the size changes, so rebuilds at the same
    // size reuse their memory.
    if (m_background.size() != QSize(m_width, m_height)) {
        m_background = TFrameImage(m_width, m_height);
        m_frame = TFrameImage(m_width, m_height);
    }
    for (int c = 0; c < 2; ++c) {
        // Each channel gets at least one entry, filled with the 128 centre, so a box without
        // columns still reads as silence.
        m_colHigh[c].assign(static_cast<std::size_t>(std::max(1, m_columns)), 128);
        m_colLow[c].assign(static_cast<std::size_t>(std::max(1, m_columns)), 128);
    }
    // Indexed by bar number in drawSpectrum, which groups at least 4 bins per bar.
    m_barHeights.assign(512, 0);
    m_spectrum.MixChannels = true;
    m_spectrum.SampleSkip = 1;
    m_spectrum.SetFFTSize(1024);
    m_spectrum.PreEmphasis = 90;
    m_spectrum.PreEmphasisEnabled = true;
    m_spectrum.Window = TSpectrumWindow::Rectangular;
    m_spectrum.Logarithmic = true;
    m_spectrum.Minimum = 0;
    // drawSpectrum takes the square root of averaged bins, so height squared corresponds to a
    // full-height bar: for a 40-pixel box, 1600 maps to 40, then is clamped to 39.
    m_spectrum.Maximum = static_cast<double>(m_height) * m_height;
    paintBackground();
    // The frame starts as a plain copy of the background; both were created at the same size.
    if (!m_frame.isNull())
        std::memcpy(m_frame.bits(), m_background.constBits(), m_background.sizeInBytes());
    // Cleared only after the whole rebuild has run.
    ReinitRequest = false;
}

void TAnalysis::paintBackground() {
    if (m_background.isNull())
        return;
    TAnalysisTarget* target = m_config.Target.load();
    // The LED pitch is the width plus one, so with width 5 every sixth row or column (5, 11, 17,
    // …) stays in the background colour as a dark line.
    const int led = std::max(1, target ? target->LedWidth() : 5);
    const QRgb low = m_config.LowColor.load();
    const QRgb high = m_config.HighColor.load();
    const QRgb peak = m_config.PeakColor.load();
    const int w = m_width;
    const int h = m_height;
    // Horizontal meters fill left to right, so their gradient runs along x. All other modes get a
    // vertical gradient with peak at the top.
    if (m_mode == dmHorizontalMeters) {
        // Low at the left through high to peak at the right; LED lines across.
        for (int x = 0; x < w; ++x) {
            const bool line = (x + 1) % (led + 1) == 0;
            // t runs from 0 at the first pixel to 1 at the last; a one-pixel box uses 0 rather
            // than dividing by zero.
            const QRgb c = line ? m_bg : gradient(low, high, peak, w > 1 ? x / double(w - 1) : 0.0);
            for (int y = 0; y < h; ++y)
                m_background.scanLine(y)[x] = c;
        }
    } else {
        // Peak at the top through high to low at the bottom.
        for (int y = 0; y < h; ++y) {
            const bool line = (y + 1) % (led + 1) == 0;
            const QRgb c = line ? m_bg : gradient(peak, high, low, h > 1 ? y / double(h - 1) : 0.0);
            auto* row = m_background.scanLine(y);
            std::fill(row, row + w, c);
        }
    }
}

// Reduces one sample to an 8-bit level centred on 128 by keeping the last byte of each sample as
// its top byte. Float samples are clamped to ±2 and scaled by 128, so full scale ±1.0 gives
// 0..256; NaN or infinity read as silence.
int TAnalysis::sample8(const std::uint8_t* p) const {
    if (m_layout.isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        if (!std::isfinite(f))
            return 128;
        // For example, 0.5f gives 64 + 128 = 192.
        return static_cast<int>(std::lround(std::clamp(f, -2.0f, 2.0f) * 128.0f)) + 128;
    }
    switch (m_layout.bits) {
    case 8:
        return p[0] + m_levelOffset;
    case 16:
        return static_cast<std::int8_t>(p[1]) + m_levelOffset;
    case 24:
        return static_cast<std::int8_t>(p[2]) + m_levelOffset;
    case 32:
        return static_cast<std::int8_t>(p[3]) + m_levelOffset;
    default:
        // Bit depths not listed read as silence.
        return 128;
    }
}

// Walks the block in runs of samplesPerColumn frames, one run per column, recording each channel's
// lowest and highest level per column and over the whole block. It stops at the last column or the
// last frame, whichever comes first. With 1024 frames, 282 columns and 3 frames per column, only
// the first 846 frames are read.
void TAnalysis::sampleColumns(const std::uint8_t* region, std::size_t frames) {
    const int align = m_layout.blockAlign();
    const int bytes = m_layout.bits / 8;
    for (int c = 0; c < 2; ++c) {
        // Sentinels outside the 0..255 range, replaced by 128 below when no frame was read.
        m_high[c] = -1;
        m_low[c] = 1 << 30;
    }
    m_usedColumns = 0;
    const std::size_t spc = static_cast<std::size_t>(std::max(1, m_samplesPerColumn));
    const int columns = std::max(1, m_columns);
    std::size_t start = 0;
    for (int col = 0; col < columns && start < frames; ++col, start += spc) {
        // The last run is shorter when the frames end mid-column.
        const std::size_t n = std::min(spc, frames - start);
        for (int c = 0; c < m_channelCount; ++c) {
            int hi = -1, lo = 1 << 30;
            // Frame start times the stride, plus the channel's byte offset within the interleaved
            // frame.
            const std::uint8_t* p = region + start * static_cast<std::size_t>(align) + static_cast<std::size_t>(c * bytes);
            for (std::size_t i = 0; i < n; ++i, p += align) {
                const int v = sample8(p);
                hi = std::max(hi, v);
                lo = std::min(lo, v);
            }
            m_colHigh[c][static_cast<std::size_t>(col)] = hi;
            m_colLow[c][static_cast<std::size_t>(col)] = lo;
            m_high[c] = std::max(m_high[c], hi);
            m_low[c] = std::min(m_low[c], lo);
        }
        ++m_usedColumns;
    }
    for (int c = 0; c < m_channelCount; ++c)
        if (m_high[c] < 0) {
            m_high[c] = 128;
            m_low[c] = 128;
        }
    if (m_channelCount == 1) {
        // A mono file drives both meters.
        m_high[1] = m_high[0];
        m_low[1] = m_low[0];
        // Both channels' vectors were sized equally in Reinitialise, so copying into channel 1
        // stays in range.
        std::copy(m_colHigh[0].begin(), m_colHigh[0].end(), m_colHigh[1].begin());
        std::copy(m_colLow[0].begin(), m_colLow[0].end(), m_colLow[1].begin());
    }
}

// Clips the rectangle to the image; a zero or negative width or height draws nothing.
void TAnalysis::fillRect(int x, int y, int w, int h, QRgb c) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(m_width, x + w), y1 = std::min(m_height, y + h);
    for (int yy = y0; yy < y1; ++yy) {
        auto* row = m_frame.scanLine(yy);
        std::fill(row + x0, row + std::max(x0, x1), c);
    }
}

// A column outside the image is ignored; the ends may come in either order and are clipped to the
// rows.
void TAnalysis::vline(int x, int y0, int y1, QRgb c) {
    if (x < 0 || x >= m_width)
        return;
    if (y0 > y1)
        std::swap(y0, y1);
    y0 = std::max(0, y0);
    y1 = std::min(m_height - 1, y1);
    for (int y = y0; y <= y1; ++y)
        m_frame.scanLine(y)[x] = c;
}

void TAnalysis::drawMeters() {
    for (int c = 0; c < 2; ++c)
        m_unlit[c] = MeterUnlitFraction(m_high[c], m_low[c]);
    // Vertical meters sit side by side with a 2-pixel dark gap, covered from the top by their
    // unlit fraction. A 20-pixel width gives bars 9 wide at x 0 and 11.
    if (m_mode == dmVerticalMeters) {
        const int bar = std::max(0, (m_width - 2) / 2);
        for (int c = 0; c < 2; ++c) {
            const int x = c == 0 ? 0 : bar + 2;
            const int w = c == 0 ? bar : m_width - (bar + 2);
            fillRect(x, 0, w, static_cast<int>(m_height * m_unlit[c]), m_bg);
        }
        // The middle gap is painted over whatever gradient lay there.
        fillRect(bar, 0, 2, m_height, m_bg);
    } else {
        const int bar = std::max(0, (m_height - 2) / 2);
        for (int c = 0; c < 2; ++c) {
            const int y = c == 0 ? 0 : bar + 2;
            const int h = c == 0 ? bar : m_height - (bar + 2);
            // Start of the unlit part, covered to the right edge: width 100 with unlit 0.25 covers
            // x 75..99.
            const int from = static_cast<int>(m_width * (1.0 - m_unlit[c]));
            fillRect(from, y, m_width - from, h, m_bg);
        }
        fillRect(0, bar, m_width, 2, m_bg);
    }
}

// Averages the spectrum values in groups of bins, turns each group into a bar height by square
// root, and draws by covering each column above its bar.
void TAnalysis::drawSpectrum(const std::uint8_t* region, std::size_t frames) {
    m_spectrum.Process(region, frames, m_layout);
    const std::vector<int>& values = m_spectrum.Values();
    const int bins = static_cast<int>(values.size()); // 512
    // Bins per bar are 4, 8 or 12 for bar sizes 0, 1 and 2, doubled on boxes under 256 pixels.
    // Size 1 on a 282-wide box gives 8 bins, 512 / 8 = 64 bars and 282 / 64 = 4 pixels per bar.
    int c = (std::clamp(m_config.BarSize.load(), 0, 2) + 1) * 4;
    if (m_width < 256)
        c *= 2;
    m_binsPerBar = c;
    m_barCount = bins / c;
    m_barWidth = m_barCount > 0 ? m_width / m_barCount : 0;
    for (int k = 0; k < m_barCount; ++k) {
        long long sum = 0;
        for (int i = 0; i < c; ++i)
            sum += values[static_cast<std::size_t>(c * k + i)];
        // (2 + sum) / c is integer division. The height is then kept between 2 and height − 1
        // pixels, so a bar never fills the whole box.
        int h = static_cast<int>(std::lround(std::sqrt(static_cast<double>((2 + sum) / c))));
        h = std::min(std::max(h, 2), m_height - 1);
        m_barHeights[static_cast<std::size_t>(k)] = h;
    }
    // Each bar is b pixels with a one-pixel gap after it; the gaps and the
    // area right of the last bar stay dark.
    const int pitch = m_barWidth + 1;
    // Columns in a gap or past the last bar are covered over the full height; inside a bar, only
    // the part above its height is covered.
    for (int x = 0; x < m_width; ++x) {
        const int k = x / pitch;
        const bool inBar = m_barWidth > 0 && k < m_barCount && x % pitch < m_barWidth;
        const int unlit = inBar ? m_height - m_barHeights[static_cast<std::size_t>(k)] : m_height;
        for (int y = 0; y < unlit; ++y)
            m_frame.scanLine(y)[x] = m_bg;
    }
}

// Draws from the column levels without the background: level 255 maps to the top row and 0 near
// the bottom, scaled by height / 256. Channel 1 goes one pixel left of channel 0 in a lighter
// grey, and a white pixel sits one row above channel 0's peak at that same left column. At column
// 0 those left-hand lines fall outside and vline drops them.
void TAnalysis::drawWaveform() {
    m_frame.fill(m_bg);
    const double scale = m_height / 256.0;
    const auto y = [&](int v) { return static_cast<int>((255 - std::clamp(v, 0, 255)) * scale); };
    for (int i = 0; i < m_usedColumns && i < m_width; ++i) {
        const auto col = static_cast<std::size_t>(i);
        vline(i, y(m_colHigh[0][col]), y(m_colLow[0][col]), qRgb(0x80, 0x80, 0x80));
        vline(i - 1, y(m_colHigh[1][col]), y(m_colLow[1][col]), qRgb(0xc0, 0xc0, 0xc0));
        const int top = y(m_colHigh[0][col]) - 1;
        vline(i - 1, top, top, qRgb(0xff, 0xff, 0xff));
    }
}

void TAnalysis::Analyse(const std::uint8_t* region, std::size_t length) {
    // A call that arrives while another is still running is counted as dropped instead of waiting.
    if (Busy.exchange(true)) {
        ++m_dropped;
        return;
    }
    BusyFlag busy{Busy};
    try {
        TAnalysisTarget* target = m_config.Target.load();
        if (!target)
            return;
        // Mode and box size are polled on every block, so window changes take effect on the next
        // frame.
        if (ReinitRequest || m_config.Mode.load() != m_mode || target->DisplaySize() != QSize(m_width, m_height))
            Reinitialise(m_layout, m_blockSize);
        // A request still set here means the box was being painted, so this block is skipped.
        if (ReinitRequest || m_mode == dmOff || m_frame.isNull() || !region)
            return;
        const int align = m_layout.blockAlign();
        if (align <= 0)
            return;
        // Whole frames only; a trailing partial frame is ignored.
        const std::size_t frames = length / static_cast<std::size_t>(align);
        // The waveform clears its frame itself, so only the other modes start from the background
        // copy.
        if (m_mode == dmWaveform) {
            sampleColumns(region, frames);
            drawWaveform();
        } else {
            std::memcpy(m_frame.bits(), m_background.constBits(), m_background.sizeInBytes());
            if (m_mode == dmSpectrum) {
                drawSpectrum(region, frames);
            } else {
                sampleColumns(region, frames);
                drawMeters();
            }
        }
        ++m_frames;
        // A rendered frame counts even when the target refuses it; the refusal also counts as
        // dropped.
        if (!target->Present(m_frame))
            ++m_dropped;
    } catch (...) {
        // Any failure forces a full rebuild on the next block rather than drawing with the current
        // sizes.
        ReinitRequest = true;
    }
}

// The target shows its idle box, and the next Analyse rebuilds from the box's current size.
void TAnalysis::Finish() {
    if (TAnalysisTarget* target = m_config.Target.load())
        target->Finished();
    ReinitRequest = true;
}

} // namespace kv::playback
