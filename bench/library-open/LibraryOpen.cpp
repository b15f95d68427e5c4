// Library-open benchmark through the views' models (LibraryViews): "gen LIB ALBUMS SONGS" writes a library of generated rows;
// "run LIB" times opening to the first album view, switching albums, a quick
// search in the album list, a custom song filter, and reports peak memory.
#include "app/AppContext.h"
#include "library/LibraryService.h"
#include "library/views/LibraryViews.h"
#include "library/views/TableModels.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdio>

using namespace kv;
using namespace kv::library;

namespace {

// Sends messages to stderr and answers every question with no or Cancel, so nothing waits for a
// user during a run.
class QuietHost : public AppHost {
public:
    void ShowCenteredMessage(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool AskYesNo(const QString&) override { return false; }
    Answer AskYesNoCancel(const QString&) override { return Cancel; }
};

const char* kGenres[] = {"Rock", "Jazz", "Classical", "Pop", "Folk", "Electronic", "Blues", "Soundtrack"};

// perAlbum is songs / albums with the remainder dropped: 1005 songs over 10 albums give 100 each,
// and the printed total is 1000. Every row goes into one transaction, committed at the end.
int generate(const QString& file, int albums, int songs) {
    // Deleting the old file first means the library is always built from scratch.
    QFile::remove(file);
    LibraryService lib;
    if (!lib.newLibrary(file)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(file));
        return 1;
    }
    const QByteArray thumb(4000, '\x5a'); // a thumbnail-sized blob
    auto tx = lib.libraryDatabase().transaction();
    const int perAlbum = songs / albums;
    for (int a = 0; a < albums; ++a) {
        // The key is a + 1 as 8 uppercase hex digits: a = 0 gives "00000001", and a = 255 gives
        // "00000100".
        const QString key = QStringLiteral("%1").arg(a + 1, 8, 16, QLatin1Char('0')).toUpper();
        // Five consecutive albums share an artist folder, since a / 5 picks the artist.
        const QString dir = QStringLiteral("/music/Artist %1/Album %2/").arg(a / 5, 4, 10, QLatin1Char('0')).arg(a, 5, 10, QLatin1Char('0'));
        QVariantList m(master::FieldCount);
        m[master::index] = key;
        // An album with a % 4 == 0 gets an empty image; the others get the 4000-byte blob.
        m[master::image] = a % 4 ? thumb : QByteArray();
        m[master::organized] = true;
        m[master::directory] = dir;
        // For a = 12 the title is "Album 00012 of the Folk sessions". The zero-padded number
        // followed by "of" is what run searches for.
        m[master::album] = QStringLiteral("Album %1 of the %2 sessions").arg(a, 5, 10, QLatin1Char('0')).arg(kGenres[a % 8]);
        m[master::artist] = QStringLiteral("Artist %1").arg(a / 5, 4, 10, QLatin1Char('0'));
        m[master::genre] = kGenres[a % 8];
        m[master::rating] = a % 6;
        m[master::year] = QString::number(1950 + a % 70);
        if (!lib.master().append(m))
            return 1;
        for (int t = 0; t < perAlbum; ++t) {
            QVariantList s(songs::FieldCount);
            s[songs::index] = key;
            s[songs::filename] = dir + QStringLiteral("%1 - Song %2.mp3").arg(t + 1, 2, 10, QLatin1Char('0')).arg(t + 1);
            s[songs::album] = m[master::album];
            s[songs::artist] = m[master::artist];
            s[songs::title] = QStringLiteral("Song %1 of album %2").arg(t + 1).arg(a);
            s[songs::genre] = m[master::genre];
            s[songs::year] = m[master::year];
            s[songs::track] = QStringLiteral("%1").arg(t + 1, 2, 10, QLatin1Char('0'));
            // Bitrate cycles through 128, 192, 256 and 320, so three songs in four pass the
            // filter's bitrate>=192.
            s[songs::bitrate] = 128 + (t % 4) * 64;
            s[songs::samplerate] = 44100;
            s[songs::channelmode] = 3;
            s[songs::duration] = 180000 + t * 1000;
            s[songs::filesize] = 4000000 + t;
            s[songs::volume] = 9999;
            s[songs::tag] = QStringLiteral("v2.3");
            if (!lib.songs().append(s))
                return 1;
        }
    }
    tx.commit();
    lib.closeLibrary();
    std::printf("{\"albums\": %d, \"songs\": %d}\n", albums, perAlbum * albums);
    return 0;
}

// Reads what a grid shows at first: the first rows of a model, every column.
void readPage(QAbstractItemModel& m, int rows) {
    // Taking the minimum keeps short models in range. Asking each cell for DisplayRole makes the
    // model produce every visible value.
    const int n = std::min(rows, m.rowCount());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            (void)m.data(m.index(r, c), Qt::DisplayRole);
}

double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

int run(const QString& file) {
    QElapsedTimer timer;
    // The timer starts before LibraryService is built, so openMs covers construction, opening,
    // LibraryOpened, choosing album 0 and the first page of both grids.
    timer.start();
    LibraryService lib;
    LibraryViews views(lib);
    if (!lib.openLibrary(file))
        return 1;
    views.LibraryOpened();
    views.ChooseAlbum(0);
    readPage(views.albumModel(), 40);
    readPage(views.songModel(), 40);
    const double open = ms(timer);
    const int albums = views.albumModel().rowCount();

    // Switching albums: the focused album's songs fill the song grid.
    QRandomGenerator rng(7);
    constexpr int switches = 200;
    timer.restart();
    for (int i = 0; i < switches; ++i) {
        views.ChooseAlbum(static_cast<int>(rng.bounded(albums)));
        readPage(views.songModel(), 40);
    }
    const double switchMs = ms(timer) / switches;

    // Quick search in the album list: a word from the middle of a title,
    // searched from the top.
    constexpr int searches = 20;
    int found = 0;
    timer.restart();
    for (int i = 0; i < searches; ++i) {
        const int target = static_cast<int>(rng.bounded(albums));
        // Target 42 gives "00042 of", which appears in album 42's title but not in "Album 10042
        // of". The five-digit padding makes the word match a single album.
        const QString word = QStringLiteral("%1 of").arg(target, 5, 10, QLatin1Char('0'));
        // A search counts as found when SearchAlbums returns 0 or more.
        found += views.SearchAlbums(word, -1) >= 0 ? 1 : 0;
    }
    const double searchMs = ms(timer) / searches;

    // A custom filter over every song.
    timer.restart();
    QString error;
    // The error text is not read, and the result is judged by the song model's row count
    // afterwards.
    views.ApplyFilter(QStringLiteral("genre='Jazz' and year>='1990' and bitrate>=192"), &error);
    const int filtered = views.songModel().rowCount();
    readPage(views.songModel(), 40);
    const double filterMs = ms(timer);

    rusage ru{};
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024 for peakMB.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("{\"albums\": %d, \"openMs\": %.1f, \"switchMs\": %.2f, \"searchMs\": %.2f, "
                "\"filterMs\": %.1f, \"filteredSongs\": %d, \"found\": %d, \"peakMB\": %.1f}\n",
                albums, open, switchMs, searchMs, filterMs, filtered, found, ru.ru_maxrss / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The platform must be set before QGuiApplication is built, because that constructor chooses
    // it. Offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QuietHost host;
    // The host is installed before any library work, so messages raised while opening go through
    // QuietHost.
    setHost(&host);
    const QStringList args = app.arguments();
    // Counts are read with toInt, so text that is not a number becomes 0.
    if (args.size() >= 5 && args[1] == u"gen")
        return generate(args[2], args[3].toInt(), args[4].toInt());
    if (args.size() >= 3 && args[1] == u"run")
        return run(args[2]);
    std::fprintf(stderr, "usage: %s gen LIB ALBUMS SONGS | run LIB\n", argv[0]);
    return 2;
}
