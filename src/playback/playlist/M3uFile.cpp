/*
 * Turns M3U playlist lines into file paths, and writes path lists back as M3U. M3uCandidates
 * builds the possible paths for one line, and M3uEntry returns the first one the caller's accept
 * function takes. ReadM3u splits a file into byte lines, decodes each one, passes it through
 * M3uEntry and calls onEntry for each hit. WriteM3u writes each path's native bytes with CR LF
 * through a file replacement, and M3uFileName forces the .m3u extension onto a chosen name.
 */
#include "playback/playlist/M3uFile.h"

#include "app/TextCodec.h"
#include "platform/AtomicReplace.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kv::playback {

namespace {

// No path is longer than this; longer lines are not paths.
constexpr qsizetype MaxLineBytes = 32 * 1024;
// ReadM3u reads the file 64 KiB at a time, and WriteM3u flushes its buffer once it reaches this
// size, so a large list is never held in one piece.
constexpr qint64 ChunkBytes = 64 * 1024;

// Appends a '/' unless one is there already, so a folder or root can be joined to a path by plain
// concatenation.
QString withSlash(QString folder) {
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// Drops every leading '/', so a line such as "\Music\a.mp3" joins the root without a doubled
// separator.
QString stripLeadingSeparators(QString p) {
    qsizetype i = 0;
    while (i < p.size() && p.at(i) == u'/')
        ++i;
    return p.mid(i);
}

// True for a drive prefix such as "C:"; it checks the line's own characters, before backslashes
// are turned into slashes.
bool hasDrive(const QString& t) {
    return t.size() >= 2 && t.at(1) == u':' && t.at(0).isLetter();
}

// Skips empty paths and paths holding a NUL character, normalises with QDir::cleanPath and keeps
// only the first occurrence, so the list order is the order of trying.
void addCandidate(QStringList& list, const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0)))
        return;
    const QString clean = QDir::cleanPath(path);
    if (!list.contains(clean))
        list << clean;
}

// Strict UTF-8 first; any line that fails the check is read as Windows-1252.
QString decodeLine(const QByteArray& bytes) {
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : fromCp1252(bytes);
}

} // namespace

// Example with root "/mnt/x/" and the playlist in "/home/u/lists": "C:\Music\a.mp3" gives
// "/mnt/x/Music/a.mp3" then "/home/u/lists/a.mp3", while "sub/a.mp3" gives "/mnt/x/sub/a.mp3",
// "/home/u/lists/a.mp3" and "/home/u/lists/sub/a.mp3".
QStringList M3uCandidates(const QString& line, const QString& playlistFile, const M3uRootFn& rootOf) {
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u'#'))
        return {};
    const QFileInfo list(playlistFile);
    const QString folder = withSlash(list.absolutePath());
    // rootOf, when set, replaces platform::volumeRoot; an empty root falls back to "/".
    QString root = rootOf ? rootOf(list.absoluteFilePath()) : platform::volumeRoot(list.absoluteFilePath());
    root = withSlash(root.isEmpty() ? QStringLiteral("/") : root);

    QString p = t;
    p.replace(u'\\', u'/');
    QStringList out;
    // The line itself: a drive letter or a leading backslash means the
    // playlist's own volume; a line starting with "/" is a full path; any
    // other line is taken from the volume root.
    bool relative = false;
    // hasDrive looks at t with its backslashes, while the candidate is built from p; mid(2) drops
    // the letter and colon, so the drive is replaced by the playlist's own root.
    if (hasDrive(t))
        addCandidate(out, root + stripLeadingSeparators(p.mid(2)));
    else if (t.startsWith(u'\\'))
        addCandidate(out, root + stripLeadingSeparators(p));
    else if (t.startsWith(u'/'))
        addCandidate(out, p);
    else {
        relative = true;
        addCandidate(out, root + p);
    }
    // The playlist's folder with the line's file name.
    QString cleaned;
    cleaned.reserve(t.size());
    // Characters below U+0020 are dropped for the name candidate only, so a name with stray
    // control characters can still match in the playlist's folder.
    for (QChar c : t)
        if (c.unicode() >= 0x20)
            cleaned += c == u'\\' ? QChar(u'/') : c;
    // lastIndexOf gives -1 when there is no '/', so mid(0) takes the whole line as the name.
    const QString name = cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
    if (!name.isEmpty())
        addCandidate(out, folder + name);
    // The playlist's folder with the line's relative path, as other players
    // write them.
    if (relative)
        addCandidate(out, folder + p);
    return out;
}

// The line is tried as written first; the "file<index>=" stripping runs only when none of its
// candidates is accepted.
QString M3uEntry(const QString& line, int lineIndex, const QString& playlistFile, const M3uAcceptFn& accept,
                 const M3uRootFn& rootOf) {
    for (const QString& c : M3uCandidates(line, playlistFile, rootOf))
        if (accept(c))
            return c;
    if (!line.contains(QLatin1String("file"), Qt::CaseInsensitive))
        return {};
    QString s = line;
    // lineIndex is ReadM3u's 0-based line count, so the fourth line of a file is matched against
    // "file3="; this match is case-sensitive, although the "file" test above is not.
    const QString prefix = QStringLiteral("file%1=").arg(lineIndex);
    const qsizetype at = s.indexOf(prefix, 0, Qt::CaseSensitive);
    if (at >= 0)
        s.remove(at, prefix.size());
    s.remove(u'\r');
    s.remove(u'\n');
    s.remove(u'\t');
    // Nothing was removed, so the candidates would be the same as in the first pass and are not
    // tried again.
    if (s == line)
        return {};
    for (const QString& c : M3uCandidates(s, playlistFile, rootOf))
        if (accept(c))
            return c;
    return {};
}

// r.ok only tells that the file opened; skipped or failing lines never make it false.
M3uReadResult ReadM3u(const QString& file, const M3uAcceptFn& accept,
                      const std::function<void(const QString& path)>& onEntry, const M3uRootFn& rootOf) {
    M3uReadResult r;
    QFile f;
    if (platform::isDir(file) || !platform::openFile(f, file, QIODevice::ReadOnly)) {
        r.error = f.errorString().isEmpty() ? QStringLiteral("cannot read ") + file : f.errorString();
        return r;
    }
    r.ok = true;
    const QString listPath = QFileInfo(file).absoluteFilePath();
    QByteArray line;
    bool tooLong = false;
    bool afterCr = false;
    bool first = true;
    // Ends the current byte line. It counts the line (index is its 0-based number) and strips a
    // UTF-8 byte order mark from the first line only. Non-blank, non-"#" lines go to M3uEntry.
    // Afterwards it resets the buffer and the too-long flag for the next line.
    const auto finishLine = [&] {
        const int index = r.lines++;
        if (first) {
            first = false;
            if (line.startsWith("\xEF\xBB\xBF"))
                line.remove(0, 3);
        }
        if (tooLong) {
            ++r.skipped;
        } else {
            const QString text = decodeLine(line);
            const QString trimmed = text.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) {
                // A line that is not UTF-8 may be a name's own bytes (as
                // written below) before it is taken as Windows-1252 text.
                QString entry;
                if (!isValidUtf8(line))
                    entry = M3uEntry(platform::pathFromNative(line), index, listPath, accept, rootOf);
                // A valid UTF-8 line comes straight here; a non-UTF-8 line comes here only when
                // its native-byte reading found nothing.
                if (entry.isEmpty())
                    entry = M3uEntry(text, index, listPath, accept, rootOf);
                if (entry.isEmpty())
                    ++r.skipped;
                else
                    onEntry(entry);
            }
        }
        line.clear();
        tooLong = false;
    };
    QByteArray chunk;
    // A line may span pieces: the bytes after the last line end stay in `line` and are completed
    // by the next piece or by the final check after the loop.
    while (!(chunk = f.read(ChunkBytes)).isEmpty()) {
        const char* p = chunk.constData();
        const qsizetype n = chunk.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char c = p[i];
            if (c != '\n' && c != '\r')
                continue;
            // Example: "a\r\nb" ends "a" at the CR and sets afterCr; the LF right after it, with
            // nothing between, is skipped, so two lines are counted. A CR ending one piece pairs
            // with an LF starting the next, since start and i are both 0 there.
            if (c == '\n' && afterCr && i == start) {
                // The LF of a CR LF pair.
                afterCr = false;
                start = i + 1;
                continue;
            }
            // Once a line passes MaxLineBytes, its bytes are no longer kept; finishLine then only
            // counts it as skipped.
            if (!tooLong) {
                if (line.size() + (i - start) > MaxLineBytes)
                    tooLong = true;
                else
                    line.append(p + start, i - start);
            }
            finishLine();
            afterCr = c == '\r';
            start = i + 1;
        }
        // Bytes after the piece's last line end; afterCr is cleared because that CR was followed
        // by text, so a later LF is not its pair.
        if (start < n) {
            afterCr = false;
            if (!tooLong) {
                if (line.size() + (n - start) > MaxLineBytes) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(p + start, n - start);
                }
            }
        }
    }
    // A last line without a line end still counts; a file that ends in a line end leaves the
    // buffer empty and adds no extra line.
    if (!line.isEmpty() || tooLong)
        finishLine();
    return r;
}

// Returns false, with the replacement's error text, when opening, a write or the commit fails; the
// loop stops at the first failed write.
bool WriteM3u(const QString& file, const QStringList& paths, QString* error) {
    platform::FileReplace f(file);
    f.setCreateIfMissing(true);
    bool ok = f.open();
    QByteArray data;
    for (qsizetype i = 0; ok && i < paths.size(); ++i) {
        // The name's own bytes, also when they are not UTF-8.
        data += platform::nativePath(paths[i]);
        data += "\r\n";
        if (data.size() >= ChunkBytes) {
            ok = f.write(data);
            data.clear();
        }
    }
    // commit() is reached only when every earlier step succeeded; an empty path list still writes
    // and commits an empty file.
    ok = ok && f.write(data) && f.commit();
    if (!ok && error)
        *error = f.errorString();
    return ok;
}

// Examples: "lists/party.txt" becomes the absolute "lists/party.m3u"; "party" and "party." become
// "party.m3u"; "a..txt" becomes "a.m3u", because the dots left after the chop are removed.
QString M3uFileName(const QString& chosen) {
    const QFileInfo fi(chosen);
    QString name = fi.fileName();
    const QString suffix = fi.suffix();
    if (!suffix.isEmpty())
        name.chop(suffix.size() + 1);
    while (name.endsWith(u'.'))
        name.chop(1);
    name += QStringLiteral(".m3u");
    const QString folder = fi.path();
    // A bare name (path "." or empty) resolves against the current directory; otherwise the name
    // goes into the chosen folder, made absolute.
    return folder.isEmpty() || folder == u"." ? QFileInfo(name).absoluteFilePath() : withSlash(fi.absolutePath()) + name;
}

} // namespace kv::playback
