#pragma once

// An ID3v2 tag as a list of frame objects: load from a file, add and delete
// frames, save back in place (when the old tag has room) or by rewriting the
// file through a temporary file in the same folder that replaces the original
// atomically.

#include "tags/core/ReadAt.h"
#include "tags/formats/id3v2/Id3v2Frames.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kv::tags {

class TagFileEdit;

class EID3LibException : public std::runtime_error {
public:
    explicit EID3LibException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// "Could not create temporary file %s!", "Can not write to temporary file %s!",
// "Can not write to file %s!", each with the file's name.
class EID3LibSaveException : public EID3LibException {
public:
    using EID3LibException::EID3LibException;
};

// Where the first ID3v2 tag of a file is and what its header says.
struct Id3v2Header {
    bool Present = false;     // "ID3" with a valid header and a size inside the file
    bool Damaged = false;     // "ID3" found but the header or its size cannot be used
    bool Oversized = false;   // larger than the 64 MiB we accept
    int Version = 0;          // major version byte
    int Revision = 0;
    std::uint8_t Flags = 0;
    std::int64_t Size = 0;    // whole region: 10 + size field (+ 10 with a footer); 0 when absent
};

// Hard cap on the size of an ID3v2 tag we read or replace.
inline constexpr std::int64_t kId3v2MaxTagSize = 64ll * 1024 * 1024;

// Parses the 10 bytes at the start of a file of `fileSize` bytes.
Id3v2Header ParseId3v2Header(const QByteArray& first10, std::int64_t fileSize);
// Reads the header of the tag at the start of `fileName`.
Id3v2Header ReadId3v2Header(const QString& fileName);

// The frames of a tag region (the whole region, header included). Applies
// tag-level unsynchronisation (v2.2, v2.3), skips an extended header, reads
// v2.4 frame sizes as syncsafe numbers (or plain when only that makes sense)
// and undoes frame-level unsynchronisation (v2.4). Stops cleanly at padding,
// at an invalid id or at a frame that does not fit.
using Id3v2FrameList = std::vector<std::unique_ptr<TTag>>;
Id3v2FrameList ParseId3v2Frames(const QByteArray& region, const Id3v2Header& header);
// The frames of an ID3v2.2 tag as the frames of a later version
// (ConvertV22Frame), in the same order; those without an equivalent are left
// out.
Id3v2FrameList ConvertV22Frames(Id3v2FrameList frames);

class TID3v2Class {
public:
    TID3v2Class() = default;
    // Reads the header and all frames of `fileName`. The frames of a v2.2
    // tag are held as their v2.3 equivalents (ConvertV22Frames), so a save
    // writes them all in the version to write.
    explicit TID3v2Class(const QString& fileName);
    ~TID3v2Class();

    bool Load(const QString& fileName);
    // The same through `readAt` over a file of `fileSize` bytes; `fileName`
    // names it in messages.
    // `parsed`, when not empty, holds the frames of exactly the region the
    // file holds now (ParseId3v2Frames of it, converted by ConvertV22Frames
    // for a v2.2 tag): they are taken over instead of reading and parsing the
    // region again.
    void Load(const ReadAt& readAt, std::int64_t fileSize, const QString& fileName, Id3v2FrameList* parsed = nullptr);

    const QString& FileName() const { return m_fileName; }
    bool TagPresent() const { return m_header.Present; }
    const Id3v2Header& Header() const { return m_header; }
    int VersionWord() const { return m_header.Version * 256 + m_header.Revision; }

    // Version written by SaveTag: 3 (default) or 4.
    int Version() const { return m_version; }
    void SetVersion(int version) { m_version = version == 4 ? 4 : 3; }
    void SetRemove(bool remove) { m_remove = remove; }
    void SetRealign(bool realign) { m_realign = realign; }

    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    TTag* Frame(int index) const;
    // Index of the first frame with `id` at or after `from` that is not
    // deleted, -1 when none.
    int FindFrame(const QByteArray& id, int from = 0) const;
    // Takes ownership; sets the frame's names from the table. Returns its index.
    int AddFrame(std::unique_ptr<TTag> frame);
    // Marks the frame deleted: skipped on saving, dropped afterwards.
    void DeleteFrame(int index);
    // Marks every frame with `id` deleted.
    void DeleteFrames(const QByteArray& id);
    void DeleteFrames(const char* id);
    // The same for each of `ids` (4-character ids), in one pass over the frames.
    void DeleteFrames(std::initializer_list<const char*> ids);

    // Writes the frames into the file. Throws EID3LibSaveException (the
    // messages above) or EID3LibException; the file then holds its old content.
    bool SaveTag();
    // The same staged on a file being saved (written at its commit): the
    // old tag region is replaced by the new one, of the same size when the
    // in-place rule allows. Throws as SaveTag; the frames are left as they
    // are (not read back).
    bool SaveTag(TagFileEdit& file);

    // How the last SaveTag wrote: true in place, false by rewriting.
    bool SavedInPlace() const { return m_savedInPlace; }

private:
    // The new tag region by the in-place and padding rules; `inPlace` tells
    // which rule applied. Empty when the tag goes.
    QByteArray BuildRegion(bool& inPlace);
    void SaveInPlace(const QByteArray& tag, std::int64_t regionSize);
    void SaveByRewrite(const QByteArray& head);

    QString m_fileName;
    Id3v2Header m_header;
    std::int64_t m_fileSize = 0;
    int m_version = 3;
    bool m_remove = false;
    bool m_realign = false;
    bool m_savedInPlace = false;
    std::vector<std::unique_ptr<TTag>> m_frames;
};

} // namespace kv::tags
