// Reads each file named on the command line (or, with "-", one name a line on
// standard input) with TagLib and prints one JSON object a line: whether
// TagLib could open it, the stream's length, sample rate and channels, the
// common fields of the tag TagLib would show ("tag"), and the same fields of
// every tag block the file holds ("blocks": id3v2, ape, id3v1, xiph, mp4, asf),
// so that a check can look at each block on its own.
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes above 0x7f from turning negative and falling into the
    // c < 0x20 branch.
    for (const unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string text(const TagLib::String& s) {
    // to8Bit(true) yields UTF-8, which jsonString then escapes.
    return jsonString(s.to8Bit(true));
}

// The caller must pass a non-null tag. Text fields come out as JSON strings, while year and track
// are written as bare numbers.
std::string fields(const TagLib::Tag* t) {
    return "{\"title\": " + text(t->title()) + ", \"artist\": " + text(t->artist()) + ", \"album\": " +
           text(t->album()) + ", \"comment\": " + text(t->comment()) + ", \"genre\": " + text(t->genre()) +
           ", \"year\": " + std::to_string(t->year()) + ", \"track\": " + std::to_string(t->track()) + "}";
}

void block(std::string& out, const char* name, const TagLib::Tag* t) {
    // A null tag adds no key, so a block the file lacks is simply absent from "blocks".
    if (!t)
        return;
    // A size above 1 means something already follows the opening "{", so the first block gets no
    // leading comma and each later one does.
    if (out.size() > 1)
        out += ", ";
    out += std::string("\"") + name + "\": " + fields(t);
}

// The tag blocks of the formats that can hold several.
std::string blocks(TagLib::File* f) {
    // Only the first dynamic_cast that matches runs its branch, and any other file type yields
    // "{}".
    std::string out = "{";
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(f)) {
        block(out, "id3v2", mp3->hasID3v2Tag() ? mp3->ID3v2Tag() : nullptr);
        block(out, "ape", mp3->hasAPETag() ? mp3->APETag() : nullptr);
        block(out, "id3v1", mp3->hasID3v1Tag() ? mp3->ID3v1Tag() : nullptr);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f)) {
        block(out, "id3v2", flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr);
        block(out, "xiph", flac->hasXiphComment() ? flac->xiphComment() : nullptr);
        block(out, "id3v1", flac->hasID3v1Tag() ? flac->ID3v1Tag() : nullptr);
    } else if (auto* ogg = dynamic_cast<TagLib::Ogg::Vorbis::File*>(f)) {
        // The Vorbis and ASF tags are passed without a has-check, because block already skips a
        // null pointer.
        block(out, "xiph", ogg->tag());
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
        block(out, "mp4", mp4->hasMP4Tag() ? mp4->tag() : nullptr);
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(f)) {
        block(out, "asf", asf->tag());
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) {
        block(out, "ape", ape->hasAPETag() ? ape->APETag() : nullptr);
        block(out, "id3v1", ape->hasID3v1Tag() ? ape->ID3v1Tag() : nullptr);
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f)) {
        block(out, "ape", mpc->hasAPETag() ? mpc->APETag() : nullptr);
        block(out, "id3v1", mpc->hasID3v1Tag() ? mpc->ID3v1Tag() : nullptr);
    } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) {
        block(out, "ape", wv->hasAPETag() ? wv->APETag() : nullptr);
        block(out, "id3v1", wv->hasID3v1Tag() ? wv->ID3v1Tag() : nullptr);
    }
    return out + "}";
}

void dump(const std::string& path) {
    // The FileRef is asked to read audio properties in the Accurate style, so lengthMs reflects
    // TagLib's most careful reading.
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Accurate);
    std::string line = "{\"file\": " + jsonString(path);
    // The isNull test must come first: ref.file() is only dereferenced when the ref holds a file.
    // A file that fails either test gets only "file" and "valid": false.
    if (ref.isNull() || !ref.file()->isValid()) {
        line += ", \"valid\": false}";
    } else {
        line += ", \"valid\": true";
        // Audio properties can be null, and then the three stream keys are left out of the line.
        if (const TagLib::AudioProperties* p = ref.audioProperties())
            line += ", \"lengthMs\": " + std::to_string(p->lengthInMilliseconds()) +
                    ", \"sampleRate\": " + std::to_string(p->sampleRate()) +
                    ", \"channels\": " + std::to_string(p->channels());
        if (ref.tag())
            line += ", \"tag\": " + fields(ref.tag());
        // "blocks" is always the last key of a valid line, and it closes the object.
        line += ", \"blocks\": " + blocks(ref.file()) + "}";
    }
    // Each file becomes exactly one newline-terminated line on stdout.
    std::fputs((line + "\n").c_str(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    // With no arguments at all, it prints usage and exits with 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_taglib_dump FILE... | kv_taglib_dump - < LIST\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        // "-" reads names from stdin and skips blank lines. Once stdin hits end of file, a second
        // "-" reads nothing more.
        if (std::string(argv[i]) == "-") {
            for (std::string name; std::getline(std::cin, name);)
                if (!name.empty())
                    dump(name);
        } else {
            dump(argv[i]);
        }
    }
    // It exits 0 even when files fail to open, because that outcome is reported in each line's
    // "valid".
    return 0;
}
