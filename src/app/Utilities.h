#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace kv {

// Temporary folder: the data folder's "temp/" when "Local directories" is on
// (the default), otherwise the per-user application-data folder itself.
QString TempFolder();

// A stored path, resolved to an existing file. Unchanged when the file exists.
// Otherwise, while `virtualDrive` is on: the path with its volume root
// replaced by the library file's volume root, then by the executable's, the
// first that names an existing file. `rootOf` gives a path's volume root
// (tests substitute their own).
using VolumeRootFn = std::function<QString(const QString&)>;
QString ResolveStoredPath(const QString& path, const QString& libraryFile, bool virtualDrive,
                          const VolumeRootFn& rootOf = {});
// The same for a folder (album folders).
QString ResolveStoredFolder(const QString& path, const QString& libraryFile, bool virtualDrive,
                            const VolumeRootFn& rootOf = {});
// Both with the main state's library file and virtual-drive switch.
QString ResolveStoredPath(const QString& path);
QString ResolveStoredFolder(const QString& path);

// Unicode text to Windows-1252, then the repair of accented letters that
// arrived as two bytes of UTF-8 read byte by byte.
QByteArray ToAnsiText(const QString& text);

// Waits `ms` milliseconds; with `pump`, keeps the window alive meanwhile.
void WaitPumping(int ms, bool pump);
void FlushInput();
// Asks "Do you want to stop processing files?" when Escape was pressed while
// busy; false at once otherwise. Always clears the stop request.
bool ConfirmStop();

QDateTime FileTimeToLocal(const QDateTime& fileTime);
qint64 FileSizeOf(const QString& path);
QString FormatSizeKb(const QString& path);
QString FormatDuration(qint64 ms, bool withMilliseconds);
QString FormatSampleRate(int hz);
QString DecodeEntities(const QString& text);
QString EscapeUrlText(const QString& text);
bool IsPlainLink(const QString& text);
QString LowerExtension(const QString& path);
bool IsOnline();
void OpenItem(const QString& text);

} // namespace kv
