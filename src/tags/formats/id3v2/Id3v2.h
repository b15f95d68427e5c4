#pragma once

#include "tags/core/ReadAt.h"

// TID3v2: reads the ID3v2 tag at the start of a file into the fields of the
// tag record and writes the record's fields back (through TID3v2Class).
//
// Typical use by the tag dispatcher:
//   TID3v2 id3;
//   id3.ReadTag(file);                  // false only when the file cannot be opened
//   if (id3.Exists()) id3.ToRecord(rec);   // TagVersion "v2.3"/"v2.4"/"v2.2"
//   …
//   id3.ReadTag(file); id3.FromRecord(rec);
//   id3.Id3v2Version = 3 or 4; id3.RemovePictures = …; id3.CleanTags = …; id3.RewriteTag = …;
//   id3.WriteTag(file);                 // throws EID3LibException / EID3LibSaveException
//   TID3v2::RemoveTag(file);            // every stacked tag at the start

#include "tags/core/TagRecord.h"
#include "tags/formats/id3v2/Id3v2Class.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kv::tags {

// One frame as stored, for listings.
struct TID3v2FrameInfo {
    QString Id;
    std::int64_t Size = 0;   // body size as stored
    std::uint16_t Flags = 0; // the two flag bytes, first in the high byte
    QString Text;            // decoded text or a short description
};

// One tag as stored.
struct TID3v2Dump {
    int Version = 0;
    int Revision = 0;
    std::uint8_t Flags = 0;
    std::int64_t Offset = 0; // where the tag starts in the file
    std::int64_t Size = 0;   // whole region, header included
    QList<TID3v2FrameInfo> Frames;
};

class TagFileEdit;
class TID3v2Class;

class TID3v2 {
public:
    TID3v2();

    // Every field empty or 0, gains 9999, gain source "REPLAYGAIN", Extra cleared.
    void Reset();
    // Reset, then read the first tag of the file. False only when the file
    // cannot be opened; a damaged tag gives what could be read.
    bool ReadTag(const QString& fileName);
    // The same through `readAt(offset, length)`, which returns the file's
    // bytes there (fewer at the end), for a file of `fileSize` bytes.
    using ReadAt = kv::tags::ReadAt;
    void ReadTag(const ReadAt& readAt, std::int64_t fileSize);
    // The same over the tag's bytes, read already: `region` is the whole
    // region `h` describes (from offset 0). With `keep` the frames parsed
    // from it are left there (none when it was not parsed), for a writer
    // of the same bytes.
    void ReadRegion(const Id3v2Header& h, const QByteArray& region, Id3v2FrameList* keep = nullptr);
    // The same over the first bytes of a file of `fileSize` bytes held in
    // memory; a tag reaching past the block reads as damaged.
    void ReadFromHead(const QByteArray& head, std::int64_t fileSize);
    // Fills the ID3v2 part of a record: every tag field except Occasion,
    // Size, the dates, HasArchive and the stream values; TagVersion becomes
    // "v2." + the major version; Extra is refilled (shared list of `rec`,
    // created when missing), not sorted.
    void ToRecord(TTAGRec& rec) const;
    // Puts the record's fields into the tag fields through the setters.
    void FromRecord(const TTAGRec& rec);

    // Writes the fields into the file (ReadTag of the same file first).
    bool WriteTag(const QString& fileName);
    // The same staged on a file being saved (written at its commit).
    // `parsed`, when given and not empty, holds the frames of the tag the
    // file holds now, parsed from exactly its bytes (ReadRegion's `keep`);
    // they are taken instead of being parsed again.
    bool WriteTag(TagFileEdit& file, Id3v2FrameList* parsed = nullptr);
    // Removes every ID3v2 tag at the start of the file (stacked ones too).
    // True when the file starts with no tag afterwards.
    static bool RemoveTag(const QString& fileName);
    static bool RemoveTag(TagFileEdit& file);

    // Frames the next WriteTag adds after the record's fields (values of a
    // tag of another kind that the same save removes). Each is added only
    // where the tag has no frame of its kind yet: a TXXX of the same
    // description, a text frame of the same id, a UFID of the same owner,
    // any APIC.
    void SetUserText(const QString& description, const QString& value);
    void SetTextFrame(const QByteArray& id, const QString& value);
    void SetUniqueFileId(const QByteArray& owner, const QByteArray& identifier);
    void AddPicture(const QByteArray& data, const QString& mime, int pictureType, const QString& description);
    // Every tag at the start of the file with its frames, as stored.
    static QList<TID3v2Dump> Dump(const QString& fileName);

    // Write options.
    int Id3v2Version = 3; // 3 or 4

    bool RemovePictures = false;
    bool CleanTags = false;
    bool RewriteTag = false;

    // What was read.
    bool Exists() const { return m_exists; }
    int Version() const { return m_version; }
    std::int64_t Size() const { return m_size; } // whole region of the first tag, 0 when none

    // Fields (read) and setters (write).
    const QString& Title() const { return m_title; }
    const QString& Artist() const { return m_artist; }
    const QString& AlbumArtist() const { return m_albumArtist; }
    const QString& Album() const { return m_album; }
    const QString& Year() const { return m_year; }
    const QString& Genre() const { return m_genre; }
    const QString& Comment() const { return m_comment; }
    const QString& Composer() const { return m_composer; }
    const QString& Band() const { return m_band; } // TPE2
    const QString& Encoder() const { return m_encoder; }
    const QString& Copyright() const { return m_copyright; }
    const QString& Language() const { return m_language; }
    const QString& Track() const { return m_track; }
    const QString& Tracks() const { return m_tracks; }
    const QString& Disc() const { return m_disc; }
    const QString& Discs() const { return m_discs; }
    const QString& Group() const { return m_group; }
    const QString& Mood() const { return m_mood; }
    const QString& Occasion() const { return m_occasion; }
    const QString& Memo() const { return m_memo; }
    const QString& Lyrics() const { return m_lyrics; }
    int Rating() const { return m_rating; }
    int AlbumRating() const { return m_albumRating; }
    int Tempo() const { return m_tempo; }
    int PlayCounter() const { return m_playCounter; }
    int TrackGain() const { return m_trackGain; }
    int AlbumGain() const { return m_albumGain; }
    const QString& TrackPeak() const { return m_trackPeak; }
    const QString& AlbumPeak() const { return m_albumPeak; }
    const QString& GainSource() const { return m_gainSource; }
    bool HasWeblinks() const { return m_hasWeblinks; }
    bool HasLyrics() const { return m_hasLyrics; }
    bool HasMemo() const { return m_hasMemo; }
    bool HasComment() const { return m_hasComment; }
    int PictureCount() const { return m_pictureCount; }
    bool Compilation() const { return m_compilation; }
    const QStringList& Extra() const { return m_extra; }

    void SetTitle(const QString& v) { m_title = v.trimmed(); }
    void SetArtist(const QString& v) { m_artist = v.trimmed(); }
    void SetAlbum(const QString& v) { m_album = v.trimmed(); }
    void SetComment(const QString& v) { m_comment = v.trimmed(); }
    void SetYear(const QString& v) { m_year = v.trimmed(); }
    void SetGenre(const QString& v) { m_genre = v.trimmed(); }
    void SetGroup(const QString& v) { m_group = v.trimmed(); }
    void SetMood(const QString& v) { m_mood = v.trimmed(); }
    void SetTrackPeak(const QString& v) { m_trackPeak = v.trimmed(); }
    void SetAlbumPeak(const QString& v) { m_albumPeak = v.trimmed(); }
    void SetLyrics(const QString& v) { m_lyrics = v.trimmed(); }
    void SetMemo(const QString& v) { m_memo = v.trimmed(); }
    void SetRating(int v) { m_rating = v < 0 ? 0 : (v > 5 ? 5 : v); }
    void SetAlbumRating(int v) { m_albumRating = v < 0 ? 0 : (v > 5 ? 5 : v); }
    void SetTempo(int v) { m_tempo = v; }
    void SetTrackGain(int v) { m_trackGain = v; }
    void SetAlbumGain(int v) { m_albumGain = v; }
    void SetPlayCounter(int v) { m_playCounter = v; }
    void SetAlbumArtist(const QString& v) { m_albumArtist = v; }
    void SetTrack(const QString& v) { m_track = v; }
    void SetTracks(const QString& v) { m_tracks = v; }
    void SetDisc(const QString& v) { m_disc = v; }
    void SetDiscs(const QString& v) { m_discs = v; }

private:
    // Puts the fields into the file's frames (every write step but the save).
    void applyFields(TID3v2Class& tag);
    // Adds the frames set by SetUserText and the others above.
    void applyAdded(TID3v2Class& tag) const;
    struct AddedFrame {
        QByteArray id; // "TXXX", a text frame's id, "UFID" or "APIC"
        QString desc;  // TXXX description, APIC description
        QString text;
        QByteArray data; // UFID: owner, NUL, identifier; APIC: the image
        QString mime;
        int pictureType = 3;
    };
    QList<AddedFrame> m_added;
    bool m_exists = false;
    int m_version = 0;
    std::int64_t m_size = 0;
    QString m_title, m_artist, m_albumArtist, m_album, m_year, m_genre, m_comment, m_composer;
    QString m_band, m_encoder, m_copyright, m_language;
    QString m_track, m_tracks, m_disc, m_discs;
    QString m_group, m_mood, m_occasion, m_memo, m_lyrics;
    int m_rating = 0, m_albumRating = 0, m_tempo = 0, m_playCounter = 0;
    int m_trackGain = 9999, m_albumGain = 9999;
    QString m_trackPeak, m_albumPeak;
    QString m_gainSource = QStringLiteral("REPLAYGAIN");
    bool m_hasWeblinks = false, m_hasLyrics = false, m_hasMemo = false, m_hasComment = false;
    int m_pictureCount = 0;
    bool m_compilation = false;
    QStringList m_extra;
};

} // namespace kv::tags
