#pragma once

// "Get tag from filename": fills the tags of songs from their file names.

#include "organise/fromname/FileNameTemplate.h"
#include "organise/naming/SongTagAccess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv::organise {

struct FileNamesToTagsItem {
    enum class Status { Saved, Parsed, Refused, Failed };
    QString file;
    Status status = Status::Refused;
    FileNameValues values; // checked values (Saved, Parsed)
    tags::TTAGRec record;  // the record as saved, or as it would be saved
    QString message;       // why a file was refused or failed
};

struct FileNamesToTagsRun {
    std::vector<FileNamesToTagsItem> items;
    bool stopped = false;
    int saved() const;
    int refused() const;
    int failed() const;
};

struct FileNamesToTagsOptions {
    QString templ;
    // The "Album contains various artists" box.
    bool variousArtists = false;
    // Parse and check only; nothing is written.
    bool dryRun = false;
    // Asked between files; true ends the run.
    std::function<bool()> stopRequested;
    // Called with kWrongFormatMessage for each refused file.
    std::function<void(const QString& file, const QString& message)> refused;
    // Called before each file is handled (position from 0).
    std::function<void(int position, const QString& file)> progress;
};

// Parses each file's name by the template and saves the values into its tag
// (a file whose name does not fit is refused and keeps its tag; the run
// goes on with the next file).
FileNamesToTagsRun RunFileNamesToTags(const QStringList& files, const FileNamesToTagsOptions& options,
                                      SongTagAccess& access);

} // namespace kv::organise
