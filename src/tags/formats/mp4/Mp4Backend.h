#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace kv::tags {

// The text items of the iTunes metadata list that the MP4 reader and writer use.
enum class Mp4Text { Name, Artist, Album, Grouping, Comment, Genre, Year, AlbumArtist, Writer };

// One cover picture of an MP4 file: its bytes and their format.
struct Mp4CoverPicture {
    enum Format { Unknown = 0, Gif = 12, Jpeg = 13, Png = 14, Bmp = 27 };
    QByteArray Data;
    int Type = Unknown;
    QString MimeType() const;
};

// One metadata item as stored, for listings.
struct Mp4ItemInfo {
    QString Key;   // "©nam", "trkn", "----:com.apple.iTunes:iTunNORM", …
    QString Kind;  // "text", "pair", "bool", "int", "covers", "data"
    QString Value; // the value as text (covers: count and sizes)
    qint64 Size = 0; // bytes of the value
};

// MP4 metadata access, call for call what the MP4 reader and writer need. One
// object is one handle: Read or Modify opens a file, Close ends the handle.
// Texts are Unicode; free-form values are the item's bytes (UTF-8 text).
class Mp4Backend {
public:
    virtual ~Mp4Backend() = default;

    // Opens a file for reading; false (and nothing open) when it is not a
    // readable MP4 file.
    virtual bool Read(const QString& fileName) = 0;
    // The same over bytes in memory.
    virtual bool ReadBytes(const QByteArray& bytes) = 0;
    // Opens a file for changing. The changes reach the file only at Close,
    // all at once; false when the file cannot be changed.
    virtual bool Modify(const QString& fileName) = 0;
    // Ends the handle. For a handle from Modify with changes: saves them and
    // returns whether the file now holds them (when false it is unchanged).
    virtual bool Close() = 0;
    // Ends the handle without saving anything (the file stays as it was).
    virtual void Discard() = 0;
    // Compacts the file's metadata layout; false when the back end has no
    // such step.
    virtual bool Optimize() = 0;
    virtual bool IsOpen() const = 0;

    // Duration in GetTimeScale() units per second.
    virtual std::uint64_t GetDuration() const = 0;
    virtual std::uint32_t GetTimeScale() const = 0;
    // Bit rate in bit/s, sample rate in Hz and channels of the audio track
    // (tracks counted from 1; the first audio track).
    virtual std::uint32_t GetTrackBitRate(int track) const = 0;
    virtual std::uint32_t GetTrackAudioSampleRate(int track) const = 0;
    virtual int GetTrackAudioChannels(int track) const = 0;

    virtual bool GetMetadataText(Mp4Text which, QString& value) const = 0;
    virtual bool SetMetadataText(Mp4Text which, const QString& value) = 0;
    virtual bool GetMetadataCompilation(std::uint8_t& value) const = 0;
    virtual bool SetMetadataCompilation(std::uint8_t value) = 0;
    virtual bool GetMetadataTrack(std::uint16_t& number, std::uint16_t& total) const = 0;
    virtual bool SetMetadataTrack(std::uint16_t number, std::uint16_t total) = 0;
    virtual bool GetMetadataDisk(std::uint16_t& number, std::uint16_t& total) const = 0;
    virtual bool SetMetadataDisk(std::uint16_t number, std::uint16_t total) = 0;
    // Free-form items "----:<mean>:<name>"; names compare without regard to
    // case, a new item gets the mean "com.apple.iTunes".
    virtual bool GetMetadataFreeForm(const QString& name, QByteArray& value) const = 0;
    virtual bool SetMetadataFreeForm(const QString& name, const QByteArray& value) = 0;
    virtual int GetMetadataCoverArtCount() const = 0;
    virtual bool GetMetadataCoverArt(int index, Mp4CoverPicture& picture) const = 0;
    virtual bool DeleteMetadataCoverArt(int index) = 0;

    // Every item of the metadata list, in stored order.
    virtual QList<Mp4ItemInfo> Items() const = 0;

    // The named forms of the text calls.
    bool GetMetadataName(QString& v) const { return GetMetadataText(Mp4Text::Name, v); }
    bool GetMetadataArtist(QString& v) const { return GetMetadataText(Mp4Text::Artist, v); }
    bool GetMetadataAlbum(QString& v) const { return GetMetadataText(Mp4Text::Album, v); }
    bool GetMetadataGrouping(QString& v) const { return GetMetadataText(Mp4Text::Grouping, v); }
    bool GetMetadataComment(QString& v) const { return GetMetadataText(Mp4Text::Comment, v); }
    bool GetMetadataGenre(QString& v) const { return GetMetadataText(Mp4Text::Genre, v); }
    bool GetMetadataYear(QString& v) const { return GetMetadataText(Mp4Text::Year, v); }
    bool GetMetadataAlbumArtist(QString& v) const { return GetMetadataText(Mp4Text::AlbumArtist, v); }
    bool GetMetadataWriter(QString& v) const { return GetMetadataText(Mp4Text::Writer, v); }
    bool SetMetadataName(const QString& v) { return SetMetadataText(Mp4Text::Name, v); }
    bool SetMetadataArtist(const QString& v) { return SetMetadataText(Mp4Text::Artist, v); }
    bool SetMetadataAlbum(const QString& v) { return SetMetadataText(Mp4Text::Album, v); }
    bool SetMetadataGrouping(const QString& v) { return SetMetadataText(Mp4Text::Grouping, v); }
    bool SetMetadataComment(const QString& v) { return SetMetadataText(Mp4Text::Comment, v); }
    bool SetMetadataGenre(const QString& v) { return SetMetadataText(Mp4Text::Genre, v); }
    bool SetMetadataYear(const QString& v) { return SetMetadataText(Mp4Text::Year, v); }
    bool SetMetadataAlbumArtist(const QString& v) { return SetMetadataText(Mp4Text::AlbumArtist, v); }
};

// The back end built into this program (TagLib's MP4 classes).
std::unique_ptr<Mp4Backend> CreateMp4Backend();

} // namespace kv::tags
