#pragma once

// Small helpers shared by the stream readers (not part of the public interface).
#include "tags/core/TagRecord.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv::tags::streams_detail {

// Rounds half away from zero and clamps into int32 (a corrupt header must
// not overflow a record field); NaN gives 0.
inline std::int32_t roundInt(double v) {
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Big-endian bit reader over a byte buffer; reads past the end give 0 bits
// and set `failed`.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t bits(std::uint64_t pos, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t p = pos + static_cast<std::uint64_t>(i);
            v <<= 1;
            if (p / 8 >= m_size) {
                failed = true;
                continue;
            }
            v |= (m_data[p / 8] >> (7 - p % 8)) & 1u;
        }
        return v;
    }
    bool failed = false;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace kv::tags::streams_detail
