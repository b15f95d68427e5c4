// Fuzz target for the ID3v2 reader and writer: the header and frame parser on
// the bytes, then the file-level reader, the tag dump, the frame list and a
// save of a changed tag on a temporary copy, which must read back.
// Links: kv_tags_id3v2
// Replay: 2000
#include "platform/EditJournal.h"
#include "tags/formats/id3v2/Id3v2.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace kv::tags;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // In memory.
    const Id3v2Header h = ParseId3v2Header(bytes.left(10), bytes.size());
    if (h.Present) {
        for (const auto& f : ParseId3v2Frames(bytes.left(h.Size), h)) {
            f->DisplayText();
            f->PrepareFor(3);
            const QByteArray body = f->WriteBody(3);
            f->WriteHeader(3, std::uint32_t(body.size()));
            f->WriteBody(4);
        }
    }

    // Through a file.
    static QTemporaryDir dir;
    // Saves keep their journal records in the temporary folder, not in the
    // user's data folder.
    static const bool journal = (kv::platform::setJournalFolder(dir.filePath(QStringLiteral("journal"))), true);
    (void)journal;
    const QString path = dir.filePath(QStringLiteral("fuzz.mp3"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    TID3v2 id3;
    id3.ReadTag(path);
    TTAGRec rec;
    id3.ToRecord(rec);
    TID3v2::Dump(path);

    // A save must leave a file that reads back with the new title. Saves
    // flush to disk, so only a fixed share of the inputs is saved.
    if (qHash(bytes) % 8 != 0)
        return 0;
    id3.SetTitle(QStringLiteral("fuzz title"));
    id3.Id3v2Version = (size & 1) ? 4 : 3;
    bool saved = false;
    try {
        saved = id3.WriteTag(path);
    } catch (const EID3LibException&) {
    }
    if (saved) {
        TID3v2 back;
        back.ReadTag(path);
        if (back.Title() != QStringLiteral("fuzz title"))
            std::abort();
        TID3v2::RemoveTag(path);
    }
    return 0;
}
