#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::playback {

// The ReplayGain loudness analysis: an equal-loudness filter (10th-order
// Yule-Walker followed by a 2nd-order Butterworth high-pass), the mean
// square of 50 ms windows collected in a histogram of 0.01 dB steps, and the
// 95th percentile of that histogram against the 89 dB reference (64.82).
// Samples are 64-bit floats on the 16-bit scale (full scale = 32768).
//
// Call InitGainAnalysis once, AnalyzeSamples as often as wanted,
// GetTitleGain after each song (which starts the next song's measurement)
// and GetAlbumGain after the last one.
class TGainAnalysis {
public:
    static constexpr double kNotEnoughSamples = -24601.0; // no complete window seen
    static constexpr double kPinkReference = 64.82;
    static constexpr int kStepsPerDb = 100;
    static constexpr int kMaxDb = 120;

    // Whether the filter tables cover `sampleRate`.
    static bool SupportsSampleRate(long sampleRate);

    // Clears the song and the album; false when the rate has no filter table
    // (the analysis then refuses samples until a supported rate is set).
    bool InitGainAnalysis(long sampleRate);
    // Switches the song measurement to another rate, keeping the album.
    bool ResetSampleFrequency(long sampleRate);
    // `right` may be null for one channel; `channels` is 1 or 2.
    bool AnalyzeSamples(const double* left, const double* right, std::size_t count, int channels);
    // Gain of the song so far in dB (kNotEnoughSamples without a complete
    // window); adds the song to the album and starts the next song.
    double GetTitleGain();
    // Gain of every song ended by GetTitleGain since InitGainAnalysis.
    double GetAlbumGain() const;

    long sampleRate() const { return m_rate; }
    std::size_t windowLength() const { return m_window; }

private:
    static constexpr int kYuleOrder = 10;
    static constexpr int kButterOrder = 2;
    static constexpr std::size_t kBins = kStepsPerDb * kMaxDb;
    using Histogram = std::array<std::uint32_t, kBins>;

    // Both channels run through the same filter with the same arithmetic,
    // so they are kept side by side in one two-lane value: each lane gives
    // exactly the figures a one-channel filter would.
#if defined(__GNUC__)
    using Pair = double __attribute__((vector_size(16)));
    static Pair makePair(double l, double r) { return Pair{l, r}; }
#else
    struct Pair {
        double v[2];
        double operator[](int i) const { return v[i]; }
        Pair operator+(const Pair& o) const { return {{v[0] + o.v[0], v[1] + o.v[1]}}; }
        Pair operator-(const Pair& o) const { return {{v[0] - o.v[0], v[1] - o.v[1]}}; }
        Pair operator*(const Pair& o) const { return {{v[0] * o.v[0], v[1] * o.v[1]}}; }
        Pair& operator+=(const Pair& o) { return *this = *this + o; }
    };
    static Pair makePair(double l, double r) { return Pair{{l, r}}; }
#endif

    // Filter memory of both channels: the last inputs, Yule outputs and
    // Butterworth outputs, newest first.
    struct Filter {
        std::array<Pair, kYuleOrder> in{};
        std::array<Pair, kYuleOrder> yule{};
        std::array<Pair, kButterOrder> butter{};
        Pair sum{};
        void step(Pair x, const Pair* yuleKernel, const Pair* butterKernel);
    };

    static double result(const Histogram& h);
    void clearSong();

    bool m_ready = false;
    std::array<Pair, 2 * kYuleOrder + 1> m_yule{};
    std::array<Pair, 2 * kButterOrder + 1> m_butter{};
    long m_rate = 0;
    std::size_t m_window = 0;
    std::size_t m_inWindow = 0;
    Filter m_filter;
    Histogram m_song{};
    Histogram m_album{};
};

} // namespace kv::playback
