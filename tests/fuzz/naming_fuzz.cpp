// Naming templates on arbitrary text: the first line is an organise,
// display, renumber or image rename template, the next lines are a song's tag
// values; the first byte picks the case options and the length limits. A
// path made from tags must stay inside the destination folder whatever the
// template and the values, and an image is renamed within its own folder.
// Links: kv_renumber
#include "organise/naming/NamingTemplate.h"
#include "organise/renumber/Renumber.h"
#include "tags/core/TagRecord.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// No "." or ".." level and no empty folder level in a path below the base
// (a template without a file-name part gives an empty name).
bool staysInside(const QString& path, const QString& base) {
    if (!path.startsWith(base + u'/'))
        return false;
    const QStringList levels = path.mid(base.size() + 1).split(u'/');
    for (qsizetype i = 0; i < levels.size(); ++i)
        if ((levels[i].isEmpty() && i + 1 < levels.size()) || levels[i] == QStringLiteral(".") ||
            levels[i] == QStringLiteral(".."))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)).split(u'\n');
    const auto line = [&](int i) { return i < lines.size() ? lines[i] : QString(); };

    kv::tags::TTAGRec rec;
    rec.Artist = line(1);
    rec.Album = line(2);
    rec.AlbumArtist = line(3);
    rec.Title = line(4);
    rec.Year = line(5);
    rec.Track = line(6);
    rec.Tracks = line(7);
    rec.Disc = line(8);
    rec.Discs = line(9);
    rec.Genre = line(10);
    rec.Comment = line(11);
    rec.FileName = line(12);
    rec.Rating = flags % 6;

    kv::organise::NamingOptions options;
    options.FolderLowercase = flags & 0x08;
    options.ProperCase = flags & 0x10;
    options.BufferSize = (flags & 0x20) ? 200 : 20;
    options.Pathsize = (flags & 0x40) ? 1 : 30;
    options.Filesize = (flags & 0x80) ? 1 : 20;
    options.FreeSpace = [](const QString&) { return qint64(1) << 40; };

    const QString base = QStringLiteral("/music/library");
    const QString source = QStringLiteral("/in/") + (rec.FileName.isEmpty() ? QStringLiteral("song.mp3") : rec.FileName);
    const QString path = kv::organise::BuildOrganisePath(base, line(0), source, rec, options);
    if (!kv::organise::IsOrganiseCode(path) && !staysInside(path, base))
        std::abort();
    if (kv::organise::IsOrganiseCode(path) && kv::organise::OrganiseCodeMessage(path).isEmpty())
        std::abort();

    (void)kv::organise::ExpandDisplayTemplate(rec, line(0), options);
    const QString sanitised = kv::organise::SanitisePath(line(0), options);
    for (const QString& level : sanitised.split(u'/'))
        if (level == QStringLiteral(".") || level == QStringLiteral(".."))
            std::abort();
    if (kv::organise::SanitiseName(line(0), options).contains(u'/'))
        std::abort();
    (void)kv::organise::ExpandCounter(line(0), flags);
    (void)kv::organise::RenameTemplateName(line(0), rec.Album, QStringLiteral(".jpg"), options);
    // An image is renamed within its folder, or not at all (an empty target).
    const QString image = base + QStringLiteral("/cover.jpg");
    for (const QString& target : {kv::organise::RenameTemplateTarget(image, line(0), rec.Album, options),
                                  kv::organise::FileRenameTarget(image, line(0), options)})
        if (!target.isEmpty() && (!staysInside(target, base) || target.mid(base.size() + 1).contains(u'/')))
            std::abort();
    (void)kv::organise::ProperCase(line(0));
    (void)kv::organise::ApplyCaseOption(line(0), options);
    return 0;
}
