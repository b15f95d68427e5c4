#pragma once

#include "tags/core/ReadAt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv::tags {

class TagFileEdit;

// One APEv2 item as stored: key, flags and value bytes. Items the program
// does not change are written back with exactly these bytes.
struct TAPEItem {
    QByteArray key;
    std::uint32_t flags = 0;
    QByteArray value;
    bool isText() const { return (flags & 6u) == 0; }
    bool isBinary() const { return (flags & 6u) == 2u; }
    bool isLink() const { return (flags & 6u) == 4u; }
    QString text() const; // UTF-8 when valid, else Windows-1252
};

// The APEv2 tag at the end of a file (Monkey's Audio, WavPack, Musepack,
// MP3, AAC), placed before a Lyrics3 block and an ID3v1 tag. Values are
// written as UTF-8 and read as UTF-8 when valid, else as Windows-1252.
class TAPETag {
public:
    static constexpr std::int64_t MaxTagSize = 16 * 1024 * 1024; // larger tags are refused

    TAPETag();

    void Reset();
    // Reads the tag. False only when the file cannot be read.
    bool ReadTag(const QString& fileName);
    // The same over a whole file held in memory (tests, fuzzing).
    void ReadFromBytes(const QByteArray& file);
    // The same over the last bytes of a file of `fileSize` bytes, held in
    // memory from `tailOffset` on; what lies before the block reads as absent.
    void ReadFromTail(const QByteArray& tail, std::int64_t tailOffset, std::int64_t fileSize);
    // The same through `readAt(offset, length)`, which returns the file's
    // bytes there (fewer at the end).
    using ReadAt = kv::tags::ReadAt;
    void ReadFrom(const ReadAt& readAt, std::int64_t fileSize);
    // Writes the items (after the named values) into the file's tail, before
    // a Lyrics3 block and an ID3v1 tag. The audio is never touched; a file
    // that is not writable is refused and left alone.
    bool WriteTag(const QString& fileName);
    // Cuts the tag off the file, keeping what stands behind it.
    bool RemoveTag(const QString& fileName);
    // The same two staged on a file being saved (written at its commit).
    bool WriteTag(TagFileEdit& file);
    bool RemoveTag(TagFileEdit& file);

    bool Exists() const { return m_exists; }
    int Version() const { return m_version; }
    // The footer's size field: items plus footer, without the header.
    std::int64_t Size() const { return m_size; }
    // Every byte of the tag, header included.
    std::int64_t TotalSize() const { return m_exists ? m_size + (m_hasHeader ? 32 : 0) : 0; }
    bool HasHeader() const { return m_hasHeader; }
    // Bytes behind the tag (Lyrics3 block and ID3v1 tag).
    std::int64_t ID3v1Size() const { return m_trailing; }
    // Where the tag starts in the file (header included); -1 without a tag.
    std::int64_t Offset() const { return m_offset; }

    const std::vector<TAPEItem>& Items() const { return m_items; }
    // Value of an item by key (ignoring case), empty when there is none.
    QString ItemText(const QString& key) const;
    // Sets, replaces or (empty value) removes an item; the key compares
    // without regard to case, and the item is written with the spelling
    // given here (one item: others of the same key in another case go). An
    // unchanged value keeps the stored bytes.
    void SetItem(const QString& key, const QString& value);
    // Sets or replaces a binary item (a picture: "name\0" and the image
    // bytes); the key compares without regard to case.
    void SetBinaryItem(const QString& key, const QByteArray& value);

    bool CleanTags = false;

    QString Title, Artist, AlbumArtist, Album, Track, Tracks, Disc, Discs, Year, Genre, Comment, Group, Mood,
        Occasion, Lyrics, Memo, TrackPeak, AlbumPeak;
    int Rating = 0, AlbumRating = 0, Quality = 0;
    std::int64_t Tempo = 0, Played = 0;
    std::int32_t TrackGain = 9999, AlbumGain = 9999;
    bool Compilation = false;
    bool HasComment = false, HasLyrics = false, HasMemo = false, HasWeblinks = false, HasArt = false;
    QStringList Extra;

    void SetTitle(const QString& v) { setText(Title, "Title", v); }
    void SetArtist(const QString& v) { setText(Artist, "Artist", v); }
    void SetAlbumArtist(const QString& v);
    void SetAlbum(const QString& v) { setText(Album, "Album", v); }
    void SetTrack(const QString& v) { setText(Track, "Track", v); }
    void SetTracks(const QString& v) { setText(Tracks, "Tracks", v); }
    void SetDisc(const QString& v) { setText(Disc, "Disc", v); }
    void SetDiscs(const QString& v) { setText(Discs, "Discs", v); }
    void SetYear(const QString& v) { setText(Year, "Year", v); }
    void SetGenre(const QString& v) { setText(Genre, "Genre", v); }
    void SetComment(const QString& v) { setText(Comment, "Comment", v); }
    void SetGroup(const QString& v) { setText(Group, "Group", v); }
    void SetMood(const QString& v) { setText(Mood, "Mood", v); }
    void SetOccasion(const QString& v) { setText(Occasion, "Occasion", v); }
    void SetLyrics(const QString& v) { setText(Lyrics, "Lyrics", v); }
    void SetMemo(const QString& v) { setText(Memo, "Memo", v); }
    void SetRating(int v);
    void SetAlbumRating(int v);
    void SetQuality(int v);
    void SetTempo(std::int64_t v);
    void SetTrackGain(std::int32_t v) { TrackGain = v; }
    void SetAlbumGain(std::int32_t v) { AlbumGain = v; }
    void SetTrackPeak(const QString& v) { TrackPeak = v.trimmed(); }
    void SetAlbumPeak(const QString& v) { AlbumPeak = v.trimmed(); }
    void SetCompilation(bool v) { Compilation = v; }

    // The tag's bytes as WriteTag writes them (after refreshing the items
    // from the named values); empty when no item is left.
    QByteArray BuildTag();


private:
    void parse(const ReadAt& readAt, std::int64_t fileSize);
    void setText(QString& field, const char* key, const QString& v);
    void setNumberItem(const char* key, std::int64_t v);
    void refreshItems();

    bool m_exists = false;
    int m_version = 0;
    std::int64_t m_size = 0;
    bool m_hasHeader = false;
    std::int64_t m_trailing = 0;
    std::int64_t m_offset = -1;
    std::vector<TAPEItem> m_items;
};

} // namespace kv::tags
