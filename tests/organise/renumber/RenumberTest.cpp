/*
 * Checks the renumber rules applied to one tag record at a time, the two-digit track form, the
 * saved title template, the image rename templates and their targets, and a full RunRenumber
 * against a library that refuses writes. The run helper hands ApplyRenumberRules each record with
 * its position in the work list, and both the counters and the new track numbers come from that
 * position. Template lists are stored in Settings backed by an ini file in a temporary folder. The
 * last test makes the library database query-only through SQLite, so the save fails at the row
 * update.
 */
#include "organise/renumber/Renumber.h"

#include "app/Settings.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/engine/Database.h"
#include "organise/naming/SongTagAccess.h"
#include "platform/PathIdentity.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace kv::organise;
using kv::tags::TTAGRec;

namespace {

// Uses the same options as the naming tests, with a free-space probe that answers -1.
NamingOptions plain() {
    NamingOptions o;
    o.FreeSpace = [](const QString&) { return qint64(-1); };
    return o;
}

// Tracks and titles of `count` songs renumbered in work-list order.
std::vector<std::pair<QString, QString>> run(const RenumberOptions& o, int count, const QString& track = "09") {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < count; ++i) {
        TTAGRec r;
        r.Track = track;
        r.Title = "Old";
        r.Artist = "Nightjar";
        ApplyRenumberRules(r, o, i);
        out.emplace_back(r.Track, r.Title);
    }
    return out;
}

} // namespace

TEST(Renumber, TrackNumbers) {
    RenumberOptions o;
    o.startNumber = 5;
    const auto three = run(o, 3);
    EXPECT_EQ(three[0].first, "05");
    EXPECT_EQ(three[1].first, "06");
    EXPECT_EQ(three[2].first, "07");
    EXPECT_EQ(three[0].second, "Old"); // title box off
    o.startNumber = 1;
    const auto hundred = run(o, 100);
    EXPECT_EQ(hundred[98].first, "99");
    // Index 99 is the hundredth song, number 100, and only its last two digits "00" are kept.
    EXPECT_EQ(hundred[99].first, "00");

    const std::pair<const char*, const char*> forms[] = {
        {"7", "07"}, {"07", "07"}, {"00", "00"}, {"0", ""}, {"107", "07"}, {"3/12", "03"}, {"", ""},
    };
    for (const auto& [in, out] : forms)
        EXPECT_EQ(TwoDigitForm(in), out) << in;
}

TEST(Renumber, TitleTemplates) {
    RenumberOptions o;
    o.renameTitle = true;
    // The quoted "Track" is literal text written in lower case; the bare Track is the field, here
    // the new two-digit number.
    o.titleTemplate = "\"Track\" Track";
    auto r = run(o, 2);
    EXPECT_EQ(r[0].second, "track 01");
    EXPECT_EQ(r[1].second, "track 02");
    o.properCase = true;
    r = run(o, 2);
    EXPECT_EQ(r[0].second, "Track 01");
    EXPECT_EQ(r[1].second, "Track 02");

    struct Case {
        const char* templ;
        std::vector<const char*> titles;
    };
    // Traced: COUNT(1,2) gives 01, 02, 03 and count(9,x) gives 09, 10, 11, so the count rises by
    // one per song from the first number. A start of 0, a start that is not a number, or a single
    // argument gives an empty first value, then 01 and 02. 98 wraps to 00 after 99. Only the first
    // COUNT is expanded, and an unclosed "COUNT(3," still counts from 3.
    const Case cases[] = {
        {"Part COUNT(1,2)", {"Part 01", "Part 02", "Part 03"}},
        {"Part COUNT(0,2)", {"Part ", "Part 01", "Part 02"}},
        {"Part COUNT(5)", {"Part ", "Part 01", "Part 02"}},
        {"Part count(9,x) of ARTIST", {"Part 09 of Nightjar", "Part 10 of Nightjar", "Part 11 of Nightjar"}},
        {"COUNT(98,1) COUNT(1,1)", {"98 COUNT(1,1)", "99 COUNT(1,1)", "00 COUNT(1,1)"}},
        {"Side COUNT(x,1)", {"Side ", "Side 01", "Side 02"}},
        {"Open COUNT(3,", {"Open 03", "Open 04", "Open 05"}},
    };
    // With proper case off, "Part" and "of" keep their case as typed.
    o.properCase = false;
    o.renumberTrack = false;
    for (const Case& c : cases) {
        o.titleTemplate = c.templ;
        r = run(o, 3);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(r[i].second, c.titles[i]) << c.templ << " #" << i;
    }
}

TEST(Renumber, TitleOnlyKeepsTracks) {
    RenumberOptions o;
    o.renumberTrack = false;
    o.renameTitle = true;
    o.titleTemplate = "TRACK - ARTIST";
    const auto r = run(o, 2, "7");
    // The template sees the track in two-digit form; the track is kept as it was.
    EXPECT_EQ(r[0].first, "7");
    EXPECT_EQ(r[0].second, "07 - Nightjar");
    // A template with a counter sees the track as stored.
    o.titleTemplate = "TRACK COUNT(1,1)";
    const auto c = run(o, 1, "7");
    EXPECT_EQ(c[0].second, "7 01");
    EXPECT_EQ(c[0].first, "7");

    // Both boxes: the template sees the new number.
    o.renumberTrack = true;
    o.startNumber = 12;
    o.titleTemplate = "TRACK. TITLE";
    const auto both = run(o, 2);
    // Starting at 12, the second song gets 13, and the title template shows that same 13 in front
    // of the kept title "Old".
    EXPECT_EQ(both[1].first, "13");
    EXPECT_EQ(both[1].second, "13. Old");
}

TEST(Renumber, SavedTemplate) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    // With nothing saved, the default template comes back. Its 13 characters are the quoted word
    // (7), a blank and Track (5), so no padding is added.
    EXPECT_EQ(LoadRenumberTemplate(s), "\"Track\" Track");
    EXPECT_EQ(LoadRenumberTemplate(s).size(), 13);
    SaveRenumberTemplate(s, "Part COUNT(1,2)");
    EXPECT_EQ(LoadRenumberTemplate(s), "Part COUNT(1,2)");
}

TEST(RenameTemplates, Checks) {
    const QStringList rows = {"[albumname] - scan", "[albumname] - cover"};
    // "cover" lacks the key; an empty template is refused the same way.
    EXPECT_EQ(CheckRenameTemplate("cover", rows), kRenameKeyMissing);
    EXPECT_EQ(CheckRenameTemplate("", rows), kRenameKeyMissing);
    // Both the key check and the duplicate check ignore case: "[ALBUMNAME] - Scan" matches the
    // stored "[albumname] - scan".
    EXPECT_EQ(CheckRenameTemplate("[ALBUMNAME] - Scan", rows), kRenameDuplicate);
    // A new entry with the key in any case passes with an empty message.
    EXPECT_EQ(CheckRenameTemplate("[AlbumName] - back", rows), "");
    EXPECT_EQ(kRenameKeyMissing, "You need to add the key \"[albumname]\"!");
    EXPECT_EQ(kRenameDuplicate, "This is a duplicate entry!");
}

TEST(RenameTemplates, Targets) {
    const NamingOptions o = plain();
    // The album replaces the key, the image's extension is kept but lowercased, and the image
    // stays in its own folder.
    EXPECT_EQ(RenameTemplateTarget("/music/Tides/cover.JPG", "[albumname] - scan", "Tides", o),
              "/music/Tides/Tides - scan.jpg");
    // Only the first key, written in lower case, is replaced.
    EXPECT_EQ(RenameTemplateName("[albumname] [albumname] [ALBUMNAME]", "T", "png", o),
              "T [albumname] [ALBUMNAME].png");
    // An album name never leaves the image's folder.
    for (const char* album : {"AC/DC", "..", "../..", "a\\..\\b", "/etc/x", ""}) {
        const QString t = RenameTemplateTarget("/music/Tides/cover.jpg", "[albumname]", album, o);
        EXPECT_TRUE(t.startsWith("/music/Tides/")) << album;
        // "/music/Tides/" is 13 characters long, so whatever follows it must be a single name.
        EXPECT_FALSE(t.mid(13).contains('/')) << t.toStdString();
    }
    EXPECT_EQ(RenameTemplateTarget("/music/Tides/cover.jpg", "[albumname] - scan", "AC/DC: Live?", o),
              "/music/Tides/AC-DC- Live\u00BF - scan.jpg");
    NamingOptions lower = o;
    lower.FolderLowercase = true;
    // FolderLowercase lowers the new name but not the folder the image already sits in.
    EXPECT_EQ(RenameTemplateTarget("/Music/Tides/cover.JPG", "[albumname] - Scan", "Tides", lower),
              "/Music/Tides/tides - scan.jpg");

    // The file rename dialog keeps only the typed name.
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "other/folder/front.JPG", o), "/music/Tides/front.JPG");
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "../../escape.jpg", o), "/music/Tides/escape.jpg");
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "a\\b\\c?.jpg", o), "/music/Tides/c\u00BF.jpg");
    // A typed name of "..", an empty one, or one ending in a separator gives no target at all.
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "..", o), "");
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "", o), "");
    EXPECT_EQ(FileRenameTarget("/music/Tides/cover.jpg", "dir/", o), "");
}

TEST(RenameTemplates, RenamingAnImageToANewCaseOfItsName) {
    QTemporaryDir dir;
    kv::platform::forgetVolumeFacts();
    // On a folder that folds case, "cover.jpg" and "Cover.jpg" would be one file, so these cases
    // cannot be told apart.
    if (kv::platform::folderFoldsCase(dir.path()))
        GTEST_SKIP() << "the temporary folder folds case";
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* twin; // another file under the target's name, or null
        ImageRenameResult result;
        QStringList after;
    };
    // Each case gets its own folder named after its description, and "after" is the sorted file
    // listing once the rename is done.
    const Case cases[] = {
        {"new case", "cover.jpg", "Cover.jpg", nullptr, ImageRenameResult::Renamed, {"Cover.jpg"}},
        {"new case of the extension", "cover.jpg", "cover.JPG", nullptr, ImageRenameResult::Renamed, {"cover.JPG"}},
        {"another file has the new case", "cover.jpg", "Cover.jpg", "Cover.jpg", ImageRenameResult::TargetExists,
         {"Cover.jpg", "cover.jpg"}},
        {"the same name", "cover.jpg", "cover.jpg", nullptr, ImageRenameResult::SameFile, {"cover.jpg"}},
        {"missing", nullptr, "Cover.jpg", nullptr, ImageRenameResult::SourceMissing, {}},
    };
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QString::fromLatin1(c.what)) + '/';
        QDir().mkpath(folder);
        if (c.from) {
            ASSERT_TRUE(kvtest::writeAll(folder + c.from, "image"));
        }
        if (c.twin) {
            ASSERT_TRUE(kvtest::writeAll(folder + c.twin, "twin"));
        }
        // With no source, the call is still made on "cover.jpg", which does not exist, giving
        // SourceMissing.
        EXPECT_EQ(RenameImageFile(folder + (c.from ? c.from : "cover.jpg"), folder + c.to), c.result) << c.what;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), c.after) << c.what;
        if (c.twin) {
            // The twin still holds its content, so a TargetExists result leaves it unwritten.
            EXPECT_EQ(kvtest::readAll(folder + c.twin), QByteArray("twin")) << c.what;
        }
    }
}

TEST(RenameTemplates, SavedList) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QString("[albumname] - %1").arg(i);
    // Twelve are saved, and loading takes from the start up to the count asked for.
    SaveRenameTemplates(s, twelve);
    EXPECT_EQ(LoadRenameTemplates(s, 10, false), twelve.mid(0, 10));
    EXPECT_EQ(LoadRenameTemplates(s, 9, true), twelve.mid(0, 9));
    // Saving the ten loaded entries leaves ten stored, so asking for twenty afterwards still gives
    // ten.
    SaveRenameTemplates(s, LoadRenameTemplates(s, 10, false));
    EXPECT_EQ(LoadRenameTemplates(s, 20, false).size(), 10);

    // The menu stops at the first blank; the editor skips it.
    s.file().writeString("Rename templates", "template 3", "  ");
    // Entry 3 is now blanks. Menu loading (true) stops there and keeps 2 entries; editor loading
    // (false) skips it and keeps the other 9 of the ten.
    EXPECT_EQ(LoadRenameTemplates(s, 9, true).size(), 2);
    EXPECT_EQ(LoadRenameTemplates(s, 10, false).size(), 9);
}

TEST(RenumberRows, ASongWhoseLibraryRowCannotFollowTheFileFails) {
    kvtest::TempEnvironment env;
    const QString file = kvtest::copyTone(env.path("a/1.mp3"));
    kv::library::LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(env.path("lib.edb")));
    QVariantList v(kv::library::songs::FieldCount);
    // The row is minimal: an index, the file name, and a track of "99" that a successful renumber
    // would replace with "05".
    v[kv::library::songs::index] = "0000000A";
    v[kv::library::songs::filename] = file;
    v[kv::library::songs::track] = "99";
    ASSERT_TRUE(lib.songs().append(v));
    // The filter is cleared so the later findSong sees every row.
    lib.songs().setFiltered(false);
    // The library refuses every write from now on.
    ASSERT_EQ(sqlite3_exec(lib.libraryDatabase().handle(), "PRAGMA query_only=1", nullptr, nullptr, nullptr), SQLITE_OK);
    auto access = MakeFileTagAccess(QString(), 3, &lib);
    RenumberOptions o;
    o.startNumber = 5;
    // The run reports one item, not saved, with a message naming the library row.
    const RenumberRun run = RunRenumber({file}, o, *access);
    ASSERT_EQ(run.items.size(), 1u);
    EXPECT_FALSE(run.items[0].saved);
    EXPECT_TRUE(run.items[0].message.contains("the library row was not updated")) << run.items[0].message.toStdString();
    ASSERT_EQ(sqlite3_exec(lib.libraryDatabase().handle(), "PRAGMA query_only=0", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(lib.findSong("filename", file));
    // The row still holds "99", so the failed row update left the old value in place.
    EXPECT_EQ(lib.songs().value("track").toString(), "99");
}
