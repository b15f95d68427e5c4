/*
 * Decodes each listed song, brings its samples onto the 16-bit scale the gain analysis expects,
 * and feeds them to one shared TGainAnalysis, so that song and album gains come out of the same
 * histograms. Calculate resets every row, initialises the analysis once, runs measure on each row
 * in order (each GetTitleGain both reads the song and adds it to the album), then reads the album
 * gain and copies it into the measured rows. A song whose rate has no filter table goes through a
 * Resampler to 44100 Hz first. ApplyAlbumEdit and SaveReplayGainRow work on finished rows: one
 * shifts track values by an album change, the other writes a row into its file's tags.
 */
#include "playback/replaygain/ReplayGain.h"

#include "playback/AudioLibrary.h"
#include "playback/decode/AudioFileReader.h"

#if KV_PLAYBACK_HAS_TAGS
#include "tags/core/KRVLTag.h"
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kv::playback {

namespace {

// Frames asked for per read; a read that returns fewer than this is taken as the end of the song.
constexpr std::uint32_t kBlockFrames = 1024;
// The rate an unsupported song is resampled to, and the rate the analysis is first initialised at.
constexpr int kFallbackRate = 44100;

// Float frames at one rate into float frames at 44100 Hz.
class Resampler {
public:
    // Input and output share the default layout for `channels` and float samples, so only the rate
    // changes; on any setup failure swr_free nulls m_swr and ok() reports false.
    Resampler(int channels, int inRate) : m_channels(channels) {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_FLT, kFallbackRate, &layout, AV_SAMPLE_FMT_FLT,
                                inRate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0)
            swr_free(&m_swr);
        av_channel_layout_uninit(&layout);
    }
    ~Resampler() { swr_free(&m_swr); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool ok() const { return m_swr != nullptr; }

    // `in` null flushes. Returns the frames now in output().
    int convert(const float* in, int frames) {
        // swr_get_out_samples bounds the frames this call can produce, buffered delay included; 16
        // frames more give margin, and the buffer holds that many interleaved frames of
        // `m_channels` floats.
        const int room = swr_get_out_samples(m_swr, frames) + 16;
        m_out.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(m_channels));
        auto* dst = reinterpret_cast<std::uint8_t*>(m_out.data());
        const auto* src = reinterpret_cast<const std::uint8_t*>(in);
        // With `in` null and 0 frames swr_convert drains what it still holds; a negative error
        // comes back as 0 frames, so the caller feeds nothing.
        const int got = swr_convert(m_swr, &dst, room, in ? &src : nullptr, in ? frames : 0);
        return std::max(got, 0);
    }
    const float* output() const { return m_out.data(); }

private:
    SwrContext* m_swr = nullptr;
    int m_channels;
    std::vector<float> m_out;
};

} // namespace

// Rounds toward plus infinity after taking 1e-6 of a hundredth off: a noisy 320.0000000001 stays
// 320 rather than 321, while a real 320.3 still gives 321 and -500.4 gives -500.
std::int32_t GainToHundredths(double gainDb) {
    // A gain is a whole number of hundredths; a product like -637.99999999
    // must not round up to -637.
    return static_cast<std::int32_t>(std::ceil(gainDb * 100.0 - 1e-6));
}

// Always six decimals, e.g. 0.5 gives "0.500000", the text form the rows and tags hold.
QString PeakToText(double peak) {
    return QString::number(peak, 'f', 6);
}

// Reads the whole file block by block, tracking the peak and feeding the analysis; on a decode,
// channel or resampler failure it returns before touching the analysis, so the album histogram
// never sees that song. Only a song with a complete window gets gains and peak text and may raise
// `albumPeak`.
void TReplayGainCalculator::measure(TGainAnalysis& analysis, TReplayGainRow& row, double& albumPeak) {
    std::unique_ptr<TcbAudioFileReader> reader;
    try {
        // 32 asks for float decoding and 16 for integers; format() then tells which arrived, and
        // isFloat picks the path.
        reader = std::make_unique<TcbAudioFileReader>(row.FileName, Calculation32Bit ? 32 : 16, DecoderChoice);
    } catch (const std::exception&) {
        // "Codec!": the row stays empty and says why.
        row.Error = QStringLiteral("cannot be decoded");
        return;
    }
    const TWaveFormat fmt = reader->format();
    // The analysis takes at most two channels, so wider files are refused rather than downmixed.
    if (!fmt.valid() || fmt.nChannels > 2) {
        row.Error = fmt.valid() ? QStringLiteral("more than two channels") : QStringLiteral("cannot be decoded");
        return;
    }
    // Set before the rate checks, so a row that fails at resampling still shows that it decoded.
    row.Decoded = true;
    row.SampleRate = static_cast<int>(fmt.nSamplesPerSec);
    const int channels = fmt.nChannels;
    const bool isFloat = fmt.isFloat();

    // Each song at its own rate where the tables cover it, else at 44100.
    std::unique_ptr<Resampler> resampler;
    if (TGainAnalysis::SupportsSampleRate(row.SampleRate)) {
        row.AnalysisRate = row.SampleRate;
    } else {
        resampler = std::make_unique<Resampler>(channels, row.SampleRate);
        if (!resampler->ok()) {
            row.Error = QStringLiteral("cannot be resampled for the measurement");
            return;
        }
        row.AnalysisRate = kFallbackRate;
    }
    // Keeps the album histogram, so songs at different rates still share one album figure.
    analysis.ResetSampleFrequency(row.AnalysisRate);

    // `block` holds up to kBlockFrames interleaved frames of nBlockAlign bytes each; `frames`
    // holds the same samples as floats.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(fmt.nBlockAlign) * kBlockFrames);
    std::vector<float> frames(static_cast<std::size_t>(channels) * kBlockFrames);
    std::vector<double> left, right;
    double peak = 0; // on the 16-bit scale

    // Splits interleaved float frames into the first and the last channel, scaled by 32768; for
    // mono both read channel 0.
    auto feed = [&](const float* data, int count) {
        left.resize(static_cast<std::size_t>(count));
        right.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            left[static_cast<std::size_t>(i)] = data[i * channels] * 32768.0;
            right[static_cast<std::size_t>(i)] = data[i * channels + channels - 1] * 32768.0;
        }
        analysis.AnalyzeSamples(left.data(), right.data(), static_cast<std::size_t>(count), channels);
    };

    for (;;) {
        const std::uint32_t got = reader->read(block.data(), static_cast<std::uint32_t>(block.size()));
        // Bytes divided by frame size; a trailing partial frame is dropped.
        const std::uint32_t count = got / fmt.nBlockAlign;
        const std::size_t samples = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
        // Taking the absolute value in int lets -32768 count as 32768, i.e. a peak of exactly 1.0.
        if (!isFloat && !resampler) {
            // 16-bit samples straight onto the analysis' scale (the common
            // case: no float stop on the way, the peak kept as an integer).
            left.resize(count);
            right.resize(count);
            int top = 0;
            const std::uint8_t* p = block.data();
            for (std::uint32_t i = 0; i < count; ++i) {
                std::int16_t l, r;
                std::memcpy(&l, p, 2);
                // With one channel the offset is 0, so `r` repeats `l`.
                std::memcpy(&r, p + 2 * (channels - 1), 2);
                p += 2 * channels;
                left[i] = l;
                right[i] = r;
                top = std::max(top, std::max(std::abs(static_cast<int>(l)), std::abs(static_cast<int>(r))));
            }
            peak = std::max(peak, static_cast<double>(top));
            if (count > 0)
                analysis.AnalyzeSamples(left.data(), right.data(), count, channels);
            // A file that is an exact multiple of 1024 frames ends on one more read that returns 0
            // frames.
            if (count < kBlockFrames)
                break;
            continue;
        }
        if (isFloat) {
            // Float samples are on the ±1.0 scale; the peak is scaled by 32768 so both paths keep
            // it on the 16-bit scale, where float decoding can exceed 32768.
            std::memcpy(frames.data(), block.data(), samples * sizeof(float));
            for (std::size_t i = 0; i < samples; ++i)
                peak = std::max(peak, std::fabs(static_cast<double>(frames[i])) * 32768.0);
        } else {
            // Integer samples bound for the resampler become floats in [-1, 1); the peak is taken
            // from the integers first.
            for (std::size_t i = 0; i < samples; ++i) {
                std::int16_t v;
                std::memcpy(&v, block.data() + 2 * i, 2);
                peak = std::max(peak, std::fabs(static_cast<double>(v)));
                frames[i] = static_cast<float>(v) / 32768.0f;
            }
        }
        if (count > 0) {
            if (resampler) {
                // The peak stays that of the source samples, never of the resampled output.
                const int out = resampler->convert(frames.data(), static_cast<int>(count));
                feed(resampler->output(), out);
            } else {
                feed(frames.data(), static_cast<int>(count));
            }
        }
        if (count < kBlockFrames)
            break;
    }
    // Flushes after the last block, so the resampler's delayed tail reaches the analysis before
    // the song is closed.
    if (resampler) {
        const int out = resampler->convert(nullptr, 0);
        feed(resampler->output(), out);
    }

    // Must follow the last AnalyzeSamples: it closes the song, adds it to the album and starts the
    // next one.
    const double gain = analysis.GetTitleGain();
    // A song too short for a gain still records TrackPeakValue, but gets no peak text and does not
    // raise the album peak.
    row.TrackPeakValue = peak / 32768.0;
    if (gain == TGainAnalysis::kNotEnoughSamples)
        return; // shorter than one window: no figures
    row.Measured = true;
    row.TrackGainDb = gain;
    row.TrackGain = GainToHundredths(gain);
    row.TrackPeak = PeakToText(row.TrackPeakValue);
    // Kept on the 16-bit scale; Calculate divides by 32768.
    albumPeak = std::max(albumPeak, peak);
}

void TReplayGainCalculator::Calculate(std::vector<TReplayGainRow>& rows) {
    for (TReplayGainRow& row : rows) {
        const QString name = row.FileName;
        // Every row goes back to its defaults keeping only the file name, so results and errors of
        // an earlier run do not survive.
        row = TReplayGainRow{};
        row.FileName = name;
    }
    AlbumGain = 0;
    AlbumPeak = QStringLiteral("0");
    AlbumGainDb = 0;
    AlbumPeakValue = 0;

    StartAudioLibrary();
    TGainAnalysis analysis;
    // Each song's own analysis rate is set later by measure through ResetSampleFrequency.
    analysis.InitGainAnalysis(kFallbackRate);
    double albumPeak = 0;
    for (TReplayGainRow& row : rows) {
        if (OnStatus)
            OnStatus(QStringLiteral("Calculating file: ") + QFileInfo(row.FileName).fileName());
        measure(analysis, row, albumPeak);
    }
    const double album = analysis.GetAlbumGain();
    AlbumPeakValue = albumPeak / 32768.0;
    AlbumPeak = PeakToText(AlbumPeakValue);
    // No song gave a complete window: the album gain is 9999 (none), no row receives album values,
    // and the peak text is "0.000000" because only measured songs raise the peak.
    if (album == TGainAnalysis::kNotEnoughSamples) {
        AlbumGain = 9999;
        return;
    }
    AlbumGainDb = album;
    AlbumGain = GainToHundredths(album);
    // Unmeasured rows keep their defaults: 9999 and an empty peak.
    for (TReplayGainRow& row : rows) {
        if (!row.Measured)
            continue;
        row.AlbumGain = AlbumGain;
        row.AlbumPeak = AlbumPeak;
    }
}

void ApplyAlbumEdit(std::vector<TReplayGainRow>& rows, std::size_t focused, std::int32_t& formAlbumGain,
                    QString& formAlbumPeak) {
    if (focused >= rows.size())
        return;
    const std::int32_t newGain = rows[focused].AlbumGain;
    const QString newPeak = rows[focused].AlbumPeak;
    // No shift is derived from a "none" value on either side. Example: form 650, focused row 600
    // gives -50, so a track gain of 700 becomes 650.
    const std::int32_t gainShift = (newGain == 9999 || formAlbumGain == 9999) ? 0 : newGain - formAlbumGain;
    bool newOk = false, oldOk = false;
    const double newPeakValue = newPeak.trimmed().toDouble(&newOk);
    const double oldPeakValue = formAlbumPeak.trimmed().toDouble(&oldOk);
    // Example: form "0.900000", focused "0.950000" gives +0.05, so a track peak "0.800000" becomes
    // "0.850000"; an unparsable text on either side gives no shift.
    const double peakShift = newOk && oldOk ? newPeakValue - oldPeakValue : 0.0;
    for (TReplayGainRow& row : rows) {
        row.AlbumGain = newGain;
        row.AlbumPeak = newPeak;
        if (row.TrackGain != 9999)
            row.TrackGain += gainShift;
        bool ok = false;
        const double trackPeak = row.TrackPeak.trimmed().toDouble(&ok);
        if (ok && peakShift != 0.0)
            row.TrackPeak = PeakToText(trackPeak + peakShift);
    }
    // The loop gave every row the focused values, so row 0 holds them; the early return guarantees
    // at least one row.
    formAlbumGain = rows[0].AlbumGain;
    formAlbumPeak = rows[0].AlbumPeak;
}

bool SaveReplayGainRow(const TReplayGainRow& row, const TReplayGainSaveColumns& columns, const QString& tagVersions,
                       QString* error) {
#if KV_PLAYBACK_HAS_TAGS
    try {
        kv::tags::TKRVLTag tag;
        // The tag writer resolves every file name to an absolute path.
        tag.Resolve = [](const QString& name) { return QFileInfo(name).absoluteFilePath(); };
        tag.SetTagVersions(tagVersions);
        kv::tags::TTAGRec rec = tag.SetFileName(row.FileName);
        if (columns.AlbumGain)
            rec.AlbumGain = row.AlbumGain;
        // The track gain is written even when it is 9999 (none).
        rec.TrackGain = row.TrackGain;
        if (columns.AlbumPeak)
            rec.AlbumPeak = row.AlbumPeak;
        if (columns.TrackPeak)
            rec.TrackPeak = row.TrackPeak;
        tag.WriteTags(rec);
        // A write can fail without throwing; the failure is read back here, and its messages are
        // joined with "; ".
        if (!tag.LastWriteOk()) {
            if (error)
                *error = tag.LastWriteErrors().join(QStringLiteral("; "));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        if (error)
            *error = QStringLiteral("cannot write the tags");
        return false;
    }
#else
    // Without tag support built in, every save fails with a message.
    Q_UNUSED(row);
    Q_UNUSED(columns);
    Q_UNUSED(tagVersions);
    if (error)
        *error = QStringLiteral("no tag writer built in");
    return false;
#endif
}

} // namespace kv::playback
