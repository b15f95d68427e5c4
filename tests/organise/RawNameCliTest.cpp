// Songs whose file and folder names are not valid UTF-8 (Latin-1 rips),
// through the command line: listed, edited, organised, copied and deleted
// with every byte of their names; the output stays UTF-8.
#include "OrganiseTestSupport.h"

#include "platform/FileSystem.h"
#include "platform/NativePath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include <sys/stat.h>

using namespace orgtest;
using kv::platform::nativePath;
using kv::platform::pathFromNative;

namespace {

// Sets up an inbox folder whose own name and both song names are raw non-UTF-8 bytes, imports
// them, and offers helpers that run the command line and read back the library's filenames as
// bytes.
class RawNameCli : public OrganiseFixture {
protected:
    void SetUp() override {
        // The songs must exist before import so the library holds exactly these two rows; the
        // ASSERT stops the setup if the folder cannot be made.
        OrganiseFixture::SetUp();
        // "inbox/\xC0lbum\xFF/caf\xE9.mp3" and "...\xE8t\xE9.mp3": Latin-1 names.
        folder = nativePath(inbox) + "/\xC0lbum\xFF";
        ASSERT_TRUE(kv::platform::makeDirs(pathFromNative(folder)));
        first = songAt(folder + "/caf\xE9.mp3", "01", "Song 1");
        second = songAt(folder + "/\xE8t\xE9.mp3", "02", "Song 2");
        import(inbox);
    }
    // The base teardown runs first; remove_all then deletes what remains by native bytes, and the
    // error code swallows any failure so teardown never throws.
    void TearDown() override {
        OrganiseFixture::TearDown();
        // QTemporaryDir cannot remove names it cannot encode.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(nativePath(tmp.path()).toStdString()), ec);
    }
    // A tagged song written at a plain name, then moved to its bytes.
    QString songAt(const QByteArray& bytes, const QString& track, const QString& title) {
        // The song is written under an ASCII name in inbox so makeSong never handles raw bytes,
        // then renamed into the odd folder, leaving nothing behind at the plain name.
        const QString plain = makeSong(inbox, {"plain-" + track + ".mp3", "Nightjar", "Tides", track, title});
        const QString target = pathFromNative(bytes);
        EXPECT_EQ(kv::platform::renamePath(plain, target), 0);
        return target;
    }
    // The library is closed so the command owns its file, then reopened so later checks see the
    // command's changes; the last argument roots the run's user folders under tmp/xdg, where the
    // delete test looks for the trash.
    kvtest::CliRun cli(const QStringList& args) {
        lib.shutdown(); // the command opens the library itself
        const kvtest::CliRun run = kvtest::runCli(
            QStringList{"--data-dir", tmp.path() + "/data", "--library", libFile} + args, tmp.path() + "/xdg");
        EXPECT_TRUE(lib.openLibrary(libFile));
        return run;
    }
    // Filtering is turned off and the table refreshed so every row counts; names are sorted as
    // bytes, so "caf..." (0x63) comes before the name starting 0xE8, matching the expected lists.
    QList<QByteArray> libraryFiles() {
        QList<QByteArray> out;
        kv::db::Table& songs = lib.songs();
        songs.setFiltered(false);
        songs.refresh();
        for (int r = 0; r < songs.recordCount(); ++r)
            out << nativePath(songs.valueAt(r, kv::library::songs::filename).toString());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The album folder's native bytes; first and second hold the QString forms of the two song
    // paths.
    QByteArray folder;
    QString first, second;
};

} // namespace

TEST_F(RawNameCli, SongsAreListedInUtf8WithTheirBytesEscaped) {
    EXPECT_EQ(libraryFiles(), (QList<QByteArray>{folder + "/caf\xE9.mp3", folder + "/\xE8t\xE9.mp3"}));
    const kvtest::CliRun r = cli({"library", "songs"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Plain UTF-8 on the wire: each stray byte as a "\udcXX" escape.
    EXPECT_TRUE(r.out.isValidUtf8());
    EXPECT_TRUE(r.out.contains("\\udcc0lbum\\udcff/caf\\udce9.mp3")) << r.out.toStdString();
    const QJsonArray rows = r.json().array();
    ASSERT_EQ(rows.size(), 2) << r.out.toStdString();
    QList<QByteArray> names;
    for (const QJsonValue& row : rows)
        names << nativePath(row.toObject()["filename"].toString());
    std::sort(names.begin(), names.end());
    // The reader gets the exact names back.
    EXPECT_EQ(names, (QList<QByteArray>{folder + "/caf\xE9.mp3", folder + "/\xE8t\xE9.mp3"}));
}

TEST_F(RawNameCli, EditByFilterWritesTheTagsOfSuchFiles) {
    // The filter matches only Song 1; the new title holds a non-ASCII character, which must reach
    // the tag as UTF-8.
    const kvtest::CliRun r = cli({"edit", "--filter", "title='Song 1'", "--set", "Title=Caf\u00e9 au lait", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isValidUtf8());
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["written"].toInt(), 1) << r.out.toStdString();
    kv::tags::TKRVLTag t;
    EXPECT_EQ(t.SetFileName(first).Title, QString::fromUtf8("Caf\xC3\xA9 au lait"));
    // No temporary file is left beside it, and the other song is untouched.
    EXPECT_EQ(kv::platform::listFolder(pathFromNative(folder)).size(), 2);
    kv::tags::TKRVLTag t2;
    EXPECT_EQ(t2.SetFileName(second).Title, "Song 2");
}

TEST_F(RawNameCli, OrganiseMovesSuchFilesAndRemovesTheEmptiedFolder) {
    // Both songs are moved under base, the sources and their emptied folder disappear, and the
    // library rows follow the files to their new paths.
    const kvtest::CliRun r = cli({"organise", "--base", base, "--all", "--prefer", "new", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isValidUtf8());
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["moved"].toArray().size(), 2) << r.out.toStdString();
    EXPECT_FALSE(kv::platform::fileExists(first));
    EXPECT_FALSE(kv::platform::fileExists(second));
    EXPECT_FALSE(kv::platform::isDir(pathFromNative(folder))) << "the emptied folder is removed";
    const QList<QByteArray> files = libraryFiles();
    ASSERT_EQ(files.size(), 2);
    for (const QByteArray& f : files) {
        EXPECT_TRUE(f.startsWith(nativePath(base) + "/")) << f.constData();
        EXPECT_TRUE(kv::platform::isFile(pathFromNative(f))) << f.constData();
    }
}

TEST_F(RawNameCli, CopyKeepsTheNameBytesAtTheTarget) {
    const QString to = tmp.path() + "/copies";
    const kvtest::CliRun r = cli({"copy", "--to", to, "--all", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isValidUtf8());
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object()["copied"].toArray().size(), 2) << r.out.toStdString();
    struct stat st {};
    // Raw stat on byte paths checks the copies sit directly under the target with unchanged name
    // bytes, without any conversion.
    EXPECT_EQ(::stat((nativePath(to) + "/caf\xE9.mp3").constData(), &st), 0);
    EXPECT_EQ(::stat((nativePath(to) + "/\xE8t\xE9.mp3").constData(), &st), 0);
    EXPECT_EQ(kv::platform::readFile(pathFromNative(nativePath(to) + "/caf\xE9.mp3")), kv::platform::readFile(first));
    EXPECT_TRUE(kv::platform::fileExists(first)) << "a copy leaves the source";
}

TEST_F(RawNameCli, DeleteWithFilesSendsSuchFilesToTheTrash) {
    // Only Song 1 is deleted, from both the library and the disk; the other song and its row
    // remain.
    const kvtest::CliRun r = cli({"library", "delete", "--filter", "title='Song 1'", "--with-files", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.isValidUtf8());
    EXPECT_FALSE(kv::platform::fileExists(first));
    EXPECT_TRUE(kv::platform::fileExists(second));
    EXPECT_EQ(libraryFiles(), QList<QByteArray>{folder + "/\xE8t\xE9.mp3"});
    // The trash follows the freedesktop layout under tmp/xdg: the file goes into files/ and a
    // .trashinfo into info/.
    const QByteArray trash = nativePath(tmp.path()) + "/xdg/Trash";
    struct stat st {};
    EXPECT_EQ(::stat((trash + "/files/caf\xE9.mp3").constData(), &st), 0);
    const QByteArray info = kv::platform::readFile(pathFromNative(trash + "/info/caf\xE9.mp3.trashinfo"));
    // The Path line percent-encodes each name byte that is not plain ASCII, so C0, FF and E9
    // appear as %C0, %FF and %E9.
    EXPECT_TRUE(info.contains("/%C0lbum%FF/caf%E9.mp3\n")) << info.constData();
}
