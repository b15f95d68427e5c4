/*
 * Tests the M3U playlist reader and writer. `M3uCandidates` lists the paths tried for one line,
 * and `M3uEntry` keeps the first of them that the exists callback accepts. `ReadM3u` applies the
 * same lookup to every line of a file, passes each accepted path to a sink and reports the line
 * count, the skipped count and `ok`. `WriteM3u` and `M3uFileName` cover writing. The `Volume`
 * fixture maps every path's root to one temporary folder, so drive-style lines resolve inside it.
 */
#include "app/TextCodec.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "playback/playlist/M3uFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::playback;

namespace {

// A volume laid out under a temporary folder: its root stands in for the
// drive of a playlist file.
struct Volume {
    // The folder and everything created in it are removed when the `Volume` is destroyed.
    QTemporaryDir dir;
    // The root ends in a slash, so relative paths can be appended directly.
    QString root() const { return dir.path() + '/'; }
    QString path(const QString& rel) const { return root() + rel; }
    // Ignores its argument and returns this folder for every path, standing for the drive that a
    // playlist lives on.
    M3uRootFn rootOf() const {
        return [r = root()](const QString&) { return r; };
    }
    // Creates any missing parent folders and a one-byte file, then returns its full path.
    QString touch(const QString& rel) const {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        kvtest::writeAll(p, "x");
        return p;
    }
    // Writes raw bytes as a list file; the default location is Lists/x.m3u.
    QString list(const QByteArray& bytes, const QString& rel = "Lists/x.m3u") const {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        kvtest::writeAll(p, bytes);
        return p;
    }
};

// Only regular files count, so a folder named by a line is never an entry.
bool exists(const QString& p) {
    return QFileInfo(p).isFile();
}

// Collects the accepted entries in order; `result` is filled only when a pointer is given.
QStringList readEntries(const Volume& v, const QString& listFile, M3uReadResult* result = nullptr) {
    QStringList out;
    const M3uReadResult r = ReadM3u(listFile, exists, [&](const QString& p) { out << p; }, v.rootOf());
    if (result)
        *result = r;
    return out;
}

} // namespace

TEST(M3uFile, CandidatesFollowTheVolumeRootThenTheListFolder) {
    Volume v;
    const QString list = v.path("Lists/x.m3u");
    const QString r = v.root();
    struct Case {
        const char* line;
        QStringList expected;
    };
    // Backslashes become slashes and surrounding blanks are trimmed. A line rooted with "\" or a
    // drive letter is taken under the volume root, then as its file name in the list folder.
    // Relative lines get a third try relative to the list folder. Comments and blank lines give no
    // candidates at all.
    const Case cases[] = {
        // Music\a.mp3 in D:\Lists\x.m3u: D:\Music\a.mp3, then D:\Lists\a.mp3.
        {"Music\\a.mp3", {r + "Music/a.mp3", r + "Lists/a.mp3", r + "Lists/Music/a.mp3"}},
        {"Music/a.mp3", {r + "Music/a.mp3", r + "Lists/a.mp3", r + "Lists/Music/a.mp3"}},
        {"  Music\\a.mp3\t", {r + "Music/a.mp3", r + "Lists/a.mp3", r + "Lists/Music/a.mp3"}},
        {"\\Music\\a.mp3", {r + "Music/a.mp3", r + "Lists/a.mp3"}},
        {"E:\\Music\\a.mp3", {r + "Music/a.mp3", r + "Lists/a.mp3"}},
        {"/srv/music/a.mp3", {"/srv/music/a.mp3", r + "Lists/a.mp3"}},
        {"a.mp3", {r + "a.mp3", r + "Lists/a.mp3"}},
        {"../Music/a.mp3", {QDir::cleanPath(r + "../Music/a.mp3"), r + "Lists/a.mp3", r + "Music/a.mp3"}},
        {"#EXTINF:123,Artist - Title", {}},
        {"#EXTM3U", {}},
        {"", {}},
        {"   \t ", {}},
    };
    // Each line is checked against the exact candidate order.
    for (const Case& c : cases)
        EXPECT_EQ(M3uCandidates(QString::fromUtf8(c.line), list, v.rootOf()), c.expected) << c.line;
}

TEST(M3uFile, EntryTakesTheFirstCandidateThatExists) {
    Volume v;
    const QString list = v.path("Lists/x.m3u");
    const QString inLists = v.touch("Lists/a.mp3");
    // Only Lists/a.mp3 exists here, so the second candidate is chosen; once Music/a.mp3 exists,
    // the first candidate wins.
    EXPECT_EQ(M3uEntry("Music\\a.mp3", 0, list, exists, v.rootOf()), inLists);
    const QString onRoot = v.touch("Music/a.mp3");
    EXPECT_EQ(M3uEntry("Music\\a.mp3", 0, list, exists, v.rootOf()), onRoot);
    EXPECT_EQ(M3uEntry("Nowhere\\b.mp3", 0, list, exists, v.rootOf()), QString());

    // "file<index>=" as some players write it, with the line's own index
    // and in lower case only.
    const QString b = v.touch("Lists/b.mp3");
    // The prefix is accepted only when its number equals the index passed in and it is lower case.
    // Otherwise the whole line is taken as a path and nothing is found.
    EXPECT_EQ(M3uEntry("file3=b.mp3", 3, list, exists, v.rootOf()), b);
    EXPECT_EQ(M3uEntry("file3=b.mp3", 4, list, exists, v.rootOf()), QString());
    EXPECT_EQ(M3uEntry("File3=b.mp3", 3, list, exists, v.rootOf()), QString());
}

TEST(M3uFile, ReadsExtendedListsWithAnyLineEnds) {
    Volume v;
    const QString a = v.touch("Music/a.mp3");
    const QString b = v.touch("Lists/b.mp3");
    const QString c = v.touch("Lists/sub/c.mp3");
    // Starts with a UTF-8 byte order mark and mixes CRLF, LF and lone CR line ends, with one blank
    // line.
    const QString list = v.list("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:10,A - a\r\nMusic\\a.mp3\r\n\r\n"
                                "missing.mp3\nb.mp3\rsub/c.mp3");
    M3uReadResult r;
    EXPECT_EQ(readEntries(v, list, &r), QStringList({a, b, c}));
    EXPECT_TRUE(r.ok);
    // Seven lines are counted: two comments, the blank line and four names. Only missing.mp3
    // counts as skipped, so comments and blank lines are not skips.
    EXPECT_EQ(r.lines, 7);
    EXPECT_EQ(r.skipped, 1);
}

TEST(M3uFile, FallsBackToWindows1252ForLinesThatAreNotUtf8) {
    Volume v;
    const QString cafe = v.touch(QString::fromUtf8("Lists/Caf\xC3\xA9.mp3"));
    const QString euro = v.touch(QString::fromUtf8("Lists/\xE2\x82\xAC uro.mp3"));
    // One line in UTF-8, one in the 8-bit code page, in the same file.
    const QString list = v.list(QByteArray("Caf\xC3\xA9.mp3\r\n") + kv::toCp1252(QString::fromUtf8("\xE2\x82\xAC uro.mp3")) +
                                "\r\nCaf\xE9.mp3\r\n");
    EXPECT_EQ(readEntries(v, list), QStringList({cafe, euro, cafe}));
}

TEST(M3uFile, NamesThatAreNotUtf8AreWrittenAndReadAsTheirOwnBytes) {
    Volume v;
    using kv::platform::nativePath;
    using kv::platform::pathFromNative;
    // "Caf\xE9.mp3" in Latin-1 on the disk (no such name in UTF-8), in a
    // folder named in Latin-1 too.
    const QByteArray folder = nativePath(v.root()) + "Lists/\xC0lbum";
    ASSERT_TRUE(kv::platform::makeDirs(pathFromNative(folder)));
    const QString raw = pathFromNative(folder + "/Caf\xE9.mp3");
    ASSERT_TRUE(kv::platform::copyFile(kvtest::fixturesDir() + "audio/tone.mp3", raw));
    const QString plain = v.touch("Lists/plain.mp3");

    const QString list = v.path("Lists/out.m3u");
    // The writer puts each entry's native bytes on its own CRLF line.
    ASSERT_TRUE(WriteM3u(list, {raw, plain}));
    // The line holds the name's bytes, not U+FFFD.
    EXPECT_EQ(kvtest::readAll(list), folder + "/Caf\xE9.mp3\r\n" + nativePath(plain) + "\r\n");

    QStringList out;
    // The platform `isFile` is used here so that byte-named files are found.
    const M3uReadResult r =
        ReadM3u(list, [](const QString& p) { return kv::platform::isFile(p); }, [&](const QString& p) { out << p; },
                v.rootOf());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out, QStringList({raw, plain}));

    // When the Windows-1252 reading names a file too, the bytes win.
    const QString cp1252 = v.touch(QString::fromUtf8("Lists/\xC3\x80lbum/Caf\xC3\xA9.mp3"));
    out.clear();
    ReadM3u(list, [](const QString& p) { return kv::platform::isFile(p); }, [&](const QString& p) { out << p; },
            v.rootOf());
    EXPECT_EQ(out, QStringList({raw, plain}));
    // Once the byte-named file is gone, the reader falls back to the Windows-1252 reading.
    kv::platform::removeFile(raw);
    kv::platform::removeDir(pathFromNative(folder));
    out.clear();
    ReadM3u(list, [](const QString& p) { return kv::platform::isFile(p); }, [&](const QString& p) { out << p; },
            v.rootOf());
    EXPECT_EQ(out, QStringList({cp1252, plain}));
}

TEST(M3uFile, GarbageAndBinaryDataReturnCleanly) {
    Volume v;
    v.touch("Lists/a.mp3");
    // A fixed seed keeps the 1 MiB (1 << 20 bytes) of noise the same on every run.
    QRandomGenerator rng(1234);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    for (char& ch : noise)
        ch = static_cast<char>(rng.bounded(256));
    struct Case {
        const char* name;
        QByteArray bytes;
        int entries;
    };
    const Case cases[] = {
        {"random bytes", noise, 0},
        {"zero bytes", QByteArray(70000, '\0'), 0},
        {"no line ends", QByteArray(200000, 'a'), 0},
        {"names with NUL", QByteArray("a.mp3\0b\r\nx\0.mp3\r\na.mp3", 22), 1},
        {"empty", QByteArray(), 0},
        {"only line ends", QByteArray(5000, '\n'), 0},
        {"oversized line then a good one", QByteArray(100000, 'z') + "\r\na.mp3", 1},
        {"truncated UTF-8", QByteArray("a.mp3\r\n\xC3"), 1},
    };
    // Each case gets its own list file; reading must still report `ok`, even when no entry
    // results.
    for (const Case& c : cases) {
        const QString list = v.list(c.bytes, QStringLiteral("Lists/%1.m3u").arg(QString::fromLatin1(c.name)));
        M3uReadResult r;
        EXPECT_EQ(readEntries(v, list, &r).size(), c.entries) << c.name;
        EXPECT_TRUE(r.ok) << c.name;
    }
    // A missing list and a folder both give no entries and `ok` false.
    M3uReadResult missing;
    EXPECT_TRUE(readEntries(v, v.path("Lists/none.m3u"), &missing).isEmpty());
    EXPECT_FALSE(missing.ok);
    M3uReadResult folder;
    EXPECT_TRUE(readEntries(v, v.path("Lists"), &folder).isEmpty());
    EXPECT_FALSE(folder.ok);
}

TEST(M3uFile, HundredThousandLines) {
    Volume v;
    const QString a = v.touch("Lists/a.mp3");
    QByteArray bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += i % 1000 == 0 ? QByteArray("a.mp3\r\n") : "Music\\missing-" + QByteArray::number(i) + ".mp3\r\n";
    M3uReadResult r;
    const QStringList entries = readEntries(v, v.list(bytes), &r);
    EXPECT_EQ(entries.size(), 100);
    EXPECT_EQ(entries.front(), a);
    EXPECT_EQ(r.lines, 100000);
    EXPECT_EQ(r.skipped, 99900);
}

TEST(M3uFile, WritesUtf8WithCrLfAndReadsItBack) {
    Volume v;
    const QStringList paths = {v.touch(QString::fromUtf8("Music/\xC3\x89t\xC3\xA9/01 - caf\xC3\xA9.mp3")),
                               v.touch(QString::fromUtf8("Music/\xE6\x97\xA5\xE6\x9C\xAC.flac")),
                               v.touch("Music/plain.ogg")};
    const QString file = v.path("Lists/out.m3u");
    QDir().mkpath(v.path("Lists"));
    // Names with accents and CJK characters must come out as plain UTF-8, CRLF after each line.
    ASSERT_TRUE(WriteM3u(file, paths));
    QByteArray expected;
    for (const QString& p : paths)
        expected += p.toUtf8() + "\r\n";
    EXPECT_EQ(kvtest::readAll(file), expected);
    EXPECT_EQ(readEntries(v, file), paths);

    // A folder that cannot be written leaves nothing behind and says why.
    QString error;
    EXPECT_FALSE(WriteM3u(v.path("no/such/folder/x.m3u"), paths, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(M3uFile, ListReachedThroughALinkIsWrittenToItsTarget) {
    Volume v;
    const QStringList paths = {v.touch("Music/a.mp3")};
    QDir().mkpath(v.path("Lists"));
    const QString real = v.path("Lists/real.m3u");
    ASSERT_TRUE(kvtest::writeAll(real, "old\r\n"));
    // link.m3u becomes a symbolic link to real.m3u.
    ASSERT_TRUE(QFile::link(real, v.path("Lists/link.m3u")));
    ASSERT_TRUE(WriteM3u(v.path("Lists/link.m3u"), paths));
    // The write goes through to real.m3u and leaves the link in place.
    EXPECT_TRUE(QFileInfo(v.path("Lists/link.m3u")).isSymLink());
    EXPECT_EQ(kvtest::readAll(real), paths.front().toUtf8() + "\r\n");
    // A link that leads nowhere is refused, not replaced by a new list.
    ASSERT_TRUE(QFile::link(v.path("Lists/gone.m3u"), v.path("Lists/dangling.m3u")));
    QString error;
    EXPECT_FALSE(WriteM3u(v.path("Lists/dangling.m3u"), paths, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(v.path("Lists/dangling.m3u")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(v.path("Lists/gone.m3u")));
    // Only real.m3u, link.m3u and dangling.m3u remain: no temporary file is left and gone.m3u was
    // not created.
    EXPECT_EQ(QDir(v.path("Lists")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 3);
}

TEST(M3uFile, FileNameGetsTheM3uExtension) {
    const QString d = QDir::tempPath() + '/';
    // Any last suffix is replaced, whatever its case and even when empty; in "my.list.pls" only
    // ".pls" changes.
    EXPECT_EQ(M3uFileName(d + "list"), d + "list.m3u");
    EXPECT_EQ(M3uFileName(d + "list.txt"), d + "list.m3u");
    EXPECT_EQ(M3uFileName(d + "list.M3U"), d + "list.m3u");
    EXPECT_EQ(M3uFileName(d + "my.list.pls"), d + "my.list.m3u");
    EXPECT_EQ(M3uFileName(d + "list."), d + "list.m3u");
}
