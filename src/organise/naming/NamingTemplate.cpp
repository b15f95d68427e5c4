/*
 * Turns tag records and templates into text: organise target paths, one-line display text,
 * sanitised paths and names, and case-converted text. Both dialects replace each field word with a
 * private-use marker character, then put the values in by walking the marked text once, so a value
 * is never read as a template. BuildOrganisePath splits the marked template into a folder part and
 * a file part, cuts long field values to fit a length budget, and sanitises the joined result. It
 * then checks free space and length, and returns a code string instead of a path when either check
 * fails. The naming options are either passed in or taken by NamingOptions::current() from the
 * innermost RunScope of the thread or from the settings store.
 */
#include "organise/naming/NamingTemplate.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "app/AppContext.h"
#include "app/Settings.h"
#include "tags/core/TagText.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

#include <array>
#include <vector>

namespace kv::organise {

namespace {

// Templates are turned into text where every field word is one marker
// character from the private-use block. Marker characters are removed from
// templates before the words are marked, and values are put in by a single
// pass over the marked text, so no value is ever expanded a second time.
constexpr char16_t kMarkerBase = 0xE000;
// A field number plus kMarkerBase is its marker, so this range has room for 256 fields; the
// organise dialect uses 9 and the display dialect 13.
constexpr char16_t kMarkerLast = 0xE0FF;

bool isMarker(QChar c) { return c.unicode() >= kMarkerBase && c.unicode() <= kMarkerLast; }
QChar marker(int field) { return QChar(char16_t(kMarkerBase + field)); }
int markerField(QChar c) { return int(c.unicode() - kMarkerBase); }

// Markers are stripped from the template first, so no character of the template itself can be
// taken for a field.
QString withoutMarkers(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isMarker(c))
            out.append(c);
    return out;
}

#ifdef Q_OS_WIN
constexpr QChar kNativeSep = u'\\';
constexpr bool kDrivePaths = true;
#else
constexpr QChar kNativeSep = u'/';
constexpr bool kDrivePaths = false;
#endif

// The sanitiser works with "\" between levels; "/" is a separator too.
QString toInternalSeparators(QString s) { return s.replace(u'/', u'\\'); }
// Windows keeps "\"; on other systems every internal "\" becomes "/".
QString toNativeSeparators(QString s) {
    if (kNativeSep != u'\\')
        s.replace(u'\\', kNativeSep);
    return s;
}

// The replacement is repeated because one pass can form a new match: "a..\" becomes "a.\" after
// the first pass and "a\" after the second. The loop ends only when `to` does not contain `from`,
// which holds for every call in this file.
void replaceUntilGone(QString& s, const QString& from, const QString& to) {
    while (s.contains(from))
        s.replace(from, to);
}

// Steps of the sanitiser on text with "\" separators (no "/" left in it).
// `pathRoots`: a leading drive ("X:\") or network ("\\") prefix is kept.
QString sanitiseInternal(const QString& input, const NamingOptions& options, bool pathRoots) {
    // Characters below 32 (control characters) are dropped; markers, at U+E000 and above, pass
    // through.
    QString s;
    s.reserve(input.size());
    for (QChar c : input)
        if (c.unicode() >= 32)
            s.append(c);

    // Roots are detected before ":" becomes "-" and "\\" collapses to "\", and they are restored
    // afterwards, so "C:\a" comes out as "C:\a" and "\\srv\x" keeps both leading separators.
    bool drive = false;
    bool network = false;
    if (pathRoots && s.size() > 2) {
        drive = s.mid(1, 2) == u":\\";
        network = s.startsWith(u"\\\\");
    }

    // A run of "#0" shrinks to one, e.g. "#0#0#0" to "#0".
    replaceUntilGone(s, QStringLiteral("#0#0"), QStringLiteral("#0"));

    // Only characters that are not allowed in names change here; "\" stays as the level separator.
    for (QChar& c : s) {
        switch (c.unicode()) {
        case u'"': c = u'\''; break;
        case u'*': c = u'+'; break;
        case u'/': c = u'-'; break;
        case u':': c = u'-'; break;
        case u'<': c = u'['; break;
        case u'>': c = u']'; break;
        case u'?': c = QChar(0x00BF); break;
        case u'`': c = u'\''; break;
        case u'|': c = u'^'; break;
        default: break;
        }
    }

    // The four removals feed each other, so they repeat until a whole round changes nothing: "a.
    // \" loses " \" to give "a.\", and only the next round removes ".\" to give "a\". Removing
    // ".\" also erases every "." and ".." level that is followed by a separator: "a\..\b" becomes
    // "a\\b" and then "a\b".
    for (bool changed = true; changed;) {
        const QString before = s;
        replaceUntilGone(s, QStringLiteral(".\\"), QStringLiteral("\\"));
        replaceUntilGone(s, QStringLiteral(" \\"), QStringLiteral("\\"));
        replaceUntilGone(s, QStringLiteral(",\\"), QStringLiteral("\\"));
        replaceUntilGone(s, QStringLiteral("\\\\"), QStringLiteral("\\"));
        changed = s != before;
    }

    // The collapse above left only one leading "\" of a network root, so one is put back; s[1]
    // turns the drive's "-" back into ":".
    if (network)
        s.prepend(u'\\');
    if (drive && s.size() > 1)
        s[1] = u':';

    return ApplyCaseOption(s, options);
}

// A last level "." or ".." is dropped (the sanitiser already removes every
// other one, as trailing dots of folder names).
QString dropDotLevels(QString s) {
    // Only the last level can still be "." or "..", because the sanitiser removes only dot levels
    // that are followed by a separator. "a\b\.." is cut to "a\b\" and returned with its trailing
    // separator; ".." alone becomes empty.
    for (;;) {
        const qsizetype cut = s.lastIndexOf(u'\\');
        const QString last = s.mid(cut + 1);
        if (last != u"." && last != u"..")
            return s;
        s.truncate(cut < 0 ? 0 : cut + 1);
        replaceUntilGone(s, QStringLiteral(".\\"), QStringLiteral("\\"));
        replaceUntilGone(s, QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
}

// First-letter folder: accented capitals and small letters of Windows-1252
// folded to their base letter.
QChar foldAccent(QChar c) {
    static const struct {
        const char16_t* from;
        char16_t to;
    } table[] = {
        {u"ÀÁÂÃÄÅ", u'A'}, {u"ÈÉÊË", u'E'}, {u"ÌÍÎÏ", u'I'}, {u"ÒÓÔÕÖ", u'O'}, {u"ÙÚÛÜ", u'U'},
        {u"àáâãäå", u'a'}, {u"èéêë", u'e'}, {u"ìíîï", u'i'}, {u"òóôõö", u'o'}, {u"ùúûü", u'u'},
    };
    for (const auto& row : table)
        for (const char16_t* p = row.from; *p; ++p)
            if (c.unicode() == *p)
                return QChar(row.to);
    return c;
}

// Reads the character after a leading one-letter level: "a\Émile…" gives "E" and "a\abba…" keeps
// "a". A digit, a text of two characters or fewer, or a letter outside A–Z after folding, such as
// "Ñ", gives "#". The letter keeps its case; the case option is applied later.
QChar firstLetterOf(const QString& rel) {
    if (rel.size() <= 2)
        return u'#';
    const QChar folded = foldAccent(rel.at(2));
    const char16_t up = folded.toUpper().unicode();
    return (up >= u'A' && up <= u'Z') ? folded : QChar(u'#');
}

// ---- organise dialect

enum OrgField { OAlbumArtist, OArtist, OAlbum, OTitle, OTrack, OGenre, OYear, ODisc, OComment, OFieldCount };
// "albumartist" comes before "artist" and "album" so the longer word is replaced first; otherwise
// "album" would be marked inside it and split it into an album marker and an artist marker.
constexpr std::array<const char16_t*, OFieldCount> kOrgWords = {
    u"albumartist", u"artist", u"album", u"title", u"track", u"genre", u"year", u"disc", u"comment",
};

QString orgValue(const tags::TTAGRec& rec, int field) {
    switch (field) {
    case OAlbumArtist: return rec.AlbumArtist;
    case OArtist: return rec.Artist;
    case OAlbum: return rec.Album;
    case OTitle: return rec.Title;
    case OTrack: return rec.Track;
    case OGenre: return rec.Genre;
    case OYear: return rec.Year;
    case ODisc: return rec.Disc;
    case OComment: return rec.Comment;
    default: return {};
    }
}

struct Piece {
    int field = -1;  // -1: literal text
    QString text;    // the literal, or the field's value
};

// Each marker becomes its own piece holding its field's value, and each run of literal characters
// between markers becomes one piece, so the pieces can be cut field by field.
std::vector<Piece> splitPieces(const QString& marked, const std::array<QString, OFieldCount>& values) {
    std::vector<Piece> pieces;
    for (QChar c : marked) {
        if (isMarker(c)) {
            const int f = markerField(c);
            pieces.push_back({f, values[size_t(f)]});
        } else {
            if (pieces.empty() || pieces.back().field >= 0)
                pieces.push_back({});
            pieces.back().text.append(c);
        }
    }
    return pieces;
}

// Expected length of a part: literal characters count 1, a field counts its
// value's length plus 1, TRACK counts 2.
int expectedLength(const std::vector<Piece>& pieces) {
    // Example: "artist - title" with Artist "ABBA" and Title "SOS" counts 5 + 3 + 4 = 12, two more
    // than the 10 characters it joins to.
    int n = 0;
    for (const Piece& p : pieces) {
        if (p.field < 0)
            n += int(p.text.size());
        else if (p.field == OTrack)
            n += 2;
        else
            n += int(p.text.size()) + 1;
    }
    return n;
}

QString joinPieces(const std::vector<Piece>& pieces) {
    QString out;
    for (const Piece& p : pieces)
        out += p.text;
    return out;
}

bool blankOnly(const QString& text) {
    for (QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// "/music/" becomes "/music"; a base of just "/" (or "\" on Windows) becomes empty, so the later
// base + separator + rel still starts at the root.
QString baseWithoutTrailingSeparators(QString base) {
    while (base.size() > 1 && (base.endsWith(u'/') || base.endsWith(kNativeSep)))
        base.chop(1);
    if (base == u"/" || base == kNativeSep)
        base.clear();
    return base;
}

// ---- display dialect

enum DispField {
    DAlbumArtist, DArtist, DAlbum, DTitle, DTracks, DTrack, DGenre, DYear, DDiscs, DDisc, DComment,
    DRating, DFilename, DFieldCount
};
// As in the organise dialect, "albumartist", "tracks" and "discs" come before the shorter words
// they contain.
constexpr std::array<const char16_t*, DFieldCount> kDispWords = {
    u"albumartist", u"artist", u"album", u"title", u"tracks", u"track", u"genre",
    u"year", u"discs", u"disc", u"comment", u"rating", u"filename",
};
// A quoted marker turns back into its lower-case word. Where two quoted words share a quote, as in
// "ARTIST"TITLE", the word earlier in this order takes the shared quote and the other stays a
// field.
constexpr std::array<DispField, DFieldCount> kQuoteOrder = {
    DDiscs, DTracks, DAlbumArtist, DArtist, DAlbum, DTitle, DTrack, DGenre, DYear, DDisc, DComment,
    DRating, DFilename,
};

} // namespace

qint64 SystemFreeSpace(const QString& path) {
    QFileInfo info(path);
    QString dir = info.absoluteFilePath();
    // The nearest folder that exists.
    for (int guard = 0; guard < 4096 && !dir.isEmpty(); ++guard) {
        // Climbs from the path to the nearest folder that exists, for at most 4096 levels;
        // reaching a root without finding one gives -1.
        if (platform::isDir(dir))
            break;
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            return -1;
        dir = parent;
    }
    if (dir.isEmpty() || !platform::isDir(dir))
        return -1;
#ifdef Q_OS_UNIX
    // What QStorageInfo answers, without reading the whole mount table for
    // every song of a batch.
    struct statvfs fs {};
    if (::statvfs(platform::nativePath(dir).constData(), &fs) != 0)
        return -1;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize bytes.
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
#else
    QStorageInfo storage(dir);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
#endif
}

NamingOptions NamingOptions::fromSettings(const Settings& settings) {
    NamingOptions o;
    o.BufferSize = settings.get(keys::BufferSize);
    o.Pathsize = settings.get(keys::PathSize);
    o.Filesize = settings.get(keys::FileSize);
    o.FolderLowercase = settings.get(keys::FolderLowercase);
    o.ProperCase = settings.get(keys::ProperCase);
    return o;
}

namespace {
// The options of the innermost run scope of this thread, if any.
thread_local const NamingOptions* t_runOptions = nullptr;
} // namespace

// The snapshot of the innermost RunScope wins over the settings store; when there is neither, the
// NamingOptions defaults apply, with FreeSpace empty.
NamingOptions NamingOptions::current() {
    if (t_runOptions)
        return *t_runOptions;
    if (const Settings* s = settings())
        return fromSettings(*s);
    return {};
}

// The snapshot is taken through current(), so a nested scope copies the outer scope's options
// rather than the store. Scopes must end in reverse order of creation on the same thread, because
// the destructor restores the pointer this one replaced; the pointer is thread_local, so other
// threads never see the scope.
NamingOptions::RunScope::RunScope()
    : m_options(std::make_unique<NamingOptions>(current())), m_outer(t_runOptions) {
    t_runOptions = m_options.get();
}

NamingOptions::RunScope::~RunScope() {
    t_runOptions = m_outer;
}

bool IsOrganiseCode(const QString& result) {
    return result == CodeIncomplete || result == CodeDiskSpace || result == CodeTooLong;
}

QString OrganiseCodeMessage(const QString& result) {
    if (result == CodeIncomplete)
        return QStringLiteral("Error: file ID3 Tag information is not complete!");
    if (result == CodeDiskSpace)
        return QStringLiteral("Error: you are running out of disk space!");
    if (result == CodeTooLong)
        return QStringLiteral("Error: the pathname is too long!");
    return {};
}

QString OrganiseTemplateFor(const tags::TTAGRec& rec, const Settings& settings) {
    return rec.AlbumArtist.isEmpty() ? settings.get(keys::OrganizeTemplate)
                                     : settings.get(keys::VaOrganizeTemplate);
}

// When there is no settings store, the defaults of the two template keys are used.
QString OrganiseTemplateFor(const tags::TTAGRec& rec) {
    if (const Settings* s = settings())
        return OrganiseTemplateFor(rec, *s);
    return QString::fromUtf8(rec.AlbumArtist.isEmpty() ? keys::OrganizeTemplate.def
                                                       : keys::VaOrganizeTemplate.def);
}

QString BuildOrganisePath(const QString& baseFolder, const QString& templ, const QString& sourceFile,
                          const tags::TTAGRec& rec, const NamingOptions& options) {
    // 1-3: the marked template.
    QString t = withoutMarkers(templ).toLower();
    t.remove(u'%');
    t = toInternalSeparators(t);
    // This runs after lowering, so field words match in any case.
    for (int f = 0; f < OFieldCount; ++f)
        t.replace(QString::fromUtf16(kOrgWords[size_t(f)]), QString(marker(f)));
    // This is a single pass: a run of three separators becomes two, and the sanitiser below
    // removes what is left.
    t.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));

    // Records which fields the template names; only those among Artist, Album, Track, Genre and
    // Year are checked for a blank value, which returns CodeIncomplete before any path is made.
    bool used[OFieldCount] = {};
    for (QChar c : t)
        if (isMarker(c))
            used[markerField(c)] = true;

    // 4: values; a separator inside a value never makes a folder level.
    std::array<QString, OFieldCount> values;
    // Values are not sanitised here; they join the sanitised template pieces, and the whole
    // relative path is sanitised again below.
    for (int f = 0; f < OFieldCount; ++f) {
        QString v = orgValue(rec, f);
        v.replace(u'\\', u'-');
        v.replace(u'/', u'-');
        values[size_t(f)] = v;
    }

    // 5: required fields.
    for (int f : {OArtist, OAlbum, OTrack, OGenre, OYear})
        if (used[f] && blankOnly(values[size_t(f)]))
            return CodeIncomplete;

    // 6: folder part and file-name part, each sanitised as literal text.
    const qsizetype lastSep = t.lastIndexOf(u'\\');
    // Everything up to and including the last separator is the folder part; when there is no
    // separator, lastSep is -1, the folder part is empty and the whole template is the file part.
    const QString folderMarked = sanitiseInternal(t.left(lastSep + 1), options, false);
    const QString fileMarked = sanitiseInternal(t.mid(lastSep + 1), options, false);
    std::vector<Piece> folder = splitPieces(folderMarked, values);
    std::vector<Piece> file = splitPieces(fileMarked, values);

    // 7: the length budget.
    const QString base = baseWithoutTrailingSeparators(baseFolder);
    // With the default BufferSize of 20, the budget is 236 characters.
    const int limit = 256 - options.BufferSize;
    const int R = int(base.size());
    int F = expectedLength(folder);
    int N = expectedLength(file);
    int fileFields = 0;
    int fileMarkedLength = 0;
    for (const Piece& p : file) {
        if (p.field >= 0) {
            ++fileFields;
            fileMarkedLength += 2;
        } else {
            fileMarkedLength += int(p.text.size());
        }
    }
    // E is the file part's length if every file field were cut to Filesize, plus 3. Example:
    // "track - title" with Filesize 20 gives 3 + 2 × 20 + 3 = 46.
    const int E = fileMarkedLength + fileFields * (options.Filesize - 2) + 3;

    // Folder fields are shortened first, from the last to the first, one character at a time and
    // none below Pathsize, until the folder part leaves room for E; TRACK is never cut. With limit
    // 236, E 46, a 40-character base and F 180, 30 characters are taken from the folder fields.
    if (limit - E < R + F) {
        for (auto it = folder.rbegin(); it != folder.rend(); ++it) {
            if (it->field < 0 || it->field == OTrack)
                continue;
            while (limit - E < R + F && it->text.size() > options.Pathsize) {
                it->text.chop(1);
                --F;
            }
        }
    }
    // Then the longest file field, the later one on a tie, loses one character at a time until the
    // total fits the limit or no field is longer than Filesize; the loop may end with the total
    // still above the limit.
    while (limit < R + F + N) {
        Piece* longest = nullptr;
        for (Piece& p : file)
            if (p.field >= 0 && p.field != OTrack && (!longest || p.text.size() >= longest->text.size()))
                longest = &p;
        if (!longest || longest->text.size() <= options.Filesize)
            break;
        longest->text.chop(1);
        --N;
    }

    // 8-9: the relative path, with the first-letter folder.
    QString rel = joinPieces(folder) + joinPieces(file);
    // A relative path that starts with the one-letter level "a" or "A" has that letter replaced by
    // the first letter of the next level.
    if (rel.startsWith(u"a\\", Qt::CaseInsensitive))
        rel[0] = firstLetterOf(rel);

    // 10: sanitised, trimmed, with the source's extension in lower case.
    rel = sanitiseInternal(rel, options, false);
    while (rel.startsWith(u'\\'))
        rel.remove(0, 1);
    while (!rel.isEmpty() && rel.back().isSpace())
        rel.chop(1);
    const QString suffix = QFileInfo(sourceFile).suffix();
    if (!suffix.isEmpty())
        rel += u'.' + suffix.toLower();
    rel = toNativeSeparators(dropDotLevels(rel));
    const QString full = base + kNativeSep + rel;

    // 11: disk space.
    const qint64 freeBytes = options.FreeSpace ? options.FreeSpace(full) : SystemFreeSpace(full);
    if (freeBytes > 0 && freeBytes < kMinFreeSpace)
        return CodeDiskSpace;

    // 12: length; a level longer than a file system name can be is too long as well.
    if (full.size() > kMaxPathLength)
        return CodeTooLong;
    // Levels of the relative part are measured in UTF-8 bytes, so 100 characters that take three
    // bytes each already exceed 255.
    for (const QString& level : rel.split(kNativeSep))
        if (level.toUtf8().size() > 255)
            return CodeTooLong;
    return full;
}

QString ExpandDisplayTemplate(const tags::TTAGRec& rec, const QString& templ, const NamingOptions& options) {
    // Unlike the organise dialect, this template is not lowered: words are matched ignoring case,
    // and literal text keeps its case.
    QString t = withoutMarkers(templ);
    t.remove(u'%');
    for (int f = 0; f < DFieldCount; ++f)
        t.replace(QString::fromUtf16(kDispWords[size_t(f)]), QString(marker(f)), Qt::CaseInsensitive);
    for (DispField f : kQuoteOrder)
        t.replace(u'"' + QString(marker(f)) + u'"', QString::fromUtf16(kDispWords[size_t(f)]));

    std::array<QString, DFieldCount> values;
    values[DAlbumArtist] = rec.AlbumArtist;
    values[DArtist] = rec.Artist;
    values[DAlbum] = rec.Album;
    values[DTitle] = rec.Title;
    values[DTracks] = rec.Tracks;
    values[DTrack] = rec.Track;
    values[DGenre] = rec.Genre;
    values[DYear] = rec.Year;
    values[DDiscs] = rec.Discs;
    values[DDisc] = rec.Disc;
    values[DComment] = rec.Comment;
    // The song rating, or the album rating when the song rating is 0.
    values[DRating] = QString::number(rec.Rating != 0 ? rec.Rating : rec.AlbumRating);
    // FILENAME costs a sanitising pass, so its value is made only when the template uses it; the
    // name is taken from the sanitised path.
    if (t.contains(marker(DFilename)))
        values[DFilename] = QFileInfo(SanitisePath(rec.FileName, options)).fileName();

    QString out;
    out.reserve(t.size() + 64);
    // Values are copied in as they are in a single pass, so a value that contains a field word or
    // a marker is never expanded.
    for (QChar c : t) {
        if (isMarker(c))
            out += values[size_t(markerField(c))];
        else
            out += c;
    }
    return out;
}

QString SanitisePath(const QString& path, const NamingOptions& options) {
    // Drive and network roots are kept only on Windows; on other systems a leading separator
    // simply stays as the root.
    QString s = sanitiseInternal(toInternalSeparators(path), options, kDrivePaths);
    return toNativeSeparators(dropDotLevels(s));
}

QString SanitiseName(const QString& name, const NamingOptions& options) {
    QString s = name;
    // Separators become "-" before sanitising, so a name never gains a level; afterwards a name of
    // "." or ".." becomes "-".
    s.replace(u'\\', u'-');
    s.replace(u'/', u'-');
    s = sanitiseInternal(s, options, false);
    if (s == u"." || s == u"..")
        s = QStringLiteral("-");
    return s;
}

QString ApplyCaseOption(const QString& text, const NamingOptions& options) {
    // Folder lowercase wins over Proper case. Example: "song.MP3" becomes "Song.Mp3" by ProperCase
    // and then "Song.mp3" once its last three characters are lowered.
    if (options.FolderLowercase)
        return text.toLower();
    if (options.ProperCase) {
        QString s = ProperCase(text);
        const qsizetype tail = qMin<qsizetype>(3, s.size());
        s.replace(s.size() - tail, tail, s.right(tail).toLower());
        return s;
    }
    return text;
}

QString ProperCase(const QString& text) {
    auto isSeparator = [](QChar c) {
        switch (c.unicode()) {
        case u' ': case u'&': case u'(': case u'-': case u'<': case u'[': case u'{':
        case u'"': case u',': case u'.': case u'/': case u'\\': case u'_':
            return true;
        default:
            return false;
        }
    };
    QString s = text.toLower();
    for (qsizetype i = 0; i < s.size(); ++i) {
        bool upper = i == 0;
        if (!upper) {
            const QChar before = s.at(i - 1);
            const QChar self = s.at(i);
            // A separator before the character makes it a word start unless the character after it
            // is a digit: "x-a1" becomes "X-a1", while "x-ab" becomes "X-Ab".
            const bool sepCounts = isSeparator(before) && self != u'\'' && self != u'`';
            const bool digitAfter = i + 1 < s.size() && s.at(i + 1) >= u'0' && s.at(i + 1) <= u'9';
            upper = sepCounts && !digitAfter;
        }
        // An upper-case form longer than one character, such as that of "ß", leaves the character
        // unchanged.
        if (upper) {
            const QString up = QString(s.at(i)).toUpper();
            if (up.size() == 1)
                s[i] = up.at(0);
        }
    }
    // Only " Dj " with a blank on each side changes, so "Dj" at the start or next to another
    // separator stays as it is.
    s.replace(QStringLiteral(" Dj "), QStringLiteral(" DJ "));
    return s;
}

} // namespace kv::organise
