// What files of other programs hold survives our saves: ID3v2.2 tags become
// v2.3/v2.4 tags frame by frame, frames of other players stay, numeric
// genres read as names, described comments are listed and kept. Every save
// goes through the tag dispatcher (the program's save path) or the ID3v2
// writer, and is read back by TagLib, by mutagen where it is installed, and
// by our reader.

#include "Id3v2TestUtil.h"

#include "tags/core/KRVLTag.h"
#include "tags/formats/id3v2/Id3v2.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <popularimeterframe.h>
#include <textidentificationframe.h>
#include <uniquefileidentifierframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

#include <gtest/gtest.h>

#include <optional>

using namespace kv::tags;
using namespace id3test;

namespace {

// Selects which of the two save routes the helper drives: the program's tag dispatcher, or the
// ID3v2 writer on its own.
enum class SavePath { Dispatcher, Writer };

// version is the ID3v2 minor version to write (3 or 4). rewrite and removePictures go unchanged to
// the RewriteTag and RemovePictures switches of whichever saver runs.
struct SaveOptions {
    int version = 3;
    bool rewrite = false;
    bool removePictures = false;
};

// Reads the file, lets `edit` change the record, saves it by `how`.
void save(SavePath how, const QString& path, const SaveOptions& o,
          const std::function<void(TTAGRec&)>& edit = {}) {
    // The dispatcher reads through SetFileName and reports failure through LastWriteOk, not a
    // return value. Its options are set after edit runs, just before WriteTags.
    if (how == SavePath::Dispatcher) {
        TKRVLTag t;
        // Resolve is given a function that returns each string unchanged.
        t.Resolve = [](const QString& s) { return s; };
        TTAGRec rec = t.SetFileName(path);
        if (edit)
            edit(rec);
        t.Id3v2Version = o.version;
        t.RewriteTag = o.rewrite;
        t.RemovePictures = o.removePictures;
        t.WriteTags(rec);
        EXPECT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        return;
    }
    // The writer route copies the tag into a record and back with FromRecord, so the edit reaches
    // the frames only through that conversion.
    TID3v2 id3;
    // A failing ASSERT here returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(id3.ReadTag(path));
    TTAGRec rec;
    id3.ToRecord(rec);
    if (edit)
        edit(rec);
    id3.FromRecord(rec);
    id3.Id3v2Version = o.version;
    id3.RewriteTag = o.rewrite;
    id3.RemovePictures = o.removePictures;
    EXPECT_TRUE(id3.WriteTag(path));
}

// The audio: the file without the ID3v2 tags at its start and the ID3v1 tag
// (with the Lyrics3 block before it) the dispatcher adds at its end.
QByteArray audioOnly(const QString& path) {
    QByteArray b = audioOf(path);
    // The ID3v1 tag comes off first, because the Lyrics3 block sits before it. A file whose last
    // 128 bytes do not start with "TAG" is left as it is.
    if (b.size() >= 128 && b.mid(b.size() - 128, 3) == "TAG")
        b.chop(128);
    // The block ends with a six-digit size followed by "LYRICS200", and the chop takes that size
    // plus these 15 bytes. A size field of "000020" removes 35 bytes; a field that is no number
    // converts to 0, and only the 15 bytes go.
    if (b.size() >= 15 && b.endsWith("LYRICS200"))
        b.chop(b.mid(b.size() - 15, 6).toLongLong() + 15);
    return b;
}

// Reads with our own ID3v2 reader and returns the record it fills, so tests compare what the
// program shows before and after a save.
TTAGRec readBack(const QString& path) {
    TID3v2 id3;
    EXPECT_TRUE(id3.ReadTag(path));
    TTAGRec rec;
    id3.ToRecord(rec);
    return rec;
}

// Builds the trace label, for example "writer, v2.4, rewrite". The empty strings leave out
// switches that are off.
QString where(SavePath how, const SaveOptions& o) {
    return QStringLiteral("%1, v2.%2%3%4")
        .arg(how == SavePath::Dispatcher ? QStringLiteral("dispatcher") : QStringLiteral("writer"))
        .arg(o.version)
        .arg(o.rewrite ? QStringLiteral(", rewrite") : QString())
        .arg(o.removePictures ? QStringLiteral(", remove pictures") : QString());
}

// mutagen's view of the ID3v2 tag: {"version": "2.3", "frames": {HashKey:
// {field: value}}}; nullopt when /usr/bin/python3 has no mutagen.
std::optional<QJsonObject> mutagenView(const QString& path) {
    // The script prints one JSON object and makes each field JSON-friendly: bytes become hex,
    // lists become lists of strings, and other values that are not ints or strings become their
    // str() form. translate=False keeps the frames in the file's own version instead of upgrading
    // them on load.
    static const char* script = R"(
import json, sys
try:
    from mutagen.id3 import ID3
except ImportError:
    sys.exit(77)
t = ID3(sys.argv[1], translate=False)
out = {"version": "%d.%d" % t.version[:2], "frames": {}}
for key, f in t.items():
    d = {}
    for spec in list(f._framespec) + list(getattr(f, "_optionalspec", [])):
        v = getattr(f, spec.name, None)
        if isinstance(v, bytes):
            v = v.hex()
        elif isinstance(v, list):
            v = [str(x) for x in v]
        elif v is not None and not isinstance(v, (int, str)):
            v = str(v)
        d[spec.name] = v
    out["frames"][key] = d
print(json.dumps(out))
)";
    QProcess p;
    // The script runs with -c, and the file path is its first argument.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // A missing interpreter, a run of more than 60 seconds or exit code 77 from the failed import
    // all give nullopt. Callers then skip their mutagen checks instead of failing.
    if (!p.waitForStarted() || !p.waitForFinished(60000) || p.exitCode() == 77)
        return std::nullopt;
    // Any other non-zero exit is a failure, reported with the script's error output.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Signature bytes plus filler make 11 + 300 = 311 bytes of JPEG and 8 + 200 = 208 of PNG. These
// are compared whole after the conversion.
QByteArray jpegBytes() { return QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + QByteArray(300, '\x11'); }
QByteArray pngBytes() { return QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(200, '\x22'); }

// A tag as iTunes wrote them in ID3v2.2, with every kind of frame it used.
QByteArray itunesV22Tag() {
    // TDA "0605" and TIM "1230" are day-month and hour-minute, so with TYE "2004" they must become
    // "2004-05-06T12:30". TCO "(13)" is a numeric genre reference.
    QByteArray f;
    f += frame22("TT2", text("Song")) + frame22("TP1", text("Artist")) + frame22("TP2", text("Band")) +
         frame22("TCM", text("Composer")) + frame22("TAL", text("Album")) + frame22("TRK", text("3/11")) +
         frame22("TPA", text("1/2")) + frame22("TYE", text("2004")) + frame22("TDA", text("0605")) +
         frame22("TIM", text("1230")) + frame22("TCO", text("(13)")) + frame22("TBP", text("128")) +
         frame22("TCP", text("1")) + frame22("TT1", text("Grouping")) + frame22("TT3", text("Subtitle")) +
         frame22("TSA", text("Album, The")) + frame22("TSP", text("Artist, The")) +
         frame22("TST", text("Song, The")) + frame22("TS2", text("Band, The")) +
         frame22("TSC", text("Composer, The")) + frame22("TOR", text("1999")) + frame22("TEN", text("iTunes 4.6"));
    // The second comment has a description, so it is not the plain comment but an extra line.
    f += frame22("COM", comm("", "plain comment")) + frame22("COM", comm("iTunes_CDDB_1", "9D09130B+174405"));
    f += frame22("ULT", comm("", "la la la"));
    // The POP body is the email, its NUL, the rating byte 0xC8 (200) and a four-byte counter of 5.
    // That is 18 + 1 + 1 = 20 bytes before the counter.
    f += frame22("POP", QByteArray("player@example.com\0\xC8", 20) + be32(5));
    f += frame22("CNT", be32(7));
    f += frame22("UFI", QByteArray("http://musicbrainz.org\0abc-123", 30));
    f += frame22("TXX", txxx("MusicBrainz Album Id", "album-id"));
    f += frame22("WXX", QByteArray("\0site\0http://example.com", 24));
    // A PIC body holds a three-letter image format, not a MIME type, then picture type 3 or 4 and
    // a NUL-ended description. The conversion must turn "JPG" and "PNG" into image/jpeg and
    // image/png.
    f += frame22("PIC", QByteArray("\0JPG\x03" "front\0", 11) + jpegBytes());
    f += frame22("PIC", QByteArray("\0PNG\x04" "back\0", 10) + pngBytes());
    // The CRM frame is expected to be gone after the save.
    f += frame22("CRM", QByteArray("owner\0what\0sealed", 17));
    return tag(2, f, 64);
}

// Returns the first frame's text for the id, or an empty string when the tag has no such frame.
QString firstText(TagLib::ID3v2::Tag* t, const char* id) {
    const auto& list = t->frameListMap()[id];
    return list.isEmpty() ? QString() : tl(list.front()->toString());
}

} // namespace

// ---- ID3v2.2 ----

class Id3v2FromV22 : public ::testing::TestWithParam<std::tuple<SavePath, int>> {};

TEST_P(Id3v2FromV22, EveryFrameBecomesItsEquivalentAndReadsTheSame) {
    // Runs once for each save route and target version, four combinations in all.
    const auto [how, version] = GetParam();
    QTemporaryDir dir;
    const QString path = fileWithTag(dir, itunesV22Tag());
    const QByteArray audio = audioOnly(path);

    // Read as the frames a save makes of them.
    const TTAGRec before = readBack(path);
    // The record reports the source version until the save.
    EXPECT_EQ(before.TagVersion, "v2.2");
    EXPECT_EQ(before.Title, "Song");
    // TP2 maps to the album artist, and TCM separately gives the composer.
    EXPECT_EQ(before.AlbumArtist, "Band"); // TP2, not the composer
    // The disc and disc count come from TPA "1/2", padded to two digits, just as track "3/11" is
    // saved as "03/11".
    EXPECT_EQ(before.Disc, "01");
    EXPECT_EQ(before.Discs, "02");
    EXPECT_EQ(before.Tempo, 128);
    EXPECT_EQ(before.Genre, "Pop");
    EXPECT_EQ(before.Comment, "plain comment");
    EXPECT_EQ(before.Lyrics, "la la la");
    EXPECT_TRUE(before.HasArt);

    // The braces build SaveOptions with only version set, so neither rewrite nor picture removal
    // is on.
    save(how, path, {version});
    // Stripping the tags on both sides shows the conversion left the audio untouched.
    EXPECT_EQ(audioOnly(path), audio);

    TagLibView v(path);
    ASSERT_TRUE(v.tag());
    auto* t = v.tag();
    EXPECT_EQ(v.version(), version);
    struct Text {
        const char* id;
        const char* want;
    };
    // Each v2.2 id must reappear under its four-letter equivalent with the same text. Track and
    // disc are saved padded, and the date, time and year merge into TDRC.
    const Text texts[] = {{"TIT2", "Song"},          {"TPE1", "Artist"},        {"TPE2", "Band"},
                          {"TCOM", "Composer"},      {"TALB", "Album"},         {"TRCK", "03/11"},
                          {"TPOS", "01/02"},         {"TBPM", "128"},           {"TCMP", "1"},
                          {"TIT1", "Grouping"},      {"TIT3", "Subtitle"},      {"TSOA", "Album, The"},
                          {"TSOP", "Artist, The"},   {"TSOT", "Song, The"},     {"TSO2", "Band, The"},
                          {"TSOC", "Composer, The"}, {"TDOR", "1999"},          {"TENC", "iTunes 4.6"},
                          {"TDRC", "2004-05-06T12:30"}};
    for (const Text& x : texts)
        EXPECT_EQ(firstText(t, x.id), QString::fromUtf8(x.want)) << x.id;
    EXPECT_EQ(tl(t->genre()), "Pop");
    EXPECT_EQ(tl(t->comment()), "plain comment");

    // Pictures with their image format as a MIME type.
    const auto pics = t->frameListMap()["APIC"];
    ASSERT_EQ(pics.size(), 2u);
    auto* front = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pics.front());
    auto* back = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pics.back());
    ASSERT_TRUE(front && back);
    EXPECT_EQ(tl(front->mimeType()), "image/jpeg");
    EXPECT_EQ(front->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    EXPECT_EQ(tl(front->description()), "front");
    EXPECT_EQ(QByteArray(front->picture().data(), int(front->picture().size())), jpegBytes());
    EXPECT_EQ(tl(back->mimeType()), "image/png");
    EXPECT_EQ(back->type(), TagLib::ID3v2::AttachedPictureFrame::BackCover);
    EXPECT_EQ(QByteArray(back->picture().data(), int(back->picture().size())), pngBytes());

    // The frames of other kinds.
    auto* pop = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(t->frameListMap()["POPM"].front());
    ASSERT_TRUE(pop);
    EXPECT_EQ(tl(pop->email()), "player@example.com");
    EXPECT_EQ(pop->rating(), 200);
    EXPECT_EQ(pop->counter(), 5u);
    // The play counter is checked as exact bytes in the saved file: a PCNT header of the target
    // version over the same four-byte counter.
    EXPECT_TRUE(kvtest::readAll(path).contains(frame(version, "PCNT", be32(7))));
    auto* ufid = dynamic_cast<TagLib::ID3v2::UniqueFileIdentifierFrame*>(t->frameListMap()["UFID"].front());
    ASSERT_TRUE(ufid);
    EXPECT_EQ(tl(ufid->owner()), "http://musicbrainz.org");
    EXPECT_EQ(QByteArray(ufid->identifier().data(), int(ufid->identifier().size())), "abc-123");
    auto* txxx = TagLib::ID3v2::UserTextIdentificationFrame::find(t, "MusicBrainz Album Id");
    ASSERT_TRUE(txxx);
    EXPECT_EQ(tl(txxx->fieldList().back()), "album-id");
    auto* wxxx = TagLib::ID3v2::UserUrlLinkFrame::find(t, "site");
    ASSERT_TRUE(wxxx);
    EXPECT_EQ(tl(wxxx->url()), "http://example.com");
    // The described comment stays a COMM frame of its own and is found by its description.
    auto* cddb = TagLib::ID3v2::CommentsFrame::findByDescription(t, "iTunes_CDDB_1");
    ASSERT_TRUE(cddb);
    EXPECT_EQ(tl(cddb->text()), "9D09130B+174405");
    auto* uslt = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(t->frameListMap()["USLT"].front());
    ASSERT_TRUE(uslt);
    EXPECT_EQ(tl(uslt->text()), "la la la");
    // The encrypted meta frame has no later equivalent; no three-letter id is left.
    for (const auto& [id, list] : t->frameListMap())
        EXPECT_EQ(id.size(), 4u) << std::string(id.data(), id.size());
    EXPECT_EQ(v.count("CRM"), 0);

    // Our reader gives what it read before the save.
    const TTAGRec after = readBack(path);
    EXPECT_EQ(after.TagVersion, QStringLiteral("v2.%1").arg(version));
    // The fields our reader shows must not change through the conversion, whatever frame they were
    // read from.
    for (const auto& [a, b] : {std::pair{after.Title, before.Title}, {after.Artist, before.Artist},
                               {after.AlbumArtist, before.AlbumArtist}, {after.Album, before.Album},
                               {after.Year, before.Year}, {after.Genre, before.Genre},
                               {after.Comment, before.Comment}, {after.Track, before.Track},
                               {after.Tracks, before.Tracks}, {after.Disc, before.Disc},
                               {after.Discs, before.Discs}, {after.Lyrics, before.Lyrics}})
        EXPECT_EQ(a, b);
    EXPECT_EQ(after.Tempo, before.Tempo);
    EXPECT_EQ(after.Played, before.Played);
    EXPECT_TRUE(after.HasArt);
    // Frames the record has no field for appear as Extra lines of id, label and value. The same
    // lines must be there before and after, which shows they were carried through the save.
    for (const QString& line : {QStringLiteral("COMM|iTunes_CDDB_1|9D09130B+174405"),
                                QStringLiteral("TXXX|MusicBrainz Album Id|album-id"),
                                QStringLiteral("WXXX|User URL|http://example.com"),
                                QStringLiteral("TENC|Encoded by|iTunes 4.6")}) {
        EXPECT_TRUE(before.Extra->contains(line)) << line.toStdString();
        EXPECT_TRUE(after.Extra->contains(line)) << line.toStdString();
    }

    // mutagen sees the same frames.
    const auto m = mutagenView(path);
    if (!m)
        return;
    const QJsonObject fr = m->value("frames").toObject();
    EXPECT_EQ(m->value("version").toString(), QStringLiteral("2.%1").arg(version));
    // mutagen keys frames by id joined with a distinguishing field, such as the description for
    // APIC or the email for POPM.
    EXPECT_EQ(fr["APIC:front"].toObject()["mime"].toString(), "image/jpeg");
    EXPECT_EQ(fr["APIC:back"].toObject()["mime"].toString(), "image/png");
    EXPECT_EQ(fr["TCMP"].toObject()["text"].toArray().first().toString(), "1");
    EXPECT_EQ(fr["TSOA"].toObject()["text"].toArray().first().toString(), "Album, The");
    EXPECT_EQ(fr["TSO2"].toObject()["text"].toArray().first().toString(), "Band, The");
    EXPECT_EQ(fr["TBPM"].toObject()["text"].toArray().first().toString(), "128");
    EXPECT_EQ(fr["TIT1"].toObject()["text"].toArray().first().toString(), "Grouping");
    EXPECT_EQ(fr["TCOM"].toObject()["text"].toArray().first().toString(), "Composer");
    EXPECT_EQ(fr["POPM:player@example.com"].toObject()["rating"].toInt(), 200);
    EXPECT_EQ(fr["PCNT"].toObject()["count"].toInt(), 7);
    EXPECT_EQ(fr["UFID:http://musicbrainz.org"].toObject()["data"].toString(), QByteArray("abc-123").toHex());
}

// Combine gives every pairing of the two save routes with versions 3 and 4.
INSTANTIATE_TEST_SUITE_P(SavePathsAndVersions, Id3v2FromV22,
                         ::testing::Combine(::testing::Values(SavePath::Dispatcher, SavePath::Writer),
                                            ::testing::Values(3, 4)));

// ---- frames the record does not manage ----

TEST(Id3v2Keep, OtherPlayersFramesSurviveEverySave) {
    // Frames of other players and tools, with bodies that read the same in
    // both versions: each must be in the saved tag with the same body.
    struct Kept {
        const char* id;
        QByteArray body;
    };
    // The two POPM frames differ only by email, so the save must keep both and not one per id.
    const std::vector<Kept> kept = {
        {"POPM", QByteArray("Windows Media Player 9 Series\0\xFF\0\0\x0A\x12", 35)},
        {"POPM", QByteArray("no@email\0\x80", 10)},
        {"PCNT", be32(1234)},
        {"PRIV", QByteArray("WM/MediaClassPrimaryID\0\xBC\x7D\x60\xD1", 27)},
        {"GEOB", QByteArray("\0application/octet-stream\0file.bin\0blob\0\1\2", 42)},
        {"UFID", QByteArray("http://musicbrainz.org\0f00d", 27)},
        {"MCDI", QByteArray("\0\x12\x01\x01\x00\x10\x00\x00\x00\x00\x00\x96", 12)},
        {"TXXX", txxx("MusicBrainz Artist Id", "1234-5678")},
        {"WXXX", QByteArray("\0shop\0http://shop.example", 25)},
        {"COMM", comm("ID3v1 Comment", "described")},
        {"TCOM", text("A Composer")},
        {"TSOP", text("Beatles, The")},
    };
    // 2 routes × 2 source versions × 4 option sets make 16 saves. The sets are v2.3, v2.4, the
    // source version rewritten, and the source version with pictures removed.
    for (const SavePath how : {SavePath::Dispatcher, SavePath::Writer}) {
        for (const int from : {3, 4}) {
            for (const SaveOptions& o : {SaveOptions{3}, SaveOptions{4}, SaveOptions{from, true},
                                         SaveOptions{from, false, true}}) {
                QTemporaryDir dir;
                QByteArray frames = frame(from, "TIT2", text("Old")) + frame(from, "TPE1", text("Artist"));
                for (const Kept& k : kept)
                    frames += frame(from, k.id, k.body);
                // Every run starts from a fresh file in its own directory, so no save feeds the
                // next.
                const QString path = fileWithTag(dir, tag(from, frames, 32));
                const QByteArray audio = audioOnly(path);
                SCOPED_TRACE(QStringLiteral("from v2.%1, %2").arg(from).arg(where(how, o)).toStdString());
                // Only the title changes, so every listed frame is one the save must carry over
                // untouched.
                save(how, path, o, [](TTAGRec& r) { r.Title = "New"; });
                const QByteArray saved = kvtest::readAll(path);
                for (const Kept& k : kept)
                    EXPECT_TRUE(saved.contains(frame(o.version, k.id, k.body))) << k.id;
                EXPECT_EQ(audioOnly(path), audio);
                TagLibView v(path);
                ASSERT_TRUE(v.tag());
                EXPECT_EQ(v.text("TIT2"), "New");
                EXPECT_EQ(v.count("POPM"), 2);
                EXPECT_EQ(v.text("TCOM"), "A Composer");
            }
        }
    }
}

TEST(Id3v2Keep, ListsKeepTheirOtherValuesWhileTheFirstIsUnchanged) {
    // v2.4 text frames holding lists: the record has the first value.
    const QByteArray artists = frame(4, "TPE1", QByteArray("\0" "piman\0" "jzig", 11));
    const QByteArray titles = frame(4, "TIT2", QByteArray("\3" "Title\0" "Untertitel", 17));
    for (const SavePath how : {SavePath::Dispatcher, SavePath::Writer}) {
        SCOPED_TRACE(where(how, {4}).toStdString());
        QTemporaryDir dir;
        const QString path = fileWithTag(dir, tag(4, titles + artists + frame(4, "TALB", text("Album")), 16));
        // The record holds only the first value of the list.
        EXPECT_EQ(readBack(path).Artist, "piman");
        // The album edit leaves the first artist as it was read, so the whole TPE1 frame, second
        // value included, must be saved byte for byte.
        save(how, path, {4}, [](TTAGRec& r) { r.Album = "Other"; });
        const QByteArray saved = kvtest::readAll(path);
        EXPECT_TRUE(saved.contains(artists));
        EXPECT_TRUE(saved.contains(titles));
        TagLibView v(path);
        ASSERT_TRUE(v.tag());
        auto* tpe1 = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(v.tag()->frameListMap()["TPE1"].front());
        ASSERT_TRUE(tpe1);
        const auto fields = tpe1->fieldList();
        // TagLib still sees both values.
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(tl(fields[1]), "jzig");
        EXPECT_EQ(v.text("TALB"), "Other");
        // A changed first value replaces the list.
        save(how, path, {4}, [](TTAGRec& r) { r.Artist = "someone"; });
        TagLibView changed(path);
        ASSERT_TRUE(changed.tag());
        EXPECT_EQ(changed.text("TPE1"), "someone");
        EXPECT_EQ(changed.tag()->frameListMap()["TPE1"].size(), 1u);
        EXPECT_EQ(readBack(path).Artist, "someone");
        EXPECT_TRUE(kvtest::readAll(path).contains(titles));
    }
}

// ---- genres ----

TEST(Id3v2Genre, NumbersReadAsNamesAndTheFrameSurvivesASave) {
    struct Case {
        int version;
        QByteArray body; // TCON body
        const char* genre;
    };
    // Numeric v2.4 genres and v2.3 references in parentheses read as names, and several genres
    // join with " / ". A number followed by the same name shows once, text after a reference wins
    // over it, and "((" escapes a literal parenthesis. Some numbers such as 999 and 148, "(999)",
    // an unclosed "(13" and ordinary text stay as written.
    const std::vector<Case> cases = {
        {4, text("13"), "Pop"},
        {4, text("35"), "House"},
        {3, text("013"), "Pop"},
        {4, QByteArray("\0" "13\0" "35", 6), "Pop / House"},
        {4, QByteArray("\0" "13\0" "35\0", 7), "Pop / House"},
        {4, QByteArray("\0" "13\0" "Pop", 7), "Pop"},
        {4, text("999"), "999"},
        {4, text("148"), "148"},
        {3, text("(13)"), "Pop"},
        {3, text("(13)Pop"), "Pop"},
        {3, text("(17)Rock and more"), "Rock and more"},
        {3, text("(4)(13)"), "Disco / Pop"},
        {3, text("(RX)(CR)"), "Remix / Cover"},
        {3, text("(999)"), "(999)"},
        {3, text("((Foo) Bar"), "(Foo) Bar"},
        {3, text("Rock (Live)"), "Rock (Live)"},
        {3, text("13 Reasons"), "13 Reasons"},
        {3, text("(13"), "(13"},
        {3, text(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toHex().toStdString());
        QTemporaryDir dir;
        const QByteArray tcon = frame(c.version, "TCON", c.body);
        const QString path = fileWithTag(dir, tag(c.version, frame(c.version, "TIT2", text("T")) + tcon, 16));
        // The record shows the name, but the frame itself is not rewritten to it.
        EXPECT_EQ(readBack(path).Genre, QString::fromUtf8(c.genre));
        // A save that leaves the genre as read keeps the frame's bytes.
        save(SavePath::Dispatcher, path, {c.version}, [](TTAGRec& r) { r.Title = "U"; });
        EXPECT_EQ(readBack(path).Genre, QString::fromUtf8(c.genre));
        // Only bodies longer than one byte are checked for exact bytes, which leaves out the empty
        // genre.
        if (c.body.size() > 1) {
            EXPECT_TRUE(kvtest::readAll(path).contains(tcon));
        }
    }
    // A v2.4 list saved as v2.3, which has no lists: references.
    {
        QTemporaryDir dir;
        const QString path = fileWithTag(dir, tag(4, frame(4, "TCON", QByteArray("\0" "13\0" "35", 6)), 16));
        // A v2.3 text frame takes no list, so the two numbers are saved as the references
        // "(13)(35)".
        save(SavePath::Dispatcher, path, {3});
        EXPECT_TRUE(kvtest::readAll(path).contains(frame(3, "TCON", text("(13)(35)"))));
        TagLibView v(path);
        ASSERT_TRUE(v.tag());
        // TagLib joins the two names with a space, while our reader joins them with " / ".
        EXPECT_EQ(tl(v.tag()->genre()), "Pop House"); // TagLib's join of the two
        EXPECT_EQ(readBack(path).Genre, "Pop / House");
        const auto m = mutagenView(path);
        if (m) {
            const QJsonArray genres = m->value("frames").toObject()["TCON"].toObject()["text"].toArray();
            EXPECT_EQ(genres.first().toString(), "(13)(35)");
        }
    }
    // A changed genre replaces the list.
    QTemporaryDir dir;
    const QString path = fileWithTag(dir, tag(4, frame(4, "TCON", QByteArray("\0" "13\0" "35", 6)), 16));
    // A genre edited away from what was read replaces the whole list with the new name.
    save(SavePath::Dispatcher, path, {4}, [](TTAGRec& r) { r.Genre = "Jazz"; });
    EXPECT_EQ(TagLibView(path).text("TCON"), "Jazz");
    EXPECT_EQ(readBack(path).Genre, "Jazz");
}

// ---- described comments ----

TEST(Id3v2Comments, DescribedCommentsAreExtraLinesAndSurviveASave) {
    struct Case {
        int version;
        QByteArray body; // COMM body
        const char* desc;
        const char* text;
    };
    // The first case uses "XXX" as its language, the second UTF-8, the third UTF-16 with a
    // byte-order mark on both description and text, and the last a v2.2 COM frame.
    const std::vector<Case> cases = {
        // As the id3v2 tool writes the comment it took over from ID3v1.
        {3, QByteArray("\0XXXID3v1 Comment\0from v1", 25), "ID3v1 Comment", "from v1"},
        {4, QByteArray("\3engNotes\0\xC3\xA9t\xC3\xA9", 15), "Notes", "\u00E9t\u00E9"},
        {3, QByteArray("\1eng\xFF\xFEX\0\0\0\xFF\xFEY\0", 14), "X", "Y"},
        {2, comm("Liner", "notes"), "Liner", "notes"},
    };
    for (const Case& c : cases) {
        for (const SavePath how : {SavePath::Dispatcher, SavePath::Writer}) {
            SCOPED_TRACE(QStringLiteral("v2.%1 %2").arg(c.version).arg(QString::fromUtf8(c.desc)).toStdString());
            QTemporaryDir dir;
            // Each file also holds an undescribed comment, which becomes the record's Comment
            // while the described one goes to Extra.
            const QByteArray frames =
                c.version == 2 ? frame22("TT2", text("T")) + frame22("COM", c.body) + frame22("COM", comm("", "plain"))
                               : frame(c.version, "TIT2", text("T")) + frame(c.version, "COMM", c.body) +
                                     frame(c.version, "COMM", comm("", "plain"));
            const QString path = fileWithTag(dir, tag(c.version, frames, 16));
            const QString line = QStringLiteral("COMM|%1|%2").arg(QString::fromUtf8(c.desc), QString::fromUtf8(c.text));
            const TTAGRec r = readBack(path);
            EXPECT_TRUE(r.Extra->contains(line)) << r.Extra->join(u'\n').toStdString();
            EXPECT_EQ(r.Comment, "plain");
            // Every case is saved as v2.3, the v2.2 one included, with only the plain comment
            // changed.
            save(how, path, {3}, [](TTAGRec& rec) { rec.Comment = "changed"; });
            const TTAGRec after = readBack(path);
            // The described comment must survive both as an Extra line and as a COMM frame that
            // TagLib finds by its description.
            EXPECT_TRUE(after.Extra->contains(line)) << after.Extra->join(u'\n').toStdString();
            EXPECT_EQ(after.Comment, "changed");
            TagLibView v(path);
            ASSERT_TRUE(v.tag());
            auto* f = TagLib::ID3v2::CommentsFrame::findByDescription(v.tag(), c.desc);
            ASSERT_TRUE(f);
            EXPECT_EQ(tl(f->text()), QString::fromUtf8(c.text));
        }
    }
}

// A FLAC file may carry an ID3v2 tag too (with the FLAC ID3v2 switch on).
// "Rewrite" writes it anew; only with "clean" as well does that drop the
// frames the record does not manage.
TEST(Id3v2Keep, FlacRewriteKeepsOtherFramesUnlessCleaning) {
    // These are the two frames the record does not manage, the ones a clean save drops.
    const QByteArray popm("no@email\0\x80", 10);
    const QByteArray priv("WM/MediaClassPrimaryID\0\xBC\x7D\x60\xD1", 27);
    const QByteArray flac = kvtest::readAll(kvtest::fixturesDir() + QStringLiteral("vorbis/tone.flac"));
    ASSERT_TRUE(flac.startsWith("fLaC"));
    for (const bool clean : {false, true}) {
        QTemporaryDir dir;
        const QByteArray frames = frame(3, "TIT2", text("Old")) + frame(3, "POPM", popm) + frame(3, "PRIV", priv);
        const QString path = dir.filePath(QStringLiteral("a.flac"));
        // The ID3v2 tag is put in front of the unchanged FLAC stream.
        ASSERT_TRUE(kvtest::writeAll(path, tag(3, frames, 32) + flac));
        TKRVLTag t;
        t.Resolve = [](const QString& s) { return s; };
        t.SetTagVersions(QStringLiteral("1001-1100-10011110")); // FLAC: comments and ID3v2
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("New");
        // RewriteTag writes the tag anew, and CleanTags decides whether the unmanaged frames go
        // with it.
        t.RewriteTag = true;
        t.CleanTags = clean;
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        const QByteArray saved = kvtest::readAll(path);
        // Each unmanaged frame is in the saved file exactly when clean is off.
        EXPECT_EQ(saved.contains(frame(3, "POPM", popm)), !clean) << "clean " << clean;
        EXPECT_EQ(saved.contains(frame(3, "PRIV", priv)), !clean) << "clean " << clean;
        EXPECT_TRUE(saved.contains(QByteArray("New"))) << "clean " << clean;
        // The file's last 1000 bytes must match the fixture's, so the audio is still at the end.
        EXPECT_TRUE(saved.endsWith(flac.right(1000))) << "the audio stays";
    }
}

// An ID3v2 tag that lacks fields an ID3v1 tag beside it holds (as files
// from some rippers and splitters are): the record shows them, and a save,
// which writes both tags, keeps them.
TEST(Id3v2Keep, FieldsOnlyTheId3v1TagHoldsAreShownAndKept) {
    // Pads a field with NULs to its fixed width and cuts anything longer.
    const auto v1Field = [](const QByteArray& text, int size) { return text.leftJustified(size, '\0', true); };
    // 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes, the size audioOnly strips. The last byte is the
    // genre number.
    const QByteArray v1 = "TAG" + v1Field("v1 title", 30) + v1Field("V1 Artist", 30) + v1Field("V1 Album", 30) +
                          "1999" + v1Field("v1 comment", 30) + QByteArray(1, char(8)); // Jazz
    QTemporaryDir dir;
    // The ID3v2 tag holds only a title, so every other field must come from the ID3v1 tag.
    const QString path = fileWithTag(dir, tag(3, frame(3, "TIT2", text("v2 title")), 64));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // The ID3v1 tag goes at the very end of the file, after the audio.
        f.write(v1);
    }
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    TTAGRec rec = t.SetFileName(path);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("v2.3"));
    EXPECT_EQ(rec.Title, QStringLiteral("v2 title")) << "the ID3v2 tag comes first";
    EXPECT_EQ(rec.Artist, QStringLiteral("V1 Artist"));
    EXPECT_EQ(rec.Album, QStringLiteral("V1 Album"));
    EXPECT_EQ(rec.Year, QStringLiteral("1999"));
    EXPECT_EQ(rec.Genre, QStringLiteral("Jazz"));
    rec.Comment = QStringLiteral("saved");
    // Only the comment is edited, and the fields taken from ID3v1 stay in the record as they were
    // read.
    t.WriteTags(rec);
    ASSERT_TRUE(t.LastWriteOk());
    TagLibView view(path);
    ASSERT_TRUE(view.tag());
    EXPECT_EQ(view.text("TPE1"), "V1 Artist") << "the save wrote the artist into the ID3v2 tag too";
    EXPECT_EQ(view.text("TALB"), "V1 Album");
    const QByteArray saved = kvtest::readAll(path);
    // The last 128 bytes are the ID3v1 tag rewritten by the save.
    EXPECT_TRUE(saved.right(128).contains("V1 Artist")) << "and kept it in the ID3v1 tag";
}
