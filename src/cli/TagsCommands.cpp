// korvalune-cli tags read | write | dump: the tag record of files as JSON,
// writing fields through the same TKRVLTag the desktop program uses, and a
// listing of every tag a file holds as stored.

#include "app/Settings.h"
#include "app/TextCodec.h"
#include "cli/Commands.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#if __has_include("tags/formats/id3v2/Id3v2.h")
#include "tags/formats/id3v2/Id3v2.h"
#define KV_CLI_HAVE_ID3V2 1
#endif

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <span>

namespace kv::cli {

namespace {

using tags::TTAGRec;

QJsonValue dateText(const QDateTime& d) {
    return d.isValid() ? QJsonValue(d.toLocalTime().toString(Qt::ISODate)) : QJsonValue();
}

// The record's fields, in their order, as name → member.
struct IntField {
    const char* name;
    std::int32_t TTAGRec::*member;
};
struct TextField {
    const char* name;
    QString TTAGRec::*member;
};
struct BoolField {
    const char* name;
    bool TTAGRec::*member;
};

const IntField kInts[] = {{"Bitrate", &TTAGRec::Bitrate},       {"Samplerate", &TTAGRec::Samplerate},
                          {"Duration", &TTAGRec::Duration},     {"Channelmode", &TTAGRec::Channelmode},
                          {"Size", &TTAGRec::Size},             {"Rating", &TTAGRec::Rating},
                          {"SongRating", &TTAGRec::SongRating}, {"AlbumRating", &TTAGRec::AlbumRating},
                          {"Tempo", &TTAGRec::Tempo},           {"AlbumGain", &TTAGRec::AlbumGain},
                          {"TrackGain", &TTAGRec::TrackGain},   {"Played", &TTAGRec::Played}};
const TextField kTexts[] = {{"FileName", &TTAGRec::FileName},   {"Path", &TTAGRec::Path},
                            {"Artist", &TTAGRec::Artist},       {"Album", &TTAGRec::Album},
                            {"AlbumArtist", &TTAGRec::AlbumArtist}, {"Title", &TTAGRec::Title},
                            {"Year", &TTAGRec::Year},           {"TagVersion", &TTAGRec::TagVersion},
                            {"Genre", &TTAGRec::Genre},         {"Group", &TTAGRec::Group},
                            {"Mood", &TTAGRec::Mood},           {"Occasion", &TTAGRec::Occasion},
                            {"AlbumPeak", &TTAGRec::AlbumPeak}, {"TrackPeak", &TTAGRec::TrackPeak}};
const BoolField kBools[] = {{"HasArchive", &TTAGRec::HasArchive}, {"HasWeblinks", &TTAGRec::HasWeblinks},
                            {"HasLyrics", &TTAGRec::HasLyrics},   {"HasMemo", &TTAGRec::HasMemo},
                            {"HasComment", &TTAGRec::HasComment}, {"HasArt", &TTAGRec::HasArt}};
const TextField kTexts2[] = {{"Track", &TTAGRec::Track}, {"Tracks", &TTAGRec::Tracks},   {"Disc", &TTAGRec::Disc},
                             {"Discs", &TTAGRec::Discs}, {"Comment", &TTAGRec::Comment}, {"Memo", &TTAGRec::Memo},
                             {"Lyrics", &TTAGRec::Lyrics}};

QJsonObject recordJson(const TTAGRec& r) {
    QJsonObject o;
    for (const auto& f : kInts)
        o.insert(QLatin1String(f.name), r.*f.member);
    for (const auto& f : kTexts)
        o.insert(QLatin1String(f.name), r.*f.member);
    for (const auto& f : kBools)
        o.insert(QLatin1String(f.name), r.*f.member);
    for (const auto& f : kTexts2)
        o.insert(QLatin1String(f.name), r.*f.member);
    o.insert(QStringLiteral("Accessed"), dateText(r.Accessed));
    o.insert(QStringLiteral("Created"), dateText(r.Created));
    o.insert(QStringLiteral("Extra"), QJsonArray::fromStringList(r.Extra ? *r.Extra : QStringList()));
    o.insert(QStringLiteral("AlbumIndex"), QString::fromLatin1(r.AlbumIndex));
    return o;
}

// Sets one field given as "Field=Value"; false when the field cannot be set.
bool setField(TTAGRec& r, const QString& name, const QString& value) {
    static const char* const readOnly[] = {"FileName", "Path", "Size", "SongRating", "TagVersion"};
    for (const char* n : readOnly)
        if (name == QLatin1String(n))
            return false;
    for (const auto& f : kInts) {
        if (name == QLatin1String(f.name)) {
            bool ok = false;
            const int v = value.trimmed().toInt(&ok);
            if (!ok)
                throw UsageError{QStringLiteral("%1 needs a whole number: %2").arg(name, value)};
            r.*f.member = v;
            return true;
        }
    }
    for (const auto& list : {std::span<const TextField>(kTexts), std::span<const TextField>(kTexts2)})
        for (const auto& f : list)
            if (name == QLatin1String(f.name)) {
                // Lyrics lines are joined by CR LF in the record.
                QString v = value;
                if (name == u"Lyrics") {
                    v.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                    v.replace(u'\n', QStringLiteral("\r\n"));
                }
                r.*f.member = v;
                return true;
            }
    for (const auto& f : kBools)
        if (name == QLatin1String(f.name)) {
            r.*f.member = tags::TextToBool(value) || value.trimmed() == u"1";
            return true;
        }
    return false;
}

void useAbsoluteNames(tags::TKRVLTag& tag) {
    tag.Resolve = [](const QString& name) { return QFileInfo(name).absoluteFilePath(); };
}

int runRead(CliContext& ctx, const QStringList& files) {
    if (files.isEmpty())
        throw UsageError{QStringLiteral("tags read needs at least one FILE")};
    tags::TKRVLTag tag;
    useAbsoluteNames(tag);
    tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
    QJsonArray out;
    int rc = 0;
    for (const QString& f : files) {
        if (!QFileInfo(f).isFile()) {
            ctx.message(QStringLiteral("file not found: ") + f);
            rc = 1;
        }
        out.append(recordJson(tag.SetFileName(f)));
    }
    ctx.printJson(out);
    return rc;
}

int runWrite(CliContext& ctx, QStringList args) {
    QStringList files;
    QList<QPair<QString, QString>> sets;
    tags::TKRVLTag tag;
    useAbsoluteNames(tag);
    tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
    tag.Id3v2Version = ctx.settings->get(keys::TagVersion24) ? 4 : 3;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        auto value = [&]() {
            if (args.isEmpty())
                throw UsageError{a + QStringLiteral(" needs a value")};
            return args.takeFirst();
        };
        if (a == u"--set") {
            const QString s = value();
            const qsizetype eq = s.indexOf(u'=');
            if (eq <= 0)
                throw UsageError{QStringLiteral("--set needs Field=Value: ") + s};
            sets.append({s.left(eq), s.mid(eq + 1)});
        } else if (a == u"--tag-versions") {
            const QString v = value();
            if (v.size() != 18)
                throw UsageError{QStringLiteral("--tag-versions needs 18 characters")};
            tag.SetTagVersions(v);
        } else if (a == u"--id3v2-version") {
            const QString v = value();
            if (v != u"3" && v != u"4")
                throw UsageError{QStringLiteral("--id3v2-version is 3 or 4")};
            tag.Id3v2Version = v.toInt();
        } else if (a == u"--remove-pictures") {
            tag.RemovePictures = true;
        } else if (a == u"--remove-lyrics") {
            tag.RemoveLyrics = true;
        } else if (a == u"--clean") {
            tag.CleanTags = true;
        } else if (a == u"--rewrite") {
            tag.RewriteTag = true;
        } else if (a.startsWith(u"--")) {
            throw UsageError{QStringLiteral("unknown option: ") + a};
        } else {
            files << a;
        }
    }
    if (files.isEmpty())
        throw UsageError{QStringLiteral("tags write needs at least one FILE")};
    // Check every field before touching any file.
    {
        TTAGRec probe;
        for (const auto& [name, v] : sets)
            if (!setField(probe, name, v))
                throw UsageError{QStringLiteral("not a field that can be set: ") + name};
    }
    QJsonArray out;
    int rc = 0;
    for (const QString& f : files) {
        TTAGRec rec = tag.SetFileName(f);
        for (const auto& [name, v] : sets)
            setField(rec, name, v);
        tag.WriteTags(rec);
        if (!tag.LastWriteOk()) {
            ctx.message(QStringLiteral("%1: could not write %2").arg(f, tag.LastWriteErrors().join(QStringLiteral(", "))));
            rc = 1;
        }
        out.append(recordJson(tag.Record()));
    }
    ctx.printJson(out);
    return rc;
}

QString hexText(const QByteArray& b, int limit = 64) {
    QString s = QString::fromLatin1(b.left(limit).toHex(' '));
    if (b.size() > limit)
        s += QStringLiteral(" …");
    return s;
}

int runDump(CliContext& ctx, const QStringList& files) {
    if (files.size() != 1)
        throw UsageError{QStringLiteral("tags dump takes one FILE")};
    const QString file = files.first();
    if (!QFileInfo(file).isFile()) {
        ctx.message(QStringLiteral("file not found: ") + file);
        return 1;
    }
    QJsonObject o;
    o.insert(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
    o.insert(QStringLiteral("size"), QFileInfo(file).size());

    tags::TID3v1 v1;
    v1.Load(file);
    if (v1.Exists()) {
        o.insert(QStringLiteral("id3v1"),
                 QJsonObject{{QStringLiteral("version"), v1.Version() == 2 ? QStringLiteral("1.1") : QStringLiteral("1.0")},
                             {QStringLiteral("title"), fromCp1252(v1.ShortTitle())},
                             {QStringLiteral("artist"), fromCp1252(v1.ShortArtist())},
                             {QStringLiteral("album"), fromCp1252(v1.ShortAlbum())},
                             {QStringLiteral("year"), v1.Year()},
                             {QStringLiteral("comment"), fromCp1252(v1.ShortComment())},
                             {QStringLiteral("track"), v1.Track()},
                             {QStringLiteral("genre"), v1.Genre()},
                             {QStringLiteral("genreName"), v1.GenreName()}});
    } else {
        o.insert(QStringLiteral("id3v1"), QJsonValue());
    }
    if (v1.Lyrics3Present()) {
        o.insert(QStringLiteral("lyrics3"),
                 QJsonObject{{QStringLiteral("size"), static_cast<qint64>(v1.Lyrics3Size())},
                             {QStringLiteral("ETT"), fromCp1252(v1.LongTitle())},
                             {QStringLiteral("EAR"), fromCp1252(v1.LongArtist())},
                             {QStringLiteral("EAL"), fromCp1252(v1.LongAlbum())},
                             {QStringLiteral("INF"), fromCp1252(v1.LongComment())},
                             {QStringLiteral("AUT"), v1.Author()},
                             {QStringLiteral("IMG"), v1.ImageLink()},
                             {QStringLiteral("LYR"), v1.Lyrics()}});
    } else {
        o.insert(QStringLiteral("lyrics3"), QJsonValue());
    }

    QJsonArray id3v2;
#ifdef KV_CLI_HAVE_ID3V2
    for (const tags::TID3v2Dump& d : tags::TID3v2::Dump(file)) {
        QJsonArray frames;
        for (const tags::TID3v2FrameInfo& fr : d.Frames)
            frames.append(QJsonObject{{QStringLiteral("id"), fr.Id},
                                      {QStringLiteral("size"), static_cast<qint64>(fr.Size)},
                                      {QStringLiteral("flags"), QStringLiteral("%1").arg(fr.Flags, 4, 16, QLatin1Char('0'))},
                                      {QStringLiteral("text"), fr.Text}});
        id3v2.append(QJsonObject{{QStringLiteral("version"), QStringLiteral("2.%1.%2").arg(d.Version).arg(d.Revision)},
                                 {QStringLiteral("flags"), QStringLiteral("%1").arg(d.Flags, 2, 16, QLatin1Char('0'))},
                                 {QStringLiteral("offset"), static_cast<qint64>(d.Offset)},
                                 {QStringLiteral("size"), static_cast<qint64>(d.Size)},
                                 {QStringLiteral("frames"), frames}});
    }
#endif
    o.insert(QStringLiteral("id3v2"), id3v2);

    tags::TAPETag ape;
    ape.ReadTag(file);
    if (ape.Exists()) {
        QJsonArray items;
        for (const tags::TAPEItem& it : ape.Items()) {
            QJsonObject i{{QStringLiteral("key"), QString::fromLatin1(it.key)},
                          {QStringLiteral("flags"), static_cast<qint64>(it.flags)},
                          {QStringLiteral("size"), it.value.size()}};
            if (it.isBinary())
                i.insert(QStringLiteral("hex"), hexText(it.value));
            else
                i.insert(QStringLiteral("value"), it.text());
            items.append(i);
        }
        o.insert(QStringLiteral("ape"), QJsonObject{{QStringLiteral("version"), ape.Version()},
                                                    {QStringLiteral("offset"), static_cast<qint64>(ape.Offset())},
                                                    {QStringLiteral("size"), static_cast<qint64>(ape.TotalSize())},
                                                    {QStringLiteral("hasHeader"), ape.HasHeader()},
                                                    {QStringLiteral("items"), items}});
    } else {
        o.insert(QStringLiteral("ape"), QJsonValue());
    }
    ctx.printJson(o);
    return 0;
}

} // namespace

int runTags(CliContext& ctx, QStringList args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("tags needs read, write or dump")};
    const QString verb = args.takeFirst();
    if (verb == u"read")
        return runRead(ctx, args);
    if (verb == u"write")
        return runWrite(ctx, args);
    if (verb == u"dump")
        return runDump(ctx, args);
    throw UsageError{QStringLiteral("unknown tags verb: ") + verb};
}

} // namespace kv::cli
