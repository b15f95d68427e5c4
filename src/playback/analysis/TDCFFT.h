#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace kv::playback {

// An in-place radix-2 complex FFT of a fixed power-of-two size (2 … 8192),
// unscaled, output in natural order. The twiddle and bit-reversal tables are
// built once per size and kept for the object's lifetime, so a transform
// allocates nothing.
class TDCFFT {
public:
    explicit TDCFFT(std::size_t size = 1024);

    // Sizes that are not a power of two between 2 and 8192 become 1024.
    void SetSize(std::size_t size);
    std::size_t Size() const { return m_size; }

    // Transforms `data` (Size() values) in place.
    void Transform(std::complex<double>* data) const;

private:
    std::size_t m_size = 0;
    std::vector<std::complex<double>> m_twiddles; // e^(-2πik/N), k < N/2
    std::vector<std::size_t> m_reverse;           // bit-reversed index of each position
};

} // namespace kv::playback
