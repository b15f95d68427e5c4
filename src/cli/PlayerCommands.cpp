// The player commands: play a library selection in the songs view's order
// through the player logic, and the play history.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "cli/CliAudio.h"
#include "cli/CliLibrary.h"
#include "cli/Commands.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "playback/AudioLibrary.h"
#include "playback/mixer/TcbDSMixer.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/player/TPlayerInfo.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace kv::cli {

using namespace kv::playback;
namespace songs = kv::library::songs;

namespace {

// key is the songs table's index value; rows with the same key form one album in SelectionView.
struct SongRow {
    QString key;
    QString file;
    QString disc;
    QString track;
};

// The songs view of a selection: the selection's albums in the order they
// come, each album's songs by disc, track and file name. The view shows one
// album at a time, as the album grid and the songs grid do.
class SelectionView final : public PlayerView {
public:
    // Groups rows by key in first-seen order with a linear search, then sorts each album
    // numerically by disc and track, then by file name ignoring case. toInt gives 0 for text that
    // is not a number, so empty discs come first. Example: tracks "9" and "10" sort as 9, 10, not
    // as text. stable_sort keeps the table order on full ties.
    explicit SelectionView(std::vector<SongRow> rows) : m_all(std::move(rows)) {
        for (const SongRow& r : m_all) {
            auto it = std::find_if(m_albums.begin(), m_albums.end(),
                                   [&r](const auto& a) { return a.first == r.key; });
            if (it == m_albums.end()) {
                m_albums.push_back({r.key, {}});
                it = m_albums.end() - 1;
            }
            it->second.push_back(r);
        }
        for (auto& a : m_albums)
            std::stable_sort(a.second.begin(), a.second.end(), [](const SongRow& x, const SongRow& y) {
                const int dx = x.disc.toInt(), dy = y.disc.toInt();
                if (dx != dy)
                    return dx < dy;
                const int tx = x.track.toInt(), ty = y.track.toInt();
                if (tx != ty)
                    return tx < ty;
                return x.file.compare(y.file, Qt::CaseInsensitive) < 0;
            });
    }
    PlayerViewKind kind() const override { return PlayerViewKind::Songs; }
    // Counts only the current album; past the last album it is 0.
    int rowCount() override { return m_album < m_albums.size() ? static_cast<int>(m_albums[m_album].second.size()) : 0; }
    // Returns -1 when the album has no rows, so callers never get a row index in an empty view.
    int focusedRow() override { return rowCount() > 0 ? m_focus : -1; }
    // The row is stored unchecked; rowFile bounds-checks and gives an empty string for a row out
    // of range.
    void setFocusedRow(int row) override { m_focus = row; }
    QString rowFile(int row) override {
        return row >= 0 && row < rowCount() ? m_albums[m_album].second[static_cast<std::size_t>(row)].file : QString();
    }
    // The row is ignored: the view holds one album, so every row shares the current album key.
    QString rowAlbumKey(int row) override { return currentAlbumKey(); }
    QString currentAlbumKey() override { return m_album < m_albums.size() ? m_albums[m_album].first : QString(); }
    // Advances to the next album with focus on its first row. Returns false at the last album,
    // leaving the view unchanged.
    bool nextAlbum() override {
        if (m_album + 1 >= m_albums.size())
            return false;
        ++m_album;
        m_focus = 0;
        return true;
    }
    // Random mode draws from every row of the selection, not only the current album.
    int randomRecordCount() override { return static_cast<int>(m_all.size()); }
    bool randomRecord(int n, QString* key, QString* file) override {
        if (n < 0 || n >= randomRecordCount())
            return false;
        *key = m_all[static_cast<std::size_t>(n)].key;
        *file = m_all[static_cast<std::size_t>(n)].file;
        return true;
    }
    // Every album counts as listed, since the selection is the whole view.
    bool albumListed(const QString&) override { return true; }
    // Lets the caller stop before any audio is set up when the filter matched nothing.
    bool empty() const { return m_all.empty(); }

private:
    std::vector<SongRow> m_all;
    std::vector<std::pair<QString, std::vector<SongRow>>> m_albums;
    // Index into m_albums; it starts at the first album and only grows through nextAlbum.
    std::size_t m_album = 0;
    int m_focus = 0;
};

// Prints each song as it starts, one JSON object a line.
class LineDisplay final : public PlayerDisplay {
public:
    // Holds references to the player and the timer, which runPlaySelection declares before the
    // display, so both outlive it.
    explicit LineDisplay(TPlayerInfo& player, const QElapsedTimer& wall) : m_player(player), m_wall(wall) {}
    void ShowSongInfo(const SongInfo& info) override {
        // Repeated song info is skipped, so each song prints one start line.
        if (info.repeated)
            return;
        const auto& tag = m_player.Channel().TagRecord();
        QJsonObject o{{QStringLiteral("event"), QStringLiteral("start")},
                      {QStringLiteral("file"), m_player.CurrentFile()},
                      {QStringLiteral("artist"), tag.Artist},
                      {QStringLiteral("album"), tag.Album},
                      {QStringLiteral("title"), tag.Title},
                      {QStringLiteral("track"), tag.Track},
                      {QStringLiteral("lengthMs"), m_player.Channel().Length()},
                      {QStringLiteral("info"), info.infoText.simplified()},
                      {QStringLiteral("startedAtMs"), m_wall.elapsed()}};
        print(o);
        // Counted for the "songs" field of the end event.
        ++started;
    }
    // Writes straight to stdout, one compact line each, and flushes. This lets a reader see each
    // event as it happens, while the run is still going.
    void print(const QJsonObject& o) {
        const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    int started = 0;

private:
    TPlayerInfo& m_player;
    const QElapsedTimer& m_wall;
};

} // namespace

// Every argument must be one of the options; a bare file is refused. nextValue also advances i
// past the value. The values -1 mean "not given", so the stored settings stay in force for volume
// and gain mode, and --seconds is not limited.
int runPlaySelection(CliContext& ctx, QStringList args) {
    QString filter;
    QString device = ctx.settings->get(keys::Device);
    int mode = TPlayerInfo::ModeDefault;
    double seconds = -1;
    int volume = -1;
    int gainMode = -1;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--filter") {
            filter = nextValue(args, i, a);
        } else if (a == u"--mode") {
            const QString m = nextValue(args, i, a);
            if (m == u"default")
                mode = TPlayerInfo::ModeDefault;
            else if (m == u"single")
                mode = TPlayerInfo::ModeSingleAlbum;
            else if (m == u"random")
                mode = TPlayerInfo::ModeRandom;
            else
                throw UsageError{QStringLiteral("--mode takes default, single or random")};
        } else if (a == u"--seconds") {
            bool ok = false;
            seconds = nextValue(args, i, a).toDouble(&ok);
            if (!ok || seconds < 0)
                throw UsageError{QStringLiteral("--seconds takes a positive number")};
        } else if (a == u"--device") {
            device = nextValue(args, i, a);
        } else if (a == u"--volume") {
            bool ok = false;
            volume = nextValue(args, i, a).toInt(&ok);
            if (!ok || volume < 10 || volume > 100)
                throw UsageError{QStringLiteral("--volume takes 10 to 100")};
        } else if (a == u"--gain-mode") {
            bool ok = false;
            gainMode = nextValue(args, i, a).toInt(&ok);
            if (!ok || gainMode < 0 || gainMode > 2)
                throw UsageError{QStringLiteral("--gain-mode takes 0, 1 or 2")};
        } else {
            throw UsageError{QStringLiteral("play --filter takes no files: ") + a};
        }
    }
    // A filter of only spaces counts as missing.
    if (filter.trimmed().isEmpty())
        throw UsageError{QStringLiteral("play --filter needs an expression")};

    library::LibraryService lib;
    if (!openLibrary(ctx, lib))
        return 1;
    db::Table& table = lib.songs();
    if (!applyFilter(ctx, table, filter))
        return 1;
    // Rows are copied in the filtered table's order; SelectionView orders them from there.
    std::vector<SongRow> rows;
    const int n = table.recordCount();
    for (int r = 0; r < n; ++r)
        rows.push_back({table.valueAt(r, songs::index).toString(), table.valueAt(r, songs::filename).toString(),
                        table.valueAt(r, songs::disc).toString(), table.valueAt(r, songs::track).toString()});
    SelectionView view(std::move(rows));
    if (view.empty()) {
        ctx.message(QStringLiteral("no songs match the filter"));
        return 1;
    }
    // Played songs go into the history of the playlist database.
    if (!lib.openPlaylistDatabase())
        ctx.message(QStringLiteral("the play history is not written: ") + lib.lastError());

    TcbDSMixer mixer;
    if (!SetUpCliMixer(ctx, mixer, device))
        return 1;
    // The mixer, channel, player channel and player are built in this order and are local. They
    // are torn down in reverse, so the player never outlives its channel.
    TcbDSMixerChannel channel(mixer);
    channel.SetInterval(ctx.settings->get(keys::Interval));
    MixerPlayerChannel playerChannel(channel);
    TPlayerInfo player(playerChannel);
    // Settings load first so --volume, --gain-mode and --mode override the stored values.
    player.LoadSettings();
    if (volume >= 0)
        player.SetVolumePosition(volume);
    if (gainMode >= 0)
        playerChannel.SetGainMode(gainMode);
    player.SetPlayMode(mode);
    player.SetView(PlayerViewKind::Songs, &view);
    // Without an open history, playing goes on and simply records nothing.
    if (lib.history().isOpen())
        player.SetHistoryTable(&lib.history());

    QElapsedTimer wall;
    // Started before the display exists, so every startedAtMs and the final playedMs share one
    // origin.
    wall.start();
    LineDisplay display(player, wall);
    player.AddDisplay(&display);

    int exitCode = 0;
    // A codec error names the focused row's file and gives exit code 1.
    try {
        player.StartClick(&view);
    } catch (const ECodecError&) {
        ctx.message(QStringLiteral("codec!: ") + view.rowFile(view.focusedRow()));
        exitCode = 1;
    }
    // The loop is polled every 20 ms. The optional single-shot limit ends it early. Example:
    // --seconds 2.5 quits after 2500 ms.
    if (exitCode == 0 && player.Playing()) {
        QEventLoop loop;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Done when the player stopped (no following song), or when the
            // last song ended and its sound has played out.
            if (!player.Playing() || (channel.EndReached() && channel.Ring().queued() == 0 &&
                                      channel.state() != TcbDSMixerChannel::Playing))
                loop.quit();
        });
        watch.start();
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (seconds >= 0)
            limit.start(static_cast<int>(seconds * 1000));
        loop.exec();
    } else if (exitCode == 0) {
        exitCode = 1;
    }
    // Stopping and detaching the display come before the end event, which is printed on every
    // path.
    player.StopClick();
    player.RemoveDisplay(&display);
    display.print(QJsonObject{{QStringLiteral("event"), QStringLiteral("end")},
                             {QStringLiteral("songs"), display.started},
                             {QStringLiteral("playedMs"), wall.elapsed()},
                             {QStringLiteral("driver"), mixer.DriverName()}});
    return exitCode;
}

// The verb comes first; then --yes is taken, and no other argument is allowed. Only the playlist
// database is opened. list works even on a read-only history; clear and dead need it writable.
int runHistory(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("history needs list, clear or dead")};
    const QString verb = args.takeFirst();
    takeYes(ctx, args);
    noMoreArguments(args);
    library::LibraryService lib;
    if (!lib.openPlaylistDatabase()) {
        ctx.message(lib.lastError());
        return 1;
    }
    db::Table& history = lib.history();
    if (verb == u"list") {
        ctx.printJson(rowsJson(history));
        return 0;
    }
    if (verb != u"clear" && verb != u"dead")
        throw UsageError{QStringLiteral("history needs list, clear or dead")};
    if (history.isReadOnly()) {
        ctx.message(QStringLiteral("the history is read-only"));
        return 1;
    }
    // The player's history commands, without a channel to play on.
    class NoChannel final : public PlayerChannel {
    public:
        void LoadFile(const QString&) override {}
        void Play() override {}
        void PauseResume() override {}
        void Stop() override {}
        void SeekTo(std::int64_t) override {}
        std::int64_t ElapsedMs() const override { return 0; }
        void SetVolume(int) override {}
        int Volume() const override { return 0; }
        QString FileName() const override { return {}; }
        void SetFileName(const QString&) override {}
        State state() const override { return Stopped; }
        int Length() const override { return 0; }
        bool SwitchFile() override { return false; }
        void StopOutput(bool) override {}
        const kv::tags::TTAGRec& TagRecord() const override { return m_tag; }
        int GainMode() const override { return 0; }
        void SetGainMode(int) override {}
        int DefaultGain() const override { return 0; }
        void SetDefaultGain(int) override {}

    private:
        kv::tags::TTAGRec m_tag;
    } none;
    TPlayerInfo player(none);
    player.SetHistoryTable(&history);
    // Taken before clearing, so "deleted" reports how many rows there were.
    const int before = history.recordCount();
    if (verb == u"clear") {
        if (!player.ClearHistory())
            return 1;
        ctx.printJson(QJsonObject{{QStringLiteral("deleted"), before}});
        return 0;
    }
    const int deleted = player.DeleteDeadHistory();
    // A negative count means deleting failed.
    if (deleted < 0)
        return 1;
    ctx.printJson(QJsonObject{{QStringLiteral("deleted"), deleted}, {QStringLiteral("kept"), history.recordCount()}});
    return 0;
}

} // namespace kv::cli
