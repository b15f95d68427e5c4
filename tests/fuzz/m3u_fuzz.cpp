// Playlist files on arbitrary bytes: every line through the reading rules.
// Links: kv_playlist
#include "playback/playlist/M3uFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

// The file name carries the process id, so fuzz processes running at once each write their own
// file; the name is built once per process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString file = QDir::tempPath() + QStringLiteral("/kv_m3u_fuzz_%1.m3u").arg(QCoreApplication::applicationPid());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    f.close();
    int entries = 0;
    // Only paths ending in ".mp3" with no NUL character are accepted, and every path resolves
    // against "/vol/".
    const auto accept = [](const QString& path) { return path.endsWith(QStringLiteral(".mp3")) && !path.contains(QChar(0)); };
    const auto root = [](const QString&) { return QStringLiteral("/vol/"); };
    const kv::playback::M3uReadResult r =
        kv::playback::ReadM3u(file, accept, [&](const QString&) { ++entries; }, root);
    // Reading must succeed on any bytes, and the entry callback may run at most once per line
    // counted in r.lines.
    if (!r.ok || entries > r.lines)
        __builtin_trap();
    QFile::remove(file);
    return 0;
}
