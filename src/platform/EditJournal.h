#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace kv::platform {

// The edit journal: a folder of small records, one for each write to a
// user's file that is under way, so that a run killed in the middle of it
// (SIGKILL, a power cut) leaves nothing half done once the next run has
// looked at the folder (recoverInterruptedWrites()).
//
// A record is written, synced (file and folder) and locked before the write
// it describes begins, and removed after the write reached the disk. Its
// writer holds an exclusive flock() on it for as long as it exists, so a
// second program running at the same time never mistakes a live write for
// an interrupted one: the lock goes with the process.
//
// A record file ("<pid>-<random>.kvj") is: the bytes "KVJ1", one byte of
// kind, the kind's fields (numbers as 8-byte little-endian values, bytes as
// a 4-byte little-endian length and the bytes), then a CRC-32 of all that.
// A record whose check fails was cut short while being written; its write
// had not begun, and it is removed.
//
// Kinds:
//   Temporary    a temporary file that is about to be made (its path).
//                Recovery removes the file when it is still there.
//   InPlace      a change written into a file itself: the file's path,
//                device and inode, its size before the change, and for
//                each region that will be overwritten or cut off its offset
//                and old bytes. Recovery writes the old bytes back and cuts
//                the file to its old size, if the path still names that
//                inode.
//   CopyInto     a complete, synced temporary file whose bytes are being
//                copied into a file's own inode (a file with several hard
//                links, or one whose owner a new file could not keep): the
//                temporary's path, the target's path, device and inode.
//                Recovery completes the copy, then removes the temporary.
//   InPlaceGroup a group of InPlace changes to several files made durable
//                together (a WriteGroup): their number (4 bytes), then each
//                file's InPlace fields. Recovery undoes each as above.

// The journal folder; the program sets it at start-up (before any write).
// It is also put in the environment (KORVALUNE_JOURNAL_DIR), where a module
// loaded at run time with its own copy of this code finds it. Without either,
// "$XDG_DATA_HOME/korvalune/journal" (or under ~/.local/share) is used.
void setJournalFolder(const QString& folder);
QString journalFolder();

// Looks at every record left by a run that ended in the middle of a write
// and finishes it as said above. Returns one line for each record handled,
// for the program log. Records of a running program are left alone.
QStringList recoverInterruptedWrites();

// One region of a file as it was before an in-place write.
struct JournalRegion {
    std::int64_t offset = 0;
    QByteArray oldBytes;
};

// One file's part of a group record.
struct JournalFileRegions {
    QByteArray target;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t oldSize = 0;
    std::vector<JournalRegion> regions;
};

// A record held for the duration of one write. Removing it (drop(), or the
// destructor) tells recovery that the write is complete.
class JournalRecord {
public:
    JournalRecord() = default;
    ~JournalRecord();
    JournalRecord(const JournalRecord&) = delete;
    JournalRecord& operator=(const JournalRecord&) = delete;

    // Each writes, syncs and locks the record; false with errorString() when
    // the journal cannot take it (then nothing may be written).
    bool temporary(const QByteArray& tempPath);
    bool inPlace(const QByteArray& target, std::uint64_t device, std::uint64_t inode, std::int64_t oldSize,
                 const std::vector<JournalRegion>& regions);
    bool inPlaceGroup(const std::vector<JournalFileRegions>& files);
    bool copyInto(const QByteArray& tempPath, const QByteArray& target, std::uint64_t device,
                  std::uint64_t inode);

    bool active() const { return m_fd >= 0; }
    void drop() noexcept;
    // Closes the record but leaves it for the next start's recovery (a write
    // that could neither finish nor be undone now).
    void keepForRecovery() noexcept;
    const QString& errorString() const { return m_error; }

private:
    bool store(const QByteArray& body);

    int m_fd = -1;
    QByteArray m_path;
    QString m_error;
};

// A test hook: with a step number above 0, the process kills itself
// (SIGKILL) when the write code reaches that step (every journal record
// written, every block written to a user's file or to a temporary file,
// every sync, rename and truncation counts as one). 0 turns it off and
// resets the count.
namespace crashtest {
void killAtStep(int step);
// The steps passed since the count was last reset.
int stepsPassed();
} // namespace crashtest

// Counts one step for the hook above (used by the write code only).
void writeStep();

} // namespace kv::platform
