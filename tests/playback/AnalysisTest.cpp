// The display analyser: level meters, the spectrum with its FFT and bars,
// the waveform, and how the channel's refill turns feed it by display mode.
#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "playback/AudioLibrary.h"
#include "playback/analysis/DisplaySwitch.h"
#include "playback/analysis/TAnalysis.h"
#include "playback/analysis/TDCFFT.h"
#include "playback/analysis/TDCSpectrum.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/TcbUpdateChannelThread.h"
#include "playback/output/NullOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>

using namespace kv::playback;

namespace {

// FakeBox returns this colour as its background. A pixel equal to it counts as unlit in the checks
// below.
constexpr QRgb kBg = 0xff101820;

// A paint box that keeps the frames it is handed.
class FakeBox : public TAnalysisTarget {
public:
    // Present and lastFrame take the same lock, and the counters are atomic, so the box can be
    // read while frames are handed over on another thread.
    FakeBox(int w, int h, int led = 5) : size(w, h), led(led) {}
    QSize DisplaySize() const override { return size; }
    int LedWidth() const override { return led; }
    QRgb Background() const override { return kBg; }
    // The lifecycle test sets painting to hold back re-initialisation.
    bool Painting() const override { return painting; }
    bool Present(const TFrameImage& frame) override {
        std::lock_guard<std::mutex> g(lock);
        last = frame;
        ++presented;
        return true;
    }
    void Finished() override { ++finished; }
    TFrameImage lastFrame() {
        std::lock_guard<std::mutex> g(lock);
        return last;
    }

    QSize size;
    int led;
    bool painting = false;
    std::mutex lock;
    TFrameImage last;
    std::atomic<int> presented{0};
    std::atomic<int> finished{0};
};

// Interleaved 16-bit frames, every sample the same value.
std::vector<std::uint8_t> constant16(int frames, int channels, std::int16_t v) {
    // Size is frames × channels × 2 bytes, and v is copied into each slot in host byte order; for
    // example, 1024 stereo frames give 4096 bytes.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frames * channels * 2));
    for (std::size_t i = 0; i < out.size(); i += 2)
        std::memcpy(&out[i], &v, 2);
    return out;
}

// Every channel of a frame gets the same rounded sample, so left and right are equal. For example,
// 1000 Hz at 44100 gives about 44.1 frames per cycle.
std::vector<std::uint8_t> sine16(int frames, double hz, double amplitude, int rate = 44100, int channels = 2) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frames * channels * 2));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (int c = 0; c < channels; ++c)
            std::memcpy(&out[static_cast<std::size_t>((i * channels + c) * 2)], &v, 2);
    }
    return out;
}

// The box is declared before the analyser, so it is built first and destroyed after the analyser
// that points at it.
struct Display {
    TDisplayConfig config;
    FakeBox box;
    std::unique_ptr<TAnalysis> analysis;
    Display(int mode, int w, int h, TSampleLayout layout = {16, false, 2}, int barSize = 1) : box(w, h) {
        config.Target = &box;
        config.Mode = mode;
        config.BarSize = barSize;
        analysis = std::make_unique<TAnalysis>(config, layout, 1024);
    }
    // Reads the analyser's own frame, not the copy the box was handed.
    bool unlitAt(int x, int y) const { return analysis->Frame().pixel(x, y) == kBg; }
};

} // namespace

// Each expected value is (1 − √(d/128)) × 1.1111, where d is the larger distance of high or low
// from 128. For example, {160, 120} has distances 32 and 8, so 32 is used, and {130, 60} uses 68.
// Results are held to 0…0.99.
TEST(AnalysisMeters, UnlitFractionFollowsTheExtremeFartherFromTheMiddle) {
    struct Case {
        int high, low;
        double unlit;
    } cases[] = {
        {128, 128, 0.99},                            // silence lights 1 %
        {255, 0, 0.0},                               // full scale both ways
        {128, 0, 0.0},                               // the lowest is farther
        {160, 120, (1 - std::sqrt(32 / 128.0)) * 1.1111},
        {130, 60, (1 - std::sqrt(68 / 128.0)) * 1.1111},
        {129, 128, 0.99}, // 1.0129 is held at 0.99
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MeterUnlitFraction(c.high, c.low), c.unlit, 1e-9) << c.high << " " << c.low;
}

TEST(AnalysisMeters, SilenceAndFullScaleForEverySampleType) {
    struct Case {
        const char* name;
        TSampleLayout layout;
        std::vector<std::uint8_t> data;
        double unlit;
    };
    // The buffers hold 1024 stereo frames, at 8 bytes per frame for floats and 2 for unsigned
    // 8-bit. Unsigned 8-bit silence is 128, and 0 is its full-scale extreme.
    std::vector<std::uint8_t> f32Silence(1024 * 8, 0), f32Full(1024 * 8), u8Silence(1024 * 2, 128), u8Full(1024 * 2, 0);
    for (std::size_t i = 0; i < f32Full.size(); i += 4) {
        // i / 8 is the frame index, so even frames hold −1 and odd frames +1 on both channels.
        const float v = (i / 8) % 2 ? 1.0f : -1.0f;
        std::memcpy(&f32Full[i], &v, 4);
    }
    const Case cases[] = {
        {"s16 silence", {16, false, 2}, constant16(1024, 2, 0), 0.99},
        {"s16 full negative", {16, false, 2}, constant16(1024, 2, -32768), 0.0},
        {"f32 silence", {32, true, 2}, f32Silence, 0.99},
        {"f32 full", {32, true, 2}, f32Full, 0.0},
        {"u8 silence", {8, false, 2}, u8Silence, 0.99},
        {"u8 full", {8, false, 2}, u8Full, 0.0},
    };
    for (const Case& c : cases) {
        // Every layout is drawn in both meter orientations. A single Analyse call must present
        // exactly one frame.
        for (int mode : {dmVerticalMeters, dmHorizontalMeters}) {
            Display d(mode, 60, 40, c.layout);
            d.analysis->Analyse(c.data.data(), c.data.size());
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            ASSERT_EQ(d.box.presented, 1);
            EXPECT_NEAR(d.analysis->Unlit(0), c.unlit, 1e-9);
            EXPECT_NEAR(d.analysis->Unlit(1), c.unlit, 1e-9);
            const TFrameImage f = d.box.lastFrame();
            if (mode == dmVerticalMeters) {
                // Bars of 29 pixels: columns 0-28 and 31-59; 29-30 the gap.
                const int unlitRows = static_cast<int>(40 * c.unlit);
                for (int x : {0, 28, 31, 59}) {
                    EXPECT_EQ(f.pixel(x, 0) == kBg, unlitRows > 0) << x;
                    // The bottom row is lit in both cases (not an LED line: 40 % 6 != 0).
                    EXPECT_NE(f.pixel(x, 39), kBg) << x;
                    if (unlitRows > 0) {
                        EXPECT_EQ(f.pixel(x, unlitRows - 1), kBg) << x;
                    }
                }
                EXPECT_EQ(f.pixel(29, 39), kBg);
                EXPECT_EQ(f.pixel(30, 39), kBg);
            } else {
                // Bars of 19 rows: 0-18 and 21-39; unlit from 60 × (1 − u)
                // to the right (silence in 60 pixels: from 0).
                const int from = static_cast<int>(60 * (1.0 - c.unlit));
                for (int y : {0, 18, 21, 39}) {
                    EXPECT_EQ(f.pixel(0, y) == kBg, from == 0) << y;
                    EXPECT_EQ(f.pixel(58, y) == kBg, from <= 58) << y; // column 59 is an LED line
                    if (from < 60) {
                        EXPECT_EQ(f.pixel(from, y), kBg) << y;
                    }
                }
                EXPECT_EQ(f.pixel(0, 19), kBg);
                EXPECT_EQ(f.pixel(0, 20), kBg);
            }
        }
    }
}

TEST(AnalysisMeters, MonoDrivesBothMetersAndStereoKeepsThemApart) {
    {
        // A single full-scale channel must light both meters.
        Display d(dmVerticalMeters, 40, 30, {16, false, 1});
        const auto loud = constant16(1024, 1, -32768);
        d.analysis->Analyse(loud.data(), loud.size());
        EXPECT_EQ(d.analysis->ChannelCount(), 1);
        EXPECT_DOUBLE_EQ(d.analysis->Unlit(0), 0.0);
        EXPECT_DOUBLE_EQ(d.analysis->Unlit(1), 0.0);
    }
    {
        // Left full scale, right silent.
        Display d(dmHorizontalMeters, 200, 30, {16, false, 2});
        // Each 4-byte frame gets −32768 in its first two bytes (left) and zero in the right
        // channel.
        std::vector<std::uint8_t> data(1024 * 4, 0);
        const std::int16_t v = -32768;
        for (std::size_t i = 0; i < data.size(); i += 4)
            std::memcpy(&data[i], &v, 2);
        d.analysis->Analyse(data.data(), data.size());
        EXPECT_DOUBLE_EQ(d.analysis->Unlit(0), 0.0);
        EXPECT_DOUBLE_EQ(d.analysis->Unlit(1), 0.99);
        EXPECT_NE(d.analysis->Frame().pixel(198, 3), kBg); // not an LED line (199 % 6 != 0)
        EXPECT_TRUE(d.unlitAt(198, 25));
        EXPECT_TRUE(d.unlitAt(2, 25));
        // 200 × (1 − 0.99) = 2 columns stay lit, so columns 0 and 1 are lit and column 2 is dark.
        EXPECT_FALSE(d.unlitAt(0, 25)); // 1 % of 200 pixels stays lit
        EXPECT_FALSE(d.unlitAt(1, 25));
    }
}

TEST(AnalysisMeters, BackgroundGradientRunsFromPeakToLowWithLedLines) {
    Display d(dmVerticalMeters, 20, 45);
    // LED width changes after construction, so Reinitialise is needed to rebuild the background
    // with the new pitch.
    d.box.led = 3; // pitch 4: rows 3, 7, 11 … are lines
    d.analysis->Reinitialise({16, false, 2});
    const TFrameImage& bg = d.analysis->Background();
    EXPECT_EQ(bg.pixel(5, 0), d.config.PeakColor.load());
    EXPECT_EQ(bg.pixel(5, 44), d.config.LowColor.load());
    EXPECT_EQ(bg.pixel(5, 22), d.config.HighColor.load());
    for (int y = 0; y < 45; ++y)
        EXPECT_EQ(bg.pixel(5, y) == kBg, (y + 1) % 4 == 0) << y;

    // Horizontal meters run from the low colour at the left to the peak colour at the right, with
    // the default LED pitch of 6.
    Display h(dmHorizontalMeters, 47, 20);
    const TFrameImage& hb = h.analysis->Background();
    EXPECT_EQ(hb.pixel(0, 3), h.config.LowColor.load());
    EXPECT_EQ(hb.pixel(46, 3), h.config.PeakColor.load());
    EXPECT_EQ(hb.pixel(5, 3), kBg); // LED width 5: columns 5, 11, 17 …
    EXPECT_EQ(hb.pixel(11, 3), kBg);
}

// Each FFT result is checked against a direct sum at every (n/16)-th bin. Taking j × k modulo n
// keeps each angle within one turn.
TEST(AnalysisSpectrum, FftMatchesADirectTransform) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (std::size_t n : {2u, 8u, 64u, 1024u}) {
        std::vector<std::complex<double>> x(n), y(n);
        for (auto& v : x)
            v = {dist(rng), dist(rng)};
        y = x;
        TDCFFT fft(n);
        ASSERT_EQ(fft.Size(), n);
        fft.Transform(y.data());
        for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 16)) {
            std::complex<double> sum;
            for (std::size_t j = 0; j < n; ++j)
                sum += x[j] * std::polar(1.0, -2 * std::numbers::pi * double(j * k % n) / double(n));
            EXPECT_NEAR(std::abs(sum - y[k]), 0.0, 1e-9) << n << " " << k;
        }
    }
    EXPECT_EQ(TDCFFT(1000).Size(), 1024u); // not a power of two
    // A requested size above 1024 also gives 1024.
    EXPECT_EQ(TDCFFT(16384).Size(), 1024u);
}

TEST(AnalysisSpectrum, ScaleFactorsPerSize) {
    // Each pair gives an FFT size and the factor ScaleFactor must return for it.
    const std::pair<std::size_t, double> table[] = {{2, 11}, {4, 10}, {256, 4}, {512, 3.2}, {1024, 2.4},
                                                    {2048, 1.5}, {4096, 1.2}, {8192, 1.0}};
    for (auto [size, f] : table)
        EXPECT_DOUBLE_EQ(TDCSpectrum::ScaleFactor(size), f) << size;
}

// Process returns how many frames it used: half those given, at most 512. For example, 2000 gives
// 512 and 300 gives 150.
TEST(AnalysisSpectrum, UsesHalfTheFramesAtMost512WithPreEmphasis) {
    TDCSpectrum s;
    s.Maximum = 3600;
    // A single impulse at frame 0: with pre-emphasis the input is 1000, -900.
    std::vector<std::uint8_t> data = constant16(2000, 2, 0);
    const std::int16_t v = 1000;
    std::memcpy(&data[0], &v, 2);
    std::memcpy(&data[2], &v, 2);
    EXPECT_EQ(s.Process(data.data(), 2000, {16, false, 2}), 512u);
    EXPECT_EQ(s.Process(data.data(), 300, {16, false, 2}), 150u);
    // |1000 - 900 e^{-iw}| at w = 0 and at w = pi (bin 512 is not kept; bin 511 is close).
    EXPECT_EQ(s.Magnitudes()[0], 100);
    EXPECT_NEAR(s.Magnitudes()[511], 1900, 1);
    // Without pre-emphasis a lone impulse of 1000 has the flat magnitude 1000 in every bin.
    s.PreEmphasisEnabled = false;
    s.Process(data.data(), 300, {16, false, 2});
    EXPECT_EQ(s.Magnitudes()[0], 1000);
    EXPECT_EQ(s.Magnitudes()[300], 1000);
}

// Worked case: the magnitude is 400 × 512 = 204800. Then t = 204800 × 2.4 − 50000 = 441520, lin =
// 900 × 441520 / 700000 ≈ 567.67, the logarithmic value is √(900 × 567.67) ≈ 714.8, rounded to
// 715, and the linear value is 568.
TEST(AnalysisSpectrum, ValuesFollowTheScale) {
    TDCSpectrum s;
    s.Maximum = 900; // a 30-pixel box
    s.PreEmphasisEnabled = false;
    // A constant of 400 over 512 frames: bin 0 has magnitude 204800.
    const auto data = constant16(1024, 2, 400);
    s.Process(data.data(), 1024, {16, false, 2});
    ASSERT_EQ(s.Magnitudes()[0], 204800);
    const double t = 204800 * 2.4 - 50000;
    const double lin = 900 * t / 700000;
    EXPECT_EQ(s.Values()[0], static_cast<int>(std::lround(std::sqrt(900 * lin))));
    EXPECT_EQ(s.Magnitudes()[4], 0); // 512 samples in 1024 points: even bins are zeros
    EXPECT_EQ(s.Values()[4], 0);
    EXPECT_LT(s.Magnitudes()[501] * 2.4, 50000); // below the floor
    EXPECT_EQ(s.Values()[501], 0);
    s.Logarithmic = false;
    s.Process(data.data(), 1024, {16, false, 2});
    EXPECT_EQ(s.Values()[0], static_cast<int>(std::lround(lin)));
}

TEST(AnalysisSpectrum, BarOfASineAndTheBarLayout) {
    // Each row gives a box width and bar size, a sine frequency, and the expected bins per bar,
    // bar count, bar width and index of the tallest bar.
    struct Case {
        int width, barSize;
        double hz;
        int bins, bars, barWidth, tallest;
    } cases[] = {
        {100, 1, 1000, 16, 32, 3, 1}, // narrow box: bins doubled; 1 kHz is bin 23
        {300, 1, 2000, 8, 64, 4, 5},  // 2 kHz is bin 46
        {300, 2, 1000, 12, 42, 7, 1},
        {300, 0, 1000, 4, 128, 2, 5},
    };
    for (const Case& c : cases) {
        Display d(dmSpectrum, c.width, 60, {16, false, 2}, c.barSize);
        const auto data = sine16(1024, c.hz, 16000);
        d.analysis->Analyse(data.data(), data.size());
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.hz));
        EXPECT_EQ(d.analysis->BinsPerBar(), c.bins);
        EXPECT_EQ(d.analysis->BarCount(), c.bars);
        EXPECT_EQ(d.analysis->BarWidth(), c.barWidth);
        const auto& h = d.analysis->BarHeights();
        const auto top = std::max_element(h.begin(), h.begin() + c.bars);
        EXPECT_EQ(top - h.begin(), c.tallest);
        EXPECT_GT(*top, 20);
        EXPECT_LE(*top, 59);
        // The far bars are at the floor of 2 pixels.
        EXPECT_EQ(h[static_cast<std::size_t>(c.bars - 1)], 2);
        // Drawn: the tallest bar is lit up to its height, its gap column is dark.
        const int x = c.tallest * (c.barWidth + 1);
        if (x < c.width) {
            // Lit from row 60 − height down (one of two rows may be an LED line).
            EXPECT_TRUE(!d.unlitAt(x, 60 - *top) || !d.unlitAt(x, 60 - *top + 1));
            EXPECT_TRUE(d.unlitAt(x, 60 - *top - 1));
            EXPECT_TRUE(d.unlitAt(x + c.barWidth, 59));
        }
    }
}

// Silence must leave every bar at the same 2-pixel floor as the far bars of a sine.
TEST(AnalysisSpectrum, SilenceKeepsEveryBarAtTheFloor) {
    Display d(dmSpectrum, 120, 40);
    const auto data = constant16(1024, 2, 0);
    d.analysis->Analyse(data.data(), data.size());
    for (int k = 0; k < d.analysis->BarCount(); ++k)
        EXPECT_EQ(d.analysis->BarHeights()[static_cast<std::size_t>(k)], 2);
}

TEST(AnalysisWaveform, DrawsTheChannelSpansOnTheBackground) {
    Display d(dmWaveform, 64, 64);
    const auto data = constant16(1024, 2, 0);
    d.analysis->Analyse(data.data(), data.size());
    const TFrameImage f = d.box.lastFrame();
    // Silence: value 128 maps to row (255 - 128) / 4 = 31. Channel 1 in
    // grey, channel 2 one pixel left in silver over it, the white highlight
    // one pixel left and one up.
    EXPECT_EQ(f.pixel(63, 31), qRgb(0x80, 0x80, 0x80));
    // Column 10 is away from the right edge, so both channel spans and the highlight are drawn
    // there.
    EXPECT_EQ(f.pixel(10, 31), qRgb(0xc0, 0xc0, 0xc0));
    EXPECT_EQ(f.pixel(10, 30), qRgb(0xff, 0xff, 0xff));
    EXPECT_EQ(f.pixel(10, 5), kBg);
    EXPECT_EQ(f.pixel(10, 40), kBg);
    // spc = 1024 / 64 = 16 frames per column.
    EXPECT_EQ(d.analysis->SamplesPerColumn(), 16);
}

// Inputs are zero bytes, less than one frame, 4097 bytes (not a whole number of frames), a null
// pointer with a nonzero size, and float NaNs. The test passes if nothing crashes and a frame
// still exists.
TEST(AnalysisInput, OddAndEmptyInputReturnCleanly) {
    for (int mode : {dmVerticalMeters, dmHorizontalMeters, dmSpectrum, dmWaveform}) {
        Display d(mode, 50, 20);
        const auto data = sine16(1024, 440, 30000);
        d.analysis->Analyse(data.data(), 0);
        d.analysis->Analyse(data.data(), 3); // less than a frame
        d.analysis->Analyse(data.data(), 4097);
        d.analysis->Analyse(nullptr, 4096);
        std::vector<std::uint8_t> nan(4096);
        const float q = std::nanf("");
        for (std::size_t i = 0; i < nan.size(); i += 4)
            std::memcpy(&nan[i], &q, 4);
        Display f(mode, 50, 20, {32, true, 2});
        f.analysis->Analyse(nan.data(), nan.size());
        EXPECT_FALSE(f.analysis->Frame().isNull());
    }
    // A box of no size: 16 samples per column and nothing presented.
    Display z(dmSpectrum, 0, 0);
    EXPECT_EQ(z.analysis->SamplesPerColumn(), 16);
    const auto data = sine16(1024, 440, 30000);
    z.analysis->Analyse(data.data(), data.size());
    EXPECT_EQ(z.box.presented, 0);
}

// Analyse notices a new box size or a new config mode and rebuilds before drawing, so the frame it
// presents already has the new size.
TEST(AnalysisLifecycle, ResizeModeChangeAndPaintingReinitialise) {
    Display d(dmVerticalMeters, 40, 30);
    const auto data = sine16(1024, 440, 30000);
    d.analysis->Analyse(data.data(), data.size());
    EXPECT_EQ(d.box.lastFrame().size(), QSize(40, 30));
    d.box.size = QSize(70, 20);
    d.analysis->Analyse(data.data(), data.size());
    EXPECT_EQ(d.box.lastFrame().size(), QSize(70, 20));
    EXPECT_EQ(d.analysis->Columns(), 70);
    d.config.Mode = dmSpectrum;
    d.analysis->Analyse(data.data(), data.size());
    EXPECT_EQ(d.analysis->Mode(), dmSpectrum);
    EXPECT_GT(d.analysis->BarCount(), 0);

    // While the box is being drawn the re-initialisation waits.
    d.box.painting = true;
    d.analysis->ReinitRequest = true;
    const int before = d.box.presented;
    d.analysis->Analyse(data.data(), data.size());
    EXPECT_TRUE(d.analysis->ReinitRequest);
    EXPECT_EQ(d.box.presented, before);
    d.box.painting = false;
    d.analysis->Analyse(data.data(), data.size());
    EXPECT_FALSE(d.analysis->ReinitRequest);
    EXPECT_EQ(d.box.presented, before + 1);

    // Finish tells the box it is done and sets ReinitRequest again, so the next use rebuilds.
    d.analysis->Finish();
    EXPECT_EQ(d.box.finished, 1);
    EXPECT_TRUE(d.analysis->ReinitRequest);
}

// The channel hands each played region to the analyser only while the
// display mode is above 0; mode 0 never creates it.
TEST(AnalysisChannel, RefillTurnsFeedTheAnalyserByDisplayMode) {
    StartAudioLibrary();
    TcbDSMixer mixer;
    mixer.SetBitsPerSampleIndex(0);
    NullOutput* out = nullptr;
    // The factory keeps a pointer to the NullOutput it makes, so the test can advance playback by
    // hand.
    mixer.SetOutputFactory([&](const QString&) -> std::unique_ptr<AudioOutput> {
        auto o = std::make_unique<NullOutput>();
        out = o.get();
        return o;
    });
    mixer.SetMessageHandler([](const QString&) {});
    TcbDSMixerChannel channel(mixer, true);
    ASSERT_TRUE(channel.Thread());
    FakeBox box(100, 40);
    ASSERT_TRUE(channel.Thread()->SetDisplayTarget(&box, qRgb(0, 255, 0), qRgb(255, 255, 0), qRgb(255, 0, 0)));
    ASSERT_TRUE(channel.Thread()->SetDisplayMode(dmOff));
    ASSERT_TRUE(channel.LoadFile(kvtest::audioFixture(QStringLiteral("tone.flac"))));
    channel.Play();
    ASSERT_EQ(channel.state(), TcbDSMixerChannel::Playing);
    ASSERT_TRUE(out);
    // Each turn holds the channel lock while it advances the output and calls UpdateBuffer, giving
    // one refill per call.
    const auto turn = [&] {
        std::lock_guard<std::recursive_timed_mutex> g(channel.Lock());
        out->advance(8192);
        channel.UpdateBuffer();
    };
    for (int i = 0; i < 5; ++i)
        turn();
    // While the mode is off, no analyser exists and nothing reaches the box.
    EXPECT_EQ(channel.Thread()->Analysis(), nullptr);
    EXPECT_EQ(box.presented, 0);

    ASSERT_TRUE(channel.Thread()->SetDisplayMode(dmSpectrum));
    for (int i = 0; i < 5; ++i)
        turn();
    ASSERT_NE(channel.Thread()->Analysis(), nullptr);
    // Five turns must present at least five frames, sized to the box.
    EXPECT_GE(box.presented, 5);
    EXPECT_EQ(box.lastFrame().size(), QSize(100, 40));
    // The tone lifts at least one bar above the floor.
    const auto& h = channel.Thread()->Analysis()->BarHeights();
    EXPECT_GT(*std::max_element(h.begin(), h.begin() + channel.Thread()->Analysis()->BarCount()), 2);

    // Switching to None stops the work; Stop finishes the display.
    ASSERT_TRUE(channel.Thread()->SetDisplayMode(dmOff));
    const int shown = box.presented;
    for (int i = 0; i < 5; ++i)
        turn();
    EXPECT_EQ(box.presented, shown);
    channel.Stop();
    EXPECT_EQ(box.finished, 1);
    EXPECT_FALSE(channel.AnalysisEnabled());
    // The target is cleared before box is destroyed at the end of the scope, since the channel's
    // thread was given its address.
    channel.Thread()->SetDisplayTarget(nullptr, 0, 0, 0);
}

TEST(AnalysisSwitch, ScopeChoicesAndTheBoxThatShowsThem) {
    struct Scope {
        int scope;
        bool banner;
        int mode, width;
    } scopes[] = {
        {1, false, dmSpectrum, 282},        {2, true, dmSpectrum, 154},  {5, true, dmWaveform, 282},
        {6, false, dmWaveform, 154},        {8, true, dmHorizontalMeters, 282},
        {8, false, dmVerticalMeters, 282},  {9, true, dmOff, 0},         {0, true, dmOff, 0},
        {3, false, dmOff, 0},               {-1, false, dmOff, 0},
    };
    for (const Scope& c : scopes) {
        // Scope 8 gives horizontal meters with a banner and vertical meters without one. Unlisted
        // values such as 9, 0, 3 and −1 give off with width 0.
        const TScopeChoice r = ScopeChoice(c.scope, c.banner);
        EXPECT_EQ(r.DisplayMode, c.mode) << c.scope << c.banner;
        EXPECT_EQ(r.BannerWidth, c.width) << c.scope << c.banner;
    }
    struct Box {
        int mode;
        bool mini, banner, panel;
        TDisplayBox box;
    } boxes[] = {
        {dmSpectrum, true, true, true, TDisplayBox::MiniPlayer},
        {dmSpectrum, false, true, true, TDisplayBox::Banner},
        {dmSpectrum, false, false, true, TDisplayBox::Panel},
        {dmSpectrum, false, false, false, TDisplayBox::None},
        {dmOff, true, true, true, TDisplayBox::None},
    };
    for (const Box& c : boxes)
        EXPECT_EQ(ChooseDisplayBox(c.mode, c.mini, c.banner, c.panel), c.box) << c.mode << c.mini << c.banner << c.panel;
    // Bar size is held to 0…2 (7 gives 2, −1 gives 0), and an LED width of 0 is raised to 1.
    EXPECT_EQ(ClampBarSize(7), 2);
    EXPECT_EQ(ClampBarSize(-1), 0);
    EXPECT_EQ(ClampLedWidth(0), 1);
}
