// The commands' shared pieces: options, the library and the song selection.
#include "app/AppContext.h"
#include "cli/CliLibrary.h"
#include "library/LibrarySchema.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace kv;
using namespace kv::cli;

namespace {

// Runs `fn` and returns the usage error's text, or "" when there was none.
template <class Fn>
QString usageErrorOf(Fn fn) {
    // An error with empty text becomes "?", so a thrown UsageError can never look like the "" that
    // means no error. Other exceptions pass through.
    try {
        fn();
    } catch (const UsageError& e) {
        return e.message.isEmpty() ? QStringLiteral("?") : e.message;
    }
    return {};
}

// A library with three songs, two of them by "Low".
QString makeLibrary(const QTemporaryDir& dir) {
    // Every row shares the same index text and tag; only the file name and artist differ.
    // shutdown() closes the library, so callers reopen it from the file.
    const QString file = dir.filePath("lib.edb");
    library::LibraryService lib;
    EXPECT_TRUE(lib.newLibrary(file)) << lib.lastError().toStdString();
    const char* rows[][2] = {{"/m/1.mp3", "Low"}, {"/m/2.mp3", "Cure"}, {"/m/3.mp3", "Low"}};
    for (const auto& [name, artist] : rows) {
        // A row is a list of FieldCount values placed by the songs:: field constants. Fields not
        // set stay null.
        QVariantList v(library::songs::FieldCount);
        v[library::songs::index] = "0000000A";
        v[library::songs::filename] = QString::fromUtf8(name);
        v[library::songs::artist] = QString::fromUtf8(artist);
        v[library::songs::tag] = "v2.3";
        EXPECT_TRUE(lib.songs().append(v));
    }
    lib.shutdown();
    return file;
}

} // namespace

TEST(CliLibrary, OptionsAreTakenOutOfTheArguments) {
    // takeOption removes both the option and its value. The single takeFlag call removes both
    // "--dry-run", so the second call finds none and only "a" and "b" remain.
    QStringList args{"a", "--to", "dir", "--dry-run", "b", "--dry-run"};
    bool present = false;
    EXPECT_EQ(takeOption(args, "--to", &present), "dir");
    EXPECT_TRUE(present);
    // An absent option gives "" and sets present to false.
    EXPECT_EQ(takeOption(args, "--from", &present), "");
    EXPECT_FALSE(present);
    EXPECT_TRUE(takeFlag(args, "--dry-run"));
    EXPECT_FALSE(takeFlag(args, "--dry-run"));
    EXPECT_EQ(args, QStringList({"a", "b"}));

    CliContext ctx;
    QStringList withYes{"--yes", "x"};
    takeYes(ctx, withYes);
    EXPECT_TRUE(ctx.yes);
    EXPECT_EQ(withYes, QStringList({"x"}));

    QStringList loop{"--seconds", "3"};
    int i = 0;
    // Returns the value after index i and moves i onto it.
    EXPECT_EQ(nextValue(loop, i, "--seconds"), "3");
    EXPECT_EQ(i, 1);
}

TEST(CliLibrary, MissingValuesAndLeftoversAreUsageErrors) {
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    // Each case must throw UsageError.
    const Case cases[] = {
        {"value at the end", [] { QStringList a{"x", "--to"}; takeOption(a, "--to"); }},
        {"strict value that is an option", [] { QStringList a{"--to", "--yes"}; takeStrictOption(a, "--to"); }},
        {"strict value at the end", [] { QStringList a{"--to"}; takeStrictOption(a, "--to"); }},
        {"loop value at the end", [] { QStringList a{"--mode"}; int i = 0; nextValue(a, i, "--mode"); }},
        {"leftover", [] { noMoreArguments({"extra"}); }},
        {"unknown option", [] { refuseUnknownOptions({"file.mp3", "--frob"}); }},
    };
    for (const Case& c : cases)
        EXPECT_NE(usageErrorOf(c.run), "") << c.what;
    // A plain value may start with "--" unless the option is strict.
    QStringList a{"--filter", "--odd"};
    // A plain option accepts a value starting with "--". Only the strict form refuses one, as in
    // the "--yes" case.
    EXPECT_EQ(usageErrorOf([&] { EXPECT_EQ(takeOption(a, "--filter"), "--odd"); }), "");
    EXPECT_EQ(usageErrorOf([] { noMoreArguments({}); refuseUnknownOptions({"a.mp3"}); }), "");
}

TEST(CliLibrary, SelectionTakesEitherAFilterOrFiles) {
    QTemporaryDir dir;
    CliContext ctx;
    ctx.libraryFile = makeLibrary(dir);
    // In turn: no arguments, a filter together with files, an unknown option, and a filter without
    // its value.
    const QStringList usage[] = {{}, {"--filter", "artist = 'Low'", "a.mp3"}, {"--frob"}, {"--filter"}};
    for (const QStringList& args : usage) {
        QStringList a = args;
        SongSelection sel;
        EXPECT_NE(usageErrorOf([&] { selectSongs(ctx, a, sel, LibraryForFiles::Unused); }), "")
            << args.join(' ').toStdString();
    }

    {
        QStringList byFilter{"--filter", "artist = 'Low'"};
        SongSelection filtered;
        ASSERT_TRUE(selectSongs(ctx, byFilter, filtered, LibraryForFiles::Unused));
        // Only the two "Low" rows match, in their stored order.
        EXPECT_EQ(filtered.files, QStringList({"/m/1.mp3", "/m/3.mp3"}));
        // The songs are found by file name afterwards: the table shows every row.
        EXPECT_EQ(filtered.library.songs().recordCount(), 3);
    }
    {
        QStringList bad{"--filter", "artist=='x' or"};
        SongSelection none;
        // A filter that does not parse returns false instead of throwing, and leaves no files.
        EXPECT_FALSE(selectSongs(ctx, bad, none, LibraryForFiles::Unused));
        EXPECT_TRUE(none.files.isEmpty());
    }

    QStringList files{"rel/a.mp3", "/abs/b.mp3"};
    SongSelection given;
    ASSERT_TRUE(selectSongs(ctx, files, given, LibraryForFiles::Unused));
    // Relative names are made absolute against the current folder; absolute ones stay.
    EXPECT_EQ(given.files, QStringList({QDir::current().absoluteFilePath("rel/a.mp3"), "/abs/b.mp3"}));
    // In Unused mode the library is not opened at all.
    EXPECT_FALSE(given.library.isLibraryOpen());

    QStringList followed{"/abs/b.mp3"};
    SongSelection following;
    ASSERT_TRUE(selectSongs(ctx, followed, following, LibraryForFiles::FollowIfOpens));
    EXPECT_TRUE(following.library.isLibraryOpen()) << following.library.lastError().toStdString();
}

TEST(CliLibrary, ALibraryThatIsMissingOrBrokenStopsWhatNeedsIt) {
    QTemporaryDir dir;
    CliContext ctx;
    library::LibraryService lib;
    // With no libraryFile set, there is nothing to open.
    EXPECT_FALSE(openLibrary(ctx, lib)); // no --library
    ctx.libraryFile = dir.filePath("missing.edb");
    EXPECT_FALSE(libraryExists(ctx));
    EXPECT_FALSE(openLibrary(ctx, lib));
    QStringList byFilter{"--filter", "artist = 'Low'"};
    SongSelection sel;
    EXPECT_FALSE(selectSongs(ctx, byFilter, sel, LibraryForFiles::Unused));

    // Garbage where the library should be: files alone go on without it
    // when the rows only follow, and stop when they must follow.
    ctx.libraryFile = dir.filePath("garbage.edb");
    // 4096 bytes of 'x': the file exists but is not a library.
    ASSERT_TRUE(kvtest::writeAll(ctx.libraryFile, QByteArray(4096, 'x')));
    ASSERT_TRUE(libraryExists(ctx));
    QStringList files{"/abs/b.mp3"};
    SongSelection passBy;
    // FollowIfOpens goes on with the files alone when the library will not open. FollowOrFail
    // stops instead.
    EXPECT_TRUE(selectSongs(ctx, files, passBy, LibraryForFiles::FollowIfOpens));
    EXPECT_EQ(passBy.files, QStringList({"/abs/b.mp3"}));
    QStringList again{"/abs/b.mp3"};
    SongSelection strict;
    EXPECT_FALSE(selectSongs(ctx, again, strict, LibraryForFiles::FollowOrFail));
}

TEST(CliLibrary, LibraryValuesBecomeJson) {
    EXPECT_EQ(jsonValue(QVariant(true)), QJsonValue(true));
    // 2^40 and plain integers both become doubles. Dates become ISO text without a zone, and
    // invalid or null values become "".
    EXPECT_EQ(jsonValue(QVariant(qlonglong(1) << 40)), QJsonValue(double(qlonglong(1) << 40)));
    EXPECT_EQ(jsonValue(QVariant(7)), QJsonValue(7.0));
    EXPECT_EQ(jsonValue(QVariant(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)))), QJsonValue("2001-02-03T04:05:06"));
    EXPECT_EQ(jsonValue(QVariant(QDateTime())), QJsonValue(""));
    EXPECT_EQ(jsonValue(QVariant()), QJsonValue(""));
    EXPECT_EQ(jsonValue(QVariant(QStringLiteral("x"))), QJsonValue("x"));

    QTemporaryDir dir;
    library::LibraryService lib;
    ASSERT_TRUE(lib.openLibrary(makeLibrary(dir)));
    // Filtering is turned off so rowsJson sees every row. Rows come back in insertion order, so
    // index 2 is the third song.
    lib.songs().setFiltered(false);
    const QJsonArray rows = rowsJson(lib.songs());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].toObject().value("artist"), QJsonValue("Cure"));
    EXPECT_EQ(rowJson(lib.songs(), 2).value("filename"), QJsonValue("/m/3.mp3"));
}
