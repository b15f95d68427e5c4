#pragma once

#include <QString>
#include <QVariant>

namespace kv::library {

// How song and album values are shown in the grids; read from the settings
// ("Look and feel") when a grid is (re)loaded.
struct DisplayOptions {
    bool showMilliseconds = true; // `Look and feel`/`Show milliseconds`; false adds the milliseconds
    bool songStars = false;       // `Song Rating`
    bool albumStars = false;      // `Album Rating`
    bool directoryShown = false;  // the song grid shows its directory column

    static DisplayOptions fromSettings();
};

// The glyph of one rating star.
inline constexpr char16_t RatingStar = u'\u2605';

// Display texts of the song fields; a value that is not a number where one is
// expected is shown as it is.
QString displayDuration(const QVariant& ms, bool showMillisecondsSetting);
QString displayFileSize(const QVariant& bytes);
QString displaySampleRate(const QVariant& hz);
QString displayChannelMode(const QVariant& code);
QString displayVolume(const QVariant& hundredthsDb);
// Song ratings (`songrating`, `albumrating`).
QString displaySongRating(const QVariant& rating, bool stars);
// The album row's `rating`.
QString displayAlbumRating(const QVariant& rating, bool stars);
// The `filename` column: the name only while the directory column shows the
// folder, else the full path.
QString displayFileName(const QString& path, bool directoryShown);
// The directory column: the folder part of the path (with its trailing
// separator).
QString directoryOf(const QString& path);

// The display text of field `field` ("songs" field number) of a song record.
QString displaySongField(int field, const QVariant& value, const DisplayOptions& options);

} // namespace kv::library
