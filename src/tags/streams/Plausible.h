#pragma once

// The limits every stream reader holds its values to. A header that gives a
// value outside them is damaged or not what it claims to be, and the file
// shows no stream values rather than a sample rate of two billion.
#include <cstdint>

namespace kv::tags {

inline constexpr std::int64_t MinSampleRate = 1;
inline constexpr std::int64_t MaxSampleRate = 768000;
inline constexpr std::int64_t MinChannels = 1;
inline constexpr std::int64_t MaxChannels = 32;

inline constexpr bool plausibleSampleRate(std::int64_t hz) { return hz >= MinSampleRate && hz <= MaxSampleRate; }
inline constexpr bool plausibleChannels(std::int64_t n) { return n >= MinChannels && n <= MaxChannels; }
inline constexpr bool plausibleStream(std::int64_t hz, std::int64_t channels) {
    return plausibleSampleRate(hz) && plausibleChannels(channels);
}

// Whether `durationMs` of audio fits in `audioBytes` at no less than
// `minBitsPerSecond`, the lowest bit rate the format can reach (a damaged
// sample or frame count claims hours of sound in a few kilobytes).
inline constexpr bool plausibleDuration(double durationMs, std::uint64_t audioBytes, double minBitsPerSecond) {
    if (!(durationMs >= 0))
        return false;
    if (minBitsPerSecond <= 0)
        return true;
    const double longest = static_cast<double>(audioBytes) * 8.0 / minBitsPerSecond * 1000.0;
    return durationMs <= longest + 1000.0; // a second of slack for headers and rounding
}

} // namespace kv::tags
