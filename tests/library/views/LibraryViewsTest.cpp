// The library views without widgets: display conversions, the models over
// the tables, filters, the recent-filter list, the letter bar, quick search,
// sorting, locating playlist and history entries, and the folder listing
// with its background reader.
#include "app/AppContext.h"
#include "app/IniFile.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/views/DisplayConversions.h"
#include "library/views/FolderFiles.h"
#include "library/views/GridExport.h"
#include "library/views/LibraryViews.h"
#include "platform/PathIdentity.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <map>

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Prints a list as its entries joined by " | " inside brackets, so a failing EXPECT_EQ on two
// QStringLists shows every entry. It sits between the Qt namespace macros so that
// argument-dependent lookup finds it next to QStringList in a namespaced Qt build.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}
QT_END_NAMESPACE

using namespace kv;
using namespace kv::library;

namespace {

// Host for the tests: each centered message is recorded for the tests to read, every yes/no
// question gets true and every yes/no/cancel question gets Yes, so no code path under test waits
// on a dialog.
class FakeHost : public AppHost {
public:
    QStringList messages;
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return true; }
    Answer AskYesNoCancel(const QString&) override { return Yes; }
};

// One album row plus its songs. Env::build numbers the titles from 1 in the order given, and the
// track number shapes each song's file name and duration.
struct AlbumSpec {
    QString key, album, artist, genre;
    QStringList titles;
};

// A library on a temporary folder, filled through the table layer.
struct Env {
    // Declared before settingsStore because that member's initializer calls dir.filePath; members
    // are built in declaration order, so moving this field down would hand the settings an
    // unconstructed folder.
    QTemporaryDir dir;
    FakeHost fakeHost;
    Settings settingsStore{dir.filePath("korvalune.ini"), nullptr};
    // Both are heap objects so the destructor can end them in a set order: views is built from
    // *lib, so it must go before lib.
    std::unique_ptr<LibraryService> lib;
    std::unique_ptr<LibraryViews> views;
    // Last text sent for each status panel through statusChanged. Reading a panel that was never
    // reported inserts and returns an empty string.
    std::map<int, QString> status;

    // Installs the fake host and the settings as the process-wide ones, resets the main state and
    // points the data folder at the temporary folder with a trailing slash. The service is created
    // only after these are in place.
    Env() {
        setHost(&fakeHost);
        setSettings(&settingsStore);
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + '/';
        lib = std::make_unique<LibraryService>();
    }
    // Views go before the service they reference. The global host and settings are cleared in the
    // body, before the members they point at are destroyed after it.
    ~Env() {
        views.reset();
        lib.reset();
        setHost(nullptr);
        setSettings(nullptr);
    }

    // Creates a fresh library file, appends every album and song inside one transaction, then
    // closes and reopens the file so the views start from a library opened from disk, not from one
    // still in its writing session.
    void build(const std::vector<AlbumSpec>& albums) {
        const QString file = dir.filePath("lib.edb");
        ASSERT_TRUE(lib->newLibrary(file)) << lib->lastError().toStdString();
        {
            auto t = lib->libraryDatabase().transaction();
            for (const AlbumSpec& a : albums) {
                // Each album gets its own folder under music/, named by its key and ending in '/',
                // the form the directory column holds.
                const QString folder = dir.filePath("music/" + a.key) + '/';
                QVariantList row(master::FieldCount);
                row[master::index] = a.key;
                row[master::directory] = folder;
                row[master::album] = a.album;
                row[master::artist] = a.artist;
                row[master::genre] = a.genre;
                row[master::rating] = 0;
                ASSERT_TRUE(lib->master().append(row));
                // Track numbers restart at 1 for each album.
                int track = 1;
                for (const QString& title : a.titles) {
                    QVariantList s(songs::FieldCount);
                    s[songs::index] = a.key;
                    // Zero-padded two-digit track, a space, the title: track 1 of AAAA0001 becomes
                    // ".../music/AAAA0001/01 Blue Train.mp3".
                    s[songs::filename] = folder + QStringLiteral("%1 %2.mp3").arg(track, 2, 10, QChar('0')).arg(title);
                    s[songs::album] = a.album;
                    s[songs::artist] = a.artist;
                    s[songs::title] = title;
                    s[songs::genre] = a.genre;
                    s[songs::track] = QStringLiteral("%1").arg(track, 2, 10, QChar('0'));
                    // Durations are in milliseconds, 1000 per track number: the second song is
                    // 2000, shown as "0:02" further down.
                    s[songs::duration] = 1000 * track;
                    // 9999 is the volume value the display cases show as an empty cell.
                    s[songs::volume] = 9999;
                    s[songs::tag] = "v2.3";
                    ASSERT_TRUE(lib->songs().append(s));
                    ++track;
                }
            }
            t.commit();
        }
        lib->closeLibrary();
        ASSERT_TRUE(lib->openLibrary(file));
        views = std::make_unique<LibraryViews>(*lib);
        // Connected before LibraryOpened so the status texts the open sends already land in the
        // status map.
        QObject::connect(views.get(), &LibraryViews::statusChanged,
                         [this](int p, const QString& t) { status[p] = t; });
        views->LibraryOpened();
    }

    // Titles of every row of the song model in model order, so results reflect the current filter
    // and sort.
    QStringList songTitles() {
        QStringList out;
        for (int r = 0; r < views->songModel().rowCount(); ++r)
            out << views->songModel().value(r, songs::title).toString();
        return out;
    }
    // Album titles of the album model in its current order.
    QStringList albumTitles() {
        QStringList out;
        for (int r = 0; r < views->albumModel().rowCount(); ++r)
            out << views->albumModel().value(r, master::album).toString();
        return out;
    }
    // Row of the album with this title, or -1 if no row has it; tests use it because row order
    // depends on the sort.
    int albumRow(const QString& album) { return albumTitles().indexOf(album); }
};

// Six albums with twelve songs in all. Miles Davis has two albums (4 songs), Jazz covers three
// albums (7 songs). One title holds double quotes to test quoting, and "1999" starts with a digit
// for the "#" letter button.
std::vector<AlbumSpec> sampleAlbums() {
    return {
        {"AAAA0001", "Blue Train", "John Coltrane", "Jazz", {"Blue Train", "Moment's Notice", "Locomotion"}},
        {"AAAA0002", "Kind of Blue", "Miles Davis", "Jazz", {"So What", "Freddie Freeloader"}},
        {"AAAA0003", "Say \"Hello\"", "Quote Band", "Pop", {"Hello", "Again"}},
        {"AAAA0004", "1999", "Prince", "Funk", {"1999", "Little Red Corvette"}},
        {"AAAA0005", "Zenyatta Mondatta", "The Police", "Rock", {"Driven to Tears"}},
        {"AAAA0006", "Bitches Brew", "Miles Davis", "Jazz", {"Pharaoh's Dance", "Spanish Key"}},
    };
}

} // namespace

// ---------------------------------------------------------------- display

TEST(DisplayConversions, SongFieldsShowAsTheGridsShowThem) {
    struct Case {
        int field;
        QVariant value;
        DisplayOptions options;
        QString shown;
    };
    DisplayOptions plain;
    DisplayOptions ms;
    ms.showMilliseconds = false; // the off position adds the milliseconds
    DisplayOptions stars;
    stars.songStars = true;
    DisplayOptions withDir;
    withDir.directoryShown = true;
    const QString star(RatingStar);
    // Durations are milliseconds: 3723456 is 1 h 2 min 3.456 s, so "1:02:03", or "1:02:03.456"
    // with milliseconds; 3599999 stays "59:59" because the fraction is dropped. File sizes show
    // whole kilobytes: 1023 bytes is "0", 5 MiB plus 10 bytes is "5120". Sample rates show kHz
    // with one decimal, 0 as empty. Channel modes 0 to 4 have names, 6 falls back to "Unknown".
    // Volumes are hundredths of a dB (-5 is "-0.05 dB"), while 9999, 100 and an empty value show
    // nothing.
    const Case cases[] = {
        {songs::duration, 0, plain, "0:00"},
        {songs::duration, 61000, plain, "1:01"},
        {songs::duration, 3599999, plain, "59:59"},
        {songs::duration, 3600000, plain, "1:00:00"},
        {songs::duration, 3723456, plain, "1:02:03"},
        {songs::duration, 61234, ms, "1:01.234"},
        {songs::duration, 3723456, ms, "1:02:03.456"},
        {songs::duration, "n/a", plain, "n/a"},
        {songs::filesize, 0, plain, "0"},
        {songs::filesize, 1023, plain, "0"},
        {songs::filesize, 5 * 1024 * 1024 + 10, plain, "5120"},
        {songs::samplerate, 0, plain, ""},
        {songs::samplerate, 44100, plain, "44.1"},
        {songs::samplerate, 48000, plain, "48.0"},
        {songs::channelmode, 0, plain, "Unknown"},
        {songs::channelmode, 1, plain, "Mono"},
        {songs::channelmode, 2, plain, "Stereo"},
        {songs::channelmode, 3, plain, "Joint"},
        {songs::channelmode, 4, plain, "Dual"},
        {songs::channelmode, 6, plain, "Unknown"},
        {songs::volume, 9999, plain, ""},
        {songs::volume, 100, plain, ""},
        {songs::volume, QString(), plain, ""},
        {songs::volume, 0, plain, "0.00 dB"},
        {songs::volume, 123, plain, "1.23 dB"},
        {songs::volume, -350, plain, "-3.50 dB"},
        {songs::volume, -5, plain, "-0.05 dB"},
        {songs::songrating, 0, plain, ""},
        {songs::songrating, 4, plain, "4"},
        {songs::albumrating, 3, stars, star + star + star},
        {songs::songrating, 0, stars, ""},
        {songs::songrating, 7, stars, ""},
        {songs::filename, "/m/a/01 x.mp3", plain, "/m/a/01 x.mp3"},
        {songs::filename, "/m/a/01 x.mp3", withDir, "01 x.mp3"},
    };
    // Each failure names the field and value, since the case table has no case names.
    for (const Case& c : cases)
        EXPECT_EQ(displaySongField(c.field, c.value, c.options), c.shown)
            << "field " << c.field << " value " << c.value.toString().toStdString();
    // The directory keeps its trailing slash; a bare name without a slash has an empty directory.
    EXPECT_EQ(directoryOf("/m/a/01 x.mp3"), "/m/a/");
    EXPECT_EQ(directoryOf("x.mp3"), "");
}

// Ratings 1 to 5 map to consecutive characters from 0x2776 to 0x277A; out of range (6, -1) or 0
// gives an empty text, and in star mode the rating is that many RatingStar characters.
TEST(DisplayConversions, AlbumRatingSymbolsAndStars) {
    EXPECT_EQ(displayAlbumRating(0, false), "");
    EXPECT_EQ(displayAlbumRating(1, false), QString(QChar(0x2776)));
    EXPECT_EQ(displayAlbumRating(5, false), QString(QChar(0x277A)));
    EXPECT_EQ(displayAlbumRating(6, false), "");
    EXPECT_EQ(displayAlbumRating(2, true), QString(2, QChar(RatingStar)));
    EXPECT_EQ(displayAlbumRating(-1, true), "");
}

// ---------------------------------------------------------------- models

TEST(LibraryViews, ModelsHoldTheRowsOfTheFiltersAndFollowTheChosenAlbum) {
    Env env;
    env.build(sampleAlbums());
    // One row for each of the six sample albums.
    EXPECT_EQ(env.views->albumModel().rowCount(), 6);
    // The songs of the current album (the one last shown) are loaded on open.
    EXPECT_EQ(env.views->currentAlbumKey(), "AAAA0006");
    EXPECT_EQ(env.songTitles(), QStringList({"Pharaoh's Dance", "Spanish Key"}));
    // Row 0 under the default album order is "Blue Train".
    env.views->ChooseAlbum(0);
    EXPECT_EQ(env.songTitles(), QStringList({"Blue Train", "Moment's Notice", "Locomotion"}));
    // The second argument tells whether an album list has the focus; with it, every song of the
    // album counts as selected (3), without it only one.
    env.views->RefreshStatus(1, true);
    EXPECT_EQ(env.status[1], "albums: 6");
    EXPECT_EQ(env.status[2], "songs: 3");
    EXPECT_EQ(env.status[3], "selected: 3") << "all songs count while an album list has the focus";
    env.views->RefreshStatus(1, false);
    EXPECT_EQ(env.status[3], "selected: 1");

    // Choosing by title keeps the test independent of album order; lastAlbumKey follows the chosen
    // album.
    env.views->ChooseAlbum(env.albumRow("Kind of Blue"));
    EXPECT_EQ(env.songTitles(), QStringList({"So What", "Freddie Freeloader"}));
    EXPECT_EQ(env.views->lastAlbumKey(), "AAAA0002");
    EXPECT_EQ(env.views->songModel().pathAt(0), env.dir.filePath("music/AAAA0002/01 So What.mp3"));
    // Row id and row number round-trip: the id of row 1 maps back to row 1.
    EXPECT_EQ(env.views->songModel().rowOfId(env.views->songModel().rowId(1)), 1);
    // The column comes from the field, not a fixed number. The display role gives the formatted
    // "0:02" while RawValueRole gives the stored 2000 (track 2 times 1000).
    const QModelIndex duration = env.views->songModel().index(1, env.views->songModel().columnOfField(songs::duration));
    EXPECT_EQ(duration.data().toString(), "0:02");
    EXPECT_EQ(duration.data(RawValueRole).toLongLong(), 2000);

    // An album title holding a double quote.
    env.views->ChooseAlbum(env.albumRow("Say \"Hello\""));
    EXPECT_EQ(env.songTitles(), QStringList({"Hello", "Again"}));
}

TEST(LibraryViews, FetchAlbumSongsKeepsTheSongsOfTheSameAlbumAndEmptiesWithoutAlbums) {
    Env env;
    env.build(sampleAlbums());
    env.views->ChooseAlbum(0);
    QSignalSpy reloads(env.views.get(), &LibraryViews::songsReloaded);
    // Row 2 is "Locomotion", third song of "Blue Train".
    ASSERT_TRUE(env.lib->songs().moveTo(2));
    env.views->FetchAlbumSongs();
    EXPECT_EQ(reloads.count(), 0) << "the current song already belongs to the current album";
    EXPECT_EQ(env.lib->songs().recNo(), 2);
    env.views->FetchAlbumSongs(true);
    EXPECT_EQ(reloads.count(), 1);

    // No album rows (a letter filter that matches nothing).
    env.views->LetterClicked("Q");
    EXPECT_EQ(env.views->albumModel().rowCount(), 0);
    EXPECT_EQ(env.views->songModel().rowCount(), 0);
    // With no album row, songs are filtered on a placeholder index no album has, so the song grid
    // empties instead of keeping the old album.
    EXPECT_EQ(env.lib->songs().filter(), "index='#illegalalbumindex'");
    EXPECT_EQ(env.status[0], "Ready...");
    EXPECT_EQ(env.status[1], "albums: 0");
    EXPECT_EQ(env.status[2], "songs: 0");
}

// ---------------------------------------------------------------- filters

TEST(LibraryViews, QuickFiltersTakeTheCurrentAlbumsValues) {
    Env env;
    env.build(sampleAlbums());
    env.views->ChooseAlbum(env.albumRow("Kind of Blue"));
    struct Case {
        QuickFilter which;
        QString filter;
        int rows;
    };
    // Expected counts from the sample: Miles Davis has 2 + 2 songs, Jazz 3 + 2 + 2, the chosen
    // album 2, and the empty filter shows all 12.
    const Case cases[] = {
        {QuickFilter::Artist, "artist=\"Miles Davis\"", 4},
        {QuickFilter::Genre, "genre=\"Jazz\"", 7},
        {QuickFilter::AlbumName, "album=\"Kind of Blue\"", 2},
        {QuickFilter::AlbumIndex, "index=\"AAAA0002\"", 2},
        {QuickFilter::AllSongs, "", 12},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(env.views->ApplyQuickFilter(c.which));
        EXPECT_EQ(env.views->songsFilter(), c.filter);
        EXPECT_EQ(env.views->songModel().rowCount(), c.rows) << c.filter.toStdString();
    }
    EXPECT_FALSE(env.lib->songs().filtered()) << "\"Show all songs\" switches filtering off";
    EXPECT_TRUE(env.views->recentFilters().entries().isEmpty()) << "the empty filter is never listed";

    // The quoted album title.
    env.views->ChooseAlbum(env.albumRow("Say \"Hello\""));
    EXPECT_TRUE(env.views->ApplyQuickFilter(QuickFilter::AlbumName));
    // A double quote inside a value is doubled and the whole value quoted: Say "Hello" becomes
    // "Say ""Hello""".
    EXPECT_EQ(env.views->songsFilter(), "album=\"Say \"\"Hello\"\"\"");
    EXPECT_EQ(env.songTitles(), QStringList({"Hello", "Again"}));
}

TEST(LibraryViews, QuickFilterKeepsTheCurrentSongWhenItStaysVisible) {
    Env env;
    env.build(sampleAlbums());
    env.views->ChooseAlbum(env.albumRow("Kind of Blue"));
    env.lib->songs().moveTo(1); // "Freddie Freeloader"
    // The artist filter still shows "Freddie Freeloader", so the current record stays on it
    // instead of moving to the first row.
    env.views->ApplyQuickFilter(QuickFilter::Artist);
    EXPECT_EQ(env.lib->songs().text("title"), "Freddie Freeloader");
}

TEST(LibraryViews, QuickFilterWithoutAlbumMatchesNothing) {
    Env env;
    env.build(sampleAlbums());
    env.views->LetterClicked("Q"); // no album row left
    struct Case {
        QuickFilter which;
        QString filter;
    };
    // Each quick filter compares its field with the same placeholder in single quotes, so nothing
    // matches.
    for (const Case& c : {Case{QuickFilter::Artist, "artist='#illegalalbumindex'"},
                          Case{QuickFilter::Genre, "genre='#illegalalbumindex'"},
                          Case{QuickFilter::AlbumName, "album='#illegalalbumindex'"},
                          Case{QuickFilter::AlbumIndex, "index='#illegalalbumindex'"}}) {
        env.views->ApplyQuickFilter(c.which);
        EXPECT_EQ(env.lib->songs().filter(), c.filter);
        EXPECT_EQ(env.views->songModel().rowCount(), 0);
    }
}

TEST(LibraryViews, CustomFilterAppliesAndABadOneKeepsThePreviousRows) {
    Env env;
    env.build(sampleAlbums());
    QString error;
    // Values compare without regard to case here: "jazz" matches the Jazz genre, and "%blue%"
    // matches the title "Blue Train" only.
    ASSERT_TRUE(env.views->ApplyFilter("genre=\"jazz\" AND title LIKE \"%blue%\"", &error)) << error.toStdString();
    EXPECT_EQ(env.songTitles(), QStringList({"Blue Train"}));
    const int before = env.views->songModel().rowCount();
    // Each is rejected at parsing or checking: missing value, unknown field, unclosed quote,
    // unclosed bracket, and a non-numeric value for a numeric field. Each must set an error and
    // leave rows and filter text as they were.
    for (const QString bad : {"genre=", "nosuchfield=\"x\"", "title=\"unclosed", "(artist=\"x\"", "bitrate=\"fast\""}) {
        error.clear();
        EXPECT_FALSE(env.views->ApplyFilter(bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(env.views->songModel().rowCount(), before) << "the previous rows stay";
        EXPECT_EQ(env.views->songsFilter(), "genre=\"jazz\" AND title LIKE \"%blue%\"");
    }
    // The stored entry is the accepted filter in lower case, keywords included.
    EXPECT_EQ(env.views->recentFilters().entries(), QStringList({"genre=\"jazz\" and title like \"%blue%\""}))
        << "rejected filters are not listed";
}

TEST(FilterBuilder, RowsMakeAnExpressionWithQuotedValues) {
    // The bool of a row joins it to the one before with OR instead of AND. "contains" becomes LIKE
    // "%v%", "begins with" LIKE "v%", and a row with an empty value is dropped.
    std::vector<FilterCondition> rows = {
        {"artist", "=", "Miles \"The Man\" Davis", false},
        {"year", ">=", "1959", false},
        {"title", "contains", "blue", true},
        {"album", "begins with", "Kind", false},
        {"genre", "=", "", false}, // no value yet: left out
    };
    EXPECT_EQ(buildFilterExpression(rows),
              "artist=\"Miles \"\"The Man\"\" Davis\" AND year>=\"1959\" OR title LIKE \"%blue%\" AND album LIKE "
              "\"Kind%\"");
    EXPECT_EQ(buildFilterExpression({}), "");

    // What the builder makes, the engine takes.
    Env env;
    env.build(sampleAlbums());
    QString error;
    // "miles davis" matches Miles Davis without regard to case, and titles of his four songs that
    // begin with "s" are "So What" and "Spanish Key".
    EXPECT_TRUE(env.views->ApplyFilter(buildFilterExpression({{"artist", "=", "miles davis", false},
                                                              {"title", "begins with", "s", false}}),
                                       &error))
        << error.toStdString();
    EXPECT_EQ(env.songTitles(), QStringList({"So What", "Spanish Key"}));
}

// ---------------------------------------------------------------- recent filters

TEST(RecentFilters, ListRulesAndWhatTheSettingsHold) {
    Env env;
    // No library is built: the recent list works on the settings file Env installed globally.
    IniFile& ini = env.settingsStore.file();
    RecentFilters r;
    // add returns whether the text became a new entry. Entries are kept in lower case, newest
    // first.
    EXPECT_TRUE(r.add("Artist=\"A\""));
    EXPECT_TRUE(r.add("genre=\"Jazz\""));
    EXPECT_FALSE(r.add("ARTIST=\"a\"")) << "no two entries that differ only in case";
    EXPECT_FALSE(r.add("   ")) << "empty filters are not listed";
    EXPECT_EQ(r.entries(), QStringList({"genre=\"jazz\"", "artist=\"a\""}));
    EXPECT_FALSE(r.add("genre=\"jazz\"")) << "re-applying does not move an entry";
    EXPECT_EQ(r.entries().first(), "genre=\"jazz\"");
    // "01" as typed, then every entry under i + 2.
    EXPECT_EQ(ini.readString("Last filters", "01"), "genre=\"Jazz\"");
    // The rejected adds after the second one did not rewrite "01", which still holds the last
    // accepted text as typed.
    EXPECT_EQ(ini.readString("Last filters", "02"), "genre=\"jazz\"");
    EXPECT_EQ(ini.readString("Last filters", "03"), "artist=\"a\"");

    RecentFilters loaded;
    loaded.load();
    EXPECT_EQ(loaded.entries(), QStringList({"genre=\"jazz\"", "artist=\"a\""})) << "duplicates by case drop on load";

    // Removing rewrites the section: only key "01" is left, holding the one remaining entry.
    loaded.removeAt(0);
    EXPECT_EQ(loaded.entries(), QStringList({"artist=\"a\""}));
    EXPECT_EQ(ini.readSectionKeys("Last filters"), QStringList({"01"}));
    EXPECT_EQ(ini.readString("Last filters", "01"), "artist=\"a\"");
    loaded.removeAt(5); // nothing there
    // Clearing leaves the section absent or without keys.
    loaded.clear();
    EXPECT_TRUE(loaded.entries().isEmpty());
    EXPECT_FALSE(ini.sectionExists("Last filters") && !ini.readSectionKeys("Last filters").isEmpty());
}

TEST(RecentFilters, StoresAtMostAHundredAndOneEntries) {
    Env env;
    RecentFilters r;
    // 120 distinct years, all kept in memory.
    for (int i = 0; i < 120; ++i)
        r.add(QStringLiteral("year=\"%1\"").arg(1900 + i));
    EXPECT_EQ(r.size(), 120);
    // The removal triggers the write; MaxStored keys are written even though 119 entries remain.
    r.removeAt(0);
    const QStringList keys = env.settingsStore.file().readSectionKeys("Last filters");
    EXPECT_EQ(keys.size(), RecentFilters::MaxStored);
    RecentFilters loaded;
    loaded.load();
    EXPECT_EQ(loaded.size(), 99) << "loading reads the keys 01 to 99";
}

// ---------------------------------------------------------------- letter bar

TEST(LibraryViews, LetterBarFiltersByTheKeyColumn) {
    // Letters filter on the column the albums are sorted by, album title by default, without
    // regard to case ("k" finds "Kind of Blue").
    Env env;
    env.build(sampleAlbums());
    struct Case {
        QString button;
        QStringList albums;
    };
    const Case byAlbum[] = {
        {"B", {"Blue Train", "Bitches Brew"}},
        {"k", {"Kind of Blue"}},
        // Before "a%" or after "Z%" as plain texts: digits, quotes and the
        // rest of the Z albums.
        {"#", {"1999", "Zenyatta Mondatta"}},
        {"All", {"Blue Train", "Kind of Blue", "Say \"Hello\"", "1999", "Zenyatta Mondatta", "Bitches Brew"}},
    };
    // Both lists are sorted before comparing, since the filter says which albums show but not
    // their order.
    for (const Case& c : byAlbum) {
        env.views->LetterClicked(c.button);
        QStringList got = env.albumTitles();
        QStringList want = c.albums;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.button.toStdString();
    }
    EXPECT_FALSE(env.lib->master().filtered()) << "\"All\" clears the filter";

    // Sorted on artist, the letters go by artist.
    env.views->SortAlbumsOn("Artist", false);
    EXPECT_EQ(env.views->letterKeyField(), "artist");
    env.views->LetterClicked("M");
    QStringList got = env.albumTitles();
    got.sort();
    EXPECT_EQ(got, QStringList({"Bitches Brew", "Kind of Blue"}));
    // The songs shown are those of the current album of the filtered list.
    EXPECT_EQ(env.views->songModel().value(0, songs::artist).toString(), "Miles Davis");
}

TEST(LibraryViews, ALetterFilterDoesNotCarryOverToTheNextLibraryOpened) {
    Env env;
    env.build(sampleAlbums());
    // "K" leaves only "Kind of Blue", which becomes the album shown and is remembered for this
    // library.
    env.views->LetterClicked("K");
    ASSERT_EQ(env.views->albumModel().rowCount(), 1);
    const QString file = env.lib->libraryFile();
    env.lib->closeLibrary();
    env.views->LibraryClosing();
    ASSERT_TRUE(env.lib->openLibrary(file));
    env.views->LibraryOpened();
    EXPECT_EQ(env.views->albumModel().rowCount(), 6);
    EXPECT_FALSE(env.lib->master().filtered());
    EXPECT_EQ(env.views->currentAlbumKey(), "AAAA0002") << "the album shown last in this library";
}

TEST(LibraryViews, LetterBarSearchModeMovesWithoutFiltering) {
    Env env;
    env.build(sampleAlbums());
    env.views->LetterClicked("B");
    ASSERT_EQ(env.views->albumModel().rowCount(), 2);
    // Search mode returns the row of the first album for the letter and moves to it, and the song
    // grid follows that album while the album rows stay unfiltered.
    EXPECT_EQ(env.views->ToggleLetterMode(), LetterBarMode::Search);
    EXPECT_EQ(env.views->albumModel().rowCount(), 6) << "entering search mode clicks \"All\"";
    const int row = env.views->LetterClicked("K");
    EXPECT_EQ(env.views->albumModel().value(row, master::album).toString(), "Kind of Blue");
    EXPECT_EQ(env.views->albumModel().rowCount(), 6);
    EXPECT_EQ(env.songTitles(), QStringList({"So What", "Freddie Freeloader"}));
    // "Reset" goes back to row 0.
    EXPECT_EQ(env.views->LetterClicked("Reset"), 0);
    EXPECT_EQ(env.views->ToggleLetterMode(), LetterBarMode::Filter);
}

// ---------------------------------------------------------------- search

TEST(QuickSearch, PatternMatchesAnywhereWithoutRegardToCase) {
    struct Case {
        QString text, value;
        bool match;
    };
    // Case is ignored, non-ASCII letters included ("é" in "CAFÉ"). A '*' stands for any run, so
    // the pieces must appear in order: "a*b*c" finds x-a-x-b-x-c but not x-a-x-c-x-b. An empty
    // pattern or "**" matches even an empty value, while "x" does not.
    const Case cases[] = {
        {"blue", "Kind of Blue", true}, {"OF B", "Kind of Blue", true}, {"k*blue", "Kind of Blue", true},
        {"kind*train", "Kind of Blue", false}, {"", "anything", true}, {"x", "", false},
        {"é", "CAFÉ", true}, {"**", "", true}, {"a*b*c", "xaxbxcx", true}, {"a*b*c", "xaxcxbx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quickSearchMatches(c.text, c.value), c.match) << c.text.toStdString() << " / " << c.value.toStdString();
}

TEST(LibraryViews, QuickSearchContinuesAfterTheFocusedRowAndStopsAtTheLast) {
    Env env;
    env.build(sampleAlbums());
    // A word from the middle of a title.
    const int first = env.views->SearchAlbums("of", -1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(env.views->albumModel().value(first, master::album).toString(), "Kind of Blue");
    // Artist, genre: the second search goes on after the first hit.
    const int a = env.views->SearchAlbums("miles", -1);
    const int b = env.views->SearchAlbums("miles", a);
    EXPECT_GT(b, a);
    EXPECT_EQ(env.views->albumModel().value(b, master::artist).toString(), "Miles Davis");
    // From the last hit, nothing after it matches and the search does not start over at the top.
    EXPECT_EQ(env.views->SearchAlbums("miles", b), -1) << "nothing wraps around";
    EXPECT_EQ(env.views->SearchAlbums("no such thing", -1), -1);

    // All songs are shown so the song search covers the whole library.
    env.views->ApplyQuickFilter(QuickFilter::AllSongs);
    const int song = env.views->SearchSongs("freddie", -1);
    ASSERT_GE(song, 0);
    EXPECT_EQ(env.views->songModel().value(song, songs::title).toString(), "Freddie Freeloader");
    EXPECT_EQ(env.views->SearchSongs("freddie", song), -1);
}

// ---------------------------------------------------------------- sort

TEST(Sorting, ToggleRule) {
    using SF = db::Table::SortField;
    // A new column starts descending and a second click on it toggles the direction. With Shift
    // (true) a new column is appended or an existing one toggled in place; without it every other
    // column is dropped.
    std::vector<SF> order;
    toggleSort(order, "Artist", false);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_TRUE(order[0].descending) << "a column that is not descending becomes descending";
    toggleSort(order, "Artist", false);
    EXPECT_FALSE(order[0].descending);
    toggleSort(order, "Year", true);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[1].field, "Year");
    toggleSort(order, "Artist", true);
    EXPECT_TRUE(order[0].descending) << "Shift keeps the others and toggles in place";
    EXPECT_EQ(order.size(), 2u);
    toggleSort(order, "Album", false);
    ASSERT_EQ(order.size(), 1u) << "without Shift the others lose their sort";
    EXPECT_EQ(order[0].field, "Album");
}

TEST(LibraryViews, SortMenusOrderTheGrids) {
    Env env;
    env.build(sampleAlbums());
    // First click on a column sorts descending, so "Zenyatta Mondatta" leads; the second click
    // turns to ascending, where "1999" sorts first.
    env.views->SortAlbumsOn("Album", false); // descending first
    EXPECT_EQ(env.albumTitles().first(), "Zenyatta Mondatta");
    env.views->SortAlbumsOn("Album", false);
    EXPECT_EQ(env.albumTitles().first(), "1999");
    // Without Shift "Artist" replaces the album sort and starts descending; "Album" with Shift is
    // appended, also descending. By artist downward: The Police, Quote Band, Prince, then Miles
    // Davis, whose albums go by title downward, so "Kind of Blue" before "Bitches Brew".
    env.views->SortAlbumsOn("Artist", false);
    env.views->SortAlbumsOn("Album", true);
    EXPECT_EQ(env.views->sortedAlbumEntries(), QStringList({"Artist", "Album"}));
    // Artist descending, then album descending inside Miles Davis.
    EXPECT_EQ(env.albumTitles().mid(0, 4),
              QStringList({"Zenyatta Mondatta", "Say \"Hello\"", "1999", "Kind of Blue"}));
    // An unknown column name leaves the sort as it was.
    env.views->SortAlbumsOn("Nonsense", false);
    EXPECT_EQ(env.views->sortedAlbumEntries(), QStringList({"Artist", "Album"}));

    env.views->ApplyQuickFilter(QuickFilter::AllSongs);
    // Descending first, so the 3000 ms "Locomotion" (track 3) is on top.
    env.views->SortSongsOn("Duration", false);
    EXPECT_EQ(env.views->songModel().value(0, songs::duration).toLongLong(), 3000);
    env.views->SortSongsOn("Title", false);
    // Two clicks make the title sort ascending; "1999" sorts before the letters.
    env.views->SortSongsOn("Title", false);
    EXPECT_EQ(env.songTitles().first(), "1999");
    EXPECT_EQ(env.views->sortedSongEntries(), QStringList({"Title"}));
}

// ---------------------------------------------------------------- locate

TEST(LibraryViews, LocatingAPlaylistOrHistoryEntry) {
    Env env;
    env.build(sampleAlbums());
    // A playlist or history row: the song fields plus one extra slot. Only index and filename are
    // filled; the lookup needs only them.
    QVariantList entry(songs::FieldCount + 1);
    entry[songs::index] = "AAAA0006";
    entry[songs::filename] = env.dir.filePath("music/AAAA0006/02 Spanish Key.mp3");
    ASSERT_TRUE(env.views->LocateSong(entry, false));
    EXPECT_EQ(env.views->currentAlbumKey(), "AAAA0006");
    EXPECT_EQ(env.lib->songs().text("title"), "Spanish Key");
    EXPECT_TRUE(env.fakeHost.messages.isEmpty());

    // A playlist entry compares exactly; a history entry as the volume tells
    // names apart: another case of the name is another file unless the
    // volume folds case.
    const QString exact = entry[songs::filename].toString();
    // Everything after the temporary folder is upper-cased: the music folder, album folder and
    // file name differ from the stored path in case alone.
    entry[songs::filename] = exact.toUpper().replace(env.dir.path().toUpper(), env.dir.path());
    // Choosing another album first ensures a hit really moves the grids, instead of finding the
    // song already current.
    env.views->ChooseAlbum(0);
    EXPECT_FALSE(env.views->LocateSong(entry, false));
    EXPECT_EQ(env.fakeHost.messages, QStringList({"No matching album or song was found!"}));
    const bool folds = kv::platform::nameFoldsCase(exact);
    // A history entry (true) finds the song exactly when the volume folds case.
    EXPECT_EQ(env.views->LocateSong(entry, true), folds);
    entry[songs::filename] = exact;
    env.views->ChooseAlbum(0);
    EXPECT_TRUE(env.views->LocateSong(entry, true));
    EXPECT_EQ(env.lib->songs().text("title"), "Spanish Key");
}

// ---------------------------------------------------------------- views

TEST(LibraryViews, EnteringAViewShowsTheAlbumLastShown) {
    Env env;
    env.build(sampleAlbums());
    env.views->ChooseAlbum(env.albumRow("1999"));
    env.views->EnterFolderView();
    EXPECT_EQ(env.views->lastAlbumKey(), "AAAA0004");
    env.views->LetterClicked("B");
    // The first argument becomes FCurrentView. Coming from another view drops the letter filter
    // and shows the album remembered from the folder view visit.
    env.views->EnterLibraryView(1, 3);
    EXPECT_EQ(env.views->albumModel().rowCount(), 6) << "the letter filter goes when coming from another view";
    EXPECT_EQ(env.views->currentAlbumKey(), "AAAA0004");
    EXPECT_EQ(env.songTitles(), QStringList({"1999", "Little Red Corvette"}));
    EXPECT_EQ(mainState().FCurrentView, 1);

    // From the folder view with the key of a file there.
    env.views->EnterFolderView();
    // A key given on entry wins over the remembered album, and the songs are filtered on that
    // index.
    env.views->EnterLibraryView(2, 3, "AAAA0005");
    EXPECT_EQ(env.views->currentAlbumKey(), "AAAA0005");
    EXPECT_EQ(env.views->songsFilter(), "index=\"AAAA0005\"");
    EXPECT_EQ(mainState().FCurrentView, 2);
}

// ---------------------------------------------------------------- large library

TEST(LibraryViews, AHundredThousandSongsScrollFromLoadedPages) {
    Env env;
    const QString file = env.dir.filePath("big.edb");
    ASSERT_TRUE(env.lib->newLibrary(file));
    {
        auto t = env.lib->libraryDatabase().transaction();
        QVariantList a(master::FieldCount);
        a[master::index] = "BIG00001";
        a[master::album] = "Big";
        a[master::rating] = 0;
        ASSERT_TRUE(env.lib->master().append(a));
        QVariantList s(songs::FieldCount);
        s[songs::index] = "BIG00001";
        s[songs::album] = "Big";
        s[songs::volume] = 9999;
        // Every song shares one album; file names are zero-padded to six digits so path order
        // matches the loop order.
        for (int i = 0; i < 100000; ++i) {
            s[songs::filename] = QStringLiteral("/big/%1.mp3").arg(i, 6, 10, QChar('0'));
            s[songs::title] = QStringLiteral("t%1").arg(i);
            ASSERT_TRUE(env.lib->songs().append(s));
        }
        t.commit();
    }
    env.lib->closeLibrary();
    ASSERT_TRUE(env.lib->openLibrary(file));
    LibraryViews views(*env.lib);
    views.LibraryOpened();
    TableModel& m = views.songModel();
    // All 100000 rows are counted, and rows at the start, the middle and the very end give their
    // values.
    ASSERT_EQ(m.rowCount(), 100000);
    EXPECT_EQ(m.pathAt(0), "/big/000000.mp3");
    EXPECT_EQ(m.pathAt(99999), "/big/099999.mp3");
    EXPECT_EQ(m.value(54321, songs::title).toString(), "t54321");
    // Starting after row 0, the first title containing "t99998" is row 99998; no shorter title
    // contains it, since the largest number is 99999.
    const int hit = views.SearchSongs("t99998", 0);
    EXPECT_EQ(hit, 99998);
}

// ---------------------------------------------------------------- folder view

TEST(FolderFiles, ListingHasTheFolderFilesInNameOrderWithoutSubfolders) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("sub");
    for (const char* name : {"b.mp3", "A.flac", "c.txt", "sub/d.mp3"})
        ASSERT_TRUE(kvtest::writeAll(dir.filePath(name), QByteArray(3000, 'x')));
    // The predicate only marks rows as audio, it does not filter: "c.txt" is listed with audio
    // false. Subfolders and their files are left out, and names sort without regard to case
    // ("A.flac" before "b.mp3").
    const auto rows = ListFolderFiles(dir.path(), [](const QString& n) { return !n.endsWith(".txt"); });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "A.flac");
    EXPECT_EQ(rows[1].name, "b.mp3");
    EXPECT_EQ(rows[2].name, "c.txt");
    EXPECT_TRUE(rows[0].audio);
    EXPECT_FALSE(rows[2].audio);
    // 3000 bytes is 2.93 KB, shown as whole kilobytes: 2.
    EXPECT_EQ(rows[1].sizeKb, 2);
    EXPECT_EQ(rows[1].path, dir.filePath("b.mp3"));
    // A missing folder and an empty path both give an empty listing.
    EXPECT_TRUE(ListFolderFiles(dir.filePath("sub/none"), {}).empty());
    EXPECT_TRUE(ListFolderFiles(QString(), {}).empty());
}

TEST(FolderFiles, BackgroundReaderFillsRowsOnTheMainThreadAndHoldsTheLock) {
    FolderFilesModel model;
    // Pairs of model row and file path the reader works through.
    std::vector<std::pair<int, QString>> rows;
    for (int i = 0; i < 5; ++i) {
        FolderFileRow r;
        r.path = QStringLiteral("/x/%1.mp3").arg(i);
        r.name = QStringLiteral("%1.mp3").arg(i);
        r.audio = true;
        model.append(r);
        rows.emplace_back(i, r.path);
    }
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    std::atomic<int> offMain{0};
    bool finished = false;
    // The reader reads each path on its own thread with the first callback and hands the values to
    // the second, which the test checks runs on the main thread; the third runs when all rows are
    // done.
    TFolderReader reader(
        &model, rows,
        [](const QString& path) {
            QVariantList v(songs::FieldCount);
            v[songs::title] = QFileInfo(path).baseName();
            v[songs::index] = "KEY";
            return v;
        },
        [&](int row, const QVariantList& song) {
            if (QThread::currentThreadId() != mainThread)
                ++offMain;
            model.setTags(row, song);
        },
        [&] { finished = true; });
    // The listing holds "KVStop": the reader waits.
    KVStopMutex().lock();
    reader.start();
    // With the lock held, no row may be read in this wait.
    QTest::qWait(60);
    EXPECT_EQ(reader.done(), 0);
    KVStopMutex().unlock();
    // qWaitFor runs the event loop, which lets the queued deliveries from the reader's thread
    // reach the main thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
    EXPECT_EQ(offMain.load(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(model.row(i).tagsRead);
        // Entry 4 of each row's search texts holds the title the reader set, the file's base name:
        // "0" to "4".
        EXPECT_EQ(model.searchTexts(i).at(4), QString::number(i));
    }
    // The reader let go of the lock.
    EXPECT_TRUE(KVStopMutex().try_lock());
    KVStopMutex().unlock();
}

TEST(FolderFiles, StoppedReaderDeliversNoMoreRows) {
    FolderFilesModel model;
    std::vector<std::pair<int, QString>> rows;
    for (int i = 0; i < 200; ++i) {
        FolderFileRow r;
        r.path = QStringLiteral("/x/%1.mp3").arg(i);
        model.append(r);
        rows.emplace_back(i, r.path);
    }
    // Reads are counted from the reader's thread, so the counter is atomic; deliveries run on the
    // main thread and need no atomic.
    std::atomic<int> reads{0};
    int delivered = 0;
    // Built with no finish callback; the pointer lets the reader be destroyed at the end of the
    // test, after stop.
    auto reader = std::make_unique<TFolderReader>(
        &model, rows,
        [&](const QString&) {
            ++reads;
            // Each read takes 2 ms, so 200 rows take far longer than the wait for three reads, and
            // the reader is still in the middle of the list at the stop.
            QThread::msleep(2);
            return QVariantList(songs::FieldCount);
        },
        [&](int, const QVariantList&) { ++delivered; });
    reader->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.load() >= 3; }, 10000));
    reader->stop();
    const int readAtStop = reads.load();
    QTest::qWait(30);
    EXPECT_LT(readAtStop, 200) << "the reader stops at the next row";
    // No read starts after the stop over the next 30 ms.
    EXPECT_EQ(reads.load(), readAtStop);
    EXPECT_LE(delivered, readAtStop) << "rows read after the stop are dropped";
    // The stopped reader must not keep the lock.
    EXPECT_TRUE(KVStopMutex().try_lock());
    KVStopMutex().unlock();
}

// ---------------------------------------------------------------- export

TEST(GridExport, WritesEveryFormatWithItsEscaping) {
    Env env;
    env.build(sampleAlbums());
    env.views->ApplyQuickFilter(QuickFilter::AllSongs);
    env.views->SortSongsOn("Title", false);
    // Two clicks give an ascending title sort, so the export order is known.
    env.views->SortSongsOn("Title", false); // ascending
    TableModel& m = env.views->songModel();
    const std::vector<int> cols = {m.columnOfField(songs::title), m.columnOfField(songs::album),
                                   m.columnOfField(songs::duration)};
    struct Case {
        QString file;
        ExportFormat format;
        QStringList contains;
    };
    // CSV separates with commas and ends lines with CR LF, quoting a field that holds a quote and
    // doubling the quote; text separates with tabs and LF without escaping; HTML and XML write
    // quotes as &quot;. XML elements are named after the column headers. Durations export as
    // shown, "0:01" for track 1.
    const Case cases[] = {
        {"out.csv", ExportFormat::Csv, {"Title,Album,Duration\r\n", "Hello,\"Say \"\"Hello\"\"\",0:01\r\n"}},
        {"out.txt", ExportFormat::Text, {"Title\tAlbum\tDuration\n", "Hello\tSay \"Hello\"\t0:01\n"}},
        {"out.html", ExportFormat::Html, {"<th>Title</th>", "<td>Say &quot;Hello&quot;</td>"}},
        {"out.xml", ExportFormat::Xml, {"<songs>", "<Album>Say &quot;Hello&quot;</Album>", "<Duration>0:01</Duration>"}},
    };
    for (const Case& c : cases) {
        const QString path = env.dir.filePath(c.file);
        // The format is chosen from the file extension.
        EXPECT_EQ(exportFormatOf(path), c.format);
        QString error;
        ASSERT_TRUE(ExportGrid(m, cols, exportFormatOf(path), path, &error)) << error.toStdString();
        const QString text = QString::fromUtf8(kvtest::readAll(path));
        for (const QString& piece : c.contains)
            EXPECT_TRUE(text.contains(piece)) << c.file.toStdString() << " lacks " << piece.toStdString();
        // Every format holds the one "Freddie Freeloader" row once; the XML also counts one song
        // element for each of the 12 rows.
        EXPECT_EQ(text.count(c.format == ExportFormat::Xml ? "<song>" : "Freeloader"), c.format == ExportFormat::Xml ? 12 : 1);
    }
    // The XML reads back to the texts shown.
    QXmlStreamReader xml(kvtest::readAll(env.dir.filePath("out.xml")));
    QStringList albumsRead;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"Album")
            albumsRead << xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(albumsRead.contains("Say \"Hello\""));
    EXPECT_EQ(albumsRead.size(), 12);
    // A folder that cannot be written: an error, and nothing half-written.
    QString error;
    // The parent folders do not exist, so opening the file fails and the error text is set.
    EXPECT_FALSE(ExportGrid(m, cols, ExportFormat::Csv, env.dir.filePath("no/such/folder/out.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}
