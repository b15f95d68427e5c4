// The loudness analysis and the ReplayGain calculation over generated
// signals: filter tables, windows, the percentile, album figures, rounding,
// the editing rule and files that cannot be measured.
#include "PlaybackTestSupport.h"
#include "playback/replaygain/GainAnalysis.h"
#include "playback/replaygain/ReplayGain.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kv::playback;

namespace {

constexpr double kPi = 3.14159265358979323846;

// `seconds` of a sine at `amplitude` (16-bit scale) and `hz`.
std::vector<double> sine(long rate, double hz, double amplitude, double seconds) {
    // The length is rate times seconds, truncated; for example 44100 × 3 gives 132300 samples. The
    // amplitude is on the 16-bit scale, so 32767 is full scale.
    std::vector<double> v(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / static_cast<double>(rate));
    return v;
}

// Uniform noise in [-amplitude, amplitude). The fixed seed makes every call reproduce the same
// samples, which the exact EXPECT_DOUBLE_EQ comparisons rely on.
std::vector<double> noise(long rate, double amplitude, double seconds, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(static_cast<std::size_t>(rate * seconds));
    for (double& x : v)
        x = d(gen);
    return v;
}

// Feeds the left and right vectors as stereo in chunks of block samples; the last chunk is
// shortened by min. For example, 5000 samples with block 2205 are fed as 2205, 2205 and 590. r
// must be at least as long as l.
double titleGain(long rate, const std::vector<double>& l, const std::vector<double>& r, std::size_t block) {
    TGainAnalysis a;
    EXPECT_TRUE(a.InitGainAnalysis(rate));
    for (std::size_t pos = 0; pos < l.size(); pos += block) {
        const std::size_t n = std::min(block, l.size() - pos);
        a.AnalyzeSamples(l.data() + pos, r.data() + pos, n, 2);
    }
    return a.GetTitleGain();
}

// A 16-bit stereo WAV of interleaved samples.
QString writeWav(const QTemporaryDir& dir, const QString& name, int rate, const std::vector<double>& mono) {
    // Each value is clamped to the 16-bit range, rounded, and written twice, so the file is stereo
    // with identical left and right channels.
    QByteArray data;
    for (double x : mono) {
        const auto s = static_cast<qint16>(std::lround(std::clamp(x, -32768.0, 32767.0)));
        data.append(reinterpret_cast<const char*>(&s), 2);
        data.append(reinterpret_cast<const char*>(&s), 2);
    }
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(kvtest::makeWav(1, 2, rate, 16, data));
    return path;
}

} // namespace

// Twelve rates are accepted. The rejected rates cover zero, negative, near-standard and very high
// values. A rejected Init leaves the analyser refusing any samples.
TEST(GainAnalysis, FilterTablesCoverTheStandardRatesOnly) {
    for (long rate : {96000L, 88200L, 64000L, 48000L, 44100L, 32000L, 24000L, 22050L, 16000L, 12000L, 11025L, 8000L})
        EXPECT_TRUE(TGainAnalysis::SupportsSampleRate(rate)) << rate;
    for (long rate : {0L, -44100L, 44000L, 37800L, 176400L, 192000L, 7350L}) {
        EXPECT_FALSE(TGainAnalysis::SupportsSampleRate(rate)) << rate;
        TGainAnalysis a;
        EXPECT_FALSE(a.InitGainAnalysis(rate));
        const double x[4] = {1, 2, 3, 4};
        EXPECT_FALSE(a.AnalyzeSamples(x, x, 4, 2)); // refuses samples without a table
    }
    TGainAnalysis a;
    ASSERT_TRUE(a.InitGainAnalysis(44100));
    // The window is 50 ms of samples rounded up: 44100 × 0.05 is exactly 2205, while 11025 × 0.05
    // = 551.25 becomes 552.
    EXPECT_EQ(a.windowLength(), 2205u);
    ASSERT_TRUE(a.InitGainAnalysis(11025));
    EXPECT_EQ(a.windowLength(), 552u); // 50 ms rounded up
    const double x[2] = {0, 0};
    // Three channels are rejected, and so is a null left pointer even for one channel.
    EXPECT_FALSE(a.AnalyzeSamples(x, x, 2, 3));
    EXPECT_FALSE(a.AnalyzeSamples(nullptr, nullptr, 2, 1));
}

TEST(GainAnalysis, SilenceShortInputAndClipping) {
    TGainAnalysis a;
    ASSERT_TRUE(a.InitGainAnalysis(48000));
    // Nothing, then less than one window: not enough samples.
    EXPECT_EQ(a.GetTitleGain(), TGainAnalysis::kNotEnoughSamples);
    // At 48000 Hz a 50 ms window is 2400 samples, so 2399 samples complete no window.
    const std::vector<double> shortRun(2399, 1000.0);
    a.AnalyzeSamples(shortRun.data(), shortRun.data(), shortRun.size(), 2);
    EXPECT_EQ(a.GetTitleGain(), TGainAnalysis::kNotEnoughSamples);
    EXPECT_EQ(a.GetAlbumGain(), TGainAnalysis::kNotEnoughSamples);

    // Digital silence sits in the lowest bin: the reference level itself.
    const std::vector<double> silence(48000, 0.0);
    // Mono input may pass nullptr for the right channel.
    a.AnalyzeSamples(silence.data(), nullptr, silence.size(), 1);
    // Silence lands in the lowest bin, so the gain equals the 64.82 dB reference.
    EXPECT_NEAR(a.GetTitleGain(), 64.82, 1e-9);

    // A full-scale sine at 1 kHz (-3 dB RMS) is about 14 dB too loud for
    // the reference; no window leaves the histogram's range.
    const auto full = sine(44100, 1000, 32767, 3);
    const double g = titleGain(44100, full, full, 4096);
    EXPECT_LT(g, -13.5);
    EXPECT_GT(g, -15.0);
}

TEST(GainAnalysis, BlockSizeAndChannelLayoutDoNotChangeTheResult) {
    const auto l = noise(44100, 8000, 3, 1);
    const auto r = noise(44100, 3000, 3, 2);
    // A block the size of the whole signal feeds it in one call and gives the reference.
    const double reference = titleGain(44100, l, r, l.size());
    // The blocks include 1, the 2205-sample window and sizes that do not divide it. DOUBLE_EQ
    // allows only a few ULPs, so chunking must not change the accumulated sums.
    for (std::size_t block : {1u, 7u, 10u, 11u, 1024u, 2205u, 5000u})
        EXPECT_DOUBLE_EQ(titleGain(44100, l, r, block), reference) << block;

    // One channel is measured as that channel on both sides.
    TGainAnalysis a;
    a.InitGainAnalysis(44100);
    a.AnalyzeSamples(l.data(), nullptr, l.size(), 1);
    EXPECT_DOUBLE_EQ(a.GetTitleGain(), titleGain(44100, l, l, 1024));
}

TEST(GainAnalysis, LevelChangesMoveTheGainByTheSameAmount) {
    struct Case { long rate; double hz; };
    // Each tone lies well below half its rate, for example 500 Hz at 8000 Hz and 3000 Hz at 96000
    // Hz.
    for (const Case c : {Case{44100, 1000}, Case{48000, 1000}, Case{32000, 440}, Case{96000, 3000}, Case{8000, 500}}) {
        const auto loud = sine(c.rate, c.hz, 16000, 2);
        std::vector<double> quiet(loud);
        for (double& x : quiet)
            x *= 0.5; // -6.02 dB
        const double gl = titleGain(c.rate, loud, loud, 1024);
        const double gq = titleGain(c.rate, quiet, quiet, 1024);
        // Halving the amplitude is 20·log10(0.5) ≈ -6.02 dB, so the quiet copy needs 6.02 dB more
        // gain, within 0.011.
        EXPECT_NEAR(gq - gl, 6.02, 0.011) << c.rate;
    }
    // The filters weight frequencies alike at every rate: a 1 kHz tone
    // measures the same at 44.1 and 48 kHz.
    const double g44 = titleGain(44100, sine(44100, 1000, 10000, 2), sine(44100, 1000, 10000, 2), 1024);
    const double g48 = titleGain(48000, sine(48000, 1000, 10000, 2), sine(48000, 1000, 10000, 2), 1024);
    EXPECT_NEAR(g44, g48, 0.1);
}

// Two songs go through one analyser. Reading the title gain between them must reset the per-song
// state but keep both songs for the album figure.
TEST(GainAnalysis, TitleGainStartsTheNextSongAndFeedsTheAlbum) {
    const auto quiet = sine(44100, 1000, 2000, 2);
    const auto loud = noise(44100, 20000, 2, 3);
    TGainAnalysis a;
    a.InitGainAnalysis(44100);
    a.AnalyzeSamples(quiet.data(), quiet.data(), quiet.size(), 2);
    const double gQuiet = a.GetTitleGain();
    a.AnalyzeSamples(loud.data(), loud.data(), loud.size(), 2);
    const double gLoud = a.GetTitleGain();
    // Both title gains equal those of fresh analysers, which shows nothing from the quiet song
    // leaks into the loud one.
    EXPECT_DOUBLE_EQ(gQuiet, titleGain(44100, quiet, quiet, 1024)); // nothing carried over
    EXPECT_DOUBLE_EQ(gLoud, titleGain(44100, loud, loud, 1024));
    // Half the windows loud: the 95th percentile is the loud song's level.
    const double album = a.GetAlbumGain();
    // The album gain is at most the quiet song's gain and lies within 0.3 dB of the loud song's
    // gain.
    EXPECT_LE(album, gQuiet);
    EXPECT_NEAR(album, gLoud, 0.3);
    // Changing the rate keeps the album; initialising clears it.
    a.ResetSampleFrequency(48000);
    EXPECT_DOUBLE_EQ(a.GetAlbumGain(), album);
    a.InitGainAnalysis(48000);
    EXPECT_EQ(a.GetAlbumGain(), TGainAnalysis::kNotEnoughSamples);
}

TEST(ReplayGainValues, GainsRoundUpToWholeHundredthsAndPeaksHaveSixDecimals) {
    struct Case { double db; std::int32_t hundredths; };
    // Worked cases: 6.381 gives 639 and -6.385 gives -638, both toward the larger whole hundredth,
    // and -0.004 gives 0. 64.82 - 71.20 computed in floating point still gives -638, and
    // 12.0000000001 stays 1200, so a tiny excess over a whole hundredth does not round up.
    for (const Case c : {Case{-6.38, -638}, Case{64.82 - 71.20, -638}, Case{0.0, 0}, Case{64.82, 6482},
                         Case{-6.385, -638}, Case{6.381, 639}, Case{-0.004, 0}, Case{12.0000000001, 1200}})
        EXPECT_EQ(GainToHundredths(c.db), c.hundredths) << c.db;
    EXPECT_EQ(PeakToText(0), QStringLiteral("0.000000"));
    EXPECT_EQ(PeakToText(1.0), QStringLiteral("1.000000"));
    // Six decimals: 0.5000004 prints as "0.500000".
    EXPECT_EQ(PeakToText(0.5000004), QStringLiteral("0.500000"));
    EXPECT_EQ(PeakToText(1.25), QStringLiteral("1.250000"));
}

// Editing the album gain from -500 to -300 adds the difference of 200 to each track gain, so -420
// becomes -220 and -610 becomes -410. Lowering the album peak from 0.9 to 0.8 subtracts 0.1 from
// each track peak, so 0.7 becomes 0.6. The 9999 gain and the empty peak are left as they are.
TEST(ReplayGainValues, EditingTheAlbumGainShiftsEveryTrackGain) {
    std::vector<TReplayGainRow> rows(3);
    const std::int32_t tracks[3] = {-420, -610, 9999};
    const char* peaks[3] = {"0.700000", "0.900000", ""};
    for (int i = 0; i < 3; ++i) {
        rows[i].AlbumGain = -500;
        rows[i].AlbumPeak = QStringLiteral("0.900000");
        rows[i].TrackGain = tracks[i];
        rows[i].TrackPeak = QString::fromLatin1(peaks[i]);
    }
    std::int32_t formGain = -500;
    QString formPeak = QStringLiteral("0.900000");
    rows[1].AlbumGain = -300; // the user edits row 1 from -5.00 to -3.00 dB
    rows[1].AlbumPeak = QStringLiteral("0.800000");
    // Row 1 is the edited row; its album values are copied to every row and to the form values.
    ApplyAlbumEdit(rows, 1, formGain, formPeak);
    EXPECT_EQ(formGain, -300);
    EXPECT_EQ(formPeak, QStringLiteral("0.800000"));
    EXPECT_EQ(rows[0].TrackGain, -220);
    EXPECT_EQ(rows[1].TrackGain, -410);
    EXPECT_EQ(rows[2].TrackGain, 9999); // no gain stays no gain
    EXPECT_EQ(rows[0].TrackPeak, QStringLiteral("0.600000"));
    EXPECT_EQ(rows[1].TrackPeak, QStringLiteral("0.800000"));
    EXPECT_EQ(rows[2].TrackPeak, QString());
    for (const auto& r : rows) {
        EXPECT_EQ(r.AlbumGain, -300);
        EXPECT_EQ(r.AlbumPeak, QStringLiteral("0.800000"));
    }
    // A focus outside the list changes nothing.
    ApplyAlbumEdit(rows, 7, formGain, formPeak);
    EXPECT_EQ(rows[0].TrackGain, -220);
}

TEST(ReplayGainCalculator, MeasuresFilesAndSkipsThoseThatCannotBeMeasured) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto tone = sine(44100, 1000, 16384, 3);   // half scale
    const auto loud = sine(48000, 1000, 32767, 3);   // full scale
    const QString a = writeWav(dir, QStringLiteral("a.wav"), 44100, tone);
    const QString b = writeWav(dir, QStringLiteral("b.wav"), 48000, loud);
    const QString silent = writeWav(dir, QStringLiteral("silent.wav"), 44100, std::vector<double>(44100, 0.0));
    // 100 samples are fewer than one window, and empty.wav holds no samples; both still decode.
    const QString tiny = writeWav(dir, QStringLiteral("tiny.wav"), 44100, std::vector<double>(100, 500.0));
    const QString empty = writeWav(dir, QStringLiteral("empty.wav"), 44100, {});
    const QString garbage = dir.filePath(QStringLiteral("garbage.mp3"));
    {
        QFile f(garbage);
        f.open(QIODevice::WriteOnly);
        // 5000 copies of one byte, which no decoder accepts.
        f.write(QByteArray(5000, '\x5a'));
    }
    std::vector<TReplayGainRow> rows;
    for (const QString& f : {a, garbage, b, silent, tiny, empty}) {
        TReplayGainRow r;
        r.FileName = f;
        // A placeholder, so the test can see the calculation overwrite it.
        r.TrackGain = 123; // cleared by the calculation
        rows.push_back(r);
    }
    QStringList status;
    // Both calculation widths must give the same figures. The rows are reused, so the second pass
    // also has to replace the results of the first.
    for (bool wide : {true, false}) {
        status.clear();
        TReplayGainCalculator calc;
        calc.Calculation32Bit = wide;
        calc.OnStatus = [&](const QString& s) { status << s; };
        calc.Calculate(rows);
        SCOPED_TRACE(wide);
        // One status line per file, six in all, including the files that fail.
        ASSERT_EQ(status.size(), 6);
        EXPECT_EQ(status[0], QStringLiteral("Calculating file: a.wav"));

        EXPECT_TRUE(rows[0].Measured);
        EXPECT_EQ(rows[0].AnalysisRate, 44100);
        EXPECT_EQ(rows[0].TrackGain, GainToHundredths(titleGain(44100, tone, tone, 1024)));
        // Half scale is 16384/32768, a peak of 0.5; full scale in the next file is 32767/32768 ≈
        // 0.999969.
        EXPECT_EQ(rows[0].TrackPeak, QStringLiteral("0.500000"));

        EXPECT_TRUE(rows[0].Error.isEmpty());
        EXPECT_FALSE(rows[1].Decoded);
        EXPECT_EQ(rows[1].Error, QStringLiteral("cannot be decoded")) << "the row says why it is empty";
        EXPECT_EQ(rows[1].TrackGain, 9999);
        EXPECT_EQ(rows[1].AlbumGain, 9999);
        EXPECT_TRUE(rows[1].TrackPeak.isEmpty());

        EXPECT_EQ(rows[2].AnalysisRate, 48000); // its own rate, not 44100
        EXPECT_EQ(rows[2].TrackGain, GainToHundredths(titleGain(48000, loud, loud, 1024)));
        EXPECT_EQ(rows[2].TrackPeak, QStringLiteral("0.999969"));

        // 6482 is the 64.82 dB silence reference in hundredths.
        EXPECT_EQ(rows[3].TrackGain, 6482);
        EXPECT_EQ(rows[3].TrackPeak, QStringLiteral("0.000000"));

        for (int i : {4, 5}) {
            EXPECT_TRUE(rows[i].Decoded) << i;
            EXPECT_FALSE(rows[i].Measured) << i;
            EXPECT_EQ(rows[i].TrackGain, 9999) << i;
            EXPECT_EQ(rows[i].AlbumGain, 9999) << i;
            EXPECT_TRUE(rows[i].Error.isEmpty()) << i << ": too short for a figure is no failure";
        }
        // The album: the loud song dominates the top 5 %; its peak is the
        // largest track peak.
        EXPECT_EQ(calc.AlbumPeak, QStringLiteral("0.999969"));
        // The loud track needs less gain than the half-scale one, so the album gain cannot exceed
        // track a's gain.
        EXPECT_LE(calc.AlbumGain, rows[0].TrackGain);
        for (int i : {0, 2, 3})
            EXPECT_EQ(rows[i].AlbumGain, calc.AlbumGain);
    }
}

TEST(ReplayGainCalculator, RatesWithoutFilterTablesAreResampledTo44100) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<TReplayGainRow> rows(3);
    rows[0].FileName = writeWav(dir, QStringLiteral("r44.wav"), 44100, sine(44100, 1000, 12000, 3));
    rows[1].FileName = writeWav(dir, QStringLiteral("r37.wav"), 37800, sine(37800, 1000, 12000, 3));
    rows[2].FileName = writeWav(dir, QStringLiteral("r192.wav"), 192000, sine(192000, 1000, 12000, 3));
    TReplayGainCalculator calc;
    calc.Calculate(rows);
    for (int i : {1, 2}) {
        ASSERT_TRUE(rows[i].Measured) << i;
        EXPECT_EQ(rows[i].AnalysisRate, 44100) << i;
        EXPECT_NEAR(rows[i].TrackGainDb, rows[0].TrackGainDb, 0.1) << i;
    }
    EXPECT_EQ(rows[1].SampleRate, 37800);
    EXPECT_EQ(rows[2].SampleRate, 192000);
}
