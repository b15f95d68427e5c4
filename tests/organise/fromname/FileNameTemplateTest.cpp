/*
 * Unit tests for the file-name template: how a template string breaks into literal text and field
 * words, how file names parse into per-field values and pass or fail the check, how those values
 * land in a tag record, and how recent templates are saved. Parsing always follows the same order:
 * build a FileNameTemplate, run ParseFileName on a full path, then run CheckFileNameValues on the
 * result. PreviewFileName shares the parser but skips the checks and the zero padding.
 * ApplyFileNameValues writes only the fields that the template uses.
 */
#include "organise/fromname/FileNameTemplate.h"

#include "app/Settings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::organise;
using kv::tags::TTAGRec;
using F = NameField;

namespace {

// Bundles the check result with the parsed values, so a case can assert both.
struct Parsed {
    bool ok;
    FileNameValues v;
};

// Puts the name under a folder and adds ".mp3", so the parser has to strip both before it matches
// the template.
Parsed parse(const QString& templ, const QString& name) {
    const FileNameTemplate t(templ);
    FileNameValues v = ParseFileName(t, "/music/folder/" + name + ".mp3");
    const bool ok = CheckFileNameValues(t, v);
    return {ok, v};
}

} // namespace

TEST(FileNameTemplate, Tokens) {
    // The percent signs and the lower-case words still produce field tokens: "title" becomes
    // Title, and the lone "x" becomes a drain.
    const FileNameTemplate t("%Album%Artist - TRACK. title (x)");
    ASSERT_EQ(t.entries().size(), 4u);
    EXPECT_EQ(t.entries()[0].before, "");
    EXPECT_EQ(t.entries()[0].field, F::AlbumArtist);
    EXPECT_EQ(t.entries()[1].before, " - ");
    EXPECT_EQ(t.entries()[1].field, F::Track);
    EXPECT_EQ(t.entries()[2].before, ". ");
    EXPECT_EQ(t.entries()[2].field, F::Title);
    EXPECT_EQ(t.entries()[3].before, " (");
    EXPECT_EQ(t.entries()[3].field, F::Drain);
    EXPECT_EQ(t.trailing(), ")");
    EXPECT_TRUE(t.uses(F::AlbumArtist));
    EXPECT_FALSE(t.uses(F::Artist));

    // Compound words whole; every x is a drain, inside literal text too.
    const FileNameTemplate c("ALBUMRATING RATING TRACKS DISCS GROUP MOOD COMMENT remix");
    std::vector<F> fields;
    for (const auto& e : c.entries())
        fields.push_back(e.field);
    const std::vector<F> expected = {F::AlbumRating, F::Rating, F::Tracks, F::Discs, F::Group,
                                     F::Mood,        F::Comment, F::Drain};
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(c.trailing(), "");
    EXPECT_EQ(c.entries().back().before, " remi");

    // A literal is at most 255 characters.
    const FileNameTemplate longLiteral(QString(300, '-') + "TITLE");
    // 300 dashes go in and only 255 stay in the literal.
    EXPECT_EQ(longLiteral.entries()[0].before.size(), 255);
    EXPECT_FALSE(FileNameTemplate("no fields here").hasFields());
    EXPECT_EQ(nameFieldWord(F::AlbumArtist), "ALBUMARTIST");
    EXPECT_EQ(nameFieldWord(F::Drain), "X");
}

TEST(FileNameTemplate, ParsingCases) {
    struct Case {
        const char* templ;
        const char* name;
        bool ok;
        std::vector<std::pair<F, const char*>> values;
    };
    // Worked results: "107" splits into disc "01" and track "07", and "2_1_5" keeps only its
    // digits to give disc "02" and track "15". A repeated ARTIST is joined with a space, two YEAR
    // halves are joined end to end, and two RATINGs keep the last one. Literals match without
    // regard to case ("FEAT" against "fEaT"). A track of "0", an empty value or a value of only
    // spaces makes the check fail.
    const Case cases[] = {
        {"ARTIST - TRACK - TITLE", "Nightjar - 03 - Evening", true,
         {{F::Artist, "Nightjar"}, {F::Track, "03"}, {F::Title, "Evening"}, {F::Genre, ""}}},
        {"ARTIST - TRACK - TITLE", "Nightjar-03-Evening", false, {}},
        {"TRACK. TITLE", "7. Song", true, {{F::Track, "07"}, {F::Title, "Song"}, {F::Disc, ""}}},
        {"TRACK. TITLE", "107. Song", true, {{F::Disc, "01"}, {F::Track, "07"}, {F::Title, "Song"}}},
        {"TRACK. TITLE", "100. Song", true, {{F::Disc, ""}, {F::Track, "00"}}},
        {"TRACK. TITLE", "2_1_5. Song", true, {{F::Disc, "02"}, {F::Track, "15"}}},
        {"X - ARTIST - TITLE", "01 - Artist - Title", true, {{F::Artist, "Artist"}, {F::Title, "Title"}}},
        {"ARTIST X TITLE", "Foo bar Baz", true, {{F::Artist, "Foo"}, {F::Title, "Baz"}}},
        {"ARTIST FEAT TITLE", "Low fEaT Song", true, {{F::Artist, "Low"}, {F::Title, "Song"}}},
        {"ARTIST - ARTIST - TITLE", "A - B - C", true, {{F::Artist, "A B"}, {F::Title, "C"}}},
        {"DISC - DISC - TRACK", "1 - 2 - 03", true, {{F::Disc, "21"}, {F::Track, "03"}}},
        {"YEAR-YEAR - TITLE", "19-99 - T", true, {{F::Year, "1999"}}},
        {"RATING - RATING - TITLE", "3 - 4 - T", true, {{F::Rating, "4"}}},
        {"RATING - TITLE", "three - T", false, {}},
        {"ALBUMRATING - TITLE", " - T", false, {}},
        {"YEAR - TITLE", "  - T", false, {}},
        {"TRACK - TITLE", "ab - T", false, {}},
        {"TRACK - TITLE", "0 - T", false, {}},
        {"TRACK - TITLE", "0 3 - T", true, {{F::Track, "03"}}},
        {"ARTIST - TITLE", "Artist - ", false, {}},
        {"ARTIST - TITLE", "   - Title", false, {}},
        {"TRACK-TRACKS TITLE", "3-12 Song", true, {{F::Track, "03"}, {F::Tracks, "12"}, {F::Title, "Song"}}},
        {"DISCS_DISC TITLE", "0.2_1 Song", true, {{F::Discs, "02"}, {F::Disc, "1"}}},
        // A trailing literal ends the last value.
        {"ARTIST - TITLE (live)", "Band - Song (Live)", true, {{F::Artist, "Band"}, {F::Title, "Song"}}},
        // Two fields without a separator: the first is empty.
        {"TRACKTITLE", "03Song", false, {}},
        {"GENRE - COMMENT - GROUP - MOOD - ALBUM", "Jazz - Nice - G - Calm - LP", true,
         {{F::Genre, "Jazz"}, {F::Comment, "Nice"}, {F::Group, "G"}, {F::Mood, "Calm"}, {F::Album, "LP"}}},
        // Asterisks in a name are text.
        {"ARTIST - TITLE", "R*E*M - ***", true, {{F::Artist, "R*E*M"}, {F::Title, "***"}}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.templ, QString::fromUtf8(c.name));
        // Names the failing case in the gtest output. The streamed field word then names the field
        // that differs.
        SCOPED_TRACE(std::string(c.templ) + " / " + c.name);
        EXPECT_EQ(p.ok, c.ok);
        for (const auto& [field, value] : c.values)
            EXPECT_EQ(p.v[field], QString::fromUtf8(value)) << nameFieldWord(field).toStdString();
    }
}

// Covers empty, huge, private-use, control-character and path-like names against field-less,
// drain-only and repeated-field templates. Only the absence of a crash and of U+E0FF in any value
// is asserted.
TEST(FileNameTemplate, OddNamesReturnCleanly) {
    const QString names[] = {
        "", "-", " - - - ", QString(5000, 'n') + " - " + QString(5000, 'm'), QString(QChar(0xE0FF)) + " - x",
        QString(QChar(0xE000)) + " - " + QChar(0xE001), "a\nb - c\td", "..", "/",
    };
    const char* templates[] = {"ARTIST - TITLE", "X", "TRACK", "DISC%TRACK - TITLE", "", "no fields",
                               "ARTIST - ARTIST - ARTIST"};
    for (const QString& n : names)
        for (const char* t : templates) {
            FileNameTemplate templ(t);
            FileNameValues v = ParseFileName(templ, n + ".mp3");
            CheckFileNameValues(templ, v);
            PreviewFileName(templ, n);
            for (const QString& value : v.value)
                EXPECT_FALSE(value.contains(QChar(0xE0FF)));
        }
    // A 5000-character artist survives whole; values have no length cap.
    const Parsed p = parse("ARTIST - TITLE", QString(5000, 'n') + " - " + QString(5000, 'm'));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.v[F::Artist].size(), 5000);
    // Folder and extension are not part of the name; a folder may have dots.
    const FileNameTemplate t("ARTIST - TITLE");
    // The dot in the folder "a.b" must not count as the extension. Only the final ".flac" is
    // removed, so the title keeps "d.e".
    FileNameValues v = ParseFileName(t, "/a.b/c - d.e.flac");
    EXPECT_EQ(v[F::Artist], "c");
    EXPECT_EQ(v[F::Title], "d.e");
}

TEST(FileNameTemplate, Preview) {
    const FileNameTemplate t("TRACK. TITLE");
    // Preview shows the bare track "7" where parsing gives "07". The disc still comes out as "01".
    FileNameValues v = PreviewFileName(t, "/m/107. Song.mp3");
    EXPECT_EQ(v[F::Track], "7");
    EXPECT_EQ(v[F::Disc], "01");
    v = PreviewFileName(t, "/m/03. Song.mp3");
    EXPECT_EQ(v[F::Track], "3");
    EXPECT_EQ(v[F::Disc], "");
    // No checks: a name that would be refused still previews. The literal
    // before a field is assumed, not compared: three characters are skipped.
    v = PreviewFileName(FileNameTemplate("ARTIST - TITLE"), "/m/Only.mp3");
    // "Only" holds no " - ", so the artist is empty. Skipping the three literal characters "Onl"
    // then leaves "y" for the title.
    EXPECT_EQ(v[F::Artist], "");
    EXPECT_EQ(v[F::Title], "y");
}

TEST(FileNameTemplate, ApplyToRecord) {
    const FileNameTemplate t("ARTIST - ALBUM - TRACK - TITLE");
    // Underscores become spaces, "0_3" reduces to "03", and the trailing space after "Some_Song"
    // is trimmed, as the expectations below show.
    Parsed p = parse("ARTIST - ALBUM - TRACK - TITLE", "The_Band - Big_LP - 0_3 - Some_Song ");
    ASSERT_TRUE(p.ok);
    TTAGRec rec;
    rec.Genre = "Rock";
    rec.Year = "1990";
    rec.AlbumArtist = "Someone";
    // The braced pair is the various-artists box state and the name to use when it is ticked.
    ApplyFileNameValues(t, p.v, {false, rec.AlbumArtist}, rec);
    EXPECT_EQ(rec.Artist, "The Band");
    EXPECT_EQ(rec.Album, "Big LP");
    EXPECT_EQ(rec.Track, "03");
    EXPECT_EQ(rec.Title, "Some Song");
    // Fields the template does not use keep the file's values.
    EXPECT_EQ(rec.Genre, "Rock");
    EXPECT_EQ(rec.Year, "1990");
    // The various-artists box cleared: no album artist.
    EXPECT_EQ(rec.AlbumArtist, "");

    TTAGRec va;
    // Ticked with an empty name, the record gets the "Various Artists" default.
    ApplyFileNameValues(t, p.v, {true, QString()}, va);
    EXPECT_EQ(va.AlbumArtist, "Various Artists");
    va.AlbumArtist.clear();
    ApplyFileNameValues(t, p.v, {true, "Compilers"}, va);
    EXPECT_EQ(va.AlbumArtist, "Compilers");

    // A template with ALBUMARTIST sets it whatever the box says.
    const FileNameTemplate withAa("ALBUMARTIST - TITLE - RATING");
    Parsed q = parse("ALBUMARTIST - TITLE - RATING", "Mix_Masters - Tune - 4");
    ASSERT_TRUE(q.ok);
    TTAGRec r;
    ApplyFileNameValues(withAa, q.v, {false, QString()}, r);
    EXPECT_EQ(r.AlbumArtist, "Mix Masters");
    // One rating value from the name sets both Rating and SongRating.
    EXPECT_EQ(r.Rating, 4);
    EXPECT_EQ(r.SongRating, 4);
    // A rating outside the list is not taken.
    q = parse("ALBUMARTIST - TITLE - RATING", "A - B - 9");
    ASSERT_TRUE(q.ok);
    r.Rating = 2;
    ApplyFileNameValues(withAa, q.v, {false, QString()}, r);
    EXPECT_EQ(r.Rating, 2);
}

TEST(FileNameTemplate, SavedTemplates) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    // Settings that hold nothing yet give back the default list.
    EXPECT_EQ(LoadFileNameTemplates(s), DefaultFileNameTemplates());

    QStringList list = DefaultFileNameTemplates();
    SaveFileNameTemplates(s, "artist - title", list);
    QStringList loaded = LoadFileNameTemplates(s);
    // The upper-cased new text goes first, ahead of the five defaults, which makes six.
    ASSERT_EQ(loaded.size(), 6);
    EXPECT_EQ(loaded.first(), "ARTIST - TITLE");
    EXPECT_EQ(loaded.mid(1), DefaultFileNameTemplates());

    // The current text is not repeated; at most 15 are kept.
    for (int i = 0; i < 20; ++i)
        list << QString("TITLE %1").arg(i);
    SaveFileNameTemplates(s, "track - title", list);
    loaded = LoadFileNameTemplates(s);
    // The 5 defaults plus 20 extra plus the current text come to 26, and the list is cut at 15.
    EXPECT_EQ(loaded.size(), 15);
    EXPECT_EQ(loaded.first(), "TRACK - TITLE");
    EXPECT_EQ(loaded.count("TRACK - TITLE"), 1);
}
