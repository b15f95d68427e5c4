#include "tags/core/KRVLTag.h"

#include "app/AppContext.h"
#include "app/Utilities.h"
#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "tags/core/FileBlocks.h"
#include "tags/core/FileEdit.h"
#include "tags/core/TagText.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#if KV_HAVE_ID3V2
#include "tags/formats/id3v2/Id3v2.h"
#include "tags/formats/id3v2/Id3v2Class.h"
#endif
#if KV_HAVE_STREAMS
#include "tags/streams/StreamReaders.h"
#endif
#if KV_HAVE_VORBIS
#include "tags/formats/vorbis/FLACfile.h"
#include "tags/formats/vorbis/OggVorbis.h"
#endif

#if KV_HAVE_MP4
#include "tags/formats/mp4/Mp4File.h"
#endif
#if KV_HAVE_ASF
#include "tags/formats/asf/WMAfile.h"
#endif

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <functional>
#include <span>

#include <sys/stat.h>

namespace kv::tags {

namespace {

// The switch positions of one multi-tag format.
struct Switches {
    int id3v2, second, id3v1, remove;
};

Switches switchesOf(TKRVLTag::Kind kind) {
    using K = TKRVLTag::Kind;
    switch (kind) {
    case K::Ape:
        return {TKRVLTag::APE_ID3v2, TKRVLTag::APE_APETag, TKRVLTag::APE_ID3v1, TKRVLTag::APE_Delete};
    case K::Flac:
        return {TKRVLTag::FLA_ID3v2, TKRVLTag::FLA_FLATag, TKRVLTag::FLA_ID3v1, TKRVLTag::FLA_Delete};
    case K::Ogg:
        return {TKRVLTag::OGG_ID3v2, TKRVLTag::OGG_OGGTag, TKRVLTag::OGG_ID3v1, TKRVLTag::OGG_Delete};
    default:
        return {TKRVLTag::MP3_ID3v2, TKRVLTag::MP3_APETag, TKRVLTag::MP3_ID3v1, TKRVLTag::MP3_Delete};
    }
}

// The letter after "v1." / "v2." telling where an ID3 tag was found.
QString formatLetter(TKRVLTag::Kind kind) {
    using K = TKRVLTag::Kind;
    switch (kind) {
    case K::Ape:
        return QStringLiteral("A");
    case K::Flac:
        return QStringLiteral("F");
    case K::Ogg:
        return QStringLiteral("O");
    default:
        return {};
    }
}

void fillFromID3v1(const TID3v1& v1, TTAGRec& rec) {
    const auto fill = [](QString& field, const QString& value) {
        if (field.trimmed().isEmpty() && !value.trimmed().isEmpty())
            field = value;
    };
    fill(rec.Title, v1.Title());
    fill(rec.Artist, v1.Artist());
    fill(rec.Album, v1.Album());
    fill(rec.Year, v1.Year());
    fill(rec.Track, v1.Track());
    fill(rec.Comment, v1.Comment());
    if (rec.Genre.trimmed().isEmpty())
        rec.Genre = v1.GenreName();
    rec.HasComment = !rec.Comment.trimmed().isEmpty();
}

void fromID3v1(const TID3v1& v1, TTAGRec& rec, TKRVLTag::Kind kind) {
    rec.Artist = v1.Artist();
    rec.Album = v1.Album();
    rec.Title = v1.Title();
    rec.Track = v1.Track();
    rec.Year = v1.Year();
    rec.Genre = v1.GenreName();
    rec.Comment = v1.Comment();
    rec.HasComment = !rec.Comment.trimmed().isEmpty();
    rec.Lyrics = v1.Lyrics();
    rec.HasLyrics = v1.HasLyrics();
    rec.Extra->clear();
    const QString letter = formatLetter(kind);
    rec.TagVersion = QStringLiteral("v1.") + (letter.isEmpty() ? QStringLiteral("1") : letter);
}

void fromAPE(const TAPETag& ape, TTAGRec& rec) {
    rec.Title = ape.Title;
    rec.Artist = ape.Artist;
    rec.AlbumArtist = ape.AlbumArtist;
    rec.Album = ape.Album;
    rec.Track = ape.Track;
    rec.Tracks = ape.Tracks;
    rec.Disc = ape.Disc;
    rec.Discs = ape.Discs;
    rec.Year = ape.Year;
    rec.Genre = ape.Genre;
    rec.Comment = ape.Comment;
    rec.Group = ape.Group;
    rec.Mood = ape.Mood;
    rec.Occasion = ape.Occasion;
    rec.Lyrics = ape.Lyrics;
    rec.Memo = ape.Memo;
    rec.Rating = ape.Rating;
    rec.AlbumRating = ape.AlbumRating;
    rec.Tempo = static_cast<std::int32_t>(ape.Tempo);
    rec.Played = static_cast<std::int32_t>(ape.Played);
    rec.TrackGain = ape.TrackGain;
    rec.AlbumGain = ape.AlbumGain;
    rec.TrackPeak = ape.TrackPeak;
    rec.AlbumPeak = ape.AlbumPeak;
    rec.HasComment = !ape.Comment.trimmed().isEmpty();
    rec.HasLyrics = ape.HasLyrics;
    rec.HasMemo = ape.HasMemo;
    rec.HasWeblinks = ape.HasWeblinks;
    rec.HasArt = ape.HasArt;
    *rec.Extra = ape.Extra;
    rec.TagVersion = QStringLiteral("vApe");
}

void toAPE(const TTAGRec& rec, TAPETag& ape, bool removePictures) {
    ape.SetTitle(rec.Title);
    ape.SetArtist(rec.Artist);
    ape.SetAlbumArtist(rec.AlbumArtist);
    ape.SetAlbum(rec.Album);
    ape.SetTrack(rec.Track);
    ape.SetTracks(rec.Tracks);
    ape.SetDisc(rec.Disc);
    ape.SetDiscs(rec.Discs);
    ape.SetYear(rec.Year);
    ape.SetGenre(rec.Genre);
    ape.SetComment(rec.Comment);
    ape.SetGroup(rec.Group);
    ape.SetMood(rec.Mood);
    ape.SetOccasion(rec.Occasion);
    ape.SetLyrics(rec.Lyrics);
    ape.SetMemo(rec.Memo);
    ape.SetRating(rec.Rating);
    ape.SetAlbumRating(rec.AlbumRating);
    ape.SetTempo(rec.Tempo);
    ape.SetTrackGain(rec.TrackGain);
    ape.SetAlbumGain(rec.AlbumGain);
    ape.SetTrackPeak(rec.TrackPeak);
    ape.SetAlbumPeak(rec.AlbumPeak);
    if (removePictures) {
        QStringList pictures;
        for (const TAPEItem& it : ape.Items())
            if (it.isBinary() && it.key.trimmed().toLower().startsWith("cover art"))
                pictures << QString::fromLatin1(it.key.trimmed());
        for (const QString& key : pictures)
            ape.SetItem(key, QString());
    }
}

// The file's bytes through the blocks read at the open (what they do not
// hold is read from the file).
std::function<QByteArray(std::int64_t, std::int64_t)> blockReader(const TagFileBlocks& blocks) {
    return [&blocks](std::int64_t offset, std::int64_t length) { return blocks.readAt(offset, length); };
}

// The same as views of the blocks' bytes (TagFileBlocks::viewAt), for the
// readers that copy what they keep and read nothing after they return: the
// ID3v1, APE and ID3v2 readers.
std::function<QByteArray(std::int64_t, std::int64_t)> blockViewer(const TagFileBlocks& blocks) {
    return [&blocks](std::int64_t offset, std::int64_t length) { return blocks.viewAt(offset, length); };
}

// The ID3v1 tag, from the blocks when given, else from the file.
void loadID3v1(TID3v1& v1, const QString& fileName, const TagFileBlocks* blocks) {
    if (blocks)
        v1.LoadFrom(blockViewer(*blocks), blocks->size());
    else
        v1.Load(fileName);
}

// Whether an APE tag was read (and exists).
bool loadAPE(TAPETag& ape, const QString& fileName, const TagFileBlocks* blocks) {
    if (!blocks)
        return ape.ReadTag(fileName) && ape.Exists();
    ape.ReadFrom(blockViewer(*blocks), blocks->size());
    return ape.Exists();
}

#if KV_HAVE_ID3V2
// The last ID3v2 tag this thread read through a reader, with what it was
// read from. A save reads its file's tag to show the record and reads it
// again to write it; the second read takes the first one's result (and
// spends the memo) when the name, the file's size and every byte of the tag
// are the same, and the writer then takes the frames parsed from those
// bytes instead of parsing them again. Tags larger than the limit are not
// kept.
struct Id3v2Memo {
    static constexpr qsizetype Limit = 1024 * 1024;
    QString fileName;
    std::int64_t fileSize = -1;
    QByteArray region;
    TID3v2 tag;
    Id3v2FrameList frames; // until a writer takes them
};
thread_local Id3v2Memo t_lastId3v2;

// `frames`, when given, receives the frames parsed from the tag just read
// (empty when there are none to hand over). `read` may hand out views
// (blockViewer): nothing read is kept without a copy. `remember`: the read
// of a save, which its writer reads again.
void readId3v2(TID3v2& v2, const QString& fileName, const ReadAt& read, std::int64_t fileSize,
               Id3v2FrameList* frames = nullptr, bool remember = false) {
    if (frames)
        frames->clear();
    const Id3v2Header h = ParseId3v2Header(read(0, 10), fileSize);
    if (!h.Present || h.Size <= 0 || h.Size > Id3v2Memo::Limit || fileName.isEmpty()) {
        v2.ReadTag(read, fileSize);
        return;
    }
    Id3v2Memo& memo = t_lastId3v2;
    const QByteArray region = read(0, h.Size);
    // The cheap checks first: the bytes are compared only for the same file.
    if (memo.fileSize == fileSize && memo.fileName == fileName && memo.region == region) {
        // The read a save's writer makes: the memo's values go to it and the
        // memo is spent (the file is read again after the write anyway).
        v2 = std::move(memo.tag);
        memo.fileSize = -1;
        memo.fileName.clear();
        memo.region.clear();
        if (frames)
            *frames = std::move(memo.frames);
        memo.frames.clear();
        return;
    }
    if (!remember) {
        v2.ReadRegion(h, region, frames);
        return;
    }
    v2.ReadRegion(h, region, &memo.frames);
    memo.fileName = fileName;
    memo.fileSize = fileSize;
    memo.region = QByteArray(region.constData(), region.size()); // a copy of its own
    memo.tag = v2;
    if (frames) {
        *frames = std::move(memo.frames);
        memo.frames.clear();
    }
}

bool loadID3v2(TID3v2& v2, const QString& fileName, const TagFileBlocks* blocks, bool remember) {
    if (!blocks)
        return v2.ReadTag(fileName) && v2.Exists();
    readId3v2(v2, fileName, blockViewer(*blocks), blocks->size(), nullptr, remember);
    return v2.Exists();
}
#endif

#if KV_HAVE_STREAMS
// A stream reader over the blocks when given, else over the file by name.
template <typename Reader>
bool loadStream(Reader& reader, const QString& fileName, const TagFileBlocks* blocks) {
    if (!blocks)
        return reader.Load(fileName);
    const QByteArray& head = blocks->head();
    const QByteArray& tail = blocks->tail();
    BlockSource src(std::as_bytes(std::span(head.constData(), static_cast<std::size_t>(head.size()))),
                    static_cast<std::uint64_t>(blocks->tailOffset()),
                    std::as_bytes(std::span(tail.constData(), static_cast<std::size_t>(tail.size()))),
                    static_cast<std::uint64_t>(blocks->size()),
                    [blocks](std::uint64_t offset, void* out, std::size_t n) {
                        return blocks->readInto(static_cast<std::int64_t>(offset), out, n);
                    });
    return reader.Load(src);
}
#endif

void toID3v1(const TTAGRec& rec, TID3v1& v1) {
    v1.SetArtist(rec.Artist);
    v1.SetAlbum(rec.Album);
    v1.SetTitle(rec.Title);
    v1.SetTrack(rec.Track);
    v1.SetComment(rec.Comment);
    v1.SetYear(rec.Year);
    v1.SetGenreName(rec.Genre);
    v1.SetLyrics(rec.Lyrics);
}


// ---- Values a save carries from a tag it removes into the tag that stays.

// The values no record field stands for that other taggers map between the
// tag kinds, by their Vorbis comment name: the APEv2 key, the ID3v2 text
// frame (and its ID3v2.2 id) or else the TXXX description.
struct CarryName {
    const char* name;
    const char* ape;
    const char* frame;
    const char* v22;
    const char* txxx;
};
constexpr CarryName kCarryNames[] = {
    {"COMPOSER", "Composer", "TCOM", "TCM", nullptr},
    {"LYRICIST", "Lyricist", "TEXT", "TXT", nullptr},
    {"CONDUCTOR", "Conductor", "TPE3", "TP3", nullptr},
    {"REMIXER", "MixArtist", "TPE4", "TP4", nullptr},
    {"LABEL", "Label", "TPUB", "TPB", nullptr},
    {"ISRC", "ISRC", "TSRC", "TRC", nullptr},
    {"COPYRIGHT", "Copyright", "TCOP", "TCR", nullptr},
    {"ENCODEDBY", "EncodedBy", "TENC", "TEN", nullptr},
    {"LANGUAGE", "Language", "TLAN", "TLA", nullptr},
    {"MEDIA", "Media", "TMED", "TMT", nullptr},
    {"SUBTITLE", "Subtitle", "TIT3", "TT3", nullptr},
    {"DISCSUBTITLE", "DiscSubtitle", "TSST", nullptr, nullptr},
    {"ALBUMSORT", "ALBUMSORT", "TSOA", nullptr, nullptr},
    {"ARTISTSORT", "ARTISTSORT", "TSOP", nullptr, nullptr},
    {"TITLESORT", "TITLESORT", "TSOT", nullptr, nullptr},
    {"ALBUMARTISTSORT", "ALBUMARTISTSORT", "TSO2", nullptr, nullptr},
    {"COMPOSERSORT", "COMPOSERSORT", "TSOC", nullptr, nullptr},
    {"COMPILATION", "Compilation", "TCMP", "TCP", nullptr},
    {"MUSICBRAINZ_TRACKID", "MUSICBRAINZ_TRACKID", nullptr, nullptr, nullptr}, // UFID
    {"MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ARTISTID", nullptr, nullptr, "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_ALBUMID", nullptr, nullptr, "MusicBrainz Album Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_ALBUMARTISTID", nullptr, nullptr, "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_RELEASEGROUPID", nullptr, nullptr, "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_RELEASETRACKID", nullptr, nullptr, "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_WORKID", "MUSICBRAINZ_WORKID", nullptr, nullptr, "MusicBrainz Work Id"},
    {"MUSICBRAINZ_DISCID", "MUSICBRAINZ_DISCID", nullptr, nullptr, "MusicBrainz Disc Id"},
    {"MUSICBRAINZ_ALBUMSTATUS", "MUSICBRAINZ_ALBUMSTATUS", nullptr, nullptr, "MusicBrainz Album Status"},
    {"MUSICBRAINZ_ALBUMTYPE", "MUSICBRAINZ_ALBUMTYPE", nullptr, nullptr, "MusicBrainz Album Type"},
    {"RELEASECOUNTRY", "RELEASECOUNTRY", nullptr, nullptr, "MusicBrainz Album Release Country"},
    {"MUSICBRAINZ_TRMID", "MUSICBRAINZ_TRMID", nullptr, nullptr, "MusicBrainz TRM Id"},
    {"MUSICIP_PUID", "MUSICIP_PUID", nullptr, nullptr, "MusicIP PUID"},
    {"ACOUSTID_ID", "ACOUSTID_ID", nullptr, nullptr, "Acoustid Id"},
    {"ACOUSTID_FINGERPRINT", "ACOUSTID_FINGERPRINT", nullptr, nullptr, "Acoustid Fingerprint"},
};
constexpr const char* kMusicBrainzOwner = "http://musicbrainz.org";

const CarryName* carryNameOf(const QString& name) {
    for (const CarryName& c : kCarryNames)
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String(c.ape), Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

// The APE keys the record's fields are read from and written to.
bool isRecordApeKey(const QString& key) {
    static const char* const keys[] = {
        "Title", "Artist", "Album", "Track", "Year", "Genre", "Comment", "Rating", "Group", "Mood",
        "Occasion", "VA", "Quality", "Tempo", "Links", "Lyrics", "Memo", "Played", "Disc", "Tracks",
        "Discs", "replaygain_album_gain", "replaygain_album_peak", "replaygain_track_gain",
        "replaygain_track_peak", "Replay Gain (album)", "Replay Gain (radio)", "AlbumArtist",
        "Album Artist", "AlbumRating"};
    for (const char* k : keys)
        if (key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// One value: its Vorbis comment name when the table knows it, else the key
// or description it had.
struct CarriedValue {
    QString name;
    QString value;
};
struct CarriedPicture {
    QByteArray data;
    QString mime; // empty: recognised from the bytes where needed
    int type = 3;
    QString desc;
};
struct Carried {
    QList<CarriedValue> values;
    QList<CarriedPicture> pictures;
    std::int32_t trackGain = 9999, albumGain = 9999;
    QString trackPeak, albumPeak;
};

// Gains and peaks are record fields: the record takes those it lacks.
void carryGains(TTAGRec& rec, const Carried& c) {
    if (rec.TrackGain == 9999)
        rec.TrackGain = c.trackGain;
    if (rec.AlbumGain == 9999)
        rec.AlbumGain = c.albumGain;
    if (rec.TrackPeak.trimmed().isEmpty())
        rec.TrackPeak = c.trackPeak;
    if (rec.AlbumPeak.trimmed().isEmpty())
        rec.AlbumPeak = c.albumPeak;
}

Carried carriedFromApe(const TAPETag& ape) {
    Carried c;
    c.trackGain = ape.TrackGain;
    c.albumGain = ape.AlbumGain;
    c.trackPeak = ape.TrackPeak;
    c.albumPeak = ape.AlbumPeak;
    for (const TAPEItem& it : ape.Items()) {
        const QString key = QString::fromLatin1(it.key.trimmed());
        if (key.isEmpty() || isRecordApeKey(key))
            continue;
        if (it.isBinary()) {
            // "Cover Art (Front)": a file name, NUL, the image.
            if (!key.startsWith(QLatin1String("Cover Art"), Qt::CaseInsensitive))
                continue;
            const qsizetype nul = it.value.indexOf('\0');
            CarriedPicture p;
            p.data = nul < 0 ? it.value : it.value.mid(nul + 1);
            p.type = key.contains(QLatin1String("Front"), Qt::CaseInsensitive)  ? 3
                     : key.contains(QLatin1String("Back"), Qt::CaseInsensitive) ? 4
                                                                                : 0;
            if (!p.data.isEmpty())
                c.pictures.append(p);
            continue;
        }
        if (!it.isText())
            continue;
        const QString value = it.text().trimmed();
        if (value.isEmpty())
            continue;
        const CarryName* known = carryNameOf(key);
        c.values.append({known ? QString::fromLatin1(known->name) : key, value});
    }
    return c;
}

// What is carried into an APEv2 tag: items it does not hold yet.
void carryIntoApe(const Carried& c, TAPETag& ape, bool removePictures) {
    for (const CarriedValue& v : c.values) {
        const CarryName* known = carryNameOf(v.name);
        const QString key = known ? QString::fromLatin1(known->ape) : v.name;
        // An APE key is printable ASCII, 2 to 255 characters.
        bool valid = key.size() >= 2 && key.size() <= 255;
        for (const QChar ch : key)
            valid = valid && ch.unicode() >= 0x20 && ch.unicode() <= 0x7E;
        if (valid && ape.ItemText(key).isEmpty())
            ape.SetItem(key, v.value);
    }
    if (removePictures)
        return;
    for (const CarriedPicture& p : c.pictures) {
        const QString key = p.type == 3   ? QStringLiteral("Cover Art (Front)")
                            : p.type == 4 ? QStringLiteral("Cover Art (Back)")
                                          : QStringLiteral("Cover Art (Other)");
        bool has = false;
        for (const TAPEItem& it : ape.Items())
            has = has || QString::fromLatin1(it.key.trimmed()).compare(key, Qt::CaseInsensitive) == 0;
        if (has)
            continue;
        const QString ext = p.mime.contains(QLatin1String("png"))   ? QStringLiteral("png")
                            : p.mime.contains(QLatin1String("gif")) ? QStringLiteral("gif")
                                                                    : QStringLiteral("jpg");
        ape.SetBinaryItem(key, QStringLiteral("cover.%1").arg(ext).toLatin1() + '\0' + p.data);
    }
}

#if KV_HAVE_ID3V2
// The frames of an ID3v2 tag no record field stands for, and its gains.
Carried carriedFromId3v2(const ReadAt& read, std::int64_t size, const QString& fileName) {
    Carried c;
    TID3v2 v2;
    v2.ReadTag(read, size);
    c.trackGain = v2.TrackGain();
    c.albumGain = v2.AlbumGain();
    c.trackPeak = v2.TrackPeak();
    c.albumPeak = v2.AlbumPeak();
    TID3v2Class tag;
    tag.Load(read, size, fileName);
    static const char* const recordTxxx[] = {"ALBUM ARTIST",          "ALBUM RATING",          "RATING",
                                             "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN",
                                             "REPLAYGAIN_ALBUM_GAIN"};
    for (int i = 0; i < tag.FrameCount(); ++i) {
        const TTag* f = tag.Frame(i);
        if (f->Deleted || !f->Parsed)
            continue;
        const QByteArray& id = f->ID;
        if (id == "TXXX" || id == "TXX") {
            const auto* t = dynamic_cast<const TWXXXTag*>(f);
            if (!t)
                continue;
            const QString desc = t->Desc.trimmed();
            bool record = desc.isEmpty();
            for (const char* r : recordTxxx)
                record = record || desc.compare(QLatin1String(r), Qt::CaseInsensitive) == 0;
            if (record || t->Value.trimmed().isEmpty())
                continue;
            QString name = desc;
            for (const CarryName& n : kCarryNames)
                if (n.txxx && desc.compare(QLatin1String(n.txxx), Qt::CaseInsensitive) == 0)
                    name = QString::fromLatin1(n.name);
            c.values.append({name, t->Value.trimmed()});
        } else if (id == "UFID") {
            const QByteArray content = f->Content();
            const QByteArray owner = QByteArray(kMusicBrainzOwner) + '\0';
            if (content.startsWith(owner) && content.size() > owner.size())
                c.values.append({QStringLiteral("MUSICBRAINZ_TRACKID"),
                                 QString::fromLatin1(content.mid(owner.size()))});
        } else if (id == "APIC") {
            const auto* p = dynamic_cast<const TAPICTag*>(f);
            if (p && !p->Data().isEmpty())
                c.pictures.append({p->Data(), p->Mime(), p->PictureType(), p->Desc()});
        } else if (const TTxxxTag* t = f->AsText()) {
            for (const CarryName& n : kCarryNames) {
                if ((n.frame && id == n.frame) || (n.v22 && id == n.v22)) {
                    if (!t->Text.trimmed().isEmpty())
                        c.values.append({QString::fromLatin1(n.name), t->Text.trimmed()});
                    break;
                }
            }
        }
    }
    return c;
}

// The same for the ID3v2 tag at the start of the file `fileName`, read by
// name; false (nothing carried) when the file has none.
bool carriedFromId3v2File(const QString& fileName, Carried& out) {
    QFile f;
    if (!platform::openFile(f, fileName, QIODevice::ReadOnly))
        return false;
    const std::int64_t size = f.size();
    const ReadAt read = [&f](std::int64_t offset, std::int64_t length) {
        return f.seek(offset) ? f.read(length) : QByteArray();
    };
    if (!ParseId3v2Header(read(0, 10), size).Present)
        return false;
    out = carriedFromId3v2(read, size, fileName);
    return true;
}

// What is carried into an ID3v2 tag being written: frames it lacks.
void carryIntoId3v2(const Carried& c, TID3v2& v2) {
    for (const CarriedValue& v : c.values) {
        const CarryName* known = carryNameOf(v.name);
        if (known && known->frame)
            v2.SetTextFrame(QByteArray(known->frame), v.value);
        else if (known && known->txxx)
            v2.SetUserText(QString::fromLatin1(known->txxx), v.value);
        else if (known)
            v2.SetUniqueFileId(QByteArray(kMusicBrainzOwner), v.value.toLatin1());
        else
            v2.SetUserText(v.name, v.value);
    }
    for (const CarriedPicture& p : c.pictures) {
        const QString mime = p.mime.isEmpty() ? TAPICTag::RecogniseImage(p.data.left(32), p.data.size()) : p.mime;
        v2.AddPicture(p.data, mime.isEmpty() ? QStringLiteral("image/jpeg") : mime, p.type, p.desc);
    }
}
#endif

#if KV_HAVE_VORBIS
// The Vorbis comment name a carried value gets; empty when it cannot be one
// or names a comment the record's fields are written to.
QString vorbisNameOf(const CarriedValue& v) {
    const CarryName* known = carryNameOf(v.name);
    const QString name = known ? QString::fromLatin1(known->name) : v.name.toUpper();
    if (name.isEmpty())
        return {};
    for (const QChar ch : name)
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7D || ch == u'=')
            return {};
    for (const char* n : TOggVorbis::Names)
        if (name == QLatin1String(n))
            return {};
    static const char* const more[] = {"ALBUMARTIST", "URL", "VARIOUS", "PLAYCOUNT", "QUALITY", "TEMPO"};
    for (const char* n : more)
        if (name == QLatin1String(n))
            return {};
    return name;
}
#endif

// Which tags one save writes (want), removes where the file has them
// (remove) or leaves alone: ID3v1, ID3v2 and the format's own tag.
struct TagPlan {
    bool wantV1 = false, removeV1 = false;
    bool wantV2 = false, removeV2 = false;
    bool wantSecond = false, removeSecond = false;
};

TagPlan planOf(TKRVLTag::Kind kind, const std::array<bool, 18>& on) {
    using K = TKRVLTag::Kind;
    const Switches sw = switchesOf(kind);
    const auto is = [&on](int position) { return on[static_cast<std::size_t>(position)]; };
    const bool remove = is(sw.remove);
    TagPlan p;
    p.wantV1 = is(sw.id3v1);
    p.removeV1 = remove && !p.wantV1;
    p.wantV2 = is(sw.id3v2);
    p.removeV2 = remove && !p.wantV2;
    p.wantSecond = is(sw.second);
    p.removeSecond = remove && !p.wantSecond;
    switch (kind) {
    case K::Mpc:
    case K::Ape:
        // APEv2 (and ID3v1 where the switches ask) is the tag of these
        // formats. An ID3v2 tag is no part of them: other programs no longer
        // find the stream behind one, so it never is written and goes.
        p.wantV2 = false;
        p.removeV2 = true;
        p.wantSecond = true;
        p.removeSecond = false;
        break;
    case K::WavPack:
        // APEv2 only; an ID3v1 tag stays as it is.
        p = TagPlan{};
        p.wantSecond = true;
        p.removeV2 = true;
        break;
    default:
        break;
    }
    return p;
}

} // namespace

TKRVLTag::Kind TKRVLTag::KindOf(const QString& fileName) {
    const QString ext = LowerExtension(fileName);
    if (ext == u".aac")
        return Kind::Aac;
    if (ext == u".ape")
        return Kind::Ape;
    if (ext == u".cda")
        return Kind::Cda;
    if (ext == u".fla" || ext == u".flac")
        return Kind::Flac;
    if (ext == u".ogg" || ext == u".opus")
        return Kind::Ogg;
    if (ext == u".mp3")
        return Kind::Mp3;
    if (ext == u".m4a" || ext == u".m4b" || ext == u".mp4")
        return Kind::Mp4;
    if (ext == u".mpc" || ext == u".mpp" || ext == u".mp+")
        return Kind::Mpc;
    if (ext == u".wav")
        return Kind::Wav;
    if (ext == u".wma")
        return Kind::Wma;
    if (ext == u".wv")
        return Kind::WavPack;
    return Kind::None;
}

TKRVLTag::TKRVLTag() : m_extra(std::make_shared<QStringList>()) {
    SetTagVersions(QString::fromLatin1(DefaultTagVersions));
    m_rec.Extra = m_extra;
    ClearTagRec(m_rec);
    Resolve = [](const QString& name) { return ResolveStoredPath(name); };
}

TKRVLTag::~TKRVLTag() = default;

void TKRVLTag::SetTagVersions(const QString& text) {
    m_tagVersions = (text.size() == 18 && text.contains(u'1')) ? text : QString::fromLatin1(DefaultTagVersions);
    for (std::size_t i = 0; i < m_switches.size(); ++i)
        m_switches[i] = m_tagVersions[static_cast<qsizetype>(i)] == u'1';
    // Positions 4 and 9 are separators, never switches.
    m_switches[4] = m_switches[9] = false;
}

TTAGRec TKRVLTag::SetFileName(const QString& name) {
    m_givenName = name;
    m_fileName = Resolve ? Resolve(name) : name;
    return ReadTags();
}

TTAGRec TKRVLTag::ReadTags() {
    if (UseFileBlocks && !m_fileName.isEmpty() && (m_reloadPending || m_rec.FileName != m_fileName)) {
        // An open regular file exists and is no folder: the one status call
        // of the open answers what the checks below ask.
        auto blocks = std::make_unique<TagFileBlocks>();
        const bool forWrite = KeepOpenForWrite;
        if (forWrite ? blocks->openForEdit(m_fileName) : blocks->open(m_fileName)) {
            readFile(blocks.get());
            keepBlocks(std::move(blocks), forWrite);
            return m_rec;
        }
        m_blocks.reset();
        m_openFor.clear();
    } else if (!UseFileBlocks) {
        m_blocks.reset();
        m_openFor.clear();
    }
    const platform::PathStatus fi = platform::pathStatus(m_fileName);
    if (m_fileName.isEmpty() || !fi.exists || fi.isDir) {
        m_rec.Extra = m_extra;
        ClearTagRec(m_rec);
        return m_rec;
    }
    if (m_reloadPending || m_rec.FileName != m_fileName)
        readFile(nullptr);
    return m_rec;
}

void TKRVLTag::readFile(const TagFileBlocks* blocks) {
    m_rec.Extra = m_extra;
    // Cleared as ClearTagRec does; the dates are the file's, or now when
    // the file's values are not filled in (set at the end; left unset by a
    // read of the tags alone).
    ClearTagRecUndated(m_rec);
    bool dated = false;
    m_rec.FileName = m_fileName;
    const Kind kind = KindOf(m_fileName);
    try {
        auto fillFileValues = [&] {
            if (ReadTagsOnly)
                return;
            dated = true;
            m_rec.HasArchive = false; // no archive attribute here
            if (blocks) {
                m_rec.Accessed = FileTimeToLocal(blocks->lastModified().toLocalTime());
                // Already local time.
                const QDateTime created = blocks->creationTime();
                m_rec.Created = created.isValid() ? created : QDateTime::currentDateTime();
                m_rec.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(blocks->size()));
                return;
            }
            const platform::PathStatus fi = platform::pathStatus(m_fileName);
            m_rec.Accessed = FileTimeToLocal(fi.modified);
            const QDateTime created = platform::creationTime(m_fileName);
            m_rec.Created = created.isValid() ? created.toLocalTime() : QDateTime::currentDateTime();
            m_rec.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(fi.size));
        };
        switch (kind) {
        case Kind::Mp3:
        case Kind::Aac:
        case Kind::Mpc:
        case Kind::Ape:
            readMultiTag(kind, blocks);
            fillFileValues();
            break;
        case Kind::WavPack: {
            TAPETag ape;
            ape.CleanTags = false;
            if (loadAPE(ape, m_fileName, blocks))
                fromAPE(ape, m_rec);
#if KV_HAVE_STREAMS
            TWAVPackfile wv;
            if (loadStream(wv, m_fileName, blocks))
                wv.FillStream(m_rec);
#endif
            fillFileValues();
            break;
        }
        case Kind::Wav: {
#if KV_HAVE_STREAMS
            TWAVfile wav;
            if (loadStream(wav, m_fileName, blocks))
                wav.FillStream(m_rec);
#endif
            m_rec.TagVersion = QStringLiteral("vWav");
            fillFileValues();
            break;
        }
        case Kind::Cda: {
            fillFileValues();
#if KV_HAVE_STREAMS
            TCDAtrack cda;
            if (loadStream(cda, m_fileName, blocks)) {
                cda.FillStream(m_rec);
                cda.FillTag(m_rec);
            }
#endif
            // Low 32 bits of the product, as the field holds for real files;
            // a track over 24 minutes must not overflow.
            m_rec.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_rec.Duration)) * 1440u));
            m_rec.TagVersion = QStringLiteral("vCda");
            break;
        }
        case Kind::Flac:
        case Kind::Ogg:
            readVorbisKind(kind, blocks);
            fillFileValues();
            break;
        case Kind::Mp4: {
            // A file that is not MP4 keeps the cleared record.
#if KV_HAVE_MP4
            TMP4file mp4;
            if (mp4.Read(m_fileName)) {
                mp4.ToRecord(m_rec);
                fillFileValues();
            }
#endif
            break;
        }
        case Kind::Wma: {
            // Filled only when the ASF header could be scanned.
#if KV_HAVE_ASF
            TWMAfile wma;
            if (wma.Read(m_fileName)) {
                wma.ToRecord(m_rec);
                fillFileValues();
            }
#endif
            break;
        }
        case Kind::None:
            // No reader here (yet): the record stays cleared apart from the
            // file name, its folder and the album key.
            break;
        }
    } catch (...) {
        // A reader's failure leaves what was filled before it.
    }
    if (!dated && !ReadTagsOnly) {
        const QDateTime now = QDateTime::currentDateTime();
        m_rec.Accessed = now;
        m_rec.Created = now;
    }
    if (!m_rec.Extra)
        m_rec.Extra = m_extra;
    if (m_rec.Extra->size() != 1)
        m_rec.Extra->sort();
    m_rec.SongRating = m_rec.Rating != 0 ? m_rec.Rating : m_rec.AlbumRating;
    if (!ReadTagsOnly) {
        m_rec.Path = QFileInfo(m_fileName).absolutePath();
        if (!m_rec.Path.endsWith(u'/'))
            m_rec.Path += u'/';
        m_rec.AlbumIndex = MakeAlbumIndex(m_rec);
    }
    m_reloadPending = false;
}

void TKRVLTag::readMultiTag(Kind kind, const TagFileBlocks* blocks) {
    const Switches sw = switchesOf(kind);
    const QString letter = formatLetter(kind);

    TID3v1 v1;
    loadID3v1(v1, m_fileName, blocks);
    TAPETag ape;
    const bool hasSecond = loadAPE(ape, m_fileName, blocks);
    bool hasV2 = false;
#if KV_HAVE_ID3V2
    TID3v2 v2;
    hasV2 = loadID3v2(v2, m_fileName, blocks, KeepOpenForWrite);
    auto takeV2 = [&] {
        v2.ToRecord(m_rec);
        if (!m_rec.Extra)
            m_rec.Extra = m_extra;
        if (!letter.isEmpty())
            m_rec.TagVersion = QStringLiteral("v2.") + letter;
    };
#else
    auto takeV2 = [] {};
#endif
    const bool hasV1 = v1.Exists();
    // Musepack and Monkey's Audio files are written with APEv2 (and ID3v1)
    // only: an ID3v2 tag they hold comes before the APEv2 tag only where
    // the file has no APEv2 tag.
    const bool apeKind = kind == Kind::Mpc || kind == Kind::Ape;
    const bool v2First = m_switches[static_cast<std::size_t>(sw.id3v2)] && !apeKind;
    const bool secondFirst = m_switches[static_cast<std::size_t>(sw.second)] || apeKind;

    if (v2First && hasV2)
        takeV2();
    else if (secondFirst && hasSecond)
        fromAPE(ape, m_rec);
    else if (m_switches[static_cast<std::size_t>(sw.id3v1)] && hasV1)
        fromID3v1(v1, m_rec, kind);
    else if (hasV2)
        takeV2();
    else if (hasSecond)
        fromAPE(ape, m_rec);
    else if (hasV1)
        fromID3v1(v1, m_rec, kind);
    // Fields the tag read leaves empty are taken from an ID3v1 tag beside
    // it (as other readers show such files), so that a save, which writes
    // the ID3v1 tag too, does not empty them.
    if (hasV1 && !m_rec.TagVersion.startsWith(u"v1."))
        fillFromID3v1(v1, m_rec);
    if (!m_rec.HasLyrics && v1.HasLyrics())
        m_rec.HasLyrics = true;

#if KV_HAVE_STREAMS
    if (ReadTagsOnly)
        return;
    switch (kind) {
    case Kind::Mp3: {
        TMPEGaudio mpeg;
        if (loadStream(mpeg, m_fileName, blocks))
            mpeg.FillStream(m_rec);
        break;
    }
    case Kind::Aac: {
        TAACfile aac;
        if (loadStream(aac, m_fileName, blocks))
            aac.FillStream(m_rec);
        break;
    }
    case Kind::Mpc: {
        TMPEGplus mpc;
        if (loadStream(mpc, m_fileName, blocks))
            mpc.FillStream(m_rec);
        break;
    }
    case Kind::Ape: {
        TMonkey monkey;
        if (loadStream(monkey, m_fileName, blocks))
            monkey.FillStream(m_rec);
        break;
    }
    default:
        break;
    }
#endif
}

void TKRVLTag::noteWrite(bool ok, const QString& what) {
    if (!ok) {
        m_lastWriteOk = false;
        m_lastWriteErrors << what;
    }
}

void TKRVLTag::keepBlocks(std::unique_ptr<TagFileBlocks> blocks, bool keepOpen) {
    // Kept only while small: a file with large pictures in its tag is read
    // again when it is written.
    constexpr std::int64_t kKeepLimit = 1024 * 1024;
    m_openFor.clear();
    if (blocks->heldBytes() > kKeepLimit) {
        m_blocks.reset();
        return;
    }
    if (keepOpen && blocks->isOpen())
        m_openFor = m_fileName;
    else
        blocks->releaseHandle();
    m_blocks = std::move(blocks);
}

bool TKRVLTag::writeThroughView(Kind kind) {
    switch (kind) {
    case Kind::Mp3:
    case Kind::Aac:
    case Kind::Mpc:
    case Kind::Ape:
    case Kind::WavPack:
        break;
    default:
        return false;
    }
    // The blocks of the last read serve when the file is still as it was
    // then; otherwise its head and tail are read now, through the one open.
    // A read that kept the file open for this write hands over its
    // descriptor while the name still leads to that file (the commit checks
    // that the file is as it was read).
    std::unique_ptr<TagFileBlocks> known = std::move(m_blocks);
    std::unique_ptr<TagFileBlocks> blocks;
    if (known && known->isOpen() && !m_fileName.isEmpty() && m_openFor == m_fileName &&
        known->nameLeadsHere(m_fileName)) {
        blocks = std::move(known);
    } else {
        if (known)
            known->releaseHandle();
        blocks = std::make_unique<TagFileBlocks>();
        if (m_fileName.isEmpty() || !blocks->openForEdit(m_fileName, known.get())) {
            m_openFor.clear();
            noteWrite(false, QStringLiteral("file not found"));
            m_rec.Extra = m_extra;
            m_reloadPending = true;
            ReadTags();
            return true;
        }
    }
    m_openFor.clear();
    known.reset();
    if (RemoveLyrics)
        m_rec.Lyrics.clear();
    if (!m_rec.Extra)
        m_rec.Extra = m_extra;
    TagFileEdit edit(*blocks, m_fileName);
    try {
        writeMultiTag(kind, &edit);
    } catch (const std::exception& e) {
        noteWrite(false, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        noteWrite(false, QStringLiteral("write failed"));
    }
    // The tags of one save reach the file together or not at all: after a
    // writer failed nothing staged is written.
    const TagFileEdit::Result result =
        m_lastWriteOk ? edit.commit([] { host().PumpMessages(); }) : TagFileEdit::Result::Unchanged;
    if (result == TagFileEdit::Result::Failed)
        noteWrite(false, edit.errorString());
    m_rec.Extra = m_extra;
    if (result == TagFileEdit::Result::Unchanged || result == TagFileEdit::Result::InPlace) {
        // The bytes written were read back from the disk: the blocks now hold
        // the file as it is, and the record is read from them.
        readFile(blocks.get());
        keepBlocks(std::move(blocks));
        return true;
    }
    blocks.reset();
    m_reloadPending = true;
    ReadTags();
    return true;
}

void TKRVLTag::WriteTags(const TTAGRec& rec) {
    m_lastWriteOk = true;
    m_lastWriteErrors.clear();
    m_rec = rec;
    m_rec.FileName = m_fileName;
    m_writeTo.clear();
    if (UseFileBlocks && writeThroughView(KindOf(m_fileName)))
        return;
    m_blocks.reset();
    m_openFor.clear();
    if (!m_fileName.isEmpty() && platform::isFile(m_fileName)) {
        if (RemoveLyrics)
            m_rec.Lyrics.clear();
        if (!m_rec.Extra)
            m_rec.Extra = m_extra;
        const Kind kind = KindOf(m_fileName);
        try {
            writeByName(kind);
        } catch (const std::exception& e) {
            noteWrite(false, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            noteWrite(false, QStringLiteral("write failed"));
        }
    } else {
        noteWrite(false, QStringLiteral("file not found"));
    }
    m_writeTo.clear();
    m_rec.Extra = m_extra;
    m_reloadPending = true;
    ReadTags();
}

namespace {

// What tells one state of a file from another (links followed).
struct FileState {
    bool ok = false;
    struct stat st {};
    bool operator==(const FileState& o) const {
        return ok && o.ok && st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
               st.st_mtim.tv_sec == o.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == o.st.st_ctim.tv_sec && st.st_ctim.tv_nsec == o.st.st_ctim.tv_nsec;
    }
};

FileState fileState(const QString& fileName) {
    FileState s;
    s.ok = ::stat(QFile::encodeName(fileName).constData(), &s.st) == 0;
    return s;
}

} // namespace

int TKRVLTag::stepsByName(Kind kind) const {
    switch (kind) {
    case Kind::Mp3:
    case Kind::Aac:
    case Kind::Mpc:
    case Kind::Ape:
    case Kind::WavPack:
    case Kind::Flac:
    case Kind::Ogg:
        break;
    default:
        return 1;
    }
    const TagPlan plan = planOf(kind, m_switches);
    int steps = 0;
    if (plan.wantV1) {
        ++steps;
    } else if (plan.removeV1) {
        TID3v1 v1;
        v1.Load(m_fileName);
        steps += v1.TailSize() > 0 ? 1 : 0;
    }
    if (plan.wantV2) {
        ++steps;
    } else if (plan.removeV2) {
#if KV_HAVE_ID3V2
        steps += ReadId3v2Header(m_fileName).Present ? 1 : 0;
#endif
    }
    if (plan.wantSecond) {
        ++steps;
    } else if (plan.removeSecond) {
        bool has = false;
        if (kind == Kind::Flac || kind == Kind::Ogg) {
#if KV_HAVE_VORBIS
            TFLACfile flac;
            TOggVorbis ogg;
            has = kind == Kind::Flac ? flac.Load(m_fileName) && flac.HasComments()
                                     : ogg.Load(m_fileName) && ogg.HasComments();
#endif
        } else {
            TAPETag ape;
            has = ape.ReadTag(m_fileName) && ape.Exists();
        }
        steps += has ? 1 : 0;
    }
    return steps;
}

void TKRVLTag::writeByName(Kind kind) {
    // Each writer below changes the file by itself, each change complete or
    // none. A save that changes more than one tag works on a copy of the
    // file beside it, which takes the file's place once every tag was
    // written: a step that fails leaves the file as it was.
    std::unique_ptr<platform::FileReplace> scratch;
    FileState before;
    if (stepsByName(kind) > 1) {
        before = fileState(m_fileName);
        scratch = std::make_unique<platform::FileReplace>(m_fileName);
        if (!scratch->open() || !scratch->copyFromOriginal(0) || !scratch->flush()) {
            noteWrite(false, scratch->errorString());
            return;
        }
        m_writeTo = scratch->temporaryPath();
    } else {
        m_writeTo = m_fileName;
    }
    switch (kind) {
    case Kind::Mp3:
    case Kind::Aac:
    case Kind::Mpc:
    case Kind::Ape:
    case Kind::WavPack:
        writeMultiTag(kind);
        break;
    case Kind::Flac:
    case Kind::Ogg:
        writeVorbisKind(kind);
        break;
    case Kind::Mp4: {
#if KV_HAVE_MP4
        // After a fresh read, so that what the record does not carry
        // keeps the file's values.
        TMP4file mp4;
        mp4.Read(m_fileName);
        mp4.FromRecord(m_rec);
        mp4.RemovePictures = RemovePictures;
        mp4.RewriteTag = RewriteTag;
        const bool written = mp4.Write(m_fileName);
        noteWrite(written, QStringLiteral("MP4: ") + mp4.LastError);
#else
        noteWrite(false, QStringLiteral("MP4 support not built"));
#endif
        break;
    }
    case Kind::Wma: {
#if KV_HAVE_ASF
        TWMAfile wma;
        const bool written = wma.Write(m_fileName, m_rec);
        noteWrite(written, QStringLiteral("WMA: ") + wma.LastError);
#else
        noteWrite(false, QStringLiteral("WMA support not built"));
#endif
        break;
    }
    default:
        // ".wav" and ".cda" files are never written; the other kinds
        // have no writer here. The save says so rather than pass for done.
        noteWrite(false, QStringLiteral("this kind of file has no tag writer"));
        break;
    }
    if (!scratch)
        return;
    if (!m_lastWriteOk)
        return; // the copy goes, the file stays as it was
    if (!(fileState(m_fileName) == before)) {
        noteWrite(false, QStringLiteral("file changed while it was being saved: %1").arg(m_fileName));
        return;
    }
    QString error;
    noteWrite(platform::replaceFileWithCopy(m_fileName, m_writeTo, &error), error);
}

void TKRVLTag::writeMultiTag(Kind kind, TagFileEdit* edit) {
    const TagPlan plan = planOf(kind, m_switches);
    const QString& target = m_writeTo.isEmpty() ? m_fileName : m_writeTo;

    // What the tags this save removes hold and the record does not, read
    // before any of them goes: it is carried into the tag that stays (the
    // gains, which are the record's, also when the save cleans the tags of
    // everything else).
    TAPETag apeNow;
    if (edit)
        apeNow.ReadFrom(edit->viewer(), edit->size());
    else
        apeNow.ReadTag(target);
    const bool apeGoes = plan.removeSecond && apeNow.Exists() && plan.wantV2;
    Carried fromApe;
    if (apeGoes)
        fromApe = carriedFromApe(apeNow);
    Carried fromV2;
    bool v2Goes = false;
#if KV_HAVE_ID3V2
    if (plan.removeV2 && plan.wantSecond) {
        if (edit) {
            v2Goes = ParseId3v2Header(edit->readAt(0, 10), edit->size()).Present;
            if (v2Goes)
                fromV2 = carriedFromId3v2(edit->reader(), edit->size(), target);
        } else {
            v2Goes = carriedFromId3v2File(target, fromV2);
        }
    }
#endif
    if (apeGoes)
        carryGains(m_rec, fromApe);
    if (v2Goes)
        carryGains(m_rec, fromV2);

    auto writeV1 = [&] {
        if (!plan.wantV1 && !plan.removeV1)
            return;
        TID3v1 v1;
        // Loaded first: keeps the Lyrics3 author and image link.
        if (edit)
            v1.LoadFrom(edit->viewer(), edit->size());
        else
            v1.Load(target);
        if (plan.wantV1) {
            toID3v1(m_rec, v1);
            noteWrite(edit ? v1.Save(*edit) : v1.Save(target), QStringLiteral("ID3v1"));
        } else if (v1.TailSize() > 0) {
            noteWrite(edit ? v1.Remove(*edit) : v1.Remove(target), QStringLiteral("ID3v1 removal"));
        }
    };
    auto writeApe = [&] {
        if (!plan.wantSecond && !plan.removeSecond)
            return;
        TAPETag ape;
        if (edit)
            ape.ReadFrom(edit->viewer(), edit->size());
        else
            ape.ReadTag(target);
        if (plan.wantSecond) {
            ape.CleanTags = CleanTags;
            toAPE(m_rec, ape, RemovePictures);
            if (v2Goes && !CleanTags)
                carryIntoApe(fromV2, ape, RemovePictures);
            noteWrite(edit ? ape.WriteTag(*edit) : ape.WriteTag(target), QStringLiteral("APEv2"));
        } else if (ape.Exists()) {
            noteWrite(edit ? ape.RemoveTag(*edit) : ape.RemoveTag(target), QStringLiteral("APEv2 removal"));
        }
    };
    auto writeV2 = [&] {
#if KV_HAVE_ID3V2
        writeId3v2(plan.wantV2, plan.removeV2, false, edit, [&](TID3v2& v2) {
            if (apeGoes && !CleanTags)
                carryIntoId3v2(fromApe, v2);
        });
#else
        writeId3v2(plan.wantV2, plan.removeV2, false, edit);
#endif
    };

    writeV1();
    if (kind == Kind::Mp3 || kind == Kind::Aac) {
        writeV2();
        writeApe();
    } else {
        writeApe();
        writeV2();
    }
}

// FLAC and Ogg files: ID3v2 first, the Vorbis comments second, ID3v1 third.
void TKRVLTag::readVorbisKind(Kind kind, const TagFileBlocks* blocks) {
    const Switches sw = switchesOf(kind);
    const QString letter = formatLetter(kind);
    TID3v1 v1;
    loadID3v1(v1, m_fileName, blocks);
    const bool hasV1 = v1.Exists();
    bool hasV2 = false;
#if KV_HAVE_ID3V2
    TID3v2 v2;
    hasV2 = loadID3v2(v2, m_fileName, blocks, KeepOpenForWrite);
    auto takeV2 = [&] {
        v2.ToRecord(m_rec);
        if (!m_rec.Extra)
            m_rec.Extra = m_extra;
        m_rec.TagVersion = QStringLiteral("v2.") + letter;
    };
#else
    auto takeV2 = [] {};
#endif
    bool hasSecond = false;
#if KV_HAVE_VORBIS
    TFLACfile flac;
    TOggVorbis ogg;
    // The file read once for the other tags serves the comments as well.
    if (blocks) {
        const auto read = blockReader(*blocks);
        if (kind == Kind::Flac)
            hasSecond = flac.LoadFrom(read, blocks->size()) && flac.HasComments();
        else
            hasSecond = ogg.LoadFrom(read, blocks->size()) && ogg.HasComments();
    } else if (kind == Kind::Flac) {
        hasSecond = flac.Load(m_fileName) && flac.HasComments();
    } else {
        hasSecond = ogg.Load(m_fileName) && ogg.HasComments();
    }
    auto takeSecond = [&] {
        if (kind == Kind::Flac)
            flac.ToRecord(m_rec);
        else
            ogg.ToRecord(m_rec);
        if (!m_rec.Extra)
            m_rec.Extra = m_extra;
    };
#else
    auto takeSecond = [] {};
#endif
    if (m_switches[static_cast<std::size_t>(sw.id3v2)] && hasV2)
        takeV2();
    else if (m_switches[static_cast<std::size_t>(sw.second)] && hasSecond)
        takeSecond();
    else if (m_switches[static_cast<std::size_t>(sw.id3v1)] && hasV1)
        fromID3v1(v1, m_rec, kind);
    else if (hasV2)
        takeV2();
    else if (hasSecond)
        takeSecond();
    else if (hasV1)
        fromID3v1(v1, m_rec, kind);
    if (!m_rec.HasLyrics && v1.HasLyrics())
        m_rec.HasLyrics = true;
#if KV_HAVE_VORBIS
    if (kind == Kind::Flac)
        flac.FillStream(m_rec);
    else
        ogg.FillStream(m_rec);
#endif
}

// FLAC and Ogg: ID3v1, then the Vorbis comments, then ID3v2.
void TKRVLTag::writeVorbisKind(Kind kind) {
    const TagPlan plan = planOf(kind, m_switches);
    const QString& target = m_writeTo.isEmpty() ? m_fileName : m_writeTo;

    // An ID3v2 tag this save removes: what it holds beside the record's
    // fields goes into the comments, read before anything is written.
    Carried fromV2;
    bool v2Goes = false;
#if KV_HAVE_ID3V2
    if (plan.removeV2 && plan.wantSecond)
        v2Goes = carriedFromId3v2File(target, fromV2);
#endif
    if (v2Goes)
        carryGains(m_rec, fromV2);
    // Comments this save removes for an ID3v2 tag: those no field stands
    // for go into it.
    Carried fromComments;
    bool commentsGo = false;
#if KV_HAVE_VORBIS
    if (plan.removeSecond && plan.wantV2) {
        const auto add = [&fromComments](const QString& name, const QString& value) {
            if (!name.isEmpty() && !value.trimmed().isEmpty() && !vorbisNameOf({name, value}).isEmpty())
                fromComments.values.append({name, value.trimmed()});
        };
        if (kind == Kind::Flac) {
            TFLACfile flac;
            commentsGo = flac.Load(target) && flac.HasComments();
            if (commentsGo) {
                for (const QString& line : flac.Extra) {
                    const qsizetype bar = line.indexOf(u'|', 5);
                    if (line.startsWith(u"FLAC|") && bar > 5)
                        add(line.mid(5, bar - 5), line.mid(bar + 1));
                }
                fromComments.trackGain = flac.TrackGain;
                fromComments.albumGain = flac.AlbumGain;
                fromComments.trackPeak = flac.TrackPeak;
                fromComments.albumPeak = flac.AlbumPeak;
            }
        } else {
            TOggVorbis ogg;
            commentsGo = ogg.Load(target) && ogg.HasComments();
            if (commentsGo) {
                for (const QByteArray& c : ogg.KeptComments()) {
                    const qsizetype eq = c.indexOf('=');
                    if (eq > 0)
                        add(QString::fromUtf8(c.left(eq)), QString::fromUtf8(c.mid(eq + 1)));
                }
                const auto gain = [&ogg](TOggVorbis::Name n) {
                    return ogg.Value(n).isEmpty() ? 9999 : ParseGain(ogg.Value(n));
                };
                fromComments.trackGain = gain(TOggVorbis::REPLAYGAIN_TRACK_GAIN);
                fromComments.albumGain = gain(TOggVorbis::REPLAYGAIN_ALBUM_GAIN);
                fromComments.trackPeak = ogg.Value(TOggVorbis::REPLAYGAIN_TRACK_PEAK);
                fromComments.albumPeak = ogg.Value(TOggVorbis::REPLAYGAIN_ALBUM_PEAK);
            }
        }
    }
#endif
    if (commentsGo)
        carryGains(m_rec, fromComments);

    bool tailChanged = false;
    if (plan.wantV1 || plan.removeV1) {
        TID3v1 v1;
        v1.Load(target);
        if (plan.wantV1) {
            toID3v1(m_rec, v1);
            noteWrite(v1.Save(target), QStringLiteral("ID3v1"));
            tailChanged = true;
        } else if (v1.TailSize() > 0) {
            noteWrite(v1.Remove(target), QStringLiteral("ID3v1 removal"));
            tailChanged = true;
        }
    }
#if KV_HAVE_VORBIS
    if (kind == Kind::Flac) {
        TFLACfile flac;
        const bool isFlac = flac.Load(target);
        if (plan.wantSecond) {
            if (v2Goes && !CleanTags) {
                // The values no field stands for go in as the record's own
                // lines of such comments: the comments the file lacks.
                TTAGRec carried = m_rec;
                carried.Extra = std::make_shared<QStringList>(m_rec.Extra ? *m_rec.Extra : QStringList());
                for (const CarriedValue& v : fromV2.values) {
                    const QString name = vorbisNameOf(v);
                    if (!name.isEmpty())
                        carried.Extra->append(QStringLiteral("FLAC|") + name + u'|' + v.value);
                }
                flac.FromRecord(carried);
            } else {
                flac.FromRecord(m_rec);
            }
            flac.CleanTags = CleanTags;
            // The structure just loaded is the file's, unless the ID3v1
            // step changed the file since.
            const bool written = isFlac && (tailChanged ? flac.WriteTag(target) : flac.WriteTagLoaded(target));
            noteWrite(written, QStringLiteral("FLAC comments"));
        } else if (plan.removeSecond && flac.HasComments()) {
            noteWrite(flac.RemoveTag(target), QStringLiteral("FLAC comments removal"));
        }
    } else {
        TOggVorbis ogg;
        const bool isOgg = ogg.Load(target);
        if (plan.wantSecond) {
            ogg.FromRecord(m_rec);
            if (v2Goes && !CleanTags) {
                for (const CarriedValue& v : fromV2.values) {
                    const QString name = vorbisNameOf(v);
                    if (!name.isEmpty())
                        ogg.AddComment(name, v.value);
                }
            }
            noteWrite(isOgg && ogg.WriteTag(target), QStringLiteral("Ogg comments"));
        } else if (plan.removeSecond && ogg.HasComments()) {
            noteWrite(ogg.RemoveTag(target), QStringLiteral("Ogg comments removal"));
        }
    }
#else
    if (plan.wantSecond)
        noteWrite(false, QStringLiteral("Vorbis comment writer not built"));
#endif
    // FLAC with RewriteTag and CleanTags: an existing ID3v2 tag is removed
    // first and written anew. Without CleanTags the tag is rebuilt from its
    // frames as on every save, so that the frames the record does not manage
    // (other players' ratings, identifiers, private data) stay.
    const bool v2Anew = kind == Kind::Flac && RewriteTag && CleanTags;
#if KV_HAVE_ID3V2
    writeId3v2(plan.wantV2, plan.removeV2, v2Anew, nullptr, [&](TID3v2& v2) {
        if (commentsGo && !CleanTags)
            carryIntoId3v2(fromComments, v2);
    });
#else
    writeId3v2(plan.wantV2, plan.removeV2, v2Anew);
#endif
}

void TKRVLTag::writeId3v2(bool wanted, bool removeUnwanted, bool removeFirst, TagFileEdit* edit,
                          const std::function<void(TID3v2&)>& beforeWrite) {
#if KV_HAVE_ID3V2
    if (!wanted && !removeUnwanted)
        return;
    const QString& target = m_writeTo.isEmpty() ? m_fileName : m_writeTo;
    TID3v2 v2;
    // The frames parsed by the read, for the writer of the same bytes.
    Id3v2FrameList frames;
    const auto read = [&] {
        if (!edit)
            return v2.ReadTag(target) && v2.Exists();
        readId3v2(v2, m_fileName, edit->viewer(), edit->size(), &frames);
        return v2.Exists();
    };
    const auto remove = [&] { return edit ? TID3v2::RemoveTag(*edit) : TID3v2::RemoveTag(target); };
    const bool exists = read();
    if (wanted) {
        if (removeFirst && exists) {
            noteWrite(remove(), QStringLiteral("ID3v2 removal"));
            read();
        }
        v2.FromRecord(m_rec);
        v2.Id3v2Version = Id3v2Version == 4 ? 4 : 3;
        v2.RemovePictures = RemovePictures;
        v2.CleanTags = CleanTags;
        v2.RewriteTag = RewriteTag;
        try {
            if (beforeWrite)
                beforeWrite(v2);
            noteWrite(edit ? v2.WriteTag(*edit, &frames) : v2.WriteTag(target), QStringLiteral("ID3v2"));
        } catch (const EID3LibException& e) {
            noteWrite(false, QStringLiteral("ID3v2: ") + e.message());
        } catch (const std::exception& e) {
            noteWrite(false, QStringLiteral("ID3v2: ") + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            noteWrite(false, QStringLiteral("ID3v2"));
        }
    } else if (removeUnwanted && exists) {
        noteWrite(remove(), QStringLiteral("ID3v2 removal"));
    }
#else
    (void)beforeWrite;
    if (wanted)
        noteWrite(false, QStringLiteral("ID3v2 writer not built"));
#endif
}

} // namespace kv::tags
