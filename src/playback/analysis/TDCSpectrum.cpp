/*
 * Turns one block of interleaved PCM into a scaled spectrum. Process converts the leading frames,
 * up to half the FFT size, to 16-bit scale through SampleAt16, optionally mixes the channels and
 * applies pre-emphasis. It then windows them through windowAt, zero-pads them to the FFT size and
 * transforms them. SetFFTSize sizes every buffer from the size the FFT actually accepted.
 */
#include "playback/analysis/TDCSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kv::playback {

double SampleAt16(const std::uint8_t* p, const TSampleLayout& layout) {
    if (layout.isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        if (!std::isfinite(f))
            return 0;
        // A float of 1.5 becomes 49150.5, which rounds to 49151 and is then held at 32767.
        return std::clamp(std::round(static_cast<double>(f) * 32767.0), -32768.0, 32767.0);
    }
    switch (layout.bits) {
    case 8:
        // A byte of 0 maps to -32768, 128 maps to 0 and 255 maps to 32512.
        return static_cast<double>(p[0]) * 256.0 - 32768.0;
    case 16: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 24:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[1] | (p[2] << 8)));
    case 32:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2] | (p[3] << 8)));
    default:
        return 0;
    }
}

TDCSpectrum::TDCSpectrum() { SetFFTSize(1024); }

void TDCSpectrum::SetFFTSize(std::size_t size) {
    m_fft.SetSize(size);
    // Uses m_fft.Size() rather than size, because SetSize may have replaced an invalid size with
    // 1024.
    const std::size_t n = m_fft.Size();
    m_work.assign(n, {});
    m_input.assign(n / 2, 0.0);
    m_magnitudes.assign(n / 2, 0);
    m_values.assign(n / 2, 0);
}

double TDCSpectrum::ScaleFactor(std::size_t fftSize) {
    static const double factors[] = {11, 10, 9, 8, 7, 6, 5, 4, 3.2, 2.4, 1.5, 1.2, 1.0};
    std::size_t i = 0;
    // The index advances once per doubling from 2 up to fftSize, capped at the last entry: 1024
    // takes 9 steps to factors[9] = 2.4, and 8192 reaches 1.0.
    for (std::size_t s = 2; s < fftSize && i + 1 < std::size(factors); s <<= 1)
        ++i;
    return factors[i];
}

double TDCSpectrum::windowAt(std::size_t i, std::size_t n) const {
    if (n < 2)
        return 1.0;
    const double x = static_cast<double>(i) / static_cast<double>(n - 1);
    const double pi2 = 2.0 * std::numbers::pi;
    switch (Window) {
    case TSpectrumWindow::Rectangular:
        return 1.0;
    case TSpectrumWindow::Hanning:
        return 0.5 - 0.5 * std::cos(pi2 * x);
    case TSpectrumWindow::Bartlett:
        return 1.0 - std::abs(2.0 * x - 1.0);
    case TSpectrumWindow::Hamming:
        return 0.54 - 0.46 * std::cos(pi2 * x);
    case TSpectrumWindow::Gaussian: {
        const double s = 0.4;
        // With s = 0.4 the curve falls to exp(-3.125), about 0.044, at both ends, where d = ±2.5.
        const double d = (x - 0.5) / (s * 0.5);
        return std::exp(-0.5 * d * d);
    }
    case TSpectrumWindow::Blackman:
        return 0.42 - 0.5 * std::cos(pi2 * x) + 0.08 * std::cos(2 * pi2 * x);
    case TSpectrumWindow::BlackmanHarris:
        return 0.35875 - 0.48829 * std::cos(pi2 * x) + 0.14128 * std::cos(2 * pi2 * x) -
               0.01168 * std::cos(3 * pi2 * x);
    }
    return 1.0;
}

std::size_t TDCSpectrum::Process(const std::uint8_t* data, std::size_t frames, const TSampleLayout& layout) {
    const std::size_t n = m_fft.Size();
    const std::size_t half = n / 2;
    // Outputs are zeroed before the checks, so a rejected call leaves all-zero Values and
    // Magnitudes.
    std::fill(m_values.begin(), m_values.end(), 0);
    std::fill(m_magnitudes.begin(), m_magnitudes.end(), 0);
    const int align = layout.blockAlign();
    const int bytesPerSample = layout.bits / 8;
    if (!data || align <= 0 || bytesPerSample <= 0 || layout.channels <= 0)
        return 0;
    // With SampleSkip 1, 4096 frames give 2048, capped at 512 for a 1024-point FFT; the frames
    // taken are still the first consecutive ones.
    std::size_t count = frames / static_cast<std::size_t>(std::max(0, SampleSkip) + 1);
    count = std::min(count, half);

    // Consecutive frames at 16-bit scale, channels averaged.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* f = data + i * static_cast<std::size_t>(align);
        double v;
        if (MixChannels) {
            double sum = 0;
            for (int c = 0; c < layout.channels; ++c)
                sum += SampleAt16(f + c * bytesPerSample, layout);
            v = sum / layout.channels;
        } else {
            v = SampleAt16(f, layout);
        }
        m_input[i] = v;
    }
    if (PreEmphasisEnabled && count > 1) {
        const double k = PreEmphasis / 100.0;
        // Running from the end backwards lets each step subtract the previous sample before that
        // sample is itself changed.
        for (std::size_t i = count - 1; i >= 1; --i)
            m_input[i] -= k * m_input[i - 1];
    }
    for (std::size_t i = 0; i < n; ++i)
        m_work[i] = i < count ? std::complex<double>(m_input[i] * windowAt(i, count), 0.0) : std::complex<double>();
    m_fft.Transform(m_work.data());

    const double factor = ScaleFactor(n);
    const double range = Maximum - Minimum;
    for (std::size_t k = 0; k < half; ++k) {
        const double m = std::round(std::abs(m_work[k]));
        m_magnitudes[k] = static_cast<int>(std::min(m, 2.0e9));
        // At 1024 points with range 100, m = 100000 gives t = 190000 and v ≈ 27.14. The
        // logarithmic step then gives sqrt(100 · 27.14) ≈ 52.1, stored as 52. Magnitudes below
        // 50000 / 2.4 ≈ 20833 give Minimum.
        double t = m * factor - 50000.0;
        if (t < 0)
            t = 0;
        double v = range * t / 700000.0;
        if (Logarithmic)
            v = range * v > 0 ? std::sqrt(range * v) : 0.0;
        m_values[k] = static_cast<int>(std::min(std::round(Minimum + v), 2.0e9));
    }
    return count;
}

} // namespace kv::playback
