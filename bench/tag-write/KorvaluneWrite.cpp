// Our writer: reads every listed file through the tag record, sets a new
// album and writes the tags back, the way an edit in the program goes. Only
// the edits are timed. The bytes each edit handed to write() are taken from
// /proc/self/io (wchar) around WriteTags, and an edit counts as "in place"
// when the file kept its size (the comments fitted the padding).
#include "tags/core/KRVLTag.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// Returns the wchar counter of /proc/self/io, the bytes this process has passed to write calls so
// far, or -1 when the file cannot be opened or has no such line; two calls give the bytes written
// between them.
long long writtenChars() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f)
        return -1;
    char line[128];
    long long value = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "wchar:", 6) == 0) {
            // atoll skips the blanks that follow "wchar:" and stops at the line end.
            value = std::atoll(line + 6);
            break;
        }
    }
    std::fclose(f);
    return value;
}

} // namespace

// Expects LISTFILE and ALBUM; exits with 2 when they are missing, with 1 when the list cannot be
// opened, and with 1 when any edit failed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kv_bench_tag_write LISTFILE ALBUM\n");
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    const QString album = QString::fromUtf8(argv[2]);
    QStringList files;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (!line.isEmpty())
            files << line;
    }
    kv::tags::TKRVLTag tag;
    // Resolve maps each name to itself, so the listed paths are used as they stand.
    tag.Resolve = [](const QString& name) { return name; };
    double seconds = 0;
    long long failures = 0, inPlace = 0, inPlaceBytes = 0, inPlaceMax = 0, rewriteBytes = 0, fileBytes = 0;
    for (const QString& path : files) {
        // The size is taken before the edit so that an equal size afterwards marks an in-place
        // edit; fileBytes counts every listed file, failed ones included, for meanFileBytes.
        const qint64 sizeBefore = QFileInfo(path).size();
        fileBytes += sizeBefore;
        const auto start = std::chrono::steady_clock::now();
        kv::tags::TTAGRec rec = tag.SetFileName(path);
        rec.Album = album;
        // The two counter reads bracket only WriteTags, so the bytes read by SetFileName are not
        // counted; if /proc/self/io cannot be read, both are -1 and the difference is 0.
        const long long w0 = writtenChars();
        tag.WriteTags(rec);
        const long long w1 = writtenChars();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An edit fails when LastWriteOk is false or the record held by the tag after the write
        // does not carry the new album; only the first three failures are printed.
        if (!tag.LastWriteOk() || tag.Record().Album != album) {
            ++failures;
            if (failures <= 3)
                std::fprintf(stderr, "write failed: %s: %s\n", qPrintable(path),
                             qPrintable(tag.LastWriteErrors().join(QStringLiteral("; "))));
            continue;
        }
        const long long written = w1 - w0;
        // For example, a file of 4,000,000 bytes that is still 4,000,000 bytes counts as in place
        // and its bytes go to the in-place totals; any other size sends them to rewriteBytes.
        if (QFileInfo(path).size() == sizeBefore) {
            ++inPlace;
            inPlaceBytes += written;
            if (written > inPlaceMax)
                inPlaceMax = written;
        } else {
            rewriteBytes += written;
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double n = static_cast<double>(files.size());
    // Rewrites are every file that was neither in place nor failed; each per-file average is 0.0
    // when its count is zero, so no division by zero occurs.
    const long long rewrites = static_cast<long long>(files.size()) - inPlace - failures;
    std::printf("{\"writer\": \"korvalune\", \"files\": %lld, \"seconds\": %.3f, \"filesPerSecond\": %.1f, "
                "\"failures\": %lld, \"inPlace\": %lld, \"inPlaceBytesPerFile\": %.1f, \"inPlaceMaxBytes\": %lld, "
                "\"rewrites\": %lld, \"rewriteBytesPerFile\": %.1f, \"meanFileBytes\": %.1f, \"peakMB\": %.1f}\n",
                static_cast<long long>(files.size()), seconds, n / seconds, failures, inPlace,
                inPlace ? static_cast<double>(inPlaceBytes) / static_cast<double>(inPlace) : 0.0, inPlaceMax,
                rewrites, rewrites ? static_cast<double>(rewriteBytes) / static_cast<double>(rewrites) : 0.0,
                n > 0 ? static_cast<double>(fileBytes) / n : 0.0, ru.ru_maxrss / 1024.0);
    return failures == 0 ? 0 : 1;
}
