/*
 * Fills a WMA file's tag and stream fields from two sources: a scan of the raw header objects for
 * channels, sample rate, play length and packet layout, and a TWMATagEditor for the attributes.
 * Read and ReadFromBytes run Reset, require a valid header scan, read the tags, copy them with
 * fill and only then apply useScan, which can zero the bit rate that fill set. ToRecord and
 * FromRecord convert to and from a TTAGRec. Write reads the file's current attributes, overlays
 * the record with FromRecord and saves through the editor, so attributes the record has no field
 * for keep their values.
 */
#include "tags/formats/asf/WMAfile.h"

#include "platform/FileSystem.h"

#include "tags/core/ByteReader.h"
#include "tags/core/TagText.h"
#include "tags/streams/Plausible.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kv::tags {

namespace {

// The GUIDs from here on select the header objects ScanHeader reads. It skips all others by their
// size.
constexpr unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr unsigned char kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr unsigned char kAudioMediaGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                               0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Caps how much of the header ReadHeaderBytes loads, whatever size the header announces.
constexpr qint64 kMaxHeaderBytes = 16 * 1024 * 1024;

bool sameGuid(std::span<const std::byte> g, const unsigned char (&guid)[16]) {
    return g.size() == 16 && std::memcmp(g.data(), guid, 16) == 0;
}

// 9999 is the no-gain value, the same one Reset sets.
std::int32_t gainOf(const QString& text) {
    // No attribute (or an empty one) means no gain, not 0 dB.
    return text.trimmed().isEmpty() ? 9999 : ParseGain(text);
}

// A total written as "3/15" is taken from after the slash, and a plain "15" as a number.
QString totalOf(const QString& text) {
    return text.contains(u'/') ? NormaliseTotal(text) : NormaliseNumber(text);
}

} // namespace

// Clears every field so a failed Read leaves nothing from an earlier file.
void TWMAfile::Reset() {
    Opened = TagsRead = false;
    Channels = Samplerate = 0;
    Bitrate = Duration = 0;
    for (QString* s : {&Title, &Artist, &Album, &AlbumArtist, &Year, &Genre, &Comment, &Group, &Mood, &Occasion,
                       &Track, &Tracks, &Disc, &Discs, &AlbumPeak, &TrackPeak})
        s->clear();
    Rating = AlbumRating = ProviderRating = Tempo = PlayCount = 0;
    Compilation = false;
    AlbumGain = TrackGain = 9999;
}

// Valid is set once the header's own fields are read. Complete is set only when every announced
// object was walked, and Objects counts those that were.
TAsfHeaderScan TWMAfile::ScanHeader(const QByteArray& bytes) {
    TAsfHeaderScan scan;
    ByteReader r(bytes.constData(), std::size_t(bytes.size()));
    const auto guid = r.bytes(16);
    if (!guid || !sameGuid(*guid, kHeaderGuid))
        return scan;
    const auto headerSize = r.u64le();
    if (!headerSize)
        return scan;
    scan.HeaderSize = *headerSize;
    const auto count = r.u32le();
    if (!count || !r.skip(2))
        return scan;
    scan.Valid = true;
    // Walk the header objects; the walk stops at the first object that does
    // not fit, keeping what was found before it.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t start = r.pos();
        const auto g = r.bytes(16);
        // Takes the low 4 bytes of the 8-byte object size and skips the high 4.
        const auto size = r.u32le();
        if (!g || !size || !r.skip(4) || *size < 24 || *size > r.size() - start)
            return scan;
        if (sameGuid(*g, kFilePropertiesGuid)) {
            // File ID, file size, creation date and packet count come before
            // the play duration (100-ns units); the preroll is in ms.
            ByteReader o(bytes.constData() + start, *size);
            // Offset 56 inside the object: the 24-byte head, then file ID (16), file size (8) and
            // creation date (8).
            o.seek(24 + 16 + 8 + 8);
            const auto packets = o.u64le();
            const auto play = o.u64le();
            o.skip(8); // send duration
            const auto preroll = o.u64le();
            const auto flags = o.u32le();
            const auto minPacket = o.u32le(), maxPacket = o.u32le();
            // Packet count and size are kept only when the min and max packet sizes agree. useScan
            // needs one fixed size to count packets.
            if (packets && minPacket && maxPacket && *minPacket == *maxPacket) {
                scan.Packets = *packets;
                scan.PacketSize = *minPacket;
            }
            // Set only when bit 0 of the flags is clear. The ms less the preroll must be
            // non-negative and fit in 31 bits: play 1,830,000,000 is 183,000 ms, less a 3000 ms
            // preroll gives 180,000.
            if (play && preroll && flags && !(*flags & 1)) {
                const std::uint64_t ms = *play / 10000;
                if (ms >= *preroll && ms - *preroll <= 0x7FFFFFFF)
                    scan.DurationMs = std::int64_t(ms - *preroll);
            }
        } else if (sameGuid(*g, kStreamPropertiesGuid)) {
            ByteReader o(bytes.constData() + start, *size);
            o.skip(24);
            const auto type = o.bytes(16);
            const bool audio = type && sameGuid(*type, kAudioMediaGuid);
            // Channels are read at byte 80 of the object and the sample rate right after them.
            // Both count only when the stream type is the audio GUID.
            o.seek(80);
            const auto channels = o.u16le();
            const auto rate = o.u32le();
            // Each audio stream found overwrites the values of an earlier one.
            if (audio && channels && rate) {
                scan.HasStreamProperties = true;
                scan.Channels = *channels;
                scan.SampleRate = int(std::min<std::uint32_t>(*rate, 0x7FFFFFFF));
            }
        }
        // Moves on by the object's size, so unknown objects are skipped whole.
        r.seek(start + *size);
        scan.Objects = i + 1;
    }
    scan.Complete = true;
    return scan;
}

// Same 30-byte read and size cap as AsfHeaderReader::Open. A file shorter than 30 bytes returns
// what it has, which ScanHeader rejects, and one that cannot be opened returns empty.
QByteArray TWMAfile::ReadHeaderBytes(const QString& fileName) {
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return {};
    QByteArray head = f.read(30);
    if (head.size() < 30)
        return head;
    ByteReader r(head.constData() + 16, 8);
    const std::uint64_t size = r.u64le().value_or(0);
    const qint64 want = qint64(std::min<std::uint64_t>(size, std::uint64_t(std::min(f.size(), kMaxHeaderBytes))));
    if (want > 30)
        head += f.read(want - 30);
    return head;
}

// Returns true once the header scan is valid, even when the attributes cannot be read. TagsRead
// tells the two cases apart.
bool TWMAfile::Read(const QString& fileName) {
    Reset();
    if (!platform::isFile(fileName))
        return false;
    const TAsfHeaderScan scan = ScanHeader(ReadHeaderBytes(fileName));
    if (!scan.Valid)
        return false;
    Opened = true;
    Channels = scan.Channels;
    Samplerate = scan.SampleRate;
    TWMATagEditor editor;
    // The editor opens the file again by name. When it fails, the tag fields stay as Reset left
    // them.
    TagsRead = editor.Read(fileName);
    if (TagsRead)
        fill(editor.Data);
    // Runs after fill so that its checks can clear the Bitrate fill set.
    useScan(scan, QFileInfo(fileName).size());
    return true;
}

bool TWMAfile::ReadFromBytes(const QByteArray& bytes) {
    Reset();
    const TAsfHeaderScan scan = ScanHeader(bytes);
    if (!scan.Valid)
        return false;
    Opened = true;
    Channels = scan.Channels;
    Samplerate = scan.SampleRate;
    TWMATagEditor editor;
    TagsRead = editor.ReadFromBytes(bytes);
    if (TagsRead)
        fill(editor.Data);
    useScan(scan, bytes.size());
    return true;
}

void TWMAfile::useScan(const TAsfHeaderScan& scan, std::int64_t fileSize) {
    // The header's play length, not the file size over the bit rate: that
    // misses by a third on some files and changes with every save.
    double ms = scan.DurationMs >= 0 ? double(scan.DurationMs) : 0.0;
    // A file cut off after its header holds fewer packets than the header
    // announces (the Data Object's header is 50 bytes): the share of them.
    if (ms > 0 && scan.Packets > 0 && scan.PacketSize > 0 && fileSize > 0 &&
        scan.HeaderSize < std::uint64_t(fileSize) && std::uint64_t(fileSize) - scan.HeaderSize > 50) {
        // Example: a 5000-byte header in a 1,005,050-byte file with 10,000-byte packets gives
        // (1,005,050 − 5000 − 50) / 10,000 = 100 packets. With 200 announced, 180,000 ms becomes
        // 90,000.
        const std::uint64_t present = (std::uint64_t(fileSize) - scan.HeaderSize - 50) / scan.PacketSize;
        if (present < scan.Packets)
            ms = ms * double(present) / double(scan.Packets);
    }
    Duration = std::int32_t(std::llround(ms));
    // Only the duration is cleared when plausibleDuration rejects it against the file size. A
    // negative size is passed as 0.
    if (!plausibleDuration(ms, std::uint64_t(std::max<std::int64_t>(fileSize, 0)), 500.0))
        Duration = 0;
    // An implausible sample rate and channel pair clears the stream values, and the duration and
    // bit rate with them.
    if (!plausibleStream(Samplerate, Channels)) {
        Samplerate = Channels = 0;
        Duration = Bitrate = 0;
    }
}

void TWMAfile::fill(const TTagsData& d) {
    Title = d.Title;
    Artist = d.Artist;
    Album = d.Album;
    AlbumArtist = d.AlbumArtist;
    Year = d.Year;
    Genre = d.Genre;
    Comment = d.Comment;
    Group = d.Group;
    Mood = d.Mood;
    Occasion = d.Occasion;
    Track = NormaliseNumber(d.TrackNumber);
    Disc = NormaliseNumber(d.DiscNumber);
    // A track number of "6/15" (as ffmpeg and others write it) holds the
    // total when no WM/TotalTracks does.
    Tracks = d.TotalTracks.trimmed().isEmpty() && d.TrackNumber.contains(u'/') ? NormaliseTotal(d.TrackNumber)
                                                                             : totalOf(d.TotalTracks);
    Discs = totalOf(d.TotalDiscs);
    // Numeric texts become the integer fields through TextToInt. The two ratings were already
    // split from USERRATING on read.
    Rating = std::int32_t(TextToInt(d.Rating));
    AlbumRating = std::int32_t(TextToInt(d.AlbumRating));
    ProviderRating = std::int32_t(TextToInt(d.ProviderRating));
    Tempo = std::int32_t(TextToInt(d.BeatsPerMinute));
    PlayCount = std::int32_t(TextToInt(d.PlayCount));
    Compilation = TextToBool(d.Compilation);
    // An empty gain attribute becomes 9999, and any other goes through ParseGain.
    AlbumGain = gainOf(d.AlbumGain);
    TrackGain = gainOf(d.TrackGain);
    AlbumPeak = d.AlbumPeak.trimmed();
    TrackPeak = d.TrackPeak.trimmed();
    // Bit/s to kbit/s, rounded down: 128,000 gives 128.
    Bitrate = std::int32_t(d.Bitrate / 1000);
}

void TWMAfile::ToRecord(TTAGRec& rec) const {
    rec.TagVersion = QStringLiteral("vWma");
    rec.Artist = Artist;
    rec.AlbumArtist = AlbumArtist;
    rec.Album = Album;
    rec.Title = Title;
    rec.Comment = Comment;
    rec.Year = Year;
    rec.Genre = Genre;
    rec.Group = Group;
    rec.Mood = Mood;
    rec.Occasion = Occasion;
    rec.Track = Track;
    rec.Tracks = Tracks;
    rec.Disc = Disc;
    rec.Discs = Discs;
    rec.Rating = Rating;
    rec.AlbumRating = AlbumRating;
    rec.Tempo = Tempo;
    rec.Played = PlayCount;
    rec.AlbumGain = AlbumGain;
    rec.TrackGain = TrackGain;
    rec.AlbumPeak = AlbumPeak;
    rec.TrackPeak = TrackPeak;
    rec.Bitrate = Bitrate;
    rec.Duration = Duration;
    rec.Samplerate = Samplerate;
    // Channelmode receives the channel count, e.g. 2.
    rec.Channelmode = Channels;
    // Lyrics and the Has flags are cleared unconditionally, whatever the file holds.
    rec.Lyrics.clear();
    rec.HasLyrics = rec.HasComment = rec.HasWeblinks = rec.HasArt = rec.HasMemo = false;
}

// d must already hold the file's attributes, as Write reads them first. Fields the record does not
// cover, such as the provider rating, EncodedBy, URL and lyrics, keep their read values.
void TWMAfile::FromRecord(const TTAGRec& rec, TTagsData& d) {
    d.Comment = rec.Comment;
    d.Artist = rec.Artist.trimmed();
    // File track "6/15" with no WM/TotalTracks, record 7 of 15: the track number becomes "7/15"
    // and WM/TotalTracks stays empty. With the record still at 6 of 15, "6/15" is left as it is.
    if (d.TrackNumber.contains(u'/')) {
        // The file keeps the total in the track number ("6/15"): it stays
        // there, as it was when neither changed.
        const QString fileTotal = d.TotalTracks.trimmed().isEmpty() ? NormaliseTotal(d.TrackNumber)
                                                                    : totalOf(d.TotalTracks);
        const bool noTrack = rec.Track.trimmed().isEmpty();
        if (NormaliseNumber(d.TrackNumber) != rec.Track || fileTotal != rec.Tracks)
            d.TrackNumber = noTrack || rec.Tracks.trimmed().isEmpty() ? rec.Track : rec.Track + u'/' + rec.Tracks;
        // WM/TotalTracks is replaced only when the file already had one or the track is cleared.
        if (!d.TotalTracks.trimmed().isEmpty() || noTrack)
            d.TotalTracks = rec.Tracks;
    } else {
        d.TrackNumber = rec.Track;
        d.TotalTracks = rec.Tracks;
    }
    d.DiscNumber = rec.Disc;
    d.TotalDiscs = rec.Discs;
    d.Genre = rec.Genre;
    d.Title = rec.Title.trimmed();
    d.Album = rec.Album.trimmed();
    d.Year = rec.Year;
    // Numbers are written as decimal texts, so a 0 rating becomes "0". Write joins the two into
    // UserRating.
    d.Rating = QString::number(rec.Rating);
    d.AlbumRating = QString::number(rec.AlbumRating);
    // The provider rating stays as read.
    d.Occasion = rec.Occasion;
    d.Group = rec.Group;
    d.Mood = rec.Mood;
    d.BeatsPerMinute = QString::number(rec.Tempo);
    d.AlbumArtist = rec.AlbumArtist;
    d.PlayCount = QString::number(rec.Played);
    // The compilation flag keeps the file's value, passed through TextToBool and BoolToText.
    d.Compilation = BoolToText(TextToBool(d.Compilation));
    d.AlbumPeak = rec.AlbumPeak.trimmed();
    d.TrackPeak = rec.TrackPeak.trimmed();
    // Gains go back through FormatGain.
    d.AlbumGain = FormatGain(rec.AlbumGain);
    d.TrackGain = FormatGain(rec.TrackGain);
}

bool TWMAfile::Write(const QString& fileName, const TTAGRec& rec) {
    LastError.clear();
    if (!platform::isFile(fileName)) {
        LastError = QStringLiteral("file not found");
        return false;
    }
    TWMATagEditor editor;
    // Reading first gives FromRecord the file's values for the attributes the record leaves alone.
    if (!editor.Read(fileName)) {
        LastError = QStringLiteral("the file's attributes cannot be read");
        return false;
    }
    FromRecord(rec, editor.Data);
    const bool ok = editor.Write(fileName);
    // The editor's error text is copied even on success, where it is empty.
    LastError = editor.LastError;
    return ok;
}

} // namespace kv::tags
