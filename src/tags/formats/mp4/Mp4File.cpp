/*
 * Reads and writes the metadata of MP4 files through an Mp4Backend and exchanges it with TTAGRec
 * records. Read and ReadFromBytes clear the fields, open the back end, and then readOpen copies
 * every item into the public fields and closes the handle. Write opens the file with Modify and
 * sets every item. Any failure discards all changes; otherwise Close saves them in one step.
 * Replay gain is kept either as one iTunNORM free-form item or as four REPLAYGAIN_* items.
 * GainSource records which form was read, so Write saves the same form. CoverPictures and Items
 * use their own back end and leave the object's handle and fields untouched.
 */
#include "tags/formats/mp4/Mp4File.h"
#include "tags/streams/Plausible.h"

#include "platform/FileSystem.h"
#include "tags/core/TagText.h"

#include <QFileInfo>
#include <QLocale>

#include <array>
#include <cmath>

namespace kv::tags {

namespace {

const QString kITunNORM = QStringLiteral("iTunNORM");
const QString kReplayGain = QStringLiteral("REPLAYGAIN");

// Rounds and clamps into 0..0xFFFFFFFF; NaN and negatives give 0 because !(r > 0) holds for them.
// Example: 1000.0 gives " 000003E8", with a leading space and upper-case hex.
QString hex8(double v) {
    const double r = std::round(v);
    const std::uint32_t n = !(r > 0) ? 0u : r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
    return QStringLiteral(" %1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

double peakValue(const QString& text) {
    bool ok = false;
    // The C locale makes "0.5" parse whatever the user's locale is; text that cannot be parsed,
    // and infinities, read as 0.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

QString utf8(const QByteArray& b) {
    return QString::fromUtf8(b);
}

std::uint16_t wholeNumber16(const QString& text) {
    const std::int64_t n = TextToInt(text, 0);
    // Clamps into the range of an MP4 track or disc field, e.g. 70000 gives 65535 and -3 gives 0.
    return n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

} // namespace

TMP4file::TMP4file() : TMP4file(CreateMp4Backend()) {}

TMP4file::TMP4file(std::unique_ptr<Mp4Backend> backend) : m_backend(std::move(backend)) {
    Reset();
}

void TMP4file::Reset() {
    Opened = false;
    FileName.clear();
    Samplerate = Bitrate = Channelmode = 0;
    Duration = 0;
    for (QString* s : {&Title, &Artist, &Album, &Year, &Genre, &Comment, &Memo, &Mood, &Occasion, &Group,
                       &AlbumArtist, &Composer, &Lyrics, &Track, &Tracks, &Disc, &Discs, &TrackPeak, &AlbumPeak,
                       &GainSource})
        s->clear();
    Rating = AlbumRating = Tempo = Played = 0;
    // Gains start at 9999 and keep that value unless readOpen finds a gain item.
    TrackGain = AlbumGain = 9999;
    Compilation = HasArt = false;
    Optimized = false;
}

QString TMP4file::BuildITunNORM(std::int32_t trackGain, std::int32_t albumGain, const QString& trackPeak,
                                const QString& albumPeak) {
    // Inverse of ParseITunNORM's log step. Example: trackGain -600 gives 10^0.6 ≈ 3.981, written
    // as 3981 (" 00000F8D") and, scaled by 2500, as 9953 (" 000026E1").
    const double tg = std::pow(10.0, trackGain / -1000.0);
    const double ag = std::pow(10.0, albumGain / -1000.0);
    QString text;
    text += hex8(tg * 1000.0);
    text += hex8(ag * 1000.0);
    text += hex8(tg * 2500.0);
    text += hex8(ag * 2500.0);
    // These fixed fields are written unchanged; ParseITunNORM reads only fields 0, 1, 6 and 7.
    text += QStringLiteral(" 00024CA8 00024CA8");
    // Each peak on the scale it is read with, so that it does not drift at
    // every save.
    text += hex8(peakValue(trackPeak) * 32767.0);
    text += hex8(peakValue(albumPeak) * 32768.0);
    text += QStringLiteral(" 00024CA8 00024CA8");
    return text;
}

bool TMP4file::ParseITunNORM(const QString& text, std::int32_t& trackGain, std::int32_t& albumGain,
                             QString& trackPeak, QString& albumPeak) {
    // Exactly ten hex fields are required; otherwise false is returned and every output stays as
    // it was.
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 10)
        return false;
    std::array<double, 10> v{};
    for (int i = 0; i < 10; ++i) {
        bool ok = false;
        // Fields 0 and 1 hold the gains and fields 6 and 7 the peaks. Field 0 = 0x0F8D (3981)
        // gives log10(3.981) × -1000 ≈ -600.
        v[std::size_t(i)] = double(parts[i].toULongLong(&ok, 16));
        if (!ok)
            return false;
    }
    trackPeak = QString::number(v[6] / 32767.0, 'f', 6);
    albumPeak = QString::number(v[7] / 32768.0, 'f', 6);
    // A value of 0 carries no gain (its logarithm is not a number).
    if (v[0] > 0)
        trackGain = std::int32_t(std::lround(std::log10(v[0] / 1000.0) * -10.0 * 100.0));
    if (v[1] > 0)
        albumGain = std::int32_t(std::lround(std::log10(v[1] / 1000.0) * -10.0 * 100.0));
    return true;
}

bool TMP4file::Read(const QString& fileName) {
    Reset();
    // A missing file fails before the back end is touched, and Reset has already cleared the
    // fields.
    if (!m_backend || !platform::isFile(fileName))
        return false;
    if (!m_backend->Read(fileName))
        return false;
    FileName = fileName;
    readOpen();
    return Opened;
}

bool TMP4file::ReadFromBytes(const QByteArray& bytes) {
    Reset();
    if (!m_backend || !m_backend->ReadBytes(bytes))
        return false;
    readOpen();
    return Opened;
}

void TMP4file::readOpen() {
    // Opened becomes true as soon as the back end has opened; a later exception still leaves the
    // file counted as read.
    Opened = true;
    Mp4Backend& b = *m_backend;
    try {
        b.GetMetadataName(Title);
        b.GetMetadataAlbum(Album);
        b.GetMetadataArtist(Artist);
        b.GetMetadataGrouping(Group);
        b.GetMetadataComment(Comment);
        b.GetMetadataGenre(Genre);
        b.GetMetadataYear(Year);
        std::uint8_t cpil = 0;
        if (b.GetMetadataCompilation(cpil))
            Compilation = cpil != 0;
        b.GetMetadataAlbumArtist(AlbumArtist);
        b.GetMetadataWriter(Composer);
        // A compilation with no album artist is shown as "Various Artists"; the text is not
        // written back unless Write is called.
        if (AlbumArtist.trimmed().isEmpty() && Compilation)
            AlbumArtist = QStringLiteral("Various Artists");

        QByteArray value;
        // iTunNORM wins when it parses. Otherwise the REPLAYGAIN items are used, and GainSource
        // becomes REPLAYGAIN even when none of them exist, so Write then saves that form.
        if (b.GetMetadataFreeForm(kITunNORM, value)
            && ParseITunNORM(utf8(value), TrackGain, AlbumGain, TrackPeak, AlbumPeak)) {
            GainSource = kITunNORM;
        } else {
            // An empty gain item (we write them even when there is no gain)
            // means no gain, not 0 dB.
            if (b.GetMetadataFreeForm(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), value) && !utf8(value).trimmed().isEmpty())
                TrackGain = ParseGain(utf8(value));
            if (b.GetMetadataFreeForm(QStringLiteral("REPLAYGAIN_ALBUM_GAIN"), value) && !utf8(value).trimmed().isEmpty())
                AlbumGain = ParseGain(utf8(value));
            if (b.GetMetadataFreeForm(QStringLiteral("REPLAYGAIN_TRACK_PEAK"), value))
                TrackPeak = utf8(value).trimmed();
            if (b.GetMetadataFreeForm(QStringLiteral("REPLAYGAIN_ALBUM_PEAK"), value))
                AlbumPeak = utf8(value).trimmed();
            GainSource = kReplayGain;
        }
        if (b.GetMetadataFreeForm(QStringLiteral("LYRICS"), value))
            Lyrics = utf8(value);
        if (b.GetMetadataFreeForm(QStringLiteral("ALBUMRATING"), value))
            AlbumRating = std::int32_t(TextToInt(utf8(value), 0));
        if (b.GetMetadataFreeForm(QStringLiteral("RATING"), value))
            Rating = std::int32_t(TextToInt(utf8(value), 0));
        if (b.GetMetadataFreeForm(QStringLiteral("MOOD"), value))
            Mood = utf8(value);

        std::uint16_t n = 0, total = 0;
        if (b.GetMetadataTrack(n, total)) {
            Track = NormaliseNumber(QString::number(n));
            Tracks = NormaliseNumber(QString::number(total));
        }
        if (b.GetMetadataDisk(n, total)) {
            Disc = NormaliseNumber(QString::number(n));
            Discs = NormaliseNumber(QString::number(total));
        }
        HasArt = b.GetMetadataCoverArtCount() > 0;

        // The back end reports bit/s and the field holds kbit/s.
        Bitrate = std::int32_t(b.GetTrackBitRate(1) / 1000);
        const std::uint32_t scale = b.GetTimeScale();
        // Converts time-scale units to milliseconds, e.g. 441000 at scale 44100 gives 10000. A
        // zero scale leaves Duration at 0.
        if (scale != 0)
            Duration = std::int64_t(b.GetDuration() * 1000 / scale);
        // The container's own values, not a fixed 44100 Hz stereo.
        Samplerate = std::int32_t(std::min<std::uint32_t>(b.GetTrackAudioSampleRate(1), 0x7FFFFFFF));
        Channelmode = b.GetTrackAudioChannels(1);
        // When plausibleStream rejects the rate and channel pair, every stream value is cleared
        // instead of keeping some of them.
        if (!plausibleStream(Samplerate, Channelmode))
            Samplerate = Bitrate = Channelmode = 0, Duration = 0;
    } catch (...) {
        // What was read stays.
    }
    // Closed on every path, including after an exception, so each read leaves no handle open.
    b.Close();
}

bool TMP4file::Write(const QString& fileName) {
    Optimized = false;
    LastError.clear();
    if (!m_backend || !platform::isFile(fileName)) {
        LastError = QStringLiteral("file not found");
        return false;
    }
    Mp4Backend& b = *m_backend;
    if (!b.Modify(fileName)) {
        LastError = QStringLiteral("the file cannot be opened for writing");
        return false;
    }
    // Every item must be set: a save with some items left at their old
    // values would pass for a save of them all.
    QStringList failed;
    const auto check = [&failed](bool ok, const char* item) {
        if (!ok)
            failed << QString::fromLatin1(item);
    };
    try {
        if (RemovePictures)
            while (b.GetMetadataCoverArtCount() > 0)
                if (!b.DeleteMetadataCoverArt(0)) {
                    failed << QStringLiteral("cover pictures");
                    break;
                }
        auto freeForm = [&](const char* name, const QString& v) {
            check(b.SetMetadataFreeForm(QString::fromLatin1(name), v.toUtf8()), name);
        };
        // Any GainSource other than iTunNORM, including the empty one after Reset, saves the four
        // REPLAYGAIN items.
        if (GainSource != kITunNORM) {
            freeForm("REPLAYGAIN_TRACK_GAIN", FormatGain(TrackGain));
            freeForm("REPLAYGAIN_TRACK_PEAK", TrackPeak.trimmed());
            freeForm("REPLAYGAIN_ALBUM_GAIN", FormatGain(AlbumGain));
            freeForm("REPLAYGAIN_ALBUM_PEAK", AlbumPeak.trimmed());
        } else {
            freeForm("iTunNORM", BuildITunNORM(TrackGain, AlbumGain, TrackPeak, AlbumPeak));
        }
        freeForm("ALBUMRATING", QString::number(AlbumRating));
        freeForm("RATING", QString::number(Rating));
        freeForm("LYRICS", Lyrics);
        freeForm("MOOD", Mood);

        check(b.SetMetadataTrack(wholeNumber16(Track), wholeNumber16(Tracks)), "track");
        check(b.SetMetadataDisk(wholeNumber16(Disc), wholeNumber16(Discs)), "disc");
        check(b.SetMetadataName(Title), "title");
        // Compilation is written as 1 whenever AlbumArtist has text other than spaces, and 0
        // otherwise.
        check(b.SetMetadataCompilation(AlbumArtist.trimmed().isEmpty() ? 0 : 1), "compilation");
        check(b.SetMetadataAlbumArtist(AlbumArtist), "album artist");
        check(b.SetMetadataComment(Comment), "comment");
        check(b.SetMetadataGrouping(Group), "grouping");
        check(b.SetMetadataArtist(Artist), "artist");
        check(b.SetMetadataAlbum(Album), "album");
        check(b.SetMetadataGenre(Genre), "genre");
        check(b.SetMetadataYear(Year), "year");
        // Optimize runs only when RewriteTag asks for it; its result is kept in Optimized, which
        // goes back to false if the save is then discarded.
        if (RewriteTag)
            Optimized = b.Optimize();
    } catch (const std::exception& e) {
        failed << QString::fromLocal8Bit(e.what());
    }
    if (!failed.isEmpty()) {
        // Discard drops every change made since Modify, so a partial save never reaches the file.
        b.Discard();
        Optimized = false;
        LastError = QStringLiteral("cannot set ") + failed.join(QStringLiteral(", ")) +
                    QStringLiteral("; the file is unchanged");
        return false;
    }
    // Only Close writes to the file; when it returns false the back end has left the file
    // unchanged.
    if (!b.Close()) {
        LastError = QStringLiteral("the file could not be saved; it is unchanged");
        return false;
    }
    return true;
}

void TMP4file::ToRecord(TTAGRec& rec) const {
    rec.TagVersion = QStringLiteral("vMp4");
    rec.Title = Title;
    rec.Artist = Artist;
    rec.Album = Album;
    rec.AlbumArtist = AlbumArtist;
    rec.Year = Year;
    rec.Genre = Genre;
    rec.Comment = Comment;
    rec.Group = Group;
    rec.Mood = Mood;
    rec.Lyrics = Lyrics;
    rec.Track = Track;
    rec.Tracks = Tracks;
    rec.Disc = Disc;
    rec.Discs = Discs;
    rec.Rating = Rating;
    rec.AlbumRating = AlbumRating;
    rec.TrackGain = TrackGain;
    rec.AlbumGain = AlbumGain;
    rec.TrackPeak = TrackPeak;
    rec.AlbumPeak = AlbumPeak;
    // MP4 holds no occasion, memo, tempo, play count or extra fields, so these are cleared rather
    // than left from an earlier record.
    rec.Occasion.clear();
    rec.Memo.clear();
    rec.Tempo = 0;
    rec.Played = 0;
    if (rec.Extra)
        rec.Extra->clear();
    rec.HasArt = HasArt;
    rec.HasComment = !Comment.trimmed().isEmpty();
    rec.HasLyrics = !Lyrics.trimmed().isEmpty();
    rec.HasMemo = false;
    rec.HasWeblinks = false;
    rec.Bitrate = Bitrate;
    rec.Samplerate = Samplerate;
    // Clamps the 64-bit millisecond duration to the record's 32-bit field.
    rec.Duration = Duration > INT32_MAX ? INT32_MAX : std::int32_t(Duration);
    rec.Channelmode = Channelmode;
}

// Compilation, HasArt, GainSource and the stream values are not taken from the record; they keep
// what the last Read set.
void TMP4file::FromRecord(const TTAGRec& rec) {
    Artist = rec.Artist;
    Album = rec.Album;
    AlbumArtist = rec.AlbumArtist;
    Title = rec.Title;
    Comment = rec.Comment;
    Year = rec.Year;
    Genre = rec.Genre;
    Group = rec.Group;
    Mood = rec.Mood;
    Lyrics = rec.Lyrics;
    Rating = rec.Rating;
    AlbumRating = rec.AlbumRating;
    TrackGain = rec.TrackGain;
    AlbumGain = rec.AlbumGain;
    TrackPeak = rec.TrackPeak;
    AlbumPeak = rec.AlbumPeak;
    Track = rec.Track;
    Tracks = rec.Tracks;
    Disc = rec.Disc;
    Discs = rec.Discs;
}

QList<Mp4CoverPicture> TMP4file::CoverPictures(const QString& fileName) {
    QList<Mp4CoverPicture> out;
    // Uses a fresh back end, so a listing never disturbs m_backend or an open handle. A missing or
    // unreadable file gives an empty list.
    auto b = CreateMp4Backend();
    if (!platform::isFile(fileName) || !b->Read(fileName))
        return out;
    const int n = b->GetMetadataCoverArtCount();
    for (int i = 0; i < n; ++i) {
        Mp4CoverPicture p;
        // A picture that cannot be read is skipped, so the list can be shorter than the count.
        if (b->GetMetadataCoverArt(i, p))
            out.append(p);
    }
    b->Close();
    return out;
}

QList<Mp4ItemInfo> TMP4file::Items(const QString& fileName) {
    auto b = CreateMp4Backend();
    if (!platform::isFile(fileName) || !b->Read(fileName))
        return {};
    QList<Mp4ItemInfo> items = b->Items();
    b->Close();
    return items;
}

} // namespace kv::tags
