/*
 * Converts tag texts between the forms the tag formats store and the forms the record keeps:
 * two-digit track and disc numbers and totals, gains in hundredths of a dB, booleans, integers,
 * right-padded text and Windows-1252 accent repair. MakeAlbumIndex builds the album key by
 * lower-casing an "artist - album" string, encoding it as Windows-1252 and hashing it with
 * AlbumKeyHash, which reads a 256-entry table built once on first use. Apart from that table the
 * functions keep no state.
 */
#include "tags/core/TagText.h"

#include "app/TextCodec.h"
#include "app/Utilities.h"

#include <array>
#include <cmath>

namespace kv::tags {

QString NormaliseNumber(const QString& text) {
    QString s = text;
    // Only the part before the first slash counts, so "3/10" is cut to "3" before it is trimmed
    // and padded.
    const qsizetype slash = s.indexOf(u'/');
    if (slash >= 0)
        s = s.left(slash);
    s = s.trimmed();
    // This test comes before the "0" test and the truncation, so "00" is kept as two zeros while a
    // lone "0" means no number.
    if (s == u"00")
        return s;
    if (s == u"0")
        return {};
    // A longer text keeps only its last two characters: "1203" gives "03".
    if (s.size() > 2)
        s = s.right(2);
    if (s.size() == 1)
        s.prepend(u'0');
    return s;
}

QString NormaliseTotal(const QString& text) {
    QString s;
    const qsizetype slash = text.indexOf(u'/');
    if (slash >= 0) {
        // With a slash, the total is the trimmed text after it and is not checked to be numeric:
        // "3/12" gives "12".
        s = text.mid(slash + 1).trimmed();
    } else {
        // A plain number above 100 carries the total in its hundreds: 1205 gives (1204)/100 = 12,
        // and 1200 gives 11. A value of 100 or less leaves s empty, which is returned as it is.
        const std::int64_t n = TextToInt(text, 0);
        if (n > 100)
            s = QString::number((n - 1) / 100);
    }
    if (s == u"0")
        return {};
    // Unlike NormaliseNumber there is no truncation here, so a three-digit total stays whole.
    if (s.size() == 1)
        s.prepend(u'0');
    return s;
}

std::int32_t ParseGain(const QString& text) {
    QString s = text;
    // The unit is removed wherever it appears and in any letter case, and a comma is accepted as
    // the decimal separator.
    s.remove(QStringLiteral("dB"), Qt::CaseInsensitive);
    s = s.trimmed();
    s.replace(u',', u'.');
    s = s.trimmed();
    if (s.isEmpty())
        return 0;
    // The marker is matched as text before parsing, so "9999" stays 9999 instead of becoming
    // 999900 hundredths.
    if (s == u"9999")
        return 9999;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    // Hundredths are rounded to the nearest whole number: "+3,2" becomes 3.2 and then 320.
    const double h = std::round(v * 100.0);
    // Values outside the int32 range give 0 instead of overflowing the cast.
    if (h > 2147483647.0 || h < -2147483648.0)
        return 0;
    return static_cast<std::int32_t>(h);
}

QString FormatGain(std::int32_t hundredths) {
    if (hundredths == 9999)
        return {};
    // An input of 5 gives "0.05 dB".
    return QString::asprintf("%.2f dB", hundredths / 100.0);
}

bool TextToBool(const QString& text) {
    return !text.isEmpty() && (text[0] == u'T' || text[0] == u't');
}

QString BoolToText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

std::int64_t TextToInt(const QString& text, std::int64_t fallback) {
    bool ok = false;
    // Parsing is base 10 and whole numbers only, so "3.5" or "12abc" return the fallback.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

namespace {

// Each entry is its byte value run through eight reflected polynomial steps, so the hash can
// handle one byte per table lookup.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}

} // namespace

std::uint32_t AlbumKeyHash(const QByteArray& text) {
    // As a function-local static, the table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : text) {
        auto b = static_cast<std::uint8_t>(ch);
        // Only ASCII A–Z are folded and bytes above 0x7F pass unchanged. MakeAlbumIndex
        // lower-cases its key already, so the folding matters only to direct callers.
        if (b >= 'A' && b <= 'Z')
            b = static_cast<std::uint8_t>(b + ('a' - 'A'));
        crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    }
    return crc; // no final inversion: stored album keys depend on it
}

QByteArray MakeAlbumIndex(const QString& albumArtist, const QString& artist, const QString& album) {
    // The fixed key is used only when all three names are empty. With only the album set, the key
    // is " - album".
    if (albumArtist.isEmpty() && album.isEmpty() && artist.isEmpty())
        return QByteArrayLiteral("00000000");
    const QString& who = albumArtist.isEmpty() ? artist : albumArtist;
    QString key;
    key.reserve(who.size() + 3 + album.size());
    key.append(who).append(QLatin1String(" - ")).append(album);
    // Lower-casing happens in Unicode before encoding, so letters beyond ASCII are folded too.
    const std::uint32_t crc = AlbumKeyHash(toCp1252(std::move(key).toLower()));
    // Eight upper-case hex digits.
    static constexpr char digits[] = "0123456789ABCDEF";
    char hex[8];
    for (int i = 0; i < 8; ++i)
        hex[i] = digits[(crc >> (28 - 4 * i)) & 0xFu];
    return QByteArray(hex, 8);
}

QByteArray MakeAlbumIndex(const TTAGRec& rec) {
    return MakeAlbumIndex(rec.AlbumArtist, rec.Artist, rec.Album);
}

void ClearTagRecUndated(TTAGRec& rec) {
    // The record's existing shared list is kept, so the reset record reuses the same list object,
    // and other holders of that pointer see it emptied.
    std::shared_ptr<QStringList> extra = rec.Extra;
    rec = TTAGRec{};
    if (!extra)
        extra = std::make_shared<QStringList>();
    extra->clear();
    rec.Extra = extra;
    rec.AlbumIndex.clear();
}

void ClearTagRec(TTAGRec& rec) {
    ClearTagRecUndated(rec);
    // One reading of the clock is used, so both dates hold the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    rec.Accessed = now;
    rec.Created = now;
}

QString TrimRight(const QString& text) {
    qsizetype n = text.size();
    // Every code unit up to 0x20 counts as padding, which includes NUL, tab and newline as well as
    // the space.
    while (n > 0 && text[n - 1].unicode() <= 0x20)
        --n;
    return text.left(n);
}

QByteArray TrimRight8(const QByteArray& bytes) {
    qsizetype n = bytes.size();
    while (n > 0 && static_cast<unsigned char>(bytes[n - 1]) <= 0x20)
        --n;
    return bytes.left(n);
}

QString RepairAccents(const QString& text) {
    // Runs of characters that Windows-1252 holds go through the code-page
    // repair; every other character passes unchanged.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype j = i;
        // Each character is probed on its own. A character the code page cannot hold comes back as
        // "?". A literal "?" encodes the same way, so it also ends a run and is copied through
        // unchanged.
        while (j < text.size() && toCp1252(text.mid(j, 1)) != "?" )
            ++j;
        if (j > i) {
            // Each run is encoded, repaired by ToAnsiText and decoded back to Unicode.
            out += fromCp1252(ToAnsiText(text.mid(i, j - i)));
            i = j;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

} // namespace kv::tags
