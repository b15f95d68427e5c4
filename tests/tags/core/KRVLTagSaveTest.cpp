// What one save of TKRVLTag keeps and that it is all or nothing: a tag kind
// the switches remove hands what the record does not hold to the tag that
// stays; Musepack, WavPack and Monkey's Audio files carry APEv2 (and ID3v1)
// only; a save whose writer fails leaves the file byte for byte as it was.
// Other readers (TagLib, and mutagen where python3 has it) check the files.
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/ape/APETag.h"

#include "TagTestUtil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Converts through the wide-string form, so non-Latin text such as "Label Ω" compares intact with
// QString values.
QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// Encodes a real 8×8 red JPEG in memory at quality 90, so picture round trips compare actual image
// bytes. The caller checks the JPEG start marker.
QByteArray smallJpeg() {
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 90);
    return bytes;
}

// Hex SHA-256, the same form as Python's hexdigest, so it can be compared with the "sha:" values
// the mutagen script prints.
QByteArray sha(const QByteArray& b) {
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}

// Makes Resolve return its input unchanged, so the values read back are exactly the ones each test
// set.
void plain(TKRVLTag& t) {
    t.Resolve = [](const QString& s) { return s; };
}

// ---- An ID3v2.3 tag built here, independently of the writer under test.

QByteArray be32(quint32 v) {
    // Most significant byte first. For example, 300 gives 00 00 01 2C. ID3v2.3 frame sizes are
    // plain big-endian, unlike the syncsafe tag size in id3v23.
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b += char((v >> (8 * i)) & 0xFF);
    return b;
}

QByteArray frame(const char* id, const QByteArray& body) {
    // The header is the four-character ID, the body size from be32 and two zero flag bytes. The
    // size counts the body only, not these 10 header bytes.
    return QByteArray(id) + be32(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray text(const char* id, const QByteArray& latin1) {
    // A leading encoding byte of 0 selects Latin-1, so the argument must already be Latin-1 bytes.
    return frame(id, QByteArray(1, '\0') + latin1);
}

QByteArray txxx(const QByteArray& desc, const QByteArray& value) {
    // The body is the encoding byte 0, the description, a NUL separator and then the value.
    return frame("TXXX", QByteArray(1, '\0') + desc + '\0' + value);
}

QByteArray id3v23(const QList<QByteArray>& frames) {
    // The frames are followed by 64 zero bytes of padding, which a reader takes as the end of the
    // frames.
    QByteArray body = frames.join() + QByteArray(64, '\0');
    // Header prefix: "ID3", major version 3, revision 0 and no flags. The four size bytes follow.
    QByteArray h("ID3\x03\x00\x00", 6);
    const quint32 n = quint32(body.size());
    // The body size is stored syncsafe, 7 bits per byte with the top bit clear. For example, 200
    // gives 00 00 01 48.
    for (int shift : {21, 14, 7, 0})
        h += char((n >> shift) & 0x7F);
    return h + body;
}

// ---- mutagen, when python3 has it: the file's kind, and its tags as
// "key" → text ("sha:" and a hash for pictures).

struct Mutagen {
    // Stays false when the interpreter cannot run, exits non-zero, times out or lacks mutagen; the
    // tests then skip their mutagen checks.
    bool available = false;
    // The Python class name of the parsed file, or "error: " plus the message when parsing threw.
    QString kind;
    QJsonObject tags;
    double length = 0;
};

Mutagen mutagen(const QString& path) {
    // The script flattens each tag to one string. All APIC frames share one "APIC" key holding a
    // hash. UFID data is decoded as Latin-1. Values of kind 1 are hashed after their first NUL, so
    // a name prefix like the APE cover's "cover.jpg\0" is skipped. Lists keep only their first
    // element.
    static const char* const script = R"PY(
import sys, json, hashlib
try:
    import mutagen
except ImportError:
    print(json.dumps({"available": False})); sys.exit(0)
out = {"available": True, "kind": "", "tags": {}, "length": 0}
try:
    f = mutagen.File(sys.argv[1])
except Exception as e:
    f = None
    out["kind"] = "error: " + str(e)
if f is not None:
    out["kind"] = type(f).__name__
    out["length"] = getattr(f.info, "length", 0) or 0
    if f.tags is not None:
        for k, v in f.tags.items():
            k = str(k)
            if k.startswith("APIC"):
                out["tags"]["APIC"] = "sha:" + hashlib.sha256(v.data).hexdigest()
            elif k.startswith("UFID"):
                out["tags"][k] = v.data.decode("latin-1")
            elif hasattr(v, "kind") and v.kind == 1:
                data = bytes(v)
                out["tags"][k] = "sha:" + hashlib.sha256(data[data.find(b"\0") + 1:]).hexdigest()
            elif isinstance(v, list):
                out["tags"][k] = str(v[0])
            elif hasattr(v, "text"):
                out["tags"][k] = str(v.text[0])
            else:
                out["tags"][k] = str(v)
print(json.dumps(out))
)PY";
    Mutagen m;
    QProcess p;
    // The PYTHON environment variable chooses the interpreter, with /usr/bin/python3 used when it
    // is unset.
    const QString python = qEnvironmentVariable("PYTHON", QStringLiteral("/usr/bin/python3"));
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // Waits up to 60 seconds. On timeout or a non-zero exit, the default value with available
    // false is returned.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return m;
    // Output that is not valid JSON gives an empty object, which also leaves available false.
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    m.available = o.value(QStringLiteral("available")).toBool();
    m.kind = o.value(QStringLiteral("kind")).toString();
    m.tags = o.value(QStringLiteral("tags")).toObject();
    m.length = o.value(QStringLiteral("length")).toDouble();
    return m;
}

// A tag value by key, the key compared without regard to case.
QString tagOf(const Mutagen& m, const QString& key) {
    // A linear scan in which the first case-insensitive match wins. An absent key yields an empty
    // string, which never equals the non-empty values the tests expect.
    for (auto it = m.tags.begin(); it != m.tags.end(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return {};
}

QString propertyOf(const TagLib::PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    // An absent key and a key with an empty value list both give an empty string. Otherwise only
    // the first value is returned, so duplicates are checked separately through the list size.
    return it == map.end() || it->second.isEmpty() ? QString() : q(it->second.front());
}

// Written into the source tags and expected unchanged in every reader. The track id also travels
// as UFID frame data and the album id as a TXXX frame.
const QString kAlbumId = QStringLiteral("9e8d7c6b-0000-4000-8000-1234567890ab");
const QString kTrackId = QStringLiteral("0a1b2c3d-0000-4000-8000-ba0987654321");

} // namespace

// An MP3 whose APEv2 tag the default switches remove: its items the record
// does not hold go into the ID3v2 tag that stays, where another tagger
// would look for them; a value the ID3v2 tag holds already stays.
TEST(KRVLTagSave, RemovedApeTagGoesIntoTheId3v2Tag) {
    struct Case {
        const char* name;
        bool id3v2First; // the record comes from an ID3v2 tag that lacks the gains
        bool view;       // through the shared view, or writer by writer
    };
    // "ape only" reads the record from the APE tag. The other two cases prepend an ID3v2 tag and
    // differ in whether they write through the view or writer by writer.
    const Case cases[] = {{"ape only", false, true}, {"ape and id3v2", true, true}, {"by name", true, false}};
    const QByteArray jpeg = smallJpeg();
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = tagFixture(dir, QStringLiteral("sine-vbr.mp3"));
        if (c.id3v2First) {
            const QByteArray v2 = id3v23({text("TIT2", "From ID3v2"),
                                          txxx("MusicBrainz Album Id", "kept-id3v2-value")});
            // Puts the hand-built ID3v2 tag in front of the audio before the APE tag is added.
            writeAll(path, v2 + readAll(path));
        }
        // Hashed before the APE tag is written, so the later comparison shows that neither tag
        // change touched the audio.
        const QByteArray audio = audioHash(path);
        TAPETag ape;
        ape.SetTitle(QStringLiteral("From APE"));
        ape.SetItem(QStringLiteral("Composer"), QStringLiteral("J. S. Bach"));
        ape.SetItem(QStringLiteral("MUSICBRAINZ_ALBUMID"), kAlbumId);
        ape.SetItem(QStringLiteral("MUSICBRAINZ_TRACKID"), kTrackId);
        ape.SetItem(QStringLiteral("Label"), QStringLiteral("Label Ω"));
        ape.SetItem(QStringLiteral("Custom Thing"), QStringLiteral("custom value"));
        // Hundredths of a dB: -750 reads back as "-7.50 dB" in the ID3v2 tag.
        ape.SetTrackGain(-750);
        ape.SetTrackPeak(QStringLiteral("0.950000"));
        // Item body: the file name, a NUL, then the image. The ID3v2 picture must end up holding
        // only the image.
        ape.SetBinaryItem(QStringLiteral("Cover Art (Front)"), QByteArray("cover.jpg") + '\0' + jpeg);
        ASSERT_TRUE(ape.WriteTag(path));

        TKRVLTag t;
        plain(t);
        t.UseFileBlocks = c.view;
        TTAGRec rec = t.SetFileName(path);
        // The record comes from the ID3v2 tag when the file has one, and from the APE tag
        // otherwise.
        EXPECT_EQ(rec.TagVersion, c.id3v2First ? QStringLiteral("v2.3") : QStringLiteral("vApe"));
        rec.Artist = QStringLiteral("Artist");
        // Only Artist changes. Every other value the ID3v2 tag gains must come from the APE tag
        // being removed.
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        EXPECT_EQ(audioHash(path), audio);
        TAPETag gone;
        gone.ReadTag(path);
        EXPECT_FALSE(gone.Exists());
        // The gains stay in the record even in the cases whose record came from an ID3v2 tag
        // without them.
        EXPECT_EQ(t.Record().TrackGain, -750);
        EXPECT_EQ(t.Record().TrackPeak, QStringLiteral("0.950000"));

        // Where the ID3v2 tag already held an album id, its value stays rather than the APE one.
        const QString albumId = c.id3v2First ? QStringLiteral("kept-id3v2-value") : kAlbumId;
        {
            TagLib::MPEG::File f(QFile::encodeName(path).constData());
            ASSERT_NE(f.ID3v2Tag(), nullptr);
            const TagLib::PropertyMap p = f.ID3v2Tag()->properties();
            EXPECT_EQ(propertyOf(p, "COMPOSER"), QStringLiteral("J. S. Bach"));
            EXPECT_EQ(propertyOf(p, "MUSICBRAINZ_ALBUMID"), albumId);
            EXPECT_EQ(propertyOf(p, "MUSICBRAINZ_TRACKID"), kTrackId);
            EXPECT_EQ(propertyOf(p, "LABEL"), QStringLiteral("Label Ω"));
            EXPECT_EQ(propertyOf(p, "CUSTOM THING"), QStringLiteral("custom value"));
            EXPECT_EQ(propertyOf(p, "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-7.50 dB"));
            const auto pictures = f.ID3v2Tag()->frameListMap()["APIC"];
            // Exactly one picture frame: the cover is carried once, as a front cover with a JPEG
            // MIME type.
            ASSERT_EQ(pictures.size(), 1u);
            const auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
            ASSERT_NE(pic, nullptr);
            EXPECT_EQ(QByteArray(pic->picture().data(), int(pic->picture().size())), jpeg);
            EXPECT_EQ(pic->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            EXPECT_EQ(q(pic->mimeType()), QStringLiteral("image/jpeg"));
        }
        const Mutagen m = mutagen(path);
        // Without mutagen, the rest of this case is skipped rather than failed.
        if (!m.available)
            continue;
        EXPECT_EQ(m.kind, QStringLiteral("MP3"));
        EXPECT_EQ(tagOf(m, QStringLiteral("TCOM")), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(tagOf(m, QStringLiteral("TXXX:MusicBrainz Album Id")), albumId);
        // The track id is found as a UFID frame owned by the MusicBrainz URL, not as a TXXX frame
        // like the album id.
        EXPECT_EQ(tagOf(m, QStringLiteral("UFID:http://musicbrainz.org")), kTrackId);
        EXPECT_EQ(tagOf(m, QStringLiteral("TPUB")), QStringLiteral("Label Ω"));
        EXPECT_EQ(tagOf(m, QStringLiteral("TXXX:Custom Thing")), QStringLiteral("custom value"));
        EXPECT_EQ(tagOf(m, QStringLiteral("TXXX:replaygain_track_gain")), QStringLiteral("-7.50 dB"));
        EXPECT_EQ(tagOf(m, QStringLiteral("APIC")), QStringLiteral("sha:") + QString::fromLatin1(sha(jpeg)));
    }
}

// FLAC and Ogg files whose ID3v2 tag the default switches remove: its
// frames the record does not hold become Vorbis comments of the same
// meaning; a comment the file holds already keeps its value.
TEST(KRVLTagSave, RemovedId3v2TagGoesIntoTheVorbisComments) {
    struct Case {
        const char* fixture;
        const char* as;
        std::int32_t gain; // the FLAC file has a gain of its own, which stays
    };
    // The Ogg file has no gain of its own, so its -320 comes from the removed tag's "-3.20 dB"
    // (-3.20 × 100).
    const Case cases[] = {{"vorbis/tone.flac", "a.flac", -100}, {"vorbis/tone.ogg", "a.ogg", -320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(c.as));
        // Read raw rather than copied, so the ID3v2 tag can be prepended in a single write.
        const QByteArray original = readAll(fixturesDir() + QString::fromLatin1(c.fixture));
        ASSERT_FALSE(original.isEmpty());
        const QByteArray v2 = id3v23({text("TIT2", "Old title"), text("TCOM", "J. S. Bach"),
                                      txxx("MusicBrainz Album Id", kAlbumId.toLatin1()),
                                      txxx("replaygain_track_gain", "-3.20 dB"),
                                      txxx("Custom Thing", "custom value"),
                                      frame("UFID", QByteArray("http://musicbrainz.org") + '\0' + kTrackId.toLatin1())});
        writeAll(path, v2 + original);

        TKRVLTag t;
        plain(t);
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("New title");
        // Only the title changes. Composer, ids, custom text and gain must all arrive from the
        // ID3v2 tag being removed.
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        // The ID3v2 tag is gone from the front of the file.
        EXPECT_FALSE(readAll(path).startsWith("ID3"));
        EXPECT_EQ(t.Record().Title, QStringLiteral("New title"));
        // For FLAC the file's own -100 stays over the ID3v2 value. For Ogg the gain comes from the
        // TXXX frame.
        EXPECT_EQ(t.Record().TrackGain, c.gain);

        TagLib::PropertyMap p;
        if (QByteArray(c.as).endsWith("flac")) {
            TagLib::FLAC::File f(QFile::encodeName(path).constData());
            ASSERT_TRUE(f.isValid());
            p = f.properties();
        } else {
            TagLib::Ogg::Vorbis::File f(QFile::encodeName(path).constData());
            ASSERT_TRUE(f.isValid());
            p = f.properties();
        }
        EXPECT_EQ(propertyOf(p, "TITLE"), QStringLiteral("New title"));
        EXPECT_EQ(propertyOf(p, "COMPOSER"), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(propertyOf(p, "MUSICBRAINZ_ALBUMID"), kAlbumId);
        EXPECT_EQ(propertyOf(p, "MUSICBRAINZ_TRACKID"), kTrackId);
        EXPECT_EQ(propertyOf(p, "CUSTOM THING"), QStringLiteral("custom value"));
        EXPECT_EQ(propertyOf(p, "REPLAYGAIN_TRACK_GAIN"), FormatGain(c.gain));
        // One composer value, not the removed tag's value added next to an existing one.
        EXPECT_EQ(p["COMPOSER"].size(), 1u);

        // Saved again: nothing doubles.
        t.WriteTags(t.Record());
        ASSERT_TRUE(t.LastWriteOk());
        {
            // FileRef picks the class from the file, so one path checks both FLAC and Ogg.
            TagLib::FileRef again(QFile::encodeName(path).constData());
            ASSERT_FALSE(again.isNull());
            const TagLib::PropertyMap p2 = again.file()->properties();
            for (const char* key : {"COMPOSER", "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_TRACKID", "CUSTOM THING"})
                EXPECT_EQ(p2[key].size(), 1u) << key;
        }

        const Mutagen m = mutagen(path);
        if (!m.available)
            continue;
        EXPECT_EQ(tagOf(m, QStringLiteral("composer")), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(tagOf(m, QStringLiteral("musicbrainz_albumid")), kAlbumId);
        EXPECT_EQ(tagOf(m, QStringLiteral("musicbrainz_trackid")), kTrackId);
    }
}

// A comment of the same name the file holds already is the one that stays.
TEST(KRVLTagSave, ACommentTheFileHoldsWinsOverTheRemovedTag) {
    QTemporaryDir dir;
    const QString path = copyFixture(dir, QStringLiteral("vorbis/tone.flac"));
    {
        TagLib::FLAC::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        // The composer is placed in the Vorbis comments first, and the ID3v2 tag prepended next
        // holds a different one.
        f.xiphComment(true)->addField("COMPOSER", "In the comments");
        ASSERT_TRUE(f.save());
    }
    // The TPE3 value has no comment in the file yet, so it must arrive as CONDUCTOR.
    writeAll(path, id3v23({text("TCOM", "In ID3v2"), text("TPE3", "Conductor")}) + readAll(path));
    TKRVLTag t;
    plain(t);
    TTAGRec rec = t.SetFileName(path);
    // Saved unchanged, so every difference afterwards comes from removing the ID3v2 tag.
    t.WriteTags(rec);
    ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
    TagLib::FLAC::File f(QFile::encodeName(path).constData());
    const TagLib::PropertyMap p = f.properties();
    ASSERT_EQ(p["COMPOSER"].size(), 1u);
    EXPECT_EQ(propertyOf(p, "COMPOSER"), QStringLiteral("In the comments"));
    EXPECT_EQ(propertyOf(p, "CONDUCTOR"), QStringLiteral("Conductor"));
    EXPECT_FALSE(f.hasID3v2Tag());
}

// Musepack, WavPack and Monkey's Audio files get APEv2 (plus ID3v1 where
// the switches ask) whatever the switches say for ID3v2; an ID3v2 tag an
// older version wrote goes, its values carried into the APEv2 tag. TagLib
// and mutagen then find the stream and the values.
TEST(KRVLTagSave, ApeFormatsGetApeOnlyWhateverTheSwitches) {
    enum class Format { Mpc, WavPack, Monkey };
    struct Case {
        const char* fixture;
        const char* as;
        Format format;
        const char* mutagenKind;
    };
    // Each format is paired with the class name mutagen reports for it.
    const Case files[] = {{"audio/tone.mpc", "a.mpc", Format::Mpc, "Musepack"},
                          {"audio/tone.wv", "a.wv", Format::WavPack, "WavPack"},
                          {"streams/ape-new-3990.ape", "a.ape", Format::Monkey, "MonkeysAudio"}};
    struct Switches {
        const char* text;
        bool mpcV1; // Musepack: the MPEG-family ID3v1 switch
        bool apeV1; // Monkey's Audio: its own ID3v1 switch
    };
    // The booleans give, for each switch string, whether ID3v1 is expected on Musepack and on
    // Monkey's Audio.
    const Switches switchSets[] = {{TKRVLTag::DefaultTagVersions, true, false},
                                   {"0100-0000-00001000", false, false},
                                   {"1111-1111-11111111", true, true},
                                   {"0110-0000-00001010", false, true}};
    for (const Case& c : files) {
        for (const Switches& s : switchSets) {
            SCOPED_TRACE(std::string(c.fixture) + " " + s.text);
            QTemporaryDir dir;
            const QString path = dir.filePath(QString::fromLatin1(c.as));
            const QByteArray original = readAll(fixturesDir() + QString::fromLatin1(c.fixture));
            ASSERT_FALSE(original.isEmpty());
            // Every file starts with the same hand-built ID3v2 tag in front of the fixture bytes.
            writeAll(path, id3v23({text("TIT2", "Old title"), text("TCOM", "J. S. Bach"),
                                   txxx("MusicBrainz Album Id", kAlbumId.toLatin1())}) +
                               original);

            TKRVLTag t;
            plain(t);
            t.SetTagVersions(QString::fromLatin1(s.text));
            TTAGRec rec = t.SetFileName(path);
            // WavPack files are read from their APEv2 tag alone.
            EXPECT_EQ(rec.Title, c.format == Format::WavPack ? QString() : QStringLiteral("Old title"));
            rec.Title = QStringLiteral("New title");
            rec.Artist = QStringLiteral("Artist");
            t.WriteTags(rec);
            ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
            const QByteArray after = readAll(path);
            EXPECT_FALSE(after.startsWith("ID3"));
            // Compared with the fixture as read, so the prepended ID3v2 tag must be gone and
            // nothing else that audioBytes keeps may differ.
            EXPECT_EQ(audioBytes(after), original) << "only the tags changed";
            EXPECT_EQ(t.Record().TagVersion, QStringLiteral("vApe"));
            EXPECT_EQ(t.Record().Title, QStringLiteral("New title"));

            TAPETag ape;
            ape.ReadTag(path);
            ASSERT_TRUE(ape.Exists());
            // These two values exist only in the removed ID3v2 tag. For WavPack, whose record
            // never saw them, they arrive through the carry rather than through the record.
            EXPECT_EQ(ape.ItemText(QStringLiteral("Composer")), QStringLiteral("J. S. Bach"));
            EXPECT_EQ(ape.ItemText(QStringLiteral("MUSICBRAINZ_ALBUMID")), kAlbumId);
            // WavPack never expects ID3v1, whatever the switches. For example, the last switch set
            // expects none on Musepack but one on Monkey's Audio.
            const bool v1 = c.format == Format::Mpc ? s.mpcV1 : c.format == Format::Monkey ? s.apeV1 : false;
            // An ID3v1 tag is the final 128 bytes, starting with "TAG".
            EXPECT_EQ(after.size() >= 128 && after.mid(after.size() - 128, 3) == "TAG", v1);

            // TagLib: the APEv2 tag of the format's own class.
            QString title;
            bool valid = false;
            const QByteArray name = QFile::encodeName(path);
            // MPC and Monkey's Audio also compare their ID3v1 presence with v1. The WavPack check
            // asks only for a valid file with an APEv2 tag.
            if (c.format == Format::Mpc) {
                TagLib::MPC::File f(name.constData());
                valid = f.isValid() && f.APETag() && f.hasID3v1Tag() == v1;
                title = f.APETag() ? q(f.APETag()->title()) : QString();
            } else if (c.format == Format::WavPack) {
                TagLib::WavPack::File f(name.constData());
                valid = f.isValid() && f.APETag();
                title = f.APETag() ? q(f.APETag()->title()) : QString();
            } else {
                TagLib::APE::File f(name.constData());
                valid = f.isValid() && f.APETag() && f.hasID3v1Tag() == v1;
                title = f.APETag() ? q(f.APETag()->title()) : QString();
            }
            EXPECT_TRUE(valid);
            EXPECT_EQ(title, QStringLiteral("New title"));

            const Mutagen m = mutagen(path);
            if (!m.available)
                continue;
            EXPECT_EQ(m.kind, QString::fromLatin1(c.mutagenKind));
            EXPECT_EQ(tagOf(m, QStringLiteral("Title")), QStringLiteral("New title"));
            EXPECT_EQ(tagOf(m, QStringLiteral("Composer")), QStringLiteral("J. S. Bach"));
        }
    }
}

// A save whose writer fails writes none of its tags: the file stays byte
// for byte as it was, the save says it failed and which step did.
TEST(KRVLTagSave, AFailedSaveLeavesTheFileAsItWas) {
    // An ID3v2 header whose size is no syncsafe number: the ID3v2 writer
    // refuses the tag (the ID3v1 step before it succeeds).
    const QByteArray damagedV2 = QByteArray("ID3\x03\x00\x00\x00\x80\x80\x80", 10) + QByteArray(40, '\0');
    // "TAG", a 30-byte title padded with NULs and 95 more zero bytes: 3 + 30 + 95 = 128. The final
    // byte is set next.
    QByteArray v1("TAG");
    v1 += QByteArray("Old v1 title").leftJustified(30, '\0') + QByteArray(95, '\0');
    v1[127] = char(12);
    ASSERT_EQ(v1.size(), 128);

    // FLAC whose last metadata block lacks its last-block flag: the comment
    // writer never writes a chain it cannot walk.
    QByteArray flac = readAll(fixturesDir() + QStringLiteral("vorbis/tone.flac"));
    ASSERT_TRUE(flac.startsWith("fLaC"));
    // Walks the metadata blocks after the 4-byte "fLaC" marker. The top bit of each header's first
    // byte is the last-block flag, and the next three bytes are the 24-bit big-endian body length.
    // For example, length bytes 00 00 22 mean a 34-byte body, so pos moves on by 38.
    for (qsizetype pos = 4; pos + 4 <= flac.size();) {
        const auto b = [&](qsizetype i) { return quint32(quint8(flac[pos + i])); };
        const bool last = b(0) & 0x80;
        const qsizetype size = qsizetype((b(1) << 16) | (b(2) << 8) | b(3));
        if (last) {
            // Clears only the flag, keeping the block type in the low 7 bits.
            flac[pos] = char(b(0) & 0x7F);
            break;
        }
        pos += 4 + size;
    }
    // Ogg whose comment header is no comment header.
    QByteArray ogg = readAll(fixturesDir() + QStringLiteral("vorbis/tone.ogg"));
    // Finds the comment header, the type byte 3 followed by "vorbis". It must lie past offset 0.
    const qsizetype comments = ogg.indexOf(QByteArray("\x03vorbis", 7));
    ASSERT_GT(comments, 0);
    // Offset 6 is the final "s" of "vorbis", so the header no longer reads as a comment header.
    ogg[comments + 6] = 'z';

    struct Case {
        const char* name;
        const char* as;
        QByteArray bytes;
        bool view;
        const char* step;
    };
    const QByteArray mp3 = readAll(fixturesDir() + QStringLiteral("tags-core/sine-vbr.mp3"));
    // In the cases that end with ID3v1, an ID3v1 step succeeds before the failing one, yet the
    // file must still match byte for byte.
    const Case cases[] = {
        {"mp3 through the view", "a.mp3", damagedV2 + mp3, true, "ID3v2"},
        {"mp3 writer by writer", "a.mp3", damagedV2 + mp3, false, "ID3v2"},
        {"mp3 with ID3v1 by writer", "a.mp3", damagedV2 + mp3 + v1, false, "ID3v2"},
        {"flac with ID3v1", "a.flac", flac + v1, false, "FLAC comments"},
        {"ogg with ID3v1", "a.ogg", ogg + v1, false, "Ogg comments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(c.as));
        ASSERT_TRUE(writeAll(path, c.bytes));
        TKRVLTag t;
        plain(t);
        t.UseFileBlocks = c.view;
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("A title much longer than the thirty ID3v1 characters");
        t.WriteTags(rec);
        EXPECT_FALSE(t.LastWriteOk());
        // The file equals exactly what was written before the save.
        EXPECT_EQ(readAll(path), c.bytes);
        // The joined error list must name the failing step.
        EXPECT_TRUE(t.LastWriteErrors().join(u'\n').contains(QLatin1String(c.step)))
            << t.LastWriteErrors().join(u',').toStdString();
        // The record keeps its old title, so a failed save does not update it.
        EXPECT_NE(t.Record().Title, rec.Title);
        // Nothing is left beside the file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
    }
}

// The other directions: an MP3 whose ID3v2 tag goes for an APEv2 tag, a
// FLAC file whose comments go for an ID3v2 tag.
TEST(KRVLTagSave, RemovedTagGoesIntoTheApeTagOrTheId3v2TagThatStays) {
    const QByteArray jpeg = smallJpeg();
    // APIC body: encoding byte 0, the MIME type "image/jpeg", a NUL, a picture-type byte, an empty
    // NUL-terminated description, then the image.
    const QByteArray v2 = id3v23({text("TIT2", "Old title"), text("TCOM", "J. S. Bach"),
                                  txxx("MusicBrainz Album Id", kAlbumId.toLatin1()),
                                  frame("UFID", QByteArray("http://musicbrainz.org") + '\0' + kTrackId.toLatin1()),
                                  frame("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + jpeg)});
    {
        SCOPED_TRACE("mp3, APEv2 only");
        QTemporaryDir dir;
        const QString path = tagFixture(dir, QStringLiteral("sine-vbr.mp3"));
        writeAll(path, v2 + readAll(path));
        const QByteArray audio = audioHash(path);
        TKRVLTag t;
        plain(t);
        t.SetTagVersions(QStringLiteral("1001-1001-10010011"));
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("New title");
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        // The ID3v2 tag is removed, so its title, composer, ids and picture can only be found in
        // the APE tag.
        EXPECT_FALSE(readAll(path).startsWith("ID3"));
        EXPECT_EQ(audioHash(path), audio);
        TAPETag ape;
        ape.ReadTag(path);
        EXPECT_EQ(ape.Title, QStringLiteral("New title"));
        EXPECT_EQ(ape.ItemText(QStringLiteral("Composer")), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(ape.ItemText(QStringLiteral("MUSICBRAINZ_ALBUMID")), kAlbumId);
        EXPECT_EQ(ape.ItemText(QStringLiteral("MUSICBRAINZ_TRACKID")), kTrackId);
        QByteArray cover;
        // The APE cover item keeps a name and a NUL before the image. Everything after the first
        // NUL must equal the JPEG from the APIC frame.
        for (const TAPEItem& it : ape.Items())
            if (it.isBinary() && it.key == "Cover Art (Front)")
                cover = it.value.mid(it.value.indexOf('\0') + 1);
        EXPECT_EQ(cover, jpeg);
        TagLib::MPEG::File f(QFile::encodeName(path).constData());
        ASSERT_NE(f.APETag(), nullptr);
        EXPECT_EQ(propertyOf(f.APETag()->properties(), "COMPOSER"), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(propertyOf(f.APETag()->properties(), "MUSICBRAINZ_ALBUMID"), kAlbumId);
    }
    {
        SCOPED_TRACE("flac, ID3v2 only");
        QTemporaryDir dir;
        const QString path = copyFixture(dir, QStringLiteral("vorbis/tone.flac"));
        {
            TagLib::FLAC::File f(QFile::encodeName(path).constData());
            ASSERT_TRUE(f.isValid());
            // These comments exist only in the FLAC comment block, so finding them in ID3v2 later
            // shows they were carried over.
            f.xiphComment(true)->addField("COMPOSER", "J. S. Bach");
            f.xiphComment(true)->addField("MUSICBRAINZ_ALBUMID", kAlbumId.toStdString());
            f.xiphComment(true)->addField("LABEL", "A Label");
            ASSERT_TRUE(f.save());
        }
        TKRVLTag t;
        plain(t);
        t.SetTagVersions(QStringLiteral("1001-0101-10011110"));
        TTAGRec rec = t.SetFileName(path);
        rec.Title = QStringLiteral("New title");
        t.WriteTags(rec);
        ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
        EXPECT_EQ(t.Record().TagVersion, QStringLiteral("v2.F"));
        TagLib::FLAC::File f(QFile::encodeName(path).constData());
        ASSERT_TRUE(f.isValid());
        ASSERT_NE(f.ID3v2Tag(), nullptr);
        const TagLib::PropertyMap p = f.ID3v2Tag()->properties();
        EXPECT_EQ(propertyOf(p, "TITLE"), QStringLiteral("New title"));
        EXPECT_EQ(propertyOf(p, "COMPOSER"), QStringLiteral("J. S. Bach"));
        EXPECT_EQ(propertyOf(p, "MUSICBRAINZ_ALBUMID"), kAlbumId);
        EXPECT_EQ(propertyOf(p, "LABEL"), QStringLiteral("A Label"));
        // ENCODED-BY and the -1.00 dB gain are not set here. They come from the fixture's own
        // comments, the gain being the -100 the FLAC case above keeps.
        EXPECT_EQ(propertyOf(p, "ENCODED-BY"), QStringLiteral("make.sh"));
        EXPECT_EQ(propertyOf(p, "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-1.00 dB"));
        // Either the comment block is gone or it no longer holds a composer.
        EXPECT_TRUE(f.xiphComment() == nullptr || f.xiphComment()->fieldListMap()["COMPOSER"].isEmpty());
    }
}

// A save that cleans the tags carries no item the record does not hold; the
// gains, which the record does hold, still come along.
TEST(KRVLTagSave, ACleaningSaveCarriesOnlyTheGains) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-vbr.mp3"));
    writeAll(path, id3v23({text("TIT2", "From ID3v2")}) + readAll(path));
    TAPETag ape;
    ape.SetItem(QStringLiteral("Composer"), QStringLiteral("J. S. Bach"));
    ape.SetItem(QStringLiteral("Custom Thing"), QStringLiteral("custom value"));
    ape.SetTrackGain(-750);
    ASSERT_TRUE(ape.WriteTag(path));
    TKRVLTag t;
    plain(t);
    // A cleaning save carries no item that the record does not hold.
    t.CleanTags = true;
    TTAGRec rec = t.SetFileName(path);
    t.WriteTags(rec);
    ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    ASSERT_NE(f.ID3v2Tag(), nullptr);
    EXPECT_FALSE(f.hasAPETag());
    const TagLib::PropertyMap p = f.ID3v2Tag()->properties();
    EXPECT_EQ(propertyOf(p, "TITLE"), QStringLiteral("From ID3v2"));
    // The APE tag's composer and custom text are dropped instead of being carried into ID3v2.
    EXPECT_TRUE(propertyOf(p, "COMPOSER").isEmpty());
    EXPECT_TRUE(propertyOf(p, "CUSTOM THING").isEmpty());
    // The -750 gain the record read from the APE tag is still written, as "-7.50 dB".
    EXPECT_EQ(propertyOf(p, "REPLAYGAIN_TRACK_GAIN"), QStringLiteral("-7.50 dB"));
}
