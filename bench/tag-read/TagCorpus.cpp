// Copies the base encodes into COUNT files spread over folders of 100 and
// gives each its own tags: ID3v2 (2.3 or 2.4, with a few frames of every
// kind), ID3v1 and an APE tag, written with TagLib.
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kv_bench_tagcorpus BASEDIR OUTDIR COUNT\n");
        return 2;
    }
    std::vector<fs::path> bases;
    // Only paths whose extension is exactly ".mp3" are used as bases.
    for (const auto& e : fs::directory_iterator(argv[1]))
        if (e.path().extension() == ".mp3")
            bases.push_back(e.path());
    std::sort(bases.begin(), bases.end());
    // With no base files it exits with 1 without a message.
    if (bases.empty())
        return 1;
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        // Each folder holds 100 files: i = 250 goes to album2/track50.mp3.
        const fs::path dir = fs::path(argv[2]) / ("album" + std::to_string(i / 100));
        fs::create_directories(dir);
        const fs::path target = dir / ("track" + std::to_string(i % 100) + ".mp3");
        // Existing targets are skipped, so a rerun resumes where it stopped.
        if (fs::exists(target))
            continue;
        fs::copy_file(bases[static_cast<std::size_t>(i) % bases.size()], target);
        // The false argument skips reading audio properties, since only the tags are written.
        TagLib::MPEG::File f(target.c_str(), false);
        if (!f.isValid())
            continue;
        const std::string n = std::to_string(i);
        // Passing true creates the tag when the file has none; the ID3v1 and APE calls below do
        // the same.
        auto* id3 = f.ID3v2Tag(true);
        id3->setArtist(TagLib::String("Artist " + std::to_string(i / 100), TagLib::String::UTF8));
        id3->setAlbum(TagLib::String("Album " + std::to_string(i / 100), TagLib::String::UTF8));
        id3->setTitle(TagLib::String("Title " + n + " — ünïcödé", TagLib::String::UTF8));
        id3->setTrack(static_cast<unsigned>(i % 100 + 1));
        id3->setYear(static_cast<unsigned>(1960 + i % 60));
        id3->setGenre("Rock");
        id3->setComment("comment " + n);
        // addFrame hands the frame to the tag, which then owns it.
        auto* txxx = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
        txxx->setDescription("replaygain_track_gain");
        txxx->setText("-6.50 dB");
        id3->addFrame(txxx);
        // Every tenth file also carries a 2048-byte picture frame.
        if (i % 10 == 0) {
            auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
            pic->setMimeType("image/jpeg");
            pic->setPicture(TagLib::ByteVector(2048, 'j'));
            id3->addFrame(pic);
        }
        auto* v1 = f.ID3v1Tag(true);
        v1->setArtist("Artist");
        v1->setTitle(("Title " + n).c_str());
        auto* ape = f.APETag(true);
        ape->setArtist("Artist");
        ape->setTitle(("Title " + n).c_str());
        // AllTags writes all three tags and StripNone keeps the rest of the file. Odd i are saved
        // as ID3v2.3 and even i as ID3v2.4.
        f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
               i % 2 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
    }
    return 0;
}
