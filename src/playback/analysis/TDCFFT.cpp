/*
 * Computes an in-place radix-2 FFT: SetSize builds the twiddle and bit-reversal tables, and
 * Transform permutes the data by bit-reversed index, then runs log2(N) butterfly stages over it.
 */
#include "playback/analysis/TDCFFT.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace kv::playback {

TDCFFT::TDCFFT(std::size_t size) { SetSize(size); }

void TDCFFT::SetSize(std::size_t size) {
    // Invalid sizes, such as 12 (12 & 11 = 8, which is nonzero), fall back to 1024.
    if (size < 2 || size > 8192 || (size & (size - 1)) != 0)
        size = 1024;
    if (size == m_size)
        return;
    m_size = size;
    m_twiddles.resize(size / 2);
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        m_twiddles[k] = {std::cos(a), std::sin(a)};
    }
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < size)
        ++bits;
    m_reverse.resize(size);
    // For size 8 (3 bits), index 1 (001) maps to 4 (100), and 3 (011) maps to 6 (110).
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b))
                r |= std::size_t{1} << (bits - 1 - b);
        m_reverse[i] = r;
    }
}

void TDCFFT::Transform(std::complex<double>* data) const {
    const std::size_t n = m_size;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = m_reverse[i];
        // Swapping only when r > i exchanges each pair once instead of twice.
        if (r > i)
            std::swap(data[i], data[r]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        // Stage len takes every (n/len)-th twiddle, and the last stage (len = n) takes all of
        // them.
        const std::size_t step = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<double> t = m_twiddles[j * step] * data[start + j + half];
                const std::complex<double> u = data[start + j];
                data[start + j] = u + t;
                data[start + j + half] = u - t;
            }
        }
    }
}

} // namespace kv::playback
