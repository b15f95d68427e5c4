// A read-only attribute list taken straight from the ASF header objects.
// TagLib refuses files whose header lacks parts it needs (a stream
// properties object, for one); their tags are still in the content
// description, extended content description and metadata objects, and this
// reader takes them from there so that such a file shows what it holds.
#include "tags/formats/asf/AsfHeaderReader.h"
#include "platform/FileSystem.h"

#include "tags/core/ByteReader.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kv::tags {

namespace {

using Guid = unsigned char[16];

// GUID of the top-level header object. parse rejects a buffer that does not start with it.
constexpr Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The GUIDs from here on pick the header objects parse reads. An object whose GUID matches none of
// them is skipped whole by its size.
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                   0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
// Holds nested objects of its own. parse walks them and reads only those matching the two metadata
// GUIDs below.
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Caps how much of the header Open loads (16 MiB), whatever size the header announces. An object
// reaching past the cap fails the size check in parse and ends the walk there.
constexpr qint64 kMaxHeaderBytes = 16 * 1024 * 1024;

// Only a span of exactly 16 bytes can match, so a GUID read short from a truncated buffer compares
// unequal.
bool sameGuid(std::span<const std::byte> g, const Guid& guid) {
    return g.size() == 16 && std::memcmp(g.data(), guid, 16) == 0;
}

// Takes the bytes as UTF-16 code units, dropping an odd last byte, and chops every trailing NUL. A
// 6-byte name holding two characters and a terminator gives a two-character text.
QString utf16Text(std::span<const std::byte> bytes) {
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size() / 2));
    while (s.endsWith(QChar(u'\0')))
        s.chop(1);
    return s;
}

// One value of a descriptor or metadata record. `boolSize` is 4 in the
// extended content description and 2 in the metadata objects.
bool decodeValue(int type, std::span<const std::byte> data, std::size_t boolSize, AsfAttribute& out) {
    // The numeric cases read from the start of the value. ok() turns false when the value is
    // shorter than the width read, so a 2-byte DWord is rejected, while bytes past the width are
    // ignored.
    ByteReader v(data);
    switch (type) {
    case 0:
        out.Kind = AsfAttribute::Unicode;
        out.Text = utf16Text(data);
        return true;
    case 1:
        out.Kind = AsfAttribute::Bytes;
        out.Data = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        return true;
    case 2:
        out.Kind = AsfAttribute::Bool;
        // The width must match the object: a 4-byte extended-content bool read as 2 bytes would
        // only see its low half.
        out.Number = boolSize == 2 ? v.u16le().value_or(0) : v.u32le().value_or(0);
        return v.ok();
    case 3:
        out.Kind = AsfAttribute::DWord;
        out.Number = v.u32le().value_or(0);
        return v.ok();
    case 4:
        out.Kind = AsfAttribute::QWord;
        out.Number = v.u64le().value_or(0);
        return v.ok();
    case 5:
        out.Kind = AsfAttribute::Word;
        out.Number = v.u16le().value_or(0);
        return v.ok();
    case 6:
        // A GUID value must be exactly 16 bytes. Any other length drops the attribute.
        if (data.size() != 16)
            return false;
        out.Kind = AsfAttribute::Guid;
        out.Data = QByteArray(reinterpret_cast<const char*>(data.data()), 16);
        return true;
    // An unknown type makes the caller drop the attribute.
    default:
        return false;
    }
}

} // namespace

bool AsfHeaderReader::Open(const QString& fileName, bool forWriting) {
    // The list from an earlier Open is dropped first, so a failed Open leaves Count at 0.
    Close();
    // Writing is not supported. This refusal is why TWMATagEditor::Write reports that the file
    // cannot be opened when this reader is the editor in use.
    if (forWriting)
        return false;
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    // 30 bytes cover the header object's GUID (16), size (8), object count (4) and two reserved
    // bytes. The size at offset 16 sets how much more to read.
    QByteArray head = f.read(30);
    if (head.size() == 30) {
        ByteReader r(head.constData() + 16, 8);
        const std::uint64_t size = r.u64le().value_or(0);
        // Reads up to the smallest of the announced header size, the file size and
        // kMaxHeaderBytes. A header announcing 5000 bytes in a 1 MB file reads 4970 more bytes.
        const qint64 want = qint64(std::min<std::uint64_t>(size, std::uint64_t(std::min(f.size(), kMaxHeaderBytes))));
        if (want > 30)
            head += f.read(want - 30);
    }
    // The real file size, not the count of bytes read, becomes the FileSize pseudo attribute.
    return parse(head, f.size());
}

bool AsfHeaderReader::OpenBytes(const QByteArray& bytes) {
    Close();
    // The buffer's own size stands in as the file size here.
    return parse(bytes, bytes.size());
}

int AsfHeaderReader::Count() const {
    return int(m_list.size());
}

bool AsfHeaderReader::Get(int index, AsfAttribute& out) const {
    if (index < 0 || index >= Count())
        return false;
    out = m_list[index];
    return true;
}

// Returns the first match, compared without case. With this reader's order, a content description
// field such as "Title" comes before an extended descriptor of the same name.
int AsfHeaderReader::Find(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (m_list[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void AsfHeaderReader::Close() {
    m_list.clear();
}

// Joins three lists in a fixed order (pseudo values, content description fields, stored
// attributes), whatever order the objects come in. Returns true once the header's own fields are
// read, even if no object inside could be.
bool AsfHeaderReader::parse(const QByteArray& bytes, qint64 fileSize) {
    ByteReader r(bytes.constData(), std::size_t(bytes.size()));
    const auto guid = r.bytes(16);
    if (!guid || !sameGuid(*guid, kHeader) || !r.skip(8))
        return false;
    const auto count = r.u32le();
    if (!count || !r.skip(2))
        return false;

    QList<AsfAttribute> pseudo, fields, stored;
    auto pushPseudo = [&](const char* name, AsfAttribute::Type kind, std::uint64_t value) {
        AsfAttribute a;
        a.Name = QString::fromLatin1(name);
        a.Kind = kind;
        a.Number = value;
        pseudo.append(a);
    };

    // Metadata and metadata library records (inside the header extension).
    auto readMetadata = [&](ByteReader o) {
        // Each record holds a language index, stream number, name length and type (2 bytes each),
        // a data length (4), then the name and data. A record that fails to read ends this
        // object's records and keeps the earlier ones.
        const auto records = o.u16le();
        for (std::uint32_t i = 0; records && i < *records; ++i) {
            o.skip(2); // language index
            const auto stream = o.u16le();
            const auto nameLength = o.u16le();
            const auto type = o.u16le();
            const auto dataLength = o.u32le();
            if (!dataLength)
                return;
            const auto name = o.bytes(*nameLength);
            const auto data = o.bytes(*dataLength);
            if (!name || !data)
                return;
            AsfAttribute a;
            a.Name = utf16Text(*name);
            // Only stream-0 records with a non-empty name and a value decodeValue accepts are
            // kept. Booleans here are 2 bytes wide.
            if (*stream == 0 && !a.Name.isEmpty() && decodeValue(*type, *data, 2, a))
                stored.append(a);
        }
    };

    // The walk stops at the first object that does not fit, keeping what was
    // read before it.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t start = r.pos();
        const auto g = r.bytes(16);
        const auto size = r.u64le();
        // An object must hold at least its 24-byte GUID-and-size head and end inside the bytes
        // read. start is taken before the head because the size counts it.
        if (!g || !size || *size < 24 || *size > r.size() - start)
            break;
        // o sees only the object's body, so the offsets below count from just after the 24-byte
        // head.
        ByteReader o(bytes.constData() + start + 24, std::size_t(*size - 24));
        if (sameGuid(*g, kFileProperties)) {
            // Skips file ID, file size, creation date and packet count to reach the play duration.
            o.skip(16 + 8 + 8 + 8);
            const auto play = o.u64le();
            o.skip(8);
            const auto preroll = o.u64le();
            o.skip(4 + 4 + 4);
            const auto maxBitrate = o.u32le();
            if (play && preroll) {
                // The play duration is in 100-ns units and the preroll in ms, so the preroll is
                // scaled by 10000. Play 1,830,000,000 with preroll 3000 gives 1,800,000,000, and a
                // preroll longer than the play gives 0.
                const std::uint64_t prerollUnits = *preroll * 10000u;
                pushPseudo("Duration", AsfAttribute::QWord, *play > prerollUnits ? *play - prerollUnits : 0);
            }
            if (maxBitrate)
                pushPseudo("Bitrate", AsfAttribute::DWord, *maxBitrate);
        } else if (sameGuid(*g, kContentDescription)) {
            // All five lengths come first, then the five UTF-16 strings in the order of names
            // below. A length that cannot be read counts as 0.
            std::uint16_t lengths[5] = {};
            for (auto& l : lengths)
                l = o.u16le().value_or(0);
            static const char* const names[5] = {"Title", "Author", "Copyright", "Description", "Rating"};
            // A string running past the object stops the loop and keeps the earlier fields. Empty
            // strings add nothing.
            for (int k = 0; k < 5 && o.ok(); ++k) {
                const auto text = o.bytes(lengths[k]);
                if (!text)
                    break;
                AsfAttribute a;
                a.Name = QString::fromLatin1(names[k]);
                a.Text = utf16Text(*text);
                if (!a.Text.isEmpty())
                    fields.append(a);
            }
        } else if (sameGuid(*g, kExtendedContent)) {
            // Each descriptor holds a name length, name, type, value length and value. The first
            // one that fails to read ends the list. Booleans here are 4 bytes wide.
            const auto descriptors = o.u16le();
            for (std::uint32_t k = 0; descriptors && k < *descriptors; ++k) {
                const auto nameLength = o.u16le();
                const auto name = nameLength ? o.bytes(*nameLength) : std::nullopt;
                const auto type = o.u16le();
                const auto valueLength = o.u16le();
                const auto value = valueLength ? o.bytes(*valueLength) : std::nullopt;
                if (!name || !type || !value)
                    break;
                AsfAttribute a;
                a.Name = utf16Text(*name);
                if (!a.Name.isEmpty() && decodeValue(*type, *value, 4, a))
                    stored.append(a);
            }
        } else if (sameGuid(*g, kHeaderExtension)) {
            // Skips a 16-byte and a 2-byte field to reach the size of the nested objects, which
            // must fit inside the body.
            o.skip(16 + 2);
            const auto dataSize = o.u32le();
            if (dataSize && *dataSize <= o.remaining()) {
                // ext starts after the 22 bytes just read, so its offsets turn back into buffer
                // offsets through start + 24 + o.pos().
                ByteReader ext(bytes.constData() + start + 24 + o.pos(), *dataSize);
                // Nested objects have the same 24-byte head. One that does not fit ends the nested
                // walk but not the outer one.
                while (ext.remaining() >= 24) {
                    const std::size_t at = ext.pos();
                    const auto eg = ext.bytes(16);
                    const auto esize = ext.u64le();
                    if (!eg || !esize || *esize < 24 || *esize > ext.size() - at)
                        break;
                    if (sameGuid(*eg, kMetadata) || sameGuid(*eg, kMetadataLibrary))
                        readMetadata(ByteReader(bytes.constData() + start + 24 + o.pos() + at + 24,
                                                std::size_t(*esize - 24)));
                    // Moves on by the announced size, so unknown nested objects are skipped whole.
                    ext.seek(at + std::size_t(*esize));
                }
            }
        }
        // Jumps to the next object by its size, whatever the branch above read. The size check
        // keeps this inside the buffer.
        r.seek(start + std::size_t(*size));
    }
    // Appended last, so the pseudo values run Duration, Bitrate, FileSize. A negative size is
    // stored as 0.
    pushPseudo("FileSize", AsfAttribute::QWord, std::uint64_t(std::max<qint64>(0, fileSize)));
    m_list = pseudo + fields + stored;
    return true;
}

} // namespace kv::tags
