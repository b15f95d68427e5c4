#pragma once

// TFLACfile: a native FLAC file's STREAMINFO, its metadata blocks and the
// Vorbis comments of its VORBIS_COMMENT block (of all of them, when a file
// holds more than one). Comments are written back in
// place into the padding behind the comment block when they fit, otherwise
// the file is rewritten (atomically) with the padding grown to the next
// multiple of 4096. An ID3v2 tag in front of "fLaC" is kept.
//
//   TFLACfile f;
//   f.Load(file);                 // false: not a FLAC file (no values)
//   f.ToRecord(rec); f.FillStream(rec);
//   f.FromRecord(rec); f.WriteTag(file);

#include "tags/core/TagRecord.h"
#include "tags/formats/vorbis/VorbisCommon.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kv::tags {

class TFLACfile {
public:
    static constexpr const char* DefaultVendor = "reference libFLAC 1.1.3 20061120";

    // One metadata block as found in the file.
    struct Block {
        std::uint8_t type = 0;
        bool last = false;
        std::int64_t offset = 0; // of the 4-byte header
        std::uint32_t size = 0;  // body size
        QByteArray body;         // kept blocks only (not STREAMINFO, comments, first padding)
    };

    TFLACfile();

    void Reset();
    // Reads the file's structure and comments. False when the file cannot
    // be read or holds no "fLaC" stream (then nothing is set).
    bool Load(const QString& fileName);
    // The same over a whole file held in memory.
    bool LoadFromBytes(const QByteArray& file);
    // The same through a reader of the file's bytes (a file already opened
    // and read by the caller).
    bool LoadFrom(const vorbis::ReadAt& readAt, std::int64_t fileSize);

    // Writes the comment values into the file (the file is read again for
    // its structure first). Throws std::runtime_error("Error deleting flac
    // file!") when the rewritten file cannot take the original's place.
    bool WriteTag(const QString& fileName);
    // WriteTag taking the file's structure from this object, which Load
    // read from the same file with nothing written to it since.
    bool WriteTagLoaded(const QString& fileName);
    // Writes a comment block holding only the vendor string.
    bool RemoveTag(const QString& fileName);

    // Fills the tag fields of a record ("vFla"); Extra gets the other
    // comments as "FLAC|NAME|value".
    void ToRecord(TTAGRec& rec) const;
    // Takes the written fields of a record. A save keeps the comments of
    // the file that no field stands for; the record's "FLAC|" Extra lines
    // add those the file lacks, its other Extra lines are never written.
    void FromRecord(const TTAGRec& rec);
    // Sample rate, channels, duration and bit rate.
    void FillStream(TTAGRec& rec) const;

    // Write options.
    bool CleanTags = false;
    // Called between the 16 KB blocks of a rewrite.
    std::function<void()> Between;

    // Stream values.
    bool Valid() const { return m_valid; }
    bool IsFlac() const { return m_isFlac; }
    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }
    int BitsPerSample() const { return m_bits; }
    std::uint32_t Samples() const { return m_samples; }
    std::int64_t FileSize() const { return m_fileSize; }
    double Duration() const; // seconds
    int Bitrate() const;     // kbit/s, from the compression ratio

    // Structure.
    std::int64_t ID3v2Size() const { return m_id3v2Size; }
    std::int64_t AudioStart() const { return m_audioStart; }
    bool HasComments() const { return m_commentOffset > 0; }
    std::int64_t CommentOffset() const { return m_commentOffset; }
    std::uint32_t CommentSize() const { return m_commentSize; }
    int CommentIndex() const { return m_commentIndex; }
    std::int64_t PaddingOffset() const { return m_paddingOffset; }
    std::uint32_t PaddingSize() const { return m_paddingSize; }
    int PaddingIndex() const { return m_paddingIndex; }
    bool PaddingLast() const { return m_paddingLast; }
    bool SecondPadding() const { return m_secondPadding; }
    // VORBIS_COMMENT blocks after the first. Their comments are read with
    // the first block's (a name takes its values from the first block that
    // holds it); a save rewrites the blocks with one comment block and
    // drops the others.
    int ExtraCommentBlocks() const { return m_extraCommentBlocks; }
    // The block chain could not be walked to its end (a block past the end
    // of the file, a missing last-block flag): the file is read as far as
    // it goes but never written.
    bool Damaged() const { return m_damaged; }
    // Every block in file order, STREAMINFO first (bodies only for kept blocks).
    const QList<Block>& AllBlocks() const { return m_allBlocks; }
    // The blocks kept byte for byte on a rewrite.
    const QList<Block>& OtherBlocks() const { return m_otherBlocks; }
    // How the last WriteTag went: in place, and how many bytes it wrote.
    bool LastWriteInPlace() const { return m_lastInPlace; }
    std::int64_t LastWriteBytes() const { return m_lastWriteBytes; }

    // Comment values (Unicode; stored as UTF-8).
    QString Vendor;
    QString Title, Artist, AlbumArtist, Album, Track, Tracks, Disc, Discs, Year, Genre, Comment;
    QString Group, Mood, Occasion, Lyrics, Memo, Url, TrackPeak, AlbumPeak;
    int Rating = 0, AlbumRating = 0, Quality = 0, Tempo = 0, Played = 0;
    int TrackGain = 9999, AlbumGain = 9999;
    bool Various = false;
    QStringList Extra; // "FLAC|NAME|value" for every other comment

    // The comment block body the current values make.
    QByteArray BuildCommentBody() const;

private:
    bool parse(const vorbis::ReadAt& readAt, std::int64_t fileSize);
    static vorbis::CommentList mergeCommentBlocks(const QList<QByteArray>& bodies);
    void parseComments(const vorbis::CommentList& list);
    bool write(const QString& fileName, bool reuseStructure = false);

    bool m_valid = false;
    bool m_isFlac = false;
    bool m_damaged = false;
    QByteArray m_header42;
    int m_sampleRate = 0, m_channels = 0, m_bits = 0;
    std::uint32_t m_samples = 0;
    std::int64_t m_fileSize = 0;
    std::int64_t m_id3v2Size = 0;
    std::int64_t m_commentOffset = 0;
    std::uint32_t m_commentSize = 0;
    int m_commentIndex = -1;
    std::int64_t m_paddingOffset = 0;
    std::uint32_t m_paddingSize = 0;
    int m_paddingIndex = -1;
    bool m_paddingLast = false;
    bool m_secondPadding = false;
    int m_extraCommentBlocks = 0;
    std::int64_t m_audioStart = 0;
    QList<Block> m_allBlocks;
    QList<Block> m_otherBlocks;
    // The comments of the file that no field stands for (and the album
    // artist fallbacks), as the file holds them: a save keeps them whatever
    // the record it writes was read from.
    QList<QByteArray> m_unmanaged;
    bool m_lastInPlace = false;
    std::int64_t m_lastWriteBytes = 0;
};

} // namespace kv::tags
