/*
 * Reads, edits and writes an APEv2 tag at the end of a file. parse finds the footer in front of
 * any trailing Lyrics3/ID3v1 bytes, checks its size field and walks the items. It copies known
 * keys into the named fields, lists unknown keys in Extra and keeps every raw item in m_items.
 * Text setters update a named field and its item together, but ratings, tempo, peaks, gains and
 * the compilation flag reach the items only through refreshItems when BuildTag runs. WriteTag and
 * RemoveTag parse the file again to find where its tag starts now, then replace the file's tail
 * with the new tag followed by the saved trailing bytes.
 */
#include "tags/formats/ape/APETag.h"

#include "platform/FileSystem.h"

#include "app/TextCodec.h"
#include "tags/core/FileEdit.h"
#include "tags/core/FileRewrite.h"
#include "tags/core/TagText.h"
#include "tags/formats/id3v1/ID3v1.h"

#include <QFile>

#include <cstring>

namespace kv::tags {

namespace {

// Written into every header and footer that BuildTag produces.
constexpr std::uint32_t kVersion = 2000;
constexpr std::uint32_t kHasHeader = 0x80000000u;
constexpr std::uint32_t kIsHeader = 0x20000000u;

// Reads four bytes in little-endian order starting at `at`: bytes 01 00 00 00 give 1. The caller
// must make sure at + 4 does not pass the end of the array.
std::uint32_t le32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Appends v with the low byte first, matching what le32 reads.
void putLe32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The keys CleanTags keeps.
const char* const kManaged[] = {"Title", "Artist", "Album", "Track", "Year", "Genre", "Comment", "Rating",
                                "Group", "Mood", "Occasion", "VA", "Quality", "Tempo", "Links", "Lyrics",
                                "Memo", "Played", "Disc", "Tracks", "Discs", "replaygain_album_gain",
                                "replaygain_album_peak", "replaygain_track_gain", "replaygain_track_peak",
                                "Replay Gain (album)", "Replay Gain (radio)", "AlbumArtist", "AlbumRating"};

// A linear, case-insensitive search over the key list. BuildTag uses it only when CleanTags is
// set.
bool isManaged(const QByteArray& key) {
    for (const char* k : kManaged)
        if (qstricmp(key.constData(), k) == 0)
            return true;
    return false;
}

QString itemText(const QByteArray& value) {
    // Several values of one item are separated by NUL bytes.
    QString s = decodeUtf8OrCp1252(value);
    // The NUL separators become "; ", so a value of "a\0b" reads as "a; b".
    s.replace(QChar(0), QStringLiteral("; "));
    return s.trimmed();
}

// Clamps a value to 0..5: 7 gives 5 and -1 gives 0.
int limitRating(std::int64_t v) {
    if (v < 0)
        return 0;
    return v > 5 ? 5 : static_cast<int>(v);
}

TAPETag::ReadAt fileReader(QFile& f) {
    // The lambda holds f by reference, so it must not outlive the QFile. A negative offset, a
    // non-positive length or a failed seek gives empty bytes, and a read near the end may return
    // fewer bytes than asked.
    return [&f](std::int64_t offset, std::int64_t length) -> QByteArray {
        if (offset < 0 || length <= 0 || !f.seek(offset))
            return {};
        return f.read(length);
    };
}

} // namespace

QString TAPEItem::text() const {
    return itemText(value);
}

TAPETag::TAPETag() {
    Reset();
}

void TAPETag::Reset() {
    m_exists = false;
    m_version = 0;
    m_size = 0;
    m_hasHeader = false;
    m_trailing = 0;
    m_offset = -1;
    m_items.clear();
    Title = Artist = AlbumArtist = Album = Track = Tracks = Disc = Discs = Year = Genre = Comment = Group =
        Mood = Occasion = Lyrics = Memo = TrackPeak = AlbumPeak = QString();
    Rating = AlbumRating = Quality = 0;
    Tempo = Played = 0;
    TrackGain = AlbumGain = 9999;
    Compilation = false;
    HasComment = HasLyrics = HasMemo = HasWeblinks = HasArt = false;
    Extra.clear();
}

bool TAPETag::ReadTag(const QString& fileName) {
    Reset();
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    // Returns true even when the file has no tag; only a failure to open gives false.
    parse(fileReader(f), f.size());
    return true;
}

void TAPETag::ReadFromBytes(const QByteArray& file) {
    Reset();
    parse(blockReader(file), file.size());
}

void TAPETag::ReadFromTail(const QByteArray& tail, std::int64_t tailOffset, std::int64_t fileSize) {
    Reset();
    parse(blockReader(tail, tailOffset), fileSize);
}

void TAPETag::ReadFrom(const ReadAt& readAt, std::int64_t fileSize) {
    Reset();
    parse(readAt, fileSize);
}

void TAPETag::parse(const ReadAt& readAt, std::int64_t fileSize) {
    // What stands behind the tag: an ID3v1 tag and the Lyrics3 block before it.
    const TID3v1::Tail tail = TID3v1::FindTail(readAt, fileSize);
    // The footer is looked for just in front of the trailing Lyrics3/ID3v1 bytes. If fewer than 32
    // bytes lie in front of them, there is no room for a footer.
    m_trailing = tail.size();
    const std::int64_t end = fileSize - m_trailing;
    if (end < 32)
        return;
    const QByteArray footer = readAt(end - 32, 32);
    if (footer.size() != 32 || !footer.startsWith("APETAGEX"))
        return;
    const std::uint32_t version = le32(footer, 8);
    const std::uint32_t size = le32(footer, 12);
    const std::uint32_t count = le32(footer, 16);
    const std::uint32_t flags = le32(footer, 20);
    // A size field is never trusted: the tag must fit the file and the cap.
    if (size < 32 || size > MaxTagSize || size > end)
        return;
    // The tag counts as present from this point on. A later short read of the items returns with
    // m_exists set and no items parsed.
    m_exists = true;
    m_version = static_cast<int>(version);
    m_size = size;
    // The header is accepted only when its flag is set and "APETAGEX" stands 32 bytes before the
    // items. For example, with end 1000 and size 232 the items start at 768, so m_offset is 736
    // with a header and 768 without one.
    m_hasHeader = (flags & kHasHeader) != 0 && end - static_cast<std::int64_t>(size) >= 32 &&
                  readAt(end - size - 32, 8) == "APETAGEX";
    m_offset = end - size - (m_hasHeader ? 32 : 0);

    // The size field includes the footer, so the items are the size − 32 bytes just in front of
    // it.
    const QByteArray items = readAt(end - size, size - 32);
    if (items.size() != static_cast<qsizetype>(size - 32))
        return;
    qsizetype pos = 0;
    // Each item takes at least 9 bytes, so a huge count ends with the data.
    for (std::uint32_t i = 0; i < count && pos + 9 <= items.size(); ++i) {
        // Item layout: a 4-byte value length, 4-byte flags, a NUL-terminated key, then the value.
        const std::uint32_t valueSize = le32(items, static_cast<int>(pos));
        const std::uint32_t itemFlags = le32(items, static_cast<int>(pos) + 4);
        const qsizetype keyStart = pos + 8;
        const qsizetype nul = items.indexOf('\0', keyStart);
        if (nul < 0)
            break;
        const qsizetype valueStart = nul + 1;
        // The value must fit in the bytes that remain. The comparison is done as unsigned 64-bit,
        // so a huge stored length stops the loop instead of wrapping.
        if (valueSize > static_cast<std::uint64_t>(items.size() - valueStart))
            break;
        TAPEItem item;
        item.key = items.mid(keyStart, nul - keyStart);
        item.flags = itemFlags;
        item.value = items.mid(valueStart, valueSize);
        // pos moves on before the empty-key check, so a skipped item still advances the walk.
        pos = valueStart + valueSize;

        const QByteArray key = item.key.trimmed();
        if (key.isEmpty())
            continue;
        // Known keys are kept as raw items as well, so BuildTag writes every item back, including
        // ones whose field was never edited.
        m_items.push_back(item);
        // Binary and link items give an empty value to the named fields.
        const QString value = item.isText() ? item.text() : QString();
        // Keys compare without regard to case: other programs write "TITLE",
        // "ALBUM ARTIST" or "Year" alike.
        auto is = [&key](const char* k) { return qstricmp(key.constData(), k) == 0; };
        if (is("Title"))
            Title = value;
        else if (is("Artist"))
            Artist = value;
        else if (is("AlbumArtist") || is("Album Artist"))
            AlbumArtist = value;
        else if (is("Album"))
            Album = value;
        else if (is("Track")) {
            // "Track" may carry "n/total": "3/12" gives Track "03" and Tracks "12". A separate
            // "Tracks" item that comes later overwrites the total.
            Track = NormaliseNumber(value);
            const QString total = NormaliseTotal(value);
            if (!total.isEmpty())
                Tracks = total;
        } else if (is("Tracks"))
            Tracks = value;
        else if (is("Disc")) {
            Disc = NormaliseNumber(value);
            const QString total = NormaliseTotal(value);
            if (!total.isEmpty())
                Discs = total;
        } else if (is("Discs"))
            Discs = value;
        else if (is("Year"))
            Year = value;
        else if (is("Genre"))
            Genre = value;
        else if (is("Comment")) {
            Comment = value;
            HasComment = !value.isEmpty();
        } else if (is("Lyrics")) {
            Lyrics = value;
            HasLyrics = !value.isEmpty();
        } else if (is("Memo")) {
            Memo = value;
            HasMemo = !value.isEmpty();
        } else if (is("Group"))
            Group = value;
        else if (is("Mood"))
            Mood = value;
        else if (is("Occasion"))
            Occasion = value;
        else if (is("Rating"))
            Rating = limitRating(TextToInt(value, 0));
        else if (is("AlbumRating"))
            AlbumRating = limitRating(TextToInt(value, 0));
        else if (is("Quality"))
            Quality = limitRating(TextToInt(value, 0));
        else if (is("Tempo"))
            Tempo = TextToInt(value, 0);
        else if (is("Played"))
            Played = TextToInt(value, 0);
        else if (is("VA"))
            Compilation = TextToBool(value);
        else if (is("replaygain_track_gain"))
            TrackGain = ParseGain(value);
        else if (is("replaygain_album_gain"))
            AlbumGain = ParseGain(value);
        else if (is("Replay Gain (radio)")) {
            // The older gain keys fill a gain only while it is still unset. A replaygain_* item
            // that comes later overwrites the value either way.
            if (TrackGain == 9999)
                TrackGain = ParseGain(value);
        } else if (is("Replay Gain (album)")) {
            if (AlbumGain == 9999)
                AlbumGain = ParseGain(value);
        } else if (is("replaygain_track_peak"))
            TrackPeak = value;
        else if (is("replaygain_album_peak"))
            AlbumPeak = value;
        else {
            // Every other key goes to Extra as "APE|key|value".
            const QString k = QString::fromLatin1(key);
            if (item.isBinary()) {
                // Pictures and other binary data are not shown as text.
                Extra << QStringLiteral("APE|%1|Binary data...").arg(k);
                if (k.startsWith(QStringLiteral("Cover Art"), Qt::CaseInsensitive) && !item.value.isEmpty())
                    HasArt = true;
            } else {
                Extra << QStringLiteral("APE|%1|%2").arg(k, value);
                if ((item.isLink() || is("Links")) && !value.isEmpty())
                    HasWeblinks = true;
            }
        }
    }
    // This runs after all items are read. It fills the field only; no item is added.
    if (Compilation && AlbumArtist.isEmpty())
        AlbumArtist = QStringLiteral("Various Artists");
}

QString TAPETag::ItemText(const QString& key) const {
    // toLatin1 turns characters outside Latin-1 into "?", so such keys cannot match any stored
    // key.
    const QByteArray k = key.toLatin1();
    for (const TAPEItem& it : m_items)
        if (qstricmp(it.key.trimmed().constData(), k.constData()) == 0)
            return it.text();
    return {};
}

void TAPETag::SetItem(const QString& key, const QString& value) {
    const QByteArray k = key.toLatin1();
    // The value is trimmed, its accents are repaired and it is stored as UTF-8. An empty result
    // removes every item with this key.
    const QByteArray bytes = RepairAccents(value.trimmed()).toUtf8();
    bool set = false;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (qstricmp(it->key.trimmed().constData(), k.constData()) != 0) {
            ++it;
            continue;
        }
        // The first item of the key takes the value and the key's spelling
        // given here; further items of the key in another case go with it.
        if (set || bytes.isEmpty()) {
            // erase returns the next iterator, so the loop continues without skipping an item.
            it = m_items.erase(it);
            continue;
        }
        it->key = k;
        // An unchanged text value keeps its stored bytes and flags. Otherwise the flags become 0,
        // which isText reads as a text item.
        if (!(it->isText() && it->value == bytes)) {
            it->value = bytes;
            it->flags = 0;
        }
        set = true;
        ++it;
    }
    // A new key is appended, so it is written after all existing items.
    if (!set && !bytes.isEmpty())
        m_items.push_back(TAPEItem{k, 0, bytes});
}

void TAPETag::SetBinaryItem(const QString& key, const QByteArray& value) {
    const QByteArray k = key.toLatin1();
    // Only the first matching item is replaced, and other items of the key stay. Flags 2 is the
    // pattern isBinary tests for.
    for (TAPEItem& it : m_items) {
        if (qstricmp(it.key.trimmed().constData(), k.constData()) == 0) {
            it.value = value;
            it.flags = 2;
            return;
        }
    }
    m_items.push_back(TAPEItem{k, 2, value});
}

void TAPETag::setText(QString& field, const char* key, const QString& v) {
    // The field keeps the trimmed text, while the item receives the accent-repaired version, so
    // the two can differ.
    field = v.trimmed();
    SetItem(QString::fromLatin1(key), field);
}

void TAPETag::SetAlbumArtist(const QString& v) {
    AlbumArtist = v.trimmed();
    // "Album Artist" is read too; the program writes one spelling.
    const QString other = ItemText(QStringLiteral("Album Artist"));
    if (!other.isEmpty())
        SetItem(QStringLiteral("Album Artist"), QString());
    SetItem(QStringLiteral("AlbumArtist"), AlbumArtist);
}

void TAPETag::setNumberItem(const char* key, std::int64_t v) {
    // A value of 0 removes the item instead of writing "0".
    SetItem(QString::fromLatin1(key), v == 0 ? QString() : QString::number(v));
}

void TAPETag::SetRating(int v) {
    Rating = limitRating(v);
    setNumberItem("Rating", Rating);
}
void TAPETag::SetAlbumRating(int v) {
    AlbumRating = limitRating(v);
    setNumberItem("AlbumRating", AlbumRating);
}
void TAPETag::SetQuality(int v) {
    Quality = limitRating(v);
    setNumberItem("Quality", Quality);
}
void TAPETag::SetTempo(std::int64_t v) {
    Tempo = v;
    setNumberItem("Tempo", Tempo);
}

// Played is not written back from its field, so its stored item stays as it was read. A gain of
// 9999 leaves any existing gain item unchanged.
void TAPETag::refreshItems() {
    setNumberItem("Tempo", Tempo);
    setNumberItem("Rating", Rating);
    setNumberItem("Quality", Quality);
    setNumberItem("AlbumRating", AlbumRating);
    // The flag is written as "True", or the item is removed when the flag is off.
    SetItem(QStringLiteral("VA"), Compilation ? QStringLiteral("True") : QString());
    SetItem(QStringLiteral("replaygain_track_peak"), TrackPeak);
    SetItem(QStringLiteral("replaygain_album_peak"), AlbumPeak);
    if (TrackGain != 9999)
        SetItem(QStringLiteral("replaygain_track_gain"), FormatGain(TrackGain));
    if (AlbumGain != 9999)
        SetItem(QStringLiteral("replaygain_album_gain"), FormatGain(AlbumGain));
}

QByteArray TAPETag::BuildTag() {
    refreshItems();
    QByteArray body;
    std::uint32_t count = 0;
    // Items are written in m_items order, and items with empty values are dropped.
    for (const TAPEItem& it : m_items) {
        if (it.value.isEmpty())
            continue;
        // CleanTags filters only the output; m_items still holds the unmanaged keys.
        if (CleanTags && !isManaged(it.key.trimmed()))
            continue;
        putLe32(body, static_cast<std::uint32_t>(it.value.size()));
        putLe32(body, it.flags);
        body += it.key;
        body += '\0';
        body += it.value;
        ++count;
    }
    if (count == 0)
        return {};
    // The size field counts the body plus the footer but not the header: a 100-byte body gives
    // 132, and the whole tag is 164 bytes.
    const auto size = static_cast<std::uint32_t>(body.size() + 32);
    auto frame = [&](std::uint32_t flags) {
        QByteArray b = "APETAGEX";
        putLe32(b, kVersion);
        putLe32(b, size);
        putLe32(b, count);
        putLe32(b, flags);
        b += QByteArray(8, '\0');
        return b;
    };
    // The header frame carries both flags; the footer has only kHasHeader.
    return frame(kHasHeader | kIsHeader) + body + frame(kHasHeader);
}

bool TAPETag::WriteTag(const QString& fileName) {
    if (!isWritableFile(fileName))
        return false;
    // A fresh parse finds where the tag starts in the file as it is now, independent of this
    // object's own offset, which may be stale.
    TAPETag current; // where the file's tag is now (the items here may be edited)
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    const std::int64_t size = f.size();
    current.parse(fileReader(f), size);
    // Without an existing tag, the new tag goes just in front of the trailing bytes.
    const std::int64_t tagStart = current.Exists() ? current.Offset() : size - current.ID3v1Size();
    // The trailing bytes are read before the file is closed and then placed after the new tag, so
    // a Lyrics3 block and an ID3v1 tag are kept.
    const QByteArray behind = fileReader(f)(size - current.ID3v1Size(), current.ID3v1Size());
    f.close();
    // A short read stops the write before the file is touched.
    if (behind.size() != current.ID3v1Size())
        return false;
    const QByteArray tag = BuildTag();
    // When no item is left, BuildTag returns empty, so the tail becomes just the trailing bytes
    // and any old tag is removed.
    if (tag.size() > MaxTagSize)
        return false;
    if (!replaceFileTail(fileName, tagStart, tag + behind))
        return false;
    m_exists = !tag.isEmpty();
    m_version = m_exists ? static_cast<int>(kVersion) : 0;
    // BuildTag always adds a header, so subtracting 32 gives the footer's size field.
    m_size = m_exists ? tag.size() - 32 : 0;
    m_hasHeader = m_exists;
    m_trailing = behind.size();
    m_offset = m_exists ? tagStart : -1;
    return true;
}

bool TAPETag::RemoveTag(const QString& fileName) {
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    const std::int64_t size = f.size();
    TAPETag current;
    current.parse(fileReader(f), size);
    if (!current.Exists())
        return true;
    const QByteArray behind = fileReader(f)(size - current.ID3v1Size(), current.ID3v1Size());
    f.close();
    if (behind.size() != current.ID3v1Size())
        return false;
    if (!replaceFileTail(fileName, current.Offset(), behind))
        return false;
    m_exists = false;
    m_size = 0;
    m_hasHeader = false;
    m_offset = -1;
    return true;
}

// The same steps as the file-name version, but reading and replacing through the TagFileEdit. No
// writability check is made here.
bool TAPETag::WriteTag(TagFileEdit& file) {
    TAPETag current; // where the file's tag is now (the items here may be edited)
    const std::int64_t size = file.size();
    const ReadAt read = file.reader();
    current.parse(read, size);
    const std::int64_t tagStart = current.Exists() ? current.Offset() : size - current.ID3v1Size();
    const QByteArray behind = read(size - current.ID3v1Size(), current.ID3v1Size());
    if (behind.size() != current.ID3v1Size())
        return false;
    const QByteArray tag = BuildTag();
    if (tag.size() > MaxTagSize)
        return false;
    if (!file.replaceTail(tagStart, tag + behind))
        return false;
    m_exists = !tag.isEmpty();
    m_version = m_exists ? static_cast<int>(kVersion) : 0;
    m_size = m_exists ? tag.size() - 32 : 0;
    m_hasHeader = m_exists;
    m_trailing = behind.size();
    m_offset = m_exists ? tagStart : -1;
    return true;
}

// The same steps as the file-name RemoveTag, staged on the TagFileEdit. m_trailing and m_version
// are left unchanged.
bool TAPETag::RemoveTag(TagFileEdit& file) {
    const std::int64_t size = file.size();
    const ReadAt read = file.reader();
    TAPETag current;
    current.parse(read, size);
    if (!current.Exists())
        return true;
    const QByteArray behind = read(size - current.ID3v1Size(), current.ID3v1Size());
    if (behind.size() != current.ID3v1Size())
        return false;
    if (!file.replaceTail(current.Offset(), behind))
        return false;
    m_exists = false;
    m_size = 0;
    m_hasHeader = false;
    m_offset = -1;
    return true;
}

} // namespace kv::tags
