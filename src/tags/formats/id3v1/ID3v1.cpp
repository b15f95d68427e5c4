/*
 * Reads, builds and writes the tail of an audio file: a 128-byte ID3v1 tag at the very end, with
 * an optional Lyrics3 v2.00 block directly before it. FindTail locates both from their markers
 * alone. parse reads their fields through a ReadAt callback, so a file, a whole buffer or a tail
 * buffer are handled the same way. BuildTail serialises the current fields, and Save and Remove
 * replace everything from the old tail's start, either on disk or staged on a TagFileEdit. Text is
 * held as Windows-1252 bytes and converted to QString only in the accessors.
 */
#include "tags/formats/id3v1/ID3v1.h"

#include "platform/FileSystem.h"

#include "tags/core/FileEdit.h"

#include "app/TextCodec.h"
#include "tags/core/FileRewrite.h"
#include "tags/core/TagText.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace kv::tags {

namespace {

// Indexed by the genre byte at offset 127 of the tag; GenreCount entries, so any byte from 148 up,
// including NoGenre, has no name here.
const std::array<const char*, TID3v1::GenreCount> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk",
    "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop"};

// A fixed-width field: up to the first NUL, trailing blanks removed.
QByteArray field(const QByteArray& tag, int from, int length) {
    // Up to the first NUL, without the blanks and controls at its end; the
    // bytes are copied once.
    if (from < 0 || from >= tag.size() || length <= 0)
        return {};
    // Clamps the field to the tag's end, so a short buffer yields a shorter field rather than
    // reading past it.
    const qsizetype end = std::min<qsizetype>(tag.size(), qsizetype(from) + length);
    const char* p = tag.constData() + from;
    qsizetype n = 0;
    while (from + n < end && p[n] != '\0')
        ++n;
    // Drops trailing spaces and control bytes, which covers space-padded fields.
    while (n > 0 && static_cast<unsigned char>(p[n - 1]) <= 0x20)
        --n;
    return QByteArray(p, n);
}

QByteArray trimmed8(const QByteArray& b) {
    return b.trimmed();
}

// A decimal number of exactly the given digits; -1 when it is not one.
std::int64_t digits(const QByteArray& b) {
    // Rejects an empty input and any non-digit, so "0012" gives 12 but "12 " or "" give -1.
    if (b.isEmpty())
        return -1;
    std::int64_t v = 0;
    for (const char c : b) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Captures `f` by reference, so the returned reader must not outlive the QFile. It returns an
// empty array on a bad offset or failed seek, and fewer bytes near the end.
TID3v1::ReadAt fileReader(QFile& f) {
    return [&f](std::int64_t offset, std::int64_t length) -> QByteArray {
        if (offset < 0 || length <= 0 || !f.seek(offset))
            return {};
        return f.read(length);
    };
}

// A field is a 3-byte id, a 5-digit zero-padded length and the data, which is capped at
// MaxLyrics3Field bytes. For example, 42 bytes of lyrics give "LYR00042" followed by the data.
QByteArray lyrics3Field(const char* id, const QByteArray& data) {
    const QByteArray d = data.left(TID3v1::MaxLyrics3Field);
    return QByteArray(id) + QByteArray::number(d.size()).rightJustified(5, '0') + d;
}

} // namespace

TID3v1::TID3v1() {
    Reset();
}

void TID3v1::Reset() {
    m_exists = false;
    m_version = 1;
    m_title.clear();
    m_artist.clear();
    m_album.clear();
    m_comment.clear();
    m_year.clear();
    m_longTitle.clear();
    m_longArtist.clear();
    m_longAlbum.clear();
    m_longComment.clear();
    m_track.clear();
    m_genre = NoGenre;
    m_lyrics3Present = false;
    m_lyrics3Size = 0;
    m_author.clear();
    m_imageLink.clear();
    m_lyrics.clear();
}

// Trailer layout: six size digits, then "LYRICS200", 15 bytes in all, just before the ID3v1 tag or
// at the file end.
TID3v1::Tail TID3v1::FindTail(const ReadAt& readAt, std::int64_t fileSize) {
    Tail t;
    // "TAG" 128 bytes from the end, unless the file ends with an APE tag's
    // footer: then those bytes are the APE tag's own, which no ID3v1 tag
    // follows.
    if (fileSize >= 128 && readAt(fileSize - 128, 3) == "TAG" && readAt(fileSize - 32, 8) != "APETAGEX")
        t.tagPresent = true;
    // End of the Lyrics3 block: the file end, less 128 when an ID3v1 tag follows it.
    const std::int64_t end = fileSize - (t.tagPresent ? 128 : 0);
    if (end < 15)
        return t;
    const QByteArray trailer = readAt(end - 15, 15);
    if (trailer.size() != 15 || trailer.mid(6) != "LYRICS200")
        return t;
    std::int64_t size = digits(trailer.left(6));
    if (size <= 0)
        return t;
    // The stated size counts from "LYRICSBEGIN" up to the trailer. With end 9872 and size 1000,
    // the block starts at 9872 - 15 - 1000 = 8857. A size below 11 cannot even hold the begin
    // marker.
    const std::int64_t start = end - 15 - size;
    if (start < 0 || size < 11)
        return t;
    if (readAt(start, 11) != "LYRICSBEGIN")
        return t;
    t.lyrics3Present = true;
    // Stored as the stated size plus the 15-byte trailer, so Tail::size() gives the whole tail
    // length.
    t.lyrics3Size = size + 15;
    return t;
}

TID3v1::Tail TID3v1::FindTail(const QString& fileName) {
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return {};
    return FindTail(fileReader(f), f.size());
}

// Reset runs first, so a file that cannot be opened leaves an empty object. A file without a tail
// still returns true, with Exists() false.
bool TID3v1::Load(const QString& fileName) {
    Reset();
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    parse(fileReader(f), f.size());
    return true;
}

void TID3v1::LoadFromBytes(const QByteArray& file) {
    Reset();
    parse(blockReader(file), file.size());
}

void TID3v1::LoadFromTail(const QByteArray& tail, std::int64_t tailOffset, std::int64_t fileSize) {
    Reset();
    parse(blockReader(tail, tailOffset), fileSize);
}

void TID3v1::LoadFrom(const ReadAt& readAt, std::int64_t fileSize) {
    Reset();
    parse(readAt, fileSize);
}

// The ID3v1 fields are read first; Lyrics3 extended fields found afterwards overwrite title,
// artist, album and comment.
void TID3v1::parse(const ReadAt& readAt, std::int64_t fileSize) {
    const Tail tail = FindTail(readAt, fileSize);
    if (tail.tagPresent) {
        const QByteArray tag = readAt(fileSize - 128, 128);
        if (tag.size() != 128)
            return;
        m_exists = true;
        const char b125 = tag[125];
        const char b126 = tag[126];
        // v1.1 is recognised by a zero (or space) at byte 125 followed by a non-zero (non-space)
        // track byte. For example, bytes 0 and 5 mean track 5 with a 28-byte comment.
        const bool v11 = (b125 == 0 && b126 != 0) || (b125 == ' ' && b126 != ' ');
        m_version = v11 ? 2 : 1;
        setShortLong(m_title, m_longTitle, field(tag, 3, 30));
        setShortLong(m_artist, m_longArtist, field(tag, 33, 30));
        setShortLong(m_album, m_longAlbum, field(tag, 63, 30));
        m_year = field(tag, 93, 4);
        if (v11) {
            setShortLong(m_comment, m_longComment, field(tag, 97, 28));
            m_track = NormaliseNumber(QString::number(static_cast<unsigned char>(b126)));
        } else {
            setShortLong(m_comment, m_longComment, field(tag, 97, 30));
        }
        // Stored as the raw byte. NoGenre (255) and any value of 148 or more give an empty
        // GenreName().
        m_genre = static_cast<std::uint8_t>(tag[127]);
    }
    if (!tail.lyrics3Present)
        return;
    // The Lyrics3 block is re-read without its 15-byte trailer. For example, with fileSize 10000,
    // a tag present and lyrics3Size 1015, 1000 bytes are read from offset 8857.
    const std::int64_t blockSize = tail.lyrics3Size - 15;
    const std::int64_t start = fileSize - (tail.tagPresent ? 128 : 0) - tail.lyrics3Size;
    const QByteArray block = readAt(start, blockSize);
    if (block.size() != blockSize)
        return;
    m_lyrics3Present = true;
    m_lyrics3Size = blockSize;
    // Each field is an 8-byte header (id and five length digits) followed by its data. Parsing
    // stops at a bad length, a field overrunning the block, or an unknown id; fields read before
    // that are kept.
    qsizetype pos = 11; // after "LYRICSBEGIN"
    while (pos + 8 <= block.size()) {
        const QByteArray id = block.mid(pos, 3);
        const std::int64_t len = digits(block.mid(pos + 3, 5));
        if (len < 0)
            break;
        pos += 8;
        if (len > block.size() - pos)
            break;
        const QByteArray data = block.mid(pos, len);
        pos += len;
        if (id == "IND") {
            continue;
        } else if (id == "LYR") {
            QByteArray l = trimmed8(data);
            // Turns lone CR and CRLF alike into CRLF. The first replace makes "\r\n" into
            // "\r\n\n", which the second collapses back. A lone LF is left as it is.
            l.replace("\r", "\r\n");
            l.replace("\r\n\n", "\r\n");
            m_lyrics = l;
        } else if (id == "INF") {
            // Only trailing blanks are cut here, so leading spaces of the comment are kept, unlike
            // the other text fields.
            setShortLong(m_comment, m_longComment, TrimRight8(data));
        } else if (id == "AUT") {
            m_author = trimmed8(data);
        } else if (id == "EAL") {
            setShortLong(m_album, m_longAlbum, trimmed8(data));
        } else if (id == "EAR") {
            setShortLong(m_artist, m_longArtist, trimmed8(data));
        } else if (id == "ETT") {
            setShortLong(m_title, m_longTitle, trimmed8(data));
        } else if (id == "IMG") {
            m_imageLink = data;
        } else {
            break;
        }
    }
}

// The long value is kept only when the text is over 30 bytes, the width of the short ID3v1 field.
// Accessors prefer it, and BuildTail writes it as an extended Lyrics3 field.
void TID3v1::setShortLong(QByteArray& shortValue, QByteArray& longValue, const QByteArray& bytes) {
    shortValue = TrimRight8(bytes);
    if (shortValue.size() > 30)
        longValue = shortValue;
    else
        longValue.clear();
}

QString TID3v1::Title() const {
    return fromCp1252(m_longTitle.isEmpty() ? m_title : m_longTitle);
}
QString TID3v1::Artist() const {
    return fromCp1252(m_longArtist.isEmpty() ? m_artist : m_longArtist);
}
QString TID3v1::Album() const {
    return fromCp1252(m_longAlbum.isEmpty() ? m_album : m_longAlbum);
}
QString TID3v1::Comment() const {
    return fromCp1252(m_longComment.isEmpty() ? m_comment : m_longComment);
}
QString TID3v1::Year() const {
    return fromCp1252(m_year);
}
QString TID3v1::GenreName() const {
    return GenreNameOf(m_genre);
}
QString TID3v1::Author() const {
    return fromCp1252(m_author);
}
QString TID3v1::ImageLink() const {
    return fromCp1252(m_imageLink);
}
QString TID3v1::Lyrics() const {
    return fromCp1252(m_lyrics);
}
// Whitespace-only lyrics count as none, matching the test BuildTail uses to decide whether to
// write a LYR field.
bool TID3v1::HasLyrics() const {
    return !m_lyrics.trimmed().isEmpty();
}

void TID3v1::SetTitle(const QString& v) {
    setShortLong(m_title, m_longTitle, toCp1252(v));
}
void TID3v1::SetArtist(const QString& v) {
    setShortLong(m_artist, m_longArtist, toCp1252(v));
}
void TID3v1::SetAlbum(const QString& v) {
    setShortLong(m_album, m_longAlbum, toCp1252(v));
}
void TID3v1::SetComment(const QString& v) {
    setShortLong(m_comment, m_longComment, toCp1252(v));
}
// The value is cut to the tag's four year bytes.
void TID3v1::SetYear(const QString& v) {
    m_year = TrimRight8(toCp1252(v)).left(4);
}
// Yields the number as plain decimal, so "07/12" becomes "7". A non-number or zero clears the
// track.
void TID3v1::SetTrack(const QString& v) {
    const QString n = NormaliseNumber(v);
    const std::int64_t number = TextToInt(n, 0);
    m_track = number > 0 ? QString::number(number) : QString();
}
void TID3v1::SetGenreName(const QString& name) {
    m_genre = GenreIndexOf(name);
}
void TID3v1::SetAuthor(const QString& v) {
    m_author = toCp1252(v);
}
void TID3v1::SetImageLink(const QString& v) {
    m_imageLink = toCp1252(v);
}
void TID3v1::SetLyrics(const QString& v) {
    m_lyrics = toCp1252(v);
}

QString TID3v1::GenreNameOf(int index) {
    if (index < 0 || index >= GenreCount)
        return {};
    return QString::fromLatin1(kGenres[static_cast<std::size_t>(index)]);
}

// Linear, case-insensitive match against the table. An empty or unknown name gives NoGenre.
std::uint8_t TID3v1::GenreIndexOf(const QString& name) {
    if (name.isEmpty())
        return NoGenre;
    for (int i = 0; i < GenreCount; ++i)
        if (name.compare(QLatin1String(kGenres[static_cast<std::size_t>(i)]), Qt::CaseInsensitive) == 0)
            return static_cast<std::uint8_t>(i);
    return NoGenre;
}

QByteArray TID3v1::BuildTail() const {
    QByteArray out;
    // Long values exist only for texts over 30 bytes, so this is true when some field does not fit
    // in the 128-byte tag.
    const bool hasLong = !m_longTitle.trimmed().isEmpty() || !m_longArtist.trimmed().isEmpty() ||
                         !m_longAlbum.trimmed().isEmpty() || !m_longComment.trimmed().isEmpty();
    const bool lyrics = !m_lyrics.trimmed().isEmpty();
    const bool author = !m_author.trimmed().isEmpty();
    const bool image = !m_imageLink.trimmed().isEmpty();
    // A Lyrics3 block is written for lyrics or an author, or for an image link together with a
    // long field. An image link alone does not produce one.
    if (lyrics || author || (image && hasLong)) {
        QByteArray block = "LYRICSBEGIN";
        // The IND field holds two indicator bytes, and the first one is '1' only when lyrics are
        // written.
        block += lyrics ? "IND0000210" : "IND0000200";
        const std::pair<const char*, const QByteArray*> fields[] = {
            {"EAL", &m_longAlbum}, {"EAR", &m_longArtist}, {"ETT", &m_longTitle}, {"INF", &m_longComment},
            {"AUT", &m_author},    {"LYR", &m_lyrics},     {"IMG", &m_imageLink}};
        for (const auto& [id, value] : fields)
            if (!value->trimmed().isEmpty())
                block += lyrics3Field(id, *value);
        // The six size digits cap the block; fields past the cap are left out.
        if (block.size() > 999999)
            block.truncate(999999);
        out += block;
        // The digits count the block from "LYRICSBEGIN" on, which is the size FindTail reads back
        // to locate the block start.
        out += QByteArray::number(block.size()).rightJustified(6, '0');
        out += "LYRICS200";
    }
    QByteArray tag(128, '\0');
    // The tag is NUL-filled, so each field is cut to its width, right-trimmed and left NUL-padded.
    auto put = [&tag](int at, int width, const QByteArray& value) {
        const QByteArray v = TrimRight8(value.left(width));
        std::memcpy(tag.data() + at, v.constData(), static_cast<std::size_t>(v.size()));
    };
    std::memcpy(tag.data(), "TAG", 3);
    put(3, 30, m_longTitle.isEmpty() ? m_title : m_longTitle);
    put(33, 30, m_longArtist.isEmpty() ? m_artist : m_longArtist);
    put(63, 30, m_longAlbum.isEmpty() ? m_album : m_longAlbum);
    put(93, 4, m_year);
    // Up to 30 comment bytes are copied, but bytes 125 and 126 are overwritten next. The stored
    // comment therefore ends after 28 bytes.
    const QByteArray comment = (m_longComment.isEmpty() ? m_comment : m_longComment).left(30);
    std::memcpy(tag.data() + 97, comment.constData(), static_cast<std::size_t>(comment.size()));
    // The tag is always written in the v1.1 layout. The track keeps only its low 8 bits, so track
    // 300 is stored as 44.
    tag[125] = 0;
    tag[126] = static_cast<char>(TextToInt(m_track, 0) & 0xFF);
    tag[127] = static_cast<char>(m_genre);
    out += tag;
    return out;
}

// Rejecting an unwritable file first leaves it untouched.
bool TID3v1::Save(const QString& fileName) {
    if (!isWritableFile(fileName))
        return false;
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    const std::int64_t size = f.size();
    const Tail old = FindTail(fileReader(f), size);
    f.close();
    const QByteArray tail = BuildTail();
    // Everything from the old tail's start is replaced, so a tail found at the file's end is cut
    // off and the new one is appended in its place.
    if (!replaceFileTail(fileName, size - old.size(), tail))
        return false;
    m_exists = true;
    // The tag just written uses the v1.1 layout. The stored Lyrics3 size excludes the tag and the
    // 15-byte trailer, as in parse.
    m_version = 2;
    m_lyrics3Present = tail.size() > 128;
    m_lyrics3Size = m_lyrics3Present ? tail.size() - 128 - 15 : 0;
    return true;
}

bool TID3v1::Remove(const QString& fileName) {
    if (!platform::fileExists(fileName))
        return false;
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    const std::int64_t size = f.size();
    const Tail old = FindTail(fileReader(f), size);
    f.close();
    // With nothing to cut, the call succeeds without rewriting the file.
    if (old.size() == 0)
        return true;
    if (!replaceFileTail(fileName, size - old.size(), {}))
        return false;
    m_exists = false;
    m_lyrics3Present = false;
    m_lyrics3Size = 0;
    return true;
}

// The same steps as the file-name Save, but the tail is located in the file being edited and the
// replacement is left to its commit.
bool TID3v1::Save(TagFileEdit& file) {
    const Tail old = FindTail(file.viewer(), file.size());
    const QByteArray tail = BuildTail();
    if (!file.replaceTail(file.size() - old.size(), tail))
        return false;
    m_exists = true;
    m_version = 2;
    m_lyrics3Present = tail.size() > 128;
    m_lyrics3Size = m_lyrics3Present ? tail.size() - 128 - 15 : 0;
    return true;
}

// The tail is located in the edited file and only staged for removal; nothing is written until the
// edit commits.
bool TID3v1::Remove(TagFileEdit& file) {
    const Tail old = FindTail(file.reader(), file.size());
    if (old.size() == 0)
        return true;
    if (!file.replaceTail(file.size() - old.size(), {}))
        return false;
    m_exists = false;
    m_lyrics3Present = false;
    m_lyrics3Size = 0;
    return true;
}

} // namespace kv::tags
