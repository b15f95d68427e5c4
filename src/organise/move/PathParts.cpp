/*
 * Splits a path at its last forward slash, and reads a file's tags, falling back to a record
 * holding only the file name when the reader throws.
 */
#include "organise/move/PathParts.h"

#include "tags/core/KRVLTag.h"

namespace kv::organise::parts {

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isCode(const QString& p) {
    return p == QLatin1String("1") || p == QLatin1String("2") || p == QLatin1String("3");
}

tags::TTAGRec readRecord(const QString& file) {
    tags::TKRVLTag tag;
    // Names pass through unchanged, so the tag reader opens the path as given.
    tag.Resolve = [](const QString& n) { return n; };
    try {
        return tag.SetFileName(file);
    } catch (...) {
        tags::TTAGRec rec;
        rec.FileName = file;
        return rec;
    }
}

} // namespace kv::organise::parts
