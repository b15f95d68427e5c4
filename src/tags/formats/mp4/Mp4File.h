#pragma once

#include "tags/core/TagRecord.h"
#include "tags/formats/mp4/Mp4Backend.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kv::tags {

// The tags and stream values of an MP4 file (".m4a", ".m4b", ".mp4"), read
// and written through an Mp4Backend.
class TMP4file {
public:
    TMP4file();
    explicit TMP4file(std::unique_ptr<Mp4Backend> backend);

    // Everything empty or 0, gains 9999.
    void Reset();
    // Fills the fields from the file; false when it is missing or not a
    // readable MP4 file (the fields then stay reset).
    bool Read(const QString& fileName);
    // The same over a file's bytes in memory.
    bool ReadFromBytes(const QByteArray& bytes);
    // Writes the fields into the file (normally after Read and FromRecord, so
    // values the record does not carry keep the file's). True when the file
    // now holds them; on false the file is unchanged.
    bool Write(const QString& fileName);
    // Why the last Write failed (empty after a write that succeeded).
    QString LastError;

    // Into / from the unified record.
    void ToRecord(TTAGRec& rec) const;
    void FromRecord(const TTAGRec& rec);

    // The cover pictures of a file, in stored order (empty when it has none or
    // cannot be read).
    static QList<Mp4CoverPicture> CoverPictures(const QString& fileName);
    // Every metadata item of a file, for listings.
    static QList<Mp4ItemInfo> Items(const QString& fileName);

    // The ten-value iTunNORM text of gains and peaks, and its reading: track
    // gain from value 1, album gain from value 2, track peak value 7 / 32767,
    // album peak value 8 / 32768. False when the text is not ten hexadecimal
    // values.
    static QString BuildITunNORM(std::int32_t trackGain, std::int32_t albumGain, const QString& trackPeak,
                                 const QString& albumPeak);
    static bool ParseITunNORM(const QString& text, std::int32_t& trackGain, std::int32_t& albumGain,
                              QString& trackPeak, QString& albumPeak);

    bool Opened = false;
    QString FileName;
    // Stream values.
    std::int32_t Samplerate = 0;
    std::int32_t Bitrate = 0;     // kbit/s
    std::int64_t Duration = 0;    // milliseconds
    std::int32_t Channelmode = 0; // channels
    // Tag values.
    QString Title, Artist, Album, Year, Genre, Comment, Memo, Mood, Occasion, Group, AlbumArtist, Composer, Lyrics;
    QString Track, Tracks, Disc, Discs;
    std::int32_t Rating = 0, AlbumRating = 0, Tempo = 0, Played = 0;
    std::int32_t TrackGain = 9999, AlbumGain = 9999;
    QString TrackPeak, AlbumPeak;
    QString GainSource; // "REPLAYGAIN" or "iTunNORM"
    bool Compilation = false;
    bool HasArt = false;
    // Write options.
    bool RemovePictures = false;
    bool RewriteTag = false;

    // Whether the back end could compact the file on the last write with
    // RewriteTag (TagLib's cannot: it rewrites the metadata list itself).
    bool Optimized = false;

private:
    void readOpen();

    std::unique_ptr<Mp4Backend> m_backend;
};

} // namespace kv::tags
