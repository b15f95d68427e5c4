/*
 * Turns raw song-record values into the texts the grids show, with one converter per kind of field
 * and displaySongField choosing the converter by songs field number. Each numeric converter first
 * runs the value through toNumber; when that fails, most of them show the value's own text
 * instead. DisplayOptions carries the settings-driven choices (milliseconds, stars, directory
 * column) into these calls.
 */
#include "library/views/DisplayConversions.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "library/LibrarySchema.h"

#include <QDateTime>

namespace kv::library {

namespace {

// The value as a whole number; false when it is not one.
bool toNumber(const QVariant& v, qlonglong& out) {
    // An invalid or null variant never counts as a number, so a missing field makes the caller
    // fall back to its non-numeric path.
    if (!v.isValid() || v.isNull())
        return false;
    // Integer types convert directly. Anything else is trimmed and parsed as text, so " 42 " gives
    // 42 and "abc" gives false.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        out = v.toLongLong();
        return true;
    default: break;
    }
    bool ok = false;
    out = v.toString().trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

DisplayOptions DisplayOptions::fromSettings() {
    DisplayOptions o;
    // settings() can be null, and the defaults of DisplayOptions then stand. directoryShown is not
    // read here and keeps its default.
    if (Settings* s = settings()) {
        o.showMilliseconds = s->get(keys::ShowMilliseconds);
        o.songStars = s->get(keys::SongRating);
        o.albumStars = s->get(keys::AlbumRating);
    }
    return o;
}

QString displayDuration(const QVariant& ms, bool showMillisecondsSetting) {
    qlonglong n = 0;
    if (!toNumber(ms, n))
        return ms.toString();
    // The setting reads "show milliseconds", yet it is the off position that
    // adds them; the stored files of users depend on that meaning.
    return FormatDuration(n, !showMillisecondsSetting);
}

QString displayFileSize(const QVariant& bytes) {
    qlonglong n = 0;
    if (!toNumber(bytes, n))
        return bytes.toString();
    // Bytes become whole kilobytes, truncated: 2047 gives "1" and 1023 gives "0".
    return QString::number(n / 1024);
}

QString displaySampleRate(const QVariant& hz) {
    qlonglong n = 0;
    if (!toNumber(hz, n))
        return hz.toString();
    // A zero rate shows as an empty cell rather than being formatted.
    if (n == 0)
        return {};
    return FormatSampleRate(static_cast<int>(n));
}

QString displayChannelMode(const QVariant& code) {
    qlonglong n = 0;
    if (!toNumber(code, n))
        return QStringLiteral("Unknown");
    switch (n) {
    case 1: return QStringLiteral("Mono");
    case 2: return QStringLiteral("Stereo");
    case 3: return QStringLiteral("Joint");
    case 4: return QStringLiteral("Dual");
    default: return QStringLiteral("Unknown");
    }
}

QString displayVolume(const QVariant& hundredthsDb) {
    qlonglong n = 0;
    if (!toNumber(hundredthsDb, n)) {
        const QString t = hundredthsDb.toString();
        return t.trimmed().isEmpty() ? QString() : t;
    }
    // These two values show as an empty cell.
    if (n == 9999 || n == 100)
        return {};
    // Sign and magnitude are formatted apart so that the hundredths keep two digits: -350 gives
    // "-3.50 dB" and 5 gives "0.05 dB".
    const qlonglong whole = (n < 0 ? -n : n);
    return QStringLiteral("%1%2.%3 dB")
        .arg(n < 0 ? QStringLiteral("-") : QString())
        .arg(whole / 100)
        .arg(whole % 100, 2, 10, QChar(u'0'));
}

QString displaySongRating(const QVariant& rating, bool stars) {
    qlonglong n = 0;
    if (!toNumber(rating, n))
        return rating.toString();
    if (stars)
        return n >= 1 && n <= 5 ? QString(static_cast<qsizetype>(n), QChar(RatingStar)) : QString();
    return n == 0 ? QString() : QString::number(n);
}

QString displayAlbumRating(const QVariant& rating, bool stars) {
    qlonglong n = 0;
    if (!toNumber(rating, n))
        return rating.toString();
    // Ratings outside 1 to 5 show empty in both modes, which also keeps 0x2775 + n within the five
    // circled digits.
    if (n < 1 || n > 5)
        return {};
    if (stars)
        return QString(static_cast<qsizetype>(n), QChar(RatingStar));
    // One symbol per value: the dingbat negative circled digits one to five.
    return QString(QChar(static_cast<char16_t>(0x2775 + n)));
}

QString displayFileName(const QString& path, bool directoryShown) {
    if (!directoryShown)
        return path;
    // The later of either separator counts, so "C:\a/b\c.mp3" gives "c.mp3". A path without a
    // separator is returned whole.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString directoryOf(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // The cut keeps the separator, so "/m/a.mp3" gives "/m/". A path with no separator gives an
    // empty string.
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString displaySongField(int field, const QVariant& value, const DisplayOptions& o) {
    switch (field) {
    case songs::duration: return displayDuration(value, o.showMilliseconds);
    case songs::filesize: return displayFileSize(value);
    case songs::samplerate: return displaySampleRate(value);
    case songs::channelmode: return displayChannelMode(value);
    case songs::volume: return displayVolume(value);
    case songs::songrating:
    // Both rating fields use the song star setting; albumStars is not consulted here.
    case songs::albumrating: return displaySongRating(value, o.songStars);
    case songs::filename: return displayFileName(value.toString(), o.directoryShown);
    case songs::hasart:
    case songs::hascomment:
    case songs::hasweblinks:
    case songs::haslyrics:
    case songs::hasmemo:
    case songs::hasarchive: return value.toBool() ? QStringLiteral("Yes") : QString();
    case songs::accessed:
    case songs::created: {
        const QDateTime t = value.toDateTime();
        return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
    }
    case songs::bitrate:
    case songs::tempo:
    case songs::play: {
        qlonglong n = 0;
        if (toNumber(value, n))
            return n == 0 ? QString() : QString::number(n);
        return value.toString();
    }
    default: return value.toString();
    }
}

} // namespace kv::library
