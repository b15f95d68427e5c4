/*
 * Drives the organise dialogs directly as widgets: the preview window built from an organiser's
 * Preview callback, the dialog that resolves a name collision, and the folder picker. Each test
 * gets a fixture whose Settings store lives in the temporary folder and is installed as the global
 * settings for the test's duration, so remembered paths and similar state stay inside it.
 * Screenshots of each dialog are saved next to the binary folder for inspection; only the first
 * save's result is checked.
 */
#include "OrganiseTestSupport.h"

#include "app/Settings.h"

#include "ui/organise/TFileExists1.h"
#include "ui/organise/TFOrganize.h"
#include "ui/organise/TSelectDrive1.h"
#include "platform/NativePath.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

using namespace orgtest;

namespace {

// Owns the settings store; TearDown resets the global pointer before the base fixture tears down,
// so the global never points at a store that no longer exists.
class TFOrganizeTest : public OrganiseFixture {
protected:
    void SetUp() override {
        OrganiseFixture::SetUp();
        store = std::make_unique<kv::Settings>(tmp.path() + "/korvalune.ini", nullptr);
        kv::setSettings(store.get());
    }
    void TearDown() override {
        kv::setSettings(nullptr);
        OrganiseFixture::TearDown();
    }
    std::unique_ptr<kv::Settings> store;
};

// Four songs to organise: three complete ones in inbox/Tides and one with an empty artist in
// inbox/Other, plus two files already under base/Nightjar/Tides.
TEST_F(TFOrganizeTest, PreviewWindowShowsTheListsAndTakesClicks) {
    for (int i = 1; i <= 3; ++i)
        makeSong(inbox + "/Tides", {QString("%1.mp3").arg(i), "Nightjar", "Tides", QString("0%1").arg(i),
                                    QString("Song %1").arg(i)});
    makeSong(inbox + "/Other", {"x.mp3", "", "Tides", "09", "No artist"});
    makeSong(base + "/Nightjar/Tides", {"01 - Song 1.mp3", "Nightjar", "Tides", "01", "Song 1"}, 8000);
    makeSong(base + "/Nightjar/Tides", {"07 - Bonus.mp3", "Nightjar", "Tides", "07", "Bonus"});
    import(inbox);
    auto o = organiser();
    const QStringList work = {inbox + "/Tides/1.mp3", inbox + "/Tides/2.mp3", inbox + "/Tides/3.mp3",
                              inbox + "/Other/x.mp3"};
    // The dialog calls this callback for each base folder it previews, so the preview always
    // reflects the current base.
    kv::ui::TFOrganize dialog([&](const QString& b) { return o->Preview(work, b); });
    EXPECT_EQ(dialog.windowTitle(), "Organize songs to different directory");
    dialog.setBaseFolder(base);
    dialog.show();
    // Four proposed rows, two existing files and one target folder come from the data above.
    ASSERT_EQ(dialog.proposedList()->topLevelItemCount(), 4);
    ASSERT_EQ(dialog.existingList()->topLevelItemCount(), 2);
    ASSERT_EQ(dialog.folderList()->topLevelItemCount(), 1);
    // The row for x.mp3 is an error because its artist is empty; it is not selected, giving 3 of
    // 4, and the button counts 3 proposed plus 2 existing = 5.
    EXPECT_EQ(dialog.proposedList()->topLevelItem(3)->text(0),
              "Error: file ID3 Tag information is not complete! (x.mp3)");
    EXPECT_EQ(dialog.proposedLabel()->text(), "3 of 4 selected!");
    EXPECT_EQ(dialog.existingLabel()->text(), "2 of 2 selected!");
    EXPECT_EQ(dialog.organizeButton()->text(), "Organize 5 songs");
    EXPECT_TRUE(dialog.organizeButton()->isEnabled());
    EXPECT_TRUE(dialog.existingList()->isVisible());

    // Deselecting the first proposed row also changes the state of the first existing entry and
    // drops the existing count to 1 of 2.
    dialog.clickProposed(0, false);
    EXPECT_EQ(dialog.preview().proposed()[0].state, 2);
    EXPECT_EQ(dialog.preview().existing()[0].state, 3);
    EXPECT_EQ(dialog.existingLabel()->text(), "1 of 2 selected!");
    // Selecting every existing file lowers the proposed selection to 1 of 4; selecting all new
    // ones afterwards gives 4 of 4, the error row included.
    dialog.selectAllExisting();
    EXPECT_EQ(dialog.proposedLabel()->text(), "1 of 4 selected!");
    dialog.selectAllNew();
    EXPECT_EQ(dialog.proposedLabel()->text(), "4 of 4 selected!");
    const QString shot = kvtest::binDir() + "../organise-preview.png";
    EXPECT_TRUE(dialog.grab().save(shot));

    // A base folder without existing files hides that list.
    dialog.setBaseFolder(tmp.path() + "/Empty");
    EXPECT_FALSE(dialog.existingList()->isVisible());
    EXPECT_EQ(dialog.organizeButton()->text(), "Organize selected songs");
    dialog.grab().save(kvtest::binDir() + "../organise-preview-new-only.png");

    // Accepting remembers the folder first in the list.
    dialog.accept();
    EXPECT_EQ(kv::ui::TFOrganize::rememberedPaths().value(0), tmp.path() + "/Empty");
}

// Typing a destination and pressing Enter (the organise button being the
// default one) shows that folder's preview and organises nothing; a click
// on the organise button while the field holds a folder whose preview is
// not shown shows it first. Only a click on the preview on show accepts.
TEST_F(TFOrganizeTest, EnterInTheDestinationFieldOnlyShowsThePreview) {
    // The Other folder is made so the last step types a folder that exists.
    threeSongs();
    QDir().mkpath(tmp.path() + "/Other");
    auto o = organiser();
    const QStringList work = songFiles();
    // Counts preview builds so each step can be checked to build at most one.
    int built = 0;
    kv::ui::TFOrganize dialog([&](const QString& b) {
        ++built;
        return o->Preview(work, b);
    });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* field = dialog.findChild<QComboBox*>("Base")->lineEdit();
    ASSERT_TRUE(field);

    struct Step {
        const char* name;
        QString typed;
        bool click; // the organise button, else Enter in the field
    };
    // The third step types base + "/./", which QDir::cleanPath reduces to base, so it must count
    // as the folder already shown.
    const Step steps[] = {
        {"Enter on a new folder", base, false},
        {"Enter again on the same folder", base, false},
        {"Enter with the folder written differently", base + "/./", false},
        {"click with another folder typed", tmp.path() + "/Other", true},
    };
    for (const Step& step : steps) {
        // Focus and selectAll make keyClicks replace the field's text instead of appending to it.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, step.typed);
        const int before = built;
        if (step.click)
            QTest::mouseClick(dialog.organizeButton(), Qt::LeftButton);
        else
            QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << step.name;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << step.name;
        EXPECT_EQ(dialog.baseFolder(), QDir::cleanPath(step.typed)) << step.name;
        EXPECT_LE(built - before, 1) << step.name;
    }
    dialog.grab().save(kvtest::binDir() + "../organise-preview-after-enter.png");
    // Nothing moved.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(QFileInfo::exists(inbox + QString("/Tides/%1.mp3").arg(i)));

    // A click on the preview shown accepts.
    QTest::mouseClick(dialog.organizeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.baseFolder(), tmp.path() + "/Other");
}

TEST_F(TFOrganizeTest, CollisionDialogChoices) {
    // The two files are 3000 and 5000 bytes; the kilobyte figures in info are set by hand, not
    // read from them.
    kvtest::writeAll(tmp.path() + "/a/Tides - back.jpg", QByteArray(3000, 'a'));
    kvtest::writeAll(tmp.path() + "/b/Tides - back.jpg", QByteArray(5000, 'b'));
    kv::organise::CollisionInfo info;
    info.source = tmp.path() + "/a/Tides - back.jpg";
    info.target = tmp.path() + "/b/Tides - back.jpg";
    info.sourceKb = 2;
    info.targetKb = 4;
    info.proposedName = "Tides - back01.jpg";
    info.album = "Tides";
    // Three dialogs on the same info check each way out: accept with an edited name gives Rename
    // with that name, accept with overwrite checked gives Overwrite, and reject gives Cancel even
    // with delete checked.
    kv::ui::TFileExists1 d(info);
    EXPECT_EQ(d.windowTitle(), "File already exists!");
    EXPECT_EQ(d.nameEdit()->text(), "Tides - back01.jpg");
    d.show();
    d.grab().save(kvtest::binDir() + "../organise-collision.png");
    d.nameEdit()->setText("Tides - inlay.jpg");
    d.accept();
    EXPECT_EQ(d.choice().action, kv::organise::CollisionChoice::Rename);
    EXPECT_EQ(d.choice().name, "Tides - inlay.jpg");
    kv::ui::TFileExists1 o(info);
    o.overwriteButton()->setChecked(true);
    o.accept();
    EXPECT_EQ(o.choice().action, kv::organise::CollisionChoice::Overwrite);
    kv::ui::TFileExists1 c(info);
    c.deleteButton()->setChecked(true);
    c.reject();
    EXPECT_EQ(c.choice().action, kv::organise::CollisionChoice::Cancel);
}

TEST_F(TFOrganizeTest, SelectFolderMakesNewFolders) {
    kv::ui::TSelectDrive1 d;
    EXPECT_EQ(d.windowTitle(), "Select folder to copy files to");
    d.setFolder(tmp.path());
    // newFolder enters the folder it makes, which is why setFolder is called again before trying
    // to make "made" a second time.
    EXPECT_TRUE(d.newFolder("made"));
    EXPECT_TRUE(QFileInfo(tmp.path() + "/made").isDir());
    // A name climbing out of the current folder is refused and nothing is made beside it.
    EXPECT_FALSE(d.newFolder("../escape"));
    EXPECT_FALSE(QFileInfo(tmp.path() + "/escape").exists());
    d.setFolder(tmp.path());
    EXPECT_FALSE(d.newFolder("made")) << "an existing folder is not made again";
    EXPECT_EQ(d.folder(), tmp.path());
}

// Hidden folders are offered, and a folder whose name is not valid UTF-8 can
// be chosen and gets new folders below it under its own bytes.
TEST_F(TFOrganizeTest, SelectFolderTakesHiddenFoldersAndNamesInAnyBytes) {
    // Folders are made with raw mkdir on encoded bytes, so their names never pass through a
    // QString; odd is not valid UTF-8.
    const QByteArray base = QFile::encodeName(tmp.path());
    ASSERT_EQ(::mkdir((base + "/.hidden").constData(), 0755), 0);
    const QByteArray odd = base + "/Caf\xe9 \xff";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);

    kv::ui::TSelectDrive1 d;
    d.setFolder(tmp.path() + "/.hidden");
    EXPECT_EQ(d.folder(), tmp.path() + "/.hidden");

    const QString oddPath = kv::platform::pathFromNative(odd);
    d.setFolder(oddPath);
    EXPECT_EQ(d.folder(), oddPath);
    // Converting the chosen folder back to native form must give the exact bytes that were
    // created.
    EXPECT_EQ(kv::platform::nativePath(d.folder()), odd);
    ASSERT_TRUE(d.newFolder("inside"));
    struct stat st {};
    EXPECT_EQ(::stat((odd + "/inside").constData(), &st), 0);
    EXPECT_EQ(kv::platform::nativePath(d.folder()), odd + "/inside");
    d.show();
    // Lets the event loop run briefly before the window is grabbed.
    QTest::qWait(50);
    d.grab().save(kvtest::binDir() + "../select-folder-not-utf8.png");
    // The temporary folder's own removal cannot reach names that are not
    // UTF-8: they go by their bytes.
    ::rmdir((odd + "/inside").constData());
    ::rmdir(odd.constData());
}

} // namespace
