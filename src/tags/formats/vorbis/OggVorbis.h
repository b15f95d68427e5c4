#pragma once

// TOggVorbis: the identification and comment headers of an Ogg Vorbis file
// (and of an Ogg Opus file: OpusHead / OpusTags, always 48 kHz) behind an
// optional ID3v2 tag, and the sample count from the last page. Writing
// rebuilds the pages that hold the comment packet, with new checksums, in a
// copy of the file that replaces it atomically; a comment packet that no
// longer fits one page is spread over as many pages as it needs and the
// pages after it are renumbered and checksummed again.

#include "tags/core/TagRecord.h"
#include "tags/formats/vorbis/VorbisCommon.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kv::tags {

class TOggVorbis {
public:
    // The 30 comment names, in the order they are written.
    enum Name {
        TITLE, ARTIST, ALBUM, TRACKNUMBER, DATE, GENRE, COMMENT, PERFORMER, DESCRIPTION, RATING,
        GROUP, VA, MOOD, OCCASION, LINKS, LYRICS, MEMO, QUALITY, TEMPO, VOLUME, PLAYCOUNT, DISCNUMBER,
        TOTALTRACKS, TOTALDISCS, ALBUM_ARTIST, ALBUMRATING, REPLAYGAIN_TRACK_GAIN, REPLAYGAIN_ALBUM_GAIN,
        REPLAYGAIN_TRACK_PEAK, REPLAYGAIN_ALBUM_PEAK, NameCount
    };
    static const char* const Names[NameCount];

    enum class Codec { None, Vorbis, Opus };

    // One page as found, for listings.
    struct Page {
        std::int64_t offset = 0;
        std::int64_t size = 0;     // header, segment table and body
        std::uint8_t flags = 0;
        std::int64_t granule = 0;
        std::uint32_t serial = 0;
        std::uint32_t sequence = 0;
        std::uint32_t checksum = 0;
        int segments = 0;
        std::int64_t bodySize = 0;
    };

    TOggVorbis();
    void Reset();
    // False when the file cannot be read or starts with no Vorbis/Opus
    // identification header. A missing or damaged comment header still
    // gives the stream values (HasComments() false).
    bool Load(const QString& fileName);
    bool LoadFromBytes(const QByteArray& file);
    // The same through a reader of the file's bytes (a file already opened
    // and read by the caller).
    bool LoadFrom(const vorbis::ReadAt& readAt, std::int64_t fileSize);

    bool WriteTag(const QString& fileName);
    // Empties every value and the kept comments, then writes a comment
    // header holding only the vendor string.
    bool RemoveTag(const QString& fileName);

    void ToRecord(TTAGRec& rec) const;   // "vOgg", no Extra lines
    void FromRecord(const TTAGRec& rec); // the written fields; the play count stays
    void FillStream(TTAGRec& rec) const;

    // Values (trimmed; ratings above 5 become 5).
    const QString& Value(Name n) const { return m_values[static_cast<std::size_t>(n)]; }
    void SetValue(Name n, const QString& v);
    void SetNumber(Name n, int v);
    const QList<QByteArray>& KeptComments() const { return m_kept; }
    // Adds a comment no value stands for, unless one of that name is kept
    // already (the names compare without regard to case).
    void AddComment(const QString& name, const QString& value);
    QString Vendor;

    // Stream.
    bool Valid() const { return m_valid; }
    Codec codec() const { return m_codec; }
    int Channels() const { return m_channels; }
    int SampleRate() const { return m_sampleRate; }
    int NominalBitrate() const { return m_nominal; } // bit/s
    int PreSkip() const { return m_preSkip; }
    std::int64_t Samples() const { return m_samples; } // granule position of the last page
    std::int64_t FileSize() const { return m_fileSize; }
    std::int64_t ID3v2Size() const { return m_id3v2Size; }
    std::int64_t AudioStart() const { return m_audioStart; }
    double Duration() const; // seconds
    int Bitrate() const;     // kbit/s

    bool HasComments() const { return m_commentsOk; }
    // The pages of the headers, in file order.
    const QList<Page>& HeaderPages() const { return m_headerPages; }
    // How many pages the last write gave the comment packet.
    int LastWritePages() const { return m_lastWritePages; }

    // The comment packet the current values make.
    QByteArray BuildCommentPacket() const;

private:
    bool parse(const vorbis::ReadAt& readAt, std::int64_t fileSize);
    void findLastGranule(const vorbis::ReadAt& readAt, std::int64_t fileSize, std::uint32_t serial);
    bool write(const QString& fileName);

    std::array<QString, NameCount> m_values;
    QList<QByteArray> m_kept;
    QByteArray m_opusTrailer;
    bool m_valid = false;
    bool m_commentsOk = false;
    Codec m_codec = Codec::None;
    int m_channels = 0, m_sampleRate = 0, m_nominal = 0, m_preSkip = 0;
    std::int64_t m_samples = 0;
    std::int64_t m_fileSize = 0, m_id3v2Size = 0, m_audioStart = 0;
    QList<Page> m_headerPages;
    // Where the comment packet lies: pages [m_firstCommentPage, m_lastCommentPage]
    // of m_headerPages; the segments after it on its last page.
    int m_firstCommentPage = -1, m_lastCommentPage = -1;
    QByteArray m_tailLacing, m_tailData;
    int m_lastWritePages = 0;
};

} // namespace kv::tags
