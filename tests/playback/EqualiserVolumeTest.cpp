// The equaliser's response on real samples, and the volume arithmetic.
#include "playback/mixer/Equaliser.h"
#include "playback/mixer/Volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kv::playback;

namespace {

constexpr int kRate = 44100;

// Level change in dB of a sine at `freq` after the equaliser, measured on
// the second half of two seconds (the filters have settled), with the
// stream cut into uneven blocks as the refill turns cut it.
double measuredGainDb(TEqualiser& eq, double freq, bool floatSamples, int channels) {
    eq.SetFormat(kRate, channels, floatSamples);
    const int frames = 2 * kRate;
    // 0.25 and 8000 leave room for +10 dB (about 3.16 times): 0.79 and about 25300, both under
    // full scale.
    const double amp = floatSamples ? 0.25 : 8000.0;
    std::vector<double> in(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        in[static_cast<std::size_t>(i)] = amp * std::sin(2 * M_PI * freq * i / kRate);
    const std::size_t width = floatSamples ? 4 : 2;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * channels) * width);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = (static_cast<std::size_t>(i * channels + c)) * width;
            if (floatSamples) {
                const float v = static_cast<float>(in[static_cast<std::size_t>(i)]);
                std::memcpy(&bytes[at], &v, 4);
            } else {
                const auto v = static_cast<std::int16_t>(std::lround(in[static_cast<std::size_t>(i)]));
                std::memcpy(&bytes[at], &v, 2);
            }
        }
    // Each block is a whole number of frames; block sizes run 997, 2887, 3838, ... from step * 7 %
    // 4093 + 1, never 0 and uneven, so filter state must carry across process calls.
    const std::size_t block = static_cast<std::size_t>(channels) * width;
    std::size_t pos = 0;
    std::size_t step = 997;
    while (pos < bytes.size()) {
        const std::size_t n = std::min(bytes.size() - pos, step * block);
        eq.process(bytes.data() + pos, n);
        pos += n;
        step = step * 7 % 4093 + 1;
    }
    double sIn = 0, sOut = 0;
    for (int i = frames / 2; i < frames; ++i) {
        // Only the last channel is measured, against the same input sine written to every channel.
        const std::size_t at = static_cast<std::size_t>(i * channels + channels - 1) * width;
        double v;
        if (floatSamples) {
            float f;
            std::memcpy(&f, &bytes[at], 4);
            v = f;
        } else {
            std::int16_t s;
            std::memcpy(&s, &bytes[at], 2);
            v = s;
        }
        sOut += v * v;
        sIn += in[static_cast<std::size_t>(i)] * in[static_cast<std::size_t>(i)];
    }
    // Energy ratio in dB, e.g. output energy 10 times the input gives 10.
    return 10 * std::log10(sOut / sIn);
}

} // namespace

TEST(Equaliser, EachBandRaisesItsCentreByItsGain) {
    for (const bool floatSamples : {true, false}) {
        // For each band and gain, the measured level at the band's centre must be within 0.5 dB of
        // the gain, and ResponseDb within 0.01 dB.
        for (int band = 0; band < TEqualiser::kBands; ++band) {
            for (const float gain : {10.0f, -10.0f, 4.0f}) {
                SCOPED_TRACE("band " + std::to_string(band) + " gain " + std::to_string(gain) +
                             (floatSamples ? " float" : " int16"));
                TEqualiser eq;
                eq.SetBand(band, gain);
                const double centre = TEqualiser::kCentres[static_cast<std::size_t>(band)];
                EXPECT_NEAR(measuredGainDb(eq, centre, floatSamples, 2), gain, 0.5);
                EXPECT_NEAR(eq.ResponseDb(centre, kRate), gain, 0.01);
                if (gain != 10.0f)
                    continue;
                // Centres two octaves or more away are left within 1 dB.
                for (int other = 0; other < TEqualiser::kBands; ++other) {
                    const double f = TEqualiser::kCentres[static_cast<std::size_t>(other)];
                    // Centres with |log2(f / centre)| < 2, i.e. within two octaves, are skipped.
                    if (std::abs(std::log2(f / centre)) < 2.0)
                        continue;
                    // Measured on one channel, so the mono path gets exercised as well.
                    EXPECT_LT(std::abs(measuredGainDb(eq, f, floatSamples, 1)), 1.0) << "at " << f << " Hz";
                }
            }
        }
    }
}

// With all bands flat, arbitrary bytes must come out bit for bit unchanged.
TEST(Equaliser, FlatBandsPassSamplesUnchangedAndGainsAreClamped) {
    TEqualiser eq;
    eq.SetFormat(kRate, 2, false);
    std::vector<std::uint8_t> data(8192);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto copy = data;
    eq.process(data.data(), data.size());
    EXPECT_EQ(data, copy);
    eq.SetBand(3, 25.0f);
    // Gains are clamped to the range -10 to +10 dB.
    EXPECT_EQ(eq.Band(3), 10.0f);
    eq.SetBand(3, -25.0f);
    EXPECT_EQ(eq.Band(3), -10.0f);
    eq.SetBand(11, 5.0f); // no such band: ignored
    // A slider position maps to its negated value as gain.
    EXPECT_EQ(TEqualiser::GainFromSlider(7), -7.0f);
    // Back to flat: unchanged again.
    eq.SetBand(3, 0.0f);
    eq.process(data.data(), data.size());
    EXPECT_EQ(data, copy);
    // A band above what the sample rate carries is left out rather than
    // blowing up: 16 kHz at 22050 Hz.
    TEqualiser low;
    low.SetBand(9, 10.0f);
    low.SetFormat(22050, 1, true);
    // A response of 0 dB at 1000 Hz, with band 9 set to +10 before the format was set, shows the
    // band was dropped at 22050 Hz.
    EXPECT_NEAR(low.ResponseDb(1000, 22050), 0.0, 0.01);
    std::vector<float> samples(4096);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(0.3 * static_cast<double>(i)));
    const auto before = samples;
    low.process(reinterpret_cast<std::uint8_t*>(samples.data()), samples.size() * 4);
    EXPECT_EQ(samples, before);
}

TEST(Volume, RetryRuleAndSliderArithmetic) {
    struct Case {
        int v, gain, total, gainAfter, retries;
    };
    // Each case is volume, gain, then the expected total, gain afterwards and retries: 0 + 300
    // ends at 0 with gain 0 after 3 retries, 0 + 250 at -50 after 3, -9000 - 2000 clamps to -10000
    // keeping gain -2000, and 200 + 0 gives 0 with no retry.
    for (const Case c : {Case{0, 300, 0, 0, 3}, Case{0, 250, -50, -50, 3}, Case{-500, 300, -200, 300, 0},
                         Case{-229, 0, -229, 0, 0}, Case{-100, -600, -700, -600, 0},
                         Case{-9000, -2000, -10000, -2000, 0}, Case{200, 0, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.v) + " + " + std::to_string(c.gain));
        const AppliedVolume a = ApplyVolume(c.v, c.gain);
        EXPECT_EQ(a.total, c.total);
        EXPECT_EQ(a.gain, c.gainAfter);
        EXPECT_EQ(a.retries, c.retries);
    }
    // Slider 100 maps to -229, 55 to -1734, and 11 or below to -10000.
    EXPECT_EQ(SliderVolume(100), -229);
    EXPECT_EQ(SliderVolume(55), -1734);
    EXPECT_EQ(SliderVolume(11), -10000);
    EXPECT_EQ(SliderVolume(10), -10000);
    EXPECT_FLOAT_EQ(LevelFactor(0), 1.0f);
    // Values are hundredths of a dB taken as an amplitude factor: -600 gives 10^(-600 / 2000) =
    // 0.501187, while -10000 is exactly 0 and not 10^-5.
    EXPECT_NEAR(LevelFactor(-600), 0.501187, 1e-5);
    EXPECT_EQ(LevelFactor(-10000), 0.0f);
    // Gain modes: none, track, album, other (unchanged); 9999 gives the default.
    EXPECT_EQ(GainForMode(0, 120, 340, -100, 55), 0);
    EXPECT_EQ(GainForMode(1, 120, 340, -100, 55), 120);
    EXPECT_EQ(GainForMode(2, 120, 340, -100, 55), 340);
    EXPECT_EQ(GainForMode(3, 120, 340, -100, 55), 55);
    // kNoGain in the chosen track or album slot yields the fourth argument, here -100 or -300.
    EXPECT_EQ(GainForMode(1, kNoGain, 340, -100, 55), -100);
    EXPECT_EQ(GainForMode(2, 120, kNoGain, -300, 55), -300);
}
