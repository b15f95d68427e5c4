#pragma once

#include "platform/AtomicReplace.h"

#include <QString>

namespace kv::tags {

// TagLib saves into the file it opened. To keep a failed save from ever
// leaving a half-written file, the MP4 and ASF adapters let TagLib work on a
// copy in the same folder: open() makes the copy, the caller saves into
// copyName() and checks the result by reading it again, and commit() puts the
// copy in the original's place (platform::FileReplace: synced, links, owner,
// mode and extended attributes kept). Until commit() the original is never
// touched; an uncommitted copy is removed on destruction.
class TagLibCopyEdit {
public:
    explicit TagLibCopyEdit(QString fileName);
    ~TagLibCopyEdit();
    TagLibCopyEdit(const TagLibCopyEdit&) = delete;
    TagLibCopyEdit& operator=(const TagLibCopyEdit&) = delete;

    // False when the original is missing or not writable, or the folder
    // cannot take the copy (the original is then as it was).
    bool open();
    const QString& copyName() const { return m_copyName; }
    const QString& fileName() const { return m_fileName; }

    // Syncs the copy to disk and puts it in the original's place. False
    // leaves the original unchanged.
    bool commit();
    // Removes the copy; the original stays as it was.
    void cancel() noexcept;
    // Why open() or commit() failed, for people.
    const QString& errorString() const { return m_replace.errorString(); }

private:
    QString m_fileName;
    QString m_copyName;
    platform::FileReplace m_replace;
};

} // namespace kv::tags
