#pragma once

#include "playback/replaygain/GainAnalysis.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace kv::playback {

// One song of a ReplayGain calculation, with the values as the tag record
// holds them: gains in hundredths of a dB (9999 = none), peaks as texts with
// six decimals (1.000000 = full scale).
struct TReplayGainRow {
    QString FileName;
    std::int32_t AlbumGain = 9999;
    QString AlbumPeak;
    std::int32_t TrackGain = 9999;
    QString TrackPeak;

    // What the measurement saw.
    bool Measured = false;    // decoded and at least one 50 ms window analysed
    bool Decoded = false;     // a decoder opened the file
    int SampleRate = 0;       // the file's own rate
    int AnalysisRate = 0;     // the rate analysed (the file's, or 44100 after resampling)
    double TrackGainDb = 0;   // unrounded
    double TrackPeakValue = 0; // 1.0 = full scale
    // Why the song could not be measured ("cannot be decoded", …); empty
    // when it was, or when it was only too short for a figure.
    QString Error;
};

// Gain in dB as stored: hundredths, rounded up. Values that are whole
// hundredths up to floating-point noise stay exactly on them.
std::int32_t GainToHundredths(double gainDb);
// Peak (1.0 = full scale) as the tag text "0.000000".
QString PeakToText(double peak);

// Measures songs the ReplayGain way: each song is decoded in blocks of 1024
// frames and analysed at its own sample rate when the filter tables cover
// it, otherwise after resampling to 44100 Hz. Peaks are the largest absolute
// sample seen. GUI-free: the ReplayGain form and the command line use it.
class TReplayGainCalculator {
public:
    // 32-bit float decoding (peaks above full scale are seen); else 16-bit.
    bool Calculation32Bit = true;
    // Decoder choice passed to the file reader; 0 = the module-wide value.
    int DecoderChoice = 0;
    // "Calculating file: " + name, before each song.
    std::function<void(const QString&)> OnStatus;

    // Clears the values of every row and measures them in order; then every
    // measured row gets the album gain and peak.
    void Calculate(std::vector<TReplayGainRow>& rows);

    // The album after Calculate: gain in hundredths (9999 when nothing was
    // measured) and peak text.
    std::int32_t AlbumGain = 0;
    QString AlbumPeak = QStringLiteral("0");
    double AlbumGainDb = 0;
    double AlbumPeakValue = 0;

private:
    void measure(TGainAnalysis& analysis, TReplayGainRow& row, double& albumPeak);
};

// The editing rule of the list: every row takes the album gain and peak of
// row `focused`; each track gain moves by the change of the album gain and
// each track peak by the change of the album peak (against `formAlbumGain`
// and `formAlbumPeak`, which then become row 0's). Rows without a track gain
// (9999) or peak (empty) keep it empty.
void ApplyAlbumEdit(std::vector<TReplayGainRow>& rows, std::size_t focused, std::int32_t& formAlbumGain,
                    QString& formAlbumPeak);

// Which values a save writes: the track gain always, the others when their
// column is shown.
struct TReplayGainSaveColumns {
    bool AlbumGain = true;
    bool AlbumPeak = true;
    bool TrackPeak = true;
};

// Writes one row's values into its file through the tag writer. `tagVersions`
// empty = the default switches. False (with `error` set) when the file could
// not be written; never throws.
bool SaveReplayGainRow(const TReplayGainRow& row, const TReplayGainSaveColumns& columns,
                       const QString& tagVersions, QString* error = nullptr);

} // namespace kv::playback
