// TKRVLTag with the ID3v2 reader and writer: precedence against ID3v1 and
// the default MPEG switches (ID3v2 + ID3v1, others removed), read back by
// TagLib, audio unchanged; and the command line over the same files.
#include "tags/core/KRVLTag.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#include "TagTestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <memory>

using namespace kv::tags;
using namespace kvtest;

namespace {

QString q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

} // namespace

TEST(Dispatch, DefaultMpegWriteAndPrecedence) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-vbr.mp3"));
    const QByteArray audio = audioHash(path);
    // An APE tag that the default switches remove.
    TAPETag ape;
    ape.SetTitle(QStringLiteral("old ape"));
    ASSERT_TRUE(ape.WriteTag(path));

    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    TTAGRec rec = t.SetFileName(path);
    EXPECT_EQ(rec.TagVersion, QStringLiteral("vApe"));
    rec.Title = QStringLiteral("Ωmega title");
    rec.Artist = QStringLiteral("Artist");
    rec.Album = QStringLiteral("Album");
    rec.Track = QStringLiteral("03");
    rec.Tracks = QStringLiteral("12");
    rec.Genre = QStringLiteral("Rock");
    t.WriteTags(rec);
    EXPECT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
    EXPECT_EQ(t.Record().TagVersion, QStringLiteral("v2.3"));
    EXPECT_EQ(t.Record().Title, QStringLiteral("Ωmega title"));
    EXPECT_EQ(t.Record().Tracks, QStringLiteral("12"));
    EXPECT_EQ(audioHash(path), audio);
    TAPETag gone;
    gone.ReadTag(path);
    EXPECT_FALSE(gone.Exists());

    {
        TagLib::MPEG::File f(QFile::encodeName(path).constData());
        ASSERT_NE(f.ID3v2Tag(), nullptr);
        EXPECT_EQ(q(f.ID3v2Tag()->title()), QStringLiteral("Ωmega title"));
        EXPECT_EQ(q(f.ID3v2Tag()->artist()), QStringLiteral("Artist"));
        EXPECT_EQ(f.ID3v2Tag()->track(), 3u);
        ASSERT_NE(f.ID3v1Tag(), nullptr);
        EXPECT_EQ(q(f.ID3v1Tag()->title()), QStringLiteral("?mega title"));
        EXPECT_EQ(q(f.ID3v1Tag()->genre()), QStringLiteral("Rock"));
    }

    // ID3v2 off, ID3v1 on: read from ID3v1; all off: the first tag found.
    TKRVLTag v1First;
    v1First.Resolve = t.Resolve;
    v1First.SetTagVersions(QStringLiteral("1001-1001-10010110"));
    EXPECT_EQ(v1First.SetFileName(path).TagVersion, QStringLiteral("v1.1"));
    TKRVLTag none;
    none.Resolve = t.Resolve;
    none.SetTagVersions(QStringLiteral("1001-1001-10010010"));
    EXPECT_EQ(none.SetFileName(path).TagVersion, QStringLiteral("v2.3"));
}

TEST(Dispatch, CommandLine) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"));
    const QString cli = binDir() + QStringLiteral("korvalune-cli");
    if (!QFile::exists(cli))
        GTEST_SKIP() << "korvalune-cli not built";
    QProcess p;
    p.start(cli, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("tags"), QStringLiteral("write"), path,
                  QStringLiteral("--set"), QStringLiteral("Title=Héllo"), QStringLiteral("--set"),
                  QStringLiteral("TrackGain=-650"), QStringLiteral("--id3v2-version"), QStringLiteral("4")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonArray out = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(out.size(), 1);
    const QJsonObject r = out[0].toObject();
    EXPECT_EQ(r[QStringLiteral("Title")].toString(), QStringLiteral("Héllo"));
    EXPECT_EQ(r[QStringLiteral("TrackGain")].toInt(), -650);
    EXPECT_EQ(r[QStringLiteral("TagVersion")].toString(), QStringLiteral("v2.4"));
    EXPECT_TRUE(r[QStringLiteral("Extra")].isArray());
    EXPECT_EQ(r[QStringLiteral("AlbumIndex")].toString().size(), 8);

    QFile::setPermissions(path, QFile::ReadOwner);
    const QByteArray before = readAll(path);
    p.start(cli, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("tags"), QStringLiteral("write"), path,
                  QStringLiteral("--set"), QStringLiteral("Title=x")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(readAll(path), before);

    p.start(cli, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("tags"), QStringLiteral("dump"), path});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QJsonObject d = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(d[QStringLiteral("id3v1")].toObject()[QStringLiteral("title")].toString(), QStringLiteral("Héllo"));
    ASSERT_EQ(d[QStringLiteral("id3v2")].toArray().size(), 1);
    EXPECT_EQ(d[QStringLiteral("id3v2")].toArray()[0].toObject()[QStringLiteral("version")].toString(),
              QStringLiteral("2.4.0"));
}

namespace {

// The fields a read fills, as text, for comparing two records.
QStringList recordFields(const TTAGRec& r) {
    return {r.FileName, r.Path, r.Title, r.Artist, r.Album, r.AlbumArtist, r.Year, r.Track, r.Tracks, r.Genre,
            r.Comment, r.Lyrics, r.TagVersion, QString::fromLatin1(r.AlbumIndex),
            QStringLiteral("%1 %2 %3 %4 %5").arg(r.Bitrate).arg(r.Samplerate).arg(r.Duration).arg(r.Channelmode).arg(r.Size),
            QStringLiteral("%1 %2 %3 %4").arg(r.HasArt).arg(r.HasLyrics).arg(r.HasComment).arg(r.SongRating),
            r.Accessed.toString(Qt::ISODateWithMs), r.Extra ? r.Extra->join(u'|') : QString()};
}

TTAGRec freshRead(const QString& path, const char* versions = "") {
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    if (*versions)
        t.SetTagVersions(QString::fromLatin1(versions));
    return t.SetFileName(path);
}

} // namespace

// A save whose read keeps the file open writes through that descriptor: the
// record after the write is what a fresh read of the file gives, for each
// kind written through the shared view and each tag layout.
TEST(Dispatch, ASaveThroughTheReadsDescriptorGivesTheFreshRecord) {
    struct Case {
        const char* fixture;
        const char* as;
        const char* versions; // "" default
    };
    const Case cases[] = {
        {"tags-core/sine-cbr.mp3", "cbr.mp3", ""},
        {"tags-core/sine-vbr.mp3", "ape-and-v1.mp3", "0000-0000-00000111"},
        {"streams/vbr-xing-44k.mp3", "xing.mp3", "0000-0000-00001001"},
        {"streams/ape-new-3990.ape", "monkey.ape", ""},
        {"streams/sv8-44k.mpc", "musepack.mpc", ""},
        {"streams/wv-lossy-44k.wv", "pack.wv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(c.as));
        ASSERT_TRUE(QFile::copy(fixturesDir() + QString::fromLatin1(c.fixture), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            TKRVLTag t;
            t.Resolve = [](const QString& s) { return s; };
            if (*c.versions)
                t.SetTagVersions(QString::fromLatin1(c.versions));
            t.KeepOpenForWrite = true;
            TTAGRec rec = t.SetFileName(path);
            t.KeepOpenForWrite = false;
            rec.Album = QStringLiteral("Album %1 ä").arg(round);
            rec.Title = QStringLiteral("Title %1").arg(round);
            rec.Comment = round ? QString() : QStringLiteral("a comment");
            t.WriteTags(rec);
            ASSERT_TRUE(t.LastWriteOk()) << t.LastWriteErrors().join(u',').toStdString();
            EXPECT_EQ(t.Record().Album, rec.Album);
            EXPECT_EQ(recordFields(t.Record()).join(u'\n').toStdString(),
                      recordFields(freshRead(path, c.versions)).join(u'\n').toStdString());
        }
    }
}

// The descriptor kept by a read serves only a write of that same file, still
// under its name and unchanged since the read.
TEST(Dispatch, AKeptDescriptorServesOnlyTheSameUnchangedFile) {
    QTemporaryDir dir;
    const QString a = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), QStringLiteral("a.mp3"));
    const QString b = tagFixture(dir, QStringLiteral("sine-vbr.mp3"), QStringLiteral("b.mp3"));
    // A fresh tag object reading `path` for a save.
    const auto readForSave = [](std::unique_ptr<TKRVLTag>& t, const QString& path) {
        t = std::make_unique<TKRVLTag>();
        t->Resolve = [](const QString& s) { return s; };
        t->KeepOpenForWrite = true;
        TTAGRec rec = t->SetFileName(path);
        t->KeepOpenForWrite = false;
        return rec;
    };
    std::unique_ptr<TKRVLTag> t;

    // Read a (kept open), then b: the write goes to b, a keeps its bytes.
    const QByteArray aBefore = readAll(a);
    readForSave(t, a);
    TTAGRec rec = t->SetFileName(b);
    rec.Album = QStringLiteral("to b");
    t->WriteTags(rec);
    ASSERT_TRUE(t->LastWriteOk());
    EXPECT_EQ(readAll(a), aBefore);
    EXPECT_EQ(freshRead(b).Album, "to b");

    // Changed by another writer between the read and the write: refused,
    // the other writer's change stays.
    rec = readForSave(t, a);
    {
        TID3v1 other;
        other.Load(a);
        other.SetTitle(QStringLiteral("other writer"));
        ASSERT_TRUE(other.Save(a));
    }
    rec.Album = QStringLiteral("never written");
    t->WriteTags(rec);
    EXPECT_FALSE(t->LastWriteOk());
    EXPECT_EQ(freshRead(a).Title, "other writer");
    EXPECT_NE(freshRead(a).Album, "never written");

    // Replaced under its name (a new file renamed over it, the old one kept
    // under another name): the write goes to the file the name now leads
    // to, the old file is left alone.
    const QString old = dir.filePath(QStringLiteral("old.mp3"));
    ASSERT_TRUE(QFile::copy(a, old));
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner));
    rec = readForSave(t, old);
    const QByteArray oldBytes = readAll(old);
    const QString moved = dir.filePath(QStringLiteral("moved.mp3"));
    ASSERT_TRUE(QFile::rename(old, moved));
    ASSERT_TRUE(QFile::copy(b, old));
    rec.Album = QStringLiteral("after the replace");
    t->WriteTags(rec);
    ASSERT_TRUE(t->LastWriteOk());
    EXPECT_EQ(freshRead(old).Album, "after the replace");
    EXPECT_EQ(readAll(moved), oldBytes);

    // Read-only: kept open for reading only, the write is refused.
    QFile::setPermissions(b, QFile::ReadOwner);
    const QByteArray bBefore = readAll(b);
    rec = readForSave(t, b);
    rec.Album = QStringLiteral("never");
    t->WriteTags(rec);
    EXPECT_FALSE(t->LastWriteOk());
    EXPECT_EQ(readAll(b), bBefore);
}

// A tag read a second time gives what the file holds then: a change of the
// tag's bytes in place (same size, same name) is never hidden by the first
// read, for the same tag object or another.
TEST(Dispatch, ATagReadAgainAfterItsBytesChangedInPlaceGivesTheNewValues) {
    QTemporaryDir dir;
    const QString path = tagFixture(dir, QStringLiteral("sine-cbr.mp3"), QStringLiteral("a.mp3"));
    TKRVLTag t;
    t.Resolve = [](const QString& s) { return s; };
    TTAGRec rec = t.SetFileName(path);
    rec.Title = QStringLiteral("Alpha");
    t.WriteTags(rec);
    ASSERT_TRUE(t.LastWriteOk());
    ASSERT_EQ(freshRead(path).Title, "Alpha");

    QByteArray bytes = readAll(path);
    const qsizetype at = bytes.indexOf("Alpha");
    ASSERT_GT(at, 0);
    ASSERT_LT(at, 1024) << "the ID3v2 tag at the start holds the first one";
    bytes.replace(at, 5, "Omega");
    ASSERT_TRUE(writeAll(path, bytes));

    EXPECT_EQ(freshRead(path).Title, "Omega");
    TKRVLTag again;
    again.Resolve = [](const QString& s) { return s; };
    EXPECT_EQ(again.SetFileName(path).Title, "Omega");
}
