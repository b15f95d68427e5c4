/*
 * Runs the file-name-to-tag conversion over a list of files and counts how it went.
 * RunFileNamesToTags parses each name by one template and checks the values. It then reads the
 * file's current record through SongTagAccess, applies the values and saves the record unless the
 * run is a dry run. Each file reached leaves exactly one item, and the saved, refused and failed
 * counts are worked out afterwards by scanning those items.
 */
#include "organise/fromname/FileNamesToTags.h"

#include "platform/FileSystem.h"
#include <QFileInfo>

namespace kv::organise {

namespace {
// Counts the items with status `s` by a full scan; none of the three callers counts Parsed items.
int countOf(const std::vector<FileNamesToTagsItem>& items, FileNamesToTagsItem::Status s) {
    int n = 0;
    for (const auto& i : items)
        n += i.status == s ? 1 : 0;
    return n;
}
} // namespace

int FileNamesToTagsRun::saved() const { return countOf(items, FileNamesToTagsItem::Status::Saved); }
int FileNamesToTagsRun::refused() const { return countOf(items, FileNamesToTagsItem::Status::Refused); }
int FileNamesToTagsRun::failed() const { return countOf(items, FileNamesToTagsItem::Status::Failed); }

FileNamesToTagsRun RunFileNamesToTags(const QStringList& files, const FileNamesToTagsOptions& options,
                                      SongTagAccess& access) {
    FileNamesToTagsRun run;
    const FileNameTemplate templ(options.templ);
    for (int i = 0; i < files.size(); ++i) {
        // Asked before every file, the first included, so a stop leaves the remaining files with
        // no item at all.
        if (options.stopRequested && options.stopRequested()) {
            run.stopped = true;
            break;
        }
        const QString& file = files.at(i);
        if (options.progress)
            options.progress(i, file);
        FileNamesToTagsItem item;
        item.file = file;
        if (!platform::isFile(file)) {
            item.status = FileNamesToTagsItem::Status::Failed;
            item.message = QStringLiteral("file not found");
            run.items.push_back(std::move(item));
            continue;
        }
        item.values = ParseFileName(templ, file);
        if (!CheckFileNameValues(templ, item.values)) {
            item.status = FileNamesToTagsItem::Status::Refused;
            item.message = kWrongFormatMessage;
            if (options.refused)
                options.refused(file, kWrongFormatMessage);
            run.items.push_back(std::move(item));
            continue;
        }
        // The current record is read first so that fields whose parsed value is blank keep their
        // tag. Its album artist is also what the various-artists choice falls back to.
        tags::TTAGRec rec = access.read(file);
        ApplyFileNameValues(templ, item.values, {options.variousArtists, rec.AlbumArtist}, rec);
        item.record = rec;
        if (options.dryRun) {
            item.status = FileNamesToTagsItem::Status::Parsed;
        } else {
            QString error;
            if (access.save(file, rec, error)) {
                item.status = FileNamesToTagsItem::Status::Saved;
            } else {
                item.status = FileNamesToTagsItem::Status::Failed;
                item.message = error;
            }
        }
        run.items.push_back(std::move(item));
    }
    return run;
}

} // namespace kv::organise
