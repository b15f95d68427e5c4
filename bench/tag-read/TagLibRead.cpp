// The peer: reads tags and audio properties of every file with TagLib's
// FileRef, as a tag editor would to fill its library.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

// Reads the list file one path per line, skipping empty lines, then times only the TagLib reads
// and prints one JSON line; without a list argument it exits with 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_bench_taglib_read LISTFILE\n");
        return 2;
    }
    std::vector<std::string> files;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            files.push_back(line);
    const auto start = std::chrono::steady_clock::now();
    long long checksum = 0;
    for (const auto& path : files) {
        // The second argument asks TagLib to read audio properties as well, at Average accuracy;
        // files TagLib cannot open come back null and are skipped without adding to the checksum.
        TagLib::FileRef f(path.c_str(), true, TagLib::AudioProperties::Average);
        if (f.isNull())
            continue;
        // The checksum adds up title and artist lengths and the audio numbers, so the results of
        // each read are used and two runs over the same list can be compared.
        checksum += f.tag()->title().size() + f.tag()->artist().size();
        if (auto* p = f.audioProperties())
            checksum += p->bitrate() + p->sampleRate() + p->lengthInMilliseconds();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives the peakMB figure.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("{\"reader\": \"taglib\", \"files\": %zu, \"seconds\": %.3f, \"filesPerSecond\": %.1f, "
                "\"peakMB\": %.1f, \"checksum\": %lld}\n",
                files.size(), seconds, static_cast<double>(files.size()) / seconds, ru.ru_maxrss / 1024.0,
                checksum);
    return 0;
}
