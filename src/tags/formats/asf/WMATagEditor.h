#pragma once

#include "tags/formats/asf/AsfBackend.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kv::tags {

// The WMA attribute values the program reads and writes. Comments give the
// attribute each value is read from (names compared in upper case).
struct TTagsData {
    QString EncodedBy;      // WM/ENCODEDBY
    QString SdkVersion;     // WMFSDKVERSION (not written)
    QString Genre;          // WM/GENRE
    QString Artist;         // AUTHOR
    QString Title;          // TITLE
    QString Album;          // WM/ALBUMTITLE
    QString AlbumArtist;    // WM/ALBUMARTIST
    QString Composer;       // WM/COMPOSER
    QString AlbumRating;    // USERRATING, the part after "/" (NormaliseTotal)
    QString Rating;         // USERRATING, the part before "/" (NormaliseNumber)
    QString ProviderRating; // WM/PROVIDERRATING
    QString BeatsPerMinute; // WM/BEATSPERMINUTE
    QString AlbumGain;      // WM/ALBUMGAIN
    QString TrackGain;      // WM/TRACKGAIN
    QString PlayCount;      // WM/USERPLAYCOUNT
    QString Group;          // WM/CONTENTGROUPDESCRIPTION
    QString Mood;           // WM/MOOD
    QString Occasion;       // WM/CATEGORY
    QString Compilation;    // WM/COMPILATION
    QString AlbumPeak;      // WM/ALBUMPEAK
    QString TrackPeak;      // WM/TRACKPEAK
    QString Url;            // WM/URL
    QString TrackNumber;    // WM/TRACKNUMBER
    QString TotalTracks;    // WM/TOTALTRACKS
    QString DiscNumber;     // WM/DISCNUMBER, or WM/PARTOFSET when no disc number came before it
    QString TotalDiscs;     // WM/TOTALDISCS
    QString Year;           // WM/YEAR
    QString Copyright;      // COPYRIGHT
    bool HasLyrics = false; // set with Lyrics
    bool HasUrl = false;    // set with Url
    QString Comment;        // DESCRIPTION
    QString Lyrics;         // WM/LYRICS
    std::uint32_t Bitrate = 0;  // BITRATE, bit/s (not written)
    std::uint32_t FileSize = 0; // FILESIZE, low 32 bits (not written)
    std::uint32_t Duration = 0; // milliseconds, from FileSize and Bitrate (not written)
    bool IsVBR = false;         // ISVBR (not written)
};

// Reads and writes a WMA file's attributes through an AsfAttributeEditor.
class TWMATagEditor {
public:
    TWMATagEditor();
    explicit TWMATagEditor(std::unique_ptr<AsfAttributeEditor> editor);

    // Clears Data and fills it from the file's stream-0 attributes; false when
    // the file cannot be opened.
    bool Read(const QString& fileName);
    bool ReadFromBytes(const QByteArray& bytes);
    // Writes Data into the file, attribute by attribute in a fixed order.
    // True when the file now holds the values; on false it is unchanged.
    bool Write(const QString& fileName);
    // Why the last Write failed (empty after a write that succeeded).
    QString LastError;

    // The "UserRating" text of a rating and album rating: empty when both are
    // 0, "3" for rating 3 without album rating, "3/4" with one.
    static QString UserRatingText(int rating, int albumRating);

    TTagsData Data;

private:
    void readOpen();

    std::unique_ptr<AsfAttributeEditor> m_editor;
};

} // namespace kv::tags
