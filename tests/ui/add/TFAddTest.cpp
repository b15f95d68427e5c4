/*
 * Tests the add-folder dialog and the add and reload commands inside a temporary folder. Each test
 * gets a fresh settings file, a cleared main state and a host that records messages and answers No
 * or Cancel. The dialog builds its recent list from the "Add Paths" keys 1 to 10, prefers a
 * per-shortcut folder stored as "Library" "Add N", and reads its options and size from settings.
 * The tests check how stored folders are trimmed, de-duplicated and ordered, what accept and
 * reject write back, and that folder names that are not valid UTF-8 keep every byte.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "platform/PathIdentity.h"
#include "support/TestSupport.h"
#include "ui/add/AddCommands.h"
#include "ui/add/TFAdd.h"
#include "ui/views/FolderTreeModel.h"
#include "platform/NativePath.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// Defining PrintTo in Qt's namespace lets gtest find it by argument lookup and print QString
// values as quoted text in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kv;
using kv::ui::TFAdd;

namespace {

// Records message texts and answers every question with No or Cancel, so no modal box blocks a
// test.
class SilentHost : public AppHost {
public:
    QStringList messages;
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return false; }
    Answer AskYesNoCancel(const QString&) override { return Cancel; }
};

// Members initialise in declaration order, so dir exists before store is given a file path inside
// it.
class TFAddTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SilentHost silent;
    Settings store{dir.filePath("korvalune.ini"), nullptr};
    void SetUp() override {
        // Host and settings are installed globally for each test. TearDown clears them before the
        // fixture's objects are destroyed.
        setHost(&silent);
        setSettings(&store);
        // Resetting the global main state keeps one test's data folder from reaching the next. The
        // folder is stored with a trailing slash.
        mainState() = MainState();
        mainState().FDataFolder = dir.path() + '/';
        for (const char* f : {"music/one", "music/two", "music/three"})
            QDir().mkpath(dir.filePath(f));
    }
    void TearDown() override {
        setHost(nullptr);
        setSettings(nullptr);
    }
    QString path(const QString& rel) const { return dir.filePath(rel); }
    // Reads the recent entry with 1-based key n from section "Add Paths".
    QString recent(int n) const { return store.file().readString("Add Paths", QString::number(n)); }
};

TEST_F(TFAddTest, OpensWithStoredFoldersOptionsAndSize) {
    // The padded entry, the empty key 3 and the repeated music/one check trimming, skipping of
    // empty entries and removal of repeats. Key 4 differs in case alone.
    store.file().writeString("Add Paths", "1", "  " + path("music/two") + "  ");
    store.file().writeString("Add Paths", "2", path("music/one"));
    store.file().writeString("Add Paths", "3", "");
    store.file().writeString("Add Paths", "4", path("music/TWO"));
    store.file().writeString("Add Paths", "5", path("music/one"));
    store.set(keys::AddVerify, false);
    store.set(keys::AddLog, true);
    store.set(keys::AddScreenWidth, 520);
    store.set(keys::AddScreenHeight, 380);

    TFAdd dialog;
    EXPECT_EQ(dialog.windowTitle(), "Select a folder to add");
    // Trimmed, non-empty, without repeats. A name that differs in case
    // alone is another folder where names are exact.
    EXPECT_EQ(dialog.recentFolders(), kv::platform::nameFoldsCase(path("music/two"))
                                          ? (QStringList{path("music/two"), path("music/one")})
                                          : (QStringList{path("music/two"), path("music/one"), path("music/TWO")}));
    // The default dialog selects the first recent folder.
    EXPECT_EQ(dialog.selectedFolder(), path("music/two"));
    EXPECT_TRUE(dialog.folderLine()->isReadOnly());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.size(), QSize(520, 380));
    const import::ImportOptions o = dialog.options();
    // AlbumArt and Message are not stored in this test, so they show their defaults, true and
    // false.
    EXPECT_FALSE(o.FAddVerify);
    EXPECT_TRUE(o.FAddAlbumArt);
    EXPECT_FALSE(o.FAddMessage);
    EXPECT_TRUE(o.FAddLog);
    EXPECT_EQ(dialog.verifyItem()->text(), "Verify if file already exists in database");
    EXPECT_EQ(dialog.albumArtItem()->text(), "Search album art and add to database");
    EXPECT_EQ(dialog.messageItem()->text(), "Show warning on error");
    EXPECT_EQ(dialog.logItem()->text(), "Log warning on error");
    EXPECT_EQ(dialog.settingsButton()->text(), "Settings");

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The screenshot is saved, but whether saving worked is not checked.
    dialog.grab().save(kvtest::binDir() + "../tfadd.png");
}

TEST_F(TFAddTest, ShortcutFolderComesFirstAndRecentEntriesPositionTheTree) {
    store.file().writeString("Add Paths", "1", path("music/one"));
    store.file().writeString("Add Paths", "2", path("gone"));
    store.file().writeString("Add Paths", "3", path("music/three"));
    // The shortcut folder for 4 is stored under "Library" as "Add 4". TFAdd(4) selects it ahead of
    // the recent list.
    store.file().writeString("Library", "Add 4", path("music/two"));
    TFAdd dialog(4);
    EXPECT_EQ(dialog.selectedFolder(), path("music/two"));

    // A recent entry that exists moves the tree there; a vanished one does not.
    dialog.recentBox()->setCurrentIndex(2);
    // activated is emitted by hand because setCurrentIndex does not emit it.
    emit dialog.recentBox()->activated(2);
    EXPECT_EQ(dialog.selectedFolder(), path("music/three"));
    // Activating the vanished entry leaves the tree on music/three.
    emit dialog.recentBox()->activated(1);
    EXPECT_EQ(dialog.selectedFolder(), path("music/three"));

    // Without a shortcut the first recent entry is shown.
    TFAdd plain(0);
    EXPECT_EQ(plain.selectedFolder(), path("music/one"));
}

TEST_F(TFAddTest, OkStoresTheFolderFirstAndCancelOnlyTheOptions) {
    // Fills all ten recent keys, each with an existing folder, so reordering and the cap can be
    // seen.
    for (int n = 1; n <= 10; ++n)
        store.file().writeString("Add Paths", QString::number(n), path(QString("r%1").arg(n)));
    for (int n = 1; n <= 10; ++n)
        QDir().mkpath(path(QString("r%1").arg(n)));
    {
        TFAdd dialog(3);
        dialog.selectFolder(path("music/one"));
        dialog.logItem()->setChecked(true);
        // reject saves the option change but leaves the recent list untouched.
        dialog.reject();
    }
    EXPECT_EQ(recent(1), path("r1"));
    EXPECT_TRUE(store.get(keys::AddLog));

    TFAdd dialog(3);
    dialog.selectFolder(path("r5"));
    // accept stores r5 under "Add 3" and moves it to the front. Its old slot is dropped, so with
    // the other nine the list stays at ten.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(store.file().readString("Library", "Add 3"), path("r5"));
    // The chosen folder first, then the others in their order, ten at most.
    QStringList stored;
    for (int n = 1; n <= 10; ++n)
        stored << recent(n);
    EXPECT_EQ(stored, (QStringList{path("r5"), path("r1"), path("r2"), path("r3"), path("r4"), path("r6"), path("r7"),
                                   path("r8"), path("r9"), path("r10")}));

    // A folder that vanished while the dialog was open does not close it.
    TFAdd again(0);
    again.selectFolder(path("music/two"));
    // The folder vanishes after it was chosen. accept then refuses, and the result is not
    // Accepted.
    QDir(path("music/two")).removeRecursively();
    again.accept();
    EXPECT_NE(again.result(), QDialog::Accepted);
}

TEST_F(TFAddTest, AddThenReloadFromCurrentFolder) {
    const QString album = path("music/one");
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", album + "/a.mp3"));
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", album + "/b.mp3"));
    library::LibraryService lib;
    ASSERT_TRUE(lib.newLibrary(path("lib.edb")));
    // Adding the parent folder finds both files in music/one, so subfolders are scanned. All four
    // options are off.
    const import::ImportResult added = ui::AddFolderToLibrary(lib, nullptr, path("music"), {false, false, false, false});
    EXPECT_EQ(added.added.size(), 2);
    ASSERT_TRUE(lib.showAlbumSongs());
    ASSERT_EQ(lib.songs().recordCount(), 2);

    // One file goes, another comes: the reload follows the folder.
    QFile::remove(album + "/a.mp3");
    ASSERT_TRUE(QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", album + "/c.mp3"));
    // The reload is an optional result whose removed and added lists name the files that left and
    // arrived.
    const auto reloaded = ui::ReloadFromCurrentFolder(lib, nullptr);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->removed, QStringList{album + "/a.mp3"});
    EXPECT_EQ(reloaded->added, QStringList{album + "/c.mp3"});
    // Turning the filter off counts every song: b and c, two in all.
    lib.songs().setFiltered(false);
    EXPECT_EQ(lib.songs().recordCount(), 2);
}

} // namespace

// A folder whose name is not valid UTF-8 is in the tree and can be chosen:
// the line shows its odd byte as U+FFFD, the chosen folder keeps every byte.
// Such a folder, once added, is remembered with every byte: the recent list
// and the shortcut bring back that very folder, and the list shows U+FFFD.
TEST_F(TFAddTest, AFolderNamedInBytesThatAreNotUtf8IsRememberedExactly) {
    // A lone 0xE9 byte is not valid UTF-8, so the name cannot be held as an ordinary decoded
    // string.
    const QByteArray bytes = QFile::encodeName(path("music")) + "/Caf\xE9";
    ASSERT_EQ(::mkdir(bytes.constData(), 0755), 0);
    // pathFromNative gives a QString that nativePath maps back to exactly these bytes, which the
    // assertions below rely on.
    const QString folder = kv::platform::pathFromNative(bytes);
    {
        TFAdd dialog(2);
        dialog.selectFolder(folder);
        ASSERT_EQ(kv::platform::nativePath(dialog.selectedFolder()), bytes);
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The recent entry is stored with a "bytes:" prefix and no replacement character, so the raw
    // name survives the ini file.
    EXPECT_TRUE(recent(1).startsWith("bytes:"));
    EXPECT_FALSE(recent(1).contains(QChar(0xFFFD)));

    TFAdd byShortcut(2);
    EXPECT_EQ(kv::platform::nativePath(byShortcut.selectedFolder()), bytes);
    TFAdd plain(0);
    EXPECT_EQ(kv::platform::nativePath(plain.selectedFolder()), bytes);
    ASSERT_FALSE(plain.recentFolders().isEmpty());
    EXPECT_EQ(kv::platform::nativePath(plain.recentFolders().front()), bytes);
    // The combo box shows U+FFFD, whose UTF-8 form is EF BF BD, in place of the odd byte.
    EXPECT_EQ(plain.recentBox()->itemText(0), path("music") + QString::fromUtf8("/Caf\xEF\xBF\xBD"));
    ::rmdir(bytes.constData());
}

TEST_F(TFAddTest, AFolderNamedInBytesThatAreNotUtf8CanBeChosen) {
    const QByteArray bytes = QFile::encodeName(path("music")) + "/Caf\xE9";
    ASSERT_EQ(::mkdir(bytes.constData(), 0755), 0);
    TFAdd dialog(0);
    QTreeView* tree = dialog.folderTree();
    // The cast gives the tree model's lookup by path, which finds the music row to expand.
    const QModelIndex music = static_cast<kv::ui::FolderTreeModel*>(tree->model())->index(path("music"));
    ASSERT_TRUE(music.isValid());
    tree->expand(music);
    QModelIndex cafe;
    // The row is found by its shown name, U+FFFD in place of the byte. If several rows matched,
    // the last would win.
    for (int r = 0; r < tree->model()->rowCount(music); ++r)
        if (tree->model()->index(r, 0, music).data().toString() == QString::fromUtf8("Caf\xEF\xBF\xBD"))
            cafe = tree->model()->index(r, 0, music);
    ASSERT_TRUE(cafe.isValid());
    tree->setCurrentIndex(cafe);
    // Choosing the row in the tree selects the folder with its raw bytes, while the line shows the
    // replacement character.
    EXPECT_EQ(kv::platform::nativePath(dialog.selectedFolder()), bytes);
    EXPECT_EQ(dialog.folderLine()->text(), path("music") + QString::fromUtf8("/Caf\xEF\xBF\xBD"));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    ::rmdir(bytes.constData());
}
