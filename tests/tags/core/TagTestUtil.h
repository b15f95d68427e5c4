#pragma once

// Helpers shared by the tag tests: temporary copies of the MP3 fixtures and
// the audio bytes of a file (everything outside its tags).

#include "support/TestSupport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace kvtest {

inline QString tagFixture(const QTemporaryDir& dir, const QString& name, const QString& as = {}) {
    const QString copy = copyFixture(dir, QStringLiteral("tags-core/") + name);
    if (as.isEmpty())
        return copy;
    const QString target = dir.filePath(as);
    QFile::remove(target);
    QFile::rename(copy, target);
    return target;
}

// The bytes between the ID3v2 tags at the start and the APE tag, Lyrics3
// block and ID3v1 tag at the end, found independently of the code under test.
inline QByteArray audioBytes(const QByteArray& file) {
    qsizetype start = 0;
    while (file.size() - start >= 10 && file.mid(start, 3) == "ID3") {
        const auto b = [&](int i) { return static_cast<unsigned char>(file[start + i]) & 0x7F; };
        qsizetype size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
        size += 10 + ((static_cast<unsigned char>(file[start + 5]) & 0x10) ? 10 : 0);
        start += size;
    }
    qsizetype end = file.size();
    if (end - start >= 128 && file.mid(end - 128, 3) == "TAG")
        end -= 128;
    if (end - start >= 15 && file.mid(end - 9, 9) == "LYRICS200")
        end -= file.mid(end - 15, 6).toLongLong() + 15;
    if (end - start >= 32 && file.mid(end - 32, 8) == "APETAGEX") {
        const auto* p = reinterpret_cast<const unsigned char*>(file.constData() + end - 32);
        const qsizetype size = p[12] | (p[13] << 8) | (p[14] << 16) | (qsizetype(p[15]) << 24);
        end -= size + ((p[23] & 0x80) ? 32 : 0);
    }
    return start <= end ? file.mid(start, end - start) : QByteArray();
}

inline QByteArray audioHash(const QString& path) {
    return QCryptographicHash::hash(audioBytes(readAll(path)), QCryptographicHash::Sha256).toHex();
}

} // namespace kvtest
