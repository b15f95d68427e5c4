// The main window as a whole: creation on a temporary data folder, the
// frame, the views and their shortcuts, the first start with its welcome
// window, the busy discipline on the real window, and shutdown with the keys
// it writes.
#include "app/AppContext.h"
#include "app/IniFile.h"
#include "app/Settings.h"
#include "app/Version.h"
#include "library/LibraryService.h"
#include "library/engine/Sqlite.h"
#include "support/TestSupport.h"
#include "ui/BusyInput.h"
#include "ui/ErrorHandler.h"
#include "ui/TMain1.h"
#include "ui/TWaitCursor.h"
#include "ui/TWelcome1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

using kv::ui::TMain1;

namespace {

// Every test builds its window from these options, so the settings, library, playlist and temp
// folder all land in the temporary directory. The checks in the first-start test confirm this.
kv::ui::MainWindowOptions optionsFor(const QTemporaryDir& dir) {
    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    // The layout file is the executable's path with ".ini": here the
    // settings file itself, as when the program runs from a writable folder.
    o.executablePath = dir.filePath(QStringLiteral("korvalune"));
    o.keychain = false;
    return o;
}

// This is the file that executablePath plus ".ini" yields. Tests pre-write it to seed state and
// read it back after close.
QString iniPath(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("korvalune.ini"));
}

// Closes the welcome window whenever it shows, remembering what it said.
struct WelcomeCloser {
    // Polls every 30 ms. A QTimer also fires inside nested modal event loops, so the welcome
    // window is found even while it blocks the caller.
    QTimer timer;
    int seen = 0;
    QString product;
    QString version;
    bool clickAdd = false;
    // When a screenshot path is given, the image is saved each time a visible welcome window is
    // found.
    explicit WelcomeCloser(const QString& screenshot = {}) {
        timer.setInterval(30);
        QObject::connect(&timer, &QTimer::timeout, [this, screenshot] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* welcome = qobject_cast<kv::ui::TWelcome1*>(w);
                if (!welcome || !welcome->isVisible())
                    continue;
                // Since the click below closes the window, seen normally grows by one per showing.
                ++seen;
                if (auto* l = welcome->findChild<QLabel*>(QStringLiteral("ProductName")))
                    product = l->text();
                if (auto* l = welcome->findChild<QLabel*>(QStringLiteral("VersionText")))
                    version = l->text();
                if (!screenshot.isEmpty())
                    welcome->grab().save(screenshot);
                (clickAdd ? welcome->addSongsButton() : welcome->closeButton())->click();
            }
        });
        timer.start();
    }
};

// Polls for up to 10 s until the window reports its deferred start done and no modal widget is
// still open. Returns false on timeout, which the ASSERTs turn into a fatal failure.
bool waitForDeferredStart(TMain1& w) {
    return QTest::qWaitFor([&] { return w.deferredStartDone() && !QApplication::activeModalWidget(); }, 10000);
}

QString screenshotDir() {
    // The screenshots folder sits beside the binaries' folder. cleanPath folds the "..", mkpath
    // creates the folder if needed, and the trailing slash lets callers append a file name.
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

} // namespace

TEST(MainWindow, FirstStartShowsTheFrameAndTheWelcomeWindowAndShutdownWritesItsKeys) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The closer must exist before the window so that its timer is already running when the
    // deferred start shows the welcome window.
    WelcomeCloser closer(screenshotDir() + QStringLiteral("welcome-window.png"));
    auto w = std::make_unique<TMain1>(optionsFor(dir));

    // The temporary folder holds no settings file yet, so this start counts as the first.
    EXPECT_TRUE(w->firstStart()) << "no settings file stood beside the program";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("korvalune"));
    // dataFolder carries a trailing slash, unlike QTemporaryDir::path().
    EXPECT_EQ(w->dataFolder(), dir.path() + u'/');
    EXPECT_EQ(w->playlistFile(), dir.filePath(QStringLiteral("korvalune.dat")));
    // With no stored "Last database", the shared state's library file defaults to korvalune.edb in
    // the data folder.
    EXPECT_EQ(kv::mainState().LibraryFile, dir.filePath(QStringLiteral("korvalune.edb")));
    EXPECT_EQ(w->layoutFile(), iniPath(dir));
    // The temp subfolder already exists after construction, before show().
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("temp"))).isDir());
    EXPECT_EQ(w->versionLabel()->text(), QStringLiteral("Version ") + kv::versionShort());
    // Default placement.
    EXPECT_EQ(w->size(), QSize(790, 580));

    w->show();
    // show() starts the deferred start, and the welcome window appears during it.
    ASSERT_TRUE(waitForDeferredStart(*w));
    EXPECT_EQ(closer.seen, 1) << "the welcome window shows once on a first start with an empty library";
    EXPECT_EQ(closer.product, QStringLiteral("korvalune"));
    EXPECT_EQ(closer.version, QStringLiteral("Version ") + kv::versionShort());
    EXPECT_FALSE(kv::mainState().FBusy) << "the deferred start ends with FinishOperation";
    EXPECT_FALSE(kv::mainState().FLoading);

    // The version step stored the running version.
    EXPECT_EQ(kv::IniFile(iniPath(dir)).readString(QStringLiteral("Settings"), QStringLiteral("Version")),
              kv::versionFull());

    // Views: album, database, folder, each a splitter with two panes.
    ASSERT_EQ(w->viewStack()->count(), 3);
    // viewSplitter is numbered 1 to 3, matching the view numbers used by currentView and the Alt
    // shortcuts.
    for (int v = 1; v <= 3; ++v) {
        ASSERT_NE(w->viewSplitter(v), nullptr);
        EXPECT_EQ(w->viewSplitter(v)->count(), 2);
    }
    EXPECT_EQ(w->currentView(), 1);

    // Lower tabs.
    QStringList tabs;
    for (int i = 0; i < w->lowerTabs()->count(); ++i)
        tabs << w->lowerTabs()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"TAG Info", "Lyrics", "EXT Info", "Album art", "Files", "Playlist", "History",
                                 "Equaliser"}));
    // Equaliser bands are numbered 1 to 10, each with a range of -10 to 10.
    for (int band = 1; band <= 10; ++band) {
        ASSERT_NE(w->equaliserSlider(band), nullptr);
        EXPECT_EQ(w->equaliserSlider(band)->minimum(), -10);
        EXPECT_EQ(w->equaliserSlider(band)->maximum(), 10);
    }

    // Status panels.
    EXPECT_EQ(w->statusText(0), QStringLiteral("Ready..."));
    // Panels 1 to 3 hold counts. Panel 1's wording follows the view: "albums" here, "files" in
    // view 3.
    EXPECT_EQ(w->statusText(1), QStringLiteral("albums: 0"));
    EXPECT_EQ(w->statusText(2), QStringLiteral("songs: 0"));
    EXPECT_EQ(w->statusText(3), QStringLiteral("selected: 0"));

    // Menus: the six menus, with the working commands enabled.
    QStringList menus;
    // The '&' mnemonic markers are stripped before the menu titles are compared.
    for (QAction* a : w->menuBar()->actions())
        menus << a->text().remove(u'&');
    EXPECT_EQ(menus, (QStringList{"File", "Tags", "View", "Player", "Tools", "Help"}));
    auto* exitAction = w->findChild<QAction*>(QStringLiteral("Menu_Exit"));
    ASSERT_NE(exitAction, nullptr);
    EXPECT_TRUE(exitAction->isEnabled());
    ASSERT_NE(w->findChild<QAction*>(QStringLiteral("Menu_CheckVersion")), nullptr);
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("Menu_CheckVersion"))->isEnabled());
#ifndef KV_HAVE_OPTIONS_DIALOG
    // The entry is searched for by objectName across all submenus, not by its text.
    bool optionsInMenus = false;
    for (QAction* a : w->menuBar()->actions())
        if (a->menu())
            for (QAction* sub : a->menu()->actions())
                optionsInMenus |= sub->objectName() == QLatin1String("Menu_Options");
    EXPECT_FALSE(optionsInMenus) << "without the options dialog the entry is absent";
#endif
    // The player exists (the tests' sound driver is "dummy"): its controls are on.
    EXPECT_TRUE(w->volumeSlider()->isEnabled());

    // Tray icons exist and stay hidden.
    ASSERT_NE(w->trayIcon(1), nullptr);
    ASSERT_NE(w->trayIcon(2), nullptr);
    EXPECT_EQ(w->trayIcon(1)->objectName(), QStringLiteral("KVTray1"));
    EXPECT_EQ(w->trayIcon(2)->objectName(), QStringLiteral("KVTray2"));
    EXPECT_FALSE(w->trayIcon(1)->isVisible());
    EXPECT_FALSE(w->trayIcon(2)->isVisible());

    // Alt+1/2/3 switch the views.
    w->activateWindow();
    // The key clicks below depend on the window being active, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(w->currentView(), 2);
    // The shared state's FCurrentView follows each switch, not just the window's own view.
    EXPECT_EQ(kv::mainState().FCurrentView, 2);
    QTest::keyClick(w.get(), Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(w->currentView(), 3);
    EXPECT_EQ(w->statusText(1), QStringLiteral("files: 0"));
    QTest::keyClick(w.get(), Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(w->currentView(), 1);
    EXPECT_EQ(kv::mainState().FCurrentView, 1);

    // While busy the window takes no input: the shortcut is swallowed and
    // Escape becomes the stop request.
    w->waitCursor().BeginWait();
    QTest::keyClick(w.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(w->currentView(), 1);
    EXPECT_FALSE(kv::mainState().FStopRequested);
    // Escape sent to a child of the main window, not to the window itself, still becomes the stop
    // request.
    QTest::keyClick(w->albumGrid(), Qt::Key_Escape);
    EXPECT_TRUE(kv::mainState().FStopRequested);
    // FinishOperation ends the wait and clears both the busy flag and the pending stop request, so
    // input flows again.
    w->FinishOperation();
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_FALSE(kv::mainState().FStopRequested);
    QTest::keyClick(w.get(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(w->currentView(), 2);

    // Screenshot of the album view for the eye.
    QTest::keyClick(w.get(), Qt::Key_1, Qt::AltModifier);
    // Processes pending events so the view switch is painted before the grab.
    QApplication::processEvents();
    const QString shot = screenshotDir() + QStringLiteral("main-window.png");
    ASSERT_TRUE(w->grab().save(shot));
    // A size above 1000 bytes shows that the grab produced a real image rather than an empty one.
    EXPECT_GT(QFileInfo(shot).size(), 1000);

    // Things the user changed, to be found in the settings afterwards.
    QTest::keyClick(w.get(), Qt::Key_3, Qt::AltModifier);
    // Tab index 2 is "EXT Info" in the tab list checked above; it comes back as FocusedTab.
    w->lowerTabs()->setCurrentIndex(2);
    w->properCaseButton()->setChecked(true);
    w->removeCommentButton()->setChecked(true);
    w->equaliserSlider(1)->setValue(-3);
    w->equaliserSlider(10)->setValue(7);
    w->volumeSlider()->setValue(64);

    // Closing writes the settings. Keys the test never touched, such as Fixed, Remove unused and
    // SearchExact, are still written with their values at close.
    w->close();
    EXPECT_FALSE(w->isVisible());
    kv::IniFile ini(iniPath(dir));
    const auto get = [&](const char* section, const char* key) {
        return ini.readString(QString::fromLatin1(section), QString::fromLatin1(key));
    };
    // The last view shown before close was 3.
    EXPECT_EQ(get("settings", "LastView"), QStringLiteral("3"));
    EXPECT_EQ(get("settings", "Fixed"), QStringLiteral("1"));
    EXPECT_EQ(get("settings", "Proper case"), QStringLiteral("1"));
    EXPECT_EQ(get("settings", "Remove unused"), QStringLiteral("0"));
    EXPECT_EQ(get("settings", "Remove comment"), QStringLiteral("1"));
    EXPECT_EQ(get("Player", "FocusedTab"), QStringLiteral("2"));
    EXPECT_FALSE(get("Player", "Tabheight").isEmpty());
    EXPECT_GT(get("Player", "Tabheight").toInt(), 0);
    EXPECT_EQ(get("Player", "Spectrum size"), QStringLiteral("1"));
    EXPECT_EQ(get("Player", "Volume"), QStringLiteral("64"));
    EXPECT_EQ(get("Player", "Visible"), QStringLiteral("0"));
    EXPECT_EQ(get("Player", "Maximized"), QStringLiteral("0"));
    EXPECT_EQ(get("Internet", "SearchExact"), QStringLiteral("1"));
    EXPECT_EQ(get("Internet", "SearchAuto"), QStringLiteral("0"));
    EXPECT_EQ(get("Player", "Eq1"), QStringLiteral("-3"));
    EXPECT_EQ(get("Player", "Eq10"), QStringLiteral("7"));
    // Bands 2 to 9 were never moved, so each is stored as 0.
    for (int band = 2; band <= 9; ++band)
        EXPECT_EQ(ini.readString(QStringLiteral("Player"), QStringLiteral("Eq%1").arg(band)), QStringLiteral("0"));
    EXPECT_EQ(get("Settings", "Last database"), dir.filePath(QStringLiteral("korvalune.edb")));
    // Grid layouts sit in sections of their own in the layout file.
    for (const char* grid : {"AlbumGrid", "SongGrid", "AlbumListGrid", "DatabaseSongGrid", "FileGrid", "PlaylistGrid"})
        EXPECT_FALSE(ini.readString(QStringLiteral("Layout %1").arg(QLatin1String(grid)), QStringLiteral("Header"))
                         .isEmpty())
            << grid;

    // A second start on the same folder is no first start and shows no
    // welcome window; it comes back in the folder view.
    w.reset();
    // A fresh closer, so seen starts at 0 for the second start.
    WelcomeCloser second;
    // The first window has been destroyed before this one is built, so it reads the file exactly
    // as the close left it.
    TMain1 again(optionsFor(dir));
    EXPECT_FALSE(again.firstStart());
    // The view, tab, toggle and equaliser values all come back from the keys the first window
    // wrote at close.
    EXPECT_EQ(again.currentView(), 3);
    EXPECT_EQ(again.lowerTabs()->currentIndex(), 2);
    EXPECT_TRUE(again.properCaseButton()->isChecked());
    EXPECT_EQ(again.equaliserSlider(10)->value(), 7);
    again.show();
    ASSERT_TRUE(waitForDeferredStart(again));
    EXPECT_EQ(second.seen, 0);
    again.close();
}

TEST(MainWindow, RestoresTheStoredStateAtCreation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString library = dir.filePath(QStringLiteral("music.edb"));
    // The stored library file only needs to exist for the window to keep it; compare the fallback
    // when it is missing.
    ASSERT_TRUE(kvtest::writeAll(library, "x"));
    // The seeded album artists test the list cleanup: "  Bar  " is trimmed, the blank entry is
    // dropped and the second "Foo" is dropped as a duplicate, leaving Foo, Bar, Baz in file order.
    // There is no group section, so the group box stays empty.
    ASSERT_TRUE(kvtest::writeAll(iniPath(dir),
                                 "[settings]\r\nLastView=2\r\nLast database=" + library.toUtf8() +
                                     "\r\nProper case=1\r\n"
                                     "[Settings]\r\nAlbumlist Width=240\r\nComment is memo=1\r\n"
                                     "[Player]\r\nEq1=-10\r\nEq5=4\r\nEq10=10\r\nVolume=37\r\nLeft=40\r\nTop=30\r\n"
                                     "Width=900\r\nHeight=650\r\nFocusedTab=7\r\nVisible=1\r\n"
                                     "[Album Artists]\r\n1=Foo\r\n2=  Bar  \r\n3=   \r\n4=Foo\r\n5=Baz\r\n"
                                     "[Moods]\r\n1=Calm\r\n"
                                     "[Options]\r\nAlbum indicator=0\r\n"));
    TMain1 w(optionsFor(dir));
    EXPECT_FALSE(w.firstStart());
    EXPECT_EQ(w.currentView(), 2);
    // The stored "Last database" exists, so it is used instead of the data folder's default.
    EXPECT_EQ(kv::mainState().LibraryFile, library);
    EXPECT_EQ(w.equaliserSlider(1)->value(), -10);
    EXPECT_EQ(w.equaliserSlider(5)->value(), 4);
    EXPECT_EQ(w.equaliserSlider(10)->value(), 10);
    EXPECT_EQ(w.volumeSlider()->value(), 37);
    EXPECT_TRUE(w.properCaseButton()->isChecked());
    // No "Remove unused" key is seeded, so the button stays unchecked.
    EXPECT_FALSE(w.removeUnusedButton()->isChecked());
    EXPECT_EQ(w.size(), QSize(900, 650));
    EXPECT_EQ(w.pos(), QPoint(40, 30));
    // Tab index 7 is "Equaliser", the last of the eight lower tabs.
    EXPECT_EQ(w.lowerTabs()->currentIndex(), 7);
    // The stored Player Visible=1 leaves the player panel shown.
    EXPECT_FALSE(w.playerPanel()->isHidden());
    // "Comment is memo=1" makes the comment box keep Tab instead of moving focus.
    EXPECT_FALSE(w.commentBox()->tabChangesFocus()) << "as a memo the comment takes Tab";
    // Of the two grids, only the album grid hides its row header.
    EXPECT_TRUE(w.albumGrid()->verticalHeader()->isHidden());
    EXPECT_FALSE(w.songGrid()->verticalHeader()->isHidden());

    QStringList artists;
    for (int i = 0; i < w.albumArtistBox()->count(); ++i)
        artists << w.albumArtistBox()->itemText(i);
    EXPECT_EQ(artists, (QStringList{"Foo", "Bar", "Baz"}));
    EXPECT_EQ(w.moodBox()->count(), 1);
    EXPECT_EQ(w.groupBox()->count(), 0);

    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));
    // The database view's pane width comes from its key and is written back
    // when the splitter moves.
    QSplitter* s = w.viewSplitter(2);
    // The database view's left pane opens at the stored "Albumlist Width" of 240.
    EXPECT_EQ(s->sizes().value(0), 240);
    s->setSizes({310, 500});
    // setSizes alone does not emit splitterMoved, so the signal is emitted by hand to run the same
    // write-back as a drag.
    emit s->splitterMoved(310, 1);
    // The width is in the file at once, without waiting for close.
    EXPECT_EQ(kv::IniFile(iniPath(dir)).readInteger(QStringLiteral("Settings"), QStringLiteral("Albumlist Width"), 0),
              310);
    w.close();
}

TEST(MainWindow, MissingLastDatabaseFallsBackToTheDataFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The stored library path points into a folder that does not exist.
    ASSERT_TRUE(kvtest::writeAll(iniPath(dir), "[settings]\r\nLast database=/nonexistent/folder/gone.edb\r\n"));
    TMain1 w(optionsFor(dir));
    // A stored library that does not exist is replaced by korvalune.edb in the data folder.
    EXPECT_EQ(kv::mainState().LibraryFile, dir.filePath(QStringLiteral("korvalune.edb")));
}

TEST(MainWindow, ClosingIsRefusedWhileLoadingAndErrorsGoToTheFirstPanel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WelcomeCloser closer;
    TMain1 w(optionsFor(dir));
    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));

    // The application-wide error handler: lower-cased into panel 0, busy
    // state cleared.
    w.waitCursor().BeginWait();
    // Both busy markers are set so the check below can show that the error handler clears them.
    kv::mainState().FLoading = true;
    kv::ui::reportApplicationError(QStringLiteral("Cannot Open File"));
    // The message reaches panel 0 lower-cased.
    EXPECT_EQ(w.statusText(0), QStringLiteral("cannot open file"));
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_FALSE(kv::mainState().FLoading);
    // A count of 0 shows that the whole wait was reset, not just the busy flag.
    EXPECT_EQ(w.waitCursor().count(), 0);
    // Run-time and access errors are dropped without a trace on screen.
    w.waitCursor().BeginWait();
    // An access-violation message is dropped. Panel 0 keeps the earlier text, and the busy state
    // set just before stays on, because the handler clears it only for messages it shows.
    kv::ui::reportApplicationError(QStringLiteral("Access violation at address 0"));
    EXPECT_EQ(w.statusText(0), QStringLiteral("cannot open file"));
    EXPECT_TRUE(kv::mainState().FBusy);
    // Clears the busy state left on by the dropped error before the next case.
    w.FinishOperation();
    // "codec!" gives the player's codec advice (answered No here), not a
    // status text.
    QString advice;
    // A zero-delay timer fires inside the message box's modal loop; it records the text and
    // answers No.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            advice = box->text();
            box->done(QMessageBox::No);
        }
    });
    // The call returns only after the box is answered, so advice has been filled by the time the
    // check runs.
    kv::ui::reportApplicationError(QStringLiteral("Codec!"));
    EXPECT_TRUE(advice.startsWith(QStringLiteral("Please ensure you have the appropriate codecs installed!")))
        << advice.toStdString();
    EXPECT_EQ(w.statusText(0), QStringLiteral("cannot open file"));

    kv::mainState().FLoading = true;
    // While FLoading is set, close() returns false.
    EXPECT_FALSE(w.close()) << "closing while the library loads is refused";
    EXPECT_TRUE(w.isVisible());
    // A refused close writes nothing, so LastView is still absent from the file.
    EXPECT_TRUE(kv::IniFile(iniPath(dir)).readString(QStringLiteral("settings"), QStringLiteral("LastView")).isEmpty());
    kv::mainState().FLoading = false;
    EXPECT_TRUE(w.close());
    // The accepted close writes LastView, which is 1 because this window never left the album
    // view.
    EXPECT_EQ(kv::IniFile(iniPath(dir)).readString(QStringLiteral("settings"), QStringLiteral("LastView")),
              QStringLiteral("1"));
}

TEST(MainWindow, ActivationFromAnotherStartBringsTheWindowBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WelcomeCloser closer;
    TMain1 w(optionsFor(dir));
    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));
    w.showMinimized();
    // Processes events so the minimised state takes effect before activation.
    QApplication::processEvents();
    w.ActivateFromOtherInstance();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    // Activation restores the window without showing either tray icon.
    EXPECT_FALSE(w.trayIcon(1)->isVisible());
    EXPECT_FALSE(w.trayIcon(2)->isVisible());
    w.close();
}

TEST(MainWindow, PlacementIsWrittenWhenAMoveOrResizeEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WelcomeCloser closer;
    TMain1 w(optionsFor(dir));
    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));
    w.move(77, 66);
    w.resize(850, 620);
    const auto stored = [&](const char* key) {
        return kv::IniFile(iniPath(dir)).readInteger(QStringLiteral("Player"), QString::fromLatin1(key), -1);
    };
    // The placement is written only after the move or resize ends, so the test polls for up to 5 s
    // instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored("Width") == 850; }, 5000));
    // Left and Top are compared with the window's actual position, which the window system may
    // shift from 77, 66.
    EXPECT_EQ(stored("Left"), w.x());
    EXPECT_EQ(stored("Top"), w.y());
    EXPECT_EQ(stored("Height"), 620);
    w.close();
}

#ifdef KV_HAVE_OPTIONS_DIALOG
#include "ui/options/TOptions1.h"

TEST(MainWindow, OptionsCommandOpensTheDialogModallyAndAppliesOnOk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WelcomeCloser closer;
    TMain1 w(optionsFor(dir));
    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));
    // This test exists only when the options dialog is built in; without it, the menu check in the
    // first-start test expects the entry to be absent.
    auto* options = w.findChild<QAction*>(QStringLiteral("Menu_Options"));
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->isEnabled());
    // The user switches the comment box to a memo in the dialog's file and
    // presses OK: the window applies it.
    bool seen = false;
    // The zero-delay timer fires inside the dialog's modal loop and presses OK.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<kv::ui::TOptions1*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        dialog->accept();
    });
    // The key is changed straight in the settings store, and the comment box does not follow it
    // until the dialog's OK applies the settings.
    w.settingsStore().set(kv::keys::CommentIsMemo, true);
    EXPECT_TRUE(w.commentBox()->tabChangesFocus());
    options->trigger();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(w.commentBox()->tabChangesFocus());
    // The dialog run leaves no wait pending.
    EXPECT_EQ(w.waitCursor().count(), 0);
    w.close();
}
#endif

TEST(MainWindow, LibraryFileCommandsAndShortcutButtonsSwitchTheOpenLibrary) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The seeded setting asks for three shortcut buttons.
    ASSERT_TRUE(kvtest::writeAll(iniPath(dir), "[Library]\r\nShow shortcuts=3\r\n"));
    WelcomeCloser closer;
    TMain1 w(optionsFor(dir));
    w.show();
    ASSERT_TRUE(waitForDeferredStart(w));
    const QString first = dir.filePath(QStringLiteral("korvalune.edb"));
    ASSERT_EQ(w.libraryService().libraryFile(), first);

    QString answer;
    int asked = 0;
    bool askedToSave = false;
    // The hook replaces the file chooser. save is true when a file name for saving is asked for.
    // An empty return counts as cancel.
    w.FChooseLibraryFileHook = [&](bool save, const QString&) {
        ++asked;
        askedToSave = save;
        return answer;
    };

    // Cancel changes nothing.
    answer.clear();
    // Cancelling leaves the open library as it was.
    w.NewLibrary();
    EXPECT_EQ(w.libraryService().libraryFile(), first);

    // A new library gets ".edb" and becomes the open one, with its caption.
    answer = dir.filePath(QStringLiteral("second"));
    // The chosen name gets ".edb" appended, so the file created is second.edb.
    w.NewLibrary();
    EXPECT_TRUE(askedToSave);
    const QString second = dir.filePath(QStringLiteral("second.edb"));
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(w.libraryService().libraryFile(), second);
    EXPECT_TRUE(w.libraryService().isLibraryOpen());
    // The window caption shows the open library's file name after the program name.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("korvalune - second.edb"));

    // Open goes back to the first one.
    answer = first;
    w.OpenLibrary();
    EXPECT_FALSE(askedToSave);
    EXPECT_EQ(w.libraryService().libraryFile(), first);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("korvalune - korvalune.edb"));

    // Save as: any other extension is replaced and work goes on in the copy.
    answer = dir.filePath(QStringLiteral("copy.txt"));
    // The ".txt" extension is replaced by ".edb". The current library is copied, and work
    // continues in the copy while the original file stays.
    w.SaveLibraryAs();
    const QString copy = dir.filePath(QStringLiteral("copy.edb"));
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(first)) << "the original stays";
    EXPECT_EQ(w.libraryService().libraryFile(), copy);

    // Shortcut 2 with Control: Open library, and the button is bound to it.
    answer = second;
    // A Control click on shortcut 2 runs Open library through the hook and binds the chosen file
    // to that button.
    w.LibraryShortcutClick(2, true);
    EXPECT_EQ(w.libraryService().libraryFile(), second);
    // The binding is readable through the service's static lookup, and only the bound button shows
    // as checked.
    EXPECT_EQ(kv::library::LibraryService::shortcutFile(2), second);
    EXPECT_TRUE(w.libraryShortcutButton(2)->isChecked());
    EXPECT_FALSE(w.libraryShortcutButton(1)->isChecked());

    // Back to the first library: no button is pressed; a plain click on 2
    // switches to its library without asking.
    answer = first;
    // Opening a library not bound to any button unchecks every button.
    w.OpenLibrary();
    EXPECT_FALSE(w.libraryShortcutButton(2)->isChecked());
    const int askedBefore = asked;
    // A plain click on a bound button opens its file directly, without calling the hook, so asked
    // does not change.
    w.LibraryShortcutClick(2, false);
    EXPECT_EQ(asked, askedBefore);
    EXPECT_EQ(w.libraryService().libraryFile(), second);
    EXPECT_TRUE(w.libraryShortcutButton(2)->isChecked());

    // "Show shortcuts" decides how many buttons are shown.
    EXPECT_TRUE(w.libraryShortcutButton(3)->isVisible());
    EXPECT_FALSE(w.libraryShortcutButton(4)->isVisible());
    EXPECT_EQ(w.libraryShortcutButton(9)->objectName(), QStringLiteral("BAR_ShortCut9"));
    w.grab().save(screenshotDir() + QStringLiteral("library-shortcuts.png"));
}

// A window started on an empty data folder.
class StartedWindow : public ::testing::Test {
protected:
    // A fatal ASSERT here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TMain1>(optionsFor(dir));
        window->show();
        ASSERT_TRUE(waitForDeferredStart(*window));
    }
    // Members are destroyed in reverse order: the window goes first, then the closer, and the
    // temporary folder is removed last, after nothing uses it.
    QTemporaryDir dir;
    WelcomeCloser closer;
    std::unique_ptr<TMain1> window;
};

TEST_F(StartedWindow, DeleteAndSelectAllNameWhatTheyActOnInEachView) {
    TMain1& w = *window;
    auto* selectAll = w.findChild<QAction*>(QStringLiteral("Bar_SelectAll"));
    auto* del = w.findChild<QAction*>(QStringLiteral("Bar_Delete"));
    ASSERT_TRUE(selectAll && del);
    struct Case {
        int view;
        const char* deleteHint;
        const char* selectAllHint;
    };
    // The views are visited as 3, 1, 2, so each switch leaves a view whose hints differ or were
    // just set.
    for (const Case& c : {Case{3, "Delete selected folder/files (DEL)", "Select all visible files (Ctrl+A)"},
                          Case{1, "Delete songs from library (DEL)", "Select all visible songs (Ctrl+A)"},
                          Case{2, "Delete songs from library (DEL)", "Select all visible songs (Ctrl+A)"}}) {
        w.setCurrentView(c.view);
        EXPECT_EQ(del->toolTip(), QString::fromLatin1(c.deleteHint)) << "view " << c.view;
        EXPECT_EQ(selectAll->toolTip(), QString::fromLatin1(c.selectAllHint)) << "view " << c.view;
    }
}

TEST_F(StartedWindow, TagsMenuAndToolBarSaveEntriesRunTheEditorsSave) {
    TMain1& w = *window;
    auto* menuSave = w.findChild<QAction*>(QStringLiteral("Menu_SaveTag"));
    auto* barSave = w.findChild<QAction*>(QStringLiteral("Bar_SaveTagInformation"));
    auto* editorSave = w.findChild<QToolButton*>(QStringLiteral("Bar_SaveTag"));
    ASSERT_TRUE(menuSave && barSave && editorSave);
    EXPECT_TRUE(menuSave->isEnabled());
    EXPECT_TRUE(barSave->isEnabled());
    // The Tags menu entry has no shortcut of its own; Ctrl+S stays with the editor's save button.
    EXPECT_TRUE(menuSave->shortcut().isEmpty()) << "Ctrl+S belongs to the editor's button alone";
    int clicks = 0;
    QObject::connect(editorSave, &QToolButton::clicked, [&] { ++clicks; });
    // Each trigger clicks the editor's save button once, so two triggers give two clicks.
    menuSave->trigger();
    barSave->trigger();
    EXPECT_EQ(clicks, 2);
}

namespace {

// Answers every message box as Enter would (its default button), keeping
// its text and whether No was that default.
struct EnterOnMessageBoxes {
    // Polls every 20 ms. This works inside a box's modal loop for the same reason as the welcome
    // closer.
    QTimer timer;
    QStringList texts;
    QList<bool> noByDefault;
    EnterOnMessageBoxes() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            // Records whether No is the default button, the one Return activates.
            noByDefault << (box->defaultButton() == box->button(QMessageBox::No));
            // Each screenshot is numbered by how many boxes have been answered so far.
            box->grab().save(screenshotDir() + QStringLiteral("new-library-box-%1.png").arg(texts.size()));
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer.start();
    }
};

} // namespace

// "Create new library" offers a new, unused name; the open library's own
// name is refused, and another existing library is replaced only on an
// explicit Yes (Enter answers No).
TEST_F(StartedWindow, NewLibraryNeverReplacesTheOpenOneAndOffersAnUnusedName) {
    TMain1& w = *window;
    const QString open = dir.filePath(QStringLiteral("korvalune.edb"));
    ASSERT_EQ(w.libraryService().libraryFile(), open);
    {
        // A row is put straight into the open library's master table, so any emptying of that
        // library shows as a changed record count.
        kv::db::Statement st(w.libraryService().libraryDatabase().handle(),
                             QStringLiteral("INSERT INTO master(\"index\",album) VALUES('00000001','Kept')"));
        ASSERT_EQ(st.step(), SQLITE_DONE);
    }
    // Opens the file in a separate service and counts its master rows, or returns -1 if the file
    // cannot be opened. The window's own library is left untouched.
    const auto albumRows = [&](const QString& file) {
        kv::library::LibraryService probe;
        if (!probe.openLibrary(file))
            return -1;
        return probe.master().recordCount();
    };

    QStringList offered;
    QString answer;
    // The hook records the start name each call offers.
    w.FChooseLibraryFileHook = [&](bool, const QString& start) {
        offered << start;
        return answer;
    };
    EnterOnMessageBoxes boxes;

    // The open library's own name (as offered by older versions): refused
    // with a message, nothing asked, nothing emptied.
    answer = open;
    // Choosing the open library's own file is refused with a message that names the open library.
    // No overwrite question is asked, and the inserted row stays.
    w.NewLibrary();
    ASSERT_EQ(offered.size(), 1);
    // The first offer is "New library.edb" in the data folder.
    EXPECT_EQ(offered[0], dir.filePath(QStringLiteral("New library.edb")));
    EXPECT_EQ(w.libraryService().libraryFile(), open);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("open library"))) << boxes.texts[0].toStdString();
    EXPECT_FALSE(boxes.texts[0].contains(QStringLiteral("Overwrite")));
    EXPECT_EQ(w.libraryService().master().recordCount(), 1);

    // The name offered makes a new library; the next offer is another name.
    answer = offered[0];
    // The name offered is accepted and becomes the open library.
    w.NewLibrary();
    EXPECT_EQ(w.libraryService().libraryFile(), offered[0]);
    // offered[1] was recorded by the call just made, before the file existed, so it equals
    // offered[0]. value() returns an empty string rather than failing if no entry was recorded.
    EXPECT_EQ(offered.value(1), offered[0]);
    answer.clear();
    // This third call is cancelled. It is made only to see its offer, which moves on to "New
    // library 2.edb" because the first name is now taken.
    w.NewLibrary();
    EXPECT_EQ(offered.value(2), dir.filePath(QStringLiteral("New library 2.edb")));

    // Another existing library: "Overwrite the existing file?" with No as the
    // default; Enter keeps it.
    answer = open;
    const qsizetype before = boxes.texts.size();
    w.NewLibrary();
    // Boxes are captured by the timer inside the modal loop; any text past the earlier count
    // belongs to this call.
    ASSERT_GT(boxes.texts.size(), before);
    EXPECT_EQ(boxes.texts[before], QStringLiteral("Overwrite the existing file?"));
    EXPECT_TRUE(boxes.noByDefault[before]);
    EXPECT_EQ(w.libraryService().libraryFile(), offered[0]);
    // Answering No keeps the old library open and leaves the other file's row in place.
    EXPECT_EQ(albumRows(open), 1);
    w.grab().save(screenshotDir() + QStringLiteral("new-library-refused.png"));
}
