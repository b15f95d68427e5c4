// Builds the import corpus: ALBUMS folders of FILES songs each, copied from
// the seed encodes (MP3, FLAC, Ogg Vorbis mixed) and given their own tags
// with TagLib. Usage: kv_bench_importcorpus SEEDDIR OUTDIR [ALBUMS] [FILES]
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEEDDIR OUTDIR [ALBUMS] [FILES]\n", argv[0]);
        return 2;
    }
    const fs::path seeds = argv[1];
    const fs::path out = argv[2];
    // Defaults are 1000 albums of 10 files. std::stoi throws on text that is not a number.
    const int albums = argc > 3 ? std::stoi(argv[3]) : 1000;
    const int files = argc > 4 ? std::stoi(argv[4]) : 10;
    std::vector<fs::path> seedFiles;
    for (const auto& e : fs::directory_iterator(seeds))
        if (e.is_regular_file())
            seedFiles.push_back(e.path());
    // Sorting fixes the seed order, so the same seed folder always yields the same corpus whatever
    // order the directory listing returns.
    std::sort(seedFiles.begin(), seedFiles.end());
    if (seedFiles.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 1;
    }
    static const char* genres[] = {"Rock", "Jazz", "Classical", "Pop", "Folk", "Electronic", "Blues", "Soundtrack"};
    int made = 0;
    for (int a = 0; a < albums; ++a) {
        char artist[64], album[64];
        // Three consecutive albums share an artist: a = 0..2 give "Artist 000", and a = 3 gives
        // "Artist 001".
        std::snprintf(artist, sizeof artist, "Artist %03d", a / 3);
        std::snprintf(album, sizeof album, "Album %04d", a);
        const fs::path folder = out / artist / album;
        fs::create_directories(folder);
        // One format per album, as rips usually are; the seed varies per track.
        const size_t base = static_cast<size_t>(a) % seedFiles.size();
        for (int t = 0; t < files; ++t) {
            // Track t uses seed (base + 3t) mod n, and the copy keeps that seed's extension. With
            // n = 4 and base = 1, tracks 0, 1 and 2 take seeds 1, 0 and 3.
            const fs::path& seed = seedFiles[(base + static_cast<size_t>(t) * 3) % seedFiles.size()];
            const std::string ext = seed.extension().string();
            const fs::path file = folder / (std::to_string(t + 1) + " - Song " + std::to_string(t + 1) + ext);
            // Files that already exist are skipped, so a rerun resumes where it stopped. Skipped
            // files are not counted in made.
            if (fs::exists(file))
                continue;
            fs::copy_file(seed, file);
            // The false argument skips reading audio properties, since only the tags are
            // rewritten.
            TagLib::FileRef f(file.c_str(), false);
            if (f.isNull() || !f.tag()) {
                std::fprintf(stderr, "cannot tag %s\n", file.c_str());
                continue;
            }
            TagLib::Tag* tag = f.tag();
            tag->setArtist(TagLib::String(artist, TagLib::String::UTF8));
            tag->setAlbum(TagLib::String(album, TagLib::String::UTF8));
            tag->setTitle(TagLib::String("Song " + std::to_string(t + 1) + " of " + album, TagLib::String::UTF8));
            tag->setTrack(static_cast<unsigned>(t + 1));
            // The year cycles over 1960..2019, and the genre over all eight entries of genres.
            tag->setYear(static_cast<unsigned>(1960 + a % 60));
            tag->setGenre(genres[a % 8]);
            // made counts each file that reaches save, whatever save returns.
            f.save();
            ++made;
        }
    }
    std::printf("%d files written\n", made);
    return 0;
}
