// Opening FFmpeg and SDL on first use.
//
// With KV_LAZY_AUDIO_LIBS the program is not linked against FFmpeg and SDL.
// Instead every library function the program calls is defined here under
// its own name, with the signature of the installed headers (the compiler
// checks each against the header's declaration). The first call of each
// looks the real function up in the library, opened by its versioned soname
// so that the ABI is the one compiled against, and every later call goes
// straight through the remembered pointer.

#include "playback/AudioLibraryLoader.h"

#ifndef KV_LAZY_AUDIO_LIBS

namespace kv::playback {
bool LoadDecodingLibraries(std::string*) { return true; }
bool LoadSoundOutputLibrary(std::string*) { return true; }
bool DecodingLibrariesLoaded() { return true; }
} // namespace kv::playback

#else

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}
#include <SDL.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv::playback {

namespace {

#define KV_STR2(x) #x
#define KV_STR(x) KV_STR2(x)

enum Lib { AvUtil, SwResample, AvCodec, AvFormat, Sdl, LibCount };

// Dependencies first: each library finds the ones before it already mapped.
const char* const kSonames[LibCount] = {
    "libavutil.so." KV_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." KV_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." KV_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." KV_STR(LIBAVFORMAT_VERSION_MAJOR),
    "libSDL2-2.0.so.0",
};

std::mutex g_lock;
void* g_handles[LibCount] = {};
std::string g_errors[LibCount];

// Opens one library under the lock; remembers a failure so that it is
// reported the same way every time without retrying.
bool openLocked(Lib lib) {
    if (g_handles[lib])
        return true;
    if (!g_errors[lib].empty())
        return false;
    dlerror();
    g_handles[lib] = dlopen(kSonames[lib], RTLD_NOW | RTLD_LOCAL);
    if (!g_handles[lib]) {
        const char* why = dlerror();
        g_errors[lib] = std::string("cannot open ") + kSonames[lib] + ": " + (why ? why : "unknown error");
        return false;
    }
    return true;
}

bool openRange(Lib first, Lib last, std::string* error) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (int lib = first; lib <= last; ++lib) {
        if (!openLocked(static_cast<Lib>(lib))) {
            if (error)
                *error = g_errors[lib];
            return false;
        }
    }
    return true;
}

// A library function's real address. Reaching here without the library is
// a fault of the caller (every path checks the Load* result first), so it
// ends the program with the reason rather than calling through null.
void* resolve(Lib lib, const char* name) {
    std::string error;
    const bool opened = lib == Sdl ? openRange(Sdl, Sdl, &error) : openRange(AvUtil, AvFormat, &error);
    void* address = opened ? dlsym(g_handles[lib], name) : nullptr;
    if (!address) {
        if (opened)
            error = std::string(kSonames[lib]) + " has no " + name;
        std::fprintf(stderr, "korvalune: %s\n", error.c_str());
        std::abort();
    }
    return address;
}

// The SDL error text when SDL itself could not be opened.
const char* sdlOpenError() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_errors[Sdl].c_str();
}

} // namespace

bool LoadDecodingLibraries(std::string* error) { return openRange(AvUtil, AvFormat, error); }
bool LoadSoundOutputLibrary(std::string* error) { return openRange(Sdl, Sdl, error); }

bool DecodingLibrariesLoaded() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_handles[AvFormat] != nullptr;
}

} // namespace kv::playback

using kv::playback::resolve;

#define KV_FORWARD(lib, ret, name, params, args)                                         \
    extern "C" ret name params {                                                         \
        using Fn = ret(*) params;                                                        \
        static const Fn real = reinterpret_cast<Fn>(resolve(kv::playback::lib, #name)); \
        return real args;                                                                \
    }

// libavutil
KV_FORWARD(AvUtil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
KV_FORWARD(AvUtil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
KV_FORWARD(AvUtil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
KV_FORWARD(AvUtil, AVFrame*, av_frame_alloc, (void), ())
KV_FORWARD(AvUtil, void, av_frame_free, (AVFrame * *frame), (frame))
KV_FORWARD(AvUtil, void, av_frame_unref, (AVFrame * frame), (frame))
KV_FORWARD(AvUtil, void, av_log_set_level, (int level), (level))
KV_FORWARD(AvUtil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))

// libswresample
KV_FORWARD(SwResample, int, swr_alloc_set_opts2,
           (struct SwrContext * *ps, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
            AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset, void* logContext),
           (ps, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))
KV_FORWARD(SwResample, int, swr_convert,
           (struct SwrContext * s, uint8_t** out, int outCount, const uint8_t** in, int inCount),
           (s, out, outCount, in, inCount))
KV_FORWARD(SwResample, void, swr_free, (struct SwrContext * *s), (s))
KV_FORWARD(SwResample, int, swr_get_out_samples, (struct SwrContext * s, int inSamples), (s, inSamples))
KV_FORWARD(SwResample, int, swr_init, (struct SwrContext * s), (s))

// libavcodec
KV_FORWARD(AvCodec, AVPacket*, av_packet_alloc, (void), ())
KV_FORWARD(AvCodec, void, av_packet_free, (AVPacket * *packet), (packet))
KV_FORWARD(AvCodec, void, av_packet_unref, (AVPacket * packet), (packet))
KV_FORWARD(AvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KV_FORWARD(AvCodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
KV_FORWARD(AvCodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
KV_FORWARD(AvCodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
           (context, codec, options))
KV_FORWARD(AvCodec, int, avcodec_parameters_to_context, (AVCodecContext * context, const AVCodecParameters* par),
           (context, par))
KV_FORWARD(AvCodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
KV_FORWARD(AvCodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet))

// libavformat
KV_FORWARD(AvFormat, int, av_find_best_stream,
           (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
           (ic, type, wanted, related, decoder, flags))
KV_FORWARD(AvFormat, int, av_read_frame, (AVFormatContext * s, AVPacket* packet), (s, packet))
KV_FORWARD(AvFormat, int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
           (s, stream, timestamp, flags))
KV_FORWARD(AvFormat, void, avformat_close_input, (AVFormatContext * *s), (s))
KV_FORWARD(AvFormat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
KV_FORWARD(AvFormat, int, avformat_network_deinit, (void), ())
KV_FORWARD(AvFormat, int, avformat_open_input,
           (AVFormatContext * *ps, const char* url, const AVInputFormat* format, AVDictionary** options),
           (ps, url, format, options))
KV_FORWARD(AvFormat, int, avformat_seek_file,
           (AVFormatContext * s, int stream, int64_t minTs, int64_t ts, int64_t maxTs, int flags),
           (s, stream, minTs, ts, maxTs, flags))

// SDL. Starting the audio subsystem is where a missing SDL shows: it fails
// like SDL's own start-up would, and SDL_GetError then tells why.
extern "C" int SDL_InitSubSystem(Uint32 flags) {
    if (!kv::playback::LoadSoundOutputLibrary())
        return -1;
    using Fn = int (*)(Uint32);
    static const Fn real = reinterpret_cast<Fn>(resolve(kv::playback::Sdl, "SDL_InitSubSystem"));
    return real(flags);
}

extern "C" const char* SDL_GetError(void) {
    if (!kv::playback::LoadSoundOutputLibrary())
        return kv::playback::sdlOpenError();
    using Fn = const char* (*)(void);
    static const Fn real = reinterpret_cast<Fn>(resolve(kv::playback::Sdl, "SDL_GetError"));
    return real();
}

KV_FORWARD(Sdl, void, SDL_QuitSubSystem, (Uint32 flags), (flags))
KV_FORWARD(Sdl, const char*, SDL_GetCurrentAudioDriver, (void), ())
KV_FORWARD(Sdl, int, SDL_GetNumAudioDevices, (int iscapture), (iscapture))
KV_FORWARD(Sdl, const char*, SDL_GetAudioDeviceName, (int index, int iscapture), (index, iscapture))
KV_FORWARD(Sdl, SDL_AudioDeviceID, SDL_OpenAudioDevice,
           (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int allowed),
           (device, iscapture, desired, obtained, allowed))
KV_FORWARD(Sdl, void, SDL_CloseAudioDevice, (SDL_AudioDeviceID device), (device))
KV_FORWARD(Sdl, SDL_AudioStatus, SDL_GetAudioDeviceStatus, (SDL_AudioDeviceID device), (device))
KV_FORWARD(Sdl, void, SDL_PauseAudioDevice, (SDL_AudioDeviceID device, int pause), (device, pause))
KV_FORWARD(Sdl, void, SDL_LockAudioDevice, (SDL_AudioDeviceID device), (device))
KV_FORWARD(Sdl, void, SDL_UnlockAudioDevice, (SDL_AudioDeviceID device), (device))

#endif
