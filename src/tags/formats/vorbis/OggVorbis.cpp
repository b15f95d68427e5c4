/*
 * Reads an Ogg Vorbis or Opus stream's identification and comment headers, maps the comments whose
 * names match the table onto a fixed array of values, and writes a new comment packet back into
 * the file. Every load resets the object, then parse records the header pages, which of them carry
 * the comment packet, the segments that share the packet's last page and the stream's sample
 * count. ToRecord and FromRecord translate between those values and a TTAGRec. A write reloads the
 * file into a second object for its current page layout, builds the packet from this object's
 * values, splits it into pages and streams the rest of the file through FileRewrite, renumbering
 * this stream's later pages when the comment page count changes. Comments with names outside the
 * table stay byte for byte in m_kept and are written after the known ones.
 */
#include "tags/formats/vorbis/OggVorbis.h"
#include "tags/streams/Plausible.h"

#include "platform/FileSystem.h"

#include "tags/core/FileRewrite.h"
#include "tags/core/TagText.h"

#include <QFile>

#include <cmath>
#include <optional>

namespace kv::tags {

using vorbis::ReadAt;

// Entry n is the name of Name value n: parse compares comment names exactly against these strings,
// and BuildCommentPacket writes values in this order.
const char* const TOggVorbis::Names[NameCount] = {
    "TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DATE", "GENRE", "COMMENT", "PERFORMER", "DESCRIPTION", "RATING",
    "GROUP", "VA", "MOOD", "OCCASION", "LINKS", "LYRICS", "MEMO", "QUALITY", "TEMPO", "VOLUME", "PLAYCOUNT",
    "DISCNUMBER", "TOTALTRACKS", "TOTALDISCS", "ALBUM ARTIST", "ALBUMRATING", "REPLAYGAIN_TRACK_GAIN",
    "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK"};

namespace {

// Reads four bytes at `at`, least significant first, with no bounds check; every caller here reads
// inside a buffer already checked to be long enough. Example: bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t le32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
// The eight-byte form, reinterpreted as signed, so an all-FF granule position reads as -1.
std::int64_t le64(const QByteArray& b, qsizetype at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return static_cast<std::int64_t>(v);
}
// Writes the low `bytes` bytes of v, least significant first, over existing bytes; b must already
// hold at + bytes bytes.
void putLe(QByteArray& b, qsizetype at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A page header together with its lacing table and the file offset where its body begins.
struct RawPage {
    TOggVorbis::Page info;
    QByteArray lacing;
    std::int64_t bodyOffset = 0;
};

// The 27 fixed bytes hold "OggS", version 0, flags at 5, granule at 6, serial at 14, sequence at
// 18, CRC at 22 and the segment count at 26. The body size is the sum of the lacing values: 3
// segments of 255, 255 and 10 give a body of 520 and a page of 27 + 3 + 520 = 550 bytes. A short
// read, a wrong capture pattern or version, or a page running past fileSize gives nullopt; the CRC
// is not checked.
std::optional<RawPage> readPage(const ReadAt& readAt, std::int64_t fileSize, std::int64_t offset) {
    const QByteArray h = readAt(offset, 27);
    if (h.size() < 27 || !h.startsWith("OggS") || h[4] != 0)
        return std::nullopt;
    RawPage p;
    const int nseg = static_cast<std::uint8_t>(h[26]);
    p.lacing = readAt(offset + 27, nseg);
    if (p.lacing.size() != nseg)
        return std::nullopt;
    std::int64_t body = 0;
    for (const char c : p.lacing)
        body += static_cast<std::uint8_t>(c);
    if (offset + 27 + nseg + body > fileSize)
        return std::nullopt;
    p.info.offset = offset;
    p.info.size = 27 + nseg + body;
    p.info.flags = static_cast<std::uint8_t>(h[5]);
    p.info.granule = le64(h, 6);
    p.info.serial = le32(h, 14);
    p.info.sequence = le32(h, 18);
    p.info.checksum = le32(h, 22);
    p.info.segments = nseg;
    p.info.bodySize = body;
    p.bodyOffset = offset + 27 + nseg;
    return p;
}

// The CRC is taken over the whole page with its checksum field zeroed, so the field is cleared
// before the sum is computed into it.
void setChecksum(QByteArray& page) {
    putLe(page, 22, 0, 4);
    putLe(page, 22, vorbis::oggCrc(page.constData(), page.size()), 4);
}

// The lambda holds f by reference, so the QFile must outlive it. A negative offset, a non-positive
// length or a failed seek gives an empty array; near the end of the file fewer bytes than asked
// may come back.
ReadAt fileReader(QFile& f) {
    return [&f](std::int64_t offset, std::int64_t length) -> QByteArray {
        if (offset < 0 || length <= 0 || !f.seek(offset))
            return {};
        return f.read(length);
    };
}

// Keeps ratings within 0..5: 7 becomes 5, -1 becomes 0.
int clampRating(int v) {
    return v < 0 ? 0 : (v > 5 ? 5 : v);
}

} // namespace

TOggVorbis::TOggVorbis() {
    Reset();
}

// Every load starts here, so nothing from an earlier file survives a failed or partial parse.
void TOggVorbis::Reset() {
    for (QString& v : m_values)
        v.clear();
    m_kept.clear();
    m_opusTrailer.clear();
    Vendor.clear();
    m_valid = m_commentsOk = false;
    m_codec = Codec::None;
    m_channels = m_sampleRate = m_nominal = m_preSkip = 0;
    m_samples = 0;
    m_fileSize = m_id3v2Size = m_audioStart = 0;
    m_headerPages.clear();
    m_firstCommentPage = m_lastCommentPage = -1;
    m_tailLacing.clear();
    m_tailData.clear();
}

bool TOggVorbis::Load(const QString& fileName) {
    Reset();
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    return parse(fileReader(f), f.size());
}

bool TOggVorbis::LoadFrom(const ReadAt& readAt, std::int64_t fileSize) {
    Reset();
    return parse(readAt, fileSize);
}

bool TOggVorbis::LoadFromBytes(const QByteArray& file) {
    Reset();
    return parse(blockReader(file), file.size());
}

// Values are stored trimmed, so a blank field becomes empty and is left out of the packet.
void TOggVorbis::SetValue(Name n, const QString& v) {
    m_values[static_cast<std::size_t>(n)] = v.trimmed();
}

// Only the two ratings are clamped. A 0 is stored as "0", which BuildCommentPacket skips, so a
// zero number is never written.
void TOggVorbis::SetNumber(Name n, int v) {
    if (n == RATING || n == ALBUMRATING)
        v = clampRating(v);
    m_values[static_cast<std::size_t>(n)] = QString::number(v);
}

bool TOggVorbis::parse(const ReadAt& readAt, std::int64_t fileSize) {
    m_fileSize = fileSize;
    m_id3v2Size = vorbis::id3v2Size(readAt, fileSize);
    const auto first = readPage(readAt, fileSize, m_id3v2Size);
    if (!first)
        return false;
    // The identification packet stands alone on the first page.
    std::int64_t len = 0;
    // The first packet must end on the first page: len sums lacing values up to and including the
    // first one below 255, and a page of all-255 values, whose packet runs on, is rejected.
    bool ended = false;
    for (const char c : first->lacing) {
        len += static_cast<std::uint8_t>(c);
        if (static_cast<std::uint8_t>(c) < 255) {
            ended = true;
            break;
        }
    }
    if (!ended)
        return false;
    const QByteArray ident = readAt(first->bodyOffset, len);
    const std::uint32_t serial = first->info.serial;
    // The Vorbis identification header needs at least 30 bytes: channels at 11, sample rate at 12,
    // signed nominal bit rate at 20. The Opus header has channels at 9 and a 16-bit pre-skip at
    // 10.
    if (ident.size() >= 30 && ident.startsWith("\x01vorbis")) {
        m_codec = Codec::Vorbis;
        m_channels = static_cast<std::uint8_t>(ident[11]);
        // Clamped so that a rate above the int range cannot turn negative.
        m_sampleRate = static_cast<int>(std::min<std::uint32_t>(le32(ident, 12), 0x7FFFFFFF));
        // A negative nominal rate is treated as unknown (0), so Duration and Bitrate use their
        // fallbacks.
        m_nominal = static_cast<int>(static_cast<std::int32_t>(le32(ident, 20)));
        if (m_nominal < 0)
            m_nominal = 0;
    } else if (ident.size() >= 19 && ident.startsWith("OpusHead")) {
        m_codec = Codec::Opus;
        m_channels = static_cast<std::uint8_t>(ident[9]);
        m_preSkip = static_cast<std::uint8_t>(ident[10]) | (static_cast<std::uint8_t>(ident[11]) << 8);
        m_sampleRate = 48000; // Opus always decodes at 48 kHz
    } else {
        return false;
    }
    // A header with zero channels or rate still parses and keeps its comments; only the stream
    // values are held back by m_valid.
    m_valid = m_channels > 0 && m_sampleRate > 0;
    m_headerPages.append(first->info);
    std::int64_t pos = first->info.offset + first->info.size;
    // Set before findLastGranule so its tail scan never starts inside the first page.
    m_audioStart = pos;
    // The length does not depend on the comment header: found before it is
    // read, so that a comment packet we cannot follow leaves it known.
    findLastGranule(readAt, fileSize, serial);

    // The comment packet, from the start of the second page over as many
    // pages as it takes.
    QByteArray packet;
    bool done = false;
    // Each page of the same serial is added to the header pages and its segments appended until a
    // lacing value below 255 ends the packet. The segments after it on that page (for Vorbis the
    // start of the setup packet) go to m_tailLacing and m_tailData so a rewrite can put them back
    // behind the new packet.
    while (!done) {
        const auto p = readPage(readAt, fileSize, pos);
        if (!p || p->info.serial != serial)
            break;
        // Flag bit 0x01 marks a page continuing a packet from the page before.
        if (m_firstCommentPage < 0 && (p->info.flags & 0x01))
            break; // continues a packet of the first page: not a comment header
        const QByteArray body = readAt(p->bodyOffset, p->info.bodySize);
        if (body.size() != p->info.bodySize)
            break;
        if (m_firstCommentPage < 0)
            m_firstCommentPage = static_cast<int>(m_headerPages.size());
        m_headerPages.append(p->info);
        pos += p->info.size;
        qsizetype at = 0;
        for (qsizetype i = 0; i < p->lacing.size(); ++i) {
            const int l = static_cast<std::uint8_t>(p->lacing[i]);
            packet += body.mid(at, l);
            at += l;
            if (l < 255) {
                done = true;
                m_tailLacing = p->lacing.mid(i + 1);
                m_tailData = body.mid(at);
                break;
            }
        }
        // A packet never spans more pages than the file holds; the reads
        // above are bounded by the file size.
    }
    // If the packet never ended, true is still returned, but m_lastCommentPage stays -1 and
    // m_commentsOk false, so write refuses the file.
    m_audioStart = pos;
    if (!done)
        return true;
    m_lastCommentPage = static_cast<int>(m_headerPages.size()) - 1;

    // A Vorbis comment header starts with type byte 3 and "vorbis" (7 bytes), an Opus one with
    // "OpusTags".
    const QByteArray prefix = m_codec == Codec::Vorbis ? QByteArray("\x03vorbis", 7) : QByteArray("OpusTags");
    if (!packet.startsWith(prefix))
        return true; // the second page holds no comment header
    const vorbis::CommentList list = vorbis::parseCommentList(packet, prefix.size());
    Vendor = QString::fromUtf8(list.vendor);
    // A name that appears twice in the table overwrites its earlier value, so the last one wins;
    // unmatched comments are kept whole and in file order.
    for (const QByteArray& c : list.comments) {
        QByteArray name, raw;
        vorbis::splitComment(c, name, raw);
        bool known = false;
        for (int n = 0; n < NameCount; ++n) {
            if (name == Names[n]) {
                m_values[static_cast<std::size_t>(n)] = QString::fromUtf8(raw).trimmed();
                known = true;
                break;
            }
        }
        if (!known)
            m_kept.append(c);
    }
    // Opus bytes behind the comment list are kept, and later appended again, only when the low bit
    // of their first byte is set; otherwise a rewrite drops them.
    if (m_codec == Codec::Opus && list.complete && list.end < packet.size() &&
        (static_cast<std::uint8_t>(packet.at(static_cast<qsizetype>(list.end))) & 1))
        m_opusTrailer = packet.mid(static_cast<qsizetype>(list.end));
    // Only a fully parsed comment list lets write proceed.
    m_commentsOk = list.complete;

    // Vorbis: the setup packet follows the comments and ends the headers.
    if (m_codec == Codec::Vorbis) {
        // The setup packet ends on the comment packet's last page when the tail lacing holds a
        // value below 255; otherwise the following pages are added until one holds such a value,
        // and the audio starts after that page.
        bool setupEnded = false;
        for (const char c : m_tailLacing)
            if (static_cast<std::uint8_t>(c) < 255)
                setupEnded = true;
        while (!setupEnded) {
            const auto p = readPage(readAt, fileSize, pos);
            if (!p || p->info.serial != serial)
                break;
            m_headerPages.append(p->info);
            pos += p->info.size;
            for (const char c : p->lacing)
                if (static_cast<std::uint8_t>(c) < 255)
                    setupEnded = true;
        }
        m_audioStart = pos;
    }

    return true;
}

// Scans backward from the end of the last 5000 bytes (never before m_audioStart) for a page header
// whose granule is positive and whose serial matches, so pages of other streams and pages ending
// no packet are passed over. With no match m_samples stays 0.
void TOggVorbis::findLastGranule(const ReadAt& readAt, std::int64_t fileSize, std::uint32_t serial) {
    // The sample count: the granule position of the last page in the last
    // 5000 bytes.
    const std::int64_t tailStart = std::max<std::int64_t>(m_audioStart, fileSize - 5000);
    const QByteArray tail = readAt(tailStart, fileSize - tailStart);
    for (qsizetype i = tail.size() - 27; i >= 0; --i) {
        if (tail[i] != 'O' || tail[i + 1] != 'g' || tail[i + 2] != 'g' || tail[i + 3] != 'S' || tail[i + 4] != 0)
            continue;
        const std::int64_t granule = le64(tail, i + 6);
        if (granule > 0 && le32(tail, i + 14) == serial) {
            m_samples = granule;
            break;
        }
    }
}

// Opus: (granule - pre-skip) / 48000, so a granule of 480312 with pre-skip 312 gives 10 s. Without
// a granule the audio bytes over the nominal rate are used: 1,000,000 bytes at 128000 bit/s give
// 62.5 s.
double TOggVorbis::Duration() const {
    if (!m_valid)
        return 0.0;
    if (m_samples > 0) {
        const std::int64_t s = m_codec == Codec::Opus ? std::max<std::int64_t>(0, m_samples - m_preSkip) : m_samples;
        return double(s) / m_sampleRate;
    }
    if (m_nominal > 0)
        return double(m_fileSize - m_audioStart) * 8.0 / m_nominal;
    return 0.0;
}

// The nominal rate is preferred: 128000 gives 128. Otherwise the audio bytes over the duration:
// 1,200,000 bytes over 60 s give 160 kbit/s.
int TOggVorbis::Bitrate() const {
    if (!m_valid)
        return 0;
    if (m_nominal > 0)
        return static_cast<int>(std::lround(m_nominal / 1000.0));
    const double d = Duration();
    return d > 0 ? static_cast<int>(std::lround(double(m_fileSize - m_audioStart) * 8.0 / d / 1000.0)) : 0;
}

void TOggVorbis::FillStream(TTAGRec& rec) const {
    if (!m_valid)
        return;
    // Silence costs Vorbis and Opus little, but never less than 100 bit/s.
    if (!plausibleStream(m_sampleRate, m_channels) ||
        !plausibleDuration(Duration() * 1000.0, std::uint64_t(std::max<std::int64_t>(m_fileSize, 0)), 100.0)) {
        // All four fields are zeroed, so no values from an earlier file remain in the record.
        rec.Samplerate = rec.Channelmode = rec.Bitrate = rec.Duration = 0;
        return;
    }
    rec.Samplerate = m_sampleRate;
    rec.Channelmode = m_channels;
    rec.Bitrate = Bitrate();
    rec.Duration = static_cast<std::int32_t>(std::llround(Duration() * 1000.0));
}

// PERFORMER stands in for an empty artist and album artist, DESCRIPTION for an empty comment, and
// an absent gain becomes 9999; a VA of exactly "true" with no album artist gives "Various
// Artists".
void TOggVorbis::ToRecord(TTAGRec& rec) const {
    auto v = [&](Name n) { return Value(n); };
    auto orElse = [&](Name a, Name b) { return v(a).isEmpty() ? v(b) : v(a); };
    rec.Title = v(TITLE);
    rec.Artist = orElse(ARTIST, PERFORMER);
    rec.AlbumArtist = orElse(ALBUM_ARTIST, PERFORMER);
    const bool various = v(VA) == u"true";
    if (various && rec.AlbumArtist.isEmpty())
        rec.AlbumArtist = QStringLiteral("Various Artists");
    rec.Album = v(ALBUM);
    rec.Track = NormaliseNumber(v(TRACKNUMBER));
    rec.Tracks = v(TOTALTRACKS).isEmpty() ? NormaliseTotal(v(TRACKNUMBER)) : NormaliseNumber(v(TOTALTRACKS));
    rec.Disc = NormaliseNumber(v(DISCNUMBER));
    rec.Discs = v(TOTALDISCS).isEmpty() ? NormaliseTotal(v(DISCNUMBER)) : NormaliseNumber(v(TOTALDISCS));
    rec.Year = v(DATE);
    rec.Genre = v(GENRE);
    rec.Comment = orElse(COMMENT, DESCRIPTION);
    rec.Group = v(GROUP);
    rec.Mood = v(MOOD);
    rec.Occasion = v(OCCASION);
    rec.Lyrics = v(LYRICS);
    rec.Memo = v(MEMO);
    rec.Rating = vorbis::numberBeforeSlash(v(RATING));
    rec.AlbumRating = vorbis::numberBeforeSlash(v(ALBUMRATING));
    rec.Tempo = vorbis::numberBeforeSlash(v(TEMPO));
    rec.Played = vorbis::numberBeforeSlash(v(PLAYCOUNT));
    rec.TrackGain = v(REPLAYGAIN_TRACK_GAIN).isEmpty() ? 9999 : ParseGain(v(REPLAYGAIN_TRACK_GAIN));
    rec.AlbumGain = v(REPLAYGAIN_ALBUM_GAIN).isEmpty() ? 9999 : ParseGain(v(REPLAYGAIN_ALBUM_GAIN));
    rec.TrackPeak = v(REPLAYGAIN_TRACK_PEAK);
    rec.AlbumPeak = v(REPLAYGAIN_ALBUM_PEAK);
    rec.HasWeblinks = !v(LINKS).isEmpty();
    rec.HasComment = !rec.Comment.trimmed().isEmpty();
    rec.HasLyrics = !rec.Lyrics.trimmed().isEmpty();
    rec.HasMemo = !rec.Memo.trimmed().isEmpty();
    rec.HasArt = false;
    // Extra is created if missing and emptied, so the comments held in m_kept never reach the
    // record.
    if (!rec.Extra)
        rec.Extra = std::make_shared<QStringList>();
    rec.Extra->clear();
    rec.TagVersion = QStringLiteral("vOgg");
}

// The upper-cased name is compared only with m_kept: an existing comment of that name is left as
// it is and nothing is added, and an empty name or blank value is ignored.
void TOggVorbis::AddComment(const QString& name, const QString& value) {
    const QByteArray upper = name.toUpper().toUtf8();
    for (const QByteArray& c : m_kept) {
        QByteArray kept, raw;
        vorbis::splitComment(c, kept, raw);
        if (kept == upper)
            return;
    }
    if (!name.isEmpty() && !value.trimmed().isEmpty())
        m_kept.append(vorbis::joinComment(name, value.trimmed()));
}

// PERFORMER and DESCRIPTION are cleared, so after a save the fallbacks are gone and ARTIST and
// COMMENT carry the values. LINKS, VOLUME and PLAYCOUNT keep their loaded values; VA and QUALITY
// are only normalised from their own values.
void TOggVorbis::FromRecord(const TTAGRec& rec) {
    SetValue(TITLE, rec.Title);
    SetValue(ARTIST, rec.Artist);
    SetValue(ALBUM, rec.Album);
    SetValue(TRACKNUMBER, rec.Track);
    SetValue(DATE, rec.Year);
    SetValue(GENRE, rec.Genre);
    SetValue(COMMENT, rec.Comment);
    SetValue(PERFORMER, QString());
    SetValue(DESCRIPTION, QString());
    SetNumber(RATING, rec.Rating);
    SetValue(GROUP, rec.Group);
    // Any value but "true" becomes "false", which BuildCommentPacket leaves out.
    SetValue(VA, Value(VA) == u"true" ? QStringLiteral("true") : QStringLiteral("false"));
    SetValue(MOOD, rec.Mood);
    SetValue(OCCASION, rec.Occasion);
    SetValue(LYRICS, rec.Lyrics);
    SetValue(MEMO, rec.Memo);
    SetNumber(QUALITY, vorbis::numberBeforeSlash(Value(QUALITY)));
    SetNumber(TEMPO, rec.Tempo);
    SetValue(DISCNUMBER, rec.Disc);
    SetValue(TOTALTRACKS, rec.Tracks);
    SetValue(TOTALDISCS, rec.Discs);
    SetValue(ALBUM_ARTIST, rec.AlbumArtist);
    SetNumber(ALBUMRATING, rec.AlbumRating);
    // 9999 means no gain, as in ToRecord, and leaves the field empty.
    SetValue(REPLAYGAIN_TRACK_GAIN, rec.TrackGain == 9999 ? QString() : FormatGain(rec.TrackGain));
    SetValue(REPLAYGAIN_ALBUM_GAIN, rec.AlbumGain == 9999 ? QString() : FormatGain(rec.AlbumGain));
    SetValue(REPLAYGAIN_TRACK_PEAK, rec.TrackPeak);
    SetValue(REPLAYGAIN_ALBUM_PEAK, rec.AlbumPeak);
}

// Empty values, "0", VOLUME in every case and a VA of "false" are skipped; the kept comments
// follow the known ones. A Vorbis packet ends with the framing byte 1, an Opus one with the kept
// trailer.
QByteArray TOggVorbis::BuildCommentPacket() const {
    QList<QByteArray> comments;
    for (int n = 0; n < NameCount; ++n) {
        const QString v = m_values[static_cast<std::size_t>(n)].trimmed();
        if (v.isEmpty() || v == u"0" || n == VOLUME || (n == VA && v == u"false"))
            continue;
        comments.append(vorbis::joinComment(QString::fromLatin1(Names[n]), v));
    }
    comments += m_kept;
    QByteArray packet = m_codec == Codec::Opus ? QByteArray("OpusTags") : QByteArray("\x03vorbis", 7);
    packet += vorbis::buildCommentList(Vendor.toUtf8(), comments);
    if (m_codec == Codec::Opus)
        packet += m_opusTrailer;
    else
        packet += '\x01'; // framing bit
    return packet;
}

// Works on a fresh copy, so this object's values stay unchanged; the vendor string stays and only
// the page count is copied back.
bool TOggVorbis::RemoveTag(const QString& fileName) {
    TOggVorbis s;
    if (!s.Load(fileName))
        return false;
    for (QString& v : s.m_values)
        v.clear();
    s.m_kept.clear();
    const bool ok = s.write(fileName);
    m_lastWritePages = s.m_lastWritePages;
    return ok;
}

bool TOggVorbis::WriteTag(const QString& fileName) {
    return write(fileName);
}

// Refuses a file whose comment list was incomplete, whose codec differs from this object's or that
// has no comment page; a default object, whose codec is None, never writes.
bool TOggVorbis::write(const QString& fileName) {
    m_lastWritePages = 0;
    TOggVorbis s; // the file's pages as they are now
    if (!s.Load(fileName) || !s.m_commentsOk || s.m_codec != m_codec || s.m_firstCommentPage < 0)
        return false;
    if (!isWritableFile(fileName))
        return false;
    TOggVorbis values = *this;
    values.m_opusTrailer = s.m_opusTrailer;
    const QByteArray packet = values.BuildCommentPacket();

    // Lacing of the new packet, then the packets that shared its last page.
    QByteArray lacing(static_cast<qsizetype>(packet.size() / 255), '\xFF');
    lacing += static_cast<char>(packet.size() % 255);
    lacing += s.m_tailLacing;
    const QByteArray data = packet + s.m_tailData;

    const Page& firstOld = s.m_headerPages[s.m_firstCommentPage];
    const Page& lastOld = s.m_headerPages[s.m_lastCommentPage];
    const std::uint32_t serial = firstOld.serial;
    QList<QByteArray> pages;
    qsizetype seg = 0, at = 0;
    bool continued = false;
    // Each page takes at most 255 segments. The first takes the old first comment page's flags
    // without the continuation bit, later ones set it when the previous page ended on a 255. Pages
    // on which a packet ends get the old last page's granule, the others -1; sequence numbers
    // count on from the old first comment page.
    while (seg < lacing.size()) {
        const qsizetype n = std::min<qsizetype>(255, lacing.size() - seg);
        const QByteArray table = lacing.mid(seg, n);
        qsizetype body = 0;
        bool endsPacket = false;
        for (const char c : table) {
            body += static_cast<std::uint8_t>(c);
            if (static_cast<std::uint8_t>(c) < 255)
                endsPacket = true;
        }
        QByteArray page("OggS", 4);
        page += '\0';
        page += static_cast<char>((pages.isEmpty() ? (firstOld.flags & ~0x01) : 0) | (continued ? 0x01 : 0));
        page += QByteArray(20, '\0');
        putLe(page, 6, static_cast<std::uint64_t>(endsPacket ? lastOld.granule : -1), 8);
        putLe(page, 14, serial, 4);
        putLe(page, 18, firstOld.sequence + static_cast<std::uint32_t>(pages.size()), 4);
        page += static_cast<char>(n);
        page += table;
        page += data.mid(at, body);
        setChecksum(page);
        pages.append(page);
        // A last lacing value of 255 means the packet runs on to the next page.
        continued = static_cast<std::uint8_t>(table.back()) == 255;
        seg += n;
        at += body;
    }
    // delta wraps when the page count shrinks: 3 old pages and 2 new give 0xFFFFFFFF, and sequence
    // 10 + delta is 9 modulo 2^32.
    const std::uint32_t oldCount = static_cast<std::uint32_t>(s.m_lastCommentPage - s.m_firstCommentPage + 1);
    const std::uint32_t delta = static_cast<std::uint32_t>(pages.size()) - oldCount;

    QFile in;
    if (!platform::openFile(in, fileName, QIODevice::ReadOnly))
        return false;
    const ReadAt readAt = fileReader(in);
    FileRewrite rw(fileName);
    if (!rw.open())
        return false;
    // Everything before the old comment pages, such as an ID3v2 tag and the first page, is copied
    // unchanged.
    bool ok = rw.copyFromOriginal(0, firstOld.offset);
    for (const QByteArray& p : pages)
        ok = ok && rw.write(p);
    std::int64_t pos = lastOld.offset + lastOld.size;
    // With the same page count the rest of the file is copied byte for byte.
    if (delta == 0) {
        ok = ok && rw.copyFromOriginal(pos);
    } else {
        // Every later page of this stream moves by `delta` in the sequence.
        while (ok) {
            // Only this stream's pages get a new sequence and CRC; pages of other serials are
            // copied unchanged.
            const auto p = readPage(readAt, s.m_fileSize, pos);
            if (!p) {
                ok = rw.copyFromOriginal(pos); // whatever follows the last page (an ID3v1 tag)
                break;
            }
            QByteArray bytes = readAt(pos, p->info.size);
            if (bytes.size() != p->info.size) {
                ok = false;
                break;
            }
            if (p->info.serial == serial) {
                putLe(bytes, 18, p->info.sequence + delta, 4);
                setChecksum(bytes);
            }
            ok = rw.write(bytes);
            pos += p->info.size;
        }
    }
    in.close();
    // On any failure the rewrite is cancelled and m_lastWritePages stays 0.
    if (!ok || !rw.commit()) {
        rw.cancel();
        return false;
    }
    // The number of comment pages written.
    m_lastWritePages = static_cast<int>(pages.size());
    return true;
}

} // namespace kv::tags
