/*
 * Widget tests for the naming dialogs (TTemplate1, TRenumber1, TMRURenameList, TInput1) and for
 * TNamingCommands, which runs them from menu commands. The dialogs are driven through their
 * accessors and never run modal. TNamingCommands instead gets an execDialog hook that fills in and
 * accepts the dialog it is given, plus a NamingHost whose callbacks supply the selection,
 * messages, stop requests and image rescans. Message boxes are caught by a handler, so their texts
 * can be compared. Each test uses its own temporary settings file, and some save a screenshot.
 */
#include "app/Settings.h"
#include "organise/fromname/FileNameTemplate.h"
#include "organise/renumber/Renumber.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "ui/organise/DialogMessage.h"
#include "ui/organise/NamingCommands.h"
#include "ui/organise/TInput1.h"
#include "ui/organise/TMRURenameList.h"
#include "ui/organise/TRenumber1.h"
#include "ui/organise/TTemplate1.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv::ui;
using kv::organise::NameField;

namespace {

// Screenshots go beside the test binaries.
void screenshot(QWidget& w, const QString& name) {
    // Sizing and processing events before grab() make the captured image show the laid-out widget
    // and not an empty frame.
    w.adjustSize();
    w.show();
    QCoreApplication::processEvents();
    const QString dir = kvtest::binDir() + "../screenshots/";
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + name));
}

// While alive, it records every dialog message instead of showing it. The destructor clears the
// handler, so later tests show messages normally again.
struct Messages {
    QStringList texts;
    Messages() {
        setDialogMessageHandler([this](QWidget*, const QString& t) { texts << t; });
    }
    ~Messages() { setDialogMessageHandler({}); }
};

// An identity Resolve reads tags straight from the given path.
kv::tags::TTAGRec readBack(const QString& file) {
    kv::tags::TKRVLTag tag;
    tag.Resolve = [](const QString& n) { return n; };
    return tag.SetFileName(file);
}

QString copyAs(const QTemporaryDir& dir, const QString& fixture, const QString& name) {
    const QString to = dir.filePath(name);
    EXPECT_TRUE(QFile::copy(kvtest::fixturesDir() + fixture, to));
    // Makes the copy writable by its owner, so tags can be written to it.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

} // namespace

TEST(TTemplate1, PreviewAndMenus) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    // The dialog previews this path. "103" splits into disc "01" and track "3".
    TTemplate1 dlg(s, "/music/Nightjar/Nightjar - 103 - Evening_Song.mp3", false);
    EXPECT_EQ(dlg.windowTitle(), "Select or type a filename template");
    EXPECT_EQ(dlg.templateList(), kv::organise::DefaultFileNameTemplates());
    // With nothing saved, the edit shows the first default template.
    EXPECT_EQ(dlg.templateText(), "ALBUM - ARTIST - TRACK - TITLE");
    EXPECT_EQ(dlg.findChild<QLabel*>("PreviewLabel")->text(), "Preview for file: Nightjar - 103 - Evening_Song.mp3");

    dlg.setTemplateText("artist - track - title");
    EXPECT_EQ(dlg.templateText(), "ARTIST - TRACK - TITLE"); // typed in upper case
    EXPECT_EQ(dlg.previewText(NameField::Artist), "Nightjar");
    EXPECT_EQ(dlg.previewText(NameField::Track), "3");
    EXPECT_EQ(dlg.previewText(NameField::Disc), "01");
    // The preview keeps underscores. Applying the values is what turns them into spaces.
    EXPECT_EQ(dlg.previewText(NameField::Title), "Evening_Song");
    EXPECT_EQ(dlg.previewText(NameField::Genre), "");
    EXPECT_FALSE(dlg.variousArtists());

    dlg.setTemplateText("ALBUMARTIST - TRACK - TITLE");
    // A template containing ALBUMARTIST ticks the various-artists box by itself.
    EXPECT_TRUE(dlg.variousArtists());
    dlg.setTemplateText("ALBUMARTISTARTIST - TRACK - TITLE");
    EXPECT_EQ(dlg.previewText(NameField::AlbumArtist), "Various Artists");

    // Menu insertions: after the selection, caret behind the text.
    dlg.setTemplateText("ARTIST");
    auto* edit = dlg.findChild<QComboBox*>("TemplateBox")->lineEdit();
    edit->setCursorPosition(6);
    // The expectations show what lands from a menu entry: only the non-space characters of the
    // quoted separator ("-" and "."), "TITLE" without its "&" accelerator, and with a selection
    // the text goes after it rather than replacing it.
    dlg.insertSeparator("insert ' - '");
    dlg.insertField("&TITLE");
    EXPECT_EQ(dlg.templateText(), "ARTIST-TITLE");
    edit->setSelection(0, 6);
    dlg.insertSeparator("insert '. '");
    EXPECT_EQ(dlg.templateText(), "ARTIST.-TITLE");
    edit->setCursorPosition(0);
    dlg.insertDrain();
    EXPECT_EQ(dlg.templateText(), "XARTIST.-TITLE");
    EXPECT_EQ(edit->cursorPosition(), 1);

    EXPECT_EQ(TTemplate1::fieldsHelpText(),
              "You can type any of the following keys to match an ID3 field:\n\n[ALBUMARTIST, ALBUMRATING, ALBUM, "
              "ARTIST, TITLE, TRACK, \n TRACKS, DISC, DISCS, GENRE, YEAR, GROUP, MOOD, RATING, \n COMMENT]\n\nYou "
              "will see the values in the preview!");
    EXPECT_EQ(TTemplate1::separatorsHelpText(),
              "You can type any kind of matching strings and use any\nformat for your complex token(s) to seperate "
              "the fields!");

    dlg.setTemplateText("ARTIST - TRACK - TITLE");
    screenshot(dlg, "TTemplate1.png");
    dlg.accept();
    const QStringList saved = kv::organise::LoadFileNameTemplates(s);
    EXPECT_EQ(saved.first(), "ARTIST - TRACK - TITLE");
    EXPECT_EQ(saved.count("ARTIST - TRACK - TITLE"), 1);
    // "ARTIST - TRACK - TITLE" is already one of the five defaults. Accepting moves it to the
    // front without a copy, so the list stays at 5.
    EXPECT_EQ(saved.size(), 5);
}

TEST(TRenumber1, ControlsAndSavedTemplate) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    TRenumber1 dlg(s);
    EXPECT_EQ(dlg.windowTitle(), "Renumber track and title");
    EXPECT_TRUE(dlg.trackBox()->isChecked());
    EXPECT_EQ(dlg.trackBox()->text(), "Renumber song track starting with the following number");
    // The start numbers run from "01" to "20", so index 4 stands for 5.
    EXPECT_EQ(dlg.startBox()->count(), 20);
    EXPECT_EQ(dlg.startBox()->currentText(), "01");
    EXPECT_EQ(dlg.startBox()->itemText(19), "20");
    EXPECT_FALSE(dlg.titleBox()->isChecked());
    EXPECT_EQ(dlg.titleBox()->text(), "Rename song title using the following template ");
    EXPECT_EQ(dlg.templateEdit()->text(), "\"Track\" Track");
    screenshot(dlg, "TRenumber1.png");

    dlg.startBox()->setCurrentIndex(4);
    dlg.titleBox()->setChecked(true);
    dlg.templateEdit()->setText("Part COUNT(1,2)");
    // The argument given to options() comes back as properCase.
    const kv::organise::RenumberOptions o = dlg.options(true);
    EXPECT_EQ(o.startNumber, 5);
    EXPECT_TRUE(o.renameTitle);
    EXPECT_TRUE(o.properCase);
    dlg.accept();
    EXPECT_EQ(kv::organise::LoadRenumberTemplate(s), "Part COUNT(1,2)");
}

TEST(TMRURenameList, ChecksAndSave) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QString("[albumname] - %1").arg(i);
    kv::organise::SaveRenameTemplates(s, twelve);

    Messages messages;
    TMRURenameList dlg(s);
    EXPECT_EQ(dlg.rows(), twelve.mid(0, 10));
    dlg.list()->setCurrentRow(1);
    EXPECT_EQ(dlg.templateEdit()->text(), "[albumname] - 2");

    dlg.templateEdit()->setText("cover");
    EXPECT_FALSE(dlg.insertRow());
    dlg.templateEdit()->setText("[ALBUMNAME] - 3");
    // "cover" is refused because it lacks "[albumname]". "[ALBUMNAME] - 3" is refused as a
    // duplicate, so the duplicate check ignores case.
    EXPECT_FALSE(dlg.insertRow());
    // Renaming a row to its own text is a duplicate as well.
    dlg.templateEdit()->setText("[albumname] - 2");
    EXPECT_FALSE(dlg.renameRow());
    EXPECT_EQ(messages.texts, (QStringList{"You need to add the key \"[albumname]\"!", "This is a duplicate entry!",
                                           "This is a duplicate entry!"}));

    dlg.templateEdit()->setText("[albumname] - scan");
    // A successful insert appends the row and clears the edit.
    EXPECT_TRUE(dlg.insertRow());
    EXPECT_EQ(dlg.templateEdit()->text(), "");
    EXPECT_EQ(dlg.rows().last(), "[albumname] - scan");
    dlg.list()->setCurrentRow(0);
    dlg.templateEdit()->setText("[albumname] - front");
    EXPECT_TRUE(dlg.renameRow());
    dlg.list()->setCurrentRow(1);
    dlg.deleteRow();
    const QStringList rows = dlg.rows();
    // Ten rows, plus one inserted, minus one deleted, gives 10.
    EXPECT_EQ(rows.size(), 10);
    EXPECT_EQ(rows.first(), "[albumname] - front");
    screenshot(dlg, "TMRURenameList.png");
    dlg.accept();
    // The saved list equals the dialog rows exactly. The two rows that were never shown are gone.
    EXPECT_EQ(kv::organise::LoadRenameTemplates(s, 20, false), rows);
}

TEST(TNamingCommands, FileNamesToTagsFromTheMenu) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    const QString good = copyAs(dir, "audio/tone.mp3", "Nightjar - 03 - Evening.mp3");
    const QString bad = copyAs(dir, "audio/tone.mp3", "Nightjar-04-Night.mp3");
    const QString flac = copyAs(dir, "audio/tone.flac", "Nightjar - 05 - Dawn_Chorus.flac");

    QStringList messages;
    NamingHost host;
    host.selectedFiles = [&] { return QStringList{good, bad, flac}; };
    host.currentFile = [&] { return good; };
    host.message = [&](const QString& t) { messages << t; };
    QWidget window;
    TNamingCommands commands(s, &window, host);
    // Stands in for the modal run: it checks the dialog type, sets the template, accepts so the
    // template is saved, and returns Accepted.
    commands.execDialog = [](QWidget* w) {
        auto* dlg = qobject_cast<TTemplate1*>(w);
        EXPECT_NE(dlg, nullptr);
        dlg->setTemplateText("ARTIST - TRACK - TITLE");
        dlg->accept();
        return int(QDialog::Accepted);
    };
    commands.GetTagFromFilename();
    // Only the file without the " - " separators is refused, with one message. The mp3 and flac
    // files are still written.
    EXPECT_EQ(messages, QStringList{"Selected template has wrong format!"});
    const auto g = readBack(good);
    EXPECT_EQ(g.Artist, "Nightjar");
    EXPECT_EQ(g.Track, "03");
    EXPECT_EQ(g.Title, "Evening");
    const auto f = readBack(flac);
    EXPECT_EQ(f.Title, "Dawn Chorus");
    EXPECT_EQ(f.Track, "05");
    EXPECT_NE(readBack(bad).Artist, "Nightjar");
    EXPECT_EQ(kv::organise::LoadFileNameTemplates(s).first(), "ARTIST - TRACK - TITLE");

    // Nothing selected: nothing happens, no dialog.
    host.selectedFiles = [] { return QStringList(); };
    host.currentFile = [] { return QString(); };
    TNamingCommands idle(s, &window, host);
    // The commands must return before opening any dialog when both the selection and the current
    // file are empty.
    idle.execDialog = [](QWidget*) -> int {
        ADD_FAILURE() << "no dialog without a selection";
        return 0;
    };
    idle.GetTagFromFilename();
    idle.RenumberSongs();
}

TEST(TNamingCommands, RenumberFromTheMenu) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << copyAs(dir, i == 1 ? "audio/tone.ogg" : "audio/tone.mp3", QString("song%1.%2").arg(i).arg(i == 1 ? "ogg" : "mp3"));
    NamingHost host;
    host.selectedFiles = [&] { return files; };
    host.currentFile = [&] { return files.front(); };
    host.properCase = [] { return true; };
    int stopAsked = 0;
    // Returns false until the 100th call, so it counts how often the loop asks without ever
    // stopping it.
    host.stopRequested = [&] { return ++stopAsked > 99; };
    QWidget window;
    TNamingCommands commands(s, &window, host);
    commands.execDialog = [](QWidget* w) {
        auto* dlg = qobject_cast<TRenumber1*>(w);
        EXPECT_NE(dlg, nullptr);
        dlg->startBox()->setCurrentIndex(4);
        dlg->titleBox()->setChecked(true);
        dlg->templateEdit()->setText("part COUNT(1,2)");
        dlg->accept();
        return int(QDialog::Accepted);
    };
    commands.RenumberSongs();
    // Asked once for each of the three files.
    EXPECT_EQ(stopAsked, 3);
    for (int i = 0; i < 3; ++i) {
        const auto r = readBack(files[i]);
        EXPECT_EQ(r.Track, QString("0%1").arg(5 + i)) << i;
        // Files take tracks 05 to 07 in selection order. The proper-case callback turns "part"
        // into "Part".
        EXPECT_EQ(r.Title, QString("Part 0%1").arg(1 + i)) << i;
    }
    EXPECT_EQ(kv::organise::LoadRenumberTemplate(s), "part COUNT(1,2)");

    // Cancel changes nothing.
    commands.execDialog = [](QWidget*) { return int(QDialog::Rejected); };
    commands.RenumberSongs();
    EXPECT_EQ(readBack(files[0]).Track, "05");
}

TEST(TNamingCommands, ImageRenames) {
    QTemporaryDir dir;
    kv::Settings s(dir.filePath("k.ini"), nullptr);
    const QString song = copyAs(dir, "audio/tone.mp3", "song.mp3");
    {
        kv::tags::TKRVLTag tag;
        auto rec = tag.SetFileName(song);
        rec.Album = "Tides";
        tag.WriteTags(rec);
    }
    const QString cover = dir.filePath("cover.JPG");
    ASSERT_TRUE(kvtest::writeAll(cover, "image"));
    QString focused = cover;
    int rescans = 0;
    QStringList collisions;
    NamingHost host;
    host.currentFile = [&] { return song; };
    host.focusedImage = [&] { return focused; };
    host.rescanImages = [&] { ++rescans; };
    // Records each collision as "from>to" and returns false, so the conflicting rename is not
    // done.
    host.resolveCollision = [&](const QString& from, const QString& to) {
        collisions << QFileInfo(from).fileName() + ">" + QFileInfo(to).fileName();
        return false;
    };
    QWidget window;
    TNamingCommands commands(s, &window, host);

    // File rename: a typed folder is dropped; the image stays in its folder.
    QString typed = "sub/dir/front.jpg";
    commands.execDialog = [&](QWidget* w) {
        auto* dlg = qobject_cast<TInput1*>(w);
        EXPECT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "New filename");
        dlg->edit()->setText(typed);
        return int(QDialog::Accepted);
    };
    commands.FileRename();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("front.jpg")));
    EXPECT_FALSE(QFileInfo::exists(cover));
    // The image goes to "front.jpg" in its own folder, not in "sub/dir", and the host is asked
    // once to rescan.
    EXPECT_EQ(rescans, 1);

    // A name differing only in case is a rename like any other.
    focused = dir.filePath("front.jpg");
    typed = "FRONT.JPG";
    commands.FileRename();
    // Only the upper-case file remains after a rename that changes case alone.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.jpg", "*.JPG"}, QDir::Files), QStringList{"FRONT.JPG"});
    EXPECT_EQ(rescans, 2);
    focused = dir.filePath("FRONT.JPG");

    // Rename templates: the menu lists the saved ones.
    kv::organise::SaveRenameTemplates(s, {"[albumname] - scan", "[albumname] & back"});
    commands.RebuildRenameTemplateMenu();
    EXPECT_EQ(commands.renameMenuTemplates(), (QStringList{"[albumname] - scan", "[albumname] & back"}));
    commands.RenameByTemplate("[albumname] - scan");
    // "[albumname]" is filled in from the current song's album "Tides", and the extension comes
    // out as ".jpg".
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Tides - scan.jpg")));
    EXPECT_EQ(rescans, 3);

    // An existing target goes to the collision dialog.
    ASSERT_TRUE(kvtest::writeAll(dir.filePath("other.png"), "x"));
    ASSERT_TRUE(kvtest::writeAll(dir.filePath("Tides - scan.png"), "y"));
    focused = dir.filePath("other.png");
    commands.RenameByTemplate("[albumname] - scan");
    EXPECT_EQ(collisions, QStringList{"other.png>Tides - scan.png"});
    // Because the collision callback declined, nothing is renamed and no rescan follows.
    EXPECT_EQ(rescans, 3);

    // Nothing focused: nothing happens.
    focused.clear();
    // With no focused image, FileRename must not open a dialog at all.
    commands.execDialog = [](QWidget*) -> int {
        ADD_FAILURE() << "no dialog without an image";
        return 0;
    };
    commands.FileRename();
}
