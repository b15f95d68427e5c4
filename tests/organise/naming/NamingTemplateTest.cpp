/*
 * Fixes, as GoogleTest cases, how the naming functions turn a tag record and a template into a
 * target path or display text. BuildOrganisePath takes a base folder, a template whose backslash
 * levels become folders and whose last level becomes the file name, the source file (only its
 * extension is used), the record and NamingOptions. It returns either a path or one of the refusal
 * codes that IsOrganiseCode recognises and OrganiseCodeMessage turns into text.
 * ExpandDisplayTemplate, SanitisePath, SanitiseName, ProperCase and ApplyCaseOption are checked on
 * their own. The last test shows that NamingOptions::current() stays frozen while a RunScope
 * lives.
 */
#include "organise/naming/NamingTemplate.h"

#include "app/AppContext.h"
#include "app/Settings.h"

#include <QTemporaryDir>

#include <QDir>
#include <gtest/gtest.h>

using namespace kv::organise;
using kv::tags::TTAGRec;

namespace {

// These are the two built-in templates: the leading "A\" level is the first-letter folder and "%"
// joins DISC and TRACK. TemplateChoice shows OrganiseTemplateFor picks the second for a record
// whose AlbumArtist is "Various Artists".
const QString kDefault = QStringLiteral("A\\ARTIST\\ALBUM\\DISC%TRACK - TITLE");
const QString kVaDefault = QStringLiteral("A\\ALBUMARTIST\\ALBUM\\DISC%TRACK - ARTIST - TITLE");

// The free-space probe answers -1, which DiskSpace shows passes, so no case built on these options
// is refused for space and the real disk is not asked.
NamingOptions plain() {
    NamingOptions o;
    o.FreeSpace = [](const QString&) { return qint64(-1); };
    return o;
}

// Artist, album, track, genre and year are all filled, so only the field a case blanks can bring
// CodeIncomplete.
TTAGRec song() {
    TTAGRec r;
    r.Artist = "Nightjar";
    r.Album = "Tides";
    r.Track = "03";
    r.Title = "Evening";
    r.Genre = "Ambient";
    r.Year = "2019";
    return r;
}

// The source is "/in/some file.MP3", yet expected paths end in ".mp3" and never contain "some
// file": only the extension is taken from it, lowercased.
QString organise(const TTAGRec& rec, const QString& templ = kDefault, const NamingOptions& o = plain(),
                 const QString& base = "/music") {
    return BuildOrganisePath(base, templ, "/in/some file.MP3", rec, o);
}

// Every level below the base folder, checked for ways out of it.
void expectInside(const QString& result, const QString& base) {
    // A refusal code carries no path, so there is no level to check.
    if (IsOrganiseCode(result))
        return;
    ASSERT_TRUE(result.startsWith(base + "/")) << result.toStdString();
    // Drops the base and its separator, leaving only the levels the template produced.
    const QString rel = result.mid(base.size() + 1);
    for (const QString& level : rel.split('/')) {
        EXPECT_NE(level, ".") << result.toStdString();
        EXPECT_NE(level, "..") << result.toStdString();
        EXPECT_FALSE(level.isEmpty()) << result.toStdString();
        for (QChar c : level)
            EXPECT_GE(c.unicode(), 32) << result.toStdString();
    }
    // cleanPath would change a path with doubled slashes, "." or ".." steps or a trailing slash,
    // so equality means none of these is left.
    EXPECT_EQ(QDir::cleanPath(result), result);
}

} // namespace

TEST(OrganiseDialect, DefaultTemplates) {
    TTAGRec r = song();
    EXPECT_EQ(organise(r), "/music/N/Nightjar/Tides/03 - Evening.mp3");
    r.Disc = "2";
    // With Disc "2" and Track "03", DISC%TRACK gives "2" then "03", that is "203". With Disc
    // empty, as in the line above, the level is just "03".
    EXPECT_EQ(organise(r), "/music/N/Nightjar/Tides/203 - Evening.mp3");
    // "%" only separates words visually.
    EXPECT_EQ(organise(r, "A\\ARTIST\\ALBUM\\DISCTRACK - TITLE"), "/music/N/Nightjar/Tides/203 - Evening.mp3");

    r.Disc.clear();
    r.AlbumArtist = "Various Artists";
    // ALBUMARTIST fills the folders and gives the letter level its "V", while ARTIST still puts
    // the song's own artist into the file name.
    EXPECT_EQ(organise(r, kVaDefault), "/music/V/Various Artists/Tides/03 - Nightjar - Evening.mp3");
    // A base folder given with a trailing separator, and the templates' "/" spelling.
    EXPECT_EQ(BuildOrganisePath("/music/", "a/artist/album/track", "x.flac", song(), plain()),
              "/music/N/Nightjar/Tides/03.flac");
}

TEST(OrganiseDialect, RequiredFields) {
    const TTAGRec full = song();
    TTAGRec noYear = full;
    noYear.Year.clear();
    EXPECT_EQ(organise(noYear, "ARTIST\\ALBUM\\TRACK - TITLE"), "/music/Nightjar/Tides/03 - Evening.mp3");
    // YEAR is empty here, so a template using it is refused instead of producing a path with an
    // empty level.
    EXPECT_EQ(organise(noYear, "ARTIST\\YEAR\\TITLE"), CodeIncomplete);

    // A title, disc, comment or album artist may be empty or all blanks.
    TTAGRec blankOptional = full;
    blankOptional.Title = "   ";
    blankOptional.Comment.clear();
    // Only the absence of a refusal code is checked, not the path itself.
    EXPECT_FALSE(IsOrganiseCode(organise(blankOptional, "ARTIST\\TITLE DISC COMMENT ALBUMARTIST")));

    struct Case {
        QString TTAGRec::*field;
        const char* word;
    };
    const Case required[] = {
        {&TTAGRec::Artist, "ARTIST"}, {&TTAGRec::Album, "ALBUM"}, {&TTAGRec::Track, "TRACK"},
        {&TTAGRec::Genre, "GENRE"},   {&TTAGRec::Year, "YEAR"},
    };
    for (const Case& c : required) {
        TTAGRec r = full;
        // Blanks and a tab count as empty, the same as a cleared value.
        r.*(c.field) = " \t ";
        EXPECT_EQ(organise(r, QString("x\\") + c.word), CodeIncomplete) << c.word;
        // Not used by the template: no refusal.
        EXPECT_FALSE(IsOrganiseCode(organise(r, "x\\TITLE"))) << c.word;
    }
    EXPECT_EQ(OrganiseCodeMessage(CodeIncomplete), "Error: file ID3 Tag information is not complete!");
    EXPECT_EQ(OrganiseCodeMessage(CodeDiskSpace), "Error: you are running out of disk space!");
    EXPECT_EQ(OrganiseCodeMessage(CodeTooLong), "Error: the pathname is too long!");
    // A real path is not a code, so its message is empty.
    EXPECT_EQ(OrganiseCodeMessage("/music/a.mp3"), "");
}

TEST(OrganiseDialect, ValuesMadeValid) {
    struct Case {
        QString TTAGRec::*field;
        const char* value;
        const char* expected;
    };
    // Each case changes one field of the sample song. "/", "\" and ":" become "-", "?" becomes
    // "¿", '"' becomes "'", "<" and ">" become "[" and "]", "|" becomes "^" and "*" becomes "+".
    // Trailing dots, commas and blanks are dropped, so "Tides, " still lands in the "Tides"
    // folder.
    const Case cases[] = {
        {&TTAGRec::Artist, "AC/DC", "/music/A/AC-DC/Tides/03 - Evening.mp3"},
        {&TTAGRec::Album, "Live: 1977?", "/music/N/Nightjar/Live- 1977\u00BF/03 - Evening.mp3"},
        {&TTAGRec::Title, "What\\Now", "/music/N/Nightjar/Tides/03 - What-Now.mp3"},
        {&TTAGRec::Album, "Greatest Hits...", "/music/N/Nightjar/Greatest Hits/03 - Evening.mp3"},
        {&TTAGRec::Artist, "Nightjar ", "/music/N/Nightjar/Tides/03 - Evening.mp3"},
        {&TTAGRec::Album, "Tides, ", "/music/N/Nightjar/Tides/03 - Evening.mp3"},
        {&TTAGRec::Title, "\"Quoted\" <x> | *", "/music/N/Nightjar/Tides/03 - 'Quoted' [x] ^ +.mp3"},
        {&TTAGRec::Title, "Evening  ", "/music/N/Nightjar/Tides/03 - Evening.mp3"},
    };
    for (const Case& c : cases) {
        TTAGRec r = song();
        r.*(c.field) = QString::fromUtf8(c.value);
        EXPECT_EQ(organise(r), QString::fromUtf8(c.expected)) << c.value;
    }
}

TEST(OrganiseDialect, FirstLetterFolder) {
    // The letter level keeps the case of the first character. "É" and "é" become "E" and "e",
    // while a digit and "Ñ", "Ç" and "Æ" all go to "#". An empty last level still gets the
    // extension ("/m/#/.mp3"). A leading "B\" is plain literal text, lowercased like any other.
    const std::pair<const char*, const char*> cases[] = {
        {"\u00C9cole", "E"}, {"2 Unlimited", "#"}, {"\u00D1u", "#"}, {"bee", "b"},
        {"\u00E9t\u00E9", "e"}, {"\u00C7a", "#"}, {"\u00C6on", "#"}, {"Zed", "Z"},
    };
    for (const auto& [artist, letter] : cases) {
        TTAGRec r = song();
        r.Artist = QString::fromUtf8(artist);
        EXPECT_EQ(organise(r), QString("/music/%1/%2/Tides/03 - Evening.mp3").arg(QString::fromUtf8(letter), r.Artist))
            << artist;
    }
    // Nothing after the letter level: "#".
    EXPECT_EQ(BuildOrganisePath("/m", "A\\", "x.mp3", song(), plain()), "/m/#/.mp3");
    // Only a leading "A\" is a first-letter level.
    EXPECT_EQ(organise(song(), "B\\ARTIST"), "/music/b/Nightjar.mp3");
}

TEST(OrganiseDialect, CaseOptions) {
    NamingOptions lower = plain();
    lower.FolderLowercase = true;
    // FolderLowercase lowers every level the template makes, from fields and from literal text
    // alike.
    EXPECT_EQ(organise(song(), kDefault, lower), "/music/n/nightjar/tides/03 - evening.mp3");
    // The base folder is used as given: on a case-sensitive file system a
    // converted base would be another folder.
    EXPECT_EQ(organise(song(), kDefault, lower, "/Media/Music"), "/Media/Music/n/nightjar/tides/03 - evening.mp3");

    NamingOptions proper = plain();
    proper.ProperCase = true;
    TTAGRec r = song();
    r.Artist = "the dj crew";
    r.Album = "rock 'n' roll";
    // ProperCase raises each word's first letter but leaves "'n'" as it is and writes the word
    // "dj" as "DJ". The letter level takes "T" from the converted artist, not "t" from the stored
    // value.
    EXPECT_EQ(organise(r, "A\\ARTIST\\ALBUM\\TRACK", proper), "/music/T/The DJ Crew/Rock 'n' Roll/03.mp3");
    // Lower case wins over proper case.
    lower.ProperCase = true;
    // With no "A\" level and a one-level template, the artist becomes the whole file name.
    EXPECT_EQ(organise(r, "ARTIST", lower), "/music/the dj crew.mp3");
}

// Lengths count the whole path, base included. In the last case, for example, the uncut path is
// 241 characters of base plus 34 for "/N/Nightjar/Tides/03 - Evening.mp3", which makes 275.
TEST(OrganiseDialect, LengthBudget) {
    TTAGRec r = song();
    r.Artist = QString(40, 'a');
    r.Album = QString(40, 'b');
    r.Title = QString(40, 't');

    // Base of 150: folder fields are cut from the last one back, never
    // below "Pathsize"; the title down to "Filesize".
    const QString base150 = "/" + QString(149, 'm');
    // Traced: a base of 150, then "/" and 30 a's, "/" and 30 b's, "/03 - ", 20 t's and ".mp3" make
    // 242 characters.
    const QString p = organise(r, "ARTIST\\ALBUM\\TRACK - TITLE", plain(), base150);
    EXPECT_EQ(p, base150 + "/" + QString(30, 'a') + "/" + QString(30, 'b') + "/03 - " + QString(20, 't') + ".mp3");

    // Base of 100: the album is cut only as far as needed, the artist not at all.
    const QString base100 = "/" + QString(99, 'm');
    TTAGRec r2 = r;
    r2.Artist = QString(50, 'a');
    r2.Album = QString(50, 'b');
    r2.Title = QString(50, 't');
    // Here the result is 100 + 1 + 50 + 1 + 36 + 6 + 40 + 4 = 238 characters.
    EXPECT_EQ(organise(r2, "ARTIST\\ALBUM\\TRACK - TITLE", plain(), base100),
              base100 + "/" + QString(50, 'a') + "/" + QString(36, 'b') + "/03 - " + QString(40, 't') + ".mp3");

    // File-name fields: the longest first, the later one on equal lengths.
    TTAGRec r3 = song();
    r3.Artist = QString(10, 'a');
    r3.Album = QString(40, 'b');
    r3.Title = QString(40, 't');
    const QString base139 = "/" + QString(138, 'm');
    // Again 238 characters. The cut takes one character at a time from the longest field, the
    // later field first on a tie. 40/40 goes to 40/39, then 39/39, 39/38, 38/38 and finally 38/37.
    EXPECT_EQ(organise(r3, "ARTIST\\TRACK - ALBUM - TITLE", plain(), base139),
              base139 + "/" + QString(10, 'a') + "/03 - " + QString(38, 'b') + " - " + QString(37, 't') + ".mp3");

    // A larger reserve cuts more.
    NamingOptions reserve = plain();
    reserve.BufferSize = 40;
    reserve.Filesize = 10;
    const QString cut = organise(r3, "ARTIST\\TRACK - ALBUM - TITLE", reserve, base139);
    // The larger reserve removes 20 more characters, giving 218. The same alternating cut takes
    // the fields from 38/37 down to 28/27.
    EXPECT_EQ(cut, base139 + "/" + QString(10, 'a') + "/03 - " + QString(28, 'b') + " - " + QString(27, 't') + ".mp3");

    // TRACK is never cut, even when it is the longest value.
    NamingOptions small = plain();
    small.Pathsize = 5;
    small.Filesize = 5;
    TTAGRec r4 = song();
    r4.Artist = QString(10, 'a');
    r4.Track = QString(15, '7');
    r4.Title = QString(25, 't');
    const QString base210 = "/" + QString(209, 'm');
    // With floors of 5, the artist folder drops from 10 to 8 characters and the title from 25 to
    // 10, while the 15-digit track stays whole. The path is 252 characters.
    EXPECT_EQ(organise(r4, "ARTIST\\TRACK - TITLE", small, base210),
              base210 + "/" + QString(8, 'a') + "/" + QString(15, '7') + " - " + QString(10, 't') + ".mp3");

    // Past the 260-character limit: code 3.
    EXPECT_EQ(organise(song(), kDefault, plain(), "/" + QString(240, 'm')), CodeTooLong);
}

TEST(OrganiseDialect, DiskSpace) {
    NamingOptions o = plain();
    QString asked;
    o.FreeSpace = [&](const QString& path) {
        // The probe records its argument, which shows it receives the full target path rather than
        // the base folder.
        asked = path;
        return qint64(kMinFreeSpace - 1);
    };
    EXPECT_EQ(organise(song(), kDefault, o), CodeDiskSpace);
    EXPECT_EQ(asked, "/music/N/Nightjar/Tides/03 - Evening.mp3");
    // Zero and -1 pass, as does kMinFreeSpace itself, while kMinFreeSpace - 1 above and 1000 below
    // are refused.
    for (qint64 free : {qint64(0), qint64(-1), kMinFreeSpace, qint64(1) << 40}) {
        o.FreeSpace = [free](const QString&) { return free; };
        EXPECT_EQ(organise(song(), kDefault, o), "/music/N/Nightjar/Tides/03 - Evening.mp3") << free;
    }
    // Disk space is told before length.
    o.FreeSpace = [](const QString&) { return qint64(1000); };
    // The base alone is 301 characters, over the length limit, yet CodeDiskSpace comes back.
    EXPECT_EQ(organise(song(), kDefault, o, "/" + QString(300, 'm')), CodeDiskSpace);
    // The real probe answers for a folder that does not exist yet.
    EXPECT_GT(SystemFreeSpace(QDir::tempPath() + "/no/such/folder/file.mp3"), 0);
}

// Literal text is lowercased, and field words are found in any case, so "year" in "Best of year"
// expands to the year.
TEST(OrganiseDialect, LiteralTextAndExtension) {
    // A last level without field words still gets the extension.
    EXPECT_EQ(organise(song(), "ARTIST\\Cover"), "/music/Nightjar/cover.mp3");
    // A field word inside literal text is a field as well.
    EXPECT_EQ(organise(song(), "Best of year\\TITLE"), "/music/best of 2019/Evening.mp3");
    // Double separators collapse; a source without an extension gets none.
    EXPECT_EQ(BuildOrganisePath("/m", "ARTIST\\\\TITLE", "/in/noext", song(), plain()), "/m/Nightjar/Evening");
    // TRACK in a folder level takes the track like in the file name.
    EXPECT_EQ(organise(song(), "TRACK\\TITLE"), "/music/03/Evening.mp3");
}

TEST(OrganiseDialect, HostileValuesStayInsideTheBase) {
    // Each value tries a different way out of the base: parent steps with either separator,
    // absolute and share-style paths, control characters, 5,000 characters, drive and home forms,
    // and private-use characters.
    const QString values[] = {
        "..", ".", "../../etc", "..\\..\\windows", "/etc/passwd", "\\\\server\\share", "a/../../b",
        " .. ", "...", ".. /..", QString("x") + QChar(0) + "y\n\r\t", QString(QChar(0x1F)) + "..",
        QString(5000, 'L'), "C:\\Windows", "~", "$HOME", QString(QChar(0xE003)) + QChar(0xE001),
    };
    // Some templates carry ".." levels and leading separators of their own, so the check covers
    // the template text as well as the values.
    const QString templates[] = {kDefault, kVaDefault, "ARTIST\\ALBUM\\TITLE", "TITLE", "..\\TITLE",
                                 "\\..\\ARTIST\\..\\TITLE", "A\\ARTIST"};
    for (const QString& v : values) {
        for (const QString& t : templates) {
            TTAGRec r = song();
            r.Artist = v;
            r.Album = v;
            r.Title = v;
            r.AlbumArtist = v;
            const QString out = organise(r, t);
            SCOPED_TRACE(t.toStdString() + " / " + v.left(40).toStdString());
            // Each result must be either a refusal code or a path whose every level passes
            // expectInside.
            expectInside(out, "/music");
        }
    }
    // Private-use characters in a value are text, never fields.
    TTAGRec r = song();
    r.Artist = QString(QChar(0xE003)); // would be the title's marker
    const QString out = organise(r, "ARTIST\\TITLE");
    // The private-use character stays as the folder name, while TITLE in the template still
    // expands.
    EXPECT_EQ(out, "/music/" + QString(QChar(0xE003)) + "/Evening.mp3");

    // A 5,000-character title is cut to fit.
    TTAGRec longTitle = song();
    longTitle.Title = QString(5000, 'z');
    const QString cut = organise(longTitle);
    ASSERT_FALSE(IsOrganiseCode(cut));
    // The 5,000 characters are cut, not refused, and the result fits within kMaxPathLength.
    EXPECT_LE(cut.size(), kMaxPathLength);
}

TEST(OrganiseDialect, TemplateChoice) {
    TTAGRec r = song();
    EXPECT_EQ(OrganiseTemplateFor(r), kDefault);
    r.AlbumArtist = "Various Artists";
    EXPECT_EQ(OrganiseTemplateFor(r), kVaDefault);
}

TEST(DisplayDialect, Expansion) {
    TTAGRec r = song();
    r.Disc = "2";
    r.Discs = "03";
    r.Tracks = "12";
    r.AlbumArtist = "VA";
    r.Comment = "Live";
    r.Rating = 0;
    r.AlbumRating = 4;
    r.FileName = "/music/Nightjar/03 - Evening.mp3";
    // A quoted field word comes out as the word in lower case, without expansion. Field words
    // match in any case ("Track", "album", "year"). RATING gives 4 from AlbumRating while Rating
    // is 0. FILENAME gives only the last path level, and a lone "%" is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"DISC%TRACK - TITLE", "203 - Evening"},
        {"DISCTRACK - TITLE", "203 - Evening"},
        {"\"ARTIST\" - ARTIST", "artist - Nightjar"},
        {"\"TITLE\": TITLE", "title: Evening"},
        {"\"Track\" Track", "track 03"},
        {"TRACK/TRACKS DISC/DISCS", "03/12 2/03"},
        {"Artist - album (year)", "Nightjar - Tides (2019)"},
        {"ALBUMARTIST | COMMENT | GENRE", "VA | Live | Ambient"},
        {"RATING stars", "4 stars"},
        {"FILENAME", "03 - Evening.mp3"},
        {"\"DISCS\" \"TRACKS\" \"FILENAME\" \"RATING\"", "discs tracks filename rating"},
        {"", ""},
        {"no fields here", "no fields here"},
        {"100%", "100"},
    };
    for (const auto& [templ, expected] : cases)
        EXPECT_EQ(ExpandDisplayTemplate(r, templ), QString::fromUtf8(expected)) << templ;

    // Once Rating is set to 2, RATING shows 2 instead of the album rating.
    r.Rating = 2;
    EXPECT_EQ(ExpandDisplayTemplate(r, "RATING"), "2");
    // Empty values give empty text.
    TTAGRec empty;
    EXPECT_EQ(ExpandDisplayTemplate(empty, "ARTIST - TITLE"), " - ");
}

TEST(DisplayDialect, ValuesAreNotExpandedAgain) {
    TTAGRec r = song();
    r.Title = "ARTIST and \"ALBUM\"";
    r.Artist = QString(QChar(0xE001)) + "x"; // a marker character in the text
    EXPECT_EQ(ExpandDisplayTemplate(r, "TITLE"), "ARTIST and \"ALBUM\"");
    // Field words are found in the template only, so "ARTIST" inside the title and the marker
    // character in the artist come out as plain text.
    EXPECT_EQ(ExpandDisplayTemplate(r, "ARTIST|TITLE"), QString(QChar(0xE001)) + "x|ARTIST and \"ALBUM\"");
    // Marker characters in the template itself are dropped.
    EXPECT_EQ(ExpandDisplayTemplate(song(), QString(QChar(0xE003)) + "TITLE"), "Evening");
    // A long value is kept whole: no sanitising, no cutting.
    r.Title = QString(5000, 'q');
    // Unlike BuildOrganisePath, display expansion applies no length budget.
    EXPECT_EQ(ExpandDisplayTemplate(r, "TITLE").size(), 5000);
}

TEST(PathSanitiser, Paths) {
    // Cleaning a whole path uses the same character replacements as names, and "`" also becomes
    // "'". Each level loses trailing dots, commas and blanks. Doubled separators collapse and "\"
    // becomes "/". "." and ".." levels are removed, leaving a trailing slash when they come last.
    // A run of "#0" shrinks to one. Control characters below 32 go, but 0x7F stays.
    const std::pair<const char*, const char*> cases[] = {
        {"a\"b*c:d<e>f?g`h|i", "a'b+c-d[e]f\u00BFg'h^i"},
        {"/music/Greatest Hits.../x", "/music/Greatest Hits/x"},
        {"/music/a . ,/x", "/music/a/x"},
        {"a/ b /c", "a/ b/c"},
        {"a//b\\\\c", "a/b/c"},
        {"a\\b", "a/b"},
        {"a/../b", "a/b"},
        {"x/../../etc", "x/etc"},
        {"a/..", "a/"},
        {"a/.", "a/"},
        {"x#0#0#0y", "x#0y"},
        {"a\x01" "b\x1f" "c\x7f", "abc\x7f"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SanitisePath(QString::fromUtf8(in), plain()), QString::fromUtf8(out)) << in;
}

TEST(PathSanitiser, Names) {
    // A single name turns separators into "-" instead of keeping them. A bare "." or ".." becomes
    // "-", yet "..." is kept, and a tab is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"AC/DC", "AC-DC"}, {"What\\Now", "What-Now"}, {"..", "-"}, {".", "-"},
        {"Live: 1977?", "Live- 1977\u00BF"}, {"a\tb", "ab"}, {"...", "..."},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SanitiseName(QString::fromUtf8(in), plain()), QString::fromUtf8(out)) << in;

    NamingOptions lower = plain();
    lower.FolderLowercase = true;
    EXPECT_EQ(SanitisePath("/Music/ABC.MP3", lower), "/music/abc.mp3");
    NamingOptions proper = plain();
    proper.ProperCase = true;
    // With ProperCase the extension is lowercased as well, "MP3" to "mp3".
    EXPECT_EQ(SanitiseName("the dj's mix.MP3", proper), "The Dj's Mix.mp3");
}

TEST(CaseOption, ProperCase) {
    // A word starts after a blank or after any of "/", "-", "_", "(", "[", "{", "&", ",", ".",
    // "\", "<" and '"'; an apostrophe does not start one. The first letter is raised and the rest
    // lowered. Exceptions in these cases: the later word "dj" becomes "DJ", "a1" stays as it is,
    // and "é" after a letter does not start a word.
    const std::pair<const char*, const char*> cases[] = {
        {"rock 'n' roll", "Rock 'n' Roll"},
        {"the dj's mix.MP3", "The Dj's Mix.Mp3"},
        {"a dj mix", "A DJ Mix"},
        {"dj shadow", "Dj Shadow"},
        {"AC/DC", "Ac/Dc"},
        {"hello-world_foo(bar)[baz]{qux}", "Hello-World_Foo(Bar)[Baz]{Qux}"},
        {"part a1 b", "Part a1 B"},
        {"x&y,z.w\\v<u\"t", "X&Y,Z.W\\V<U\"T"},
        {"\u00E9lan vital", "\u00C9lan Vital"},
        {"ab\u00E9cd", "Ab\u00E9cd"},
        {"", ""},
        {"  lead", "  Lead"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ProperCase(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // Long text keeps its length.
    EXPECT_EQ(ProperCase(QString(5000, 'a')).size(), 5000);

    NamingOptions o = plain();
    // With neither option the text comes back unchanged, extension included.
    EXPECT_EQ(ApplyCaseOption("The Dj's Mix.MP3", o), "The Dj's Mix.MP3");
    o.ProperCase = true;
    EXPECT_EQ(ApplyCaseOption("the dj's mix.MP3", o), "The Dj's Mix.mp3");
    // Even with ProperCase on, "ab" comes back as it was.
    EXPECT_EQ(ApplyCaseOption("ab", o), "ab");
    o.FolderLowercase = true;
    // FolderLowercase wins over ProperCase here, as it does in BuildOrganisePath.
    EXPECT_EQ(ApplyCaseOption("The Dj's Mix.MP3", o), "the dj's mix.mp3");
}

// An organise run reads the options once: inside a run scope a change of the
// settings is not seen, outside it (and after it) it is.
TEST(NamingOptionsTest, ARunScopeKeepsTheOptionsOfItsStart) {
    // Settings are kept in an ini file inside a temporary folder and installed globally, so
    // NamingOptions::current() reads BufferSize from them.
    QTemporaryDir dir;
    kv::Settings store(dir.filePath("korvalune.ini"), nullptr);
    kv::setSettings(&store);
    using kv::organise::NamingOptions;
    store.set(kv::keys::BufferSize, 30);
    EXPECT_EQ(NamingOptions::current().BufferSize, 30);
    {
        const NamingOptions::RunScope run;
        store.set(kv::keys::BufferSize, 40);
        // The outer scope keeps the value it saw when it was created (30) and hides the change to
        // 40.
        EXPECT_EQ(NamingOptions::current().BufferSize, 30);
        {
            // An inner scope opened after the change still sees 30, so nesting keeps the outer
            // run's options.
            const NamingOptions::RunScope inner;
            EXPECT_EQ(NamingOptions::current().BufferSize, 30);
        }
        EXPECT_EQ(NamingOptions::current().BufferSize, 30);
    }
    EXPECT_EQ(NamingOptions::current().BufferSize, 40);
    // The global is cleared before the store goes out of scope.
    kv::setSettings(nullptr);
}
