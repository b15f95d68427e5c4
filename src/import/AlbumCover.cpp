/*
 * Finds cover pictures for an album in its folder and reads pictures embedded in tags.
 * FindAlbumCover tries fixed names through a lowercase lookup of the listing, then falls back to
 * AlbumImageSearch. AlbumImageSearch filters the listing by extension and, optionally, by
 * belongsToAlbum, caps the count, and reorders the matches with a chain of stable partitions.
 * belongsToAlbum strips known parts from a squeezed name and accepts the rest only if it is empty
 * or digits. EmbeddedPicture reads MP4 cover items or ID3v2 APIC frames, depending on the file
 * kind.
 */
#include "import/AlbumCover.h"

#include "import/Importer.h"
#include "platform/FileSystem.h"
#include "tags/core/KRVLTag.h"
#include "tags/formats/id3v2/Id3v2Class.h"
#include "tags/formats/id3v2/Id3v2Frames.h"
#include "tags/formats/mp4/Mp4File.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace kv::import {

namespace {

const QStringList& imageExtensions() {
    static const QStringList list = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                     QStringLiteral(".gif"), QStringLiteral(".bmp")};
    return list;
}

// Each entry is removed as a substring in list order; "000" comes before "00", so it goes whole
// rather than leaving a "0".
const QStringList& noiseWords() {
    static const QStringList list = {
        QStringLiteral("00a"), QStringLiteral("00b"), QStringLiteral("00c"), QStringLiteral("00d"),
        QStringLiteral("00e"), QStringLiteral("00f"), QStringLiteral("000"), QStringLiteral("00"),
        QStringLiteral("url"), QStringLiteral("("),   QStringLiteral(")"),   QStringLiteral("~"),
        QStringLiteral("-"),   QStringLiteral("?"),   QString(QChar(0xBF)),  QStringLiteral("&"),
        QStringLiteral("#"),   QStringLiteral("$"),   QStringLiteral(" "),   QStringLiteral("["),
        QStringLiteral("]")};
    return list;
}

const QStringList& coverWords() {
    static const QStringList list = {
        QStringLiteral("empty"),   QStringLiteral("cover"),  QStringLiteral("front"),  QStringLiteral("back"),
        QStringLiteral("other"),   QStringLiteral("label"),  QStringLiteral("scans"),  QStringLiteral("cd"),
        QStringLiteral("artwork"), QStringLiteral("tray"),   QStringLiteral("inside"), QStringLiteral("inlay"),
        QStringLiteral("disc"),    QStringLiteral("small"),  QStringLiteral("support"), QStringLiteral("booklet"),
        QStringLiteral("book"),    QStringLiteral("photo"),  QStringLiteral("insert"), QStringLiteral("rear"),
        QStringLiteral("sleve"),   QStringLiteral("large"),  QStringLiteral("boekje"), QStringLiteral("voor"),
        QStringLiteral("achter"),  QStringLiteral("kant"),   QStringLiteral("information"), QStringLiteral("vk"),
        QStringLiteral("v.k."),    QStringLiteral("ak"),     QStringLiteral("a.k."),   QStringLiteral("lr"),
        QStringLiteral("disk")};
    return list;
}

// The cover words of the search that stops at its first file.
const QStringList& singleCoverWords() {
    static const QStringList list = {QStringLiteral("empty"), QStringLiteral("front"), QStringLiteral("cover"),
                                     QStringLiteral("folder")};
    return list;
}

const QStringList& companionExtensions() {
    static const QStringList list = {QStringLiteral(".cda"), QStringLiteral(".nfo"), QStringLiteral(".txt"),
                                     QStringLiteral(".url"), QStringLiteral(".zip"), QStringLiteral(".cue"),
                                     QStringLiteral(".m3u"), QStringLiteral(".rar"), QStringLiteral(".ini"),
                                     QStringLiteral(".mht")};
    return list;
}

// For example, "Front Cover_2-b.JPG" becomes "frontcover2b.jpg".
QString squeezed(QString s) {
    s = s.toLower();
    s.remove(u' ');
    s.remove(u'_');
    s.remove(u'-');
    return s;
}

// Whether a picture (or companion) file name belongs to the album (the
// folder holds more than one album).
bool belongsToAlbum(const QString& fileName, const QString& album, const QString& artist, const QString& year,
                    const ImageSearchOptions& options) {
    // An audio file is never one of the album's picture or companion files.
    if (IsSupportedAudioFile(fileName))
        return false;
    QString name = squeezed(fileName);
    QString alb = squeezed(SanitizedAlbumText(album));
    alb.remove(u'?');
    const QString art = squeezed(artist);
    // Example: album "Blue Sky", file "Blue Sky - Front.jpg". The name squeezes to
    // "blueskyfront.jpg" and the album to "bluesky". Removing the album leaves "front.jpg",
    // removing ".jpg" leaves "front", and the cover word "front" leaves an empty string, so the
    // file belongs.
    if (alb.isEmpty() || !name.contains(alb))
        return false;
    name.remove(alb);
    if (!art.isEmpty())
        name.remove(art);
    // The year is removed in lowercase, which matches the lowercased name.
    if (!year.trimmed().isEmpty())
        name.remove(year.trimmed().toLower());
    if (options.companions)
        for (const QString& e : companionExtensions())
            name.remove(e);
    for (const QString& e : imageExtensions())
        name.remove(e);
    for (const QString& w : noiseWords())
        name.remove(w);
    for (const QString& w : options.many ? coverWords() : singleCoverWords())
        name.remove(w);
    if (name.isEmpty())
        return true;
    // Every 'p' is removed before the digit test, so a leftover "p2" or "02" is accepted and "x2"
    // is not.
    name.remove(u'p');
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(name).hasMatch();
}

bool wildcardMatch(const QString& name, const QString& pattern) {
    // The pattern must match the whole name, ignoring case.
    return QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(name).hasMatch();
}

} // namespace

bool IsImageName(const QString& name) {
    const QString lower = name.toLower();
    return std::any_of(imageExtensions().begin(), imageExtensions().end(),
                       [&](const QString& e) { return lower.endsWith(e); });
}

bool IsCompanionName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // No dot, or only a leading dot (".nfo", "README"), counts as a companion.
    if (dot <= 0)
        return true;
    const QString ext = name.mid(dot).toLower();
    return companionExtensions().contains(ext);
}

QString SanitizedAlbumText(const QString& album) {
    QString s = album;
    for (QChar& c : s)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
            c == u'>' || c == u'|' || c.unicode() < 0x20)
            c = u'-';
    return s.trimmed();
}

QStringList AlbumImageSearch(const QString& folder, const QString& album, const QString& artist,
                             const QString& year, const ImageSearchOptions& options) {
    const QStringList names = platform::listFolder(folder, platform::ListKind::Files);
    QStringList found;
    // With many, at most 100 files; otherwise the first accepted file ends the loop.
    const qsizetype most = options.many ? 100 : 1;
    for (const QString& n : names) {
        if (!IsImageName(n) && !(options.companions && IsCompanionName(n)))
            continue;
        if (options.matchAlbum && !belongsToAlbum(n, album, artist, year, options))
            continue;
        found << n;
        if (found.size() >= most)
            break;
    }
    if (found.size() > 1) {
        static const QStringList rules = {QStringLiteral("*cover*"), QStringLiteral("*front*"),
                                          QStringLiteral("*front.*"), QStringLiteral("*- front.jpg"),
                                          QStringLiteral("*empty.jpg"), QStringLiteral("*folder.*")};
        // Each stable partition moves the rule's matches to the front and keeps the earlier order
        // among them, so the last rule wins. Example: [a.jpg, cover.jpg, folder.jpg] becomes
        // [cover, a, folder] after "*cover*", and [folder, cover, a] after "*folder.*".
        for (const QString& rule : rules)
            std::stable_partition(found.begin(), found.end(), [&](const QString& n) { return wildcardMatch(n, rule); });
    }
    QStringList paths;
    // The folder gets a trailing slash so names can be appended directly.
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QString& n : found)
        paths << base + n;
    return paths;
}

QString FindAlbumCover(const QString& folder, const QString& album, const QString& artist, const QString& year,
                       bool organized) {
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    if (!platform::isDir(base))
        return {};
    // Names compared ignoring case, as on the file systems the library came from.
    QHash<QString, QString> byLower;
    // If two names differ only in case, the later listing entry replaces the earlier one.
    for (const QString& n : platform::listFolder(base, platform::ListKind::Files))
        byLower.insert(n.toLower(), n);
    auto existing = [&](const QString& name) -> QString {
        const auto it = byLower.constFind(name.toLower());
        // Returns the name as spelled on disk, not the spelling that was searched for.
        return it == byLower.constEnd() ? QString() : base + it.value();
    };
    const QString alb = SanitizedAlbumText(album);
    QStringList candidates;
    // An empty album gives no name-based candidates, and the search then starts with folder.jpg or
    // the general search.
    if (!alb.isEmpty())
        candidates << alb + QStringLiteral(" - empty.jpg") << alb + QStringLiteral(" - front.jpeg")
                   << alb + QStringLiteral(" - front.jpg") << alb + QStringLiteral(" - front.gif")
                   << alb + QStringLiteral(" - front.bmp");
    for (const QString& c : candidates)
        if (const QString p = existing(c); !p.isEmpty())
            return p;
    if (organized)
        if (const QString p = existing(QStringLiteral("folder.jpg")); !p.isEmpty())
            return p;
    if (!alb.isEmpty())
        if (const QString p = existing(alb + QStringLiteral(".jpg")); !p.isEmpty())
            return p;
    // A folder that is not organised may hold several albums, so the search matches album names.
    // The bool overload returns images only, at most 100, with the top-ranked file first.
    const QStringList search = AlbumImageSearch(base, album, artist, year, !organized);
    return search.isEmpty() ? QString() : search.front();
}

QByteArray EmbeddedPicture(const QString& fileName) {
    using tags::TKRVLTag;
    // Any kind other than MP4 is read as ID3v2.
    const TKRVLTag::Kind kind = TKRVLTag::KindOf(fileName);
    if (kind == TKRVLTag::Kind::Mp4) {
        // The first cover item with non-empty data wins.
        for (const auto& pic : tags::TMP4file::CoverPictures(fileName))
            if (!pic.Data.isEmpty())
                return pic.Data;
        return {};
    }
    tags::TID3v2Class id3;
    // A file that fails to load, or that has no tag, yields empty bytes.
    if (!id3.Load(fileName) || !id3.TagPresent())
        return {};
    // Walks the APIC frames in order, starting each search just after the previous hit.
    for (int i = id3.FindFrame(QByteArrayLiteral("APIC")); i >= 0; i = id3.FindFrame(QByteArrayLiteral("APIC"), i + 1)) {
        const auto* apic = dynamic_cast<const tags::TAPICTag*>(id3.Frame(i));
        // A frame of another type is skipped, as is any picture of 512 bytes or fewer.
        if (apic && apic->Data().size() > 512)
            return apic->Data();
    }
    return {};
}

} // namespace kv::import
