#pragma once

#include "tags/core/ReadAt.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace kv::tags {

class TagFileEdit;

// The 128-byte ID3v1 tag at the end of a file (v1.0 and v1.1) with the
// Lyrics3 v2.00 block that may stand directly before it. All texts are
// Windows-1252 in the file.
class TID3v1 {
public:
    static constexpr int GenreCount = 148;
    static constexpr std::uint8_t NoGenre = 255;
    static constexpr int MaxLyrics3Field = 99999; // 5 decimal digits of length

    TID3v1();

    void Reset();
    // Reads the file's tail. False only when the file cannot be opened or read.
    bool Load(const QString& fileName);
    // The same over a whole file held in memory (tests, fuzzing).
    void LoadFromBytes(const QByteArray& file);
    // The same over the last bytes of a file of `fileSize` bytes, held in
    // memory from `tailOffset` on; what lies before the block reads as absent.
    void LoadFromTail(const QByteArray& tail, std::int64_t tailOffset, std::int64_t fileSize);
    // Replaces the file's ID3v1 tag and Lyrics3 block by the current fields
    // (a Lyrics3 block only when due). The audio is never touched; a file
    // that is not writable is refused and left alone.
    bool Save(const QString& fileName);
    // Cuts an existing ID3v1 tag and Lyrics3 block off the file.
    bool Remove(const QString& fileName);
    // The same two staged on a file being saved (written at its commit).
    bool Save(TagFileEdit& file);
    bool Remove(TagFileEdit& file);

    // Where a file's tail starts: the sizes of its ID3v1 tag (0 or 128) and
    // Lyrics3 block (Lyrics3Size form), found without parsing the fields.
    struct Tail {
        bool tagPresent = false;
        bool lyrics3Present = false;
        std::int64_t lyrics3Size = 0; // as Lyrics3Size(): stated size + 15
        std::int64_t size() const { return lyrics3Size + (tagPresent ? 128 : 0); }
    };
    // `readAt(offset, length)` returns the file's bytes there (fewer at the end).
    using ReadAt = kv::tags::ReadAt;
    static Tail FindTail(const ReadAt& readAt, std::int64_t fileSize);
    static Tail FindTail(const QString& fileName);
    // Load through `readAt` (a file of `fileSize` bytes).
    void LoadFrom(const ReadAt& readAt, std::int64_t fileSize);

    bool Exists() const { return m_exists; }
    int Version() const { return m_version; } // 1 = ID3v1.0, 2 = ID3v1.1
    bool Lyrics3Present() const { return m_lyrics3Present; }
    // Lyrics3 size + 15, or 0 without a block.
    std::int64_t Lyrics3Size() const { return m_lyrics3Present ? m_lyrics3Size + 15 : 0; }
    // Lyrics3Size() + 128 when the tag is present.
    std::int64_t TailSize() const { return Lyrics3Size() + (m_exists ? 128 : 0); }

    // Long value when set, else the short one.
    QString Title() const;
    QString Artist() const;
    QString Album() const;
    QString Comment() const;
    QString Year() const;
    QString Track() const { return m_track; }
    std::uint8_t Genre() const { return m_genre; }
    QString GenreName() const;
    QString Author() const;
    QString ImageLink() const;
    QString Lyrics() const;
    bool HasLyrics() const;

    // The stored 8-bit values, for display of what the file holds.
    QByteArray ShortTitle() const { return m_title; }
    QByteArray ShortArtist() const { return m_artist; }
    QByteArray ShortAlbum() const { return m_album; }
    QByteArray ShortComment() const { return m_comment; }
    QByteArray LongTitle() const { return m_longTitle; }
    QByteArray LongArtist() const { return m_longArtist; }
    QByteArray LongAlbum() const { return m_longAlbum; }
    QByteArray LongComment() const { return m_longComment; }

    void SetTitle(const QString& v);
    void SetArtist(const QString& v);
    void SetAlbum(const QString& v);
    void SetComment(const QString& v);
    void SetYear(const QString& v);
    // The part before "/" made two digits; empty when not a number or 0.
    void SetTrack(const QString& v);
    void SetGenre(std::uint8_t index) { m_genre = index; }
    // By name, ignoring case; a name not in the list gives 255.
    void SetGenreName(const QString& name);
    void SetAuthor(const QString& v);
    void SetImageLink(const QString& v);
    void SetLyrics(const QString& v);

    static QString GenreNameOf(int index);
    static std::uint8_t GenreIndexOf(const QString& name);

    // The bytes Save appends (Lyrics3 block when due, then the 128-byte tag).
    QByteArray BuildTail() const;

private:
    void parse(const ReadAt& readAt, std::int64_t fileSize);
    void setShortLong(QByteArray& shortValue, QByteArray& longValue, const QByteArray& bytes);

    bool m_exists = false;
    int m_version = 1;
    QByteArray m_title, m_artist, m_album, m_comment, m_year;
    QByteArray m_longTitle, m_longArtist, m_longAlbum, m_longComment;
    QString m_track;
    std::uint8_t m_genre = NoGenre;
    bool m_lyrics3Present = false;
    std::int64_t m_lyrics3Size = 0;
    QByteArray m_author, m_imageLink, m_lyrics;
};

} // namespace kv::tags
