/*
 * Shared helpers. They choose the temp folder, map stored paths onto a volume whose root has
 * changed, convert text to 8-bit bytes and then rewrite byte pairs, and wait while pumping events.
 * Others ask the stop question, format durations, sizes and sample rates, and escape or unescape
 * web text. Several read the global settings() and mainState() and act through host(), so they
 * need that state to exist when called.
 */
#include "app/Utilities.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/TextCodec.h"
#include "platform/AppPaths.h"
#include "platform/FileSystem.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace kv {

QString TempFolder() {
    // With no settings object, local directories are assumed.
    const bool local = settings() ? settings()->get(keys::LocalDirectories) : true;
    if (local) {
        QString data = mainState().FDataFolder;
        // The platform data folder is used when the state names no data folder.
        if (data.isEmpty())
            data = platform::dataFolder();
        return platform::withSlash(data) + QStringLiteral("temp/");
    }
    return platform::userDataFolder();
}

namespace {

// Volume roots a stored path may have had. Where the volume is gone, its
// mount point folder may have gone too and the nearest existing ancestor
// then lies on the system volume; the usual removable-media places name the
// volume by their first levels.
QStringList candidateRoots(const QString& path, const VolumeRootFn& rootOf) {
    QStringList roots;
    // The hook, when given, takes the place of platform::volumeRoot. An empty root is not added.
    const QString root = rootOf ? rootOf(path) : platform::volumeRoot(path);
    if (!root.isEmpty())
        roots << root;
    static const QStringList prefixes = {QStringLiteral("/media/"), QStringLiteral("/mnt/"),
                                         QStringLiteral("/run/media/"), QStringLiteral("/Volumes/")};
    for (const QString& p : prefixes) {
        if (!path.startsWith(p))
            continue;
        // /media/<volume>/, /media/<user>/<volume>/, /run/media/<user>/<volume>/
        const QStringList parts = path.mid(p.size()).split(u'/');
        // The depth < parts.size() test keeps at least one segment after a root. Example:
        // "/media/u/Disk/a.mp3" splits into u, Disk, a.mp3 and gives "/media/u/" and
        // "/media/u/Disk/".
        for (int depth = 1; depth <= 2 && depth < parts.size(); ++depth) {
            const QString r = p + QStringList(parts.mid(0, depth)).join(u'/') + u'/';
            if (!roots.contains(r))
                roots << r;
        }
    }
    return roots;
}

QString resolve(const QString& path, const QString& libraryFile, bool virtualDrive, const VolumeRootFn& rootOf,
                bool folder) {
    if (path.isEmpty())
        return path;
    const auto exists = [folder](const QString& p) {
        const platform::PathStatus fi = platform::pathStatus(p);
        return folder ? fi.isDir : (fi.exists && !fi.isDir);
    };
    // An existing path, or any path when virtualDrive is off, is returned unchanged without
    // looking for a new root.
    if (!virtualDrive || exists(path))
        return path;
    const QStringList targets = {libraryFile, platform::executableFolder()};
    const QStringList fromRoots = candidateRoots(path, rootOf);
    // The library file's volume is tried before the executable folder's, and the first candidate
    // that exists wins. A candidate equal to its own root is skipped because it would be the
    // missing path again.
    for (const QString& target : targets) {
        if (target.isEmpty())
            continue;
        const QString toRoot = rootOf ? rootOf(target) : platform::volumeRoot(target);
        for (const QString& from : fromRoots) {
            if (from == toRoot)
                continue;
            const QString candidate = platform::replaceVolumeRoot(path, from, toRoot);
            if (!candidate.isEmpty() && exists(candidate))
                return candidate;
        }
    }
    // When no candidate exists, the stored path is returned unchanged.
    return path;
}

} // namespace

QString ResolveStoredPath(const QString& path, const QString& libraryFile, bool virtualDrive,
                          const VolumeRootFn& rootOf) {
    return resolve(path, libraryFile, virtualDrive, rootOf, false);
}

QString ResolveStoredFolder(const QString& path, const QString& libraryFile, bool virtualDrive,
                            const VolumeRootFn& rootOf) {
    return resolve(path, libraryFile, virtualDrive, rootOf, true);
}

// These overloads take the library file and the virtual-drive flag from the global main state.
QString ResolveStoredPath(const QString& path) {
    return ResolveStoredPath(path, mainState().LibraryFile, mainState().FVirtualDrive);
}

QString ResolveStoredFolder(const QString& path) {
    return ResolveStoredFolder(path, mainState().LibraryFile, mainState().FVirtualDrive);
}

QByteArray ToAnsiText(const QString& text) {
    // Converts to Windows-1252 first. The rules then act on the resulting bytes, not on the
    // characters.
    QByteArray s = toCp1252(text);
    struct Rule {
        unsigned char a, b, to;
    };
    // In this order; each works on the result of those before it.
    static constexpr Rule rules[] = {
        {0xC3, 0xA7, 0xE7}, {0xE4, 0xA7, 0xE7}, // ç
        {0xC3, 0xA9, 0xE9}, {0xE4, 0xA9, 0xE9}, // é
        {0xC3, 0xA8, 0xE8}, {0xE4, 0xA8, 0xE8}, // è
        {0xC3, 0xAA, 0xEA}, {0xE4, 0xAA, 0xEA}, // ê
        {0xC3, 0xAB, 0xEB}, {0xE4, 0xAB, 0xEB}, // ë
        {0xC3, 0x8A, 0xCA}, {0xE4, 0x8A, 0xCA}, // Ê
        {0xC3, 0x8B, 0xCB}, {0xE4, 0x8B, 0xCB}, // Ë
        {0xC3, 0xAE, 0xEE}, {0xE4, 0xAE, 0xEE}, // î
        {0xC3, 0xAF, 0xEF}, {0xE4, 0xAF, 0xEF}, // ï
        {0xC3, 0xAC, 0xEC},                     // ì
        {0xC3, 0x8E, 0xCE}, {0xE4, 0x8E, 0xCE}, // Î
        {0xC3, 0xB2, 0xF2}, {0xE4, 0xB2, 0xF2}, // ò
        {0xC3, 0xB4, 0xF4}, {0xE4, 0xB4, 0xF4}, // ô
        {0xC3, 0xB6, 0xF6}, {0xE4, 0xB6, 0xF6}, // ö
        {0xC3, 0xB5, 0xF5},                     // õ
        {0xC3, 0xB3, 0xF3},                     // ó
        {0xC3, 0xB8, 0xF8},                     // ø
        {0xE4, 0xB5, 0xF5},                     // õ
        {0xE4, 0xB3, 0xF3},                     // ó
        {0xE4, 0xB8, 0xF8},                     // ø
        {0xC3, 0x94, 0xD4}, {0xE4, 0x94, 0xD4}, // Ô
        {0xC3, 0x96, 0xD6}, {0xE4, 0x96, 0xD6}, // Ö
        {0xC3, 0x20, 0xE0}, {0xE4, 0x20, 0xE0}, // à
        {0xC3, 0xA2, 0xE2}, {0xE4, 0xA2, 0xE2}, // â
        {0xC3, 0xA4, 0xE4}, {0xE4, 0xA4, 0xE4}, // ä
        {0xC3, 0xA5, 0xE5}, {0xE4, 0xA5, 0xE5}, // å
        {0xC3, 0x82, 0xC2}, {0xE4, 0x82, 0xC2}, // Â
        {0xC3, 0x84, 0xC4}, {0xE4, 0x84, 0xC4}, // Ä
        {0xC3, 0xB9, 'u'},                      // the plain letter u
        {0xC3, 0xBB, 0xFB},                     // û
        {0xC3, 0xBC, 0xFC}, {0xE4, 0xBC, 0xFC}, // ü
        {0xC3, 0x9B, 0xDB},                     // Û
        {0xC3, 0x9C, 0xDC},                     // Ü
        {0xE4, 0xB9, 'u'},                      // the plain letter u
        {0xE4, 0xBB, 0xFB},                     // û
        {0xE4, 0x9B, 0xDB},                     // Û
        {0xE4, 0x9C, 0xDC},                     // Ü
        {0xC3, 0xB1, 0xF1},                     // ñ
        {0xC3, 0xA6, 0xE6},                     // æ
        {0xC2, 0xB4, '\''},                     // apostrophe
        {0xC3, 0xAD, 0xED},                     // í
        {0xC3, 0xA1, 0xE1},                     // á
    };
    // Each rule replaces every match in the whole array, in table order. A byte written by an
    // earlier rule can form a pair that a later rule then matches.
    for (const Rule& r : rules) {
        const char pair[2] = {static_cast<char>(r.a), static_cast<char>(r.b)};
        s.replace(QByteArrayView(pair, 2), QByteArrayView(reinterpret_cast<const char*>(&r.to), 1));
    }
    return s;
}

void WaitPumping(int ms, bool pump) {
    if (ms <= 0)
        return;
    if (!pump) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    QDeadlineTimer deadline(ms);
    auto* dispatcher = QCoreApplication::instance() ? QAbstractEventDispatcher::instance() : nullptr;
    while (!deadline.hasExpired()) {
        // Returns at once if the application is shutting down, even before the deadline.
        if (host().IsTerminating())
            return;
        // With no event dispatcher, the rest of the time is slept in one go.
        if (!dispatcher) {
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(1, deadline.remainingTime())));
            return;
        }
        // A timer wakes the wait at the deadline if nothing else does.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        // Blocks until an event or the timer arrives. User input is left queued so that clicks and
        // keys are not acted on during the wait.
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        if (deadline.hasExpired())
            return;
        host().PumpMessages();
    }
}

void FlushInput() {
    host().FlushInput();
}

bool ConfirmStop() {
    MainState& st = mainState();
    // The flag marks the question as open while it is shown. Both flags are cleared afterwards, so
    // a pending stop request is consumed whether or not the question was asked.
    st.FStopQuestionOpen = true;
    bool answer = false;
    // The user is asked only when the application is active and a stop was requested. Otherwise
    // the result is false.
    if (host().IsApplicationActive() && st.FStopRequested) {
        FlushInput();
        // Grid updates are ended for the length of the dialog and then begun again.
        host().EndGridUpdates();
        answer = host().AskYesNo(QStringLiteral("Do you want to stop processing files?"));
        host().BeginGridUpdates();
    }
    st.FStopQuestionOpen = false;
    st.FStopRequested = false;
    return answer;
}

QDateTime FileTimeToLocal(const QDateTime& fileTime) {
    // An invalid time gives the current local time.
    if (!fileTime.isValid())
        return QDateTime::currentDateTime();
    return fileTime.toLocalTime();
}

qint64 FileSizeOf(const QString& path) {
    const platform::PathStatus fi = platform::pathStatus(path);
    // A missing path or a folder counts as size 0.
    if (!fi.exists || fi.isDir)
        return 0;
    return fi.size;
}

QString FormatSizeKb(const QString& path) {
    // Integer division truncates, so 1500 bytes gives "1kb  " with two trailing spaces.
    return QString::number(FileSizeOf(path) / 1024) + QStringLiteral("kb  ");
}

QString FormatDuration(qint64 ms, bool withMilliseconds) {
    if (ms < 0)
        ms = 0;
    const qint64 totalSeconds = ms / 1000;
    const qint64 millis = ms % 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); };
    QString text;
    // Under an hour the format is m:ss, so 65000 gives "1:05". From one hour it is h:mm:ss, so
    // 3723456 gives "1:02:03", or "1:02:03.456" with milliseconds.
    if (ms < 3600000)
        text = QString::number(totalSeconds / 60) + u':' + two(totalSeconds % 60);
    else
        text = QString::number(totalSeconds / 3600) + u':' + two(totalSeconds / 60 % 60) + u':' +
               two(totalSeconds % 60);
    if (withMilliseconds)
        text += u'.' + QStringLiteral("%1").arg(millis, 3, 10, QChar(u'0'));
    return text;
}

QString FormatSampleRate(int hz) {
    // Works on hundreds of hertz. 44100 gives "441", three digits, so the result is "44.1". 8000
    // gives "80", so "8000" is returned. 1000000 gives five digits, so "1000".
    const QString t = QString::number(hz / 100);
    if (t.size() == 3)
        return t.left(2) + u'.' + t.mid(2, 1);
    if (t.size() < 5)
        return QString::number(hz);
    return QString::number(hz / 1000);
}

QString DecodeEntities(const QString& text) {
    QString s = text;
    // Matching ignores case, and each replacement acts on the output of the ones before it.
    s.replace(QLatin1String("&nbsp;"), QLatin1String(" "), Qt::CaseInsensitive);
    s.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    s.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    s.replace(QLatin1String("&lt;"), QLatin1String("<"), Qt::CaseInsensitive);
    s.replace(QLatin1String("&gt;"), QLatin1String(">"), Qt::CaseInsensitive);
    return s;
}

QString EscapeUrlText(const QString& text) {
    QString s = text;
    // Only these six characters are escaped, and everything else passes through unchanged.
    s.replace(QLatin1String(" "), QLatin1String("%20"));
    s.replace(QLatin1String("'"), QLatin1String("%27"));
    s.replace(QLatin1String("\""), QLatin1String("%22"));
    s.replace(QLatin1String("&"), QLatin1String("%26"));
    s.replace(QLatin1String(","), QLatin1String("%2C"));
    s.replace(QLatin1String(":"), QLatin1String("%3A"));
    return s;
}

bool IsPlainLink(const QString& text) {
    // True for any text that does not contain "redir", compared case-sensitively.
    return !text.contains(QLatin1String("redir"));
}

QString LowerExtension(const QString& path) {
    // Either separator counts. A dot that appears before the last separator belongs to a folder
    // name, so "dir.x/file" gives an empty result, while "a/b.MP3" gives ".mp3".
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot).toLower();
}

} // namespace kv
