/*
 * Implements the frame classes an ID3v2 tag is made of, together with the frame-name tables and
 * the v2.2 conversion. A frame is read in two steps: ReadHeader records the source version and
 * flag bytes, then ReadBody keeps the raw bytes, steps past the format extras and hands the
 * content to the subclass's ParseContent. AppendTo writes a frame in one of three ways. An
 * unchanged frame of the target version is copied as stored, an unchanged v2.3/v2.4 frame of the
 * other version gets its extras reordered, and a changed or v2.2 frame is built from its fields by
 * AppendBuiltBody. CreateId3v2Frame picks the subclass by id, and ConvertV22Frame rewrites v2.2
 * bodies before parsing them under the new id.
 */
#include "tags/formats/id3v2/Id3v2Frames.h"

#include "platform/FileSystem.h"

#include "tags/formats/id3v2/Id3v2Text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace kv::tags {

using namespace id3v2;

namespace {

// An entry of the id table: the id, a short name for display and a longer description.
struct FrameName {
    const char* id;
    const char* shortName;
    const char* description;
};

// Sorted by id.
constexpr FrameName kFrameNames[] = {
    {"AENC", "Encryption", "Audio encryption"},
    {"APIC", "Picture", "Attached picture"},
    {"COMM", "Comment", "Comments"},
    {"COMR", "Commercial", "Commercial frame"},
    {"ENCR", "Encryption method", "Encryption method registration"},
    {"EQUA", "Equalization", "Equalization"},
    {"ETCO", "Timing", "Event timing codes"},
    {"GEOB", "Object", "General encapsulated object"},
    {"GRID", "Group ID", "Group identification registration"},
    {"IPLS", "Members", "Involved people list"},
    {"LINK", "Linked Info", "Linked information"},
    {"MCDI", "CD ID", "Music CD identifier"},
    {"MLLT", "MPEG Location", "MPEG location lookup table"},
    {"OWNE", "Owner", "Ownership frame"},
    {"PCNT", "Play Counter", "Play counter"},
    {"POPM", "Popularity", "Popularimeter"},
    {"POSS", "Position Sync", "Position synchronisation frame"},
    {"PRIV", "Private", "Private frame"},
    {"RBUF", "Buffer", "Recommended buffer size"},
    {"RVAD", "Volume Adjust", "Relative volume adjustment"},
    {"RVRB", "Reverb", "Reverb"},
    {"SYLT", "Sync Lyrics", "Synchronized lyric/text"},
    {"SYTC", "Sync Tempo", "Synchronized tempo codes"},
    {"TALB", "Album", "Album/Movie/Show title"},
    {"TBPM", "BPM", "BPM (beats per minute)"},
    {"TCOM", "Composer", "Composer"},
    {"TCON", "Genre", "Content type"},
    {"TCOP", "Copyright", "Copyright message"},
    {"TDAT", "Date", "Date"},
    {"TDLY", "Playlist delay", "Playlist delay"},
    {"TENC", "Encoded by", "Encoded by"},
    {"TEXT", "Lyrics", "Lyricist/Text writer"},
    {"TFLT", "Filetype", "File type"},
    {"TIME", "Time", "Time"},
    {"TIT1", "GroupTitle", "Content group description"},
    {"TIT2", "Title", "Title/songname/content description"},
    {"TIT3", "Subtitle", "Subtitle/Description refinement"},
    {"TKEY", "Key", "Initial key"},
    {"TLAN", "Language", "Language(s)"},
    {"TLEN", "Length", "Length"},
    {"TMED", "Media type", "Media type"},
    {"TOAL", "Original Album", "Original album/movie/show title"},
    {"TOFN", "Original filename", "Original filename"},
    {"TOLY", "Original lyrics by", "Original lyricist(s)/text writer(s)"},
    {"TOPE", "Original artist", "Original artist(s)/performer(s)"},
    {"TORY", "Original realease year", "Original release year"},
    {"TOWN", "Owner", "File owner/licensee"},
    {"TPE1", "Artist", "Lead performer(s)/Soloist(s)"},
    {"TPE2", "Band", "Band/orchestra/accompaniment"},
    {"TPE3", "Performer", "Conductor/performer refinement"},
    {"TPE4", "Remixed by", "Interpreted, remixed, or otherwise modified by"},
    {"TPOS", "Part of", "Part of a set"},
    {"TPUB", "Publisher", "Publisher"},
    {"TRCK", "Track No", "Track number/Position in set"},
    {"TRDA", "Recorded in ", "Recording dates"},
    {"TRSN", "Radio Station", "Internet radio station name"},
    {"TRSO", "Radio Station Owner", "Internet radio station owner"},
    {"TSIZ", "Size", "Size"},
    {"TSRC", "ISRC", "ISRC (international standard recording code)"},
    {"TSSE", "Encoder HW/SW", "Software/Hardware and settings used for encoding"},
    {"TXXX", "Custom text", "User defined text information frame"},
    {"TYER", "Year", "Year"},
    {"UFID", "File ID", "Unique file identifier"},
    {"USER", "Agreement", "Terms of use"},
    {"USLT", "Unsync Lyrics", "Unsychronized lyric/text transcription"},
    {"WCOM", "Web commercial", "Commercial information"},
    {"WCOP", "Web copyright", "Copyright/Legal information"},
    {"WOAF", "File URL", "Official audio file webpage"},
    {"WOAR", "Artist webpage", "Official artist/performer webpage"},
    {"WOAS", "Source webpage", "Official audio source webpage"},
    {"WORS", "Internet radio URL", "Official internet radio station homepage"},
    {"WPAY", "Payment", "Payment"},
    {"WPUB", "Publishers URL", "Publishers official webpage"},
    {"WXXX", "User URL", "User defined URL link frame"},
};

// The table's ids as numbers (FrameKey), in the same order.
const std::array<FrameKeyType, std::size(kFrameNames)>& frameNameKeys() {
    // Built once, on first use (a function-local static), turning each id into its numeric key so
    // that lookups compare integers.
    static const auto keys = [] {
        std::array<FrameKeyType, std::size(kFrameNames)> k{};
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = FrameKey(kFrameNames[i].id, 4);
        return k;
    }();
    return keys;
}

// The table entry of a 4-character id at `p`, null when none.
const FrameName* findName(const char* p) {
    const auto& keys = frameNameKeys();
    const FrameKeyType key = FrameKey(p, 4);
    // The binary search relies on kFrameNames being sorted by id so that the keys come out
    // ascending; an entry out of order would make lookups miss.
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return nullptr;
    return &kFrameNames[static_cast<std::size_t>(it - keys.begin())];
}

// Three-character v2.2 ids, and ids of any other length, have no entry.
const FrameName* findName(const QByteArray& id) { return id.size() == 4 ? findName(id.constData()) : nullptr; }

// Names of picture types 0 to 20, indexed by the type byte of a picture frame.
constexpr const char* kPictureTypes[21] = {
    "Other",
    "32x32 pixels 'file icon' (PNG only)",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

// Format flags and the bytes they add in front of the content.
struct Extras {
    bool group = false, encrypted = false, compressed = false, dataLength = false;
    char groupId = 0, method = 0;
    std::uint32_t length = 0; // decompressed size / data length
    int size = 0;             // bytes in front of the content
    // False when the flags promise more bytes than the frame holds.
    bool valid = true;
};

// Reads the extras in each version's order. v2.3 has the decompressed size (4 bytes), the
// encryption method, then the group id; v2.4 has the group id, the encryption method, then the
// data length (4 bytes, syncsafe). Example: v2.3 flag 0xA0 (compressed and grouped) gives a 4-byte
// length then the group id, size 5. Other versions have no extras.
Extras readExtras(int version, std::uint8_t flag1, const QByteArray& raw) {
    Extras e;
    qsizetype pos = 0;
    auto need = [&](int n) {
        if (raw.size() - pos < n) {
            e.valid = false;
            return false;
        }
        return true;
    };
    if (version == 3) {
        e.compressed = flag1 & 0x80;
        e.encrypted = flag1 & 0x40;
        e.group = flag1 & 0x20;
        if (e.compressed && need(4)) {
            e.length = bigEndian32(raw.constData() + pos);
            pos += 4;
        }
        if (e.encrypted && need(1))
            e.method = raw[pos++];
        if (e.group && need(1))
            e.groupId = raw[pos++];
    } else if (version == 4) {
        e.group = flag1 & 0x40;
        e.compressed = flag1 & 0x08;
        e.encrypted = flag1 & 0x04;
        e.dataLength = flag1 & 0x01;
        if (e.group && need(1))
            e.groupId = raw[pos++];
        if (e.encrypted && need(1))
            e.method = raw[pos++];
        if (e.dataLength && need(4)) {
            const char* p = raw.constData() + pos;
            e.length = syncsafe(std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]), std::uint8_t(p[3]));
            pos += 4;
        }
    }
    // When the bytes run short, size covers the whole frame, so Content comes out empty.
    e.size = e.valid ? static_cast<int>(pos) : static_cast<int>(raw.size());
    return e;
}

// Maps the first flag byte between v2.3 and v2.4, whose three status bits sit one place apart:
// v2.3 0xE0 becomes v2.4 0x70, and back. A source of 0 (a new frame) gives 0, the same version
// keeps the byte, and any other pair gives 0.
std::uint8_t mapStatus(int from, int to, std::uint8_t f) {
    if (from == to || from == 0)
        return from == 0 ? 0 : f;
    if (from == 3 && to == 4)
        return std::uint8_t(((f & 0x80) ? 0x40 : 0) | ((f & 0x40) ? 0x20 : 0) | ((f & 0x20) ? 0x10 : 0));
    if (from == 4 && to == 3)
        return std::uint8_t(((f & 0x40) ? 0x80 : 0) | ((f & 0x20) ? 0x40 : 0) | ((f & 0x10) ? 0x20 : 0));
    return 0;
}

// Returns the bytes from `from` up to the next NUL and sets `next` past that NUL; without a NUL it
// takes the rest and `next` is the size. For "a", NUL, "b" from 0: "a", with next 2.
QByteArray decodeLatin1Until0(const QByteArray& b, qsizetype from, qsizetype& next) {
    qsizetype end = b.indexOf('\0', from);
    if (end < 0) {
        next = b.size();
        end = b.size();
    } else {
        next = end + 1;
    }
    return b.mid(from, end - from);
}

// Description (terminated) at `pos` in `enc`; moves `pos` past the terminator.
QString readTerminated(Id3v2Encoding enc, const QByteArray& b, qsizetype& pos) {
    const qsizetype end = findTerminator(enc, b, pos);
    QString s;
    // A missing terminator takes the rest of the bytes as the text and leaves pos at the end.
    if (end < 0) {
        s = decode(enc, b.constData() + pos, b.size() - pos);
        pos = b.size();
    } else {
        s = decode(enc, b.constData() + pos, end - pos);
        pos = end + terminatorSize(enc);
    }
    return s;
}

// Keeps only the part before the first NUL character, if there is one.
QString cutAtNul(const QString& s) {
    const qsizetype n = s.indexOf(QChar(0));
    return n < 0 ? s : s.left(n);
}

// One NUL byte or two, following the encoding's terminator size.
QByteArray terminator(Id3v2Encoding enc) { return QByteArray(terminatorSize(enc), '\0'); }

} // namespace

// For a known four-character id, the returned array points into the static table instead of
// copying. Other ids, including every three-character one, are copied.
QByteArray Id3v2FrameId(const char* p, qsizetype n) {
    if (n == 4)
        if (const FrameName* name = findName(p))
            return QByteArray::fromRawData(name->id, 4);
    return QByteArray(p, n);
}

QString Id3v2FrameShortName(const QByteArray& id) {
    const FrameName* n = findName(id);
    return n ? QString::fromLatin1(n->shortName) : QString();
}

QString Id3v2FrameDescription(const QByteArray& id) {
    const FrameName* n = findName(id);
    return n ? QString::fromLatin1(n->description) : QString();
}

// Out-of-range types get the name of type 0.
QString Id3v2PictureTypeName(int type) {
    if (type < 0 || type > 20)
        type = 0;
    return QString::fromLatin1(kPictureTypes[type]);
}

// ---- TTag ----

TTag::TTag(const QByteArray& id) : ID(id) {}

QString TTag::ShortName() const { return Id3v2FrameShortName(ID); }

QString TTag::Description() const { return Id3v2FrameDescription(ID); }

TTag::~TTag() = default;

// Only records the version and flags; ReadBody depends on them, so this must run first.
bool TTag::ReadHeader(int version, std::uint8_t flag0, std::uint8_t flag1) {
    SourceVersion = version;
    Flags[0] = flag0;
    Flags[1] = flag1;
    return true;
}

// A frame is opaque when compressed or encrypted: bits 0x80 and 0x40 of the second flag byte in
// v2.3, bits 0x08 and 0x04 in v2.4. Its bytes cannot be parsed and are only carried along.
bool TTag::IsOpaque() const {
    if (SourceVersion == 3)
        return Flags[1] & 0xC0;
    if (SourceVersion == 4)
        return Flags[1] & 0x0C;
    return false;
}

// The frame's bytes after the format extras. v2.2 and new frames have none, so Raw is their whole
// content.
QByteArray TTag::Content() const {
    if (SourceVersion != 3 && SourceVersion != 4)
        return Raw;
    const Extras e = readExtras(SourceVersion, Flags[1], Raw);
    return Raw.mid(e.size);
}

bool TTag::ReadBody(const QByteArray& raw) {
    // Raw is kept whatever happens next, so an opaque or unparsable frame can still be written
    // back from its bytes.
    Raw = raw;
    Parsed = false;
    if (IsOpaque())
        return false;
    if (SourceVersion == 3 || SourceVersion == 4) {
        if (!readExtras(SourceVersion, Flags[1], Raw).valid)
            return false;
    }
    // Parsed records whether the subclass understood the content; DisplayText and the setters fall
    // back on it.
    Parsed = ParseContent(Content());
    return Parsed;
}

// Writes the 10-byte frame header into `h`. Ids shorter than four characters are padded with
// spaces. v2.4 sizes are syncsafe, so 300 becomes 00 00 02 2C; v2.3 sizes are plain big-endian.
void TTag::headerInto(char* h, int version, std::uint32_t bodySize) const {
    for (int i = 0; i < 4; ++i)
        h[i] = i < ID.size() ? ID[i] : ' ';
    if (version == 4) {
        h[4] = char((bodySize >> 21) & 0x7F);
        h[5] = char((bodySize >> 14) & 0x7F);
        h[6] = char((bodySize >> 7) & 0x7F);
        h[7] = char(bodySize & 0x7F);
    } else {
        h[4] = char(bodySize >> 24);
        h[5] = char(bodySize >> 16);
        h[6] = char(bodySize >> 8);
        h[7] = char(bodySize);
    }
    std::uint8_t f0 = mapStatus(SourceVersion, version, Flags[0]);
    std::uint8_t f1 = 0;
    // Only an unchanged v2.3/v2.4 frame keeps flags in its second byte. They are rebuilt from the
    // extras so they match the bytes that Raw or appendConvertedBody carries; a changed frame is
    // built plain and gets 0. In v2.4 a compressed frame also gets the data-length bit, since its
    // length is written there.
    if (!Changed && (SourceVersion == 3 || SourceVersion == 4)) {
        const Extras e = readExtras(SourceVersion, Flags[1], Raw);
        if (version == 3)
            f1 = std::uint8_t((e.compressed ? 0x80 : 0) | (e.encrypted ? 0x40 : 0) | (e.group ? 0x20 : 0));
        else
            f1 = std::uint8_t((e.group ? 0x40 : 0) | (e.compressed ? 0x08 : 0) | (e.encrypted ? 0x04 : 0) |
                              ((e.dataLength || e.compressed) ? 0x01 : 0));
    }
    if (SourceVersion == 0)
        f0 = 0;
    h[8] = char(f0);
    h[9] = char(f1);
}

QByteArray TTag::WriteHeader(int version, std::uint32_t bodySize) const {
    char h[10];
    headerInto(h, version, bodySize);
    return QByteArray(h, 10);
}

void TTag::appendConvertedBody(QByteArray& out, int version) const {
    if (Changed || (SourceVersion != 3 && SourceVersion != 4)) {
        AppendBuiltBody(out, version);
        return;
    }
    // Same frame, other version: rewrite the format extras in that version's order.
    const Extras e = readExtras(SourceVersion, Flags[1], Raw);
    if (version == 3) {
        if (e.compressed)
            appendBigEndian32(out, e.length);
        if (e.encrypted)
            out.append(e.method);
        if (e.group)
            out.append(e.groupId);
    } else {
        if (e.group)
            out.append(e.groupId);
        if (e.encrypted)
            out.append(e.method);
        if (e.dataLength || e.compressed)
            appendSyncsafe(out, e.dataLength || e.compressed ? e.length : 0);
    }
    // The content after the old extras is copied as it is, compressed or encrypted bytes included.
    out.append(Raw.constData() + e.size, Raw.size() - e.size);
}

QByteArray TTag::WriteBody(int version) const {
    // An unchanged frame read in the version being written is returned exactly as stored, extras
    // and all.
    if (!Changed && SourceVersion == version && (SourceVersion == 3 || SourceVersion == 4))
        return Raw;
    QByteArray out;
    appendConvertedBody(out, version);
    return out;
}

void TTag::AppendTo(QByteArray& out, int version) const {
    const qsizetype at = out.size();
    // Ten bytes are reserved for the header and the body is appended straight after; the header is
    // filled in last, from the size actually appended. Example: at = 10 and a 25-byte body leave
    // out.size() at 45, so the size written is 45 - 10 - 10 = 25.
    out.resize(at + 10); // the header, once the body's size is known
    if (!Changed && SourceVersion == version && (SourceVersion == 3 || SourceVersion == 4))
        out.append(Raw);
    else
        appendConvertedBody(out, version);
    headerInto(out.data() + at, version, std::uint32_t(out.size() - at - 10));
}

// Builds the whole body just to measure it, so it costs as much as a write.
std::int64_t TTag::TotalSize(int version) const { return 10 + WriteBody(version).size(); }

QString TTag::DisplayText() const { return QStringLiteral("%1 bytes").arg(Raw.size()); }

// ---- TEncodingTag ----

Id3v2Encoding TEncodingTag::EncodingFor(int version, std::initializer_list<QString> texts) {
    // Latin-1 unless any text has a character outside it; then UTF-8 for v2.4 and UTF-16 for
    // earlier versions.
    for (const QString& t : texts)
        if (!fitsLatin1(t))
            return version == 4 ? Id3v2Encoding::Utf8 : Id3v2Encoding::Utf16;
    return Id3v2Encoding::Latin1;
}

void TEncodingTag::PrepareFor(int version) {
    // v2.3 knows only Latin-1 and UTF-16 with BOM.
    if (version == 3 && Parsed && !IsOpaque() &&
        (Encoding == Id3v2Encoding::Utf8 || Encoding == Id3v2Encoding::Utf16BE)) {
        // Marking the frame Changed makes it built from its fields in the new encoding instead of
        // copied from Raw.
        ChooseEncoding(version);
        Changed = true;
    }
}

// ---- TTxxxTag ----

bool TTxxxTag::ParseContent(const QByteArray& content) {
    // Clears earlier values first, so a failed parse does not leave old text behind.
    Values.clear();
    Text.clear();
    if (content.isEmpty())
        return false;
    Encoding = toEncoding(std::uint8_t(content[0]));
    // A view of the bytes after the encoding (`content` outlives it).
    const QByteArray body = QByteArray::fromRawData(content.constData() + 1, content.size() - 1);
    qsizetype pos = 0;
    // Values follow one another, each ended by the encoding's terminator; the pos == before check
    // stops the loop if a read makes no progress. Example in Latin-1: "a", NUL, "b", NUL reads
    // "a", then "b", then pos reaches the end.
    while (pos < body.size()) {
        const qsizetype before = pos;
        const QString v = readTerminated(Encoding, body, pos);
        if (pos == before)
            break;
        Values.append(v);
    }
    // Trailing empty values are terminators, not values.
    while (Values.size() > 1 && Values.last().isEmpty())
        Values.removeLast();
    // Trailing empties are removed down to one value, so "a" followed by two NULs gives just "a",
    // and an all-empty text keeps one empty value; Text is the first value.
    Text = Values.isEmpty() ? QString() : Values.first();
    return true;
}

void TTxxxTag::SetText(const QString& text) {
    Text = text;
    Values = QStringList{text};
    Changed = true;
    Parsed = true;
    Encoding = EncodingFor(4, {text}); // refined for the version when written
}

void TTxxxTag::ChooseEncoding(int version) { Encoding = EncodingFor(version, {Values.join(QString())}); }

// Follows the same rule as EncodingFor, but checks the values one by one instead of joining them
// into a new string.
Id3v2Encoding TTxxxTag::valuesEncoding(int version) const {
    // As EncodingFor over the values joined.
    for (const QString& v : Values)
        if (!fitsLatin1(v))
            return version == 4 ? Id3v2Encoding::Utf8 : Id3v2Encoding::Utf16;
    return Id3v2Encoding::Latin1;
}

void TTxxxTag::AppendBuiltBody(QByteArray& out, int version) const {
    const Id3v2Encoding enc = valuesEncoding(version);
    out.append(char(enc));
    // With no values, Text alone is written.
    if (Values.isEmpty()) {
        appendEncoded(out, enc, Text);
        return;
    }
    for (qsizetype i = 0; i < Values.size(); ++i) {
        // v2.4 separates several values with NUL terminators; v2.3 has a single text, so the
        // values are joined with "/": "a" and "b" become "a/b".
        if (version == 4) {
            // Each value encoded on its own, NUL-separated.
            if (i > 0)
                out.append(terminatorSize(enc) == 2 ? QByteArrayView("\0\0", 2) : QByteArrayView("\0", 1));
            appendEncoded(out, enc, Values[i]);
        } else {
            // One text: the values joined by "/".
            if (i > 0)
                appendEncoded(out, enc, u"/", false);
            appendEncoded(out, enc, Values[i], i == 0);
        }
    }
}

// Returns the body as a new array: the encoding byte, then the values (or Text when there are
// none), NUL-separated for v2.4 and joined by "/" otherwise.
QByteArray TTxxxTag::BuildBody(int version) const {
    const Id3v2Encoding enc = EncodingFor(version, {Values.join(QString())});
    QByteArray out(1, char(enc));
    const QStringList vals = Values.isEmpty() ? QStringList{Text} : Values;
    if (version == 4) {
        for (qsizetype i = 0; i < vals.size(); ++i) {
            if (i > 0)
                out.append(terminator(enc));
            out.append(encode(enc, vals[i]));
        }
    } else {
        out.append(encode(enc, vals.join(QStringLiteral("/"))));
    }
    return out;
}

QString TTxxxTag::DisplayText() const {
    if (!Parsed)
        return TTag::DisplayText();
    return Values.join(QStringLiteral("; "));
}

// ---- TWXXXTag ----

bool TWXXXTag::ParseContent(const QByteArray& content) {
    // Needs at least the encoding byte. TXXX and WXXX share a layout: a description ended by the
    // encoding's terminator, then the value.
    if (content.isEmpty())
        return false;
    Encoding = toEncoding(std::uint8_t(content[0]));
    // A view of the bytes after the encoding (`content` outlives it).
    const QByteArray body = QByteArray::fromRawData(content.constData() + 1, content.size() - 1);
    qsizetype pos = 0;
    Desc = cutAtNul(readTerminated(Encoding, body, pos));
    // For WXXX the value is a URL, always Latin-1 and read up to a NUL, whatever the encoding byte
    // says.
    if (ID.startsWith('W')) {
        qsizetype next = 0;
        Value = QString::fromLatin1(decodeLatin1Until0(body, pos, next));
    } else {
        Value = cutAtNul(readTerminated(Encoding, body, pos));
    }
    return true;
}

void TWXXXTag::Set(const QString& desc, const QString& value) {
    Desc = desc;
    Value = value;
    Changed = true;
    Parsed = true;
}

// The encoding covers only what is written in it: the description, plus the value for TXXX.
void TWXXXTag::ChooseEncoding(int version) {
    Encoding = ID.startsWith('W') ? EncodingFor(version, {Desc}) : EncodingFor(version, {Desc, Value});
}

QByteArray TWXXXTag::BuildBody(int version) const {
    const Id3v2Encoding enc =
        ID.startsWith('W') ? EncodingFor(version, {Desc}) : EncodingFor(version, {Desc, Value});
    QByteArray out(1, char(enc));
    out.append(encode(enc, Desc)).append(terminator(enc));
    if (ID.startsWith('W'))
        out.append(Value.toLatin1());
    else
        out.append(encode(enc, Value));
    return out;
}

QString TWXXXTag::DisplayText() const {
    if (!Parsed)
        return TTag::DisplayText();
    return Desc + QLatin1Char('|') + Value;
}

// ---- TCOMMTag ----

bool TCOMMTag::ParseContent(const QByteArray& content) {
    // Needs the encoding byte and the 3-byte language; the description and text follow, both in
    // the frame's encoding.
    if (content.size() < 4)
        return false;
    Encoding = toEncoding(std::uint8_t(content[0]));
    Language = content.mid(1, 3);
    // A view of the bytes after the language (`content` outlives it).
    const QByteArray body = QByteArray::fromRawData(content.constData() + 4, content.size() - 4);
    qsizetype pos = 0;
    Desc = cutAtNul(readTerminated(Encoding, body, pos));
    Text = cutAtNul(readTerminated(Encoding, body, pos));
    return true;
}

void TCOMMTag::Set(const QByteArray& language, const QString& desc, const QString& text) {
    // The language is cut or padded with spaces to exactly three bytes, so "en" becomes "en ".
    Language = language.left(3);
    Language.resize(3, ' ');
    Desc = desc;
    Text = text;
    Changed = true;
    Parsed = true;
}

void TCOMMTag::ChooseEncoding(int version) { Encoding = EncodingFor(version, {Desc, Text}); }

QByteArray TCOMMTag::BuildBody(int version) const {
    const Id3v2Encoding enc = EncodingFor(version, {Desc, Text});
    QByteArray out(1, char(enc));
    QByteArray lang = Language.left(3);
    lang.resize(3, ' ');
    out.append(lang);
    out.append(encode(enc, Desc)).append(terminator(enc)).append(encode(enc, Text));
    return out;
}

// Writes the same layout as BuildBody straight into `out`, padding the language with spaces when
// it holds fewer than three bytes.
void TCOMMTag::AppendBuiltBody(QByteArray& out, int version) const {
    const Id3v2Encoding enc = EncodingFor(version, {Desc, Text});
    out.append(char(enc));
    for (qsizetype i = 0; i < 3; ++i)
        out.append(i < Language.size() ? Language[i] : ' ');
    appendEncoded(out, enc, Desc);
    out.append(terminatorSize(enc) == 2 ? QByteArrayView("\0\0", 2) : QByteArrayView("\0", 1));
    appendEncoded(out, enc, Text);
}

QString TCOMMTag::DisplayText() const {
    if (!Parsed)
        return TTag::DisplayText();
    return QString::fromLatin1(Language) + QLatin1Char('|') + Desc + QLatin1Char('|') + Text;
}

// ---- TAPICTag ----

QString TAPICTag::RecogniseImage(const QByteArray& h, std::int64_t fileSize) {
    // Reads past the end of `h` return 0, so the checks below never index out of range.
    auto u8 = [&](int i) { return i < h.size() ? std::uint8_t(h[i]) : 0; };
    auto le32 = [&](int i) {
        return std::uint32_t(u8(i)) | (std::uint32_t(u8(i + 1)) << 8) | (std::uint32_t(u8(i + 2)) << 16) |
               (std::uint32_t(u8(i + 3)) << 24);
    };
    // BMP: "BM", a zero reserved field, a stored file size equal to `fileSize`, and a 40-byte info
    // header.
    if (h.size() >= 18 && h.startsWith("BM") && le32(6) == 0 && std::int64_t(le32(2)) == fileSize && le32(14) == 40)
        return QStringLiteral("image/ms-bmp");
    // JPEG: the start-of-image marker plus an APP0 "JFIF" or APP1 "Exif" segment; JPEG files of
    // any other form are not recognised.
    if (h.size() >= 10 && u8(0) == 0xFF && u8(1) == 0xD8 && u8(2) == 0xFF &&
        ((u8(3) == 0xE0 && h.mid(6, 4) == "JFIF") || (u8(3) == 0xE1 && h.mid(6, 4) == "Exif")))
        return QStringLiteral("image/jpeg");
    if (h.size() >= 6 && h.startsWith("GIF") && std::isdigit(u8(3)) && std::isdigit(u8(4)) && std::isalpha(u8(5)))
        return QStringLiteral("image/gif");
    if (h.size() >= 4 && ((h.startsWith("MM") && u8(2) == 0 && u8(3) == 42) ||
                          (h.startsWith("II") && u8(2) == 42 && u8(3) == 0)))
        return QStringLiteral("image/tiff");
    // PNG: the 8-byte PNG signature.
    if (h.size() >= 8 && h.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    return {};
}

// Returns 0 on success, 1 when the file is missing or cannot be opened, and 2 when it is larger
// than 64 MiB or not a recognised image. The type is detected from the first 32 bytes, and the
// MIME type and data are set only on success.
int TAPICTag::LoadPicture(const QString& fileName) {
    QFile f;
    if (!platform::isFile(fileName) || !platform::openFile(f, fileName, QIODevice::ReadOnly))
        return 1;
    const std::int64_t size = f.size();
    if (size > 64ll * 1024 * 1024)
        return 2;
    const QByteArray data = f.readAll();
    const QString mime = RecogniseImage(data.left(32), size);
    if (mime.isEmpty())
        return 2;
    SetMime(mime);
    SetData(data);
    return 0;
}

void TAPICTag::SetPictureType(int type) {
    if (type < 0 || type > 20)
        type = 0;
    // An unparsed frame is always marked Changed, so it will be built from these fields rather
    // than copied from its stored bytes; a parsed one is marked only when the value differs.
    if (type != m_type || !Parsed) {
        m_type = type;
        Changed = true;
    }
}

void TAPICTag::SetDesc(const QString& desc) {
    if (desc != m_desc || !Parsed) {
        m_desc = desc;
        Changed = true;
    }
}

void TAPICTag::SetMime(const QString& mime) {
    // MIME types are stored in lowercase, so "Image/PNG" and "image/png" compare equal.
    const QString m = mime.toLower();
    if (m != m_mime || !Parsed) {
        m_mime = m;
        Changed = true;
    }
}

void TAPICTag::SetData(const QByteArray& data) {
    if (data != m_data || !Parsed) {
        m_data = data;
        Changed = true;
    }
}

// Layout: encoding byte, MIME type (or a three-letter format for v2.2), picture type byte,
// description, then the image bytes to the end. Returns false when nothing follows the MIME type.
bool TAPICTag::ParseContent(const QByteArray& content) {
    if (content.size() < 2)
        return false;
    Encoding = toEncoding(std::uint8_t(content[0]));
    qsizetype pos = 1;
    if (ID.size() == 3) {
        // v2.2 PIC: a three-letter image format instead of the MIME type.
        m_mime = Id3v2MimeOfImageFormat(content.mid(1, 3));
        pos = 4;
    } else {
        qsizetype next = 0;
        m_mime = QString::fromLatin1(decodeLatin1Until0(content, pos, next));
        pos = next;
    }
    if (pos >= content.size())
        return false;
    const int type = std::uint8_t(content[pos++]);
    // Types above 20 are read as 0.
    m_type = type <= 20 ? type : 0;
    m_desc = cutAtNul(readTerminated(Encoding, content, pos));
    m_data = content.mid(pos);
    return true;
}

void TAPICTag::ChooseEncoding(int version) { Encoding = EncodingFor(version, {m_desc}); }

// Writes the four-character layout only: the MIME type and a NUL, never a v2.2 format.
QByteArray TAPICTag::BuildBody(int version) const {
    const Id3v2Encoding enc = EncodingFor(version, {m_desc});
    QByteArray out(1, char(enc));
    out.append(m_mime.toLatin1()).append('\0');
    out.append(char(m_type));
    out.append(encode(enc, m_desc)).append(terminator(enc));
    out.append(m_data);
    return out;
}

QString TAPICTag::DisplayText() const {
    if (!Parsed)
        return TTag::DisplayText();
    return QStringLiteral("%1|%2|%3|%4 bytes").arg(m_mime, PictureTypeName(), m_desc).arg(m_data.size());
}

// ---- TWURLTag ----

bool TWURLTag::ParseContent(const QByteArray& content) {
    // The URL ends at the first NUL or at the end of the frame.
    qsizetype next = 0;
    Url = QString::fromLatin1(decodeLatin1Until0(content, 0, next));
    return true;
}

QByteArray TWURLTag::BuildBody(int) const { return Url.toLatin1(); }

// ---- TPRIVTag ----

bool TPRIVTag::ParseContent(const QByteArray& content) {
    qsizetype next = 0;
    Owner = QString::fromLatin1(decodeLatin1Until0(content, 0, next));
    // Data starts after the owner's NUL; without a NUL it is empty.
    Data = content.mid(next);
    return true;
}

// The owner is always followed by a NUL, even when the frame was read without one.
QByteArray TPRIVTag::BuildBody(int) const { return Owner.toLatin1() + QByteArray(1, '\0') + Data; }

QString TPRIVTag::DisplayText() const {
    if (!Parsed)
        return TTag::DisplayText();
    return QStringLiteral("%1|%2 bytes").arg(Owner).arg(Data.size());
}

// ---- TUnknownTag ----

QString TUnknownTag::DisplayText() const { return TTag::DisplayText(); }

// ---- factory ----

std::unique_ptr<TTag> CreateId3v2Frame(const QByteArray& id) {
    // Specific ids are matched first, in both their 4- and 3-character forms. Anything left falls
    // back by its first letter: T gives a text frame, W a URL frame, and anything else a
    // TUnknownTag. TXXX and TXX get the description-and-value class before the T fallback can
    // apply.
    switch (FrameKey(id)) {
    case FrameKey("TXXX"):
    case FrameKey("TXX"):
    case FrameKey("WXXX"):
    case FrameKey("WXX"):
        return std::make_unique<TWXXXTag>(id);
    case FrameKey("COMM"):
    case FrameKey("COM"):
    case FrameKey("USLT"):
    case FrameKey("ULT"):
        return std::make_unique<TCOMMTag>(id);
    case FrameKey("APIC"):
    case FrameKey("PIC"):
        return std::make_unique<TAPICTag>(id);
    case FrameKey("MEMO"): // the program's own memo: a text frame
        return std::make_unique<TTxxxTag>(id);
    case FrameKey("PRIV"):
        return std::make_unique<TPRIVTag>(id);
    default:
        break;
    }
    if (id.startsWith('T'))
        return std::make_unique<TTxxxTag>(id);
    if (id.startsWith('W'))
        return std::make_unique<TWURLTag>(id);
    return std::make_unique<TUnknownTag>(id);
}

// ---- ID3v2.2 frames in a later version ----

namespace {

// An ID3v2.2 id paired with its ID3v2.3 id.
struct V22Id {
    const char* v22;
    const char* v23;
};

// The three-letter frames of the ID3v2.2 standard and the ones iTunes added
// (compilation, sort names, podcast frames), with their ID3v2.3 ids.
constexpr V22Id kV22Ids[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"PCS", "PCST"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"},
    {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"},
    {"TCO", "TCON"}, {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TCT", "TCAT"}, {"TDA", "TDAT"}, {"TDR", "TDRL"},
    {"TDS", "TDES"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TID", "TGID"}, {"TIM", "TIME"},
    {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"},
    {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"},
    {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"},
    {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"},
    {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"},
    {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WFD", "WFED"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

} // namespace

// Linear search of kV22Ids; the result points into that table. Unmapped ids and ids that are not 3
// characters give an empty array: "TT2" gives "TIT2", "XYZ" gives nothing.
QByteArray Id3v2FrameIdFromV22(const QByteArray& id) {
    if (id.size() != 3)
        return {};
    for (const V22Id& m : kV22Ids)
        if (IsFrameId(id, m.v22))
            return QByteArray::fromRawData(m.v23, 4);
    return {};
}

// Trims and lowercases the format, so "JPG" gives "image/jpeg" and "png" gives "image/png". "-->"
// is passed through unchanged rather than prefixed.
QString Id3v2MimeOfImageFormat(const QByteArray& format) {
    const QByteArray f = format.trimmed().toLower();
    if (f == "jpg" || f == "jpe" || f == "jpeg")
        return QStringLiteral("image/jpeg");
    if (f == "bmp")
        return QStringLiteral("image/bmp");
    if (f == "tif")
        return QStringLiteral("image/tiff");
    if (f == "-->")
        return QStringLiteral("-->");
    // An empty or all-space format gives just "image/".
    if (f.isEmpty())
        return QStringLiteral("image/");
    return QStringLiteral("image/") + QString::fromLatin1(f);
}

// Returns null, dropping the frame, when the id has no mapping, the picture body is too short, a
// LINK target has no mapping, or the new frame rejects the body.
std::unique_ptr<TTag> ConvertV22Frame(const TTag& frame) {
    const QByteArray id = Id3v2FrameIdFromV22(frame.ID);
    if (id.isEmpty())
        return nullptr;
    const QByteArray& raw = frame.Raw;
    QByteArray body;
    if (IsFrameId(id, "APIC")) {
        // Encoding, image format (3), picture type, description, data.
        if (raw.size() < 5)
            return nullptr;
        body.reserve(raw.size() + 12);
        // A v2.2 picture keeps its encoding byte, replaces the 3-byte format with a MIME type and
        // a NUL, and keeps everything from the picture type on. Encoding, "JPG", type 3, ...
        // becomes encoding, "image/jpeg", NUL, type 3, ...
        body.append(raw[0]).append(Id3v2MimeOfImageFormat(raw.mid(1, 3)).toLatin1()).append('\0');
        body.append(raw.constData() + 4, raw.size() - 4);
    } else if (IsFrameId(id, "LINK")) {
        // The linked frame's id grows from three letters to four.
        const QByteArray linked = Id3v2FrameIdFromV22(raw.left(3));
        if (linked.isEmpty())
            return nullptr;
        // The four-character linked id replaces the first three bytes; the rest of the body
        // follows unchanged.
        body = linked + raw.mid(3);
    } else {
        body = raw;
    }
    // Known ids become views into the name table. The new frame then parses the converted body
    // with no extras, since source version 2 has none.
    auto out = CreateId3v2Frame(Id3v2FrameId(id.constData(), 4));
    // Source version 2: written from its content, never as the stored bytes.
    out->ReadHeader(2, 0, 0);
    if (!out->ReadBody(body))
        return nullptr;
    return out;
}

} // namespace kv::tags
