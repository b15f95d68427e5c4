// The work list of the focused grid in the real main window, over a library
// imported from the audio fixtures: the four grid cases, the folder-edit
// question and the album check with its three answers; the tag editor's
// Save, renumbering, file names to tags and the ReplayGain save going
// through it and moving the library rows; organising stopped by Escape
// between two songs; the folder playlist.
#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "library/MoveJournal.h"
#include "library/engine/Sqlite.h"
#include "library/views/FocusedGrid.h"
#include "library/worklist/WorkList.h"
#include "support/FixtureLibrary.h"
#include "support/TestSupport.h"
#include "tags/core/KRVLTag.h"
#include "ui/QtAppHost.h"
#include "ui/TMain1.h"
#include "ui/maintenance/TLibraryCommands.h"
#include "ui/organise/NamingCommands.h"
#include "ui/player/TPlayerControl.h"
#include "ui/organise/TFOrganize.h"
#include "ui/organise/TInput1.h"
#include "ui/organise/TFileExists1.h"
#include "ui/organise/TSelectDrive1.h"
#include "ui/organise/TRenumber1.h"
#include "ui/organise/TTemplate1.h"
#include "ui/replaygain/TReplayGain1.h"
#include "ui/replaygain/TReplayGainModel.h"
#include "ui/tageditor/TTagEditor.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/worklist/TWindowWorkList.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QRadioButton>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using kv::library::FocusedGridKind;
using kv::ui::TMain1;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The window's prompts, answered by the test and remembered.
class FakeHost : public kv::AppHost {
public:
    QStringList asked;
    QStringList messages;
    Answer yesNoCancel = Yes;
    bool yesCancel = true;
    bool yesNo = true;
    // Called from every message pump (the test may post input there).
    std::function<void()> onPump;

    void PumpMessages() override {
        if (onPump)
            onPump();
        QCoreApplication::processEvents();
    }
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString& text) override {
        asked << text;
        return yesNo;
    }
    Answer AskYesNoCancel(const QString& text) override {
        asked << text;
        return yesNoCancel;
    }
    bool AskYesCancel(const QString& text) override {
        asked << text;
        return yesCancel;
    }
};

// Every song is Jazz from 1959, its comment "ripped".
const std::vector<kvtest::LibraryTrack> kTracks = {
    {"Coltrane - Blue Train", "01 - Blue Train.mp3", "John Coltrane", "Blue Train", "Blue Train", "01", "audio/tone.mp3"},
    {"Coltrane - Blue Train", "02 - Locomotion.mp3", "John Coltrane", "Blue Train", "Locomotion", "02", "audio/tone48.mp3"},
    {"Coltrane - Blue Train", "03 - Lazy Bird.mp3", "John Coltrane", "Blue Train", "Lazy Bird", "03", "audio/tone.mp3"},
    {"Various - Jazz Mix", "01 - So What.flac", "Miles Davis", "Jazz Mix", "So What", "01", "audio/tone.flac"},
    {"Various - Jazz Mix", "02 - Moanin.ogg", "Art Blakey", "Jazz Mix", "Moanin", "02", "audio/tone.ogg"},
    {"Prince - 1999", "01 - 1999.mp3", "Prince", "1999", "1999", "01", "audio/tone.mp3"},
    {"Prince - 1999", "02 - Café Noir.mp3", "Prince", "1999", "Café Noir", "02", "audio/tone.mp3"},
};

kv::tags::TTAGRec readTags(const QString& path) {
    kv::tags::TKRVLTag tag;
    return tag.SetFileName(path);
}

class WindowWorkList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        {
            kvtest::LibraryOptions options;
            options.genre = "Jazz";
            options.year = "1959";
            options.comment = "ripped";
            options.host = &host;
            options.settings = [](kv::Settings& settings) { settings.set(kv::keys::StopPlayback, false); };
            const kvtest::FixtureLibrary built = kvtest::buildFixtureLibrary(dir.path(), kTracks, options);
            ASSERT_TRUE(built.ok) << built.error.toStdString();
            music = built.music;
            paths = built.paths;
        }
        kv::ui::MainWindowOptions o;
        o.dataFolder = dir.path();
        o.executablePath = dir.filePath(QStringLiteral("korvalune"));
        o.keychain = false;
        w = std::make_unique<TMain1>(o);
        w->resize(1200, 800);
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
        views = w->libraryViews();
        ASSERT_NE(views, nullptr);
        kv::setHost(&host); // the test answers the window's questions
    }

    void TearDown() override {
        if (w) {
            kv::setHost(&w->appHost());
            w->close();
            w.reset();
        }
        kv::setHost(nullptr);
    }

    QString path(int i) const { return paths.at(i); }

    int albumRow(const QString& album) {
        QAbstractItemModel* m = w->albumGrid()->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == u"Album")
                for (int r = 0; r < m->rowCount(); ++r)
                    if (m->index(r, c).data().toString() == album)
                        return r;
        return -1;
    }

    // The album view with `album` chosen in the album list, which has the focus.
    void chooseAlbum(const QString& album) {
        w->setCurrentView(1);
        QTableView* albums = w->albumGrid();
        const int row = albumRow(album);
        ASSERT_GE(row, 0) << album.toStdString();
        albums->setFocus();
        albums->selectionModel()->setCurrentIndex(albums->model()->index(row, 1),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        ASSERT_EQ(views->focusedKind(), FocusedGridKind::AlbumList);
    }

    void focusSongs(std::initializer_list<int> rows) {
        QTableView* songs = w->songGrid();
        songs->setFocus();
        songs->clearSelection();
        for (int r : rows)
            songs->selectionModel()->select(songs->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        ASSERT_EQ(views->focusedKind(), FocusedGridKind::SongGrid);
    }

    // The folder view on one of the music folders, its file grid filled.
    void showFolder(const QString& name) {
        w->setCurrentView(3);
        kv::ui::FolderViewUi* folder = views->folderView();
        folder->ShowFolder(music + '/' + name);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !folder->readerRunning() && folder->currentFolder() == music + '/' + name &&
                         w->fileGrid()->model()->rowCount() > 0; },
            20000));
    }

    QStringList build(bool albumCheck = false) {
        std::shared_ptr<kv::ui::TWindowWorkList> owner = w->NewWorkList();
        owner->list().BuildWorkList(albumCheck);
        const QStringList entries = owner->list().entries();
        owner->list().FinishWorkList();
        return entries;
    }

    // A song row's fields.
    QVariantList row(const QString& file, const QString& fields) {
        kv::db::Statement st(w->libraryService().libraryDatabase().handle(),
                             "SELECT " + fields + " FROM songs WHERE filename=?");
        st.bind(1, file);
        QVariantList out;
        if (st.step() == SQLITE_ROW)
            for (int c = 0; c < st.columnCount(); ++c)
                out << QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c))));
        return out;
    }

    QStringList songTitles() {
        QStringList out;
        QAbstractItemModel* m = w->songGrid()->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == u"Title")
                for (int r = 0; r < m->rowCount(); ++r)
                    out << m->index(r, c).data().toString();
        return out;
    }

    QTemporaryDir dir;
    QString music;
    QStringList paths;
    FakeHost host;
    std::unique_ptr<TMain1> w;
    kv::ui::TLibraryViewsUi* views = nullptr;
};

QString screenshotDir() {
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir + u'/';
}

} // namespace

TEST_F(WindowWorkList, EntriesFollowTheFocusedGrid) {
    // The album list: every song of the album in display order, whatever
    // the song grid has selected.
    chooseAlbum("Blue Train");
    w->songGrid()->selectionModel()->select(w->songGrid()->model()->index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->albumGrid()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(build(), QStringList({path(0), path(1), path(2)}));
    EXPECT_FALSE(kv::mainState().FBusy) << "the operation ended";
    EXPECT_FALSE(kv::mainState().FLoading);

    // Another album chosen in the list.
    chooseAlbum("Jazz Mix");
    EXPECT_EQ(build(), QStringList({path(3), path(4)}));

    // The song grid: the selected rows in the order they were selected;
    // every row when none is selected.
    chooseAlbum("Blue Train");
    focusSongs({2, 0});
    EXPECT_EQ(build(), QStringList({path(2), path(0)}));
    focusSongs({});
    EXPECT_EQ(build(), QStringList({path(0), path(1), path(2)}));
    EXPECT_TRUE(host.asked.isEmpty()) << "no question for the library grids";

    // The folder file grid without a selection: the folder question, then
    // every audio file of the folder; Cancel leaves the list empty.
    showFolder("Prince - 1999");
    QFile::copy(kvtest::fixturesDir() + "audio/tone.mp3", music + "/Prince - 1999/notes.txt");
    w->fileGrid()->setFocus();
    w->fileGrid()->clearSelection();
    QCoreApplication::processEvents();
    ASSERT_EQ(views->focusedKind(), FocusedGridKind::FolderFiles);
    host.yesCancel = true;
    EXPECT_EQ(build(), QStringList({path(5), path(6)}));
    EXPECT_EQ(host.asked, QStringList({"Change all files in this directory! Continue?"}));
    host.yesCancel = false;
    EXPECT_TRUE(build().isEmpty());
    // With rows selected: exactly those, no question.
    host.asked.clear();
    w->fileGrid()->selectionModel()->select(w->fileGrid()->model()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(build(), QStringList({path(6)}));
    EXPECT_TRUE(host.asked.isEmpty());
    // The folder tree: the file grid with no selection.
    views->folderView()->tree()->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(views->focusedKind(), FocusedGridKind::FolderTree);
    host.yesCancel = true;
    EXPECT_EQ(build(), QStringList({path(5), path(6)}));
}

TEST_F(WindowWorkList, ShowWorkItemSelectsTheSongRowAndFinishRestoresTheFirstEntry) {
    chooseAlbum("Blue Train");
    focusSongs({2, 1});
    std::shared_ptr<kv::ui::TWindowWorkList> owner = w->NewWorkList();
    kv::library::TWorkList& work = owner->list();
    work.BuildWorkList(false);
    ASSERT_EQ(work.entries(), QStringList({path(2), path(1)}));
    EXPECT_TRUE(kv::mainState().FBusy) << "the wait cursor runs while the list is processed";
    work.ShowWorkItem(1, kv::library::ReleasePlaying);
    EXPECT_EQ(w->songGrid()->currentIndex().row(), 1) << "the entry's row is focused";
    EXPECT_TRUE(w->songGrid()->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(w->statusText(0), "Processing: " + path(1));
    EXPECT_EQ(work.neighbourPath(), path(2)) << "the row after the one shown";
    EXPECT_EQ(work.currentTag().Record().Title, "Locomotion");
    work.FinishWorkList();
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_EQ(w->songGrid()->currentIndex().row(), 2) << "the first entry of the list again";
    const QModelIndexList selected = w->songGrid()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1) << "fewer entries than rows: only the focused row stays selected";
    EXPECT_EQ(selected.front().row(), 2);
    EXPECT_EQ(w->tagEditor()->currentFile(), path(2)) << "the editor shows the current song again";
}

TEST_F(WindowWorkList, SaveFromTheAlbumListWritesEverySongAndMovesTheRows) {
    chooseAlbum("Blue Train");
    kv::ui::TTagEditor* editor = w->tagEditor();
    ASSERT_EQ(editor->currentFile().isEmpty(), false);
    editor->ID3Album->setFocus();
    QTest::keyClicks(editor->ID3Album, " (Remaster)");
    ASSERT_TRUE(editor->isChanged(editor->ID3Album));
    editor->Bar_SaveTagClick();
    for (int i = 0; i < 3; ++i) {
        const kv::tags::TTAGRec rec = readTags(path(i));
        EXPECT_EQ(rec.Album, "Blue Train (Remaster)") << i;
        EXPECT_EQ(rec.Title, QString::fromUtf8(kTracks[i].title)) << "titles stay per file";
        EXPECT_EQ(rec.Tracks, "03") << "the tracks autofill counts the work list";
        EXPECT_EQ(row(path(i), "album, tracks").value(0).toString(), "Blue Train (Remaster)") << i;
    }
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_TRUE(host.asked.isEmpty()) << "one album, one artist: no album question";
    // The grids show the album under its new title, the first song focused.
    EXPECT_GE(albumRow("Blue Train (Remaster)"), 0);
    EXPECT_LT(albumRow("Blue Train"), 0) << "the old album row is gone";
    EXPECT_EQ(songTitles(), QStringList({"Blue Train", "Locomotion", "Lazy Bird"}));
    EXPECT_EQ(w->songGrid()->currentIndex().row(), 0);
    EXPECT_EQ(editor->ID3Album->text(), "Blue Train (Remaster)");
}

// The album check on an album of two artists with the compilation button
// up: Yes switches the album-artist mode for the batch, No saves as a
// normal album, Cancel writes nothing.
class AlbumCheck : public WindowWorkList {
protected:
    void saveYearWith(kv::AppHost::Answer answer) {
        chooseAlbum("Jazz Mix");
        focusSongs({});
        kv::ui::TTagEditor* editor = w->tagEditor();
        ASSERT_FALSE(editor->Bar_SaveAlbumArtist->isChecked());
        editor->ID3Year->setFocus();
        editor->ID3Year->selectAll();
        QTest::keyClicks(editor->ID3Year, "1960");
        host.asked.clear();
        host.yesNoCancel = answer;
        editor->Bar_SaveTagClick();
        EXPECT_EQ(host.asked,
                  QStringList({"This album contains multiple artists!\r\nDo you want to mark it as a VA album?"}));
        for (int i : {3, 4})
            EXPECT_EQ(readTags(path(i)).Artist, QString::fromUtf8(kTracks[i].artist)) << "each file keeps its artist";
        EXPECT_FALSE(kv::mainState().FBusy);
    }
};

TEST_F(AlbumCheck, YesMarksTheAlbumAsVariousArtists) {
    saveYearWith(kv::AppHost::Yes);
    for (int i : {3, 4}) {
        EXPECT_EQ(readTags(path(i)).Year, "1960") << i;
        EXPECT_EQ(readTags(path(i)).AlbumArtist, "Various Artists") << i;
    }
    EXPECT_TRUE(w->tagEditor()->Bar_SaveAlbumArtist->isChecked());
    // Both songs stay one album, under the album artist.
    chooseAlbum("Jazz Mix");
    EXPECT_EQ(songTitles(), QStringList({"So What", "Moanin"}));
}

TEST_F(AlbumCheck, NoSavesANormalAlbum) {
    saveYearWith(kv::AppHost::No);
    for (int i : {3, 4}) {
        EXPECT_EQ(readTags(path(i)).Year, "1960") << i;
        EXPECT_EQ(readTags(path(i)).AlbumArtist, "") << i;
    }
    EXPECT_FALSE(w->tagEditor()->Bar_SaveAlbumArtist->isChecked());
}

TEST_F(AlbumCheck, CancelWritesNothing) {
    saveYearWith(kv::AppHost::Cancel);
    for (int i : {3, 4}) {
        EXPECT_EQ(readTags(path(i)).Year, "1959") << i;
        EXPECT_EQ(row(path(i), "year").value(0).toString(), "1959") << i;
    }
}

TEST_F(WindowWorkList, SongsOfTwoAlbumsAskNothing) {
    w->setCurrentView(2);
    ASSERT_TRUE(views->views().ApplyFilter(QStringLiteral("genre=\"jazz\"")));
    QTableView* songs = w->databaseSongGrid();
    ASSERT_EQ(songs->model()->rowCount(), 7);
    songs->setFocus();
    songs->clearSelection();
    QCoreApplication::processEvents();
    host.asked.clear();
    EXPECT_EQ(build(true).size(), 7);
    EXPECT_TRUE(host.asked.isEmpty()) << "another album ends the check without a question";
}

TEST_F(WindowWorkList, ReplayGainSaveMovesTheGainIntoTheLibraryRows) {
    chooseAlbum("Blue Train");
    focusSongs({0, 1});
    w->ExecReplayGainForm = [](QDialog* dialog) {
        auto* form = static_cast<kv::ui::TReplayGain1*>(dialog);
        auto& rows = form->model()->rows();
        EXPECT_EQ(rows.size(), 2u);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].TrackGain = -512 + static_cast<int>(i) * 100;
            rows[i].TrackPeak = "0.812500";
        }
        return int(QDialog::Accepted);
    };
    w->BAR_CalculateVolumeClick();
    for (int i : {0, 1}) {
        const kv::tags::TTAGRec rec = readTags(path(i));
        EXPECT_EQ(rec.TrackGain, -512 + i * 100) << i;
        EXPECT_EQ(rec.Title, QString::fromUtf8(kTracks[i].title)) << "other fields stay";
        EXPECT_EQ(rec.Comment, "ripped");
        EXPECT_EQ(row(path(i), "volume").value(0).toInt(), -512 + i * 100) << "the library row follows the file";
    }
    EXPECT_NE(readTags(path(2)).TrackGain, -512) << "not in the work list";
    EXPECT_FALSE(kv::mainState().FBusy);
    // Cancel writes nothing.
    w->ExecReplayGainForm = [](QDialog* dialog) {
        static_cast<kv::ui::TReplayGain1*>(dialog)->model()->rows()[0].TrackGain = 300;
        return int(QDialog::Rejected);
    };
    focusSongs({0});
    w->BAR_CalculateVolumeClick();
    EXPECT_EQ(readTags(path(0)).TrackGain, -512);
}

TEST_F(WindowWorkList, RenumberAndFileNamesToTagsUpdateTheRows) {
    chooseAlbum("Blue Train");
    focusSongs({});
    kv::ui::TNamingCommands* naming = w->namingCommands();
    ASSERT_NE(naming, nullptr);
    naming->execDialog = [](QWidget* dialog) {
        auto* d = static_cast<kv::ui::TRenumber1*>(dialog);
        d->startBox()->setCurrentIndex(4); // "05"
        d->titleBox()->setChecked(true);
        d->templateEdit()->setText("Part COUNT(1,2)");
        return int(QDialog::Accepted);
    };
    naming->RenumberSongs();
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_FALSE(w->tagEditor()->Bar_RenumberSongs->isChecked()) << "the renumber button is up again";
    for (int i = 0; i < 3; ++i) {
        const QString track = QString::asprintf("%02d", 5 + i);
        const QString title = QString::asprintf("Part %02d", 1 + i);
        EXPECT_EQ(readTags(path(i)).Track, track) << i;
        EXPECT_EQ(readTags(path(i)).Title, title) << i;
        EXPECT_EQ(row(path(i), "track, title"), QVariantList({track, title})) << i;
    }

    // File names to tags: "01 - Blue Train" by TRACK - TITLE.
    focusSongs({0, 2});
    naming->execDialog = [](QWidget* dialog) {
        static_cast<kv::ui::TTemplate1*>(dialog)->setTemplateText("TRACK - TITLE");
        return int(QDialog::Accepted);
    };
    naming->GetTagFromFilename();
    EXPECT_FALSE(kv::mainState().FBusy);
    EXPECT_EQ(readTags(path(0)).Title, "Blue Train");
    EXPECT_EQ(readTags(path(2)).Title, "Lazy Bird");
    EXPECT_EQ(readTags(path(1)).Title, "Part 02") << "not selected";
    EXPECT_EQ(row(path(0), "track, title, artist"), QVariantList({"01", "Blue Train", "John Coltrane"}));
    EXPECT_EQ(row(path(2), "track, title"), QVariantList({"03", "Lazy Bird"}));
    EXPECT_EQ(readTags(path(2)).Comment, "ripped") << "fields the template does not name stay";
}

TEST_F(WindowWorkList, EscapeStopsOrganisingBetweenSongsAndLeavesEachSongWhole) {
    const QString base = dir.filePath("organised");
    QDir().mkpath(base);
    kv::ui::TFOrganize::rememberPath(base);
    chooseAlbum("Blue Train");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // The preview is confirmed as soon as it shows.
    bool previewSeen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<kv::ui::TFOrganize*>(QApplication::activeModalWidget());
        if (!preview)
            return;
        poll.stop();
        previewSeen = true;
        EXPECT_TRUE(preview->organizeButton()->isEnabled());
        preview->organizeButton()->click();
    });
    poll.start();
    // Escape is pressed while the second song is being organised.
    bool pressed = false;
    host.onPump = [&] {
        if (!pressed && w->statusText(0) == "Processing: " + path(1) && kv::mainState().FBusy) {
            pressed = true;
            // The key goes to the main window, which gets the focus back
            // from the preview first.
            w->activateWindow();
            QApplication::setActiveWindow(w.get());
            QTest::keyClick(w->songGrid(), Qt::Key_Escape);
        }
    };
    host.yesNo = true; // "Do you want to stop processing files?"
    w->organizeAction()->trigger();
    host.onPump = {};
    poll.stop();
    EXPECT_TRUE(previewSeen);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(host.asked.contains("Do you want to stop processing files?"));
    EXPECT_FALSE(kv::mainState().FBusy);

    // Two songs moved with their rows, the third left where it was with its row.
    const QString target = base + "/J/John Coltrane/Blue Train/";
    int moved = 0;
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromUtf8(kTracks[i].track) + " - " + QString::fromUtf8(kTracks[i].title) + ".mp3";
        const bool atNew = QFileInfo::exists(target + name);
        const bool atOld = QFileInfo::exists(path(i));
        EXPECT_NE(atNew, atOld) << "the file is in exactly one place: " << i;
        EXPECT_EQ(!row(atNew ? target + name : path(i), "title").isEmpty(), true) << "its row follows it: " << i;
        EXPECT_TRUE(row(atNew ? path(i) : target + name, "title").isEmpty()) << i;
        moved += atNew;
    }
    EXPECT_EQ(moved, 2);
    kv::db::Statement journal(w->libraryService().libraryDatabase().handle(),
                              QStringLiteral("SELECT count(*) FROM ") + kv::library::MoveJournal::TableName);
    ASSERT_EQ(journal.step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(journal.get(), 0), 0) << "no move is left half done";

    // "Open view with last organize folder".
    QAction* open = w->lastOrganizeFolderAction();
    ASSERT_TRUE(open->isVisible());
    EXPECT_EQ(QDir::cleanPath(w->lastOrganizeFolder()), QDir::cleanPath(target));
    open->trigger();
    EXPECT_EQ(w->currentView(), 3);
    EXPECT_EQ(views->folderView()->currentFolder(), QDir::cleanPath(target));
    QTest::qWait(50);
    w->grab().save(screenshotDir() + "worklist-last-organize-folder.png");
}

TEST_F(WindowWorkList, CreatePlaylistWritesTheFolderInGridOrder) {
    // The folder view: one album in the folder, so "playlist.m3u" with its
    // audio files in the grid's order, UTF-8 with CR LF.
    showFolder("Prince - 1999");
    QTableView* files = w->fileGrid();
    files->sortByColumn(0, Qt::DescendingOrder);
    QCoreApplication::processEvents();
    QStringList shown;
    for (int r = 0; r < files->model()->rowCount(); ++r)
        shown << files->model()->index(r, 0).data().toString();
    w->createPlaylistAction()->trigger();
    const QString m3u = music + "/Prince - 1999/playlist.m3u";
    ASSERT_TRUE(QFileInfo::exists(m3u));
    const QByteArray text = kvtest::readAll(m3u);
    EXPECT_EQ(QString::fromUtf8(text), shown.join("\r\n") + "\r\n");
    EXPECT_TRUE(text.contains("02 - Caf\xc3\xa9 Noir.mp3")) << "names are written as UTF-8";

    // The album view: the album is the folder's only one (organised), so
    // again "playlist.m3u", in the song grid's order.
    chooseAlbum("Jazz Mix");
    w->createPlaylistAction()->trigger();
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("|").toStdString();
    const QString albumList = music + "/Various - Jazz Mix/playlist.m3u";
    ASSERT_TRUE(QFileInfo::exists(albumList));
    EXPECT_EQ(kvtest::readAll(albumList), QByteArray("01 - So What.flac\r\n02 - Moanin.ogg\r\n"));
}

// Deleting songs goes through the window's work list: a playing song in the
// list stops, and the song grid shows the neighbour of the songs that left.
TEST_F(WindowWorkList, DeletingThePlayingSongStopsItAndFocusesItsNeighbour) {
    kv::ui::TPlayerControl* control = w->playerControl();
    if (!control)
        GTEST_SKIP() << "no sound output";
    chooseAlbum("Blue Train");
    focusSongs({1});
    w->songGrid()->selectionModel()->setCurrentIndex(w->songGrid()->model()->index(1, 0),
                                                     QItemSelectionModel::NoUpdate);
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QTest::keyClick(w->songGrid(), Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->player().Playing(); }, 10000));
    ASSERT_EQ(control->player().CurrentFile(), path(1));

    host.yesNoCancel = kv::AppHost::Yes; // leave the file on disk
    focusSongs({1});
    w->libraryCommands()->Delete();
    EXPECT_FALSE(control->player().Playing()) << "a song in a delete list stops";
    EXPECT_TRUE(row(path(1), "title").isEmpty()) << "its row is gone";
    EXPECT_TRUE(QFileInfo::exists(path(1)));
    EXPECT_EQ(songTitles(), QStringList({"Blue Train", "Lazy Bird"}));
    ASSERT_TRUE(w->songGrid()->currentIndex().isValid());
    EXPECT_EQ(w->songGrid()->currentIndex().row(), 1) << "the row after the deleted one";
    EXPECT_FALSE(kv::mainState().FBusy);
}

// Copying takes the work list of the song grid, copies each song under its
// own name and changes nothing in the library; Escape stops it between songs.
TEST_F(WindowWorkList, CopyTakesTheSelectionAndStopsOnEscape) {
    const QString target = dir.filePath("copies");
    QDir().mkpath(target);
    chooseAlbum("Blue Train");
    focusSongs({2, 0, 1});
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* pick = qobject_cast<kv::ui::TSelectDrive1*>(QApplication::activeModalWidget());
        if (!pick)
            return;
        poll.stop();
        pick->setFolder(target);
        pick->accept();
    });
    poll.start();
    // Escape while the second song is made current.
    host.onPump = [&] {
        if (w->statusText(0) == "Processing: " + path(0) && kv::mainState().FBusy && !kv::mainState().FStopRequested &&
            host.asked.isEmpty()) {
            w->activateWindow();
            QApplication::setActiveWindow(w.get());
            QTest::keyClick(w->songGrid(), Qt::Key_Escape);
        }
    };
    w->copyAction()->trigger();
    host.onPump = {};
    poll.stop();
    EXPECT_EQ(host.asked, QStringList({"Do you want to stop processing files?"}));
    EXPECT_TRUE(QFileInfo::exists(target + "/03 - Lazy Bird.mp3")) << "the first song of the selection";
    EXPECT_TRUE(QFileInfo::exists(target + "/01 - Blue Train.mp3")) << "the song during which Escape came";
    EXPECT_FALSE(QFileInfo::exists(target + "/02 - Locomotion.mp3")) << "stopped before the third";
    EXPECT_TRUE(row(target + "/03 - Lazy Bird.mp3", "title").isEmpty()) << "the library is not changed";
    EXPECT_TRUE(QFileInfo::exists(path(2)));
    EXPECT_FALSE(kv::mainState().FBusy);
}

// "Delete album from library" in the album lists' popup menu: the album under
// the pointer becomes current and every one of its songs leaves the library
// through the delete command's question and work list, whatever the song
// grid had selected; the album row goes with its last song.
TEST_F(WindowWorkList, DeleteAlbumFromThePopupMenuTakesEverySongOfTheAlbum) {
    const QString question =
        "This will delete the selected songs from the library!\r\n\r\nDo you want to leave the songs on your Harddisk?";
    for (QTableView* grid : {w->albumGrid(), w->albumListGrid()}) {
        EXPECT_EQ(grid->contextMenuPolicy(), Qt::ActionsContextMenu) << grid->objectName().toStdString();
        QStringList texts;
        for (QAction* a : grid->actions())
            texts << a->text();
        EXPECT_TRUE(texts.contains("Delete album from library")) << texts.join("|").toStdString();
    }
    QAction* deleteAlbum = w->libraryCommands()->deleteAlbumAction();

    // How the menu looks over the album list.
    chooseAlbum("Blue Train");
    {
        QMenu menu;
        menu.addActions(w->albumGrid()->actions());
        menu.popup(w->albumGrid()->viewport()->mapToGlobal(QPoint(40, 30)));
        QTest::qWait(50);
        const QString shots = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
        QDir().mkpath(shots);
        menu.grab().save(shots + "/album-popup-menu.png");
        menu.close();
    }

    // Cancel changes nothing.
    focusSongs({0});
    host.yesNoCancel = kv::AppHost::Cancel;
    deleteAlbum->trigger();
    EXPECT_EQ(host.asked, QStringList{question});
    EXPECT_EQ(row(path(0), "title"), QVariantList{"Blue Train"});
    EXPECT_GE(albumRow("Blue Train"), 0);
    EXPECT_FALSE(kv::mainState().FBusy);

    // A right click on another album's row, then the menu entry: that album
    // goes, although one song of the first album was selected.
    host.asked.clear();
    host.yesNoCancel = kv::AppHost::Yes; // the files stay on disk
    focusSongs({1});
    QTableView* albums = w->albumGrid();
    const int jazz = albumRow("Jazz Mix");
    ASSERT_GE(jazz, 0);
    const QPoint at = albums->visualRect(albums->model()->index(jazz, 1)).center();
    bool menuSeen = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuSeen = true;
        menu->setActiveAction(deleteAlbum);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QTest::mouseClick(albums->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(albums->currentIndex().row(), jazz) << "the right click makes the album current";
    // The menu request that follows the click (not made by the offscreen
    // platform itself).
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, albums->viewport()->mapToGlobal(at));
    QApplication::sendEvent(albums->viewport(), &request);
    QCoreApplication::processEvents();
    EXPECT_TRUE(menuSeen);
    EXPECT_EQ(host.asked, QStringList{question});
    EXPECT_TRUE(row(path(3), "title").isEmpty());
    EXPECT_TRUE(row(path(4), "title").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path(3)) && QFileInfo::exists(path(4))) << "Yes leaves the files";
    EXPECT_EQ(albumRow("Jazz Mix"), -1) << "the album row went with its last song";
    EXPECT_EQ(row(path(1), "title"), QVariantList{"Locomotion"}) << "the selected song of the other album stays";
    EXPECT_EQ(row(path(5), "title"), QVariantList{"1999"});
    EXPECT_GE(albumRow("Blue Train"), 0);
    EXPECT_FALSE(kv::mainState().FBusy);

    // The database view's album list works the same way.
    host.asked.clear();
    w->setCurrentView(2);
    QTableView* list = w->albumListGrid();
    QAbstractItemModel* m = list->model();
    int prince = -1;
    for (int c = 0; c < m->columnCount() && prince < 0; ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == u"Album")
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, c).data().toString() == u"1999")
                    prince = r;
    ASSERT_GE(prince, 0);
    list->setFocus();
    list->selectionModel()->setCurrentIndex(m->index(prince, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
    w->databaseSongGrid()->setFocus(); // the entry focuses the album list itself
    QCoreApplication::processEvents();
    deleteAlbum->trigger();
    EXPECT_EQ(host.asked, QStringList{question});
    EXPECT_TRUE(row(path(5), "title").isEmpty());
    EXPECT_TRUE(row(path(6), "title").isEmpty());
    EXPECT_EQ(row(path(0), "title"), QVariantList{"Blue Train"});
    EXPECT_FALSE(kv::mainState().FBusy);
}

// Copying the playing song lets the player go of it while the file is read
// and goes on playing it afterwards.
TEST_F(WindowWorkList, CopyingThePlayingSongReleasesItAndPlaysOn) {
    kv::ui::TPlayerControl* control = w->playerControl();
    if (!control)
        GTEST_SKIP() << "no sound output";
    const QString target = dir.filePath("copies");
    QDir().mkpath(target);
    chooseAlbum("Blue Train");
    focusSongs({1});
    w->songGrid()->selectionModel()->setCurrentIndex(w->songGrid()->model()->index(1, 0),
                                                     QItemSelectionModel::NoUpdate);
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QTest::keyClick(w->songGrid(), Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->player().Playing(); }, 10000));
    ASSERT_EQ(control->player().CurrentFile(), path(1));

    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* pick = qobject_cast<kv::ui::TSelectDrive1*>(QApplication::activeModalWidget());
        if (!pick)
            return;
        poll.stop();
        pick->setFolder(target);
        pick->accept();
    });
    poll.start();
    // Whether the player held the song while its copy was being written.
    bool releasedDuringCopy = false;
    host.onPump = [&] {
        if (QFileInfo::exists(target + "/02 - Locomotion.mp3.part") || w->statusText(0) == "Processing: " + path(1))
            releasedDuringCopy = releasedDuringCopy || control->player().Suspended();
    };
    focusSongs({1});
    w->copyAction()->trigger();
    host.onPump = {};
    poll.stop();

    EXPECT_TRUE(releasedDuringCopy) << "the song is let go while it is copied";
    EXPECT_EQ(kvtest::readAll(target + "/02 - Locomotion.mp3"), kvtest::readAll(path(1)));
    EXPECT_TRUE(control->player().Playing()) << "and plays on afterwards";
    EXPECT_FALSE(control->player().Suspended());
    EXPECT_EQ(control->player().CurrentFile(), path(1));
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("|").toStdString();
    EXPECT_FALSE(kv::mainState().FBusy);
}

// "File rename" in the image list onto the name of another image asks
// through the collision dialog "File already exists!": Cancel leaves both
// files, Overwrite puts the renamed image in the other's place.
TEST_F(WindowWorkList, FileRenameOntoAnExistingImageAsksThroughTheCollisionDialog) {
    const QString folder = music + "/Coltrane - Blue Train/";
    const auto picture = [](const QString& path, QColor colour, int side) {
        QImage img(side, side, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(path, "JPEG");
    };
    ASSERT_TRUE(picture(folder + "cover.jpg", Qt::blue, 90));
    ASSERT_TRUE(picture(folder + "Blue Train - front.jpg", Qt::red, 30));
    const QByteArray cover = kvtest::readAll(folder + "cover.jpg");
    const QByteArray front = kvtest::readAll(folder + "Blue Train - front.jpg");
    chooseAlbum("Blue Train");
    auto* art = w->findChild<QTableView*>("ArtGrid");
    ASSERT_NE(art, nullptr);
    auto* images = qobject_cast<QStandardItemModel*>(art->model());
    ASSERT_NE(images, nullptr);
    images->appendRow(new QStandardItem(folder + "cover.jpg"));
    art->setCurrentIndex(images->index(images->rowCount() - 1, 0));

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "Overwrite" : "Cancel");
        QStringList dialogs;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* name = qobject_cast<kv::ui::TInput1*>(modal)) {
                dialogs << "name";
                name->edit()->setText("Blue Train - front.jpg");
                name->accept();
            } else if (auto* exists = qobject_cast<kv::ui::TFileExists1*>(modal)) {
                dialogs << exists->windowTitle();
                if (overwrite) {
                    exists->overwriteButton()->setChecked(true);
                    exists->accept();
                } else {
                    exists->reject();
                }
            }
        });
        poll.start();
        w->namingCommands()->fileRenameAction()->trigger();
        poll.stop();
        EXPECT_EQ(dialogs, QStringList({"name", "File already exists!"}));
        if (overwrite) {
            EXPECT_FALSE(QFileInfo::exists(folder + "cover.jpg"));
            EXPECT_EQ(kvtest::readAll(folder + "Blue Train - front.jpg"), cover);
        } else {
            EXPECT_EQ(kvtest::readAll(folder + "cover.jpg"), cover);
            EXPECT_EQ(kvtest::readAll(folder + "Blue Train - front.jpg"), front);
        }
    }
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("|").toStdString();
}

// Choosing an album lists its images on the "Album art" tab in cover order
// with their sizes, its companion files on the "Files" tab, and shows the
// first image; a file rename in the list is followed by a new listing.
TEST_F(WindowWorkList, ImagePanelListsTheAlbumsImagesAndCompanionsAndFollowsARename) {
    const QString folder = music + "/Coltrane - Blue Train/";
    const auto picture = [](const QString& path, QColor colour, QSize size, const char* format) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(path, format);
    };
    ASSERT_TRUE(picture(folder + "Blue Train - back.jpg", Qt::darkGreen, {40, 30}, "JPEG"));
    ASSERT_TRUE(picture(folder + "Blue Train - front.png", Qt::darkRed, {64, 64}, "PNG"));
    ASSERT_TRUE(picture(folder + "folder.jpg", Qt::darkBlue, {50, 50}, "JPEG"));
    ASSERT_TRUE(kvtest::writeAll(folder + "Blue Train.cue", "FILE \"01 - Blue Train.mp3\" MP3\n"));
    ASSERT_TRUE(kvtest::writeAll(folder + "rip.log", "not a companion"));

    chooseAlbum("Blue Train");
    auto* art = w->findChild<QTableView*>("ArtGrid");
    auto* files = w->findChild<QTableView*>("FilesGrid");
    auto* shown = w->findChild<QLabel*>("AlbumArtPicture");
    ASSERT_TRUE(art && files && shown);
    const auto column = [](QTableView* grid, int c) {
        QStringList out;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            out << grid->model()->index(r, c).data().toString();
        return out;
    };
    // The songs' folder holds this album only, so every image counts.
    EXPECT_EQ(column(art, 0), QStringList({"folder.jpg", "Blue Train - front.png", "Blue Train - back.jpg"}));
    EXPECT_EQ(column(art, 2), QStringList({"50 x 50", "64 x 64", "40 x 30"}));
    EXPECT_EQ(art->model()->index(1, 0).data(Qt::UserRole).toString(), folder + "Blue Train - front.png");
    EXPECT_EQ(column(files, 0), QStringList({"Blue Train.cue"}));
    // The shown picture's colour (JPEG moves it by a step or two).
    const auto shownIs = [shown](QColor expected) {
        const QColor c = shown->pixmap().toImage().pixelColor(10, 10);
        return std::abs(c.red() - expected.red()) < 8 && std::abs(c.green() - expected.green()) < 8 &&
               std::abs(c.blue() - expected.blue()) < 8;
    };
    ASSERT_FALSE(shown->pixmap().isNull());
    EXPECT_TRUE(shownIs(Qt::darkBlue)) << "the folder image is shown";

    // A click on another image shows it.
    art->setCurrentIndex(art->model()->index(1, 0));
    EXPECT_TRUE(shownIs(Qt::darkRed));
    if (auto* tabs = w->findChild<QTabWidget*>("LowerTabs"))
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == u"Album art")
                tabs->setCurrentIndex(i);
    w->grab().save(screenshotDir() + "worklist-image-panel.png");

    // "File rename" of the back cover: the list is read again.
    art->setCurrentIndex(art->model()->index(2, 0));
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* name = qobject_cast<kv::ui::TInput1*>(QApplication::activeModalWidget())) {
            name->edit()->setText("Blue Train - inlay.jpg");
            name->accept();
        }
    });
    poll.start();
    w->namingCommands()->fileRenameAction()->trigger();
    poll.stop();
    EXPECT_TRUE(QFileInfo::exists(folder + "Blue Train - inlay.jpg"));
    EXPECT_FALSE(QFileInfo::exists(folder + "Blue Train - back.jpg"));
    EXPECT_EQ(column(art, 0), QStringList({"folder.jpg", "Blue Train - front.png", "Blue Train - inlay.jpg"}));

    // An album without images of its own shows none of the other album's.
    chooseAlbum("Jazz Mix");
    EXPECT_EQ(art->model()->rowCount(), 0);
    EXPECT_EQ(files->model()->rowCount(), 0);
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join("|").toStdString();
}
