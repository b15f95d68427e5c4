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
