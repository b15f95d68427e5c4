#include "tags/formats/id3v2/Id3v2.h"

#include "platform/FileSystem.h"

#include "tags/core/FileEdit.h"

#include "tags/core/TagText.h"
#include "tags/formats/id3v1/ID3v1.h"
#include "tags/formats/id3v2/Id3v2Text.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <cstring>

namespace kv::tags {

using namespace id3v2;

namespace {

// The 29 frame slots, in order (index 0 = slot 1).
constexpr std::array<const char*, 29> kSlots = {
    "TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM", "TCOM", "TENC", "TCOP",
    "TLAN", "TDRC", "TPE2", "TIT1", "TOAL", "TSIZ", "TDRA", "TDGR", "TDVA", "TDMD",
    "TDOC", "TDQA", "TBPM", "TDVO", "PCNT", "USLT", "MEMO", "TPOS", "POPM"};
enum Slot {
    sTIT2, sTPE1, sTALB, sTRCK, sTYER, sTCON, sCOMM, sTCOM, sTENC, sTCOP,
    sTLAN, sTDRC, sTPE2, sTIT1, sTOAL, sTSIZ, sTDRA, sTDGR, sTDVA, sTDMD,
    sTDOC, sTDQA, sTBPM, sTDVO, sPCNT, sUSLT, sMEMO, sTPOS, sPOPM, kSlotCount};

// Frames that are also shown as Extra lines.
constexpr std::array<const char*, 11> kExtraList = {"COMM", "TENC", "TCOP", "TLAN", "TSIZ", "TBPM",
                                                    "PCNT", "MEMO", "POPM", "TIT1", "TOAL"};

// The TXXX descriptions the program manages.
constexpr std::array<const char*, 7> kManagedTxxx = {
    "ALBUM ARTIST",          "ALBUM RATING",          "RATING",
    "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN",
    "REPLAYGAIN_ALBUM_GAIN"};

// The slot ids as numbers (FrameKey), in slot order, and the v2.2 ones.
const std::array<FrameKeyType, kSlotCount>& slotKeys() {
    static const auto keys = [] {
        std::array<FrameKeyType, kSlotCount> k{};
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = FrameKey(kSlots[i], 4);
        return k;
    }();
    return keys;
}

int slotOf(FrameKeyType key) {
    const auto& keys = slotKeys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return int(i);
    return -1;
}

int slotOf(const QByteArray& id) { return slotOf(FrameKey(id)); }

bool inExtraList(FrameKeyType key) {
    for (const char* e : kExtraList)
        if (key == FrameKey(e, 4))
            return true;
    return false;
}

bool inExtraList(const QByteArray& id) { return inExtraList(FrameKey(id)); }

bool isManagedTxxx(const QString& desc) {
    for (const char* m : kManagedTxxx)
        if (desc.compare(QLatin1String(m), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Slot text: first byte the encoding, the rest decoded up to the first NUL, trimmed.
QString slotText(const QByteArray& content) {
    if (content.isEmpty())
        return {};
    const Id3v2Encoding enc = toEncoding(std::uint8_t(content[0]));
    // A view of the bytes after the encoding (`content` outlives it).
    const QByteArray b = QByteArray::fromRawData(content.constData() + 1, content.size() - 1);
    const qsizetype end = findTerminator(enc, b, 0);
    return decode(enc, b.constData(), end < 0 ? b.size() : end).trimmed();
}

int toInt(const QString& s) {
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

std::uint32_t clampHex(double v) {
    if (!std::isfinite(v) || v < 0)
        return 0;
    if (v > 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(std::llround(v));
}

bool allDigits(QStringView s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The genre name of an ID3v1 genre number given as text ("13", "013"),
// empty when the text is no number of the table.
QString genreOfNumber(QStringView s) {
    if (!allDigits(s) || s.size() > 3)
        return {};
    return TID3v1::GenreNameOf(s.toInt());
}

// The genres one TCON value names: a bare number of the genre table ("13",
// as v2.4 writers store it) gives its name; references in parentheses at the
// front ("(13)", "(4)(13)", "(RX)", "(CR)") give their names unless a text
// follows them, which refines them and is the genre ("(17)Rock" is Rock;
// "((" starts a text that begins with a parenthesis). Anything else, a
// number outside the table included, is the genre as it stands.
QStringList genresOfValue(const QString& value) {
    const QString v = value.trimmed();
    if (v.isEmpty())
        return {};
    if (const QString name = genreOfNumber(v); !name.isEmpty())
        return {name};
    QStringList refs;
    QStringView rest(v);
    while (rest.startsWith(u'(') && !rest.startsWith(u"((")) {
        const qsizetype close = rest.indexOf(u')');
        if (close < 0)
            break;
        const QStringView ref = rest.mid(1, close - 1);
        const QString name = ref == u"RX"   ? QStringLiteral("Remix")
                             : ref == u"CR" ? QStringLiteral("Cover")
                                            : genreOfNumber(ref);
        if (name.isEmpty())
            break; // not a reference: the text is the genre
        refs.append(name);
        rest = rest.mid(close + 1);
    }
    if (rest.startsWith(u"(("))
        rest = rest.mid(1);
    const QString refinement = rest.trimmed().toString();
    if (!refinement.isEmpty())
        return {refinement};
    return refs;
}

// The genre of a TCON frame's values: the genres each names, in order and
// without repeats, joined by " / ".
QString GenreFromValues(const QStringList& values) {
    QStringList all;
    for (const QString& value : values)
        for (const QString& g : genresOfValue(value))
            if (!all.contains(g))
                all.append(g);
    return all.join(QStringLiteral(" / "));
}

// The date a file holds, for a save that keeps the year `year`.
struct FileDate {
    QString full;                  // "yyyy-MM-dd[THH:mm]" when it is more than the year; else empty
    QString ddmm, hhmm;            // the same as TDAT and TIME texts, when `full` came from TDRC
    bool mergedDateFrames = false; // `full` was built from TYER, TDAT and TIME
};

FileDate fileDate(const QString& tdrc, const QString& tyer, const QString& tdat, const QString& time,
                  const QString& year) {
    FileDate d;
    if (year.size() != 4 || !allDigits(year))
        return d;
    // TYER with TDAT ("DDMM") and TIME ("HHMM").
    if (tyer == year && tdat.size() == 4 && allDigits(tdat)) {
        d.full = year + u'-' + tdat.mid(2, 2) + u'-' + tdat.left(2);
        if (time.size() == 4 && allDigits(time))
            d.full += u'T' + time.left(2) + u':' + time.mid(2, 2);
        d.mergedDateFrames = true;
        return d;
    }
    // A v2.4 timestamp of the same year.
    static const QRegularExpression stamp(
        QStringLiteral(R"(^(\d{4})(-(\d{2})(-(\d{2})(T(\d{2})(:(\d{2})(:\d{2})?)?)?)?)?$)"));
    const QRegularExpressionMatch m = stamp.match(tdrc);
    if (!m.hasMatch() || m.captured(1) != year || tdrc.size() == 4)
        return d;
    d.full = tdrc;
    if (!m.captured(5).isEmpty())
        d.ddmm = m.captured(5) + m.captured(3);
    if (!m.captured(9).isEmpty())
        d.hhmm = m.captured(7) + m.captured(9);
    return d;
}

QString hex8(std::uint32_t v) { return QStringLiteral(" %1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace

TID3v2::TID3v2() = default;

void TID3v2::Reset() {
    // Every field back to its initial value; the write options stay.
    TID3v2 fresh;
    fresh.Id3v2Version = Id3v2Version;
    fresh.RemovePictures = RemovePictures;
    fresh.CleanTags = CleanTags;
    fresh.RewriteTag = RewriteTag;
    *this = std::move(fresh);
}

bool TID3v2::ReadTag(const QString& fileName) {
    Reset();
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    ReadTag(
        [&f](std::int64_t offset, std::int64_t length) -> QByteArray {
            if (offset < 0 || length <= 0 || !f.seek(offset))
                return {};
            return f.read(length);
        },
        f.size());
    return true;
}

void TID3v2::ReadFromHead(const QByteArray& head, std::int64_t fileSize) {
    ReadTag(blockReader(head), fileSize);
}

void TID3v2::ReadTag(const ReadAt& readAt, std::int64_t fileSize) {
    const Id3v2Header h = ParseId3v2Header(readAt(0, 10), fileSize);
    ReadRegion(h, h.Present && h.Version >= 2 && h.Version <= 4 ? readAt(0, h.Size) : QByteArray());
}

void TID3v2::ReadRegion(const Id3v2Header& h, const QByteArray& region, Id3v2FrameList* keep) {
    Reset();
    if (keep)
        keep->clear();
    if (!h.Present)
        return;
    m_exists = true;
    m_version = h.Version;
    m_size = h.Size;
    if (h.Version < 2 || h.Version > 4)
        return;
    if (region.size() != h.Size)
        return;
    Id3v2FrameList frames = ParseId3v2Frames(region, h);
    // A v2.2 tag reads as the frames a save turns it into, so a file reads
    // the same before and after.
    if (h.Version == 2)
        frames = ConvertV22Frames(std::move(frames));

    std::array<QString, kSlotCount> slotValues;
    std::array<bool, kSlotCount> filled{};
    QString txxxAlbumArtist, txxxAlbumRating, txxxRating;
    QString rgTrackGain, rgAlbumGain, rgTrackPeak, rgAlbumPeak;
    bool hasTrackGain = false, hasAlbumGain = false, hasTrackPeak = false, hasAlbumPeak = false;
    bool commentSet = false;
    QStringList genreValues; // every value of the first TCON
    int playCounterBinary = -1;

    for (const auto& fr : frames) {
        const QByteArray& id = fr->ID;
        const FrameKeyType key = FrameKey(id);
        if (id.startsWith('W'))
            m_hasWeblinks = true;
        if (key == FrameKey("APIC")) {
            ++m_pictureCount;
            continue;
        }
        if (key == FrameKey("NCON") || fr->IsOpaque())
            continue;
        const QByteArray content = fr->Content();
        // The slot text: a text frame's first value as its own parse decoded
        // it (the same bytes slotText decodes), else decoded here.
        const TTxxxTag* text = fr->Parsed ? fr->AsText() : nullptr;
        const auto frameText = [&] { return text ? text->Text.trimmed() : slotText(content); };
        const int slot = slotOf(key);
        if (slot >= 0 && !filled[std::size_t(slot)]) {
            filled[std::size_t(slot)] = true;
            slotValues[std::size_t(slot)] = frameText();
            if (slot == sTCON)
                genreValues = text ? text->Values : QStringList{slotValues[std::size_t(slot)]};
        }
        if (key == FrameKey("PCNT") && content.size() >= 4 && playCounterBinary < 0) {
            // The standard's counter is a big-endian number of at least 4 bytes.
            quint64 v = 0;
            for (char c : content.right(std::min<qsizetype>(content.size(), 8)))
                v = (v << 8) | std::uint8_t(c);
            playCounterBinary = v > 0x7FFFFFFF ? 0x7FFFFFFF : int(v);
        }

        if (key == FrameKey("COMM")) {
            auto* c = static_cast<TCOMMTag*>(fr.get());
            if (!c->Parsed)
                continue;
            if (c->Desc == QLatin1String("iTunNORM")) {
                const QStringList parts = c->Text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (parts.size() == 10) {
                    std::array<quint64, 10> v{};
                    for (int i = 0; i < 10; ++i)
                        v[std::size_t(i)] = parts[i].toULongLong(nullptr, 16);
                    m_gainSource = QStringLiteral("iTunNORM");
                    m_trackPeak = QString::number(double(v[6]) / 32767.0, 'f', 6);
                    m_albumPeak = QString::number(double(v[7]) / 32767.0, 'f', 6);
                    if (v[0] > 0)
                        m_trackGain = int(std::lround(std::log10(double(v[0]) / 1000.0) * -10.0 * 100.0));
                    if (v[1] > 0)
                        m_albumGain = int(std::lround(std::log10(double(v[1]) / 1000.0) * -10.0 * 100.0));
                }
            } else if (!c->Desc.isEmpty()) {
                m_extra.append(QStringLiteral("COMM|") + c->Desc + QLatin1Char('|') + c->Text);
            } else if (!commentSet) {
                m_comment = c->Text.trimmed();
                commentSet = !m_comment.isEmpty();
            }
            continue;
        }
        if (key == FrameKey("TXXX")) {
            auto* t = static_cast<TWXXXTag*>(fr.get());
            if (!t->Parsed)
                continue;
            const QString d = t->Desc.trimmed();
            const QString value = t->Value.trimmed();
            auto is = [&](const char* name) { return d.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
            if (is("REPLAYGAIN_TRACK_GAIN")) {
                rgTrackGain = value;
                hasTrackGain = true;
            } else if (is("REPLAYGAIN_ALBUM_GAIN")) {
                rgAlbumGain = value;
                hasAlbumGain = true;
            } else if (is("REPLAYGAIN_TRACK_PEAK")) {
                rgTrackPeak = value;
                hasTrackPeak = true;
            } else if (is("REPLAYGAIN_ALBUM_PEAK")) {
                rgAlbumPeak = value;
                hasAlbumPeak = true;
            } else if (is("ALBUM ARTIST")) {
                txxxAlbumArtist = value;
            } else if (is("ALBUM RATING")) {
                txxxAlbumRating = value;
            } else if (is("RATING")) {
                txxxRating = value;
            } else {
                m_extra.append(QStringLiteral("TXXX|") + t->Desc + QLatin1Char('|') + t->Value);
            }
            continue;
        }
        if (key == FrameKey("WXXX")) {
            auto* w = static_cast<TWXXXTag*>(fr.get());
            if (w->Parsed)
                m_extra.append(QString::fromLatin1(id) + QLatin1Char('|') + fr->ShortName() + QLatin1Char('|') +
                               w->Value);
            continue;
        }
        if (id.startsWith('W')) {
            if (fr->Parsed)
                m_extra.append(QString::fromLatin1(id) + QLatin1Char('|') + fr->ShortName() + QLatin1Char('|') +
                               static_cast<TWURLTag*>(fr.get())->Url);
            continue;
        }
        if (key == FrameKey("PRIV")) {
            if (fr->Parsed)
                m_extra.append(QStringLiteral("PRIV|") + static_cast<TPRIVTag*>(fr.get())->Owner +
                               QStringLiteral("|Application data..."));
            continue;
        }
        if (key == FrameKey("USLT")) {
            auto* u = static_cast<TCOMMTag*>(fr.get());
            if (u->Parsed && m_lyrics.isEmpty()) {
                m_lyrics = u->Text.trimmed();
                m_hasLyrics = !m_lyrics.isEmpty();
            }
            continue;
        }
        if (key == FrameKey("MEMO"))
            m_hasMemo = true;
        if (slot < 0 || inExtraList(key))
            m_extra.append(QString::fromLatin1(id) + QLatin1Char('|') + fr->ShortName() + QLatin1Char('|') +
                           frameText());
    }

    // From slotValues to fields.
    const auto S = [&](int s) -> const QString& { return slotValues[std::size_t(s)]; };
    m_title = !S(sTIT2).isEmpty() ? S(sTIT2) : S(sTIT1);
    m_album = !S(sTALB).isEmpty() ? S(sTALB) : S(sTOAL);
    m_composer = S(sTCOM);
    m_band = S(sTPE2);
    m_encoder = S(sTENC);
    m_copyright = S(sTCOP);
    m_language = S(sTLAN);
    // The composer is a field of its own, never the album artist.
    m_albumArtist = !txxxAlbumArtist.isEmpty() ? txxxAlbumArtist : m_band;
    m_compilation = TextToBool(S(sTDVA));
    if (m_compilation && m_albumArtist.isEmpty())
        m_albumArtist = QStringLiteral("Various Artists");
    m_artist = !S(sTPE1).isEmpty() ? S(sTPE1) : m_albumArtist;
    m_year = !S(sTYER).isEmpty() ? S(sTYER) : S(sTDRC).left(4);
    m_genre = GenreFromValues(genreValues);
    m_track = NormaliseNumber(S(sTRCK));
    m_tracks = NormaliseTotal(S(sTRCK));
    m_disc = NormaliseNumber(S(sTPOS));
    m_discs = NormaliseTotal(S(sTPOS));
    m_group = S(sTDGR);
    m_mood = S(sTDMD);
    m_memo = S(sMEMO);
    m_tempo = leadingNumber(S(sTBPM));
    m_playCounter = leadingNumber(S(sPCNT));
    if (m_playCounter == 0 && playCounterBinary > 0)
        m_playCounter = playCounterBinary;
    m_albumRating = toInt(S(sTDRA));
    if (m_albumRating == 0)
        m_albumRating = toInt(txxxAlbumRating);
    if (m_albumRating == 0)
        m_albumRating = toInt(NormaliseTotal(S(sPOPM)));
    m_rating = toInt(txxxRating);
    if (m_rating == 0)
        m_rating = toInt(NormaliseNumber(S(sPOPM)));
    if (hasTrackGain)
        m_trackGain = ParseGain(rgTrackGain);
    if (hasAlbumGain)
        m_albumGain = ParseGain(rgAlbumGain);
    if (hasTrackPeak)
        m_trackPeak = rgTrackPeak;
    if (hasAlbumPeak)
        m_albumPeak = rgAlbumPeak;
    m_hasComment = !m_comment.trimmed().isEmpty();
    if (keep)
        *keep = std::move(frames);
}

void TID3v2::ToRecord(TTAGRec& rec) const {
    rec.Title = m_title;
    rec.Artist = m_artist;
    rec.AlbumArtist = m_albumArtist;
    rec.Album = m_album;
    rec.Year = m_year;
    rec.Genre = m_genre;
    rec.Comment = m_comment;
    rec.Track = m_track;
    rec.Tracks = m_tracks;
    rec.Disc = m_disc;
    rec.Discs = m_discs;
    rec.Group = m_group;
    rec.Mood = m_mood;
    rec.Memo = m_memo;
    rec.Lyrics = m_lyrics;
    rec.Rating = m_rating;
    rec.AlbumRating = m_albumRating;
    rec.Tempo = m_tempo;
    rec.Played = m_playCounter;
    rec.TrackGain = m_trackGain;
    rec.AlbumGain = m_albumGain;
    rec.TrackPeak = m_trackPeak;
    rec.AlbumPeak = m_albumPeak;
    rec.HasWeblinks = m_hasWeblinks;
    rec.HasLyrics = m_hasLyrics;
    rec.HasMemo = m_hasMemo;
    rec.HasComment = m_hasComment;
    rec.HasArt = m_pictureCount > 0;
    rec.TagVersion = QStringLiteral("v2.%1").arg(m_version);
    if (!rec.Extra)
        rec.Extra = std::make_shared<QStringList>();
    *rec.Extra = m_extra;
}

void TID3v2::FromRecord(const TTAGRec& rec) {
    SetTitle(rec.Title);
    SetArtist(rec.Artist);
    SetAlbum(rec.Album);
    SetAlbumArtist(rec.AlbumArtist);
    SetComment(rec.Comment);
    SetYear(rec.Year);
    SetGenre(rec.Genre);
    SetGroup(rec.Group);
    SetMood(rec.Mood);
    SetTempo(rec.Tempo);
    SetMemo(rec.Memo);
    SetLyrics(rec.Lyrics);
    SetRating(rec.Rating);
    SetAlbumRating(rec.AlbumRating);
    SetTrackGain(rec.TrackGain);
    SetAlbumGain(rec.AlbumGain);
    SetTrackPeak(rec.TrackPeak);
    SetAlbumPeak(rec.AlbumPeak);
    SetTrack(rec.Track);
    SetTracks(rec.Tracks);
    SetDisc(rec.Disc);
    SetDiscs(rec.Discs);
}

bool TID3v2::WriteTag(const QString& fileName) {
    // 2. The file's frames.
    TID3v2Class tag;
    if (!tag.Load(fileName))
        throw EID3LibException(QStringLiteral("Can not read file %1!").arg(fileName));
    applyFields(tag);
    applyAdded(tag);
    return tag.SaveTag();
}

bool TID3v2::WriteTag(TagFileEdit& file, Id3v2FrameList* parsed) {
    TID3v2Class tag;
    tag.Load(file.reader(), file.size(), file.fileName(), parsed);
    applyFields(tag);
    applyAdded(tag);
    return tag.SaveTag(file);
}

void TID3v2::SetUserText(const QString& description, const QString& value) {
    if (!value.trimmed().isEmpty())
        m_added.append({QByteArrayLiteral("TXXX"), description, value.trimmed(), {}, {}, 0});
}

void TID3v2::SetTextFrame(const QByteArray& id, const QString& value) {
    if (id.size() == 4 && id.startsWith('T') && id != "TXXX" && !value.trimmed().isEmpty())
        m_added.append({id, {}, value.trimmed(), {}, {}, 0});
}

void TID3v2::SetUniqueFileId(const QByteArray& owner, const QByteArray& identifier) {
    // The standard allows up to 64 bytes of identifier.
    if (!owner.isEmpty() && !identifier.isEmpty() && identifier.size() <= 64)
        m_added.append({QByteArrayLiteral("UFID"), {}, {}, owner + '\0' + identifier, {}, 0});
}

void TID3v2::AddPicture(const QByteArray& data, const QString& mime, int pictureType, const QString& description) {
    if (!data.isEmpty())
        m_added.append({QByteArrayLiteral("APIC"), description, {}, data, mime, pictureType});
}

void TID3v2::applyAdded(TID3v2Class& tag) const {
    const auto present = [&tag](const auto& same) {
        for (int i = 0; i < tag.FrameCount(); ++i)
            if (TTag* f = tag.Frame(i); !f->Deleted && same(f))
                return true;
        return false;
    };
    for (const AddedFrame& a : m_added) {
        if (a.id == "TXXX") {
            const bool has = present([&](TTag* f) {
                auto* t = dynamic_cast<TWXXXTag*>(f);
                return f->ID == "TXXX" && t && t->Parsed && t->Desc.trimmed().compare(a.desc, Qt::CaseInsensitive) == 0;
            });
            if (has)
                continue;
            auto f = std::make_unique<TWXXXTag>(QByteArrayLiteral("TXXX"));
            f->Set(a.desc, a.text);
            tag.AddFrame(std::move(f));
        } else if (a.id == "UFID") {
            const QByteArray owner = a.data.left(a.data.indexOf('\0') + 1);
            if (present([&](TTag* f) { return f->ID == "UFID" && f->Content().startsWith(owner); }))
                continue;
            auto f = CreateId3v2Frame(a.id);
            f->Raw = a.data;
            f->Changed = true;
            f->Parsed = true;
            tag.AddFrame(std::move(f));
        } else if (a.id == "APIC") {
            if (RemovePictures || present([](TTag* f) { return f->ID == "APIC"; }))
                continue;
            auto f = std::make_unique<TAPICTag>();
            f->SetMime(a.mime);
            f->SetPictureType(a.pictureType);
            f->SetDesc(a.desc);
            f->SetData(a.data);
            tag.AddFrame(std::move(f));
        } else {
            if (present([&](TTag* f) { return f->ID == a.id; }))
                continue;
            auto f = std::make_unique<TTxxxTag>(a.id);
            f->SetText(a.text);
            tag.AddFrame(std::move(f));
        }
    }
}

void TID3v2::applyFields(TID3v2Class& tag) {
    // 1. The band (TPE2) follows the album artist where the file had one. The
    // composer (TCOM) is the file's own and keeps its frame.
    if (!m_band.isEmpty())
        m_band = m_albumArtist;

    tag.SetVersion(Id3v2Version);
    const int version = tag.Version();

    // What the file holds before the frames are marked: the genre frame,
    // kept as it is while it reads as the genre to write (a list of genres
    // or a number stays what it was), and the date as precisely as the file
    // has it, kept while its year is the year to write.
    const auto textFrame = [&](const char* id) -> const TTxxxTag* {
        const TTag* f = tag.Frame(tag.FindFrame(QByteArray::fromRawData(id, 4)));
        return f && f->Parsed ? f->AsText() : nullptr;
    };
    const auto textOf = [&](const char* id) {
        const TTxxxTag* t = textFrame(id);
        return t ? t->Text.trimmed() : QString();
    };
    const TTxxxTag* oldGenre = textFrame("TCON");
    const bool keepGenre = oldGenre && !m_genre.isEmpty() && GenreFromValues(oldGenre->Values) == m_genre;
    const FileDate date = fileDate(textOf("TDRC"), textOf("TYER"), textOf("TDAT"), textOf("TIME"), m_year);
    const bool hadTdat = tag.FindFrame(QByteArrayLiteral("TDAT")) >= 0;
    const bool hadTime = tag.FindFrame(QByteArrayLiteral("TIME")) >= 0;
    // Text frames holding a list (v2.4: "A\0B"): the record has the first
    // value; the frame goes back as it is while that value is unchanged.
    constexpr std::array<const char*, 9> kListIds = {"TIT2", "TPE1", "TALB", "TPE2", "TENC",
                                                     "TCOP", "TLAN", "TDGR", "TDMD"};
    std::array<const TTxxxTag*, kListIds.size()> oldLists{};
    for (std::size_t i = 0; i < kListIds.size(); ++i)
        if (const TTxxxTag* t = textFrame(kListIds[i]); t && t->Values.size() > 1)
            oldLists[i] = t;

    // Every frame of the ids the steps below write or drop by id, marked in
    // one pass: the steps only add frames of other ids after their own, and
    // marking is the same in any order. Ratings of other players (POPM) are
    // theirs and stay.
    tag.DeleteFrames({"TIT2", "TPE1", "TALB", "TPE2", "TENC", "TCOP", "TLAN", "TYER", "TDRC", "TDGR", "TDMD",
                      "TBPM", "TPOS", "TRCK", "USLT", "MEMO", "TDRA", "TDDO", "TDQA", "TDVA", "TCON"});
    // v2.4 holds date and time in TDRC: TDAT and TIME merged into it go.
    if (version == 4 && date.mergedDateFrames)
        tag.DeleteFrames({"TDAT", "TIME"});
    // The file's own frame `old` again, with its bytes, at this place.
    auto addCopy = [&](const TTag* old) {
        auto copy = CreateId3v2Frame(old->ID);
        copy->ReadHeader(old->SourceVersion, old->Flags[0], old->Flags[1]);
        copy->ReadBody(old->Raw);
        tag.Frame(tag.AddFrame(std::move(copy)))->Changed = false;
    };
    // A text frame of `id` (its old frames marked above) unless the value is
    // blank; the old list frame while its first value is the value.
    auto setText = [&](const char* id, const QString& value) {
        const QString text = value.trimmed();
        for (std::size_t i = 0; i < kListIds.size(); ++i) {
            if (oldLists[i] && std::strcmp(kListIds[i], id) == 0 && !text.isEmpty() &&
                oldLists[i]->Text.trimmed() == text) {
                addCopy(oldLists[i]);
                return;
            }
        }
        if (!text.isEmpty()) {
            auto f = std::make_unique<TTxxxTag>(QByteArray::fromRawData(id, qsizetype(std::strlen(id))));
            f->SetText(text);
            tag.AddFrame(std::move(f));
        }
    };
    auto addTxxx = [&](const QString& desc, const QString& value) {
        auto f = std::make_unique<TWXXXTag>(QByteArrayLiteral("TXXX"));
        f->Set(desc, value);
        tag.AddFrame(std::move(f));
    };
    auto addComm = [&](const char* id, const QString& desc, const QString& text) {
        auto f = std::make_unique<TCOMMTag>(QByteArray::fromRawData(id, qsizetype(std::strlen(id))));
        f->Set("eng", desc, text);
        tag.AddFrame(std::move(f));
    };
    auto deleteWhere = [&](const auto& pred) {
        for (int i = 0; i < tag.FrameCount(); ++i)
            if (TTag* f = tag.Frame(i); !f->Deleted && pred(f))
                tag.DeleteFrame(i);
    };
    auto commDesc = [](TTag* f) -> QString {
        auto* c = dynamic_cast<TCOMMTag*>(f);
        return c && c->Parsed ? c->Desc : QString();
    };
    auto numberPair = [](const QString& a, const QString& b) {
        return b.isEmpty() ? a : a + QLatin1Char('/') + b;
    };

    // 3. Text frames.
    setText("TIT2", m_title);
    setText("TPE1", m_artist);
    setText("TALB", m_album);
    if (keepGenre && version == 3 && oldGenre->Values.size() > 1) {
        // A v2.4 list in v2.3, which has no lists: the numbers as references,
        // the other values as the text that refines them.
        QString refs;
        QStringList others;
        for (const QString& value : oldGenre->Values) {
            const QString v = value.trimmed();
            if (!genreOfNumber(v).isEmpty())
                refs += u'(' + QString::number(v.toInt()) + u')';
            else if (!v.isEmpty())
                others.append(v);
        }
        setText("TCON", refs + others.join(u'/'));
    } else if (keepGenre) {
        addCopy(oldGenre);
    } else {
        setText("TCON", m_genre);
    }
    setText("TPE2", m_band);
    setText("TENC", m_encoder);
    setText("TCOP", m_copyright);
    setText("TLAN", m_language);
    // TYER and TDRC both went above. v2.4: the file's full date while its
    // year is kept; v2.3: the year, with the day and time of a v2.4 date in
    // TDAT and TIME unless the file has those.
    if (version == 4) {
        setText("TDRC", date.full.isEmpty() ? m_year : date.full);
    } else {
        setText("TYER", m_year);
        if (!date.ddmm.isEmpty() && !hadTdat)
            setText("TDAT", date.ddmm);
        if (!date.hhmm.isEmpty() && !hadTime)
            setText("TIME", date.hhmm);
    }
    setText("TDGR", m_group);
    setText("TDMD", m_mood);
    // No tempo, no TBPM: a "0" frame would be a field the user never set.
    setText("TBPM", m_tempo != 0 ? QString::number(m_tempo) : QString());
    setText("TPOS", numberPair(m_disc, m_discs));
    setText("TRCK", numberPair(m_track, m_tracks));

    // 4. Lyrics and memo (the old USLT frames went above).
    if (!m_lyrics.isEmpty())
        addComm("USLT", QString(), m_lyrics);
    setText("MEMO", m_memo);

    // 5. Cleaning and pictures. The memo and tempo written above are fields
    // of the record, not leftovers: they stay.
    if (CleanTags) {
        deleteWhere([&](TTag* f) {
            if (f->ID == "USLT" || f->ID == "APIC" || f->ID == "MEMO" || f->ID == "TBPM")
                return false;
            if (f->ID == "POPM" || f->ID == "TXXX")
                return true;
            if (f->ID == "COMM" && !commDesc(f).isEmpty())
                return true;
            return slotOf(f->ID) < 0 || inExtraList(f->ID);
        });
    }
    if (RemovePictures)
        tag.DeleteFrames("APIC");

    // 6. Frames rebuilt from the record below, and old ratings (POPM, TDRA,
    // TDDO, TDQA and TDVA went above).
    deleteWhere([](TTag* f) {
        if (FrameKey(f->ID) != FrameKey("TXXX"))
            return false;
        auto* t = dynamic_cast<TWXXXTag*>(f);
        return t && t->Parsed && isManagedTxxx(t->Desc.trimmed());
    });

    // 7. The comment.
    deleteWhere([&](TTag* f) { return f->ID == "COMM" && f->Parsed && commDesc(f).isEmpty(); });
    if (!m_comment.isEmpty())
        addComm("COMM", QString(), m_comment);

    // 8. Album artist and ratings.
    if (!m_albumArtist.isEmpty())
        addTxxx(QStringLiteral("ALBUM ARTIST"), m_albumArtist);
    if (m_albumRating != 0)
        addTxxx(QStringLiteral("ALBUM RATING"), QString::number(m_albumRating));
    if (m_rating != 0)
        addTxxx(QStringLiteral("RATING"), QString::number(m_rating));

    // 9. Gains and peaks.
    if (m_gainSource == QLatin1String("iTunNORM")) {
        deleteWhere([&](TTag* f) { return f->ID == "COMM" && commDesc(f) == QLatin1String("iTunNORM"); });
        const double tg = std::pow(10.0, m_trackGain / -1000.0);
        const double ag = std::pow(10.0, m_albumGain / -1000.0);
        QString text;
        text += hex8(clampHex(tg * 1000.0));
        text += hex8(clampHex(ag * 1000.0));
        text += hex8(clampHex(tg * 2500.0));
        text += hex8(clampHex(ag * 2500.0));
        text += QStringLiteral(" 00024CA8 00024CA8");
        // Peaks are read as value / 32767; written with the same scale so a
        // peak does not creep upwards at every save.
        text += hex8(clampHex(QLocale::c().toDouble(m_trackPeak) * 32767.0));
        text += hex8(clampHex(QLocale::c().toDouble(m_albumPeak) * 32767.0));
        text += QStringLiteral(" 00024CA8 00024CA8");
        addComm("COMM", QStringLiteral("iTunNORM"), text);
    } else {
        if (!m_trackPeak.isEmpty())
            addTxxx(QStringLiteral("REPLAYGAIN_TRACK_PEAK"), m_trackPeak);
        if (!m_albumPeak.isEmpty())
            addTxxx(QStringLiteral("REPLAYGAIN_ALBUM_PEAK"), m_albumPeak);
        if (m_trackGain != 9999 && m_trackGain != 0)
            addTxxx(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), FormatGain(m_trackGain));
        if (m_albumGain != 9999 && m_albumGain != 0)
            addTxxx(QStringLiteral("REPLAYGAIN_ALBUM_GAIN"), FormatGain(m_albumGain));
    }

    // 10. Save (by the caller).
    tag.SetRealign(RewriteTag && CleanTags);
}

bool TID3v2::RemoveTag(const QString& fileName) {
    // Stacked tags: remove the first until the file starts with none. Each
    // pass must make the file shorter, so a file that resists ends the loop.
    qint64 lastSize = -1;
    for (;;) {
        const qint64 size = platform::fileSize(fileName);
        const Id3v2Header h = ReadId3v2Header(fileName);
        if (!h.Present)
            return !h.Damaged && !h.Oversized;
        if (lastSize >= 0 && size >= lastSize)
            return false;
        lastSize = size;
        TID3v2Class tag(fileName);
        tag.SetRemove(true);
        tag.SaveTag();
    }
}

bool TID3v2::RemoveTag(TagFileEdit& file) {
    // Stacked tags: each pass takes the first tag away.
    for (;;) {
        const Id3v2Header h = ParseId3v2Header(file.readAt(0, 10), file.size());
        if (!h.Present)
            return !h.Damaged && !h.Oversized;
        if (h.Size <= 0 || !file.replaceHead(h.Size, {}))
            return false;
    }
}

QList<TID3v2Dump> TID3v2::Dump(const QString& fileName) {
    QList<TID3v2Dump> out;
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return out;
    const qint64 fileSize = f.size();
    qint64 offset = 0;
    while (out.size() < 64 && offset + 10 <= fileSize && f.seek(offset)) {
        const Id3v2Header h = ParseId3v2Header(f.read(10), fileSize - offset);
        if (!h.Present)
            break;
        TID3v2Dump d;
        d.Version = h.Version;
        d.Revision = h.Revision;
        d.Flags = h.Flags;
        d.Offset = offset;
        d.Size = h.Size;
        if (!f.seek(offset))
            break;
        const QByteArray region = f.read(h.Size);
        if (region.size() != h.Size)
            break;
        for (const auto& fr : ParseId3v2Frames(region, h)) {
            TID3v2FrameInfo info;
            info.Id = QString::fromLatin1(fr->ID);
            info.Size = fr->Raw.size();
            info.Flags = std::uint16_t((fr->Flags[0] << 8) | fr->Flags[1]);
            info.Text = fr->IsOpaque() ? fr->TTag::DisplayText() : fr->DisplayText();
            d.Frames.append(info);
        }
        out.append(d);
        offset += h.Size;
    }
    return out;
}

} // namespace kv::tags
