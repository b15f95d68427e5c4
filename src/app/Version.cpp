/*
 * Builds the program's version texts from the KV_VERSION_* numbers and compares version texts part
 * by part. Both comparisons split their texts through versionParts. runVersionStep uses
 * isOlderVersion to decide whether the stored settings need migrating. It then stores the running
 * version, so a migration runs once per upgrade.
 */
#include "app/Version.h"

#include "app/Settings.h"

#include <QFileInfo>
#include <QStringList>

namespace kv {

QString versionShort() {
    // Minor and patch are padded to two digits: major 1, minor 0 and patch 5 give "1.00.05".
    return QStringLiteral("%1.%2.%3")
        .arg(KV_VERSION_MAJOR)
        .arg(KV_VERSION_MINOR, 2, 10, QChar(u'0'))
        .arg(KV_VERSION_PATCH, 2, 10, QChar(u'0'));
}

QString versionFull() {
    return versionShort() + u'.' + QString::number(KV_VERSION_TWEAK);
}

std::array<long long, 4> versionParts(const QString& text) {
    std::array<long long, 4> parts{0, 0, 0, 0};
    const QStringList split = text.split(u'.');
    for (int i = 0; i < 4 && i < split.size(); ++i) {
        bool ok = false;
        const long long v = split[i].trimmed().toLongLong(&ok);
        // A part that does not parse, such as "2a" or an empty text, becomes 0, so a missing
        // stored version compares as 0.0.0.0.
        parts[static_cast<std::size_t>(i)] = ok ? v : 0;
    }
    return parts;
}

bool isOlderVersion(const QString& stored, const QString& current) {
    const auto a = versionParts(stored);
    const auto b = versionParts(current);
    for (std::size_t i = 0; i < 4; ++i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

bool isNewerRemoteVersion(const QString& remote, const QString& current) {
    // The raw part count is checked here because versionParts pads missing parts with 0; "1.2.3"
    // is refused rather than read as 1.2.3.0.
    const QStringList split = remote.trimmed().split(u'.');
    if (split.size() != 4)
        return false;
    const auto r = versionParts(remote.trimmed());
    if (r[0] < 0)
        return false;
    const auto c = versionParts(current);
    for (std::size_t i = 0; i < 4; ++i)
        if (r[i] != c[i])
            return r[i] > c[i];
    return false;
}

bool runVersionStep(Settings& settings, const QString& layoutFile) {
    const bool firstStart = !QFileInfo::exists(layoutFile);
    const QString stored = settings.get(keys::Version);
    if (isOlderVersion(stored, versionFull())) {
        // The old single tree width became the three pane widths.
        if (settings.get(keys::ArttreeWidth) != -1 || settings.exists(keys::ArttreeWidth)) {
            const int width = settings.file().readInteger(keys::ArttreeWidth.section, keys::ArttreeWidth.key, 300);
            settings.set(keys::AlbumtreeWidth, width);
            settings.set(keys::AlbumlistWidth, width);
            settings.set(keys::DirectoryWidth, width);
            settings.remove(keys::ArttreeWidth);
        }
    }
    // Written on every start, not only after a migration, and flushed at once, so the next start
    // compares against this version.
    settings.set(keys::Version, versionFull());
    settings.flush();
    return firstStart;
}

} // namespace kv
