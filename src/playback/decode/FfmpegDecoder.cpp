/*
 * Decodes an audio file through FFmpeg into interleaved 16-bit or float PCM at the source rate,
 * keeping mono and mixing everything else to stereo with libswresample. openStream builds all
 * handles into a fresh State. read drains State::pending and calls decodeMore, which pulls packets
 * of the chosen stream, decodes one frame and appends its converted samples. seekBytes either
 * seeks the container or reopens the file, then trims frames before the target through skipTo.
 */
#include "playback/decode/FfmpegDecoder.h"

#include "platform/NativePath.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::playback {

namespace {

// Thin owners of FFmpeg's handles.
struct FormatCloser {
    // These FFmpeg free functions take the address of the handle and set it to null, so each
    // deleter passes the address of its local copy.
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFreer {
    void operator()(SwrContext* p) const { swr_free(&p); }
};

} // namespace

// Everything tied to one open of the file; openStream replaces it whole, which releases the
// previous handles through the deleters.
struct FfmpegDecoder::State {
    std::unique_ptr<AVFormatContext, FormatCloser> fmt;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame;
    std::unique_ptr<AVPacket, PacketFreer> packet;
    std::unique_ptr<SwrContext, SwrFreer> swr;
    int stream = -1;
    bool draining = false; // the demuxer has ended; the decoder is being flushed
    bool ended = false;
    std::vector<std::uint8_t> pending; // converted samples not yet handed out
    std::size_t pendingPos = 0;
    std::int64_t nextFrame = 0;  // sample frame number of the next converted frame
    std::int64_t skipTo = -1;    // after a seek: drop frames before this sample frame
    bool noTimestamps = false;   // count frames from the start instead of trusting time stamps
};

FfmpegDecoder::FfmpegDecoder() : d(std::make_unique<State>()) {}
FfmpegDecoder::~FfmpegDecoder() = default;

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::open(const QString& fileName, bool floatOutput) {
    std::unique_ptr<FfmpegDecoder> dec(new FfmpegDecoder());
    dec->m_fileName = fileName;
    dec->m_float = floatOutput;
    if (!dec->openStream())
        return nullptr;
    return dec;
}

bool FfmpegDecoder::openStream() {
    // A fresh State closes any earlier handles first, so reopening for a seek starts from a new
    // decoder, resampler and buffer.
    d = std::make_unique<State>();
    AVFormatContext* raw = nullptr;
    const QByteArray path = platform::nativePath(m_fileName);
    if (avformat_open_input(&raw, path.constData(), nullptr, nullptr) < 0)
        return false;
    d->fmt.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return false;
    const AVCodec* codec = nullptr;
    // FFmpeg chooses the best audio stream and its decoder; a file without one fails here, and the
    // reader then falls back to the WAV decoder.
    d->stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d->stream < 0 || !codec)
        return false;
    AVStream* st = raw->streams[d->stream];
    d->codec.reset(avcodec_alloc_context3(codec));
    if (!d->codec || avcodec_parameters_to_context(d->codec.get(), st->codecpar) < 0)
        return false;
    // The packet time base lets the decoder stamp frames in stream units, which decodeMore uses
    // after a seek.
    d->codec->pkt_timebase = st->time_base;
    if (avcodec_open2(d->codec.get(), codec, nullptr) < 0)
        return false;
    const int rate = d->codec->sample_rate;
    const int inChannels = d->codec->ch_layout.nb_channels;
    if (rate <= 0 || inChannels <= 0)
        return false;

    AVChannelLayout inLayout{};
    // An unspecified channel order gets FFmpeg's default layout for the channel count, so the
    // resampler has a layout to map from.
    if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, inChannels);
    else
        av_channel_layout_copy(&inLayout, &d->codec->ch_layout);
    // Input and output rates are equal, so only the layout and sample format change, e.g. 5.1
    // planar float in and stereo interleaved 16-bit out.
    const int outChannels = inChannels == 1 ? 1 : 2;
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* swr = nullptr;
    const AVSampleFormat outFmt = m_float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    const int rc = swr_alloc_set_opts2(&swr, &outLayout, outFmt, rate, &inLayout,
                                       d->codec->sample_fmt, rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !swr)
        return false;
    d->swr.reset(swr);
    if (swr_init(swr) < 0)
        return false;
    d->frame.reset(av_frame_alloc());
    d->packet.reset(av_packet_alloc());
    if (!d->frame || !d->packet)
        return false;

    m_format = TWaveFormat::make(m_float, outChannels, rate);
    std::int64_t frames = 0;
    // The length prefers the stream duration, then the container duration in AV_TIME_BASE units. A
    // 3 s stream at 48000 Hz stereo 16-bit gives 144000 frames and 576000 bytes, and the length is
    // 0 when neither duration is known.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        frames = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
    else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        frames = av_rescale_q(raw->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
    m_length = frames * m_format.nBlockAlign;
    d->pending.reserve(static_cast<std::size_t>(m_format.nAvgBytesPerSec) / 4);
    return true;
}

bool FfmpegDecoder::decodeMore() {
    State& s = *d;
    if (s.ended)
        return false;
    AVCodecContext* cc = s.codec.get();
    // Alternates between asking the decoder for a frame and feeding it one packet, until a frame
    // arrives or the stream is done.
    for (;;) {
        const int r = avcodec_receive_frame(cc, s.frame.get());
        if (r == 0)
            break;
        if (r == AVERROR_EOF) {
            s.ended = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            s.ended = true;
            return false;
        }
        // EAGAIN after the flush packet means nothing more will come.
        if (s.draining) {
            s.ended = true;
            return false;
        }
        // Feed one packet of our stream.
        for (;;) {
            const int rr = av_read_frame(s.fmt.get(), s.packet.get());
            // The end of the file, or a read error, starts draining: a null packet asks the
            // decoder to emit what it still holds.
            if (rr < 0) {
                s.draining = true;
                avcodec_send_packet(cc, nullptr);
                break;
            }
            if (s.packet->stream_index != s.stream) {
                av_packet_unref(s.packet.get());
                continue;
            }
            const int sr = avcodec_send_packet(cc, s.packet.get());
            av_packet_unref(s.packet.get());
            if (sr < 0 && sr != AVERROR(EAGAIN))
                continue; // a damaged packet: skip it, as players do
            break;
        }
    }

    AVFrame* fr = s.frame.get();
    const int rate = static_cast<int>(m_format.nSamplesPerSec);
    AVStream* st = s.fmt->streams[s.stream];
    // After a seek, the frame's timestamp relative to the stream start resets nextFrame, so the
    // count matches where the demuxer actually landed, which may be before the target.
    if (fr->best_effort_timestamp != AV_NOPTS_VALUE && !s.noTimestamps) {
        std::int64_t ts = fr->best_effort_timestamp;
        if (st->start_time != AV_NOPTS_VALUE)
            ts -= st->start_time;
        if (s.skipTo >= 0)
            s.nextFrame = av_rescale_q(ts, st->time_base, AVRational{1, rate});
    }
    // The upper bound of output samples for this input, including any held inside the resampler.
    const int capacity = swr_get_out_samples(s.swr.get(), fr->nb_samples);
    const std::size_t block = m_format.nBlockAlign;
    if (capacity < 0) {
        av_frame_unref(fr);
        s.ended = true;
        return false;
    }
    // Keep what was not handed out yet, then append the new samples.
    if (s.pendingPos > 0) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingPos));
        s.pendingPos = 0;
    }
    const std::size_t old = s.pending.size();
    s.pending.resize(old + static_cast<std::size_t>(capacity) * block);
    std::uint8_t* out = s.pending.data() + old;
    const int got = swr_convert(s.swr.get(), &out, capacity,
                                const_cast<const std::uint8_t**>(fr->extended_data), fr->nb_samples);
    av_frame_unref(fr);
    if (got < 0) {
        s.pending.resize(old);
        s.ended = true;
        return false;
    }
    // Shrinks to what the resampler really produced, which can be less than capacity.
    s.pending.resize(old + static_cast<std::size_t>(got) * block);
    const std::int64_t first = s.nextFrame;
    s.nextFrame += got;
    if (s.skipTo >= 0) {
        if (s.nextFrame <= s.skipTo) {
            s.pending.resize(old); // wholly before the target
            // A frame wholly before the target still counts as progress, so read keeps decoding.
            return true;
        }
        // With skipTo 1000, a frame starting at 800 with 512 samples ends at 1312: its first 200
        // frames are dropped and 312 are kept.
        const std::int64_t drop = std::max<std::int64_t>(0, s.skipTo - first);
        if (drop > 0)
            s.pending.erase(s.pending.begin() + static_cast<std::ptrdiff_t>(old),
                            s.pending.begin() + static_cast<std::ptrdiff_t>(old + drop * block));
        s.skipTo = -1;
    }
    return true;
}

std::size_t FfmpegDecoder::read(void* buffer, std::size_t bytes) {
    if (!buffer || bytes == 0 || !d->fmt)
        return 0;
    auto* dst = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t avail = d->pending.size() - d->pendingPos;
        if (avail == 0) {
            d->pending.clear();
            d->pendingPos = 0;
            if (!decodeMore())
                break;
            continue;
        }
        const std::size_t n = std::min(avail, bytes - done);
        std::memcpy(dst + done, d->pending.data() + d->pendingPos, n);
        d->pendingPos += n;
        done += n;
    }
    return done;
}

bool FfmpegDecoder::seekBytes(std::int64_t position) {
    const std::int64_t block = m_format.nBlockAlign;
    if (block <= 0)
        return false;
    // Converts the byte position to sample frames, e.g. 176400 bytes at 4 bytes per frame is frame
    // 44100.
    const std::int64_t target = std::max<std::int64_t>(0, position / block);
    if (target == 0) {
        // From the start: reopen, so the stream begins exactly as on opening
        // (encoder delay and priming are handled as the first time).
        const std::int64_t length = m_length;
        // openStream recomputes the length, so the earlier value is restored to keep the length
        // already reported unchanged.
        const bool ok = openStream();
        m_length = length;
        return ok;
    }
    if (!d->fmt)
        return false;
    AVStream* st = d->fmt->streams[d->stream];
    // Converts the frame number to a stream timestamp, shifted by start_time because decodeMore
    // subtracts it again.
    std::int64_t ts = av_rescale_q(target, AVRational{1, static_cast<int>(m_format.nSamplesPerSec)},
                                   st->time_base);
    if (st->start_time != AV_NOPTS_VALUE)
        ts += st->start_time;
    // First seeks to the key point at or before ts; if that fails, the generic seek may land on
    // either side of ts.
    const bool moved = av_seek_frame(d->fmt.get(), d->stream, ts, AVSEEK_FLAG_BACKWARD) >= 0 ||
                       avformat_seek_file(d->fmt.get(), d->stream, INT64_MIN, ts, INT64_MAX, 0) >= 0;
    if (moved) {
        avcodec_flush_buffers(d->codec.get());
        swr_init(d->swr.get()); // drops samples held for conversion
        d->pending.clear();
        d->pendingPos = 0;
        d->draining = false;
        d->ended = false;
        d->skipTo = target;
        d->nextFrame = target; // corrected by the first frame's time stamp
        // Decoding one frame here tests that the seek produced data; if it did not, control falls
        // through to the reopen path.
        if (decodeMore() || d->pending.size() > 0)
            return true;
    }
    // The container cannot seek (or lands nowhere): decode from the start
    // and drop everything before the target.
    const std::int64_t length = m_length;
    if (!openStream())
        return false;
    m_length = length;
    d->skipTo = target;
    d->nextFrame = 0;
    // Timestamps are ignored from here on, so nextFrame counts converted frames from 0 and skipTo
    // drops exactly the first target frames.
    d->noTimestamps = true;
    return true;
}

} // namespace kv::playback
