#pragma once

#include "playback/analysis/TDCFFT.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::playback {

// The layout of the interleaved samples handed to the analysers.
struct TSampleLayout {
    int bits = 16;        // 8 (unsigned), 16, 24, 32
    bool isFloat = false; // 32-bit IEEE float
    int channels = 2;
    int blockAlign() const { return channels * bits / 8; }
};

enum class TSpectrumWindow { Rectangular, Hanning, Bartlett, Hamming, Gaussian, Blackman, BlackmanHarris };

// The FFT spectrum: takes the first samples of a block at 16-bit scale,
// applies pre-emphasis and a window, transforms them and scales the
// magnitudes of the lower half into values between Minimum and Maximum.
class TDCSpectrum {
public:
    TDCSpectrum();

    bool MixChannels = true;   // average the channels, else the first one only
    int SampleSkip = 1;        // frames used = frames ÷ (skip + 1)
    bool PreEmphasisEnabled = true;
    int PreEmphasis = 90;      // x[i] − PreEmphasis/100 · x[i−1]
    TSpectrumWindow Window = TSpectrumWindow::Rectangular;
    bool Logarithmic = true;
    double Minimum = 0;
    double Maximum = 100;

    void SetFFTSize(std::size_t size);
    std::size_t FFTSize() const { return m_fft.Size(); }
    // The magnitude factor of the scale for each size (2.4 for 1024 points).
    static double ScaleFactor(std::size_t fftSize);

    // Computes Values() from `frames` frames of `data`. Returns the number
    // of input frames used (at most half the FFT size).
    std::size_t Process(const std::uint8_t* data, std::size_t frames, const TSampleLayout& layout);
    // FFTSize()/2 scaled values of the last Process.
    const std::vector<int>& Values() const { return m_values; }
    // The unscaled magnitudes, rounded (FFTSize()/2 of them).
    const std::vector<int>& Magnitudes() const { return m_magnitudes; }

private:
    double windowAt(std::size_t i, std::size_t n) const;

    TDCFFT m_fft;
    std::vector<std::complex<double>> m_work;
    std::vector<double> m_input;
    std::vector<int> m_magnitudes;
    std::vector<int> m_values;
};

// One sample of a block at 16-bit scale (16-bit as it is, 8-bit as
// value × 256 − 32768, 24/32-bit integers by their top 16 bits, floats
// × 32767 rounded and held to the 16-bit range).
double SampleAt16(const std::uint8_t* p, const TSampleLayout& layout);

} // namespace kv::playback
