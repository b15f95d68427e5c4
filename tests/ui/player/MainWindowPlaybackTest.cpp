// Playback inside the real main window over a library imported from the
// audio fixtures, through the dummy sound driver: F7 on the focused grid,
// Next and Previous along its rows, the end of an album continuing into the
// next one, Ctrl+G, the mini player, the spectrum display on the channel,
// listen-submission events and saving the tags of the playing song.
// Screenshots go to build/debug/screenshots.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibrarySchema.h"
#include "library/LibraryService.h"
#include "library/views/TableModels.h"
#include "playback/CodecAdvice.h"
#include "playback/mixer/TcbDSMixerChannel.h"
#include "playback/player/TPlayerInfo.h"
#include "support/FixtureLibrary.h"
#include "support/MessageCloser.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "ui/TMain1.h"
#include "ui/analysis/TSpectrumDisplay.h"
#include "ui/miniplayer/TMiniplayer1.h"
#include "ui/player/TPlayerControl.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using kv::playback::PlayerViewKind;
using kv::playback::TPlayerInfo;
using kv::ui::TMain1;
using kv::ui::TPlayerControl;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Three albums; the first has three songs so that a walk has a middle.
const std::vector<kvtest::LibraryTrack> kTracks = {
    {"A - Alpha", "01 One.mp3", "Artist A", "Alpha", "One", "01"},
    {"A - Alpha", "02 Two.mp3", "Artist A", "Alpha", "Two", "02"},
    {"A - Alpha", "03 Three.mp3", "Artist A", "Alpha", "Three", "03"},
    {"B - Beta", "01 Four.mp3", "Artist B", "Beta", "Four", "01"},
    {"B - Beta", "02 Five.mp3", "Artist B", "Beta", "Five", "02"},
    {"C - Gamma", "01 Six.mp3", "Artist C", "Gamma", "Six", "01"},
};

bool buildLibrary(const QTemporaryDir& dir, const QByteArray& extraIni) {
    kvtest::writeAll(dir.filePath("korvalune.ini"), "[settings]\r\nLastView=1\r\n" + extraIni);
    kvtest::LibraryOptions options;
    options.fixture = "audio/tone-long.mp3";
    options.year = "2001";
    const kvtest::FixtureLibrary built = kvtest::buildFixtureLibrary(dir.path(), kTracks, options);
    EXPECT_TRUE(built.ok) << built.error.toStdString();
    return built.ok;
}

QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

int columnOf(QTableView* grid, const QString& caption) {
    for (int i = 0; i < grid->model()->columnCount(); ++i)
        if (grid->model()->headerData(i, Qt::Horizontal).toString() == caption)
            return i;
    return -1;
}

int rowOf(QTableView* grid, const QString& caption, const QString& text) {
    const int c = columnOf(grid, caption);
    for (int r = 0; c >= 0 && r < grid->model()->rowCount(); ++r)
        if (grid->model()->index(r, c).data().toString() == text)
            return r;
    return -1;
}

void focusRow(QTableView* grid, int row) {
    grid->setFocus();
    grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A window over the fixture library, shown and past its deferred start.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<TMain1> w;
    bool ok = false;

    explicit Window(const QByteArray& extraIni = {}) {
        if (!dir.isValid() || !buildLibrary(dir, extraIni))
            return;
        kv::ui::MainWindowOptions o;
        o.dataFolder = dir.path();
        o.executablePath = dir.filePath("korvalune");
        o.keychain = false;
        w = std::make_unique<TMain1>(o);
        w->resize(1200, 800);
        w->show();
        w->activateWindow();
        ok = QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000) &&
             w->albumGrid()->model()->rowCount() == 3;
    }
    ~Window() {
        if (w)
            w->close();
        w.reset();
    }
    QString path(int track) const {
        return dir.filePath("music/") + QString::fromUtf8(kTracks[track].folder) + '/' +
               QString::fromUtf8(kTracks[track].file);
    }
    // Chooses an album in the album grid and focuses a song row.
    void focusSong(const QString& album, int songRow) {
        QTableView* albums = w->albumGrid();
        focusRow(albums, rowOf(albums, "Album", album));
        focusRow(w->songGrid(), songRow);
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The player's keys are shortcuts of the active window.
        if (!QApplication::activeWindow()) {
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    }
};

} // namespace

TEST(MainWindowPlayback, TheFocusedGridPlaysWithF7AndNextPreviousFollowItsRows) {
    // With the player's header and panel shown.
    Window win("[Player]\r\nVisible=1\r\n");
    for (QAction* a : win.w->findChildren<QAction*>())
        if (a->text() == "Player header")
            a->setChecked(true);
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();

    // F7 on the song grid plays the focused song of album "Alpha".
    win.focusSong("Alpha", 1);
    win.key(Qt::Key_F7);
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.CurrentFile(), win.path(1));
    ASSERT_NE(player.SourceView(), nullptr);
    EXPECT_EQ(player.SourceView()->kind(), PlayerViewKind::Songs);
    EXPECT_EQ(control->channel().state(), kv::playback::TcbDSMixerChannel::Playing);
    QTest::qWait(300);
    ASSERT_TRUE(win.w->grab().save(screenshotDir() + "playback-main-window.png"));

    // F8 takes the next row; Previous twice then Next once plays the song
    // before the last one without changing the recently played list.
    win.key(Qt::Key_F8);
    EXPECT_EQ(player.CurrentFile(), win.path(2));
    const QStringList played = player.RecentlyPlayed();
    EXPECT_EQ(played, QStringList({win.path(2), win.path(1)}));
    win.key(Qt::Key_F5);
    EXPECT_EQ(player.CurrentFile(), win.path(1));
    win.key(Qt::Key_F8);
    EXPECT_EQ(player.CurrentFile(), win.path(2));
    EXPECT_EQ(player.RecentlyPlayed(), played);
    // Back past what was played, Previous takes the grid's previous row.
    win.key(Qt::Key_F5);
    win.key(Qt::Key_F5);
    EXPECT_EQ(player.CurrentFile(), win.path(0));
    EXPECT_EQ(player.RecentlyPlayed().value(0), win.path(0));

    // A double click on a row plays that row.
    QTableView* songs = win.w->songGrid();
    focusRow(songs, 0);
    emit songs->doubleClicked(songs->model()->index(0, 1));
    EXPECT_EQ(player.CurrentFile(), win.path(0));

    // Ctrl+G brings back the playing song after the user moved elsewhere.
    win.focusSong("Gamma", 0);
    ASSERT_EQ(songs->model()->rowCount(), 1);
    win.key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(rowOf(win.w->albumGrid(), "Album", "Alpha"), win.w->albumGrid()->currentIndex().row());
    ASSERT_EQ(songs->model()->rowCount(), 3);
    EXPECT_EQ(songs->currentIndex().row(), 0);

    // The end of the album's last song continues with the next album of the
    // album grid.
    focusRow(songs, 2);
    emit songs->doubleClicked(songs->model()->index(2, 1));
    ASSERT_EQ(player.CurrentFile(), win.path(2));
    const int alpha = win.w->albumGrid()->currentIndex().row();
    player.EndOfStream();
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(win.w->albumGrid()->currentIndex().row(), alpha + 1);
    const QString nextAlbum =
        win.w->albumGrid()->model()->index(alpha + 1, columnOf(win.w->albumGrid(), "Album")).data().toString();
    EXPECT_NE(nextAlbum, "Alpha");
    EXPECT_EQ(player.CurrentFile(), win.w->libraryViews()->views().songModel().pathAt(0));
    EXPECT_EQ(control->channel().FileName(), player.CurrentFile());

    // The history shows what was played.
    EXPECT_GT(win.w->historyGrid()->model()->rowCount(), 0);

    // The mini player lists the album around the playing song.
    win.w->Menu_MiniPlayerClick();
    kv::ui::TMiniplayer1* mini = win.w->miniPlayer();
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(mini->playLabel()->text(), "Playing from album");
    ASSERT_NE(mini->playList()->currentItem(), nullptr);
    EXPECT_EQ(mini->playList()->currentItem()->text(0), player.CurrentFile());
    // The song that plays shows at once.
    EXPECT_EQ(mini->line(1)->text(), "Artist B - Beta");
    EXPECT_NE(mini->line(2)->text(), "Nothing is playing");
    QTest::qWait(300);
    ASSERT_TRUE(mini->grab().save(screenshotDir() + "playback-mini-player.png"));
    mini->close();

    win.key(Qt::Key_F6);
    EXPECT_FALSE(player.Playing());
}

TEST(MainWindowPlayback, HistoryAndFolderGridsPlayTheirRows) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();
    win.focusSong("Beta", 0);
    win.key(Qt::Key_F7);
    win.key(Qt::Key_F8);
    win.key(Qt::Key_F6);
    ASSERT_FALSE(player.Playing());

    // History: a double click plays the row, and the history is the source.
    QTableView* history = win.w->historyGrid();
    ASSERT_EQ(history->model()->rowCount(), 2);
    focusRow(history, 0);
    const QString first = win.w->libraryViews()->views().historyModel().pathAt(0);
    emit history->doubleClicked(history->model()->index(0, 1));
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.CurrentFile(), first);
    EXPECT_EQ(player.SourceView()->kind(), PlayerViewKind::History);
    win.key(Qt::Key_F6);
    // Enter plays the focused history row as well.
    focusRow(history, 1);
    const QString second = win.w->libraryViews()->views().historyModel().pathAt(1);
    QTest::keyClick(history, Qt::Key_Return);
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.CurrentFile(), second);
    win.key(Qt::Key_F6);

    // The folder view: F7 on its file grid plays from the folder list.
    win.w->setCurrentView(3);
    kv::ui::FolderViewUi* folder = win.w->libraryViews()->folderView();
    ASSERT_NE(folder, nullptr);
    folder->ShowFolder(QFileInfo(win.path(0)).absolutePath());
    QTableView* files = win.w->fileGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->model()->rowCount() == 3; }, 10000));
    focusRow(files, 0);
    win.key(Qt::Key_F7);
    ASSERT_TRUE(player.Playing());
    EXPECT_EQ(player.SourceView()->kind(), PlayerViewKind::FolderList);
    const QString firstFile = player.CurrentFile();
    win.key(Qt::Key_F8);
    EXPECT_NE(player.CurrentFile(), firstFile);
    EXPECT_EQ(QFileInfo(player.CurrentFile()).absolutePath(), QFileInfo(firstFile).absolutePath());
    // A double click on a file plays it.
    focusRow(files, 2);
    emit files->doubleClicked(files->model()->index(2, 1));
    EXPECT_EQ(player.CurrentFile(), folder->currentPath());
    EXPECT_EQ(QFileInfo(player.CurrentFile()).fileName(), QFileInfo(win.path(2)).fileName());
    // Ctrl+G in the folder view focuses the playing file's row.
    focusRow(files, 0);
    win.key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(folder->currentPath(), player.CurrentFile());
    win.key(Qt::Key_F6);
}

TEST(MainWindowPlayback, ListenSubmissionSeesThePlayersEventsInOrder) {
    Window win("[Audioscrobbler]\r\nEnabled=1\r\nUsername=listener\r\n");
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    std::vector<std::pair<int, QString>> events;
    win.w->OnScrobblerEvent = [&](int event, const kv::tags::TTAGRec* rec) {
        events.emplace_back(event, event == 2 && rec ? rec->Title : QString());
    };

    win.focusSong("Alpha", 0);
    win.key(Qt::Key_F7);                       // history recorded (3), song opened (2)
    win.key(Qt::Key_F6, Qt::ControlModifier);  // pause (5)
    win.key(Qt::Key_F6, Qt::ControlModifier);  // resume (4)
    win.key(Qt::Key_F8);                       // the next song: 3, 2
    win.key(Qt::Key_F6);                       // stop (3)
    const std::vector<std::pair<int, QString>> expected = {
        {3, {}}, {2, "One"}, {5, {}}, {4, {}}, {3, {}}, {2, "Two"}, {3, {}}};
    EXPECT_EQ(events, expected);
    win.w->OnScrobblerEvent = nullptr;
}

TEST(MainWindowPlayback, ListenSubmissionStaysQuietWhenNotEnabled) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    int events = 0;
    win.w->OnScrobblerEvent = [&](int, const kv::tags::TTAGRec*) { ++events; };
    win.focusSong("Alpha", 0);
    win.key(Qt::Key_F7);
    win.key(Qt::Key_F6);
    EXPECT_EQ(events, 0);
    win.w->OnScrobblerEvent = nullptr;
}

TEST(MainWindowPlayback, SpectrumDisplayIsFedWhilePlayingAndLetsGoOfTheChannel) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    kv::ui::TSpectrumDisplay* display = win.w->spectrumDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->channel(), &control->channel());
    // The player panel is off by default; shown, it holds the display.
    QAction* panel = nullptr;
    for (QAction* a : win.w->findChildren<QAction*>())
        if (a->text() == "Player panel")
            panel = a;
    ASSERT_NE(panel, nullptr);
    panel->setChecked(true);
    display->SwitchDisplay(1); // large spectrum
    EXPECT_EQ(display->activeBox(), kv::playback::TDisplayBox::Panel);
    kv::ui::TSpectrumBox* box = display->activeBoxWidget();
    ASSERT_NE(box, nullptr);

    win.focusSong("Alpha", 0);
    win.key(Qt::Key_F7);
    ASSERT_TRUE(control->player().Playing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->hasFrame(); }, 10000)) << "the display draws while playing";

    // The player goes while playing: the display lets go of the channel and
    // can still be switched; the window still closes cleanly.
    delete control;
    EXPECT_EQ(win.w->playerControl(), nullptr);
    EXPECT_EQ(display->channel(), nullptr);
    display->SwitchDisplay(8);
    display->SwitchDisplay(2);
    QTest::qWait(50);
}

TEST(MainWindowPlayback, SavingTheTagsOfThePlayingSongResumesItWhereItWas) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();
    // The song grid's own row change shows the song in the editor with
    // every box open (the album list's choice opens only the album's boxes).
    win.focusSong("Alpha", 1);
    focusRow(win.w->songGrid(), 0);
    win.key(Qt::Key_F7);
    ASSERT_TRUE(player.Playing());
    control->channel().SeekTo(400);
    const std::int64_t before = control->channel().ElapsedMs();
    ASSERT_GE(before, 400);

    // The tag editor shows the song of the focused row; a new title is saved.
    kv::ui::TTagEditor* editor = win.w->tagEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(QFileInfo(editor->currentFile()).absoluteFilePath(), QFileInfo(win.path(0)).absoluteFilePath());
    QLineEdit* title = editor->ID3Title;
    win.w->lowerTabs()->setCurrentWidget(editor);
    ASSERT_TRUE(title->isVisible());
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "Renamed");
    ASSERT_TRUE(title->isEnabled());
    editor->Bar_SaveTag->click();

    kv::tags::TKRVLTag check;
    EXPECT_EQ(check.SetFileName(win.path(0)).Title, "Renamed");
    // Playing again, the same song, from where it was (the file was opened
    // anew: the channel reads the new title).
    EXPECT_TRUE(player.Playing());
    EXPECT_FALSE(player.Suspended());
    EXPECT_EQ(player.CurrentFile(), win.path(0));
    EXPECT_EQ(control->channel().state(), kv::playback::TcbDSMixerChannel::Playing);
    EXPECT_EQ(control->channel().TagRecord().Title, "Renamed");
    EXPECT_GE(control->channel().ElapsedMs(), before);
    win.key(Qt::Key_F6);
}

TEST(MainWindowPlayback, RandomSelectPicksASongOfTheLibraryAtTheEndOfASong) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();
    control->modeAction(TPlayerInfo::ModeRandom)->trigger();
    ASSERT_EQ(player.PlayMode(), TPlayerInfo::ModeRandom);

    // The songs view shows one album; the pick comes from the whole library.
    win.focusSong("Gamma", 0);
    win.key(Qt::Key_F7);
    ASSERT_EQ(player.CurrentFile(), win.path(5));
    QStringList library;
    for (int i = 0; i < static_cast<int>(kTracks.size()); ++i)
        library << win.path(i);
    for (int round = 0; round < 5; ++round) {
        player.EndOfStream();
        ASSERT_TRUE(player.Playing()) << "round " << round;
        EXPECT_TRUE(library.contains(player.CurrentFile())) << player.CurrentFile().toStdString();
        EXPECT_EQ(player.RecentlyPlayed().value(0), player.CurrentFile());
    }
    control->modeAction(TPlayerInfo::ModeDefault)->trigger();
    win.key(Qt::Key_F6);
}

TEST(MainWindowPlayback, MovingThePlayingSongStopsIt) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();
    win.focusSong("Beta", 0);
    win.key(Qt::Key_F7);
    ASSERT_EQ(player.CurrentFile(), win.path(3));
    win.w->StopIfPlaying(win.path(4)); // another song: nothing happens
    EXPECT_TRUE(player.Playing());
    win.w->StopIfPlaying(win.path(3));
    EXPECT_FALSE(player.Playing());
    EXPECT_TRUE(control->channel().FileName().isEmpty()) << "the file is let go";
}

namespace {

using kvtest::MessageCloser;

QStringList historyFiles(TMain1& w) {
    QStringList out;
    const auto& model = w.libraryViews()->views().historyModel();
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.pathAt(r);
    return out;
}

} // namespace

TEST(MainWindowPlayback, AnUndecodableSongGivesTheCodecAdviceAndStopsThePlayer) {
    Window win;
    ASSERT_TRUE(win.ok);
    TPlayerControl* control = win.w->playerControl();
    ASSERT_NE(control, nullptr);
    TPlayerInfo& player = control->player();
    ASSERT_TRUE(kvtest::writeAll(win.path(1), QByteArray(8000, '\x5a'))); // no longer audio
    MessageCloser closer;
    win.focusSong("Alpha", 1);
    win.key(Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closer.texts.isEmpty(); }, 5000));
    // The box shows the advice with plain line breaks.
    EXPECT_EQ(closer.texts.front(), kv::playback::CodecAdviceText(QString()).remove(u'\r'));
    EXPECT_FALSE(player.Playing()) << "not \"playing\" without a decoder";
    EXPECT_EQ(control->channel().state(), kv::playback::TcbDSMixerChannel::Stopped);
    EXPECT_EQ(control->channel().Decoder(), nullptr);
    EXPECT_NE(win.w->statusText(0), "codec!");
    // A good song plays afterwards.
    win.focusSong("Alpha", 0);
    win.key(Qt::Key_F7);
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(player.CurrentFile(), win.path(0));
    win.key(Qt::Key_F6);
}

TEST(MainWindowPlayback, AMissingOrUndecodableNextSongIsSkippedWithAStatusAndNoHistoryRow) {
    struct Case {
        const char* what;
        bool missing;
        const char* status;
    };
    for (const Case c : {Case{"missing", true, "skipped a missing file: "},
                         Case{"undecodable", false, "skipped a file that cannot be played: "}}) {
        SCOPED_TRACE(c.what);
        Window win;
        ASSERT_TRUE(win.ok);
        TPlayerControl* control = win.w->playerControl();
        ASSERT_NE(control, nullptr);
        TPlayerInfo& player = control->player();
        MessageCloser closer;
        win.focusSong("Alpha", 0);
        win.key(Qt::Key_F7);
        ASSERT_EQ(player.CurrentFile(), win.path(0));
        if (c.missing)
            ASSERT_TRUE(QFile::remove(win.path(1)));
        else
            ASSERT_TRUE(kvtest::writeAll(win.path(1), QByteArray(8000, '\x5a')));
        player.EndOfStream();
        EXPECT_TRUE(player.Playing());
        EXPECT_EQ(player.CurrentFile(), win.path(2));
        EXPECT_EQ(control->channel().state(), kv::playback::TcbDSMixerChannel::Playing);
        EXPECT_TRUE(win.w->statusText(0).startsWith(QString::fromLatin1(c.status))) << win.w->statusText(0).toStdString();
        QTest::qWait(100);
        const QStringList history = historyFiles(*win.w);
        EXPECT_TRUE(history.contains(win.path(2)));
        EXPECT_FALSE(history.contains(win.path(1))) << "no history row for the skipped song";
        EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join(" | ").toStdString();
        win.key(Qt::Key_F6);
    }
}
