// WMA: the attribute rules of TWMATagEditor (over an in-memory editor that
// records every operation), TWMAfile's ASF header scan on built layouts,
// reading the ffmpeg fixtures, writes read back by a fresh TagLib::ASF::File,
// the decoded audio unchanged, and TKRVLTag through the command line.
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/asf/WMAfile.h"
#include "tags/formats/asf/WMATagEditor.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/asfattribute.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Converts a TagLib string to a QString through wide characters.
QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// Converts a QString to a TagLib string through UTF-8, so characters outside the Basic
// Multilingual Plane survive.
TagLib::String t(const QString& s) {
    return TagLib::String(s.toUtf8().toStdString(), TagLib::String::UTF8);
}

// ASF fixtures live under asf/ in the fixture folder. Each call makes a writable copy inside dir.
QString fixture(const QTemporaryDir& dir, const QString& name) {
    return copyFixture(dir, QStringLiteral("asf/") + name);
}

// Returns the SHA-256 of the audio that ffmpeg decodes to raw 16-bit little-endian PCM, so tests
// can show that a tag write left the audio alone. The result is empty when ffmpeg fails, exits
// with an error, takes longer than 60 s or decodes nothing.
QByteArray pcmHash(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QByteArray pcm = p.readAllStandardOutput();
    return pcm.isEmpty() ? QByteArray() : QCryptographicHash::hash(pcm, QCryptographicHash::Sha256).toHex();
}

// An attribute list in memory; logs the operations that change it.
class FakeEditor final : public AsfAttributeEditor {
public:
    // Keeps the attributes in a list. When log is given, it appends one line per change: "add
    // N=V", "modify N=V" or "delete N".
    explicit FakeEditor(QList<AsfAttribute> attributes, QStringList* log = nullptr)
        : m_attrs(std::move(attributes)), m_log(log) {}
    // The attribute whose change the file refuses, and where the saves are counted.
    QString refuse;
    // When set, Flush counts into it. The tests use the count to see whether a save was committed.
    int* flushes = nullptr;
    // Open and OpenBytes always succeed and ignore their input, so TWMATagEditor sees only the
    // list.
    bool Open(const QString&, bool) override { return true; }
    bool OpenBytes(const QByteArray&) override { return true; }
    int Count() const override { return int(m_attrs.size()); }
    bool Get(int i, AsfAttribute& out) const override {
        if (i < 0 || i >= Count())
            return false;
        out = m_attrs[i];
        return true;
    }
    // The name is matched without case, the first match wins, and -1 means the name was not found.
    int Find(const QString& name) const override {
        for (int i = 0; i < Count(); ++i)
            if (m_attrs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // A change to the refused name returns false before anything is logged or changed. refuse is
    // compared with exact case. A modified attribute becomes Unicode text, whatever kind it had
    // before.
    bool Modify(int i, const QString& v) override {
        if (m_attrs[i].Name == refuse)
            return false;
        note(QStringLiteral("modify ") + m_attrs[i].Name + u'=' + v);
        m_attrs[i].Kind = AsfAttribute::Unicode;
        m_attrs[i].Text = v;
        return true;
    }
    bool Add(const QString& name, const QString& v) override {
        if (name == refuse)
            return false;
        note(QStringLiteral("add ") + name + u'=' + v);
        m_attrs.append(text(name, v));
        return true;
    }
    bool Delete(int i) override {
        if (m_attrs[i].Name == refuse)
            return false;
        note(QStringLiteral("delete ") + m_attrs[i].Name);
        m_attrs.removeAt(i);
        return true;
    }
    bool Flush() override {
        if (flushes)
            ++*flushes;
        return true;
    }
    void Close() override {}

    // Sets only the name and text, leaving Kind at AsfAttribute's default. number sets Kind and
    // Number instead.
    static AsfAttribute text(const QString& name, const QString& v) {
        AsfAttribute a;
        a.Name = name;
        a.Text = v;
        return a;
    }
    static AsfAttribute number(const QString& name, AsfAttribute::Type kind, std::uint64_t n) {
        AsfAttribute a;
        a.Name = name;
        a.Kind = kind;
        a.Number = n;
        return a;
    }

private:
    void note(const QString& s) {
        if (m_log)
            m_log->append(s);
    }
    QList<AsfAttribute> m_attrs;
    QStringList* m_log;
};

// Runs TWMATagEditor's read over the fake list and returns the parsed data. The empty bytes are
// passed only because the call needs them.
TTagsData readFake(const QList<AsfAttribute>& attrs) {
    TWMATagEditor ed(std::make_unique<FakeEditor>(attrs));
    EXPECT_TRUE(ed.ReadFromBytes({}));
    return ed.Data;
}

// Writes data over the given attributes and returns the change log. A one-byte file is made
// because Write takes a path, but the fake ignores its content.
QStringList writeLog(const QList<AsfAttribute>& attrs, const TTagsData& data) {
    QStringList log;
    TWMATagEditor ed(std::make_unique<FakeEditor>(attrs, &log));
    ed.Data = data;
    QTemporaryDir dir;
    const QString any = dir.filePath(QStringLiteral("x.wma"));
    writeAll(any, "x");
    EXPECT_TRUE(ed.Write(any));
    return log;
}

// Turns log lines into attribute names, taking the text after the first space up to "=". For
// example, "add WM/Genre=Jazz" gives WM/Genre and "delete WM/Mood" gives WM/Mood.
QStringList namesOf(const QStringList& log) {
    QStringList names;
    for (const QString& l : log) {
        const QString rest = l.section(u' ', 1);
        names << rest.section(u'=', 0, 0);
    }
    return names;
}

// Returns the text of the first value of the attribute called name, matched without case. It
// returns "<absent>" when no such attribute has a value, so tests can check deletion.
QString attrText(TagLib::ASF::File& f, const char* name) {
    const auto& map = f.tag()->attributeListMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (q(it->first).compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && !it->second.isEmpty())
            return q(it->second.front().toString());
    return QStringLiteral("<absent>");
}

// Stores attributes through TagLib itself, to make files the way another program would.
void setAttributes(const QString& path, const QList<QPair<QString, TagLib::ASF::Attribute>>& items) {
    TagLib::ASF::File f(QFile::encodeName(path).constData());
    ASSERT_TRUE(f.isValid());
    for (const auto& [name, a] : items)
        f.tag()->setAttribute(t(name), a);
    ASSERT_TRUE(f.save());
}

} // namespace

// Reading: "WM/TotalTracks" 12 and 3/12 both give 12; "UserRating" 3/4 gives
// 3 and 4, a 3 alone gives 3 and 0; "WM/PartOfSet" counts only when no disc
// number came before it; numbers stored as DWORDs read as their texts.
TEST(WmaRead, AttributeTable) {
    struct Case {
        const char* name;
        QList<AsfAttribute> attrs;
        const char* track;
        const char* tracks;
        const char* disc;
        int rating, albumRating;
    };
    using A = FakeEditor;
    // WM/PartOfSet 2/3 alone gives disc 02. WM/DiscNumber 1 wins in both orders against
    // WM/PartOfSet 2.
    const Case cases[] = {
        {"totals 12", {A::text("WM/TrackNumber", "3"), A::text("WM/TotalTracks", "12")}, "03", "12", "", 0, 0},
        {"totals 3/12", {A::text("WM/TotalTracks", "3/12")}, "", "12", "", 0, 0},
        {"rating 3/4", {A::text("UserRating", "3/4")}, "", "", "", 3, 4},
        {"rating 3", {A::text("UserRating", "3")}, "", "", "", 3, 0},
        {"part of set only", {A::text("WM/PartOfSet", "2/3")}, "", "", "02", 0, 0},
        {"disc first", {A::text("WM/DiscNumber", "1"), A::text("WM/PartOfSet", "2")}, "", "", "01", 0, 0},
        {"part of set first", {A::text("WM/PartOfSet", "2"), A::text("WM/DiscNumber", "1")}, "", "", "01", 0, 0},
        {"dword track", {A::number("WM/TrackNumber", AsfAttribute::DWord, 7)}, "07", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWMATagEditor ed(std::make_unique<FakeEditor>(c.attrs));
        ASSERT_TRUE(ed.ReadFromBytes({}));
        // Raw values go through NormaliseNumber, so "3" compares as "03". A TotalTracks value with
        // a slash goes through NormaliseTotal, so "3/12" yields 12.
        EXPECT_EQ(NormaliseNumber(ed.Data.TrackNumber), QString::fromLatin1(c.track));
        const QString tt = ed.Data.TotalTracks;
        EXPECT_EQ(tt.contains(u'/') ? NormaliseTotal(tt) : NormaliseNumber(tt), QString::fromLatin1(c.tracks));
        EXPECT_EQ(NormaliseNumber(ed.Data.DiscNumber), QString::fromLatin1(c.disc));
        EXPECT_EQ(TextToInt(ed.Data.Rating), c.rating);
        EXPECT_EQ(TextToInt(ed.Data.AlbumRating), c.albumRating);
    }
}

// A file of 4,000,000 bytes at 128000 bit/s lasts 250,000 ms.
TEST(WmaRead, DurationFromSizeAndBitrate) {
    using A = FakeEditor;
    // The duration is the size in bits over the bit rate: 4,000,000 × 8 / 128,000 = 250 s.
    const TTagsData d = readFake({A::number("FileSize", AsfAttribute::QWord, 4000000),
                                  A::number("Bitrate", AsfAttribute::DWord, 128000),
                                  A::number("IsVBR", AsfAttribute::Bool, 1)});
    EXPECT_EQ(d.Duration, 250000u);
    EXPECT_EQ(d.Bitrate, 128000u);
    EXPECT_TRUE(d.IsVBR);
    // Only the low 32 bits of the size are kept.
    EXPECT_EQ(readFake({A::number("FileSize", AsfAttribute::QWord, 0x100000010ull)}).FileSize, 0x10u);
    // Without a FileSize attribute the duration stays 0.
    EXPECT_EQ(readFake({A::number("Bitrate", AsfAttribute::DWord, 128000)}).Duration, 0u);
}

TEST(WmaWrite, OrderAndRules) {
    using A = FakeEditor;
    TTagsData d;
    d.Genre = QStringLiteral("Jazz");
    d.Artist = QStringLiteral("Artist");
    d.Title = QStringLiteral("Title");
    d.DiscNumber = QStringLiteral("02");
    d.Rating = QStringLiteral("3");
    d.AlbumRating = QStringLiteral("0");
    d.BeatsPerMinute = QStringLiteral("0");
    d.Compilation = QStringLiteral("False");
    d.PlayCount = QStringLiteral("0");
    // FormatGain(9999) gives empty text, so no WM/ALBUMGAIN is added while -650 becomes "-6.50
    // dB".
    d.AlbumGain = FormatGain(9999);
    d.TrackGain = FormatGain(-650);
    // A file without any of these: the "0" and "False" values are added.
    const QStringList first = writeLog({}, d);
    EXPECT_EQ(first, (QStringList{"add WM/Genre=Jazz", "add Author=Artist", "add Title=Title",
                                  "add WM/DiscNumber=02", "add WM/PartOfSet=02", "add UserRating=3",
                                  "add WM/BeatsPerMinute=0", "add WM/Compilation=False", "add WM/TRACKGAIN=-6.50 dB",
                                  "add WM/UserPlayCount=0"}));
    // A file that has them loses them; the rest is replaced or deleted.
    const QList<AsfAttribute> had = {A::text("WM/BeatsPerMinute", "120"), A::text("WM/Compilation", "True"),
                                     A::text("WM/UserPlayCount", "5"),   A::text("UserRating", "3/4"),
                                     A::text("WM/ALBUMGAIN", "-1.00 dB"), A::text("WM/Genre", "Old"),
                                     A::text("WM/Mood", "sad"),           A::text("WM/EncodedBy", "kept")};
    d.EncodedBy = QStringLiteral("kept");
    d.Rating = QStringLiteral("0");
    // Rating 0 together with album rating 0 removes UserRating. Mood, empty in d, removes WM/Mood.
    // Genre and EncodedBy are modified in place because the attributes exist.
    const QStringList second = writeLog(had, d);
    EXPECT_TRUE(second.contains("delete WM/BeatsPerMinute"));
    EXPECT_TRUE(second.contains("delete WM/Compilation"));
    EXPECT_TRUE(second.contains("delete WM/UserPlayCount"));
    EXPECT_TRUE(second.contains("delete UserRating")); // rating + album rating 0
    EXPECT_TRUE(second.contains("delete WM/ALBUMGAIN")); // 9999: empty text
    EXPECT_TRUE(second.contains("delete WM/Mood"));
    EXPECT_TRUE(second.contains("modify WM/Genre=Jazz"));
    EXPECT_TRUE(second.contains("modify WM/EncodedBy=kept"));

    // Every attribute, in the writing order.
    TTagsData all;
    // Setting every field to "1" makes each attribute appear once, so namesOf gives the full
    // writing order. WM/PartOfSet comes right after WM/TotalDiscs, and UserRating sits between
    // Description and WM/ProviderRating.
    QString* fields[] = {&all.EncodedBy, &all.Genre, &all.Artist, &all.Composer, &all.Title, &all.Album, &all.Year,
                         &all.TrackNumber, &all.TotalTracks, &all.DiscNumber, &all.TotalDiscs, &all.Url,
                         &all.Copyright, &all.Comment, &all.ProviderRating, &all.Group, &all.Occasion, &all.Mood,
                         &all.BeatsPerMinute, &all.Compilation, &all.AlbumGain, &all.TrackGain, &all.AlbumPeak,
                         &all.TrackPeak, &all.PlayCount, &all.Lyrics, &all.AlbumArtist};
    for (QString* f : fields)
        *f = QStringLiteral("1");
    all.Rating = QStringLiteral("1");
    EXPECT_EQ(namesOf(writeLog({}, all)),
              (QStringList{"WM/EncodedBy", "WM/Genre", "Author", "WM/Composer", "Title", "WM/AlbumTitle", "WM/Year",
                           "WM/TrackNumber", "WM/TotalTracks", "WM/DiscNumber", "WM/TotalDiscs", "WM/PartOfSet",
                           "WM/URL", "Copyright", "Description", "UserRating", "WM/ProviderRating",
                           "WM/ContentGroupDescription", "WM/Category", "WM/Mood", "WM/BeatsPerMinute",
                           "WM/Compilation", "WM/ALBUMGAIN", "WM/TRACKGAIN", "WM/ALBUMPEAK", "WM/TRACKPEAK",
                           "WM/UserPlayCount", "WM/Lyrics", "WM/AlbumArtist"}));
}

TEST(WmaWrite, AnAttributeThatCannotBeSetFailsTheWholeSave) {
    using A = FakeEditor;
    TTagsData d;
    d.Genre = QStringLiteral("Jazz");
    d.Title = QStringLiteral("Title");
    // An empty album makes the write delete an existing WM/AlbumTitle, which is what gives the
    // delete case something to refuse.
    d.Album = QStringLiteral("");
    struct Case {
        const char* what;
        QList<AsfAttribute> before;
        const char* refused;
    };
    const Case cases[] = {
        {"add", {}, "WM/Genre"},
        {"modify", {A::text("Title", "Old")}, "Title"},
        {"delete", {A::text("WM/AlbumTitle", "Old")}, "WM/AlbumTitle"},
    };
    QTemporaryDir dir;
    const QString any = dir.filePath(QStringLiteral("x.wma"));
    writeAll(any, "x");
    // Each case refuses one kind of change: add, modify or delete. Write must fail before any
    // Flush, and LastError must name the attribute and say the file is unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int flushes = 0;
        auto editor = std::make_unique<FakeEditor>(c.before);
        editor->refuse = QString::fromLatin1(c.refused);
        editor->flushes = &flushes;
        TWMATagEditor ed(std::move(editor));
        ed.Data = d;
        EXPECT_FALSE(ed.Write(any));
        EXPECT_EQ(flushes, 0) << "nothing is saved: the file keeps all its old values";
        EXPECT_TRUE(ed.LastError.contains(QString::fromLatin1(c.refused))) << ed.LastError.toStdString();
        EXPECT_TRUE(ed.LastError.contains("unchanged"));
    }
    // Nothing refused: saved once, no error.
    int flushes = 0;
    // The same data with nothing refused must flush exactly once.
    auto editor = std::make_unique<FakeEditor>(QList<AsfAttribute>{});
    editor->flushes = &flushes;
    TWMATagEditor ed(std::move(editor));
    ed.Data = d;
    EXPECT_TRUE(ed.Write(any));
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(ed.LastError.isEmpty());
}

// The rating stands alone when the album rating is 0, and is written as rating/album otherwise.
// The text is empty only when both are 0, so 0 with 4 gives "0/4".
TEST(WmaWrite, UserRatingText) {
    const struct {
        int rating, album;
        const char* text;
    } cases[] = {{3, 4, "3/4"}, {3, 0, "3"}, {0, 0, ""}, {0, 4, "0/4"}, {5, 5, "5/5"}};
    for (const auto& c : cases)
        EXPECT_EQ(TWMATagEditor::UserRatingText(c.rating, c.album), QString::fromLatin1(c.text))
            << c.rating << "/" << c.album;
}

// Built header layouts: the scan reads what is there and returns promptly.
TEST(WmaHeaderScan, BuiltLayouts) {
    const QByteArray good = readAll(fixturesDir() + QStringLiteral("asf/wmav2-44k-stereo.wma"));
    // The scan works on bytes in memory, so the fixture is read directly and not copied.
    const TAsfHeaderScan ok = TWMAfile::ScanHeader(good);
    EXPECT_TRUE(ok.Valid);
    EXPECT_TRUE(ok.Complete);
    EXPECT_TRUE(ok.HasStreamProperties);
    EXPECT_EQ(ok.Channels, 2);
    EXPECT_EQ(ok.SampleRate, 44100);

    // The position of the 16 bytes in spoGuid. The cases patch relative to it: the GUID itself,
    // the 8-byte size at +16, and 16 bytes at +24.
    const QByteArray spoGuid = QByteArray::fromHex("9107DCB7B7A9CF118EE600C00C205365");
    const qsizetype spo = good.indexOf(spoGuid);
    ASSERT_GT(spo, 0);
    // Overwrites bytes in a copy of good, keeping its length.
    auto patched = [&](qsizetype at, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid, spo;
        int channels;
    } cases[] = {
        {"empty", QByteArray(), false, false, 0},
        {"garbage", QByteArray(512, '\x11'), false, false, 0},
        {"guid only", good.left(16), false, false, 0},
        {"header without objects", good.left(30), true, false, 0},
        {"no stream properties", patched(spo, QByteArray(16, '\x01')), true, false, 0},
        {"truncated in stream properties", good.left(spo + 40), true, false, 0},
        {"object size zero", patched(spo + 16, QByteArray(8, '\0')), true, false, 0},
        {"object size huge", patched(spo + 16, QByteArray::fromHex("FFFFFFFF00000000")), true, false, 0},
        {"four billion objects", patched(24, QByteArray::fromHex("FFFFFFFF")), true, true, 2},
        {"not audio", patched(spo + 24, QByteArray(16, '\x02')), true, false, 0},
    };
    // Valid depends only on the leading header, so the header cut at 30 bytes and the damaged
    // objects still give Valid. An object count of 0xFFFFFFFF still lets the real stream
    // properties and 2 channels be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TAsfHeaderScan s = TWMAfile::ScanHeader(c.bytes);
        EXPECT_EQ(s.Valid, c.valid);
        EXPECT_EQ(s.HasStreamProperties, c.spo);
        EXPECT_EQ(s.Channels, c.channels);
    }
}

TEST(WmaRead, FixturesTable) {
    const struct {
        const char* file;
        int rate, channels, bitrate, duration;
        const char* title;
    } cases[] = {{"wmav2-44k-stereo.wma", 44100, 2, 32, 510, "Tone Ä"}, {"wmav2-48k-mono.wma", 48000, 1, 24, 342, ""}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = fixture(dir, QString::fromLatin1(c.file));
        TWMAfile f;
        ASSERT_TRUE(f.Read(path));
        EXPECT_TRUE(f.TagsRead);
        EXPECT_EQ(f.Samplerate, c.rate);
        EXPECT_EQ(f.Channels, c.channels);
        EXPECT_EQ(f.Bitrate, c.bitrate);
        EXPECT_EQ(f.Title, QString::fromUtf8(c.title));
        // The header's play duration less the preroll, as ffprobe reports it
        // (the file size over the bit rate would give about twice as much).
        EXPECT_EQ(f.Duration, c.duration);
        // 9999 means no track gain is stored, the same value that removes WM/TRACKGAIN when
        // written.
        EXPECT_EQ(f.TrackGain, 9999);
    }
    TWMAfile f;
    ASSERT_TRUE(f.Read(fixture(dir, QStringLiteral("wmav2-44k-stereo.wma"))));
    EXPECT_EQ(f.Artist, QStringLiteral("Artist"));
    EXPECT_EQ(f.Album, QStringLiteral("Album"));
    EXPECT_EQ(f.AlbumArtist, QStringLiteral("Album Artist"));
    EXPECT_EQ(f.Year, QStringLiteral("2003"));
    EXPECT_EQ(f.Genre, QStringLiteral("Jazz"));
    EXPECT_EQ(f.Comment, QStringLiteral("Comment"));
    EXPECT_EQ(f.Track, QStringLiteral("03"));
    EXPECT_EQ(f.Disc, QStringLiteral("01")); // from WM/PartOfSet "1/2"
    TTAGRec rec;
    // The record is cleared before ToRecord fills it. Channelmode is 2 for this stereo fixture,
    // and 1 for mono in the command-line test.
    ClearTagRec(rec);
    f.ToRecord(rec);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("vWma"));
    EXPECT_EQ(rec.Channelmode, 2);
    // HasComment stays false even though the file's Comment is "Comment".
    EXPECT_FALSE(rec.HasComment);
}

// Values we write are read back by TagLib on its own, every Unicode
// character kept, and the decoded audio stays the same.
TEST(WmaWrite, FieldsReadBackByTagLib) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("wmav2-44k-stereo.wma"));
    const QByteArray pcm = pcmHash(path);
    ASSERT_FALSE(pcm.isEmpty());
    TWMAfile before;
    ASSERT_TRUE(before.Read(path));
    TTAGRec rec;
    ClearTagRec(rec);
    before.ToRecord(rec);
    // Leading and trailing spaces are trimmed on writing, as the readback shows. U+1D11E lies
    // outside the Basic Multilingual Plane.
    rec.Title = QStringLiteral("  Ωmega 東京 \U0001D11E  ");
    rec.Artist = QStringLiteral("Ärtist 😀");
    rec.Album = QStringLiteral("Альбом");
    rec.AlbumArtist = QStringLiteral("Ŋ Band");
    rec.Comment = QStringLiteral("comment ✓");
    rec.Group = QStringLiteral("Grüppe");
    rec.Mood = QStringLiteral("calm ☾");
    rec.Occasion = QStringLiteral("party");
    rec.Track = QStringLiteral("07");
    rec.Tracks = QStringLiteral("15");
    rec.Disc = QStringLiteral("02");
    rec.Discs = QStringLiteral("03");
    // Rating 3 and album rating 4 are stored together as UserRating "3/4". Gains in hundredths
    // give "-6.50 dB" and "1.20 dB".
    rec.Rating = 3;
    rec.AlbumRating = 4;
    rec.Tempo = 128;
    rec.Played = 9;
    rec.TrackGain = -650;
    rec.AlbumGain = 120;
    rec.TrackPeak = QStringLiteral("0.912345");
    rec.AlbumPeak = QStringLiteral("0.998");
    TWMAfile w;
    ASSERT_TRUE(w.Write(path, rec));
    // Exactly one file remains in the folder, so the write leaves no extra file next to the track.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    {
        TagLib::ASF::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(q(f.tag()->title()), QStringLiteral("Ωmega 東京 \U0001D11E"));
        EXPECT_EQ(q(f.tag()->artist()), QStringLiteral("Ärtist 😀"));
        EXPECT_EQ(q(f.tag()->comment()), QStringLiteral("comment ✓"));
        EXPECT_EQ(q(f.tag()->copyright()), QStringLiteral("Copyright")); // kept
        const struct {
            const char* name;
            const char* value;
        } expect[] = {{"WM/AlbumTitle", "Альбом"},   {"WM/AlbumArtist", "Ŋ Band"},
                      {"WM/ContentGroupDescription", "Grüppe"}, {"WM/Mood", "calm ☾"},
                      {"WM/Category", "party"},    {"WM/TrackNumber", "07"},
                      {"WM/TotalTracks", "15"},    {"WM/DiscNumber", "02"},
                      {"WM/PartOfSet", "02"},      {"WM/TotalDiscs", "03"},
                      {"UserRating", "3/4"},       {"WM/BeatsPerMinute", "128"},
                      {"WM/UserPlayCount", "9"},   {"WM/TRACKGAIN", "-6.50 dB"},
                      {"WM/ALBUMGAIN", "1.20 dB"}, {"WM/TRACKPEAK", "0.912345"},
                      {"WM/ALBUMPEAK", "0.998"},   {"WM/Composer", "Composer"},
                      {"WM/Genre", "Jazz"},        {"WM/Year", "2003"},
                      {"WM/Compilation", "False"}};
        // Composer, genre and year were not set in rec; they come from the file through ToRecord
        // and must survive the write.
        for (const auto& e : expect)
            EXPECT_EQ(attrText(f, e.name), QString::fromUtf8(e.value)) << e.name;
        EXPECT_EQ(f.audioProperties()->sampleRate(), 44100);
    }
    // The audio decoded after the write must hash the same as before it.
    EXPECT_EQ(pcmHash(path), pcm);
    TWMAfile back;
    ASSERT_TRUE(back.Read(path));
    EXPECT_EQ(back.Title, QStringLiteral("Ωmega 東京 \U0001D11E"));
    EXPECT_EQ(back.Rating, 3);
    EXPECT_EQ(back.AlbumRating, 4);
    EXPECT_EQ(back.Tempo, 128);
    EXPECT_EQ(back.PlayCount, 9);
    EXPECT_EQ(back.TrackGain, -650);
    EXPECT_EQ(back.AlbumGain, 120);
    EXPECT_EQ(back.Tracks, QStringLiteral("15"));
    EXPECT_EQ(back.Discs, QStringLiteral("03"));

    // Saved again with tempo, play count and ratings 0: the attributes the
    // first save added with values go; "0" values on a file that has them
    // delete them.
    TTAGRec again = rec;
    // The same writer saves again. TrackGain 9999 removes the gain, and WM/Compilation, which the
    // first save wrote as False, must be gone as well.
    again.Tempo = 0;
    again.Played = 0;
    again.Rating = 0;
    again.AlbumRating = 0;
    again.TrackGain = 9999;
    ASSERT_TRUE(w.Write(path, again));
    TagLib::ASF::File f(QFile::encodeName(path).constData());
    EXPECT_EQ(attrText(f, "WM/BeatsPerMinute"), QStringLiteral("<absent>"));
    EXPECT_EQ(attrText(f, "WM/UserPlayCount"), QStringLiteral("<absent>"));
    EXPECT_EQ(attrText(f, "UserRating"), QStringLiteral("<absent>"));
    EXPECT_EQ(attrText(f, "WM/TRACKGAIN"), QStringLiteral("<absent>"));
    EXPECT_EQ(attrText(f, "WM/Compilation"), QStringLiteral("<absent>"));
}

// Attributes stored with other cases or as numbers by other programs are
// found and replaced, not doubled.
TEST(WmaWrite, ExistingAttributesOfOtherCaseAndType) {
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("wmav2-48k-mono.wma"));
    // Stores the track number as a DWORD, the album gain under the mixed-case name WM/AlbumGain,
    // and lyrics, as another program might.
    setAttributes(path, {{QStringLiteral("WM/TrackNumber"), TagLib::ASF::Attribute(5u)},
                         {QStringLiteral("WM/AlbumGain"), TagLib::ASF::Attribute(t(QStringLiteral("-2.00 dB")))},
                         {QStringLiteral("WM/Lyrics"), TagLib::ASF::Attribute(t(QStringLiteral("la la")))}});
    TWMAfile r;
    ASSERT_TRUE(r.Read(path));
    EXPECT_EQ(r.Track, QStringLiteral("05"));
    EXPECT_EQ(r.AlbumGain, -200);
    TTAGRec rec;
    ClearTagRec(rec);
    r.ToRecord(rec);
    EXPECT_TRUE(rec.Lyrics.isEmpty()); // lyrics are not carried into the record
    rec.Track = QStringLiteral("06");
    // A fresh TWMAfile writes the record. The two spellings of WM/TrackNumber must add up to one
    // attribute, so the number was replaced rather than added a second time as text.
    ASSERT_TRUE(TWMAfile().Write(path, rec));
    TagLib::ASF::File f(QFile::encodeName(path).constData());
    EXPECT_EQ(attrText(f, "WM/TrackNumber"), QStringLiteral("06"));
    EXPECT_EQ(f.tag()->attribute("WM/TrackNumber").size() + f.tag()->attribute("WM/TRACKNUMBER").size(), 1u);
    // attrText matches without case, so this finds the mixed-case WM/AlbumGain, which the save
    // left at -2.00 dB.
    EXPECT_EQ(attrText(f, "WM/ALBUMGAIN"), QStringLiteral("-2.00 dB"));
    EXPECT_EQ(attrText(f, "WM/Lyrics"), QStringLiteral("la la")); // kept as read
}

// Broken files: reads return with what they could read, writes fail and
// leave the file as it was.
TEST(WmaBroken, ReadsReturnAndWritesLeaveFileAlone) {
    QTemporaryDir dir;
    const QByteArray good = readAll(fixturesDir() + QStringLiteral("asf/wmav2-44k-stereo.wma"));
    const QByteArray spoGuid = QByteArray::fromHex("9107DCB7B7A9CF118EE600C00C205365");
    QByteArray noSpo = good;
    noSpo.replace(noSpo.indexOf(spoGuid), 16, QByteArray(16, '\x01'));
    const struct {
        const char* name;
        QByteArray bytes;
        bool opened;
        int channels;
    } cases[] = {
        {"empty", QByteArray(), false, 0},
        {"garbage", QByteArray(4096, '\x7E'), false, 0},
        {"header-only", good.left(30), true, 0},
        {"half", good.left(good.size() / 2), true, 2}, // the header lies in the first half
        {"no-stream-properties", noSpo, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so the final count shows that no write left an extra
        // file.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wma"));
        ASSERT_TRUE(writeAll(path, c.bytes));
        TWMAfile f;
        // Read fails only for bytes with no ASF header at all. The header cut at 30 bytes still
        // opens, with no channels.
        EXPECT_EQ(f.Read(path), c.opened);
        EXPECT_EQ(f.Channels, c.channels);
        EXPECT_EQ(f.Opened, c.opened);
        if (c.channels == 0) {
            EXPECT_EQ(f.Samplerate, 0);
        }
        TWMAfile fromBytes;
        // Reading the same bytes from memory must return as well; its result is not checked.
        fromBytes.ReadFromBytes(c.bytes);
        TTAGRec rec;
        ClearTagRec(rec);
        rec.Title = QStringLiteral("new");
        // A write may succeed on some broken files. Only a failed write must leave the bytes
        // exactly as they were.
        if (!TWMAfile().Write(path, rec)) {
            EXPECT_EQ(readAll(path), c.bytes);
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), std::size(cases));
}

// A header TagLib refuses (no stream properties) still yields the tags our
// own header reader finds, in every object that holds them, while a write
// is refused and leaves the file as it was. Damaged copies of that header
// return cleanly.
TEST(WmaBroken, TagsOfHeaderWithoutStreamPropertiesAreRead) {
    QTemporaryDir dir;
    const QByteArray good = readAll(fixturesDir() + QStringLiteral("asf/wmav2-44k-stereo.wma"));
    QByteArray noSpo = good;
    noSpo.replace(noSpo.indexOf(QByteArray::fromHex("9107DCB7B7A9CF118EE600C00C205365")), 16, QByteArray(16, '\x01'));
    const QString path = dir.filePath(QStringLiteral("no-spo.wma"));
    ASSERT_TRUE(writeAll(path, noSpo));

    TWMAfile f;
    ASSERT_TRUE(f.Read(path));
    EXPECT_TRUE(f.TagsRead);
    // Channels 0 with the tags read shows that the tag values come from the header objects alone.
    EXPECT_EQ(f.Channels, 0);
    EXPECT_EQ(f.Title, QStringLiteral("Tone \u00C4")); // content description
    EXPECT_EQ(f.Artist, QStringLiteral("Artist"));
    EXPECT_EQ(f.Album, QStringLiteral("Album"));           // extended content
    EXPECT_EQ(f.AlbumArtist, QStringLiteral("Album Artist"));
    EXPECT_EQ(f.Year, QStringLiteral("2003"));
    EXPECT_EQ(f.Track, QStringLiteral("03"));
    EXPECT_EQ(f.Disc, QStringLiteral("01"));

    TWMAfile fromBytes;
    ASSERT_TRUE(fromBytes.ReadFromBytes(noSpo));
    EXPECT_EQ(fromBytes.Album, QStringLiteral("Album"));

    TTAGRec rec;
    ClearTagRec(rec);
    rec.Title = QStringLiteral("new");
    // The write is refused, and the file must still hold exactly the damaged input.
    EXPECT_FALSE(TWMAfile().Write(path, rec));
    EXPECT_EQ(readAll(path), noSpo);

    // Every cut of the header and a few overwritten size fields read
    // without harm.
    const qsizetype headerEnd = std::min<qsizetype>(noSpo.size(), 6000);
    for (qsizetype cut = 0; cut < headerEnd; cut += 97) {
        TWMAfile part;
        part.ReadFromBytes(noSpo.left(cut));
    }
    for (qsizetype at = 30; at + 8 < headerEnd; at += 211) {
        QByteArray bad = noSpo;
        bad.replace(at, 8, QByteArray::fromHex("FFFFFFFFFFFFFF7F"));
        TWMAfile part;
        part.ReadFromBytes(bad);
    }
}

TEST(WmaDispatch, CommandLineWriteReadDump) {
    const QString cli = binDir() + QStringLiteral("korvalune-cli");
    // Skips when the command-line tool was not built. The --data-dir argument keeps the tool's
    // data inside the temporary folder.
    if (!QFile::exists(cli))
        GTEST_SKIP() << "korvalune-cli not built";
    QTemporaryDir dir;
    const QString path = fixture(dir, QStringLiteral("wmav2-48k-mono.wma"));
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(cli, QStringList{QStringLiteral("--data-dir"), dir.path()} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    };
    // Writes a title with an emoji, an occasion and a rating, then reads the tags back. read
    // prints a JSON array whose first object is the record. dump prints an object whose asf
    // section lists the attributes, where the occasion shows up as WM/Category.
    run({QStringLiteral("tags"), QStringLiteral("write"), path, QStringLiteral("--set"), QStringLiteral("Title=Héllo 😀"),
         QStringLiteral("--set"), QStringLiteral("Occasion=Feier"), QStringLiteral("--set"), QStringLiteral("Rating=3")});
    const QJsonObject r = run({QStringLiteral("tags"), QStringLiteral("read"), path}).array().at(0).toObject();
    EXPECT_EQ(r.value(QStringLiteral("TagVersion")).toString(), QStringLiteral("vWma"));
    EXPECT_EQ(r.value(QStringLiteral("Title")).toString(), QStringLiteral("Héllo 😀"));
    EXPECT_EQ(r.value(QStringLiteral("Occasion")).toString(), QStringLiteral("Feier"));
    EXPECT_EQ(r.value(QStringLiteral("Rating")).toInt(), 3);
    EXPECT_EQ(r.value(QStringLiteral("Samplerate")).toInt(), 48000);
    EXPECT_EQ(r.value(QStringLiteral("Channelmode")).toInt(), 1);
    const QJsonObject asf = run({QStringLiteral("tags"), QStringLiteral("dump"), path}).object().value(
        QStringLiteral("asf")).toObject();
    EXPECT_TRUE(asf.value(QStringLiteral("streamProperties")).toBool());
    QStringList names;
    for (const QJsonValue& v : asf.value(QStringLiteral("attributes")).toArray())
        names << v.toObject().value(QStringLiteral("name")).toString();
    EXPECT_TRUE(names.contains(QStringLiteral("Title")));
    EXPECT_TRUE(names.contains(QStringLiteral("UserRating")));
    EXPECT_TRUE(names.contains(QStringLiteral("WM/Category")));
}

// A track number stored with its total ("6/15", as ffmpeg and other
// programs write it, with no WM/TotalTracks) reads as track and total, and a
// save keeps the total in the track number: unchanged when neither changed,
// the new values when one did. A file without the total keeps its form.
TEST(WmaTrackTotal, TotalInTheTrackNumberSurvivesSaves) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    QProcess ff;
    // Makes a 0.3 s 440 Hz tone as WAV, which is then encoded to WMA. The test is skipped when
    // ffmpeg is missing or fails.
    ff.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=22050:duration=0.3", "-c:a", "pcm_s16le", wav});
    if (!ff.waitForStarted(10000) || !ff.waitForFinished(60000) || ff.exitCode() != 0)
        GTEST_SKIP() << "ffmpeg is not available";

    struct Case {
        const char* name;
        const char* stored;       // WM/TrackNumber as ffmpeg writes it
        const char* track;        // set before the save (nullptr: as read)
        const char* tracks;
        const char* readTrack;    // as read before the save
        const char* readTracks;
        const char* written;      // WM/TrackNumber after the save ("<absent>": none)
        const char* writtenTotal; // WM/TotalTracks after the save
    };
    // With neither value changed, "6/15" stays exactly as stored. A change rewrites it padded,
    // with the total, as in "07/15". Clearing the total leaves only the track. Clearing the track
    // removes WM/TrackNumber and moves the total to WM/TotalTracks.
    const Case cases[] = {
        {"unchanged", "6/15", nullptr, nullptr, "06", "15", "6/15", "<absent>"},
        {"new track", "6/15", "07", nullptr, "06", "15", "07/15", "<absent>"},
        {"new total", "6/15", nullptr, "16", "06", "15", "06/16", "<absent>"},
        {"total cleared", "6/15", nullptr, "", "06", "15", "06", "<absent>"},
        {"track cleared", "6/15", "", nullptr, "06", "15", "<absent>", "15"},
        {"no total", "3", "04", nullptr, "03", "", "04", "<absent>"},
    };
    // One encoded file (and its decoded audio) for each stored track number.
    QHash<QString, QPair<QString, QByteArray>> encoded;
    // Encodes one WMA per distinct stored value and checks that ffmpeg stored it as given. The
    // decoded audio hash is kept for comparison after each save.
    for (const Case& c : cases) {
        const QString stored = QLatin1String(c.stored);
        if (encoded.contains(stored))
            continue;
        const QString out = dir.filePath(QStringLiteral("encoded-%1.wma").arg(encoded.size()));
        QProcess enc;
        enc.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a", "wmav2",
                                             "-b:a", "32k", "-metadata", QStringLiteral("track=") + stored,
                                             "-metadata", "title=Tone", out});
        ASSERT_TRUE(enc.waitForFinished(60000));
        ASSERT_EQ(enc.exitCode(), 0);
        TagLib::ASF::File f(QFile::encodeName(out).constData());
        ASSERT_EQ(attrText(f, "WM/TrackNumber"), stored);
        encoded.insert(stored, {out, pcmHash(out)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of its encoded file under the same name.
        const QString path = dir.filePath(QStringLiteral("track.wma"));
        QFile::remove(path);
        const auto& [source, pcm] = encoded.value(QLatin1String(c.stored));
        ASSERT_TRUE(QFile::copy(source, path));

        TKRVLTag t;
        // Resolve is given a function that returns each name unchanged.
        t.Resolve = [](const QString& n) { return n; };
        TTAGRec rec = t.SetFileName(path);
        EXPECT_EQ(rec.Track, QLatin1String(c.readTrack));
        EXPECT_EQ(rec.Tracks, QLatin1String(c.readTracks));
        rec.Title = QStringLiteral("Saved");
        if (c.track)
            rec.Track = QLatin1String(c.track);
        if (c.tracks)
            rec.Tracks = QLatin1String(c.tracks);
        t.WriteTags(rec);
        // The failure message joins the write errors.
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(',').toStdString();

        TagLib::ASF::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(attrText(f, "WM/TrackNumber"), QLatin1String(c.written));
        EXPECT_EQ(attrText(f, "WM/TotalTracks"), QLatin1String(c.writtenTotal));
        // TagLib's track is the part before the slash. It is 0 when the attribute is absent, just
        // as "<absent>" converts to 0.
        EXPECT_EQ(f.tag()->track(), QString::fromLatin1(c.written).section(u'/', 0, 0).toUInt());
        EXPECT_EQ(q(f.tag()->title()), QStringLiteral("Saved"));
        EXPECT_EQ(pcmHash(path), pcm);

        const TTAGRec back = t.SetFileName(path);
        // Reading back gives the values that were set, or the values read before when a case set
        // none.
        EXPECT_EQ(back.Track, c.track ? QLatin1String(c.track) : QLatin1String(c.readTrack));
        EXPECT_EQ(back.Tracks, c.tracks ? QLatin1String(c.tracks) : QLatin1String(c.readTracks));
    }
}
