// Our decoder: every file given is read to its end through
// TcbAudioFileReader with 16-bit output (what `korvalune-cli decode` writes
// into its WAV file), the PCM dropped. Prints the bytes decoded and a
// checksum so the work cannot be skipped.
#include "playback/AudioLibrary.h"
#include "playback/decode/AudioFileReader.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace kv::playback;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_bench_decode FILE...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    StartAudioLibrary();
    std::int64_t total = 0;
    std::uint64_t checksum = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            TcbAudioFileReader reader(QString::fromLocal8Bit(argv[i]), 16, 1);
            std::vector<char> buf(static_cast<std::size_t>(reader.format().nBlockAlign) * 16384);
            for (;;) {
                const std::uint32_t got = reader.read(buf.data(), static_cast<std::uint32_t>(buf.size()));
                total += got;
                if (got > 0)
                    checksum += static_cast<unsigned char>(buf[got / 2]);
                if (got < buf.size())
                    break;
            }
        } catch (const ECodecError&) {
            std::fprintf(stderr, "cannot decode %s\n", argv[i]);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"decoder\": \"korvalune\", \"bytes\": %lld, \"seconds\": %.4f, \"checksum\": %llu}\n",
                static_cast<long long>(total), seconds, static_cast<unsigned long long>(checksum));
    return 0;
}
