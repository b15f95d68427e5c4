// The audio commands: decode a file through the decoding module, list the
// output devices, play files through the mixer channel, measure ReplayGain.
#include "app/Settings.h"
#include "cli/CliAudio.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "playback/AudioLibrary.h"
#include "playback/CodecAdvice.h"
#include "playback/PlaybackTags.h"
#include "playback/decode/AudioFileReader.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/mixer/Volume.h"
#include "playback/output/FileOutput.h"
#include "playback/replaygain/ReplayGain.h"
#include "tags/core/TagText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <vector>

namespace kv::cli {

using namespace kv::playback;

namespace {

// Parses an option's value; a non-number becomes a UsageError naming the option, which makes the
// tool exit with code 2.
int toInt(const QString& text, const QString& option) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw UsageError{option + QStringLiteral(" takes a number: ") + text};
    return v;
}

// Reports a file that no decoder could open, followed by advice chosen from the tag version that
// ReadPlaybackTags finds in the file.
void codecFailure(CliContext& ctx, const QString& file) {
    ctx.message(QStringLiteral("codec!: %1").arg(file));
    ctx.message(CodecAdviceText(ReadPlaybackTags(file).TagVersion));
}

// The decoded stream's format as JSON, shared by the decode and play output.
QJsonObject formatJson(const TWaveFormat& f) {
    return QJsonObject{{QStringLiteral("sampleRate"), static_cast<int>(f.nSamplesPerSec)},
                       {QStringLiteral("channels"), f.nChannels},
                       {QStringLiteral("bits"), f.wBitsPerSample},
                       {QStringLiteral("float"), f.isFloat()}};
}

} // namespace

// Decodes one file to a WAV file. Options may come before or after the file name, and defaults are
// 16 bits and decoder 1. Returns 1 on a codec or write failure, 0 after printing the format and
// byte counts.
int runDecode(CliContext& ctx, QStringList args) {
    QString file, out;
    int bits = 16, decoder = 1;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--out")
            out = nextValue(args, i, a);
        else if (a == u"--bits")
            bits = toInt(nextValue(args, i, a), a);
        else if (a == u"--decoder")
            decoder = toInt(nextValue(args, i, a), a);
        else if (a.startsWith(u"--"))
            throw UsageError{QStringLiteral("unknown option ") + a};
        else if (file.isEmpty())
            file = a;
        else
            throw UsageError{QStringLiteral("decode takes one file")};
    }
    if (file.isEmpty() || out.isEmpty())
        throw UsageError{QStringLiteral("decode needs FILE and --out OUT.wav")};
    if (bits != 16 && bits != 24 && bits != 32)
        throw UsageError{QStringLiteral("--bits takes 16, 24 or 32")};
    if (decoder != 1 && decoder != 2)
        throw UsageError{QStringLiteral("--decoder takes 1 or 2")};
    // The audio library is started before any reader is built; the constructor throws ECodecError
    // when the file cannot be decoded.
    StartAudioLibrary();
    std::unique_ptr<TcbAudioFileReader> reader;
    try {
        reader = std::make_unique<TcbAudioFileReader>(file, bits, decoder);
    } catch (const ECodecError&) {
        codecFailure(ctx, file);
        return 1;
    }
    QFile wav(out);
    if (!wav.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ctx.message(QStringLiteral("cannot write %1: %2").arg(out, wav.errorString()));
        return 1;
    }
    const TWaveFormat& fmt = reader->format();
    // The header is written first with a data size of 0 because the size is known only after
    // decoding; it is rewritten once the loop ends.
    wav.write(WavHeader(fmt, 0));
    // The buffer holds 16384 whole sample frames, so every read stays frame-aligned; 16-bit stereo
    // (block align 4) gives 65536 bytes.
    std::vector<char> buf(static_cast<std::size_t>(fmt.nBlockAlign) * 16384);
    std::int64_t total = 0;
    for (;;) {
        const std::uint32_t got = reader->read(buf.data(), static_cast<std::uint32_t>(buf.size()));
        if (got > 0 && wav.write(buf.data(), got) != got) {
            ctx.message(QStringLiteral("cannot write %1: %2").arg(out, wav.errorString()));
            return 1;
        }
        total += got;
        // A short read ends the stream; a final read that exactly fills the buffer is followed by
        // one more read that returns 0.
        if (got < buf.size())
            break;
    }
    // Goes back to the start to replace the placeholder header with one carrying the real data
    // size.
    wav.seek(0);
    wav.write(WavHeader(fmt, total));
    wav.close();
    QJsonObject o = formatJson(fmt);
    o.insert(QStringLiteral("file"), file);
    o.insert(QStringLiteral("out"), out);
    // Reports the decoder from the reader's kind, 2 for KindWav and 1 otherwise, rather than
    // echoing the --decoder option.
    o.insert(QStringLiteral("decoder"), reader->kind() == TcbAudioFileReader::KindWav ? 2 : 1);
    o.insert(QStringLiteral("bytes"), static_cast<qint64>(total));
    o.insert(QStringLiteral("lengthBytes"), static_cast<qint64>(reader->length()));
    ctx.printJson(o);
    return 0;
}

// Lists the output devices and driver the mixer finds, with the device named in the settings as
// "selected"; mixer messages go to standard error.
int runDevices(CliContext& ctx, QStringList args) {
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("devices takes no arguments")};
    TcbDSMixer mixer;
    mixer.SetMessageHandler([&ctx](const QString& m) { ctx.message(m); });
    QJsonArray list;
    for (const QString& name : mixer.DeviceNames())
        list.append(name);
    ctx.printJson(QJsonObject{{QStringLiteral("driver"), mixer.DriverName()},
                              {QStringLiteral("devices"), list},
                              {QStringLiteral("selected"), ctx.settings->get(keys::Device)}});
    return 0;
}

// Plays files through one mixer channel and prints a JSON entry for each file started. Any
// --filter hands the whole argument list to runPlaySelection. Device, interval, volume, gain mode
// and equaliser start from the settings, and options override them.
int runPlay(CliContext& ctx, QStringList args) {
    if (args.contains(QStringLiteral("--filter")))
        return runPlaySelection(ctx, args);
    QStringList files;
    QString device = ctx.settings->get(keys::Device);
    // A negative value means no time limit; the limit timer is started only when --seconds gave a
    // value of 0 or more.
    double seconds = -1;
    qint64 seekMs = 0;
    int interval = ctx.settings->get(keys::Interval);
    int volumePos = ctx.settings->get(keys::Volume);
    int gainMode = ctx.settings->get(keys::KindReplayGain);
    std::vector<float> eq;
    // Equaliser keys are numbered from 1, and each stored slider position is converted to a gain
    // by GainFromSlider.
    for (int n = 1; n <= TEqualiser::kBands; ++n)
        eq.push_back(TEqualiser::GainFromSlider(ctx.settings->get(Settings::eqKey(n))));
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--device")
            device = nextValue(args, i, a);
        else if (a == u"--seconds") {
            bool ok = false;
            seconds = nextValue(args, i, a).toDouble(&ok);
            if (!ok || seconds < 0)
                throw UsageError{QStringLiteral("--seconds takes a positive number")};
        } else if (a == u"--seek")
            seekMs = toInt(nextValue(args, i, a), a);
        else if (a == u"--interval")
            interval = toInt(nextValue(args, i, a), a);
        else if (a == u"--volume")
            volumePos = toInt(nextValue(args, i, a), a);
        else if (a == u"--gain-mode") {
            gainMode = toInt(nextValue(args, i, a), a);
            if (gainMode < 0 || gainMode > 2)
                throw UsageError{QStringLiteral("--gain-mode takes 0, 1 or 2")};
        }
        else if (a == u"--eq") {
            // --eq replaces all the defaults: exactly kBands values, each from -10 to 10 dB, or
            // the whole option is a usage error.
            const QStringList parts = nextValue(args, i, a).split(u',');
            if (parts.size() != TEqualiser::kBands)
                throw UsageError{QStringLiteral("--eq takes ten gains in dB, separated by commas")};
            eq.clear();
            for (const QString& p : parts) {
                bool ok = false;
                const float g = p.toFloat(&ok);
                if (!ok || g < -10 || g > 10)
                    throw UsageError{QStringLiteral("--eq gains run from -10 to 10: ") + p};
                eq.push_back(g);
            }
        } else if (a.startsWith(u"--"))
            throw UsageError{QStringLiteral("unknown option ") + a};
        else
            files << a;
    }
    if (files.isEmpty())
        throw UsageError{QStringLiteral("play needs at least one file")};

    TcbDSMixer mixer;
    if (!SetUpCliMixer(ctx, mixer, device))
        return 1;

    TcbDSMixerChannel channel(mixer);
    channel.SetInterval(interval);
    channel.SetGainMode(gainMode);
    // The default-gain setting is negated and scaled by 100, so a setting of 6 gives -600.
    channel.SetDefaultGain(-100 * ctx.settings->get(keys::DefaultGain));
    channel.SetVolume(SliderVolume(volumePos));
    for (int b = 0; b < TEqualiser::kBands; ++b)
        channel.Equaliser().SetBand(b, eq[static_cast<std::size_t>(b)]);

    QJsonArray played;
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    int index = 0;
    // The channel's output count before a file switch; when it is unchanged after the switch, the
    // next entry records outputKept as true.
    int outputsBefore = 0;
    bool failed = false;
    QJsonObject current;
    // Opens the JSON entry for the file now playing; with no decoder the format fields come from a
    // default TWaveFormat.
    auto startEntry = [&](const QString& file, bool kept) {
        current = formatJson(channel.Decoder() ? channel.Decoder()->format() : TWaveFormat{});
        current.insert(QStringLiteral("file"), file);
        current.insert(QStringLiteral("lengthMs"), channel.Length());
        current.insert(QStringLiteral("startedAtMs"), wall.elapsed());
        current.insert(QStringLiteral("outputKept"), kept);
    };
    // Closes the current entry with the elapsed time and whether the file reached its end, then
    // clears it so it is not appended twice.
    auto finishEntry = [&](bool ended) {
        current.insert(QStringLiteral("elapsedMs"), static_cast<qint64>(channel.ElapsedMs()));
        current.insert(QStringLiteral("ended"), ended);
        played.append(current);
        current = QJsonObject();
    };

    try {
        channel.LoadFile(files[0]);
    } catch (const ECodecError&) {
        codecFailure(ctx, files[0]);
        return 1;
    }
    // A stopped channel seeks its decoder and starts from there.
    if (seekMs > 0)
        channel.SeekTo(seekMs);
    else
        channel.Play();
    // The first file must be playing after Play or SeekTo, or the command fails before the event
    // loop starts.
    if (channel.state() != TcbDSMixerChannel::Playing) {
        ctx.message(QStringLiteral("cannot play %1").arg(files[0]));
        return 1;
    }
    startEntry(files[0], false);
    outputsBefore = channel.OutputsCreated();

    // After the last file ends, this timer checks every 10 ms and quits the loop once the ring
    // buffer has no queued data left.
    QTimer drain;
    drain.setInterval(10);
    QObject::connect(&drain, &QTimer::timeout, [&] {
        if (channel.Ring().queued() == 0)
            loop.quit();
    });
    // At each file's end the entry is closed and the next file is switched in on the same channel.
    // A file that does not start playing sets failed and stops the loop, so the rest are skipped.
    channel.OnEndOfStream = [&](TcbDSMixerChannel*, int) {
        finishEntry(true);
        ++index;
        if (index < files.size()) {
            channel.SetFileName(files[index]);
            channel.SwitchFile();
            if (channel.state() != TcbDSMixerChannel::Playing) {
                codecFailure(ctx, files[index]);
                failed = true;
                loop.quit();
                return;
            }
            startEntry(files[index], channel.OutputsCreated() == outputsBefore);
            outputsBefore = channel.OutputsCreated();
        } else {
            drain.start(); // let the ring play out
        }
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (seconds >= 0)
        limit.start(static_cast<int>(seconds * 1000));
    loop.exec();
    // A file still playing when the loop quits, for example when the time limit fires, is recorded
    // with ended set to false.
    if (!current.isEmpty())
        finishEntry(false);
    channel.Stop();
    // After stopping, an empty file name is loaded into the channel before the summary is printed.
    channel.LoadFile(QString());
    ctx.printJson(QJsonObject{{QStringLiteral("driver"), mixer.DriverName()},
                              {QStringLiteral("device"), device},
                              {QStringLiteral("files"), played},
                              {QStringLiteral("playedMs"), wall.elapsed()}});
    return failed ? 1 : 0;
}

// Measures ReplayGain for the given files in one pass and prints one JSON entry per file; with
// --album it adds the album values, and with --write it stores the measured values in the tags.
int runReplayGain(CliContext& ctx, QStringList args) {
    QStringList files;
    bool album = false, write = false;
    for (const QString& a : args) {
        if (a == u"--album")
            album = true;
        else if (a == u"--write")
            write = true;
        else if (a.startsWith(u"--"))
            throw UsageError{QStringLiteral("unknown option ") + a};
        else
            files << a;
    }
    if (files.isEmpty())
        throw UsageError{QStringLiteral("replaygain needs at least one file")};

    std::vector<TReplayGainRow> rows;
    for (const QString& f : files) {
        TReplayGainRow row;
        row.FileName = f;
        rows.push_back(row);
    }
    TReplayGainCalculator calc;
    // The measurement uses 32-bit calculation and the decoder chosen by the Driver setting.
    calc.Calculation32Bit = true;
    calc.DecoderChoice = ctx.settings->get(keys::Driver);
    calc.Calculate(rows);

    // Without --album only the track values are reported and written, as
    // for a single song.
    TReplayGainSaveColumns columns;
    columns.AlbumGain = album;
    columns.AlbumPeak = album;
    const QString tagVersions = ctx.settings->get(keys::TagVersions);
    bool failed = false;
    QJsonArray list;
    for (const TReplayGainRow& row : rows) {
        QJsonObject o{{QStringLiteral("file"), row.FileName}};
        // A row is either undecodable, failed with an error text, or decoded; any failure gives
        // exit code 1 while the other files are still reported.
        if (!row.Decoded) {
            codecFailure(ctx, row.FileName);
            o.insert(QStringLiteral("error"), QStringLiteral("Codec!"));
            failed = true;
        } else if (!row.Error.isEmpty()) {
            ctx.message(QStringLiteral("cannot measure %1: %2").arg(row.FileName, row.Error));
            o.insert(QStringLiteral("error"), row.Error);
            failed = true;
        } else {
            o.insert(QStringLiteral("sampleRate"), row.SampleRate);
            o.insert(QStringLiteral("analysisRate"), row.AnalysisRate);
        }
        if (row.Measured) {
            // Gains are held in hundredths of a dB: a TrackGain of -650 is printed as -6.5, with
            // FormatGain giving the text form.
            o.insert(QStringLiteral("trackGain"), row.TrackGain / 100.0);
            o.insert(QStringLiteral("trackGainText"), kv::tags::FormatGain(row.TrackGain));
            o.insert(QStringLiteral("trackPeak"), row.TrackPeak);
        } else if (row.Decoded && row.Error.isEmpty()) {
            o.insert(QStringLiteral("trackGain"), QJsonValue());
            o.insert(QStringLiteral("error"), QStringLiteral("too short to measure"));
        }
        // Only measured rows are written, and a failed write is reported without stopping the
        // remaining files.
        if (write && row.Measured) {
            QString error;
            const bool ok = SaveReplayGainRow(row, columns, tagVersions, &error);
            o.insert(QStringLiteral("written"), ok);
            if (!ok) {
                ctx.message(QStringLiteral("cannot write the tags of %1: %2").arg(row.FileName, error));
                failed = true;
            }
        }
        list.append(o);
    }
    QJsonObject out{{QStringLiteral("files"), list}};
    if (album) {
        QJsonObject a;
        // An album gain of 9999 is printed as a null gain with no text.
        if (calc.AlbumGain == 9999) {
            a.insert(QStringLiteral("gain"), QJsonValue());
        } else {
            a.insert(QStringLiteral("gain"), calc.AlbumGain / 100.0);
            a.insert(QStringLiteral("gainText"), kv::tags::FormatGain(calc.AlbumGain));
        }
        a.insert(QStringLiteral("peak"), calc.AlbumPeak);
        out.insert(QStringLiteral("album"), a);
    }
    ctx.printJson(out);
    return failed ? 1 : 0;
}

} // namespace kv::cli
