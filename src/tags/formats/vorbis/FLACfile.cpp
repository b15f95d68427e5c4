/*
 * Reads and writes the metadata of a FLAC file. parse() skips any leading ID3v2 tag, decodes
 * STREAMINFO and walks the block chain. It records where the first comment and padding blocks lie,
 * keeps the bodies of all other blocks, and merges every comment block into the named fields plus
 * Extra lines. Comments that no field stands for are kept in m_unmanaged, which BuildCommentBody()
 * writes back unchanged. write() either overwrites the comment and padding blocks in place, at the
 * same total length, or rewrites the whole file in this order: ID3v2, STREAMINFO, other blocks,
 * comment, padding, audio. WriteTagLoaded() relies on the structure from this object's last load,
 * while WriteTag() and RemoveTag() load the file again first.
 */
#include "tags/formats/vorbis/FLACfile.h"

#include "platform/FileSystem.h"

#include "tags/core/FileRewrite.h"
#include "platform/AtomicReplace.h"
#include "tags/core/TagText.h"
#include "tags/streams/Plausible.h"

#include <QFile>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace kv::tags {

using vorbis::ReadAt;

namespace {

constexpr std::uint8_t kStreamInfo = 0;
constexpr std::uint8_t kPadding = 1;
constexpr std::uint8_t kComment = 4;
constexpr std::uint8_t kInvalid = 127;
// The largest length a block header's 24-bit size field can hold, 16,777,215 bytes.
constexpr std::uint32_t kMaxBlockSize = 0xFFFFFF;

// Reads the byte as unsigned, so 0xFF gives 255 rather than -1. The caller must keep i within b.
std::uint8_t byteAt(const QByteArray& b, qsizetype i) {
    return static_cast<std::uint8_t>(b[i]);
}

// Example: type 4, not last, size 300 gives the bytes 04 00 01 2C. Sizes above 0xFFFFFF lose their
// high bits, and the type is masked to 7 bits so it cannot set the last flag.
QByteArray blockHeader(std::uint8_t type, bool last, std::uint32_t size) {
    QByteArray h(4, '\0');
    h[0] = static_cast<char>((type & 0x7F) | (last ? 0x80 : 0));
    h[1] = static_cast<char>((size >> 16) & 0xFF);
    h[2] = static_cast<char>((size >> 8) & 0xFF);
    h[3] = static_cast<char>(size & 0xFF);
    return h;
}

// A Vorbis field name: printable ASCII without "=".
bool validFieldName(const QString& name) {
    // Blank or whitespace-only names are rejected. Each character must then lie between 0x20 and
    // 0x7D.
    if (name.trimmed().isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7D || c == u'=')
            return false;
    return true;
}

// A comment's name, upper-cased (the whole comment when it has no "=").
QByteArray commentName(const QByteArray& comment) {
    // Example: "Title=Foo" gives "TITLE". Comments are matched across blocks by this upper-cased
    // name.
    const qsizetype eq = comment.indexOf('=');
    return (eq < 0 ? comment : comment.left(eq)).toUpper();
}

// Reads through one block at the start of the file, where the metadata
// blocks almost always lie, and goes to the (unbuffered) file only for what
// lies beyond it: a metadata walk then costs one read instead of one for
// each block header and body.
constexpr std::int64_t kHeadBlock = 16 * 1024;

// The returned reader captures f and head by reference, so both must outlive it. If seek(0) fails,
// head stays empty and every read goes to the file. A read that runs past the head, such as offset
// 16380 with length 8, also goes to the file.
ReadAt fileReader(QFile& f, QByteArray& head) {
    if (f.seek(0))
        head = f.read(kHeadBlock);
    return [&f, &head](std::int64_t offset, std::int64_t length) -> QByteArray {
        if (offset < 0 || length <= 0)
            return {};
        if (offset + length <= head.size())
            return head.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(length));
        if (!f.seek(offset))
            return {};
        return f.read(length);
    };
}

} // namespace

TFLACfile::TFLACfile() {
    Reset();
}

// A gain of 9999 means no gain: it is what a missing REPLAYGAIN comment reads as, and
// BuildCommentBody() writes nothing for it. Block indexes of -1 mean the block was not found.
void TFLACfile::Reset() {
    m_valid = m_isFlac = m_damaged = false;
    m_header42.clear();
    m_sampleRate = m_channels = m_bits = 0;
    m_samples = 0;
    m_fileSize = m_id3v2Size = 0;
    m_commentOffset = 0;
    m_commentSize = 0;
    m_commentIndex = -1;
    m_paddingOffset = 0;
    m_paddingSize = 0;
    m_paddingIndex = -1;
    m_paddingLast = m_secondPadding = false;
    m_extraCommentBlocks = 0;
    m_audioStart = 0;
    m_allBlocks.clear();
    m_otherBlocks.clear();
    m_unmanaged.clear();
    Vendor.clear();
    Title.clear(); Artist.clear(); AlbumArtist.clear(); Album.clear();
    Track.clear(); Tracks.clear(); Disc.clear(); Discs.clear();
    Year.clear(); Genre.clear(); Comment.clear(); Group.clear(); Mood.clear(); Occasion.clear();
    Lyrics.clear(); Memo.clear(); Url.clear(); TrackPeak.clear(); AlbumPeak.clear();
    Rating = AlbumRating = Quality = Tempo = Played = 0;
    TrackGain = AlbumGain = 9999;
    Various = false;
    Extra.clear();
}

bool TFLACfile::Load(const QString& fileName) {
    Reset();
    QFile f;
    // Opened unbuffered because fileReader() does its own buffering of the head block.
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray head;
    // head lives in this frame for the whole parse, as the reader's reference to it requires.
    return parse(fileReader(f, head), f.size());
}

bool TFLACfile::LoadFrom(const ReadAt& readAt, std::int64_t fileSize) {
    Reset();
    return parse(readAt, fileSize);
}

bool TFLACfile::LoadFromBytes(const QByteArray& file) {
    Reset();
    return parse(blockReader(file), file.size());
}

// Returns false only when the "fLaC" marker is missing or STREAMINFO cannot be read. A chain that
// breaks later still returns true with m_damaged set: the blocks before the break are read, but
// write() refuses the file.
bool TFLACfile::parse(const ReadAt& readAt, std::int64_t fileSize) {
    m_fileSize = fileSize;
    // The FLAC stream starts right after any ID3v2 tag, so that tag's size is the offset of
    // "fLaC".
    m_id3v2Size = vorbis::id3v2Size(readAt, fileSize);
    const std::int64_t start = m_id3v2Size;
    const QByteArray head = readAt(start, 8);
    if (head.size() < 8 || !head.startsWith("fLaC"))
        return false;
    m_isFlac = true;

    // STREAMINFO: normally 34 bytes, so "fLaC" and the block make 42 bytes.
    const std::uint8_t siFlags = byteAt(head, 4);
    const std::uint32_t siSize = (std::uint32_t(byteAt(head, 5)) << 16) | (std::uint32_t(byteAt(head, 6)) << 8) | byteAt(head, 7);
    // A size below 18 would not reach the bytes decoded below (base + 17). A block that runs past
    // the end of the file counts as damage.
    if ((siFlags & 0x7F) != kStreamInfo || siSize < 18 || start + 8 + siSize > fileSize) {
        m_damaged = true;
        return false;
    }
    m_header42 = readAt(start, 8 + siSize);
    if (m_header42.size() != static_cast<qsizetype>(8 + siSize)) {
        m_damaged = true;
        return false;
    }
    const QByteArray& b = m_header42;
    const int base = 8;
    // Example: bytes 10 to 13 of 0A C4 42 F0 give rate 0x0AC44 = 44100. Channels come from bits 3
    // to 1 of 0x42, which are 001, plus one, giving 2. Bits per sample come from bit 0 of 0x42 and
    // the high nibble of 0xF0, which are 0 and 0xF, giving 15 + 1 = 16.
    m_sampleRate = (int(byteAt(b, base + 10)) << 12) | (int(byteAt(b, base + 11)) << 4) | (byteAt(b, base + 12) >> 4);
    m_channels = ((byteAt(b, base + 12) >> 1) & 7) + 1;
    m_bits = (((byteAt(b, base + 12) & 1) << 4) | (byteAt(b, base + 13) >> 4)) + 1;
    // The sample count is taken from bytes 14 to 17 as a big-endian value.
    m_samples = (std::uint32_t(byteAt(b, base + 14)) << 24) | (std::uint32_t(byteAt(b, base + 15)) << 16) |
                (std::uint32_t(byteAt(b, base + 16)) << 8) | byteAt(b, base + 17);
    // A zero rate, zero bits or an unknown length (0 samples) leaves the stream invalid, so
    // Duration(), Bitrate() and FillStream() report nothing.
    m_valid = m_sampleRate >= 1 && m_bits != 0 && m_samples > 0;
    // STREAMINFO is recorded at the offset of its header, just after the 4-byte marker.
    m_allBlocks.append(Block{kStreamInfo, (siFlags & 0x80) != 0, start + 4, siSize, {}});

    std::int64_t pos = start + 8 + siSize;
    bool last = (siFlags & 0x80) != 0;
    QList<QByteArray> commentBodies;
    while (!last) {
        const QByteArray h = readAt(pos, 4);
        if (h.size() < 4) {
            // The chain runs into the end of the file without a last block.
            m_damaged = true;
            break;
        }
        const std::uint8_t type = byteAt(h, 0) & 0x7F;
        last = (byteAt(h, 0) & 0x80) != 0;
        const std::uint32_t size = (std::uint32_t(byteAt(h, 1)) << 16) | (std::uint32_t(byteAt(h, 2)) << 8) | byteAt(h, 3);
        if (type == kInvalid || type == kStreamInfo) {
            // Audio frames (a sync code reads as block type 127) or a second
            // STREAMINFO: the previous block lacked its last-block flag.
            m_damaged = true;
            break;
        }
        // A block that claims more bytes than the file holds ends the walk as damage.
        if (pos + 4 + size > fileSize) {
            m_damaged = true;
            break;
        }
        Block blk{type, last, pos, size, {}};
        const int index = static_cast<int>(m_allBlocks.size());
        // Only the first comment block's place is recorded, and it is the one the in-place write
        // overwrites. Its body goes to the merge and is not stored in the block.
        if (type == kComment && m_commentIndex < 0) {
            m_commentOffset = pos;
            m_commentSize = size;
            m_commentIndex = index;
            commentBodies.append(readAt(pos + 4, size));
        } else if (type == kComment) {
            // A further comment block (one tool added its own beside
            // another's): read together with the first, never kept.
            ++m_extraCommentBlocks;
            commentBodies.append(readAt(pos + 4, size));
        } else if (type == kPadding && m_paddingIndex < 0) {
            m_paddingOffset = pos;
            m_paddingSize = size;
            m_paddingIndex = index;
            m_paddingLast = last;
        } else {
            // A second padding block is kept with its body and written back as it is, but its flag
            // rules out the in-place write.
            if (type == kPadding)
                m_secondPadding = true;
            blk.body = readAt(pos + 4, size);
            if (blk.body.size() != static_cast<qsizetype>(size)) {
                m_damaged = true;
                break;
            }
            m_otherBlocks.append(blk);
        }
        // m_allBlocks lists every block in file order, including comment and padding blocks, which
        // have empty bodies.
        m_allBlocks.append(blk);
        pos += 4 + size;
    }
    // After damage, this is where the walk stopped, not the real start of the audio.
    m_audioStart = pos;
    if (!commentBodies.isEmpty())
        parseComments(mergeCommentBlocks(commentBodies));
    return true;
}

// bodies must not be empty. Example: block 1 holds TITLE=A, and block 2 holds TITLE=B and
// ARTIST=C, giving TITLE=A and ARTIST=C. The vendor is taken from the first block that has a
// non-empty one.
vorbis::CommentList TFLACfile::mergeCommentBlocks(const QList<QByteArray>& bodies) {
    vorbis::CommentList merged = vorbis::parseCommentList(bodies.first());
    QSet<QByteArray> names;
    for (const QByteArray& c : merged.comments)
        names.insert(commentName(c));
    // A name takes all its values from the first block that holds it, as
    // the first of a name's occurrences wins within one block: a later
    // block adds only the names the earlier ones lack.
    for (qsizetype i = 1; i < bodies.size(); ++i) {
        const vorbis::CommentList list = vorbis::parseCommentList(bodies[i]);
        if (merged.vendor.isEmpty())
            merged.vendor = list.vendor;
        QSet<QByteArray> added;
        for (const QByteArray& c : list.comments) {
            const QByteArray name = commentName(c);
            if (names.contains(name))
                continue;
            merged.comments.append(c);
            added.insert(name);
        }
        // names grows only after a whole block, so a name repeated within a later block keeps all
        // its values, for example GENRE=x and GENRE=y.
        names.unite(added);
    }
    return merged;
}

void TFLACfile::parseComments(const vorbis::CommentList& list) {
    Vendor = QString::fromUtf8(list.vendor);

    // The names read into fields: the first occurrence wins, except the
    // gains, peaks and VARIOUS, where the last one does.
    static const QSet<QByteArray> firstWins = {
        "TITLE", "ARTIST", "ALBUMARTIST", "ALBUM ARTIST", "ENSEMBLE", "PERFORMER", "COMPOSER", "ALBUM",
        "TRACKNUMBER", "TOTALTRACKS", "DISCNUMBER", "TOTALDISCS", "DATE", "GENRE", "COMMENT", "GROUP",
        "MOOD", "OCCASION", "RATING", "ALBUMRATING", "TEMPO", "PLAYCOUNT", "LYRICS", "MEMO", "URL", "QUALITY"};
    static const QSet<QByteArray> lastWins = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN",
                                              "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK", "VARIOUS"};
    // Album-artist fallbacks that are also kept as they are, so a save does
    // not lose the performer or composer.
    static const QSet<QByteArray> alsoKept = {"ENSEMBLE", "PERFORMER", "COMPOSER"};

    QHash<QByteArray, QString> v;
    for (const QByteArray& c : list.comments) {
        QByteArray name, raw;
        vorbis::splitComment(c, name, raw);
        const QString value = QString::fromUtf8(raw);
        if (firstWins.contains(name)) {
            if (!v.contains(name))
                v.insert(name, value);
            // Every occurrence of ENSEMBLE, PERFORMER or COMPOSER is also kept as an Extra line
            // and an unmanaged comment, not only the first one.
            if (alsoKept.contains(name)) {
                Extra << QStringLiteral("FLAC|") + QString::fromUtf8(c.left(c.indexOf('='))) + u'|' + value;
                m_unmanaged.append(c);
            }
        } else if (lastWins.contains(name)) {
            v.insert(name, value);
        } else {
            // Unknown names keep their stored spelling in Extra. A comment without "=" uses the
            // whole text as the name.
            const qsizetype eq = c.indexOf('=');
            const QString storedName = QString::fromUtf8(eq < 0 ? c : c.left(eq));
            Extra << QStringLiteral("FLAC|") + storedName + u'|' + value;
            m_unmanaged.append(c);
        }
    }
    Title = v.value("TITLE");
    Artist = v.value("ARTIST");
    // Takes the first non-blank value in this order. Example: ALBUMARTIST blank and PERFORMER=X
    // gives X.
    for (const char* n : {"ALBUMARTIST", "ALBUM ARTIST", "ENSEMBLE", "PERFORMER", "COMPOSER"}) {
        const QString a = v.value(n);
        if (!a.trimmed().isEmpty()) {
            AlbumArtist = a;
            break;
        }
    }
    Album = v.value("ALBUM");
    const QString trackNumber = v.value("TRACKNUMBER");
    Track = NormaliseNumber(trackNumber);
    // An explicit TOTALTRACKS wins. Otherwise NormaliseTotal() derives the total from the
    // TRACKNUMBER text.
    Tracks = v.contains("TOTALTRACKS") ? NormaliseNumber(v.value("TOTALTRACKS")) : NormaliseTotal(trackNumber);
    const QString discNumber = v.value("DISCNUMBER");
    Disc = NormaliseNumber(discNumber);
    Discs = v.contains("TOTALDISCS") ? NormaliseNumber(v.value("TOTALDISCS")) : NormaliseTotal(discNumber);
    Year = v.value("DATE");
    Genre = v.value("GENRE");
    Comment = v.value("COMMENT");
    Group = v.value("GROUP");
    Mood = v.value("MOOD");
    Occasion = v.value("OCCASION");
    Lyrics = v.value("LYRICS");
    Memo = v.value("MEMO");
    Url = v.value("URL");
    Rating = vorbis::numberBeforeSlash(v.value("RATING"));
    AlbumRating = vorbis::numberBeforeSlash(v.value("ALBUMRATING"));
    Quality = vorbis::numberBeforeSlash(v.value("QUALITY"));
    Tempo = vorbis::numberBeforeSlash(v.value("TEMPO"));
    Played = vorbis::numberBeforeSlash(v.value("PLAYCOUNT"));
    // A missing gain stays at 9999, the value BuildCommentBody() skips.
    TrackGain = v.contains("REPLAYGAIN_TRACK_GAIN") ? ParseGain(v.value("REPLAYGAIN_TRACK_GAIN")) : 9999;
    AlbumGain = v.contains("REPLAYGAIN_ALBUM_GAIN") ? ParseGain(v.value("REPLAYGAIN_ALBUM_GAIN")) : 9999;
    TrackPeak = v.value("REPLAYGAIN_TRACK_PEAK");
    AlbumPeak = v.value("REPLAYGAIN_ALBUM_PEAK");
    // Only "true", in any letter case and with any surrounding spaces, sets the flag.
    Various = v.value("VARIOUS").trimmed().compare(u"true", Qt::CaseInsensitive) == 0;
}

// In seconds. Example: 441000 samples at 44100 Hz gives 10.0.
double TFLACfile::Duration() const {
    return m_valid && m_sampleRate > 0 ? double(m_samples) / m_sampleRate : 0.0;
}

// The file size over the size of uncompressed PCM, scaled by 1440. Example: 10 s of 44100 Hz
// stereo 16-bit is 1,764,000 PCM bytes, and a file of 882,000 bytes gives 50 × 1440 / 100 = 720.
// The file size includes the tag and metadata blocks.
int TFLACfile::Bitrate() const {
    if (!m_valid || m_channels <= 0 || m_bits <= 0)
        return 0;
    const double pcm = double(m_samples) * m_channels * m_bits / 8.0;
    if (pcm <= 0)
        return 0;
    const double ratio = double(m_fileSize) / pcm * 100.0;
    return static_cast<int>(std::lround(ratio * 1440.0 / 100.0));
}

void TFLACfile::FillStream(TTAGRec& rec) const {
    // STREAMINFO's fields reach further than any real stream.
    if (!m_valid || !plausibleStream(m_sampleRate, m_channels))
        return;
    rec.Samplerate = m_sampleRate;
    rec.Channelmode = m_channels;
    // In milliseconds, rounded. Example: 441000 / 44100 × 1000 = 10000.
    rec.Duration = static_cast<std::int32_t>(std::llround(double(m_samples) / m_sampleRate * 1000.0));
    rec.Bitrate = Bitrate();
}

void TFLACfile::ToRecord(TTAGRec& rec) const {
    rec.Title = Title;
    rec.Artist = Artist;
    rec.AlbumArtist = AlbumArtist;
    if (Various && rec.AlbumArtist.trimmed().isEmpty())
        rec.AlbumArtist = QStringLiteral("Various Artists");
    rec.Album = Album;
    rec.Track = Track;
    rec.Tracks = Tracks;
    rec.Disc = Disc;
    rec.Discs = Discs;
    rec.Year = Year;
    rec.Genre = Genre;
    rec.Comment = Comment;
    rec.Group = Group;
    rec.Mood = Mood;
    rec.Occasion = Occasion;
    rec.Lyrics = Lyrics;
    rec.Memo = Memo;
    rec.Rating = Rating;
    rec.AlbumRating = AlbumRating;
    rec.Tempo = Tempo;
    rec.Played = Played;
    rec.TrackGain = TrackGain;
    rec.AlbumGain = AlbumGain;
    rec.TrackPeak = TrackPeak;
    rec.AlbumPeak = AlbumPeak;
    rec.HasWeblinks = !Url.isEmpty();
    rec.HasComment = !Comment.trimmed().isEmpty();
    rec.HasLyrics = !Lyrics.trimmed().isEmpty();
    rec.HasMemo = !Memo.trimmed().isEmpty();
    rec.HasArt = false;
    // An existing list is overwritten in place, so any other record sharing this pointer sees the
    // new lines too.
    if (!rec.Extra)
        rec.Extra = std::make_shared<QStringList>();
    *rec.Extra = Extra;
    rec.TagVersion = QStringLiteral("vFla");
}

// Vendor, Url, Quality and Various are not in the record and keep the values read from the file.
void TFLACfile::FromRecord(const TTAGRec& rec) {
    Title = rec.Title;
    Artist = rec.Artist;
    AlbumArtist = rec.AlbumArtist;
    Album = rec.Album;
    Track = rec.Track;
    Tracks = rec.Tracks;
    Disc = rec.Disc;
    Discs = rec.Discs;
    Year = rec.Year;
    Genre = rec.Genre;
    Comment = rec.Comment;
    Group = rec.Group;
    Mood = rec.Mood;
    Occasion = rec.Occasion;
    Lyrics = rec.Lyrics;
    Memo = rec.Memo;
    Rating = rec.Rating;
    AlbumRating = rec.AlbumRating;
    Tempo = rec.Tempo;
    Played = rec.Played;
    TrackGain = rec.TrackGain;
    AlbumGain = rec.AlbumGain;
    TrackPeak = rec.TrackPeak;
    AlbumPeak = rec.AlbumPeak;
    Extra = rec.Extra ? *rec.Extra : QStringList();
}

// A comment is dropped when its name or value is blank, when a number is 0, or when a gain is
// 9999. The named fields are written in this fixed order, ahead of the unmanaged comments.
QByteArray TFLACfile::BuildCommentBody() const {
    QList<QByteArray> comments;
    auto add = [&](const QString& name, const QString& value) {
        if (!name.trimmed().isEmpty() && !value.trimmed().isEmpty())
            comments.append(vorbis::joinComment(name, value));
    };
    auto addNumber = [&](const char* name, int value) {
        if (value != 0)
            add(QString::fromLatin1(name), QString::number(value));
    };
    add(QStringLiteral("ALBUMARTIST"), AlbumArtist);
    add(QStringLiteral("ARTIST"), Artist);
    add(QStringLiteral("ALBUM"), Album);
    add(QStringLiteral("TRACKNUMBER"), Track);
    add(QStringLiteral("TOTALTRACKS"), Tracks);
    add(QStringLiteral("DISCNUMBER"), Disc);
    add(QStringLiteral("TOTALDISCS"), Discs);
    add(QStringLiteral("TITLE"), Title);
    add(QStringLiteral("DATE"), Year);
    add(QStringLiteral("GENRE"), Genre);
    add(QStringLiteral("COMMENT"), Comment);
    add(QStringLiteral("MOOD"), Mood);
    add(QStringLiteral("OCCASION"), Occasion);
    add(QStringLiteral("GROUP"), Group);
    if (AlbumGain != 9999)
        add(QStringLiteral("REPLAYGAIN_ALBUM_GAIN"), FormatGain(AlbumGain));
    add(QStringLiteral("REPLAYGAIN_ALBUM_PEAK"), AlbumPeak);
    if (TrackGain != 9999)
        add(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), FormatGain(TrackGain));
    add(QStringLiteral("REPLAYGAIN_TRACK_PEAK"), TrackPeak);
    addNumber("ALBUMRATING", AlbumRating);
    addNumber("RATING", Rating);
    add(QStringLiteral("LYRICS"), Lyrics);
    // With CleanTags set, only the fields above are written. RemoveTag() sets it and clears those
    // fields, so nothing but the vendor remains.
    if (!CleanTags) {
        add(QStringLiteral("URL"), Url);
        add(QStringLiteral("MEMO"), Memo);
        if (Various)
            add(QStringLiteral("VARIOUS"), QStringLiteral("true"));
        addNumber("TEMPO", Tempo);
        addNumber("PLAYCOUNT", Played);
        addNumber("QUALITY", Quality);
        // The comments no field stands for. Those the file holds stay as
        // they are; the record's own lines of such comments (a record read
        // from Vorbis comments) add the names the file lacks. Lines of other
        // tags (ID3v2 frames, APE items) name no Vorbis comment and are not
        // written into them.
        QSet<QString> inFile;
        for (const QByteArray& c : m_unmanaged) {
            const qsizetype eq = c.indexOf('=');
            // Skips comments without "=" and comments with an empty name.
            if (eq <= 0)
                continue; // not a NAME=value comment
            const QString name = QString::fromUtf8(c.left(eq));
            if (!validFieldName(name))
                continue;
            comments.append(c);
            inFile.insert(name.toUpper());
        }
        // Example: "FLAC|ORIGIN|a|b" gives name ORIGIN and value "a|b".
        for (const QString& line : Extra) {
            if (!line.startsWith(u"FLAC|"))
                continue;
            // The value is everything after the name, "|" included.
            const qsizetype bar = line.indexOf(u'|', 5);
            if (bar < 0)
                continue;
            const QString name = line.mid(5, bar - 5);
            // Names are compared upper-cased, so "Origin" in the record does not add a second
            // comment beside the file's "ORIGIN".
            if (validFieldName(name) && !inFile.contains(name.toUpper()))
                add(name, line.mid(bar + 1));
        }
    }
    const QByteArray vendor = Vendor.isEmpty() ? QByteArray(DefaultVendor) : Vendor.toUtf8();
    return vorbis::buildCommentList(vendor, comments);
}

// Loads a fresh object from the file, because write() takes the unmanaged comments from the
// structure it reads. The vendor is saved before Reset() clears it, and the file's vendor is
// preferred over this object's.
bool TFLACfile::RemoveTag(const QString& fileName) {
    const QString vendor = Vendor;
    TFLACfile empty;
    if (!empty.Load(fileName))
        return false;
    // Only the vendor string stays.
    const QString fileVendor = empty.Vendor;
    empty.Reset();
    empty.Vendor = fileVendor.isEmpty() ? vendor : fileVendor;
    empty.CleanTags = true; // not even the comments no field stands for
    empty.Between = Between;
    const bool ok = empty.write(fileName);
    // The write statistics of the helper object are copied here, so the caller sees them on this
    // object.
    m_lastInPlace = empty.m_lastInPlace;
    m_lastWriteBytes = empty.m_lastWriteBytes;
    return ok;
}

bool TFLACfile::WriteTag(const QString& fileName) {
    return write(fileName);
}

// Relies on the structure from this object's last load, so the file must not have changed since
// then.
bool TFLACfile::WriteTagLoaded(const QString& fileName) {
    return write(fileName, true);
}

bool TFLACfile::write(const QString& fileName, bool reuseStructure) {
    m_lastInPlace = false;
    m_lastWriteBytes = 0;
    TFLACfile loaded; // the file's structure as it is now
    // Here the file is loaded again, so a write reflects its current blocks rather than those of
    // an older load.
    if (!reuseStructure && !loaded.Load(fileName))
        return false;
    const TFLACfile& s = reuseStructure ? *this : loaded;
    if (!s.m_isFlac || s.m_damaged)
        return false;
    if (!isWritableFile(fileName))
        return false;
    // The changes go to a copy, so this object's Vendor and m_unmanaged stay as they were.
    TFLACfile values = *this;
    if (values.Vendor.isEmpty())
        values.Vendor = s.Vendor;
    // The comments kept are those the file holds now.
    values.m_unmanaged = s.m_unmanaged;
    const QByteArray body = values.BuildCommentBody();
    // Bodies larger than 0xFFFFFF − 4096 = 16,773,119 bytes are refused.
    if (body.size() > static_cast<qsizetype>(kMaxBlockSize) - 4096)
        return false; // cannot be stored in one metadata block

    // Further comment blocks go, so the blocks are written anew.
    const bool realign = ((std::int64_t(s.m_commentSize) + s.m_paddingSize) % 4096) != 0 || s.m_secondPadding ||
                         s.m_extraCommentBlocks > 0;
    // The padding must be the very next block, both by index and by byte offset.
    const bool paddingFollows = s.m_commentIndex >= 0 && s.m_paddingIndex == s.m_commentIndex + 1 &&
                                s.m_paddingOffset == s.m_commentOffset + 4 + s.m_commentSize;
    const std::int64_t room = std::int64_t(s.m_commentSize) + s.m_paddingSize;
    // The replacement is exactly as long as the old comment and padding blocks (8 + room bytes),
    // so the audio does not move. The strict comparison keeps the new padding at least 1 byte
    // long. Example: room 4096 and body 3000 give padding 1096.
    if (paddingFollows && !realign && body.size() < room) {
        const std::uint32_t newPadding = static_cast<std::uint32_t>(room - body.size());
        QByteArray out = blockHeader(kComment, false, static_cast<std::uint32_t>(body.size()));
        out += body;
        // The padding keeps its old last flag, so the chain ends where it did before.
        out += blockHeader(kPadding, s.m_paddingLast, newPadding);
        out += QByteArray(static_cast<qsizetype>(newPadding), '\0');
        // Into the padding, through the edit journal: a kill in the middle
        // leaves the old comment block.
        if (!platform::writeInPlace(fileName, {{s.m_commentOffset, out}}, -1))
            return false;
        m_lastInPlace = true;
        m_lastWriteBytes = out.size();
        return true;
    }

    QFile in;
    if (!platform::openFile(in, fileName, QIODevice::ReadOnly))
        return false;
    FileRewrite rw(fileName);
    if (!rw.open())
        return false;
    std::int64_t written = 0;
    auto put = [&](const QByteArray& bytes) {
        written += bytes.size();
        return rw.write(bytes);
    };
    bool ok = true;
    if (s.m_id3v2Size > 0) {
        in.seek(0);
        const QByteArray id3 = in.read(s.m_id3v2Size);
        // The ID3v2 tag is copied unchanged ahead of the stream.
        ok = id3.size() == s.m_id3v2Size && put(id3);
    }
    QByteArray streamInfo = s.m_header42;
    // STREAMINFO's last flag is cleared because more blocks always follow it here.
    streamInfo[4] = static_cast<char>(byteAt(streamInfo, 4) & 0x7F);
    ok = ok && put(streamInfo);
    // Other blocks keep their order, size and body, and none of them is last. Further comment
    // blocks are not written, so they disappear.
    for (const Block& blk : s.m_otherBlocks)
        ok = ok && put(blockHeader(blk.type, false, blk.size)) && put(blk.body);
    const std::uint32_t rem = static_cast<std::uint32_t>(body.size() % 4096);
    // Brings comment plus padding to a multiple of 4096. Example: a body of 3000 bytes gets 1096
    // bytes of padding, and a body of 8192 bytes gets a full 4096. The next write can then go in
    // place.
    const std::uint32_t padding = rem == 0 ? 4096 : 4096 - rem;
    ok = ok && put(blockHeader(kComment, false, static_cast<std::uint32_t>(body.size()))) && put(body);
    ok = ok && put(blockHeader(kPadding, true, padding)) && put(QByteArray(static_cast<qsizetype>(padding), '\0'));
    // The audio is copied from the end of the old metadata to the end of the original file.
    ok = ok && rw.copyFromOriginal(s.m_audioStart, -1, Between);
    // On any failed step the rewrite is cancelled and false is returned.
    if (!ok) {
        rw.cancel();
        return false;
    }
    in.close();
    // A failed commit throws instead of returning false.
    if (!rw.commit())
        throw std::runtime_error("Error deleting flac file!");
    // Counts the new tag and metadata bytes plus the audio bytes copied after them.
    m_lastWriteBytes = written + (s.m_fileSize - s.m_audioStart);
    return true;
}

} // namespace kv::tags
