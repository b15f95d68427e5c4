/*
 * Free helpers for the comment readers and writers. id3v2Size walks stacked ID3v2 headers through
 * a ReadAt callback. parseCommentList and buildCommentList read and write the same length-prefixed
 * layout. splitComment and joinComment convert between "NAME=value" bytes and their parts, and
 * oggCrc computes the page checksum. The only state is the CRC table, which is built on the first
 * call.
 */
#include "tags/formats/vorbis/VorbisCommon.h"

#include "tags/core/ByteReader.h"
#include "tags/core/TagText.h"

#include <array>

namespace kv::tags::vorbis {

std::int64_t id3v2Size(const ReadAt& readAt, std::int64_t fileSize, std::int64_t offset) {
    std::int64_t total = 0;
    // Stacked tags: each one starts where the previous ended.
    for (int guard = 0; guard < 64; ++guard) {
        // At most 64 stacked tags are counted, so a file made of repeated headers cannot keep the
        // loop running for long.
        const QByteArray h = readAt(offset + total, 10);
        if (h.size() < 10 || !h.startsWith("ID3"))
            break;
        const auto b = [&](int i) { return static_cast<std::uint8_t>(h[i]); };
        // The syncsafe size bytes keep their top bit clear, so a set bit means this is no real
        // header and the walk ends.
        if ((b(6) | b(7) | b(8) | b(9)) & 0x80)
            break;
        // Each byte gives seven bits: size bytes 00 00 02 01 give 2<<7 | 1 = 257, which is 267
        // with the 10-byte header.
        std::int64_t size = (std::int64_t(b(6)) << 21) | (std::int64_t(b(7)) << 14) | (std::int64_t(b(8)) << 7) | b(9);
        size += 10;
        // Bit 0x10 of the flags byte marks a 10-byte footer after the tag.
        if (b(5) & 0x10)
            size += 10;
        // A tag that runs past the end stops the walk, and the tags before it still count in the
        // total.
        if (offset + total + size > fileSize)
            break;
        total += size;
    }
    return total;
}

CommentList parseCommentList(const QByteArray& data, std::int64_t pos) {
    CommentList out;
    if (pos < 0 || pos > data.size())
        return out;
    ByteReader r(data.constData(), static_cast<std::size_t>(data.size()));
    r.seek(static_cast<std::size_t>(pos));
    // end moves forward after each field that was read whole, so a cut-off list still shows how
    // far the good data reached. complete stays false on every early return.
    const auto vendorLen = r.u32le();
    if (!vendorLen)
        return out;
    const auto vendor = r.bytes(*vendorLen);
    if (!vendor)
        return out;
    out.vendor = QByteArray(reinterpret_cast<const char*>(vendor->data()), static_cast<qsizetype>(vendor->size()));
    out.end = static_cast<std::int64_t>(r.pos());
    const auto count = r.u32le();
    if (!count)
        return out;
    out.end = static_cast<std::int64_t>(r.pos());
    // Each comment takes at least its 4-byte length: a count of four billion
    // stops at the end of the data.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto len = r.u32le();
        if (!len)
            return out;
        const auto text = r.bytes(*len);
        if (!text)
            return out;
        out.comments.append(QByteArray(reinterpret_cast<const char*>(text->data()), static_cast<qsizetype>(text->size())));
        out.end = static_cast<std::int64_t>(r.pos());
    }
    out.complete = true;
    return out;
}

namespace {
void appendU32le(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
} // namespace

QByteArray buildCommentList(const QByteArray& vendor, const QList<QByteArray>& comments) {
    QByteArray out;
    appendU32le(out, static_cast<std::uint32_t>(vendor.size()));
    out.append(vendor);
    // Every size is written as a 32-bit little-endian value, the layout that parseCommentList
    // reads back.
    appendU32le(out, static_cast<std::uint32_t>(comments.size()));
    for (const QByteArray& c : comments) {
        appendU32le(out, static_cast<std::uint32_t>(c.size()));
        out.append(c);
    }
    return out;
}

void splitComment(const QByteArray& comment, QByteArray& upperName, QByteArray& value) {
    // Only the first '=' splits the comment, so "Artist=A=B" gives "ARTIST" and "A=B".
    const qsizetype eq = comment.indexOf('=');
    if (eq < 0) {
        upperName = comment.toUpper();
        value.clear();
        return;
    }
    upperName = comment.left(eq).toUpper();
    value = comment.mid(eq + 1);
}

QByteArray joinComment(const QString& name, const QString& value) {
    return name.toUtf8() + '=' + value.toUtf8();
}

std::uint32_t oggCrc(const char* data, std::int64_t size, std::uint32_t crc) {
    // The table is built once, on the first call: entry i is i moved into the top byte and put
    // through eight MSB-first steps of the polynomial.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
            t[i] = r;
        }
        return t;
    }();
    // The crc argument lets a caller go on over several pieces, such as a page header and then its
    // body, and get the same result as one call on the joined bytes.
    for (std::int64_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<std::uint8_t>(data[i])) & 0xFF];
    return crc;
}

int numberBeforeSlash(const QString& text) {
    // Only the trimmed text before the first '/' is read: "3/12" gives 3 and " 7 " gives 7.
    const QString head = text.section(u'/', 0, 0).trimmed();
    return static_cast<int>(TextToInt(head, 0));
}

} // namespace kv::tags::vorbis
