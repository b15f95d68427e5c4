/*
 * Filters interleaved 16-bit or float samples in place through a cascade of peaking biquads, one
 * per band. SetBand stores a clamped gain and bumps a generation counter; process, on the refill
 * thread, first calls update, which redesigns every band only when that counter has moved since
 * the last rebuild, then runs each active band over the block. Until SetFormat gives a positive
 * rate, process leaves the data untouched.
 */
#include "playback/mixer/Equaliser.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace kv::playback {

TEqualiser::TEqualiser() {
    for (auto& g : m_gain)
        g.store(0.0f);
}

void TEqualiser::SetBand(int band, float gainDb) {
    if (band < 0 || band >= kBands)
        return;
    m_gain[static_cast<std::size_t>(band)].store(std::clamp(gainDb, -10.0f, 10.0f));
    // The bump after the store is what makes update rebuild with the new gain.
    m_generation.fetch_add(1);
}

float TEqualiser::Band(int band) const {
    if (band < 0 || band >= kBands)
        return 0.0f;
    return m_gain[static_cast<std::size_t>(band)].load();
}

void TEqualiser::SetFormat(int sampleRate, int channels, bool floatSamples) {
    m_rate = sampleRate;
    // The filter memory holds two channels, hence the clamp.
    m_channels = std::clamp(channels, 1, 2);
    m_float = floatSamples;
    m_applied = 0; // recompute
    Reset();
}

void TEqualiser::Reset() {
    for (auto& band : m_state)
        for (auto& ch : band)
            ch.fill(0.0);
}

// A peaking filter (the audio-EQ cookbook form) with its bandwidth in
// octaves between the half-gain points.
TEqualiser::Coeffs TEqualiser::design(double centre, double gainDb, int sampleRate) {
    // Defaults pass samples through and are inactive. Example: at 22050 Hz the limit is about
    // 10364 Hz, so the 12000 and 16000 Hz bands stay flat.
    Coeffs c;
    if (gainDb == 0.0 || sampleRate <= 0 || centre >= 0.47 * sampleRate)
        return c; // flat, or the band lies above what the rate can carry
    // A is the square root of the linear gain: +10 dB gives about 1.78.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * centre / sampleRate;
    const double octaves = kBandwidthSemitones / 12.0;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
    const double a0 = 1.0 + alpha / A;
    c.b0 = (1.0 + alpha * A) / a0;
    c.b1 = -2.0 * std::cos(w0) / a0;
    c.b2 = (1.0 - alpha * A) / a0;
    c.a1 = -2.0 * std::cos(w0) / a0;
    c.a2 = (1.0 - alpha / A) / a0;
    c.active = true;
    return c;
}

void TEqualiser::update() {
    const unsigned gen = m_generation.load();
    if (gen == m_applied)
        return;
    m_applied = gen;
    m_anyActive = false;
    for (int b = 0; b < kBands; ++b) {
        const auto i = static_cast<std::size_t>(b);
        const bool was = m_coeffs[i].active;
        m_coeffs[i] = design(kCentres[i], m_gain[i].load(), m_rate);
        // Memory is cleared when a band turns on or off, so it never starts from an older setting;
        // a band that stays active keeps its memory across a gain change.
        if (!m_coeffs[i].active || !was)
            for (auto& ch : m_state[i])
                ch.fill(0.0);
        m_anyActive = m_anyActive || m_coeffs[i].active;
    }
}

double TEqualiser::ResponseDb(double frequency, int sampleRate) const {
    // Evaluates the product of the active bands' transfer functions on the unit circle, designed
    // for the given rate; with all bands flat the result is 0 dB.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * frequency / sampleRate);
    std::complex<double> h = 1.0;
    for (int b = 0; b < kBands; ++b) {
        const auto i = static_cast<std::size_t>(b);
        const Coeffs c = design(kCentres[i], m_gain[i].load(), sampleRate);
        if (!c.active)
            continue;
        h *= (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
    }
    return 20.0 * std::log10(std::abs(h));
}

template <typename T> void TEqualiser::run(T* samples, std::size_t frames) {
    const int chans = m_channels;
    // Bands run in series: each filters the previous band's output over the whole block.
    for (int b = 0; b < kBands; ++b) {
        const auto bi = static_cast<std::size_t>(b);
        const Coeffs& c = m_coeffs[bi];
        if (!c.active)
            continue;
        for (int ch = 0; ch < chans; ++ch) {
            auto& s = m_state[bi][static_cast<std::size_t>(ch)];
            double x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
            for (std::size_t f = 0; f < frames; ++f) {
                // 16-bit data is filtered at full precision in a float copy
                // kept in place below; here T is always float.
                float& v = samples[f * static_cast<std::size_t>(chans) + static_cast<std::size_t>(ch)];
                const double x0 = v;
                const double y0 = c.b0 * x0 + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
                x2 = x1;
                x1 = x0;
                y2 = y1;
                y1 = y0;
                v = static_cast<float>(y0);
            }
            // Storing the memory back lets consecutive blocks filter as one stream.
            s = {x1, x2, y1, y2};
        }
    }
}

void TEqualiser::process(std::uint8_t* data, std::size_t bytes) {
    // Gain changes take effect only at block boundaries.
    update();
    if (!m_anyActive || m_rate <= 0)
        return;
    if (m_float) {
        const std::size_t samples = bytes / 4;
        float buf[1024];
        // Work in small aligned copies (the byte buffer need not be aligned).
        for (std::size_t i = 0; i < samples;) {
            std::size_t n = std::min<std::size_t>(1024, samples - i);
            // Blocks hold whole frames so channel ch keeps its interleave slot; a trailing partial
            // frame stays unfiltered.
            n -= n % static_cast<std::size_t>(m_channels);
            if (n == 0)
                break;
            std::memcpy(buf, data + 4 * i, 4 * n);
            run(buf, n / static_cast<std::size_t>(m_channels));
            std::memcpy(data + 4 * i, buf, 4 * n);
            i += n;
        }
    } else {
        const std::size_t samples = bytes / 2;
        float buf[1024];
        for (std::size_t i = 0; i < samples;) {
            std::size_t n = std::min<std::size_t>(1024, samples - i);
            n -= n % static_cast<std::size_t>(m_channels);
            if (n == 0)
                break;
            for (std::size_t k = 0; k < n; ++k) {
                std::int16_t v;
                std::memcpy(&v, data + 2 * (i + k), 2);
                buf[k] = v;
            }
            run(buf, n / static_cast<std::size_t>(m_channels));
            for (std::size_t k = 0; k < n; ++k) {
                // Clamped then rounded: a boosted 40000.4 becomes 32767.
                const float r = std::nearbyint(std::clamp(buf[k], -32768.0f, 32767.0f));
                const auto v = static_cast<std::int16_t>(r);
                std::memcpy(data + 2 * (i + k), &v, 2);
            }
            i += n;
        }
    }
}

} // namespace kv::playback
