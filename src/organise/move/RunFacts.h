#pragma once

#include "organise/naming/NamingTemplate.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>

namespace kv::organise {

// One state of a file system entry, from a single status call that follows
// links: which entry it is, its size, its times.
struct FileStamp {
    bool exists = false;
    bool isDir = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 mtimeMs = 0;
    qint64 ctimeNs = 0;
    qint64 btimeMs = 0; // 0 when the file system keeps no birth time
    qint64 ctimeMs = 0;

    // The same entry with the same bytes as far as the system can tell: no
    // write reached it in between (a rename keeps this, a write does not).
    bool sameContent(const FileStamp& other) const {
        return exists && other.exists && device == other.device && inode == other.inode && size == other.size &&
               mtimeNs == other.mtimeNs;
    }
    // Nothing at all happened to the entry in between: not written, not
    // renamed, its attributes not changed.
    bool unchanged(const FileStamp& other) const { return sameContent(other) && ctimeNs == other.ctimeNs; }
};

FileStamp StampOf(const QString& path);

// What one organise preview or run has learnt about folders, so that the
// songs of one folder do not ask the system the same questions again and
// again. Only what holds while the run lasts is kept: that a folder exists
// (it is made, never removed, while songs are moved), where it really lies,
// and how much room its volume has, less what the run itself has written
// there. Nothing is kept about the songs' files themselves.
class RunFacts {
public:
    // While one lives on this thread, RunFacts::current() is its facts; the
    // helpers of organising ask the system directly otherwise.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunFacts* m_facts;
        RunFacts* m_outer;
    };
    static RunFacts* current();

    // Whether an entry (of any kind, links followed) exists at `path`. A
    // "yes" is kept for the rest of the run; a "no" only until the run next
    // creates folders (forgetAbsent()).
    bool exists(const QString& path);
    // The same for a folder; `device` receives its volume.
    bool isDir(const QString& path, std::uint64_t* device = nullptr);
    // The path with links and "."/".." resolved (empty when it does not
    // exist); kept once found.
    QString canonical(const QString& path);

    // Free bytes on the volume that would hold the file `path` (the nearest
    // existing folder above it decides), -1 when unknown. The system is asked once per volume
    // and then again only when the figure left after the run's own writes
    // comes near the organise limit.
    qint64 freeSpace(const QString& path);
    // The run may have made folders: what was missing is asked again.
    void forgetAbsent() { m_absent.clear(); }
    // The run wrote `bytes` into `folder` (a copy across volumes).
    void noteWritten(const QString& folder, qint64 bytes);

    // Asks the system for the free bytes of an existing folder (tests may
    // put in their own); empty: SystemFreeSpace.
    FreeSpaceFn AskFreeSpace;

    // How close to the limit the kept figure may come before every further
    // question goes to the system again.
    static constexpr qint64 RefreshMargin = 4 * 104857600LL;

private:
    struct Entry {
        bool isDir = false;
        std::uint64_t device = 0;
        QString real; // empty until asked
    };
    struct Volume {
        qint64 free = -1; // as the system told last
        qint64 written = 0; // since then, by this run
    };
    const Entry* entry(const QString& path);

    QHash<QString, Entry> m_entries;
    QSet<QString> m_absent;
    QHash<std::uint64_t, Volume> m_volumes;
};

} // namespace kv::organise
