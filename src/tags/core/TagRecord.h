#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kv::tags {

// The value record of one file's tags and stream properties. Copies share
// the `Extra` list of the reader that filled it.
struct TTAGRec {
    std::int32_t Bitrate = 0;     // kbit/s
    std::int32_t Samplerate = 0;  // Hz
    std::int32_t Duration = 0;    // milliseconds, rounded
    std::int32_t Channelmode = 0; // MPEG/Musepack: 0 unknown, 1 mono, 2 stereo, 3 joint stereo, 4 dual; else channels
    std::int32_t Size = 0;        // low 32 bits of the file size
    std::int32_t Rating = 0;      // 0..5
    std::int32_t SongRating = 0;  // Rating, or AlbumRating when Rating is 0
    std::int32_t AlbumRating = 0;
    std::int32_t Tempo = 0;
    std::int32_t AlbumGain = 9999; // hundredths of a dB; 9999 = none
    std::int32_t TrackGain = 9999;
    std::int32_t Played = 0;
    QString FileName;
    QString Path;                 // folder of FileName with a trailing separator
    QString Artist;
    QString Album;
    QString AlbumArtist;
    QString Title;
    QString Year;
    QString TagVersion = QStringLiteral("----");
    QString Genre;
    QString Group;
    QString Mood;
    QString Occasion;
    QString AlbumPeak;
    QString TrackPeak;
    bool HasArchive = false;
    bool HasWeblinks = false;
    bool HasLyrics = false;
    bool HasMemo = false;
    bool HasComment = false;
    bool HasArt = false;
    QString Track;
    QString Tracks;
    QString Disc;
    QString Discs;
    QString Comment;
    QString Memo;
    QString Lyrics;               // lines joined by CR LF
    QDateTime Accessed;           // last-write time, local
    QDateTime Created;            // creation time, local
    std::shared_ptr<QStringList> Extra; // "KIND|name|value" lines
    QByteArray AlbumIndex;        // 8 upper-case hex digits
};

} // namespace kv::tags
