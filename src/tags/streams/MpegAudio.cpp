#include "tags/streams/MpegAudio.h"

#include "tags/streams/Plausible.h"
#include "tags/streams/StreamUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace kv::tags {

using streams_detail::roundInt;

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer I, II, III][index]
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Hz by version bits (2.5, reserved, 2, 1) and index.
constexpr int kSamplerates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// The largest frame (MPEG-1 Layer II, 384 kbit/s, 32 kHz, padded) plus a header.
constexpr std::size_t MaxFrameSpan = 1729 + 4;
constexpr std::size_t FirstWindow = 4096;
constexpr std::size_t NextWindow = 64 * 1024;

bool decodeHeader(const std::uint8_t* h, TMPEGaudio::Frame& f) {
    if (h[0] != 0xFF || h[1] < 0xE0)
        return false;
    f.version = (h[1] >> 3) & 3;
    f.layer = (h[1] >> 1) & 3;
    f.bitrateIndex = h[2] >> 4;
    f.samplerateIndex = (h[2] >> 2) & 3;
    f.padding = (h[2] >> 1) & 1;
    f.channelMode = h[3] >> 6;
    f.emphasis = h[3] & 3;
    if (f.version == TMPEGaudio::MpegReserved || f.layer == TMPEGaudio::LayerReserved || f.bitrateIndex == 0 ||
        f.bitrateIndex == 15 || f.samplerateIndex == 3 || f.emphasis == 2)
        return false;
    f.bitrate = kBitrates[f.version == TMPEGaudio::Mpeg1 ? 0 : 1][3 - f.layer][f.bitrateIndex];
    f.samplerate = kSamplerates[f.version][f.samplerateIndex];
    f.length = TMPEGaudio::frameLength(f.version, f.layer, f.bitrate, f.samplerate, f.padding);
    return f.length > 4;
}

int paddingBytes(const TMPEGaudio::Frame& f) {
    return f.padding ? (f.layer == TMPEGaudio::Layer1 ? 4 : 1) : 0;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

int TMPEGaudio::coefficient(int version, int layer) {
    if (layer == Layer1)
        return 48; // 384 samples per frame in every version
    if (layer == Layer2)
        return 144;
    if (layer == Layer3)
        return version == Mpeg1 ? 144 : 72;
    return 0;
}

int TMPEGaudio::frameLength(int version, int layer, int bitrateKbps, int samplerate, bool padding) {
    if (samplerate <= 0 || bitrateKbps <= 0 || coefficient(version, layer) == 0)
        return 0;
    const long long bps = static_cast<long long>(bitrateKbps) * 1000;
    if (layer == Layer1) // whole 4-byte slots
        return static_cast<int>((12 * bps / samplerate + (padding ? 1 : 0)) * 4);
    return static_cast<int>(coefficient(version, layer) * bps / samplerate + (padding ? 1 : 0));
}

bool TMPEGaudio::Load(const QString& fileName) {
    Reset();
    FileSource src(fileName);
    return src.isOpen() && Load(src);
}

void TMPEGaudio::Reset() { *this = TMPEGaudio(); }

bool TMPEGaudio::Load(StreamSource& src) {
    Reset();
    m_tags = findTagBounds(src);
    const std::uint64_t start = m_tags.audioStart();
    const std::uint64_t end = m_tags.audioEnd();

    // The first frame: a valid header followed one frame length later by a
    // second valid header of the same version, layer and sample rate. Windows
    // overlap by the largest frame, so no position is skipped.
    // Filled by each read before it is looked at: not cleared first.
    std::unique_ptr<std::uint8_t[]> buf;
    std::size_t capacity = 0;
    std::uint64_t pos = start;
    std::size_t want = FirstWindow;
    while (pos < end && !m_frame.found) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - pos));
        if (n > capacity) {
            buf.reset(new std::uint8_t[n]);
            capacity = n;
        }
        const std::size_t got = src.readAt(pos, buf.get(), n);
        if (got < 4)
            break;
        const bool last = got < n || pos + got >= end;
        const std::size_t limit = last ? got : got - MaxFrameSpan;
        const std::uint8_t* data = buf.get();
        for (std::size_t i = 0; i < limit;) {
            const void* ff = std::memchr(data + i, 0xFF, limit - i);
            if (!ff)
                break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data);
            Frame a;
            if (i + 4 <= got && decodeHeader(data + i, a)) {
                const std::size_t next = i + static_cast<std::size_t>(a.length);
                Frame b;
                if (next + 4 <= got && decodeHeader(data + next, b) && b.version == a.version &&
                    b.layer == a.layer && b.samplerateIndex == a.samplerateIndex) {
                    a.found = true;
                    a.position = pos + i;
                    m_frame = a;
                    break;
                }
            }
            ++i;
        }
        if (last)
            break;
        pos += limit;
        want = NextWindow;
    }
    if (!m_frame.found)
        return false;

    m_audioStart = m_frame.position;
    m_audioEnd = std::max(end, m_audioStart);

    // The VBR header inside the first frame.
    std::array<std::uint8_t, 200> fr{};
    const std::size_t have = src.readAt(m_frame.position, fr.data(), fr.size());
    const bool mono = m_frame.channelMode == 3;
    const std::size_t sideInfo = m_frame.version == Mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    auto at = [&](std::size_t off, const char* magic) {
        return off + 4 <= have && std::memcmp(fr.data() + off, magic, 4) == 0;
    };
    if (at(sideInfo, "Xing")) {
        m_vbr.found = true;
        m_vbr.kind = QStringLiteral("Xing");
        std::size_t p = sideInfo + 8;
        const std::uint32_t flags = sideInfo + 8 <= have ? be32(fr.data() + sideInfo + 4) : 0;
        if ((flags & 1) && p + 4 <= have)
            m_vbr.frames = be32(fr.data() + p);
        p += (flags & 1) ? 4 : 0;
        if ((flags & 2) && p + 4 <= have)
            m_vbr.bytes = be32(fr.data() + p);
        p += (flags & 2) ? 4 : 0;
        p += (flags & 4) ? 100 : 0;
        if ((flags & 8) && p + 4 <= have)
            m_vbr.quality = fr[p + 3];
        p += (flags & 8) ? 4 : 0;
        if (p + 8 <= have) {
            const char* v = reinterpret_cast<const char*>(fr.data() + p);
            m_vbr.vendor = QString::fromLatin1(v, static_cast<qsizetype>(strnlen(v, 8)));
        }
    } else if (at(sideInfo, "VBRI") || at(36, "VBRI")) {
        const std::size_t o = at(sideInfo, "VBRI") ? sideInfo : 36;
        if (o + 18 <= have) {
            m_vbr.found = true;
            m_vbr.kind = QStringLiteral("VBRI");
            m_vbr.quality = fr[o + 9];
            m_vbr.bytes = be32(fr.data() + o + 10);
            m_vbr.frames = be32(fr.data() + o + 14);
        }
    } else if (at(sideInfo, "ENCX")) {
        m_vbr.found = true;
        m_vbr.kind = QStringLiteral("ENCX");
    }

    // A Xing or VBRI header without a frame count, or with counts the file
    // cannot hold (the header of a longer file that was cut), says nothing
    // about this file's length: count its frames instead, from the frame
    // after the header's own.
    if (m_vbr.found && m_vbr.kind != u"ENCX" && !vbrHeaderFits())
        countFrames(src, m_audioStart + static_cast<std::uint64_t>(m_frame.length));
    return plausible();
}

bool TMPEGaudio::vbrHeaderFits() const {
    if (m_vbr.frames == 0)
        return false;
    const std::uint64_t audio = m_audioEnd - m_audioStart;
    // The smallest frame of this version and layer: the lowest bit rate at
    // the highest sample rate.
    const int lowest = kBitrates[m_frame.version == Mpeg1 ? 0 : 1][3 - m_frame.layer][1];
    const int smallest = frameLength(m_frame.version, m_frame.layer, lowest, kSamplerates[m_frame.version][1], false);
    // Some slack for encoders that count a little differently.
    const std::uint64_t slack = audio / 20 + 2 * static_cast<std::uint64_t>(m_frame.length);
    if (smallest > 0 && std::uint64_t{m_vbr.frames} * static_cast<std::uint64_t>(smallest) > audio + slack)
        return false;
    // A byte count half as large again as the audio: the header of a longer
    // file that was cut.
    return m_vbr.bytes == 0 || m_vbr.bytes <= audio + audio / 2 + slack;
}

void TMPEGaudio::countFrames(StreamSource& src, std::uint64_t from) {
    constexpr std::uint64_t MaxWalk = 64ull * 1024 * 1024;
    if (m_audioEnd <= from || m_audioEnd - from > MaxWalk)
        return;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(m_audioEnd - from));
    buf.resize(src.readAt(from, buf.data(), buf.size()));
    std::uint32_t frames = 0;
    std::size_t at = 0;
    while (at + 4 <= buf.size()) {
        Frame f;
        if (!decodeHeader(buf.data() + at, f) || f.version != m_frame.version || f.layer != m_frame.layer ||
            f.samplerateIndex != m_frame.samplerateIndex)
            break;
        ++frames;
        at += static_cast<std::size_t>(f.length);
    }
    m_walkFrames = frames;
    m_walkBytes = std::min<std::uint64_t>(at, buf.size());
    m_walked = true;
}

bool TMPEGaudio::plausible() {
    // 8 kbit/s is the lowest bit rate of MPEG audio.
    if (plausibleDuration(durationMs(), m_audioEnd - m_audioStart, 8000.0))
        return true;
    const TagBounds tags = m_tags;
    Reset();
    m_tags = tags;
    return false;
}

std::int32_t TMPEGaudio::samplerate() const { return m_frame.found ? m_frame.samplerate : 0; }

std::int32_t TMPEGaudio::bitrate() const {
    if (!m_frame.found)
        return 0;
    if (m_walked) {
        const double seconds = static_cast<double>(coefficient(m_frame.version, m_frame.layer)) * 8.0 *
                               m_walkFrames / m_frame.samplerate;
        return seconds > 0 ? roundInt(static_cast<double>(m_walkBytes) * 8.0 / seconds / 1000.0) : 0;
    }
    if (m_vbr.found && m_vbr.frames >= 1) {
        // A header without a byte count: the bytes between the first frame and the audio end.
        const double bytes = m_vbr.bytes ? m_vbr.bytes : static_cast<double>(m_audioEnd - m_audioStart);
        const double kbps = (bytes / m_vbr.frames - paddingBytes(m_frame)) * m_frame.samplerate /
                            coefficient(m_frame.version, m_frame.layer) / 1000.0;
        return kbps > 0 ? roundInt(kbps) : 0;
    }
    return m_frame.bitrate;
}

std::int32_t TMPEGaudio::durationMs() const {
    if (!m_frame.found)
        return 0;
    if (m_walked)
        return roundInt(static_cast<double>(coefficient(m_frame.version, m_frame.layer)) * m_walkFrames * 8.0 /
                        m_frame.samplerate * 1000.0);
    if (m_vbr.found && m_vbr.frames > 0)
        return roundInt(static_cast<double>(coefficient(m_frame.version, m_frame.layer)) * m_vbr.frames * 8.0 /
                        m_frame.samplerate * 1000.0);
    // bytes × 8 / kbit/s gives milliseconds directly (and exactly for whole numbers).
    return roundInt(static_cast<double>(m_audioEnd - m_audioStart) * 8.0 / m_frame.bitrate);
}

std::int32_t TMPEGaudio::channelmode() const {
    if (!m_frame.found)
        return 0;
    static constexpr int codes[4] = {2, 3, 4, 1};
    return codes[m_frame.channelMode & 3];
}

void TMPEGaudio::FillStream(TTAGRec& rec) const {
    rec.Bitrate = bitrate();
    rec.Samplerate = samplerate();
    rec.Duration = durationMs();
    rec.Channelmode = channelmode();
}

} // namespace kv::tags
