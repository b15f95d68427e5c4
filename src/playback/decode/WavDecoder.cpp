/*
 * Recognises plain PCM WAV files and streams their samples in a fixed output format.
 * parseWavHeader walks the RIFF chunks in the file's first bytes and returns a WavLayout; open
 * derives the output format and frame count from it and seeks the device to the first sample. read
 * then converts raw frames in chunks through m_raw, and seekBytes maps an output byte position
 * back to a frame, both keeping m_nextFrame in step with the device position.
 */
#include "playback/decode/WavDecoder.h"

#include "platform/FileSystem.h"
#include "tags/core/ByteReader.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace kv::playback {

namespace {

// A data chunk whose header lies beyond this many bytes makes the file unplayable here.
constexpr std::size_t kHeaderBytes = 1 << 20; // the header and every chunk before "data"
constexpr std::size_t kChunkFrames = 4096;

} // namespace

std::optional<WavLayout> parseWavHeader(std::span<const std::byte> head, std::int64_t fileSize) {
    kv::tags::ByteReader r(head);
    if (!r.peekEquals("RIFF"))
        return std::nullopt;
    // Skips the tag and the RIFF size, which is never checked.
    r.skip(8);
    if (!r.peekEquals("WAVE"))
        return std::nullopt;
    r.skip(4);
    WavLayout w;
    bool haveFormat = false;
    // Each chunk is a four-byte id and a 32-bit little-endian size, padded to an even length.
    while (r.ok() && r.remaining() >= 8) {
        const auto id = r.bytes(4);
        const auto size = r.u32le();
        if (!id || !size)
            return std::nullopt;
        const char* name = reinterpret_cast<const char*>(id->data());
        if (std::memcmp(name, "fmt ", 4) == 0) {
            // Fields are read through a sub-reader bounded by the chunk size or the rest of the
            // head; a chunk under 16 bytes is refused.
            auto sub = r.sub(std::min<std::size_t>(*size, r.remaining()));
            if (!sub || *size < 16)
                return std::nullopt;
            const auto tag = sub->u16le();
            const auto channels = sub->u16le();
            const auto rate = sub->u32le();
            sub->skip(4); // average bytes per second: computed, never trusted
            const auto align = sub->u16le();
            const auto bits = sub->u16le();
            if (!tag || !channels || !rate || !align || !bits)
                return std::nullopt;
            int formatTag = *tag;
            if (formatTag == 0xFFFE) {
                // Extensible: after the extra size, valid bits and channel
                // mask, the sub-format's first two bytes are the real tag.
                if (!sub->skip(2 + 2 + 4))
                    return std::nullopt;
                const auto subTag = sub->u16le();
                if (!subTag)
                    return std::nullopt;
                formatTag = *subTag;
            }
            w.formatTag = formatTag;
            w.channels = *channels;
            // The clamp only keeps the cast in range; rates above one million are refused next.
            w.sampleRate = static_cast<int>(std::min<std::uint32_t>(*rate, 1000000));
            if (*rate > 1000000)
                return std::nullopt;
            w.bitsPerSample = *bits;
            w.blockAlign = *align;
            haveFormat = true;
            if (*size & 1)
                r.skip(1);
            continue;
        }
        if (std::memcmp(name, "data", 4) == 0) {
            if (!haveFormat)
                return std::nullopt;
            w.dataOffset = static_cast<std::int64_t>(r.pos());
            // Example: a 1,000,044-byte file with data at 44 has inFile 1,000,000, and a declared
            // size of 2,000,000 becomes 1,000,000.
            const std::int64_t inFile = std::max<std::int64_t>(0, fileSize - w.dataOffset);
            // A size of 0 or 0xFFFFFFFF (streamed files) or one past the end
            // means: up to the end of the file.
            std::int64_t bytes = *size;
            if (bytes == 0 || *size == 0xFFFFFFFFu || bytes > inFile)
                bytes = inFile;
            w.dataBytes = bytes;
            break;
        }
        // Any other chunk is skipped with its pad byte; a failed skip gives no layout.
        if (!r.skip(*size + (*size & 1)))
            return std::nullopt;
    }
    // No data chunk within the head leaves dataOffset 0.
    if (!haveFormat || w.dataOffset == 0)
        return std::nullopt;
    const bool intPcm = w.formatTag == 1 &&
                        (w.bitsPerSample == 8 || w.bitsPerSample == 16 || w.bitsPerSample == 24 ||
                         w.bitsPerSample == 32);
    const bool floatPcm = w.formatTag == 3 && (w.bitsPerSample == 32 || w.bitsPerSample == 64);
    if (!intPcm && !floatPcm)
        return std::nullopt;
    if (w.channels < 1 || w.channels > 2 || w.sampleRate < 1)
        return std::nullopt;
    // Example: 24-bit stereo must declare 6; read steps through samples at exactly bits/8 bytes.
    if (w.blockAlign != w.channels * w.bitsPerSample / 8)
        return std::nullopt;
    // Drops a trailing partial frame: 16-bit stereo with 1001 bytes keeps 1000.
    w.dataBytes -= w.dataBytes % w.blockAlign;
    return w;
}

WavDecoder::~WavDecoder() = default;

std::unique_ptr<WavDecoder> WavDecoder::open(const QString& fileName) {
    auto file = std::make_unique<QFile>();
    if (!platform::openFile(*file, fileName, QIODevice::ReadOnly))
        return nullptr;
    return open(std::move(file));
}

std::unique_ptr<WavDecoder> WavDecoder::open(std::unique_ptr<QIODevice> device) {
    if (!device || !device->isOpen())
        return nullptr;
    const std::int64_t size = device->size();
    // The whole device size, not the head's, lets the parser cap the data length to what exists.
    const QByteArray head = device->read(static_cast<qint64>(std::min<std::int64_t>(size, kHeaderBytes)));
    const auto layout = parseWavHeader(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(head.constData()),
                                   static_cast<std::size_t>(head.size())),
        size);
    // The device is left at the first sample, matching m_nextFrame 0.
    if (!layout || !device->seek(layout->dataOffset))
        return nullptr;
    std::unique_ptr<WavDecoder> dec(new WavDecoder());
    dec->m_dev = std::move(device);
    dec->m_layout = *layout;
    // 8- and 16-bit data become 16-bit integers, the rest 32-bit float: 24-bit stereo has frames
    // of 6 bytes in the file and 8 in the output.
    const bool floatOut = layout->bitsPerSample > 16 || layout->formatTag == 3;
    dec->m_format = TWaveFormat::make(floatOut, layout->channels, layout->sampleRate);
    dec->m_frames = layout->dataBytes / layout->blockAlign;
    dec->m_raw.resize(kChunkFrames * static_cast<std::size_t>(layout->blockAlign));
    return dec;
}

std::size_t WavDecoder::read(void* buffer, std::size_t bytes) {
    if (!buffer || bytes == 0 || !m_dev)
        return 0;
    const std::size_t outBlock = m_format.nBlockAlign;
    const std::size_t inBlock = static_cast<std::size_t>(m_layout.blockAlign);
    const int channels = m_layout.channels;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // Stops when the buffer cannot take another whole output frame or every frame was delivered.
    while (done + outBlock <= bytes && m_nextFrame < m_frames) {
        const std::size_t want = std::min<std::size_t>(
            {(bytes - done) / outBlock, kChunkFrames, static_cast<std::size_t>(m_frames - m_nextFrame)});
        const qint64 got = m_dev->read(reinterpret_cast<char*>(m_raw.data()), static_cast<qint64>(want * inBlock));
        if (got <= 0)
            break;
        // A short read may end mid-frame; only whole frames are converted and counted.
        const std::size_t frames = static_cast<std::size_t>(got) / inBlock;
        const std::size_t samples = frames * static_cast<std::size_t>(channels);
        const std::uint8_t* in = m_raw.data();
        std::uint8_t* dst = out + done;
        // 0x100 marks float data, so 32-bit integer and 32-bit float take different cases.
        switch (m_layout.bitsPerSample | (m_layout.formatTag == 3 ? 0x100 : 0)) {
        case 8:
            for (std::size_t i = 0; i < samples; ++i) {
                // Unsigned to signed: 0 gives -32768, 128 gives 0, 255 gives 32512.
                const std::int16_t v = static_cast<std::int16_t>((in[i] - 128) * 256);
                std::memcpy(dst + 2 * i, &v, 2);
            }
            break;
        case 16:
            std::memcpy(dst, in, samples * 2); // little-endian host
            break;
        case 24:
            for (std::size_t i = 0; i < samples; ++i) {
                // The three bytes fill the top of an int32, so one 2^-31 scale serves 24 and 32
                // bits: bytes 00 00 40 give 0x40000000, that is 0.5.
                const std::int32_t v = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(in[3 * i]) << 8 | static_cast<std::uint32_t>(in[3 * i + 1]) << 16 |
                    static_cast<std::uint32_t>(in[3 * i + 2]) << 24);
                const float f = static_cast<float>(v) * (1.0f / 2147483648.0f);
                std::memcpy(dst + 4 * i, &f, 4);
            }
            break;
        case 32:
            for (std::size_t i = 0; i < samples; ++i) {
                std::int32_t v;
                std::memcpy(&v, in + 4 * i, 4);
                const float f = static_cast<float>(v) * (1.0f / 2147483648.0f);
                std::memcpy(dst + 4 * i, &f, 4);
            }
            break;
        case 0x100 | 32:
            std::memcpy(dst, in, samples * 4);
            break;
        case 0x100 | 64:
            for (std::size_t i = 0; i < samples; ++i) {
                double v;
                std::memcpy(&v, in + 8 * i, 8);
                const float f = static_cast<float>(v);
                std::memcpy(dst + 4 * i, &f, 4);
            }
            break;
        default:
            return done;
        }
        done += frames * outBlock;
        m_nextFrame += static_cast<std::int64_t>(frames);
        if (static_cast<std::size_t>(got) < want * inBlock)
            break; // the file is shorter than its header said
    }
    return done;
}

bool WavDecoder::seekBytes(std::int64_t position) {
    if (!m_dev || m_format.nBlockAlign == 0)
        return false;
    // Example: 24-bit stereo, position 800 gives frame 100 (8 output bytes a frame) and a device
    // offset of dataOffset + 600.
    const std::int64_t frame = std::clamp<std::int64_t>(position / m_format.nBlockAlign, 0, m_frames);
    if (!m_dev->seek(m_layout.dataOffset + frame * m_layout.blockAlign))
        return false;
    m_nextFrame = frame;
    return true;
}

} // namespace kv::playback
