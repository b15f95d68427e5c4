#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kv::playback {

// The ten-band equaliser on the staged data: one peaking biquad per band at
// the centres below, 12 semitones wide, -10 … +10 dB. Gains are set from the
// main thread (lock-free); the refill thread runs `process`. A band at 0 dB
// is skipped, so with every band flat the samples pass through unchanged.
class TEqualiser {
public:
    static constexpr int kBands = 10;
    static constexpr std::array<float, kBands> kCentres = {80, 150, 250, 500, 1000, 3000, 6000, 9000, 12000, 16000};
    static constexpr float kBandwidthSemitones = 12.0f;

    TEqualiser();

    // Band 0 … 9, gain in decibels (clamped to -10 … +10).
    void SetBand(int band, float gainDb);
    float Band(int band) const;
    // The slider position stored as "EqN" gives the gain -position.
    static float GainFromSlider(int position) { return -static_cast<float>(position); }

    // Refill thread: the stream's layout (resets the filters' memory).
    void SetFormat(int sampleRate, int channels, bool floatSamples);
    void Reset();
    // Filters `bytes` of interleaved samples in place.
    void process(std::uint8_t* data, std::size_t bytes);

    // The filter's gain in decibels at `frequency` (for a band layout at
    // `sampleRate`); what `process` does to a steady sine.
    double ResponseDb(double frequency, int sampleRate) const;

private:
    struct Coeffs {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool active = false;
    };
    static Coeffs design(double centre, double gainDb, int sampleRate);
    void update();
    template <typename T> void run(T* samples, std::size_t frames);

    std::array<std::atomic<float>, kBands> m_gain;
    std::atomic<unsigned> m_generation{1};
    unsigned m_applied = 0;
    int m_rate = 0;
    int m_channels = 0;
    bool m_float = false;
    std::array<Coeffs, kBands> m_coeffs{};
    // Direct form I memory per band and channel: x1, x2, y1, y2.
    std::array<std::array<std::array<double, 4>, 2>, kBands> m_state{};
    bool m_anyActive = false;
};

} // namespace kv::playback
