#pragma once

#include "tags/core/TagRecord.h"
#include "tags/formats/asf/WMATagEditor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kv::tags {

// The channel count, sample rate and play length found by scanning an ASF
// header.
struct TAsfHeaderScan {
    bool Valid = false;         // the file starts with an ASF Header Object
    bool HasStreamProperties = false;
    bool Complete = false;      // every announced header object was walked
    std::uint32_t Objects = 0;  // header objects walked
    int Channels = 0;
    int SampleRate = 0;
    // From the File Properties object: the play duration less the preroll,
    // in milliseconds; -1 without one (no object, a broadcast file whose
    // duration is not valid, or a value out of range).
    std::int64_t DurationMs = -1;
    // Also from the File Properties object and the Header Object, to tell a
    // cut-off file: the data packets the header announces, the packet size
    // (0 when packets vary) and the Header Object's size.
    std::uint64_t Packets = 0;
    std::uint32_t PacketSize = 0;
    std::uint64_t HeaderSize = 0;
};

// The tags and stream values of a WMA file (".wma"): channels, sample rate
// and duration from our own scan of the ASF header objects, everything else
// from the attributes (TWMATagEditor).
class TWMAfile {
public:
    TWMAfile() { Reset(); }

    void Reset();
    // True when the file exists and its ASF header could be scanned; the tag
    // fields are filled when the attributes could be read as well.
    bool Read(const QString& fileName);
    bool ReadFromBytes(const QByteArray& bytes);
    // Reads the file's attributes afresh, puts the record's values over them
    // and writes them. True when the file now holds them; on false it is
    // unchanged.
    bool Write(const QString& fileName, const TTAGRec& rec);
    // Why the last Write failed (empty after a write that succeeded).
    QString LastError;

    void ToRecord(TTAGRec& rec) const;

    // Scans the header objects at the start of `bytes` (the file's first
    // bytes, at least the whole Header Object for a full result).
    static TAsfHeaderScan ScanHeader(const QByteArray& bytes);
    // The bytes of a file's Header Object (at most 16 MiB), for ScanHeader.
    static QByteArray ReadHeaderBytes(const QString& fileName);

    // Puts the record's values into attribute data read from the file.
    static void FromRecord(const TTAGRec& rec, TTagsData& data);

    bool Opened = false;
    bool TagsRead = false;
    int Channels = 0;
    int Samplerate = 0;
    std::int32_t Bitrate = 0;  // kbit/s
    std::int32_t Duration = 0; // milliseconds
    QString Title, Artist, Album, AlbumArtist, Year, Genre, Comment, Group, Mood, Occasion;
    QString Track, Tracks, Disc, Discs;
    std::int32_t Rating = 0, AlbumRating = 0, ProviderRating = 0, Tempo = 0, PlayCount = 0;
    bool Compilation = false;
    std::int32_t AlbumGain = 9999, TrackGain = 9999;
    QString AlbumPeak, TrackPeak;

private:
    void fill(const TTagsData& d);
    // Takes the duration from the header scan; no stream values when the
    // header's rate or channel count cannot be right.
    void useScan(const TAsfHeaderScan& scan, std::int64_t fileSize);
};

} // namespace kv::tags
