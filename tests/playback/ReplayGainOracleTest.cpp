// ReplayGain figures against the independent tools vorbisgain (Ogg Vorbis)
// and mp3gain (MP3) on the same encoded files, and the replaygain command
// with --write read back through the tag engine. Skipped where a tool is
// missing.
#include "playback/replaygain/ReplayGain.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace kv::playback;

namespace {

// Result of one external tool run: exit code plus everything it wrote to standard output and
// standard error.
struct ToolRun {
    int code = -1;
    QByteArray out, err;
};

// Runs a tool to completion, waiting up to 300000 ms (five minutes) and ignoring whether the wait
// succeeded. The exit code is kept only for a normal exit, so a crash gives -1, which callers
// comparing with 0 treat as failure.
ToolRun run(const QString& program, const QStringList& args, const QString& cwd = QString()) {
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    p.waitForFinished(300000);
    ToolRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are read after the wait, so they hold everything the tool wrote.
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A tool counts as present when it is found on the executable search path; each test skips itself
// unless all the tools it runs are present.
bool have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

// The generated material: tones and noise at several levels and both rates.
struct Material {
    const char* name;
    const char* source; // an ffmpeg lavfi graph
    // Sample rate of the generated signal; the vorbisgain test groups albums by this value.
    int rate;
};
// Three entries at 44100 Hz and three at 48000 Hz, so each rate forms a three-file album.
const Material kMaterial[] = {
    {"tone44", "sine=frequency=1000:sample_rate=44100:duration=8,volume=2", 44100},
    {"tone48", "sine=frequency=440:sample_rate=48000:duration=8,volume=6", 48000},
    {"quiet48", "sine=frequency=2500:sample_rate=48000:duration=8,volume=0.3", 48000},
    {"pink44", "anoisesrc=color=pink:sample_rate=44100:duration=8:amplitude=0.5:seed=11", 44100},
    {"white48", "anoisesrc=color=white:sample_rate=48000:duration=8:amplitude=0.1:seed=5", 48000},
    {"brown44", "anoisesrc=color=brown:sample_rate=44100:duration=8:amplitude=0.9:seed=3", 44100},
};

// Makes NAME.wav for every material in `dir`.
bool makeWavs(const QTemporaryDir& dir) {
    // Renders each graph to a stereo WAV at its own rate; -y overwrites and -nostdin keeps ffmpeg
    // off the terminal.
    for (const Material& m : kMaterial) {
        const ToolRun r = run(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QString::fromLatin1(m.source), QStringLiteral("-ac"), QStringLiteral("2"),
                           dir.filePath(QString::fromLatin1(m.name) + QStringLiteral(".wav"))});
        // Stops at the first failing render, leaving any WAVs already written.
        if (r.code != 0)
            return false;
    }
    return true;
}

// Builds one row per file with only `FileName` set and lets a single calculator fill them in
// place. That calculator's album figure is discarded, so callers needing `AlbumGain` run their
// own.
std::vector<TReplayGainRow> measure(const QStringList& files) {
    std::vector<TReplayGainRow> rows;
    for (const QString& f : files) {
        TReplayGainRow r;
        r.FileName = f;
        rows.push_back(r);
    }
    TReplayGainCalculator calc;
    calc.Calculate(rows);
    return rows;
}

} // namespace

// vorbisgain is run separately for each sample rate, and its per-file and album gains are compared
// with ours to within 0.05 dB.
TEST(ReplayGainOracle, TrackAndAlbumGainsMatchVorbisgain) {
    if (!have("ffmpeg") || !have("oggenc") || !have("vorbisgain"))
        GTEST_SKIP() << "ffmpeg, oggenc or vorbisgain missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(makeWavs(dir));
    QStringList oggs;
    for (const Material& m : kMaterial) {
        const QString ogg = dir.filePath(QString::fromLatin1(m.name) + QStringLiteral(".ogg"));
        // -q 6 sets the encoder quality; -Q keeps it quiet.
        ASSERT_EQ(run(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("6"),
                                                 QStringLiteral("-o"), ogg,
                                                 dir.filePath(QString::fromLatin1(m.name) + QStringLiteral(".wav"))})
                      .code,
                  0);
        // `oggs` keeps the order of `kMaterial`, so the index i below refers to the same material
        // in both.
        oggs << ogg;
    }
    // vorbisgain -a -d: one line per file "+1.23 dB | peak | scale | new peak | name", then the album.
    // Its album mode analyses every file with the first file's filter table,
    // so each album holds one sample rate.
    for (int rate : {44100, 48000}) {
        // Labels every failure inside this iteration with the album's rate.
        SCOPED_TRACE(rate);
        QStringList album;
        for (std::size_t i = 0; i < std::size(kMaterial); ++i)
            if (kMaterial[i].rate == rate)
                album << oggs[static_cast<qsizetype>(i)];
        const ToolRun r = run(QStringLiteral("vorbisgain"), QStringList{QStringLiteral("-a"), QStringLiteral("-d")} + album);
        ASSERT_EQ(r.code, 0) << r.err.constData();
        // The album line goes to standard error with the progress.
        const QString text = QString::fromUtf8(r.out) + QLatin1Char('\n') + QString::fromUtf8(r.err);
        std::map<QString, double> theirs;
        // Captures the leading gain and the last, space-free field of a file line. For example,
        // "+1.23 dB | … | tone44.ogg" stores 1.23 under the temporary folder's path for
        // tone44.ogg, the same form as `row.FileName`.
        static const QRegularExpression line(QStringLiteral(R"(^\s*([+-]?\d+\.\d+) dB\s*\|.*\|\s*(\S+)\s*$)"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            theirs[QDir(dir.path()).filePath(m.captured(2))] = m.captured(1).toDouble();
        }
        static const QRegularExpression albumLine(QStringLiteral(R"(Recommended Album Gain:\s*([+-]?\d+\.\d+) dB)"));
        const auto am = albumLine.match(text);
        ASSERT_TRUE(am.hasMatch()) << text.toStdString();
        // One entry per album file, which shows that no file line was missed by the pattern.
        ASSERT_EQ(theirs.size(), static_cast<std::size_t>(album.size())) << text.toStdString();

        // The measured rows go to a second calculator, whose `AlbumGain` then covers exactly this
        // album.
        std::vector<TReplayGainRow> rows = measure(album);
        TReplayGainCalculator calc;
        calc.Calculate(rows);
        for (const TReplayGainRow& row : rows) {
            ASSERT_TRUE(row.Measured) << row.FileName.toStdString();
            EXPECT_EQ(row.AnalysisRate, rate);
            // `TrackGain` is in hundredths of a dB: 123 becomes 1.23 dB and must lie within 0.05
            // dB of vorbisgain's figure.
            EXPECT_NEAR(row.TrackGain / 100.0, theirs[row.FileName], 0.05) << row.FileName.toStdString();
        }
        EXPECT_NEAR(calc.AlbumGain / 100.0, am.captured(1).toDouble(), 0.05);
    }
}

// Unlike vorbisgain, mp3gain is given all six files as one album, so the album gain here mixes
// both sample rates.
TEST(ReplayGainOracle, TrackAndAlbumGainsMatchMp3gain) {
    if (!have("ffmpeg") || !have("lame") || !have("mp3gain"))
        GTEST_SKIP() << "ffmpeg, lame or mp3gain missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(makeWavs(dir));
    QStringList mp3s;
    for (const Material& m : kMaterial) {
        const QString mp3 = dir.filePath(QString::fromLatin1(m.name) + QStringLiteral(".mp3"));
        // Encodes at a constant 256 kbit/s.
        ASSERT_EQ(run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("256"),
                                               dir.filePath(QString::fromLatin1(m.name) + QStringLiteral(".wav")), mp3})
                      .code,
                  0);
        mp3s << mp3;
    }
    // mp3gain -s s -o: tab-separated "File  MP3 gain  dB gain ..." and a "Album" line;
    // analysis only, no tags read or written.
    const ToolRun r = run(QStringLiteral("mp3gain"), QStringList{QStringLiteral("-s"), QStringLiteral("s"),
                                                              QStringLiteral("-o")} + mp3s);
    ASSERT_EQ(r.code, 0) << r.err.constData();
    std::map<QString, double> theirs;
    double album = 0;
    bool haveAlbum = false;
    // Parses the tab-separated report, skipping the header and any line with fewer than three
    // fields. Field 2 is the dB gain; the album row is named "\"Album\"" with its quotes, and
    // every other row is keyed by the path exactly as passed, which is the full path in `mp3s`.
    for (const QString& l : QString::fromUtf8(r.out).split(u'\n')) {
        const QStringList f = l.split(u'\t');
        if (f.size() < 3 || f[0] == u"File")
            continue;
        if (f[0] == u"\"Album\"") {
            album = f[2].toDouble();
            haveAlbum = true;
        } else {
            theirs[f[0]] = f[2].toDouble();
        }
    }
    ASSERT_TRUE(haveAlbum) << r.out.constData();
    // One figure per MP3, so no file was dropped from the report.
    ASSERT_EQ(theirs.size(), mp3s.size()) << r.out.constData();

    // mp3gain measures the encoder delay and padding that our decoder trims
    // (gapless playback). For steady tones and white noise that changes
    // nothing; pink and brown noise wander so much from window to window
    // that the extra window moves their 95th percentile by up to 0.16 dB.
    // Those are measured on the untrimmed decode, the samples mp3gain sees.
    QStringList measured;
    for (const QString& mp3 : mp3s) {
        const QString base = QFileInfo(mp3).completeBaseName();
        if (!base.startsWith(u"pink") && !base.startsWith(u"brown")) {
            measured << mp3;
            continue;
        }
        const QString untrimmed = dir.filePath(base + QStringLiteral("-untrimmed.wav"));
        // -flags2 +skip_manual leaves in the samples the decoder would otherwise trim, and the
        // result is written as 32-bit float PCM.
        ASSERT_EQ(run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                 QStringLiteral("error"), QStringLiteral("-flags2"),
                                                 QStringLiteral("+skip_manual"), QStringLiteral("-i"), mp3,
                                                 QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), untrimmed})
                      .code,
                  0);
        // Copies mp3gain's figure to the untrimmed WAV's name, because the lookup below goes by
        // `row.FileName`.
        theirs[untrimmed] = theirs[mp3];
        measured << untrimmed;
    }
    // `measured` mixes MP3s and untrimmed WAVs in the original order; the album gain is taken over
    // this mix.
    std::vector<TReplayGainRow> rows = measure(measured);
    TReplayGainCalculator calc;
    calc.Calculate(rows);
    for (const TReplayGainRow& row : rows) {
        ASSERT_TRUE(row.Measured) << row.FileName.toStdString();
        EXPECT_NEAR(row.TrackGain / 100.0, theirs[row.FileName], 0.05) << row.FileName.toStdString();
    }
    EXPECT_NEAR(calc.AlbumGain / 100.0, album, 0.05);
}

// Runs the replaygain verb on one 48 kHz MP3 and one 44.1 kHz FLAC: first measuring only, then
// with --write, then in track mode, then with bad input.
TEST(ReplayGainCli, PrintsTheFiguresAndWritesThemIntoTheTags) {
    if (!have("ffmpeg") || !have("lame"))
        GTEST_SKIP() << "ffmpeg or lame missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(makeWavs(dir));
    const QString mp3 = dir.filePath(QStringLiteral("one.mp3"));
    const QString flac = dir.filePath(QStringLiteral("two.flac"));
    ASSERT_EQ(run(QStringLiteral("lame"), {QStringLiteral("--quiet"), dir.filePath(QStringLiteral("tone48.wav")), mp3}).code, 0);
    ASSERT_EQ(run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                             QStringLiteral("-i"), dir.filePath(QStringLiteral("pink44.wav")), flac})
                  .code,
              0);
    const QString cli = kvtest::binDir() + QStringLiteral("korvalune-cli");
    // The --data-dir inside the temporary folder keeps every run away from the user's own data;
    // all calls share these leading arguments.
    const QStringList base{QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")), QStringLiteral("replaygain")};

    // Measuring only leaves the files alone.
    const QByteArray before = [&] { QFile f(mp3); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // The first run measures only, so the MP3's bytes must come out unchanged.
    ToolRun r = run(cli, base + QStringList{mp3, flac, QStringLiteral("--album")});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    ASSERT_EQ(o[QStringLiteral("files")].toArray().size(), 2) << r.out.constData();
    const QJsonObject first = o[QStringLiteral("files")].toArray()[0].toObject();
    // Entries follow the argument order, so entry 0 is the MP3 at 48000 Hz.
    EXPECT_EQ(first[QStringLiteral("sampleRate")].toInt(), 48000);
    EXPECT_EQ(first[QStringLiteral("analysisRate")].toInt(), 48000);
    EXPECT_TRUE(first[QStringLiteral("trackGain")].isDouble());
    // The peak is printed as an eight-character string, six decimals after "0.".
    EXPECT_EQ(first[QStringLiteral("trackPeak")].toString().size(), 8); // "0.xxxxxx"
    ASSERT_TRUE(o[QStringLiteral("album")].toObject()[QStringLiteral("gain")].isDouble());
    EXPECT_EQ(([&] { QFile f(mp3); f.open(QIODevice::ReadOnly); return f.readAll(); }()), before);

    // --write stores exactly what was printed, read back by the tag engine.
    r = run(cli, base + QStringList{mp3, flac, QStringLiteral("--album"), QStringLiteral("--write")});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject album = o[QStringLiteral("album")].toObject();
    // The album gain is converted to the tag's hundredths, e.g. -3.456 dB × 100 = -345.6, which
    // rounds to -346.
    const auto albumGain = static_cast<std::int32_t>(std::lround(album[QStringLiteral("gain")].toDouble() * 100));
    for (const QJsonValue& v : o[QStringLiteral("files")].toArray()) {
        const QJsonObject f = v.toObject();
        EXPECT_TRUE(f[QStringLiteral("written")].toBool());
        kv::tags::TKRVLTag tag;
        // An identity resolver, so that file names are used exactly as given.
        tag.Resolve = [](const QString& n) { return n; };
        const kv::tags::TTAGRec rec = tag.SetFileName(f[QStringLiteral("file")].toString());
        SCOPED_TRACE(f[QStringLiteral("file")].toString().toStdString());
        EXPECT_EQ(rec.TrackGain, std::lround(f[QStringLiteral("trackGain")].toDouble() * 100));
        // The text form of the stored value must equal the printed text, so the two
        // representations agree.
        EXPECT_EQ(kv::tags::FormatGain(rec.TrackGain), f[QStringLiteral("trackGainText")].toString());
        EXPECT_EQ(rec.AlbumGain, albumGain);
        EXPECT_EQ(rec.TrackPeak.toDouble(), f[QStringLiteral("trackPeak")].toString().toDouble());
        EXPECT_EQ(rec.AlbumPeak.toDouble(), album[QStringLiteral("peak")].toString().toDouble());
    }

    // Track mode writes track values only; the album values stay.
    std::vector<TReplayGainRow> rows = measure({flac});
    r = run(cli, base + QStringList{flac, QStringLiteral("--write")});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    // Track mode prints no album object.
    EXPECT_FALSE(QJsonDocument::fromJson(r.out).object().contains(QStringLiteral("album")));
    kv::tags::TKRVLTag tag;
    tag.Resolve = [](const QString& n) { return n; };
    const kv::tags::TTAGRec rec = tag.SetFileName(flac);
    EXPECT_EQ(rec.TrackGain, rows[0].TrackGain);
    // The album gain stored by the earlier album-mode write remains.
    EXPECT_EQ(rec.AlbumGain, albumGain);

    // Bad input: an undecodable file is reported, the others still measured;
    // no file at all is a usage error.
    const QString junk = dir.filePath(QStringLiteral("junk.ogg"));
    { QFile f(junk); f.open(QIODevice::WriteOnly); f.write("OggS but not really"); }
    r = run(cli, base + QStringList{junk, flac});
    // Exit code 1 when any file fails, yet the JSON still lists both files in order.
    EXPECT_EQ(r.code, 1);
    o = QJsonDocument::fromJson(r.out).object();
    ASSERT_EQ(o[QStringLiteral("files")].toArray().size(), 2);
    EXPECT_EQ(o[QStringLiteral("files")].toArray()[0].toObject()[QStringLiteral("error")].toString(), QStringLiteral("Codec!"));
    EXPECT_TRUE(o[QStringLiteral("files")].toArray()[1].toObject()[QStringLiteral("trackGain")].isDouble());
    // No file argument at all, or an unknown option, must fail.
    EXPECT_NE(run(cli, base).code, 0);
    EXPECT_NE(run(cli, base + QStringList{flac, QStringLiteral("--bogus")}).code, 0);
}
