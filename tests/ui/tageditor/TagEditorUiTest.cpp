/*
 * Works the tag editor as a user would, by typing, pressing keys and clicking its buttons, then
 * reads tags back from the files and the library. The fixture copies the tone fixture twice into
 * music/tides, writes album, artist, title, track, genre, lyrics and comment into each, imports
 * the folder into a new library and attaches the editor to a shown tab widget. The host records
 * messages and answers every question no, so a test can require that nothing was shown. showBoth
 * opens both songs as a two-row selection, showOne a single song; the last test builds the whole
 * main window instead.
 */
#include "app/AppContext.h"
#include "app/Settings.h"
#include "import/Importer.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "ui/TMain1.h"
#include "ui/organise/TFileExists1.h"
#include "ui/tageditor/TTagEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using kv::ui::TTagEditor;

namespace {

class SilentHost : public kv::AppHost {
public:
    QStringList messages;
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString&) override { return false; }
    Answer AskYesNoCancel(const QString&) override { return No; }
};

QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

// Reads tags straight from the file, apart from the editor and the library, so a check sees only
// what was written to disk.
kv::tags::TTAGRec read(const QString& path) {
    kv::tags::TKRVLTag t;
    return t.SetFileName(path);
}

class TagEditorUi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        kv::setHost(&host);
        settings = std::make_unique<kv::Settings>(tmp.path() + "/korvalune.ini", nullptr);
        kv::setSettings(settings.get());
        const QString folder = tmp.path() + "/music/tides";
        QDir().mkpath(folder);
        for (int i = 1; i <= 2; ++i) {
            const QString path = folder + QString::asprintf("/%02d.mp3", i);
            QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", path);
            // Owner write is added because QFile::copy keeps the fixture's permissions and both
            // the writes here and the editor's saves need it.
            QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
            kv::tags::TKRVLTag t;
            kv::tags::TTAGRec r = t.SetFileName(path);
            r.Album = "Tides";
            r.Artist = "Mara";
            r.Title = QStringLiteral("Wave %1").arg(i);
            r.Track = QString::asprintf("%02d", i);
            r.Genre = "Ambient";
            // Stored with CR LF; the one-song test expects the editor to show it with a plain line
            // feed.
            r.Lyrics = "first line\r\nsecond line";
            r.Comment = "ripped";
            t.WriteTags(r);
            files << path;
        }
        // The library is made and the folder imported before the master table is opened, and songs
        // is left unfiltered so every imported song counts.
        ASSERT_TRUE(lib.newLibrary(tmp.path() + "/lib.edb"));
        kv::import::TImporter imp(lib);
        imp.LogFolder = tmp.path();
        imp.AddFolder(tmp.path() + "/music");
        lib.openMaster();
        lib.songs().setFiltered(false);

        // The tab widget is shown and exposed before any test, so visibility and widget positions
        // are real.
        tabs = std::make_unique<QTabWidget>();
        editor = new TTagEditor;
        editor->attachTabs(tabs.get());
        editor->setLibrary(&lib);
        tabs->resize(760, 260);
        tabs->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tabs.get()));
    }
    void TearDown() override {
        // The tabs go first, before the library the editor works on is shut down and the globals
        // are unhooked.
        tabs.reset();
        lib.shutdown();
        kv::setSettings(nullptr);
        kv::setHost(nullptr);
    }
    // A two-row selection out of two grid rows, with WorkList returning both files so a save
    // writes to each.
    void showBoth() {
        kv::tagedit::TTagEditService::Selection sel;
        sel.selectedRows = 2;
        sel.gridRows = 2;
        editor->WorkList = [this] { return files; };
        editor->ShowFile(files[0], sel);
    }
    void showOne(int i) {
        editor->WorkList = [this, i] { return QStringList{files[i]}; };
        editor->ShowFile(files[i]);
    }

    QTemporaryDir tmp;
    SilentHost host;
    std::unique_ptr<kv::Settings> settings;
    kv::library::LibraryService lib;
    std::unique_ptr<QTabWidget> tabs;
    TTagEditor* editor = nullptr;
    QStringList files;
};

// With two songs the title is disabled, the track blank and the lyrics tab hidden; only the typed
// album counts as changed, and Return writes it to both files while titles and genre stay as they
// were.
TEST_F(TagEditorUi, TypingAnAlbumAndPressingEnterSavesEverySelectedSong) {
    showBoth();
    EXPECT_FALSE(editor->ID3Title->isEnabled());
    EXPECT_EQ(editor->ID3Track->text(), "");
    EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(editor->lyricsPage())));
    EXPECT_TRUE(editor->findChild<QLabel*>("TagEditorStatus")->text().startsWith("Multiple files selected: "));
    EXPECT_FALSE(editor->isChanged(editor->ID3Album));

    editor->ID3Album->setFocus();
    editor->ID3Album->selectAll();
    QTest::keyClicks(editor->ID3Album, "Harbour");
    EXPECT_TRUE(editor->isChanged(editor->ID3Album));
    EXPECT_FALSE(editor->isChanged(editor->ID3Artist));
    tabs->grab().save(screenshotDir() + "tag-editor-several.png");
    QTest::keyClick(editor->ID3Album, Qt::Key_Return);

    for (int i = 0; i < 2; ++i) {
        const kv::tags::TTAGRec r = read(files[i]);
        EXPECT_EQ(r.Album, "Harbour");
        EXPECT_EQ(r.Title, QStringLiteral("Wave %1").arg(i + 1));
        EXPECT_EQ(r.Genre, "Ambient");
    }
    // Both songs now share one album, so the unfiltered master table holds a single record named
    // "Harbour".
    lib.master().setFiltered(false);
    EXPECT_EQ(lib.master().recordCount(), 1);
    EXPECT_EQ(lib.master().text("album"), "Harbour");
    // After the save the editor shows the song again, unchanged.
    EXPECT_EQ(editor->ID3Album->text(), "Harbour");
    EXPECT_FALSE(editor->isChanged(editor->ID3Album));
    EXPECT_TRUE(host.messages.isEmpty());
}

// One song: the genre list must hold 149 entries and the rating 6 (indexes 0 to 5); digit 4 picks
// index 4 and digit 0 leaves it.
TEST_F(TagEditorUi, OneSongShowsTitleLyricsAndExtInfoAndSavesRatingsByDigitKeys) {
    showOne(1);
    EXPECT_TRUE(editor->ID3Title->isEnabled());
    EXPECT_EQ(editor->ID3Title->text(), "Wave 2");
    EXPECT_EQ(editor->ID3Track->text(), "02");
    EXPECT_EQ(editor->Lyrics->toPlainText(), "first line\nsecond line");
    EXPECT_TRUE(editor->ID3Haslyrics->isChecked());
    EXPECT_TRUE(editor->ID3Haslyrics->isEnabled());
    EXPECT_FALSE(editor->ID3HasArt->isEnabled());
    EXPECT_EQ(editor->ID3Genre->count(), 149);
    EXPECT_EQ(editor->ID3Rating->count(), 6);

    editor->ID3Rating->setFocus();
    QTest::keyClick(editor->ID3Rating, Qt::Key_4);
    EXPECT_EQ(editor->ID3Rating->currentIndex(), 4);
    QTest::keyClick(editor->ID3Rating, Qt::Key_0);
    EXPECT_EQ(editor->ID3Rating->currentIndex(), 4) << "0 picks no entry";
    EXPECT_TRUE(editor->isChanged(editor->ID3Rating));

    editor->ID3Title->setFocus();
    editor->ID3Title->selectAll();
    QTest::keyClicks(editor->ID3Title, "Undertow");
    editor->Lyrics->setFocus();
    editor->Lyrics->selectAll();
    QTest::keyClicks(editor->Lyrics, "only line");
    // Saving writes title, rating and lyrics to the shown song only; the other file keeps "Wave
    // 1".
    editor->Bar_SaveTag->click();
    const kv::tags::TTAGRec r = read(files[1]);
    EXPECT_EQ(r.Title, "Undertow");
    EXPECT_EQ(r.Rating, 4);
    EXPECT_EQ(r.Lyrics, "only line");
    EXPECT_EQ(read(files[0]).Title, "Wave 1");

    // Clear lyrics unticks the box and saves.
    editor->Bar_DeleteSongLyrics->click();
    EXPECT_FALSE(read(files[1]).HasLyrics);
    EXPECT_FALSE(editor->ID3Haslyrics->isChecked());
}

// Without album artist the box is hidden and the artist row sits below the album; the button shows
// the box set to "Various Artists" and, once processEvents has run the layout, the artist row is
// above the album.
TEST_F(TagEditorUi, AlbumArtistButtonMovesTheArtistRowAndCommentReleasesNoComment) {
    showOne(0);
    EXPECT_FALSE(editor->ID3AlbumArtist->isVisible());
    EXPECT_GT(editor->ID3Artist->y(), editor->ID3Album->y()) << "artist below the album without album artist";
    editor->Bar_SaveAlbumArtist->click();
    EXPECT_TRUE(editor->ID3AlbumArtist->isVisible());
    EXPECT_EQ(editor->ID3AlbumArtist->currentText(), "Various Artists");
    QApplication::processEvents();
    EXPECT_LT(editor->ID3Artist->y(), editor->ID3Album->y()) << "artist below the title in album-artist mode";
    tabs->grab().save(screenshotDir() + "tag-editor-album-artist.png");

    // With no-comment held down, typing one character releases it, so the Ctrl+Return save keeps
    // the comment with the x appended.
    editor->Bar_SaveNoComment->setChecked(true);
    editor->ID3Comment->setFocus();
    editor->ID3Comment->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->ID3Comment, "x");
    EXPECT_FALSE(editor->Bar_SaveNoComment->isChecked()) << "typing into the comment releases the button";
    editor->ID3Year->setFocus();
    QTest::keyClick(editor->ID3Year, Qt::Key_Return, Qt::ControlModifier); // Ctrl+Enter: rewrite and save
    const kv::tags::TTAGRec r = read(files[0]);
    EXPECT_EQ(r.AlbumArtist, "Various Artists");
    EXPECT_EQ(r.Comment, "rippedx");
}

// Renaming an album renames its images; an image meeting another file of
// the new name asks through organising's dialog "File already exists!".
TEST_F(TagEditorUi, AnImageRenameOntoAnExistingFileAsksThroughTheCollisionDialog) {
    // Renaming the album to Harbour renames both Tides images; front has no rival, but back meets
    // the existing 40-pixel Harbour - back.jpg.
    const QString folder = tmp.path() + "/music/tides/";
    const auto picture = [](const QString& path, QColor colour, int side) {
        QImage img(side, side, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(path, "JPEG");
    };
    ASSERT_TRUE(picture(folder + "Tides - front.jpg", Qt::blue, 120));
    ASSERT_TRUE(picture(folder + "Tides - back.jpg", Qt::green, 80));
    ASSERT_TRUE(picture(folder + "Harbour - back.jpg", Qt::black, 40));
    const QByteArray oldBack = kvtest::readAll(folder + "Tides - back.jpg");

    struct Seen {
        QString className;
        QString title;
        QString offered;
    } seen;
    // The collision dialog is modal and blocks inside the Return handling, so a 20 ms timer polls
    // for it from the nested event loop, records what it shows, picks rename under a chosen name
    // and accepts.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<kv::ui::TFileExists1*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        seen = {dialog->metaObject()->className(), dialog->windowTitle(), dialog->nameEdit()->text()};
        dialog->grab().save(screenshotDir() + "tag-editor-file-exists.png");
        dialog->renameButton()->setChecked(true);
        dialog->nameEdit()->setText("Harbour - back (old).jpg");
        dialog->accept();
    });
    poll.start();

    showBoth();
    editor->ID3Album->setFocus();
    editor->ID3Album->selectAll();
    QTest::keyClicks(editor->ID3Album, "Harbour");
    QTest::keyClick(editor->ID3Album, Qt::Key_Return);
    // Stops the poll in case the dialog never appeared.
    poll.stop();

    EXPECT_EQ(seen.className, "kv::ui::TFileExists1");
    EXPECT_EQ(seen.title, "File already exists!");
    // The dialog must offer the first free numbered name, the moved file must keep the old bytes
    // under the chosen name, and the rival file must be untouched.
    EXPECT_EQ(seen.offered, "Harbour - back01.jpg") << "the first free numbered name";
    EXPECT_TRUE(QFileInfo::exists(folder + "Harbour - front.jpg")) << "no collision: renamed at once";
    EXPECT_FALSE(QFileInfo::exists(folder + "Tides - back.jpg"));
    EXPECT_EQ(kvtest::readAll(folder + "Harbour - back (old).jpg"), oldBack) << "the name chosen in the dialog";
    EXPECT_EQ(QImage(folder + "Harbour - back.jpg").width(), 40) << "the other file is left alone";
    EXPECT_EQ(read(files[0]).Album, "Harbour");
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("|").toStdString();
}

TEST(TagEditorInMainWindow, TheLowerTabsHoldTheEditor) {
    QTemporaryDir dir;
    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    o.executablePath = dir.filePath("korvalune");
    o.keychain = false;
    // With no settings installed the window builds its own from dataFolder, and keychain is off.
    kv::setSettings(nullptr);
    {
        // No first-start welcome window: a settings file exists already.
        QFile ini(dir.filePath("korvalune.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Settings]\nVersion=9999.00.00.0\n");
    }
    kv::ui::TMain1 w(o);
    ASSERT_NE(w.tagEditor(), nullptr);
    QTabWidget* tabs = w.lowerTabs();
    // The lower tabs must hold the editor's three pages in this order, and the window's
    // album-artist box must be the editor's own.
    EXPECT_EQ(tabs->tabText(0), "TAG Info");
    EXPECT_EQ(tabs->tabText(1), "Lyrics");
    EXPECT_EQ(tabs->tabText(2), "EXT Info");
    EXPECT_EQ(w.albumArtistBox(), w.tagEditor()->ID3AlbumArtist);

    const QString song = dir.filePath("song.mp3");
    QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", song);
    QFile::setPermissions(song, QFile::permissions(song) | QFile::WriteOwner);
    w.resize(900, 640);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Shown without a selection, so Return after typing artist and album saves both fields to the
    // one song.
    w.tagEditor()->ShowFile(song);
    w.tagEditor()->ID3Artist->setFocus();
    QTest::keyClicks(w.tagEditor()->ID3Artist, "Lena");
    QTest::keyClicks(w.tagEditor()->ID3Album, "Shore");
    w.grab().save(screenshotDir() + "main-window-tag-editor.png");
    QTest::keyClick(w.tagEditor()->ID3Album, Qt::Key_Return);
    EXPECT_EQ(read(song).Artist, "Lena");
    EXPECT_EQ(read(song).Album, "Shore");
    w.close();
}

} // namespace
