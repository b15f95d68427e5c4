/*
 * Gives the default player's answers: whether a file plays, judged by its extension, and a random
 * row number. A connected player can override both through the virtual methods.
 */
#include "playback/playlist/PlaylistPlayer.h"

#include "app/Utilities.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

#include <cmath>

namespace kv::playback {

bool IsPlayableExtension(const QString& path) {
    static const QStringList playable = {
        QStringLiteral(".aac"), QStringLiteral(".ape"), QStringLiteral(".cda"), QStringLiteral(".fla"),
        QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
        QStringLiteral(".mp3"), QStringLiteral(".mp4"), QStringLiteral(".mpc"), QStringLiteral(".wav"),
        QStringLiteral(".wma"), QStringLiteral(".wv")};
    // Only a dot in the last path component counts: "/my.dir/track" has a '/' after its dot and is
    // rejected. The extension is compared in lower case, so ".MP3" plays.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || path.indexOf(u'/', dot) >= 0)
        return false;
    return playable.contains(path.mid(dot).toLower());
}

bool PlaylistPlayer::isPlayableFile(const QString& path) const {
    return IsPlayableExtension(path);
}

int PlaylistPlayer::randomIndex(int n) const {
    if (n <= 0)
        return 0;
    // lround over r*n spreads results over 0 … n inclusive: with n = 4 and r = 0.9, 3.6 rounds to
    // 4.
    const double r = QRandomGenerator::global()->generateDouble();
    return std::max(0, static_cast<int>(std::lround(r * n)));
}

} // namespace kv::playback
