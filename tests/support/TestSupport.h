#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kvtest {

// Folder of committed fixtures, with a trailing '/'.
QString fixturesDir();
// Folder of the built executables, with a trailing '/'.
QString binDir();

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& data);

// Copies a fixture into `dir` and returns the copy's path (tests never write
// to a committed fixture).
QString copyFixture(const QTemporaryDir& dir, const QString& name);

// Keeps the files of a folder where they are while it lives: nothing can be
// moved out of the folder, removed from it or added to it (an immutable
// folder for the super-user, a write-protected one for anyone else); the
// files themselves stay writable. `ok()` is false when the file system
// would not have it (the test then skips).
class PinnedFolder {
public:
    explicit PinnedFolder(const QString& folder);
    ~PinnedFolder();
    PinnedFolder(const PinnedFolder&) = delete;
    PinnedFolder& operator=(const PinnedFolder&) = delete;
    bool ok() const { return m_ok; }
    void release();

private:
    QString m_folder;
    bool m_ok = false;
    bool m_immutable = false;
};

} // namespace kvtest
