// Every tag writer, killed at every step of its write: after the next
// start's recovery each file reads with its old tags or its new ones, its
// audio bytes are the same, and nothing of the write is left beside it.

#include "platform/EditJournal.h"
#include "tags/core/KRVLTag.h"

#include "TagTestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace kv::tags;
using namespace kvtest;

namespace {

// Reads four bytes starting at at as one big-endian unsigned number; for example, bytes 00 00 01
// 02 give 258. The caller must keep at + 3 inside b.
quint32 be32(const QByteArray& b, qsizetype at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

// The audio of a file, found without the code under test: the frames of an
// MP3 or FLAC file, the bodies of an Ogg file's audio pages (their numbers and
// checksums may change), the media data of an MP4 file.
QByteArray audioOf(const QString& path) {
    const QByteArray file = readAll(path);
    const QString ext = QFileInfo(path).suffix();
    if (ext == u"mp3")
        return audioBytes(file);
    if (ext == u"flac") {
        qsizetype at = 0;
        // Skips any ID3v2 tags placed before the FLAC marker. Each tag's size is syncsafe, with
        // seven bits per byte in bytes 6 to 9. For example, 00 00 02 01 gives 2*128+1 = 257, so
        // that tag takes 267 bytes with its 10-byte header.
        while (file.size() - at >= 10 && file.mid(at, 3) == "ID3") {
            const auto b = [&](int i) { return quint8(file[at + i]) & 0x7F; };
            at += 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
        }
        // Without the marker no audio is returned, and the test's emptiness check stops that case.
        if (file.mid(at, 4) != "fLaC")
            return {};
        at += 4;
        // Walks the metadata block headers. The top bit of the first byte marks the last block,
        // and the low 24 bits give the body length. A header 84 00 00 22 is the last block, and at
        // moves 38 bytes past it, to the first frame.
        for (bool last = false; !last && at + 4 <= file.size();) {
            last = quint8(file[at]) & 0x80;
            at += 4 + (be32(file, at) & 0xFFFFFF);
        }
        qsizetype end = file.size();
        // A trailing 128-byte ID3v1 tag is cut off, so only frames are compared.
        if (end - at >= 128 && file.mid(end - 128, 3) == "TAG")
            end -= 128;
        return file.mid(at, end - at);
    }
    if (ext == u"ogg") {
        QByteArray out;
        // Walks Ogg pages: the granule position is bytes 6 to 13 read little-endian, byte 26
        // counts the lacing values, and their sum is the body length.
        for (qsizetype at = 0; at + 27 <= file.size() && file.mid(at, 4) == "OggS";) {
            qint64 granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = (granule << 8) | quint8(file[at + 6 + i]);
            const int segments = quint8(file[at + 26]);
            qsizetype body = 0;
            for (int i = 0; i < segments; ++i)
                body += quint8(file[at + 27 + i]);
            const qsizetype start = at + 27 + segments;
            // Only pages with a granule position above zero count. This leaves out the Vorbis
            // header pages that carry the comment.
            if (granule > 0)
                out += file.mid(start, body);
            at = start + body;
        }
        return out;
    }
    if (ext == u"m4a") {
        // Scans top-level MP4 boxes and returns the body of the first mdat. A size of 1 means a
        // 64-bit size follows, so the header is 16 bytes.
        for (qsizetype at = 0; at + 8 <= file.size();) {
            qint64 size = be32(file, at);
            qsizetype head = 8;
            if (size == 1) {
                size = (qint64(be32(file, at + 8)) << 32) | be32(file, at + 12);
                head = 16;
            }
            // A size smaller than its header, such as 0, ends the scan; it also keeps at from
            // going backwards or standing still.
            if (size < head)
                break;
            if (file.mid(at + 4, 4) == "mdat")
                return file.mid(at + head, size - head);
            at += size;
        }
    }
    return {};
}

QByteArray hashOf(const QByteArray& bytes) {
    // Hex text, so that mismatches print as short comparable strings.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The album of every tag TagLib finds in the file; empty when TagLib cannot
// read the file at all.
QStringList albumsOf(const QString& path) {
    // TagLib takes the path in the local 8-bit encoding.
    const QByteArray name = QFile::encodeName(path);
    QStringList out;
    // Each tag found adds one entry, so an MP3 with ID3v2 and ID3v1 tags yields two albums, and
    // both are checked.
    const auto add = [&](const TagLib::Tag* t) { out << QString::fromStdWString(t->album().toWString()); };
    const QString ext = QFileInfo(path).suffix();
    if (ext == u"mp3") {
        TagLib::MPEG::File f(name.constData());
        // A file TagLib opens but cannot read audio from counts as unreadable, giving the empty
        // list the test reports.
        if (!f.isValid() || !f.audioProperties())
            return {};
        if (f.hasID3v2Tag())
            add(f.ID3v2Tag());
        if (f.hasID3v1Tag())
            add(f.ID3v1Tag());
        if (f.hasAPETag())
            add(f.APETag());
    } else if (ext == u"flac") {
        TagLib::FLAC::File f(name.constData());
        if (!f.isValid() || !f.audioProperties())
            return {};
        if (f.hasXiphComment())
            add(f.xiphComment());
        if (f.hasID3v2Tag())
            add(f.ID3v2Tag());
    } else {
        TagLib::FileRef f(name.constData());
        if (f.isNull() || !f.audioProperties())
            return {};
        add(f.tag());
    }
    if (out.isEmpty())
        out << QString(); // readable, no tag
    return out;
}

TTAGRec writeTags(const QString& path, const QString& versions, bool blocks, const std::function<void(TTAGRec&)>& edit,
                  bool* ok) {
    TKRVLTag t;
    // Resolve hands back each path unchanged.
    t.Resolve = [](const QString& s) { return s; };
    t.UseFileBlocks = blocks;
    // An empty versions string leaves TKRVLTag's default tag versions.
    if (!versions.isEmpty())
        t.SetTagVersions(versions);
    // The record read from the file is edited and written back; ok reports LastWriteOk, so a
    // failed write is seen by the caller.
    TTAGRec rec = t.SetFileName(path);
    edit(rec);
    t.WriteTags(rec);
    if (ok)
        *ok = t.LastWriteOk();
    return t.Record();
}

QStringList entries(const QString& folder) {
    // Hidden and system entries are listed too, so any leftover temporary file shows up; . and ..
    // are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(TagWriteCrashSafety, EveryWriterKilledAtEveryStepLeavesOldOrNewTags) {
    // Long enough that the ID3v2 tag and Lyrics3 tail outgrow their old space.
    const QString longText(6000, u'c');
    // Every field of the old tags changes, so a write cut anywhere inside a
    // tag leaves bytes of neither.
    const auto renew = [](TTAGRec& r) {
        r.Title = QStringLiteral("New title");
        r.Artist = QStringLiteral("New artist");
        r.Album = QStringLiteral("New album");
    };
    const struct Case {
        const char* what;
        const char* fixture;
        const char* versions; // "" for the default
        bool blocks;          // all writers of the file in one commit
        std::function<void(TTAGRec&)> edit;
    } cases[] = {
        {"MP3 ID3v2 + ID3v1 in place", "tags-core/sine-cbr.mp3", "1001-1001-1001111-", true,
         renew},
        {"MP3 ID3v2 grows, Lyrics3 tail grows", "tags-core/sine-cbr.mp3", "1001-1001-1001111-", true,
         [longText, renew](TTAGRec& r) {
             renew(r);
             r.Comment = longText;
             r.Lyrics = longText;
         }},
        {"MP3 APE + ID3v1 tail", "tags-core/sine-cbr.mp3", "0000-0000-00000111", true,
         renew},
        {"MP3 each writer on its own, in place", "tags-core/sine-cbr.mp3", "1001-1001-1001111-", false,
         renew},
        {"MP3 each writer on its own, ID3v2 grows", "tags-core/sine-cbr.mp3", "1001-1001-1001111-", false,
         [longText, renew](TTAGRec& r) {
             renew(r);
             r.Comment = longText;
         }},
        {"MP3 APE and ID3v1 on their own", "tags-core/sine-cbr.mp3", "0000-0000-00000111", false,
         renew},
        {"FLAC comment in the padding", "audio/tone.flac", "", true,
         [renew](TTAGRec& r) {
             renew(r);
             r.Comment = QString(2500, u'p'); // reaches past the middle of the old padding
         }},
        {"FLAC comment outgrows the padding", "audio/tone.flac", "", true,
         [longText, renew](TTAGRec& r) {
             renew(r);
             r.Comment = longText + longText;
         }},
        {"Ogg Vorbis comment", "audio/tone.ogg", "", true, renew},
        {"MP4 through TagLib", "audio/tone.m4a", "", true, renew},
    };
    for (const Case& c : cases) {
        const QString versions = QString::fromLatin1(c.versions);
        const QString ext = QFileInfo(QString::fromLatin1(c.fixture)).suffix();
        // The file before: the fixture with old tags.
        QTemporaryDir base;
        // The fixture first gets old tags with the same versions and block setting, so each kill
        // starts from a known file.
        const QString original = copyFixture(base, QString::fromLatin1(c.fixture));
        bool ok = false;
        writeTags(original, versions, c.blocks, [](TTAGRec& r) {
            r.Title = QStringLiteral("Title");
            r.Artist = QStringLiteral("Artist");
            r.Album = QStringLiteral("Old album");
        }, &ok);
        ASSERT_TRUE(ok) << c.what;
        const QByteArray old = readAll(original);
        // The audio hash is taken once, from the old file; every later file must match it.
        const QByteArray audio = hashOf(audioOf(original));
        // Empty audio would make every hash comparison pass trivially.
        ASSERT_FALSE(audioOf(original).isEmpty()) << c.what;
        // The file after an uninterrupted write.
        QTemporaryDir refDir;
        // An uninterrupted write on a copy gives fresh, the bytes a completed write must produce.
        const QString ref = refDir.filePath(QStringLiteral("song.") + ext);
        ASSERT_TRUE(writeAll(ref, old));
        writeTags(ref, versions, c.blocks, c.edit, &ok);
        ASSERT_TRUE(ok) << c.what;
        const QByteArray fresh = readAll(ref);
        ASSERT_NE(fresh, old) << c.what;
        // Whether the write should keep the file size is read from the case's description text.
        const bool inPlace = QString::fromLatin1(c.what).contains(QStringLiteral("in place")) ||
                             QString::fromLatin1(c.what).contains(QStringLiteral("in the padding"));
        if (inPlace) {
            ASSERT_EQ(fresh.size(), old.size()) << c.what << ": written in place";
        }
        ASSERT_EQ(hashOf(audioOf(ref)), audio) << c.what;

        bool finished = false;
        int kills = 0;
        // Steps 1 to 299, stopping at the first run that completes. Each step starts in its own
        // folder with the old bytes.
        for (int step = 1; step < 300 && !finished; ++step) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("song.") + ext);
            ASSERT_TRUE(writeAll(path, old));
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The child arms the kill for this step and then runs the same write. _exit ends
                // it without running the parent's exit handlers or flushing its copied stdio
                // buffers.
                kv::platform::crashtest::killAtStep(step);
                bool childOk = false;
                writeTags(path, versions, c.blocks, c.edit, &childOk);
                ::_exit(childOk ? 0 : 3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A normal exit means the write finished before the step was reached; it must have
            // succeeded.
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0) << c.what << ": the write failed at step " << step;
                finished = true;
            } else {
                // Otherwise the child must have died by SIGKILL. Recovery then runs in the parent,
                // as a next start would.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;
                ++kills;
                kv::platform::recoverInterruptedWrites();
            }
            const QString at = QStringLiteral("%1, killed at step %2").arg(QString::fromLatin1(c.what)).arg(step);
            const QByteArray now = readAll(path);
            EXPECT_EQ(hashOf(audioOf(path)), audio) << at.toStdString() << ": audio changed";
            const QStringList albums = albumsOf(path);
            EXPECT_FALSE(albums.isEmpty()) << at.toStdString() << ": TagLib cannot read the file";
            for (const QString& album : albums)
                EXPECT_TRUE(album == u"Old album" || album == u"New album")
                    << at.toStdString() << ": album " << album.toStdString();
            // One commit for the whole file: exactly the old file or the new.
            if (c.blocks) {
                // With one commit per file, the bytes must equal the old or the new file exactly.
                // Without it, writers commit one by one, so only the audio and albums are checked.
                EXPECT_TRUE(now == old || now == fresh) << at.toStdString() << ": neither the old nor the new file";
            }
            if (finished) {
                // Once a write completes, the result must match the uninterrupted reference byte
                // for byte.
                EXPECT_EQ(now, fresh) << c.what;
            }
            // Only the song file may remain in its folder.
            EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(path).fileName()})
                << at.toStdString() << ": something left beside the file";
            // Recovery must also empty the edit journal folder.
            EXPECT_TRUE(QDir(kv::platform::journalFolder()).entryList(QDir::Files).isEmpty()) << at.toStdString();
        }
        EXPECT_TRUE(finished) << c.what;
        // More than one kill shows that the kills landed at different steps of the write, not only
        // before it began.
        EXPECT_GT(kills, 1) << c.what << ": the kills reached the write";
    }
}
