// The one way a file is replaced or changed in place: through links to the
// real file, keeping hard links, mode and extended attributes, refusing
// cleanly, and leaving the old content or the new one when the process is
// killed at any step (the next start's recovery then cleans up).

#include "platform/AtomicReplace.h"
#include "platform/EditJournal.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kv::platform;
using kvtest::readAll;
using kvtest::writeAll;

namespace {

// Byte form of a path for the POSIX calls in these tests, so names that are not UTF-8 keep their
// exact bytes.
QByteArray native(const QString& path) {
    return nativePath(path);
}

// lstat does not follow a final link, so S_ISLNK on the result tells whether the name itself is a
// link; its result is not checked, so a missing name yields the zeroed struct, whose mode is
// neither a link nor a regular file.
struct stat lstatOf(const QString& path) {
    struct stat st {};
    ::lstat(native(path).constData(), &st);
    return st;
}

// Follows links to the file they reach; like lstatOf it returns the zeroed struct when stat fails,
// so its fields then read 0.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(native(path).constData(), &st);
    return st;
}

// Every entry of a folder, hidden ones too (by their bytes).
QStringList entries(const QString& folder) {
    QStringList out;
    const QDir d(folder);
    // Hidden names must be listed because the temporary files FileReplace makes start with a dot,
    // as TemporaryNamesAreRecognised shows, so a leftover one would otherwise go uncounted.
    for (const QString& n : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        out << n;
    // Sorted so two listings of the same folder compare equal whatever order the file system
    // returns them in.
    out.sort();
    return out;
}

// Byte i is seed + 13*i + (i >> 8), cut to a char. 13*i alone repeats every 256 bytes; the shift
// term adds 1 per 256-byte stretch, so byte 256 is seed + 1 rather than seed, and content taken
// from a wrong 256-byte offset differs.
QByteArray bytesOf(qsizetype size, char seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>(seed + i * 13 + (i >> 8));
    return b;
}

// The journal is empty: every record of a finished or recovered write went.
QStringList journalRecords() {
    // Files only, hidden ones included, so dot-named records count and folders inside the journal
    // folder do not.
    return QDir(journalFolder()).entryList(QDir::Files | QDir::Hidden);
}

// Runs `work` in a child process; the child kills itself at `step` (0: never).
// Returns the child's exit code, or -SIGKILL when it was killed.
int runChild(int step, const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the child arms the kill hook, so the parent test process runs its own checks and
        // recovery unhooked.
        crashtest::killAtStep(step);
        // The child leaves through _exit, which skips exit handlers and static destructors, so it
        // never returns into the test runner; false from work becomes exit code 3, which the
        // callers count as failure.
        const bool ok = work();
        ::_exit(ok ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A kill gives the negated signal number, which the crash tests compare with -SIGKILL; a
    // status that is neither a signal nor a normal exit gives -1.
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(AtomicReplace, WritesThroughLinksToTheRealFile) {
    // Each case builds its own folder layout and returns the name the write goes through, paired
    // with the regular file the bytes must reach; for a plain file the two are the same.
    const struct Case {
        const char* what;
        // Sets up the folder and returns the name the write goes through and
        // the real file it must reach.
        std::function<std::pair<QString, QString>(const QString& dir)> setup;
    } cases[] = {
        {"plain file",
         [](const QString& dir) {
             const QString f = dir + "/song.mp3";
             writeAll(f, "old");
             return std::make_pair(f, f);
         }},
        {"symbolic link",
         [](const QString& dir) {
             QDir(dir).mkdir("real");
             const QString f = dir + "/real/song.mp3";
             writeAll(f, "old");
             QFile::link(f, dir + "/link.mp3");
             return std::make_pair(dir + "/link.mp3", f);
         }},
        {"chain of links, one relative",
         [](const QString& dir) {
             QDir(dir).mkdir("real");
             const QString f = dir + "/real/song.mp3";
             writeAll(f, "old");
             ::symlink("real/song.mp3", native(dir + "/first.mp3").constData());
             // first.mp3 holds the relative target real/song.mp3, which resolves only against the
             // link's own folder, and second.mp3 points at first.mp3, so the write follows two
             // links.
             QFile::link(dir + "/first.mp3", dir + "/second.mp3");
             return std::make_pair(dir + "/second.mp3", f);
         }},
        {"folder reached through a link",
         [](const QString& dir) {
             QDir(dir).mkdir("real");
             const QString f = dir + "/real/song.mp3";
             writeAll(f, "old");
             // Only a folder in the middle of the path is a link; the last part names a real file
             // inside it.
             QFile::link(dir + "/real", dir + "/linked");
             return std::make_pair(dir + "/linked/song.mp3", f);
         }},
        {"name that is not UTF-8",
         [](const QString& dir) {
             // Built from raw bytes, one of them not valid UTF-8, and created with open(2)
             // directly so the file exists under exactly those bytes.
             const QString f = pathFromNative(native(dir) + "/caf\xE9.mp3");
             const int fd = ::open(native(f).constData(), O_WRONLY | O_CREAT, 0644);
             EXPECT_EQ(::write(fd, "old", 3), 3);
             ::close(fd);
             return std::make_pair(f, f);
         }},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so a temporary file left by one case cannot show up in the next
        // case's listings.
        QTemporaryDir dir;
        const auto [name, real] = c.setup(dir.path());
        // Both the folder holding the name and the folder holding the real file are listed, since
        // a leftover temporary file could sit beside either.
        const QStringList before = entries(dir.path());
        const QStringList beforeReal = entries(QFileInfo(real).path());
        // Taken before the write so the check below catches a link turned into a regular file.
        const bool wasLink = S_ISLNK(lstatOf(name).st_mode);
        QString error;
        ASSERT_TRUE(replaceFileContents(name, "new content", &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(readFile(real), QByteArray("new content")) << c.what;
        // The new content is put in at the resolved target, so a link name must still be a link
        // afterwards, not a regular file renamed over it.
        EXPECT_EQ(S_ISLNK(lstatOf(name).st_mode), wasLink) << c.what << ": the link stays a link";
        EXPECT_TRUE(S_ISREG(lstatOf(real).st_mode)) << c.what;
        // Only the folder-link case creates "linked"; in the others the name is absent and the
        // second half of the check passes.
        EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/linked").st_mode) || !QFileInfo::exists(dir.path() + "/linked"))
            << c.what << ": a folder link stays a link";
        EXPECT_EQ(entries(dir.path()), before) << c.what << ": nothing left beside the link";
        EXPECT_EQ(entries(QFileInfo(real).path()), beforeReal) << c.what << ": nothing left beside the file";
        EXPECT_TRUE(journalRecords().isEmpty()) << c.what;
        ::unlink(native(real).constData()); // QTemporaryDir cannot remove a name that is not UTF-8
    }
}

TEST(AtomicReplace, RefusesWhatItCannotReplaceAndLeavesTheOriginal) {
    // Every case must fail at open, write or commit; create says whether a missing target may be
    // made.
    const struct Case {
        const char* what;
        std::function<QString(const QString& dir)> setup; // the name to write
        bool create;                                      // setCreateIfMissing
    } cases[] = {
        {"dangling link", [](const QString& dir) {
             QFile::link(dir + "/gone.mp3", dir + "/link.mp3");
             return dir + "/link.mp3";
         }, true},
        {"link loop", [](const QString& dir) {
             QFile::link(dir + "/b.mp3", dir + "/a.mp3");
             QFile::link(dir + "/a.mp3", dir + "/b.mp3");
             return dir + "/a.mp3";
         }, true},
        {"missing file without create", [](const QString& dir) { return dir + "/missing.mp3"; }, false},
        {"a folder", [](const QString& dir) {
             QDir(dir).mkdir("folder.mp3");
             return dir + "/folder.mp3";
         }, true},
        {"read-only file", [](const QString& dir) {
             writeAll(dir + "/ro.mp3", "old");
             ::chmod(native(dir + "/ro.mp3").constData(), 0444);
             // The folder stays writable, so a temporary file could be made and renamed; the
             // refusal has to come from the file's own mode 0444.
             return dir + "/ro.mp3";
         }, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString name = c.setup(dir.path());
        const QStringList before = entries(dir.path());
        // Taken before the attempt, whatever readFile yields for these names, so the comparison
        // below holds each case to leaving it as it was.
        const QByteArray content = readFile(name);
        FileReplace rw(name);
        rw.setCreateIfMissing(c.create);
        // The && chain stops at the first failing step, so write and commit run only after open
        // succeeded; the case passes when any step fails.
        EXPECT_FALSE(rw.open() && rw.write(QByteArray("new")) && rw.commit()) << c.what;
        // Whichever step failed must have set errorString.
        EXPECT_FALSE(rw.errorString().isEmpty()) << c.what << ": the reason is told";
        EXPECT_EQ(entries(dir.path()), before) << c.what << ": nothing made";
        EXPECT_EQ(readFile(name), content) << c.what;
        EXPECT_TRUE(journalRecords().isEmpty()) << c.what;
    }
}

TEST(AtomicReplace, WritableFileInAReadOnlyFolderIsRefusedUntouched) {
    // The temporary file cannot be made beside it. Permissions do not stop
    // the administrator: run as root, the write runs in a child that gives
    // up its rights first.
    QTemporaryDir dir;
    // QTemporaryDir makes its folder accessible to its owner only; 0755 lets a child that gave up
    // root still reach the folders inside.
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QString open = dir.filePath("journal");
    ASSERT_TRUE(QDir().mkpath(open));
    // Writable by everyone, so a child running under another user can still make and remove
    // journal records here.
    ASSERT_EQ(::chmod(native(open).constData(), 0777), 0);
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString path = locked + "/song.mp3";
    ASSERT_TRUE(writeAll(path, "old"));
    // The file itself is writable by everyone; only the folder's mode, set last to 0555, stops a
    // new file from being made beside it.
    ASSERT_EQ(::chmod(native(path).constData(), 0666), 0);
    ASSERT_EQ(::chmod(native(locked).constData(), 0555), 0);
    const int code = runChild(0, [&] {
        if (::geteuid() == 0) {
            // The journal folder is set before rights are dropped; setgid comes before setuid
            // because once setuid has run, a process without root can no longer change its group.
            setJournalFolder(open);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return false;
        }
        QString error;
        // Success here is the failure case: the child returns false and exits with 3.
        if (replaceFileContents(path, "new content", &error))
            return false;
        std::fprintf(stderr, "%s\n", qPrintable(error));
        // The message must name both the temporary file and the file it was made for.
        return error.contains("temporary file") && error.contains("song.mp3");
    });
    EXPECT_EQ(code, 0) << "refused, with the reason";
    EXPECT_EQ(readAll(path), QByteArray("old"));
    EXPECT_EQ(entries(locked), QStringList{"song.mp3"});
    EXPECT_TRUE(QDir(open).entryList(QDir::Files).isEmpty()) << "no journal record left";
    ::chmod(native(locked).constData(), 0755);
}

TEST(AtomicReplace, AnotherUsersFileKeepsItsOwner) {
    // Giving a file to another user with chown needs root, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the administrator can give a file to another user";
    QTemporaryDir dir;
    // 0777 lets the third user below create files here, so nothing but ownership stops a temporary
    // file from being made beside the song.
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0777), 0);
    const QString open = dir.filePath("journal");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(native(open).constData(), 0777), 0);
    const QString path = dir.filePath("song.mp3");
    ASSERT_TRUE(writeAll(path, "old"));
    // File and group now belong to id 65534, so a replacement made by root has to be handed back
    // to them.
    ASSERT_EQ(::chown(native(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(native(path).constData(), 0666), 0);
    // The administrator's new file gets the owner back.
    ASSERT_TRUE(replaceFileContents(path, "by root"));
    EXPECT_EQ(statOf(path).st_uid, 65534u);
    EXPECT_EQ(statOf(path).st_gid, 65534u);
    // The mode 0666 survives the replacement as well.
    EXPECT_EQ(statOf(path).st_mode & 07777, 0666u);
    // A third user who may write the file but not give a new one away: the
    // new content goes into the file itself.
    const ino_t inode = statOf(path).st_ino;
    const int code = runChild(0, [&] {
        setJournalFolder(open);
        // A user id different from both root and the owner: it may write the file through its 0666
        // mode but cannot chown a new file to 65534.
        if (::setgid(65533) != 0 || ::setuid(65533) != 0)
            return false;
        return replaceFileContents(path, "by a third user");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readAll(path), QByteArray("by a third user"));
    // Same inode and same owner: the content went into the existing file, since a renamed new file
    // would belong to 65533.
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_uid, 65534u);
    // Beside the file only the journal folder remains, so no temporary file is left.
    EXPECT_EQ(entries(dir.path()), (QStringList{"journal", "song.mp3"}));
    EXPECT_TRUE(QDir(open).entryList(QDir::Files).isEmpty());
}

TEST(AtomicReplace, HardLinksKeepSharingTheNewContent) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.mp3");
    const QString b = dir.filePath("b.mp3");
    ASSERT_TRUE(writeAll(a, bytesOf(5000, 'a')));
    // A second name for the same inode: replacing a by rename would give a a new inode and leave b
    // with the old bytes.
    ASSERT_EQ(::link(native(a).constData(), native(b).constData()), 0);
    const ino_t inode = statOf(a).st_ino;
    // From 5000 bytes to 20000, then down to 100, so the shared file is both grown and cut short.
    for (const qsizetype size : {qsizetype(20000), qsizetype(100)}) { // growing, then shrinking
        const QByteArray next = bytesOf(size, 'n');
        QString error;
        ASSERT_TRUE(replaceFileContents(a, next, &error)) << error.toStdString();
        EXPECT_EQ(readAll(a), next);
        EXPECT_EQ(readAll(b), next) << "the other name sees the new bytes";
        // Same inode and a link count of 2 show the content went into the file both names share.
        EXPECT_EQ(statOf(a).st_ino, inode);
        EXPECT_EQ(statOf(b).st_nlink, 2u);
    }
    EXPECT_EQ(entries(dir.path()), (QStringList{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(journalRecords().isEmpty());
}

TEST(AtomicReplace, KeepsModeAttributesAndOptionallyTheTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("song.mp3");
    ASSERT_TRUE(writeAll(path, "old"));
    ASSERT_EQ(::chmod(native(path).constData(), 0640), 0);
    // Setting the attribute fails where the file system takes no user.* attributes; the attribute
    // check below runs only when it worked.
    const bool xattrs = ::setxattr(native(path).constData(), "user.kv.rating", "5", 1, 0) == 0;
    // Access and modification time both set to 1000000000 seconds, so a write time taken now is
    // later.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), old, 0), 0);

    FileReplace rw(path);
    // With this option commit gives the new content the old modification time.
    rw.setKeepModificationTime(true);
    ASSERT_TRUE(rw.open()) << rw.errorString().toStdString();
    ASSERT_TRUE(rw.write(QByteArray("new")));
    ASSERT_TRUE(rw.commit()) << rw.errorString().toStdString();
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(native(path).constData(), "user.kv.rating", value, sizeof value), 1);
        EXPECT_EQ(value[0], '5');
    }
    // Without the option the time is the write's.
    ASSERT_TRUE(replaceFileContents(path, "newer"));
    // Without the option the time moves past the old one, and the mode is still 0640.
    EXPECT_GT(statOf(path).st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    // The skip comes last, so every other check above has already run.
    if (!xattrs)
        GTEST_SKIP() << "the temporary folder's file system takes no user.* attributes";
}

TEST(AtomicReplace, FileReplacedByAnotherProgramMeanwhileIsLeftAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("song.mp3");
    ASSERT_TRUE(writeAll(path, "read"));
    // First with the name alone, then after another name is hard-linked to whatever file is under
    // it, so the check holds for one name or two.
    for (const bool hardLinked : {false, true}) {
        if (hardLinked) {
            ASSERT_EQ(::link(native(path).constData(), native(dir.filePath("other.mp3")).constData()), 0);
        }
        FileReplace rw(path);
        ASSERT_TRUE(rw.open());
        ASSERT_TRUE(rw.write(QByteArray("ours")));
        // Another program puts a new file in its place.
        ASSERT_TRUE(writeAll(dir.filePath("theirs"), "theirs"));
        // The rename puts a different file under the name after open and write but before commit.
        ASSERT_EQ(::rename(native(dir.filePath("theirs")).constData(), native(path).constData()), 0);
        // Commit finds the file under the name is no longer the one it opened, refuses, and leaves
        // the other program's content.
        EXPECT_FALSE(rw.commit());
        EXPECT_TRUE(rw.errorString().contains("changed")) << rw.errorString().toStdString();
        EXPECT_EQ(readAll(path), QByteArray("theirs"));
    }
    EXPECT_TRUE(journalRecords().isEmpty());
}

TEST(AtomicReplace, FullDiskLeavesTheOriginal) {
    // A file size limit stands in for a full disk: writes past it fail.
    for (const bool hardLinked : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("song.mp3");
        const QByteArray old = bytesOf(3000, 'o');
        ASSERT_TRUE(writeAll(path, old));
        if (hardLinked) {
            ASSERT_EQ(::link(native(path).constData(), native(dir.filePath("b.mp3")).constData()), 0);
        }
        const int code = runChild(0, [&] {
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the child, so the failure path runs.
            std::signal(SIGXFSZ, SIG_IGN);
            // 8192 bytes: the 3000-byte original fits, the 100000-byte new content does not.
            const struct rlimit limit {8192, 8192};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            QString error;
            const bool ok = replaceFileContents(path, bytesOf(100000, 'n'), &error);
            // The child succeeds only when the replace failed and said why.
            return !ok && !error.isEmpty();
        });
        EXPECT_EQ(code, 0) << "the write failed with a reason (hard linked: " << hardLinked << ")";
        EXPECT_EQ(readAll(path), old);
        // Only song.mp3, plus b.mp3 when hard linked.
        EXPECT_EQ(entries(dir.path()).size(), hardLinked ? 2 : 1) << "no temporary file left";
        // Recovery has nothing to undo: the failed write left no record behind.
        EXPECT_TRUE(recoverInterruptedWrites().isEmpty());
        EXPECT_TRUE(journalRecords().isEmpty());
    }
}

TEST(AtomicReplace, KilledAtAnyStepLeavesOldOrNewAndRecoveryCleansUp) {
    const QByteArray old = bytesOf(300000, 'o'); // several blocks
    const QByteArray grown = bytesOf(700000, 'n');
    // Each case gives the write run in the child and the bytes the file holds once it finishes;
    // hardLink adds a second name that must keep sharing the inode.
    const struct Case {
        const char* what;
        bool hardLink;
        std::function<bool(const QString& path)> write;
        QByteArray expected;
    } cases[] = {
        {"replace by rename", false, [&](const QString& p) { return replaceFileContents(p, grown); }, grown},
        {"replace into a hard-linked inode", true, [&](const QString& p) { return replaceFileContents(p, grown); },
         grown},
        {"streamed rewrite copying the original", false,
         [&](const QString& p) {
             FileReplace rw(p);
             // Writes "HEAD", then copies the original from offset 1000 to its end: 4 + 299000 =
             // 299004 bytes.
             return rw.open() && rw.write(QByteArray("HEAD")) && rw.copyFromOriginal(1000) && rw.commit();
         },
         QByteArray("HEAD") + old.mid(1000)},
        {"in place: head and a longer tail", false,
         [&](const QString& p) {
             // A 4000-byte head at 0 and a 20000-byte tail at 290000 with new size 310000: the
             // original's bytes 4000 to 290000 (286000) stay between, and the file grows from
             // 300000. The hard-linked case's -1 keeps the size, as its expected 10 + 5000 +
             // 294990 = 300000 bytes show.
             return writeInPlace(p, {{0, bytesOf(4000, 'h')}, {290000, bytesOf(20000, 't')}}, 310000);
         },
         bytesOf(4000, 'h') + old.mid(4000, 286000) + bytesOf(20000, 't')},
        {"in place: tail cut off", false,
         [&](const QString& p) { return writeInPlace(p, {{250000, QByteArray("END")}}, 250003); },
         old.left(250000) + "END"},
        {"in place into a hard-linked file", true,
         [&](const QString& p) { return writeInPlace(p, {{10, QByteArray(5000, 'x')}}, -1); },
         old.left(10) + QByteArray(5000, 'x') + old.mid(5010)},
    };
    for (const Case& c : cases) {
        bool finished = false;
        int kills = 0;
        // Step n kills the child at the nth hook point; the loop stops at the first step the write
        // outlives, or after step 399.
        for (int step = 1; step < 400 && !finished; ++step) {
            QTemporaryDir dir;
            const QString path = dir.filePath("song.mp3");
            ASSERT_TRUE(writeAll(path, old));
            // A distinct mode, so every outcome can be checked to keep it.
            ASSERT_EQ(::chmod(native(path).constData(), 0640), 0);
            if (c.hardLink) {
                ASSERT_EQ(::link(native(path).constData(), native(dir.filePath("twin.mp3")).constData()), 0);
            }
            const ino_t inode = statOf(path).st_ino;
            const int code = runChild(step, [&] { return c.write(path); });
            if (code == 0) {
                finished = true;
            } else {
                // Any ending other than success must be the kill; a write that fails on its own
                // fails the test.
                ASSERT_EQ(code, -SIGKILL) << c.what << " at step " << step;
                ++kills;
                // Recovery runs in the parent, as it would at the next start, before the file is
                // examined.
                recoverInterruptedWrites();
            }
            const QByteArray now = readAll(path);
            // Whatever the step, the file holds exactly the old bytes or the expected new ones,
            // never a mix.
            EXPECT_TRUE(now == old || now == c.expected)
                << c.what << ": killed at step " << step << " left " << now.size() << " bytes of neither";
            if (finished) {
                EXPECT_EQ(now, c.expected) << c.what;
            }
            EXPECT_EQ(statOf(path).st_mode & 07777, 0640u) << c.what << " at step " << step;
            if (c.hardLink) {
                // With a hard link, the inode and the twin's bytes must match, so no step splits
                // the two names.
                EXPECT_EQ(statOf(path).st_ino, inode) << c.what << " at step " << step;
                EXPECT_EQ(readAll(dir.filePath("twin.mp3")), now) << c.what << " at step " << step;
            }
            // Only the file, and the twin when hard linked: no temporary file outlives a kill once
            // recovery ran.
            EXPECT_EQ(entries(dir.path()).size(), c.hardLink ? 2 : 1)
                << c.what << ": temporary file left after step " << step << ": "
                << entries(dir.path()).join(' ').toStdString();
            EXPECT_TRUE(journalRecords().isEmpty()) << c.what << " at step " << step;
        }
        EXPECT_TRUE(finished) << c.what;
        EXPECT_GT(kills, 2) << c.what << ": the hook reached the steps inside the write";
    }
}

namespace {

// Queues an in-place change of `path` in the current write group; the
// descriptor is closed at once, as a save closes its file.
bool queueChange(const QString& path, const std::vector<InPlaceChange>& changes, std::int64_t newSize,
                 const struct timespec& mtime) {
    const int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // deferInPlace refuses when no group is active and, as the test below shows, when the file
    // already has a change queued.
    const bool ok = deferInPlace(fd, path, changes, newSize, mtime);
    ::close(fd);
    return ok;
}

} // namespace

TEST(WriteGroup, QueuedWritesLandTogetherAtTheFlushAndOnlyWhereTheFileIsUnchanged) {
    QTemporaryDir dir;
    const QByteArray old = bytesOf(20000, 'o');
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("song%1.mp3").arg(i));
        ASSERT_TRUE(writeAll(paths.last(), old));
    }
    // Nanoseconds are set too, so the time check after the flush covers both fields.
    const struct timespec when {1600000000, 123456789};
    // Outside any WriteGroup, deferInPlace refuses.
    EXPECT_FALSE(queueChange(paths[0], {{0, "HEAD"}}, -1, when)) << "no group: nothing is queued";
    {
        // The group is active from here until this block ends.
        WriteGroup group;
        EXPECT_TRUE(WriteGroup::active());
        ASSERT_TRUE(queueChange(paths[0], {{0, "HEAD"}}, -1, when));
        // The tail goes at 19000 and the size becomes 19004, so the 20000-byte file ends right
        // after "TAIL".
        ASSERT_TRUE(queueChange(paths[1], {{19000, "TAIL"}}, 19004, when));
        ASSERT_TRUE(queueChange(paths[2], {{100, "MID"}}, -1, when));
        ASSERT_TRUE(queueChange(paths[3], {{0, "GONE"}}, -1, when));
        for (const QString& p : paths)
            EXPECT_EQ(readAll(p), old) << "nothing is written before the flush";
        // Another program writes one of them meanwhile: its bytes stay.
        ASSERT_TRUE(writeAll(paths[3], "someone else's"));
        // A second write to a queued file flushes the group and is refused:
        // its caller checks the file again.
        EXPECT_FALSE(queueChange(paths[2], {{200, "AGAIN"}}, -1, when));
        // The refused second change flushed the group, so the first changes to paths[2] and
        // paths[0] are already on disk.
        EXPECT_EQ(readAll(paths[2]), old.left(100) + "MID" + old.mid(103));
        EXPECT_EQ(readAll(paths[0]), "HEAD" + old.mid(4));
        // flush returns only the writes it could not do: paths[3], changed by another writer after
        // its change was queued, keeps that writer's bytes.
        const std::vector<WriteFailure> failures = group.flush();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].path, paths[3]);
        EXPECT_TRUE(failures[0].reason.contains("changed")) << failures[0].reason.toStdString();
        EXPECT_EQ(readAll(paths[3]), "someone else's");
        EXPECT_EQ(readAll(paths[1]), old.left(19000) + "TAIL");
        // The queued time was set on the file, down to the nanoseconds.
        EXPECT_EQ(statOf(paths[1]).st_mtim.tv_sec, when.tv_sec);
        EXPECT_EQ(statOf(paths[1]).st_mtim.tv_nsec, when.tv_nsec);
        // A reader settles a queued file before it reads it.
        ASSERT_TRUE(queueChange(paths[0], {{0, "NEXT"}}, -1, when));
        EXPECT_EQ(readAll(paths[0]), "HEAD" + old.mid(4));
        const int fd = ::open(native(paths[0]).constData(), O_RDONLY | O_CLOEXEC);
        // Settling through a read descriptor writes the pending change before the read.
        settleQueuedWrite(fd);
        ::close(fd);
        EXPECT_EQ(readAll(paths[0]), "NEXT" + old.mid(4));
        {
            WriteGroup inner; // joins the group, ends nothing
            EXPECT_TRUE(queueChange(paths[1], {{0, "INNER"}}, -1, when));
        }
        EXPECT_TRUE(WriteGroup::active());
        EXPECT_EQ(readAll(paths[1]), old.left(19000) + "TAIL") << "the inner group's end flushes nothing";
    }
    EXPECT_FALSE(WriteGroup::active());
    // The outer group's end wrote the INNER change: 5 + 18995 + 4 = 19004 bytes, with the tail
    // from the earlier flush kept.
    EXPECT_EQ(readAll(paths[1]), "INNER" + old.mid(5, 18995) + "TAIL") << "the group's end flushes";
    EXPECT_TRUE(journalRecords().isEmpty());
}

TEST(WriteGroup, KilledAtAnyStepOfAFlushLeavesEachFileOldOrNew) {
    const QByteArray old = bytesOf(300000, 'o');
    // A head only, a head and a longer tail, and a cut-off tail; the sizes below go with them in
    // order, -1 keeping the size.
    const std::vector<std::vector<InPlaceChange>> changes = {
        {{0, bytesOf(4000, 'h')}},
        {{0, bytesOf(3000, 'a')}, {290000, bytesOf(20000, 't')}},
        {{250000, QByteArray("END")}},
    };
    const std::vector<std::int64_t> sizes = {-1, 310000, 250003};
    std::vector<QByteArray> expected;
    expected.push_back(bytesOf(4000, 'h') + old.mid(4000));
    // 3000 + 287000 + 20000 = 310000 bytes, the size queued for this file.
    expected.push_back(bytesOf(3000, 'a') + old.mid(3000, 287000) + bytesOf(20000, 't'));
    expected.push_back(old.left(250000) + "END");
    bool finished = false;
    int kills = 0;
    for (int step = 1; step < 200 && !finished; ++step) {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << dir.filePath(QStringLiteral("song%1.flac").arg(i));
            ASSERT_TRUE(writeAll(paths.last(), old));
        }
        // The child queues all three changes in one group and succeeds only when each was queued
        // and the flush reported no failure.
        const int code = runChild(step, [&] {
            WriteGroup group;
            const struct timespec when {1600000000, 0};
            for (int i = 0; i < 3; ++i)
                if (!queueChange(paths[i], changes[size_t(i)], sizes[size_t(i)], when))
                    return false;
            return group.flush().empty();
        });
        if (code == 0) {
            finished = true;
        } else {
            ASSERT_EQ(code, -SIGKILL) << "at step " << step;
            ++kills;
            recoverInterruptedWrites();
        }
        for (int i = 0; i < 3; ++i) {
            const QByteArray now = readAll(paths[i]);
            // Each file is judged by itself: after a kill some files may be new while others are
            // still old.
            EXPECT_TRUE(now == old || now == expected[size_t(i)])
                << "file " << i << ": killed at step " << step << " left " << now.size() << " bytes of neither";
            if (finished) {
                EXPECT_EQ(now, expected[size_t(i)]) << "file " << i;
            }
        }
        EXPECT_TRUE(journalRecords().isEmpty()) << "at step " << step;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(kills, 3) << "the hook reached the steps inside the flush";
}

TEST(EditJournal, DamagedRecordsAreRemovedAndTouchNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("song.mp3");
    ASSERT_TRUE(writeAll(path, "content"));
    // A real record to take damaged copies of: an in-place change of `path`.
    QByteArray good;
    {
        struct stat st = statOf(path);
        JournalRecord r;
        // The record names this very file by device and inode, with size 7 and the bytes "cont" at
        // offset 0, the file's current bytes; recovery later uses it to bring back "content".
        ASSERT_TRUE(r.inPlace(native(path), st.st_dev, st.st_ino, 7, {{0, QByteArray("cont")}}));
        const QStringList names = journalRecords();
        ASSERT_EQ(names.size(), 1);
        // The record's bytes are kept to write damaged and intact copies into the journal later.
        good = readAll(journalFolder() + "/" + names.front());
        // A live writer's record is never touched.
        EXPECT_TRUE(recoverInterruptedWrites().isEmpty());
        EXPECT_EQ(journalRecords().size(), 1);
        r.drop();
    }
    // Long enough that byte 10, flipped below, lies inside the record.
    ASSERT_GT(good.size(), 20);
    QByteArray flipped = good;
    // One bit of byte 10 flipped, all else intact.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x40);
    const struct {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
        {"empty", QByteArray()},
        {"cut short", good.left(good.size() / 2)},
        {"one byte changed", flipped},
        {"wrong magic", "XXXX" + good.mid(4)},
        {"garbage", bytesOf(300, 'g')},
        {"only the magic", QByteArray("KVJ1")},
    };
    for (const auto& d : damaged) {
        // Each damaged copy goes in under the same name; recovery must delete it without touching
        // the file.
        ASSERT_TRUE(writeAll(journalFolder() + "/1-damaged.kvj", d.bytes));
        recoverInterruptedWrites();
        EXPECT_EQ(readAll(path), QByteArray("content")) << d.what;
        EXPECT_TRUE(journalRecords().isEmpty()) << d.what;
    }
    // The intact record undoes the change it describes.
    ASSERT_TRUE(writeAll(path, "XXXXent-and-more"));
    // The file now reads "XXXXent-and-more": writing back "cont" at 0 and cutting to 7 bytes gives
    // "content" again.
    ASSERT_TRUE(writeAll(journalFolder() + "/2-left.kvj", good));
    // Exactly one record was recovered.
    EXPECT_EQ(recoverInterruptedWrites().size(), 1);
    EXPECT_EQ(readAll(path), QByteArray("content"));
    // A record for a file that was replaced since (another inode) leaves it.
    ASSERT_TRUE(writeAll(journalFolder() + "/3-left.kvj", good));
    // The original inode moves to another name and a new file takes the path, so the record's
    // device and inode no longer match what is there.
    ASSERT_TRUE(QFile::rename(path, dir.filePath("kept elsewhere")));
    ASSERT_TRUE(writeAll(path, "a new file"));
    recoverInterruptedWrites();
    // The new file keeps its content and the record is removed anyway.
    EXPECT_EQ(readAll(path), QByteArray("a new file"));
    EXPECT_TRUE(journalRecords().isEmpty());
}

TEST(AtomicReplace, TemporaryNamesAreRecognised) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".song.mp3.kvt-Ab3dE6gH", true},
        {".x.kvt-00000000", true},
        {"song.mp3.kvt-Ab3dE6gH", false},  // not hidden
        {".song.mp3.kvt-Ab3dE6g", false},  // seven
        {".song.mp3.kvt-Ab3dE6g!", false}, // not a letter
        {".song.mp3", false},
        {".song.mp3.XXXXXX", false},
        {".kvt-Ab3dE6gH", false},
        {"", false},
    };
    // The table's rule: a leading dot, a non-empty name, then ".kvt-" and exactly eight letters or
    // digits.
    for (const auto& c : cases)
        EXPECT_EQ(isReplaceTemporaryName(QString::fromLatin1(c.name)), c.temporary) << c.name;
    // The names FileReplace makes are of that form, also for a long name.
    QTemporaryDir dir;
    // 254 characters: a dot and the 13-character suffix would bring a temporary name to 268, past
    // the 255-byte name limit of common Linux file systems, yet open must succeed and the name
    // made must fit the pattern.
    for (const QString& name : {QStringLiteral("song.mp3"), QString(250, u'n') + QStringLiteral(".mp3")}) {
        const QString path = dir.filePath(name);
        ASSERT_TRUE(writeAll(path, "x"));
        FileReplace rw(path);
        ASSERT_TRUE(rw.open()) << rw.errorString().toStdString();
        // Read while the write is open, before cancel removes the temporary file.
        const QString temp = QFileInfo(rw.temporaryPath()).fileName();
        EXPECT_TRUE(isReplaceTemporaryName(temp)) << temp.toStdString();
        // The temporary file sits in the same folder as the file it replaces.
        EXPECT_EQ(QFileInfo(rw.temporaryPath()).path(), dir.path());
        // cancel removes the temporary file, leaving only the original.
        rw.cancel();
        EXPECT_EQ(entries(dir.path()), QStringList{name});
        // Removed so the next round's listing holds only its own name.
        QFile::remove(path);
    }
}
