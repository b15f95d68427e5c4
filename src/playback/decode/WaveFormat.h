#pragma once

#include <cstdint>
#include <cstring>

namespace kv::playback {

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;

// The decoder's output format: a WAVEFORMATEX followed by the extensible
// tail (valid bits, channel mask, sub-format), 40 bytes as on disk.
#pragma pack(push, 1)
struct TWaveFormat {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
    std::uint16_t wValidBitsPerSample = 0;
    std::uint32_t dwChannelMask = 0;
    std::uint8_t SubFormat[16] = {};

    bool isFloat() const { return wFormatTag == kWaveFormatIeeeFloat; }
    bool valid() const { return nChannels > 0 && nSamplesPerSec > 0 && nBlockAlign > 0; }
    // Same stream layout: rate, channels, sample type and width.
    bool sameLayout(const TWaveFormat& o) const {
        return wFormatTag == o.wFormatTag && nChannels == o.nChannels &&
               nSamplesPerSec == o.nSamplesPerSec && wBitsPerSample == o.wBitsPerSample;
    }

    // The record for 16-bit integer or 32-bit float output.
    static TWaveFormat make(bool floatSamples, int channels, int sampleRate) {
        TWaveFormat f;
        f.wFormatTag = floatSamples ? kWaveFormatIeeeFloat : kWaveFormatPcm;
        f.nChannels = static_cast<std::uint16_t>(channels);
        f.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
        f.wBitsPerSample = floatSamples ? 32 : 16;
        f.nBlockAlign = static_cast<std::uint16_t>(channels * f.wBitsPerSample / 8);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        f.cbSize = 22;
        f.wValidBitsPerSample = f.wBitsPerSample;
        f.dwChannelMask = 3;
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000x-0000-0010-8000-00aa00389b71}
        static const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        f.SubFormat[0] = static_cast<std::uint8_t>(f.wFormatTag);
        f.SubFormat[1] = 0;
        std::memcpy(f.SubFormat + 2, tail, sizeof tail);
        return f;
    }
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormat) == 40);

} // namespace kv::playback
