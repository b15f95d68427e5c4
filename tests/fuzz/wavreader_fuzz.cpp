// Our own WAV reader on arbitrary bytes: the header parser, then every
// sample the decoder will deliver, with a seek into the middle.
// Links: kv_playback
#include "playback/decode/WavDecoder.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    (void)kv::playback::parseWavHeader(bytes, static_cast<std::int64_t>(size));
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    buffer->open(QIODevice::ReadOnly);
    auto dec = kv::playback::WavDecoder::open(std::move(buffer));
    if (!dec)
        return 0;
    std::vector<std::uint8_t> out(4096 * 8);
    std::int64_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t got = dec->read(out.data(), out.size() - 3);
        total += static_cast<std::int64_t>(got);
        if (got == 0)
            break;
    }
    if (total > dec->lengthBytes())
        __builtin_trap();
    dec->seekBytes(dec->lengthBytes() / 2 + 1);
    dec->read(out.data(), out.size());
    return 0;
}
