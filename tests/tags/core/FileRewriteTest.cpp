/*
 * Checks FileRewrite and replaceFileTail against real files in a temporary directory. A rewrite
 * builds new content from written bytes and spans copied from the original, and only commit puts
 * it in place of the file. The tests cover four things: destroying the rewrite without commit, or
 * a failed copy, leaves the original as it was; read-only and missing files are refused;
 * permissions survive, and so does the modification time when asked; and no temporary file is left
 * beside the target.
 */
#include "tags/core/FileRewrite.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Lists plain files only, so the tests can show that a rewrite leaves nothing but the target file
// in the directory.
QStringList filesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files);
}

} // namespace

TEST(FileRewrite, CommitReplacesAndKeepsPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeAll(path, QByteArray("HEADERaudio-bytes")));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    FileRewrite rw(path);
    ASSERT_TRUE(rw.open());
    ASSERT_TRUE(rw.write(QByteArray("NEW")));
    // Copies the original from offset 6 to its end, after the "HEADER" prefix, so the result is
    // "NEW" + "audio-bytes".
    ASSERT_TRUE(rw.copyFromOriginal(6));
    // Nothing visible until the commit.
    EXPECT_EQ(readAll(path), QByteArray("HEADERaudio-bytes"));
    ASSERT_TRUE(rw.commit());
    EXPECT_EQ(readAll(path), QByteArray("NEWaudio-bytes"));
    // ReadOther is part of the mask so that a permission added by the rewrite would also fail the
    // check.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("song.mp3")}); // no temporary file left
}

TEST(FileRewrite, CancelAndFailureLeaveTheOriginal) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeAll(path, QByteArray("original")));
    {
        FileRewrite rw(path);
        ASSERT_TRUE(rw.open());
        rw.write(QByteArray("half"));
        // destroyed without commit
    }
    EXPECT_EQ(readAll(path), QByteArray("original"));
    {
        FileRewrite rw(path);
        ASSERT_TRUE(rw.open());
        // The file holds 8 bytes, so offset 100 is refused, and after that failed step commit
        // refuses too.
        EXPECT_FALSE(rw.copyFromOriginal(100)); // outside the file
        EXPECT_FALSE(rw.commit());
    }
    EXPECT_EQ(readAll(path), QByteArray("original"));
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("song.mp3")});
}

TEST(FileRewrite, ReadOnlyAndMissingFilesAreRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeAll(path, QByteArray("original")));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
    FileRewrite rw(path);
    EXPECT_FALSE(rw.open());
    EXPECT_FALSE(rw.commit());
    // The read-only file is refused before anything is written.
    EXPECT_FALSE(replaceFileTail(path, 2, QByteArray("xx")));
    EXPECT_EQ(readAll(path), QByteArray("original"));
    FileRewrite missing(dir.filePath(QStringLiteral("gone.mp3")));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(replaceFileTail(dir.filePath(QStringLiteral("gone.mp3")), 0, QByteArray("x")));
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("song.mp3")});
}

TEST(FileRewrite, ModificationTimeKeptOnRequest) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeAll(path, QByteArray("original")));
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    FileRewrite rw(path);
    rw.setKeepModificationTime(true);
    ASSERT_TRUE(rw.open());
    rw.write(QByteArray("new"));
    ASSERT_TRUE(rw.commit());
    // Allows one second of slack for timestamp resolution.
    EXPECT_LE(std::abs(QFileInfo(path).lastModified().secsTo(old)), 1);

    // After the commit the file is "new". It keeps byte 0 ("n") and replaces everything from
    // offset 1 with "EW!". The final true keeps the old modification time, as the next check
    // shows.
    ASSERT_TRUE(replaceFileTail(path, 1, QByteArray("EW!"), true));
    EXPECT_EQ(readAll(path), QByteArray("nEW!"));
    EXPECT_LE(std::abs(QFileInfo(path).lastModified().secsTo(old)), 1);
    // An offset equal to the size (4) with no new bytes succeeds and changes nothing.
    ASSERT_TRUE(replaceFileTail(path, 4, QByteArray()));
    EXPECT_EQ(readAll(path), QByteArray("nEW!"));
    // An offset past the end (5 > 4) is refused.
    EXPECT_FALSE(replaceFileTail(path, 5, QByteArray("x")));
}
