// Our reader: tags and stream properties of every file through the tag
// record, as the import fills the library.
#include "tags/core/KRVLTag.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_bench_tag_read LISTFILE\n");
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    QStringList files;
    while (!list.atEnd()) {
        // trimmed drops the line ending and any surrounding whitespace.
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (!line.isEmpty())
            files << line;
    }
    kv::tags::TKRVLTag tag;
    tag.SetTagVersions(QStringLiteral("1001-1001-1001111-"));
    tag.Resolve = [](const QString& name) { return name; };
    // The clock starts after the list is read, so only the tag reads are timed.
    const auto start = std::chrono::steady_clock::now();
    long long checksum = 0;
    for (const QString& path : files) {
        const kv::tags::TTAGRec rec = tag.SetFileName(path);
        // Each read's title, artist and stream values feed the checksum, so every result is used.
        checksum += rec.Title.size() + rec.Artist.size() + rec.Bitrate + rec.Samplerate + rec.Duration;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // peakMB is ru_maxrss divided by 1024; filesPerSecond is the file count over the timed
    // seconds.
    std::printf("{\"reader\": \"korvalune\", \"files\": %lld, \"seconds\": %.3f, \"filesPerSecond\": %.1f, "
                "\"peakMB\": %.1f, \"checksum\": %lld}\n",
                static_cast<long long>(files.size()), seconds, static_cast<double>(files.size()) / seconds,
                ru.ru_maxrss / 1024.0, checksum);
    return 0;
}
