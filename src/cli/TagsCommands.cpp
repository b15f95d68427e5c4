// korvalune-cli tags read | write | dump: the tag record of files as JSON,
// writing fields through the same TKRVLTag the desktop program uses, and a
// listing of every tag a file holds as stored.

#include "app/Settings.h"
#include "app/TextCodec.h"
#include "cli/Commands.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"
#include "tags/core/TagText.h"
#include "tags/formats/ape/APETag.h"
#include "tags/formats/id3v1/ID3v1.h"

#if __has_include("tags/formats/id3v2/Id3v2.h")
#include "tags/formats/id3v2/Id3v2.h"
// Defined only when the ID3v2 header exists. Without it, runDump emits an empty id3v2 array.
#define KV_CLI_HAVE_ID3V2 1
#endif
#if __has_include("tags/formats/vorbis/FLACfile.h")
#include "tags/formats/vorbis/FLACfile.h"
#include "tags/formats/vorbis/OggVorbis.h"
#include "tags/formats/vorbis/VorbisCommon.h"
// This one flag gates both flacJson and oggJson. Without it, both return null.
#define KV_CLI_HAVE_VORBIS 1
#endif

#if __has_include("tags/formats/mp4/Mp4File.h")
#include "tags/formats/mp4/Mp4File.h"
// Without this flag, mp4Json returns null.
#define KV_CLI_HAVE_MP4 1
#endif
#if __has_include("tags/formats/asf/WMAfile.h")
#include "tags/formats/asf/AsfBackend.h"
#include "tags/formats/asf/WMAfile.h"
// Without this flag, asfJson returns null.
#define KV_CLI_HAVE_ASF 1
#endif

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <span>

namespace kv::cli {

namespace {

using tags::TTAGRec;

// Invalid dates become JSON null. Valid ones are converted to local time and written in ISO 8601
// form.
QJsonValue dateText(const QDateTime& d) {
    return d.isValid() ? QJsonValue(d.toLocalTime().toString(Qt::ISODate)) : QJsonValue();
}

// The record's fields, in their order, as name → member.
struct IntField {
    // The name serves both as the JSON key in recordJson and as the Field accepted by --set.
    const char* name;
    // A pointer to a TTAGRec member, read and written as r.*member. The same pattern is used by
    // TextField and BoolField.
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

// Twelve integer fields. setField parses these as whole numbers and throws on anything else.
const IntField kInts[] = {{"Bitrate", &TTAGRec::Bitrate},       {"Samplerate", &TTAGRec::Samplerate},
                          {"Duration", &TTAGRec::Duration},     {"Channelmode", &TTAGRec::Channelmode},
                          {"Size", &TTAGRec::Size},             {"Rating", &TTAGRec::Rating},
                          {"SongRating", &TTAGRec::SongRating}, {"AlbumRating", &TTAGRec::AlbumRating},
                          {"Tempo", &TTAGRec::Tempo},           {"AlbumGain", &TTAGRec::AlbumGain},
                          {"TrackGain", &TTAGRec::TrackGain},   {"Played", &TTAGRec::Played}};
// Fourteen text fields. Year, AlbumPeak and TrackPeak are text here, so --set stores any text for
// them without a number check.
const TextField kTexts[] = {{"FileName", &TTAGRec::FileName},   {"Path", &TTAGRec::Path},
                            {"Artist", &TTAGRec::Artist},       {"Album", &TTAGRec::Album},
                            {"AlbumArtist", &TTAGRec::AlbumArtist}, {"Title", &TTAGRec::Title},
                            {"Year", &TTAGRec::Year},           {"TagVersion", &TTAGRec::TagVersion},
                            {"Genre", &TTAGRec::Genre},         {"Group", &TTAGRec::Group},
                            {"Mood", &TTAGRec::Mood},           {"Occasion", &TTAGRec::Occasion},
                            {"AlbumPeak", &TTAGRec::AlbumPeak}, {"TrackPeak", &TTAGRec::TrackPeak}};
// Six boolean fields, parsed by setField through TextToBool or a plain "1".
const BoolField kBools[] = {{"HasArchive", &TTAGRec::HasArchive}, {"HasWeblinks", &TTAGRec::HasWeblinks},
                            {"HasLyrics", &TTAGRec::HasLyrics},   {"HasMemo", &TTAGRec::HasMemo},
                            {"HasComment", &TTAGRec::HasComment}, {"HasArt", &TTAGRec::HasArt}};
// Further text fields: track and disc numbers are stored as text too. setField searches this table
// after kTexts.
const TextField kTexts2[] = {{"Track", &TTAGRec::Track}, {"Tracks", &TTAGRec::Tracks},   {"Disc", &TTAGRec::Disc},
                             {"Discs", &TTAGRec::Discs}, {"Comment", &TTAGRec::Comment}, {"Memo", &TTAGRec::Memo},
                             {"Lyrics", &TTAGRec::Lyrics}};

// Writes every table's fields, then the two dates, Extra and AlbumIndex. QJsonObject keeps its
// keys sorted, so the printed order is alphabetical, not table order.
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
    // A null Extra is written as an empty array, not as null.
    o.insert(QStringLiteral("Extra"), QJsonArray::fromStringList(r.Extra ? *r.Extra : QStringList()));
    o.insert(QStringLiteral("AlbumIndex"), QString::fromLatin1(r.AlbumIndex));
    return o;
}

// Sets one field given as "Field=Value"; false when the field cannot be set.
bool setField(TTAGRec& r, const QString& name, const QString& value) {
    // These names are checked before the tables, so they return false even though they appear
    // there. runWrite's probe then rejects them, for example Size=10.
    static const char* const readOnly[] = {"FileName", "Path", "Size", "SongRating", "TagVersion"};
    for (const char* n : readOnly)
        if (name == QLatin1String(n))
            return false;
    for (const auto& f : kInts) {
        if (name == QLatin1String(f.name)) {
            bool ok = false;
            // The value is trimmed before parsing. A non-number such as "abc" throws a UsageError
            // naming the field, rather than returning false.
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
                // Line ends are normalised: "a\r\nb\nc" first becomes "a\nb\nc", then
                // "a\r\nb\r\nc". The first step keeps existing CR LF pairs from turning into CR CR
                // LF.
                if (name == u"Lyrics") {
                    v.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                    v.replace(u'\n', QStringLiteral("\r\n"));
                }
                r.*f.member = v;
                return true;
            }
    for (const auto& f : kBools)
        if (name == QLatin1String(f.name)) {
            // True when TextToBool accepts the text or it trims to "1". Any other text gives false
            // and never throws.
            r.*f.member = tags::TextToBool(value) || value.trimmed() == u"1";
            return true;
        }
    // A name found in no table is not a settable field.
    return false;
}

// The kinds of file whose tags are written; the others (".wav", ".cda" and
// every kind without a reader) are never changed.
bool hasTagWriter(tags::TKRVLTag::Kind kind) {
    using Kind = tags::TKRVLTag::Kind;
    // Cda, Wav and None fall through to false. Every other listed kind has a writer.
    switch (kind) {
    case Kind::Mp3:
    case Kind::Aac:
    case Kind::Mpc:
    case Kind::Ape:
    case Kind::Flac:
    case Kind::Ogg:
    case Kind::Mp4:
    case Kind::Wma:
    case Kind::WavPack:
        return true;
    case Kind::Cda:
    case Kind::Wav:
    case Kind::None:
        break;
    }
    return false;
}

void useAbsoluteNames(tags::TKRVLTag& tag) {
    // SetFileName names are resolved to absolute paths against the current directory. runRead and
    // runWrite both install this before reading any file.
    tag.Resolve = [](const QString& name) { return QFileInfo(name).absoluteFilePath(); };
}

// The FLAC metadata blocks and comments as stored, null when the file is
// not FLAC.
QJsonValue flacJson(const QString& file) {
#ifdef KV_CLI_HAVE_VORBIS
    // Non-FLAC files and files that fail to load both give null, which runDump stores under the
    // flac key.
    if (tags::TKRVLTag::KindOf(file) != tags::TKRVLTag::Kind::Flac)
        return QJsonValue();
    tags::TFLACfile f;
    if (!f.Load(file))
        return QJsonValue();
    // Indexed by block type. The b.type < 7 guard keeps the index in range and names higher types
    // UNKNOWN.
    static const char* const kNames[] = {"STREAMINFO", "PADDING", "APPLICATION", "SEEKTABLE",
                                         "VORBIS_COMMENT", "CUESHEET", "PICTURE"};
    QJsonArray blocks;
    for (const tags::TFLACfile::Block& b : f.AllBlocks())
        blocks.append(QJsonObject{{QStringLiteral("type"), b.type},
                                  {QStringLiteral("name"), b.type < 7 ? QLatin1String(kNames[b.type]) : QLatin1String("UNKNOWN")},
                                  {QStringLiteral("offset"), static_cast<qint64>(b.offset)},
                                  {QStringLiteral("size"), static_cast<qint64>(b.size)},
                                  {QStringLiteral("last"), b.last}});
    // The comments of every comment block, in file order.
    QJsonArray comments;
    // Comments are read again from the file block by block, so every comment block is listed as
    // stored, in file order.
    QFile in;
    if (f.HasComments() && platform::openFile(in, file, QIODevice::ReadOnly)) {
        for (const tags::TFLACfile::Block& b : f.AllBlocks()) {
            // Only VORBIS_COMMENT blocks (type 4) are read. The +4 skips FLAC's 4-byte metadata
            // block header, with offset at that header, and a failed seek skips the block.
            if (b.type != 4 || !in.seek(b.offset + 4))
                continue;
            for (const QByteArray& c : tags::vorbis::parseCommentList(in.read(b.size)).comments)
                comments.append(QString::fromUtf8(c));
        }
    }
    return QJsonObject{{QStringLiteral("id3v2Size"), static_cast<qint64>(f.ID3v2Size())},
                       {QStringLiteral("sampleRate"), f.SampleRate()},
                       {QStringLiteral("channels"), f.Channels()},
                       {QStringLiteral("bitsPerSample"), f.BitsPerSample()},
                       {QStringLiteral("samples"), static_cast<qint64>(f.Samples())},
                       {QStringLiteral("blocks"), blocks},
                       {QStringLiteral("audioStart"), static_cast<qint64>(f.AudioStart())},
                       {QStringLiteral("damaged"), f.Damaged()},
                       {QStringLiteral("vendor"), f.Vendor},
                       {QStringLiteral("comments"), comments}};
#else
    (void)file;
    return QJsonValue();
#endif
}

// The Ogg pages of the headers (with a check of each page's checksum) and
// the comments, null when the file is not Ogg.
QJsonValue oggJson(const QString& file) {
#ifdef KV_CLI_HAVE_VORBIS
    if (tags::TKRVLTag::KindOf(file) != tags::TKRVLTag::Kind::Ogg)
        return QJsonValue();
    tags::TOggVorbis o;
    if (!o.Load(file))
        return QJsonValue();
    QFile in;
    // The open result is not checked. If opening fails, the seeks fail and every page reports
    // checksumOk false.
    platform::openFile(in, file, QIODevice::ReadOnly);
    QJsonArray pages;
    for (const tags::TOggVorbis::Page& p : o.HeaderPages()) {
        QByteArray bytes;
        if (in.seek(p.offset))
            bytes = in.read(p.size);
        bool crcOk = false;
        // A page is checked only when it was read in full and is at least the 27-byte fixed Ogg
        // page header.
        if (bytes.size() == p.size && bytes.size() >= 27) {
            // Bytes 22 to 25 hold the page checksum, and the Ogg CRC is computed with that field
            // zeroed. The bytes are a copy, so the file is untouched.
            for (int i = 22; i < 26; ++i)
                bytes[i] = 0;
            crcOk = tags::vorbis::oggCrc(bytes.constData(), bytes.size()) == p.checksum;
        }
        pages.append(QJsonObject{{QStringLiteral("offset"), static_cast<qint64>(p.offset)},
                                 {QStringLiteral("size"), static_cast<qint64>(p.size)},
                                 {QStringLiteral("sequence"), static_cast<qint64>(p.sequence)},
                                 {QStringLiteral("granule"), static_cast<qint64>(p.granule)},
                                 {QStringLiteral("flags"), p.flags},
                                 {QStringLiteral("segments"), p.segments},
                                 {QStringLiteral("checksumOk"), crcOk}});
    }
    QJsonArray comments;
    // Known names with a non-empty value come first, as NAME=value in enum order. The kept
    // comments follow as stored.
    for (int n = 0; n < tags::TOggVorbis::NameCount; ++n) {
        const QString v = o.Value(static_cast<tags::TOggVorbis::Name>(n));
        if (!v.isEmpty())
            comments.append(QLatin1String(tags::TOggVorbis::Names[n]) + u'=' + v);
    }
    for (const QByteArray& c : o.KeptComments())
        comments.append(QString::fromUtf8(c));
    // Any codec other than Opus is printed as "vorbis".
    return QJsonObject{{QStringLiteral("codec"), o.codec() == tags::TOggVorbis::Codec::Opus ? QStringLiteral("opus")
                                                                                             : QStringLiteral("vorbis")},
                       {QStringLiteral("id3v2Size"), static_cast<qint64>(o.ID3v2Size())},
                       {QStringLiteral("channels"), o.Channels()},
                       {QStringLiteral("sampleRate"), o.SampleRate()},
                       {QStringLiteral("samples"), static_cast<qint64>(o.Samples())},
                       {QStringLiteral("headerPages"), pages},
                       {QStringLiteral("audioStart"), static_cast<qint64>(o.AudioStart())},
                       {QStringLiteral("hasComments"), o.HasComments()},
                       {QStringLiteral("vendor"), o.Vendor},
                       {QStringLiteral("comments"), comments}};
#else
    (void)file;
    return QJsonValue();
#endif
}

// Prints one record per argument, in order. A missing file still gets a record and sets the exit
// code to 1. A kind without a reader only prints a message and keeps the code at 0.
int runRead(CliContext& ctx, const QStringList& files) {
    if (files.isEmpty())
        throw UsageError{QStringLiteral("tags read needs at least one FILE")};
    tags::TKRVLTag tag;
    useAbsoluteNames(tag);
    // The TagVersions setting is applied once, before any file is read.
    tag.SetTagVersions(ctx.settings->get(keys::TagVersions));
    QJsonArray out;
    int rc = 0;
    for (const QString& f : files) {
        if (!platform::isFile(f)) {
            ctx.message(QStringLiteral("file not found: ") + f);
            rc = 1;
        } else if (tags::TKRVLTag::KindOf(f) == tags::TKRVLTag::Kind::None) {
            ctx.message(f + QStringLiteral(": this kind of file has no tag reader; only its name is filled in"));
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
    // Defaults come from settings: 4 when TagVersion24 is on, else 3. --id3v2-version parsed below
    // overrides it.
    tag.Id3v2Version = ctx.settings->get(keys::TagVersion24) ? 4 : 3;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        // Takes the next argument as this option's value. It throws, naming the option, when none
        // is left.
        auto value = [&]() {
            if (args.isEmpty())
                throw UsageError{a + QStringLiteral(" needs a value")};
            return args.takeFirst();
        };
        if (a == u"--set") {
            const QString s = value();
            // An eq of -1 (no '=') or 0 (empty field name) is rejected. Only the first '=' splits,
            // so "Comment=a=b" sets Comment to "a=b", and "Title=" sets an empty title.
            const qsizetype eq = s.indexOf(u'=');
            if (eq <= 0)
                throw UsageError{QStringLiteral("--set needs Field=Value: ") + s};
            sets.append({s.left(eq), s.mid(eq + 1)});
        } else if (a == u"--tag-versions") {
            const QString v = value();
            // Only the length is checked here. The content goes to SetTagVersions as given.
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
        // Every --set is applied to a throwaway record first. An unknown or read-only field, or a
        // bad integer, throws before any file is written.
        TTAGRec probe;
        for (const auto& [name, v] : sets)
            if (!setField(probe, name, v))
                throw UsageError{QStringLiteral("not a field that can be set: ") + name};
    }
    QJsonArray out;
    int rc = 0;
    for (const QString& f : files) {
        // A file that exists but has no writer is reported, sets the exit code to 1, and is still
        // read and output. A missing file does not take this branch and goes through the write
        // path.
        if (platform::isFile(f) && !hasTagWriter(tags::TKRVLTag::KindOf(f))) {
            ctx.message(f + QStringLiteral(": this kind of file has no tag writer; it is left as it is"));
            rc = 1;
            out.append(recordJson(tag.SetFileName(f)));
            continue;
        }
        TTAGRec rec = tag.SetFileName(f);
        // Sets are applied in the order given, so a later --set of the same field wins.
        for (const auto& [name, v] : sets)
            setField(rec, name, v);
        // The output takes tag.Record() after the write rather than rec. Write failures are
        // reported from LastWriteErrors and set the exit code to 1.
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

// Gives the first limit bytes as space-separated hex, with an ellipsis when there are more. The
// bytes 01 02 ff give "01 02 ff".
QString hexText(const QByteArray& b, int limit = 64) {
    QString s = QString::fromLatin1(b.left(limit).toHex(' '));
    if (b.size() > limit)
        s += QStringLiteral(" …");
    return s;
}

// The MP4 metadata items as stored, null when the file is not MP4.
QJsonValue mp4Json(const QString& file) {
#ifdef KV_CLI_HAVE_MP4
    if (tags::TKRVLTag::KindOf(file) != tags::TKRVLTag::Kind::Mp4)
        return QJsonValue();
    QJsonArray items;
    // Items are listed before Read. If Read then fails, they are discarded and null is returned.
    for (const tags::Mp4ItemInfo& it : tags::TMP4file::Items(file))
        items.append(QJsonObject{{QStringLiteral("key"), it.Key},
                                 {QStringLiteral("kind"), it.Kind},
                                 {QStringLiteral("size"), it.Size},
                                 {QStringLiteral("value"), it.Value}});
    tags::TMP4file mp4;
    if (!mp4.Read(file))
        return QJsonValue();
    return QJsonObject{{QStringLiteral("sampleRate"), mp4.Samplerate},
                       {QStringLiteral("channels"), mp4.Channelmode},
                       {QStringLiteral("bitrate"), mp4.Bitrate},
                       {QStringLiteral("duration"), static_cast<qint64>(mp4.Duration)},
                       {QStringLiteral("items"), items}};
#else
    (void)file;
    return QJsonValue();
#endif
}

// The ASF header objects found and the stream-0 attributes, null when the
// file is not ASF.
QJsonValue asfJson(const QString& file) {
#ifdef KV_CLI_HAVE_ASF
    if (tags::TKRVLTag::KindOf(file) != tags::TKRVLTag::Kind::Wma)
        return QJsonValue();
    const tags::TAsfHeaderScan scan = tags::TWMAfile::ScanHeader(tags::TWMAfile::ReadHeaderBytes(file));
    if (!scan.Valid)
        return QJsonValue();
    // Indexed by a.Kind, so these names assume kind values 0 to 6 in this order.
    static const char* const kTypes[] = {"unicode", "bytes", "bool", "dword", "qword", "word", "guid"};
    QJsonArray attributes;
    auto editor = tags::CreateAsfAttributeEditor();
    // If the editor cannot open the file, attributes stays empty while the header scan data is
    // still returned.
    if (editor->Open(file, false)) {
        for (int i = 0; i < editor->Count(); ++i) {
            tags::AsfAttribute a;
            if (!editor->Get(i, a))
                continue;
            QJsonObject j{{QStringLiteral("name"), a.Name}, {QStringLiteral("type"), QLatin1String(kTypes[a.Kind])}};
            // Unicode attributes are written as text, bytes and GUIDs as hex limited to 64 bytes,
            // and all other kinds as numbers.
            if (a.Kind == tags::AsfAttribute::Unicode)
                j.insert(QStringLiteral("value"), a.Text);
            else if (a.Kind == tags::AsfAttribute::Bytes || a.Kind == tags::AsfAttribute::Guid)
                j.insert(QStringLiteral("hex"), hexText(a.Data));
            else
                j.insert(QStringLiteral("value"), static_cast<qint64>(a.Number));
            attributes.append(j);
        }
        editor->Close();
    }
    return QJsonObject{{QStringLiteral("headerObjects"), static_cast<qint64>(scan.Objects)},
                       {QStringLiteral("headerComplete"), scan.Complete},
                       {QStringLiteral("streamProperties"), scan.HasStreamProperties},
                       {QStringLiteral("channels"), scan.Channels},
                       {QStringLiteral("sampleRate"), scan.SampleRate},
                       {QStringLiteral("attributes"), attributes}};
#else
    (void)file;
    return QJsonValue();
#endif
}

int runDump(CliContext& ctx, const QStringList& files) {
    // Exactly one file is accepted. A missing file returns 1 without printing JSON.
    if (files.size() != 1)
        throw UsageError{QStringLiteral("tags dump takes one FILE")};
    const QString file = files.first();
    if (!platform::isFile(file)) {
        ctx.message(QStringLiteral("file not found: ") + file);
        return 1;
    }
    QJsonObject o;
    o.insert(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
    o.insert(QStringLiteral("size"), QFileInfo(file).size());

    tags::TID3v1 v1;
    // The Load result is not used. Exists() alone decides whether the id3v1 section is filled or
    // null.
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
    // Lyrics3 is checked on its own, whether or not an ID3v1 tag exists.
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
    // One object per ID3v2 tag that Dump finds. Frame flags are four zero-padded hex digits, so
    // 0x40 prints "0040".
    for (const tags::TID3v2Dump& d : tags::TID3v2::Dump(file)) {
        QJsonArray frames;
        for (const tags::TID3v2FrameInfo& fr : d.Frames)
            frames.append(QJsonObject{{QStringLiteral("id"), fr.Id},
                                      {QStringLiteral("size"), static_cast<qint64>(fr.Size)},
                                      {QStringLiteral("flags"), QStringLiteral("%1").arg(fr.Flags, 4, 16, QLatin1Char('0'))},
                                      {QStringLiteral("text"), fr.Text}});
        // The version is printed as "2.<Version>.<Revision>", so 4 and 0 give "2.4.0". Tag flags
        // get two hex digits.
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
            // Keys are read as Latin-1. Binary items are printed as hex limited to 64 bytes,
            // others as text.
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
    // Every section key is always inserted, and each format section is null unless the file is
    // that kind. The output therefore has the same shape for every file.
    o.insert(QStringLiteral("mp4"), mp4Json(file));
    o.insert(QStringLiteral("asf"), asfJson(file));
    o.insert(QStringLiteral("flac"), flacJson(file));
    o.insert(QStringLiteral("ogg"), oggJson(file));
    ctx.printJson(o);
    return 0;
}

} // namespace

// Dispatches on the first argument and passes the rest to read, write or dump unchanged.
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
