#pragma once

// How the file-organisation tools read a song's tags and save a changed
// record: the desktop program routes the save through its tag editor, the
// command line and the tests write the file directly.

#include "tags/core/TagRecord.h"

#include <QString>

#include <functional>
#include <memory>

namespace kv::library {
class LibraryService;
}

namespace kv::organise {

class SongTagAccess {
public:
    virtual ~SongTagAccess() = default;
    // The song's record as its file holds it now.
    virtual tags::TTAGRec read(const QString& file) = 0;
    // Writes `rec` into the file (and the library row, where there is one);
    // false with `error` set when the file, or the library row, could not be
    // written.
    virtual bool save(const QString& file, const tags::TTAGRec& rec, QString& error) = 0;
};

// Reads and writes with TKRVLTag by the given tag versions ("TAG
// Versions"/"Tag versions") and ID3v2 version. When `library` is open and
// holds a row for the file, the row's tag fields are brought in line with
// what the file holds after the write.
std::unique_ptr<SongTagAccess> MakeFileTagAccess(const QString& tagVersions, int id3v2Version,
                                                 library::LibraryService* library = nullptr);

} // namespace kv::organise
