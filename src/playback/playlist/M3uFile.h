#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kv::playback {

// M3U playlist files: one path a line, CR LF line ends, written as UTF-8
// without header lines. Reading takes UTF-8 line by line and falls back to
// Windows-1252 for a line that is not valid UTF-8, so lists written by older
// programs in the 8-bit code page still load. Lines starting with "#"
// (extended M3U headers and comments) are skipped.

using M3uRootFn = std::function<QString(const QString& path)>; // volume root, with a trailing '/'
using M3uAcceptFn = std::function<bool(const QString& path)>;

// The paths one line of a playlist file may mean, in the order they are
// tried: the line from the playlist's volume root (or the line itself when
// it is a full path), the playlist's folder with the line's file name, and
// the playlist's folder with the line's relative path. Both separators are
// taken. Empty for blank and "#" lines.
QStringList M3uCandidates(const QString& line, const QString& playlistFile, const M3uRootFn& rootOf = {});

// The entry a line names: the first candidate `accept` takes; when none is
// taken and the line holds "file", the "file<index>=" prefix (as written by
// some players) and control characters are removed and the candidates tried
// again. Empty when nothing is taken.
QString M3uEntry(const QString& line, int lineIndex, const QString& playlistFile, const M3uAcceptFn& accept,
                 const M3uRootFn& rootOf = {});

struct M3uReadResult {
    bool ok = false;   // the file could be read
    QString error;
    int lines = 0;     // lines seen
    int skipped = 0;   // lines that named nothing acceptable (blank and "#" lines not counted)
};

// Reads a playlist file and calls `onEntry` with each accepted path, in file
// order. Lines longer than any path are skipped; the file is read in pieces,
// so any size and any content returns cleanly.
M3uReadResult ReadM3u(const QString& file, const M3uAcceptFn& accept,
                      const std::function<void(const QString& path)>& onEntry, const M3uRootFn& rootOf = {});

// Writes the paths, one a line, UTF-8 with CR LF, replacing the file only
// once it is completely written.
bool WriteM3u(const QString& file, const QStringList& paths, QString* error = nullptr);

// A chosen name with its extension made ".m3u" (appended, or put in place of
// another extension).
QString M3uFileName(const QString& chosen);

} // namespace kv::playback
