/*
 * Tests TFileSearches, a folder walker driven by callbacks: a test sets SearchFile to a folder
 * plus one or more masks, attaches OnChangeFolder, OnFileFind and OnFinish, and calls Search,
 * whose events are all recorded before it returns. The tests cover event order, masks and the
 * semicolon item syntax, stopping through the Stop flag, link loops, unlistable and trash folders,
 * the fields of each TSearchRec, and names that are not valid UTF-8, which are made with raw POSIX
 * calls. Tests that change permissions restore them before the temporary folder is removed.
 */
#include "app/AppContext.h"
#include "import/FileSearches.h"
#include "platform/NativePath.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kv::import::TFileSearches;
using kv::import::TSearchRec;

namespace {

// Builds a tree of empty files; names ending in '/' are folders.
void makeTree(const QString& root, const QStringList& entries) {
    for (const QString& e : entries) {
        // Entries are relative to the root. A trailing '/' makes an empty folder; otherwise the
        // parent folders are created first, so a nested file such as "sub1/inner/x.mp3" can be
        // written.
        const QString p = root + '/' + e;
        if (e.endsWith('/'))
            QDir().mkpath(p);
        else {
            QDir().mkpath(QFileInfo(p).path());
            // Each file holds the single byte "x", which is why ".hidden.mp3" is later expected to
            // have size 1.
            kvtest::writeAll(p, "x");
        }
    }
}

// Runs a search and records every event as text, relative to the root.
struct Recorder {
    QString root;
    QStringList events;
    void attach(TFileSearches& s) {
        s.OnChangeFolder = [this](const QString& folder, const TSearchRec& self) {
            // Folder arguments end in '/', so cutting off the root leaves "/" for the root itself
            // and "/sub1/" below it.
            events << "folder " + folder.mid(root.size());
            // In OnChangeFolder the record describes the folder being entered, so it must be a
            // directory.
            EXPECT_TRUE(self.IsDirectory);
        };
        s.OnFileFind = [this](const QString& folder, const TSearchRec& rec) {
            events << (rec.IsDirectory ? "dir " : "file ") + folder.mid(root.size()) + rec.Name;
        };
        s.OnFinish = [this] { events << "finish"; };
    }
};

} // namespace

TEST(FileSearches, ReportsAFoldersEntriesBeforeEnteringItsSubFoldersDepthFirst) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // The entries are listed out of order and in mixed case, to show that the search sorts them.
    makeTree(root, {"b.mp3", "A.mp3", "sub2/z.mp3", "sub1/y.mp3", "sub1/inner/x.mp3", "sub1/c.txt", "empty/"});
    TFileSearches s;
    Recorder r{root, {}};
    r.attach(s);
    s.SearchFile = root + "/*.*";
    s.Search();
    // Within a folder, files and sub-folders appear in one order that ignores case (A.mp3, b.mp3,
    // empty, sub1, sub2; in sub1: c.txt, inner, y.mp3). Sub-folders are entered only after all of
    // their folder's entries, and each is finished before the next begins, so sub1/inner comes
    // before sub2.
    EXPECT_EQ(r.events, (QStringList{"folder /",           "file /A.mp3",        "file /b.mp3",
                                     "dir /empty",         "dir /sub1",          "dir /sub2",
                                     "folder /empty/",     "folder /sub1/",      "file /sub1/c.txt",
                                     "dir /sub1/inner",    "file /sub1/y.mp3",   "folder /sub1/inner/",
                                     "file /sub1/inner/x.mp3", "folder /sub2/",  "file /sub2/z.mp3",
                                     "finish"}));
    EXPECT_FALSE(s.Running());

    // One extension: only matching entries, but every sub-folder is entered.
    r.events.clear();
    // The mask matches regardless of case, so all five .mp3 files are found. Folders do not match,
    // so no "dir" events occur, yet all five folders (root, empty, sub1, inner, sub2) are still
    // entered.
    s.SearchFile = root + "/*.MP3";
    s.Search();
    EXPECT_EQ(r.events.filter("file ").size(), 5);
    EXPECT_EQ(r.events.filter("dir ").size(), 0);
    EXPECT_EQ(r.events.filter("folder ").size(), 5);

    // Without recursion only the root folder.
    r.events.clear();
    // The "*.MP3" mask is still set, which is why c.txt and the folders do not appear.
    s.RecurseSubFolders = false;
    s.Search();
    EXPECT_EQ(r.events, (QStringList{"folder /", "file /A.mp3", "file /b.mp3", "finish"}));
}

TEST(FileSearches, StopInsideAnEventEndsTheSearchAndFinishStillFollows) {
    QTemporaryDir dir;
    makeTree(dir.path(), {"a/1.mp3", "a/2.mp3", "b/3.mp3", "c.mp3"});
    TFileSearches s;
    Recorder r{dir.path(), {}};
    r.attach(s);
    // Replaces the recorder's OnFileFind with one that also sets Stop from inside the callback.
    s.OnFileFind = [&](const QString& folder, const TSearchRec& rec) {
        r.events << "file " + folder.mid(dir.path().size()) + rec.Name;
        if (rec.Name == "1.mp3")
            s.Stop = true;
    };
    s.SearchFile = dir.path() + "/*.mp3";
    s.Search();
    // c.mp3 comes before folder a is entered; a/2.mp3, b and 3.mp3 are never reached, but OnFinish
    // still runs.
    EXPECT_EQ(r.events, (QStringList{"folder /", "file /c.mp3", "folder /a/", "file /a/1.mp3", "finish"}));
    // The next search starts afresh.
    r.events.clear();
    // Stop is not cleared here, so Search itself must reset it. A null OnFileFind is accepted, and
    // the three folder events are root, a and b.
    s.OnFileFind = nullptr;
    s.Search();
    EXPECT_EQ(r.events.filter("folder").size(), 3);
}

TEST(FileSearches, SymbolicLinkLoopsEndAndUnlistableFoldersAreSkipped) {
    QTemporaryDir dir;
    const QString root = dir.path();
    makeTree(root, {"a/song.mp3", "a/b/deep.mp3", "locked/hidden.mp3"});
    // Two loops: "loop" leads from a/b back up to a, and "self" sits inside a/b and leads to a/b.
    // "dangling" leads nowhere.
    ASSERT_TRUE(QFile::link(root + "/a", root + "/a/b/loop"));   // back up the tree
    ASSERT_TRUE(QFile::link(root + "/a/b", root + "/a/b/self")); // to itself
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dangling"));
    // With no permissions "locked" cannot be listed by an ordinary user.
    QFile::setPermissions(root + "/locked", QFileDevice::Permissions());
    TFileSearches s;
    QStringList files;
    int folders = 0;
    s.OnChangeFolder = [&](const QString&, const TSearchRec&) { ++folders; };
    s.OnFileFind = [&](const QString& folder, const TSearchRec& rec) {
        if (!rec.IsDirectory)
            files << folder.mid(root.size()) + rec.Name;
    };
    s.SearchFile = root + "/*.mp3";
    s.Search();
    // Restores the permissions so the temporary folder can be deleted.
    QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Links leading to folders that were already entered are not followed, and "locked" counts as
    // entered even when it cannot be listed.
    EXPECT_EQ(folders, 4); // root, a, a/b, locked: each once
    QStringList expected{"/a/song.mp3", "/a/b/deep.mp3"};
    if (geteuid() == 0)
        expected << "/locked/hidden.mp3"; // the super-user lists every folder
    EXPECT_EQ(files, expected);
}

TEST(FileSearches, TrashFoldersAreNeverEntered) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // ".Trash-1000" and ".Trash" are skipped along with everything below them; "Trashy" only
    // shares a prefix with them and is searched.
    makeTree(root, {"keep.mp3", ".Trash-1000/files/old.mp3", ".Trash/1000/files/old2.mp3", "Trashy/ok.mp3"});
    TFileSearches s;
    QStringList files;
    s.OnFileFind = [&](const QString& folder, const TSearchRec& rec) {
        if (!rec.IsDirectory)
            files << folder.mid(root.size()) + rec.Name;
    };
    s.SearchFile = root + "/*.mp3";
    s.Search();
    EXPECT_EQ(files, (QStringList{"/keep.mp3", "/Trashy/ok.mp3"}));
    // A path below a trash folder ("files" inside .Trash-1000) is judged a trash folder as well.
    EXPECT_TRUE(TFileSearches::IsTrashFolder(root + "/.Trash-1000/files"));
    EXPECT_FALSE(TFileSearches::IsTrashFolder(root + "/Trashy"));
}

TEST(FileSearches, SearchFileItemsAndMasks) {
    EXPECT_EQ(TFileSearches::SplitSearchFile("/m/*.mp3"), QStringList{"/m/*.mp3"});
    EXPECT_EQ(TFileSearches::SplitSearchFile("/m/*.mp3;*.ogg"), (QStringList{"/m/*.mp3", "/m/*.ogg"}));
    EXPECT_EQ(TFileSearches::SplitSearchFile("/m/*.mp3;/x/*.flac;*.wav"),
              (QStringList{"/m/*.mp3", "/m//x/*.flac", "/m//x/*.wav"}));
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // Masks ignore case; "*.*" also matches a name with no dot; "?" stands for exactly one
    // character; square brackets match only themselves, not a set of characters.
    const Case cases[] = {
        {"a.mp3", "*.*", true},   {"noext", "*.*", true},     {"A.MP3", "*.mp3", true},
        {"a.mp3x", "*.mp3", false}, {"a.flac", "?.flac", true}, {"ab.flac", "?.flac", false},
        {"[x].mp3", "[x].mp3", true}, {"x.mp3", "[x].mp3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFileSearches::MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;

    // Two masks in one search: both reported, each item searched in turn.
    QTemporaryDir dir;
    makeTree(dir.path(), {"1.mp3", "2.ogg", "3.txt"});
    TFileSearches s;
    QStringList names;
    s.OnFileFind = [&](const QString&, const TSearchRec& rec) { names << rec.Name; };
    // Results follow the order of the masks because each item is searched in turn; 3.txt matches
    // neither mask.
    s.SearchFile = dir.path() + "/*.mp3;*.ogg";
    s.Search();
    EXPECT_EQ(names, (QStringList{"1.mp3", "2.ogg"}));
    // A missing folder: nothing found, finish still called.
    bool finished = false;
    s.OnFinish = [&] { finished = true; };
    // The folder does not exist; the mask part is "*.*".
    s.SearchFile = dir.path() + "/missing/*.*";
    names.clear();
    s.Search();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(names.isEmpty());
}

TEST(FileSearches, EntryRecordsTellTheirKindAndReadSizeAndTimeWhenAsked) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // The leading dot makes ".hidden.mp3" a hidden file.
    makeTree(root, {"sub/inner.mp3", ".hidden.mp3"});
    kvtest::writeAll(root + "/song.mp3", "12345");
    kvtest::writeAll(root + "/zz.mp3", "gone soon");
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/tosub"));
    ASSERT_TRUE(QFile::link(root + "/song.mp3", root + "/tosong.mp3"));
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dangling"));
    // Owner read only, so song.mp3 is read-only for anyone but the super-user; write permission is
    // restored after the search.
    QFile::setPermissions(root + "/song.mp3", QFileDevice::ReadOwner);

    TFileSearches s;
    s.RecurseSubFolders = false;
    QMap<QString, TSearchRec> seen;
    s.OnFileFind = [&](const QString& folder, const TSearchRec& rec) {
        EXPECT_EQ(rec.Folder, folder);
        // ".hidden.mp3" sorts first and zz.mp3 last, so zz.mp3 has been listed but is deleted
        // before it is reported.
        if (rec.Name == ".hidden.mp3")
            QFile::remove(root + "/zz.mp3"); // gone between the listing and its report
        seen.insert(rec.Name, rec);
    };
    s.SearchFile = root + "/*.*";
    s.Search();
    QFile::setPermissions(root + "/song.mp3", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QMap keeps the keys sorted. "*.*" also matches names with no dot, such as "dangling" and
    // "sub".
    ASSERT_EQ(seen.keys(), (QStringList{".hidden.mp3", "dangling", "song.mp3", "sub", "tosong.mp3", "tosub", "zz.mp3"}));

    struct Kind {
        const char* name;
        bool dir, link, hidden;
        qint64 size;
        bool hasTime;
    };
    // A link reports whether it is a directory and the size of its target; a dangling link, like a
    // file that has gone, has size 0 and no valid time; directories report size 0.
    const Kind kinds[] = {
        {".hidden.mp3", false, false, true, 1, true},
        {"dangling", false, true, false, 0, false},
        {"song.mp3", false, false, false, 5, true},
        {"sub", true, false, false, 0, true},
        {"tosong.mp3", false, true, false, 5, true}, // a link reports what it leads to
        {"tosub", true, true, false, 0, true},
        {"zz.mp3", false, false, false, 0, false}, // gone: no size, no time
    };
    for (const Kind& k : kinds) {
        const TSearchRec& r = seen[k.name];
        EXPECT_EQ(r.IsDirectory, k.dir) << k.name;
        EXPECT_EQ(r.IsSymLink, k.link) << k.name;
        EXPECT_EQ(r.IsHidden, k.hidden) << k.name;
        EXPECT_EQ(r.Size(), k.size) << k.name;
        EXPECT_EQ(r.Time().isValid(), k.hasTime) << k.name;
        if (k.hasTime) {
            // Times must equal QFileInfo's, which follows links, so "tosong.mp3" carries
            // song.mp3's time.
            EXPECT_EQ(r.Time(), QFileInfo(root + '/' + k.name).lastModified()) << k.name;
        }
    }
    // The super-user may write anything.
    EXPECT_EQ(seen["song.mp3"].IsReadOnly(), geteuid() != 0);
    EXPECT_FALSE(seen["sub"].IsReadOnly());
}

TEST(FileSearches, NamesThatAreNotUtf8AreReportedAndEnteredWithEveryByte) {
    QTemporaryDir dir;
    const QString root = dir.path();
    makeTree(root, {"a.mp3"});
    // nativePath gives the bytes the file system uses. The bad names are made with open and mkdir
    // because they are raw bytes that are not valid UTF-8.
    const QByteArray base = kv::platform::nativePath(root) + '/';
    const QByteArray badFile = "bad\xff\xfe.mp3";
    const QByteArray badFolder = "dir\xff";
    {
        const int fd = ::open((base + badFile).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((base + badFolder).constData(), 0755), 0);
    {
        const int fd = ::open((base + badFolder + "/inside.mp3").constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "12345", 5), 5);
        ::close(fd);
    }

    TFileSearches s;
    QList<TSearchRec> found;
    QStringList folders;
    s.OnChangeFolder = [&](const QString& folder, const TSearchRec&) { folders << folder; };
    s.OnFileFind = [&](const QString&, const TSearchRec& rec) { found << rec; };
    s.SearchFile = root + "/*.*";
    s.Search();
    // Every entry is reported, and the folder is entered like any other.
    ASSERT_EQ(found.size(), 4);
    QMap<QByteArray, const TSearchRec*> byBytes;
    for (const TSearchRec& r : found)
        byBytes.insert(kv::platform::nativePath(QString(r.Folder + r.Name)), &r);
    ASSERT_TRUE(byBytes.contains(base + badFile));
    ASSERT_TRUE(byBytes.contains(base + badFolder));
    ASSERT_TRUE(byBytes.contains(base + badFolder + "/inside.mp3"));
    // A size of 3 shows the file's status was read through its real bytes rather than through a
    // converted name.
    EXPECT_EQ(byBytes[base + badFile]->Size(), 3); // status through the name's own bytes
    EXPECT_TRUE(byBytes[base + badFile]->Time().isValid());
    EXPECT_TRUE(byBytes[base + badFolder]->IsDirectory);
    EXPECT_EQ(byBytes[base + badFolder + "/inside.mp3"]->Size(), 5);
    ASSERT_EQ(folders.size(), 2);
    // folders[0] is the root; the second is the bad folder, reported with a trailing '/'.
    EXPECT_EQ(kv::platform::nativePath(folders[1]), base + badFolder + '/');

    // A search that starts in such a folder works as well.
    found.clear();
    // pathFromNative turns the raw bytes into a path that nativePath converts back, so the search
    // can start inside the bad folder.
    s.SearchFile = kv::platform::pathFromNative(base + badFolder) + "/*.mp3";
    s.Search();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].Name, "inside.mp3");

    ::unlink((base + badFolder + "/inside.mp3").constData());
    ::rmdir((base + badFolder).constData());
    ::unlink((base + badFile).constData());
}
