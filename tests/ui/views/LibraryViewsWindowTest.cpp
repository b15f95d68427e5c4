// The three library views in the real main window, over a library imported
// from the audio fixtures: album list and songs, the letter bar, the
// database view's filters, the folder view with its background reader, the
// quick search, the sort menus, the focused grid and screenshots of each
// view (build/debug/screenshots).
#include "app/AppContext.h"
#include "app/Settings.h"
#include "platform/NativePath.h"
#include <QHeaderView>
#include "library/views/FocusedGrid.h"
#include "support/FixtureLibrary.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "ui/TMain1.h"
#include "ui/views/FilterBuilder.h"
#include "ui/views/FolderViewUi.h"
#include "ui/views/LetterBar.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBox>
#include <QToolButton>
#include <QTreeView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using kv::ui::TMain1;

// Places PrintTo in the namespace QString lives in (the global one unless Qt is built inside a
// namespace), so GoogleTest finds it by argument-dependent lookup and prints a failing QString
// comparison as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Two albums of two songs and one of one; every song from 1959.
const std::vector<kvtest::LibraryTrack> kTracks = {
    {"Coltrane - Blue Train", "01 Blue Train.mp3", "John Coltrane", "Blue Train", "Blue Train", "01", "audio/tone.mp3", "Jazz"},
    {"Coltrane - Blue Train", "02 Locomotion.mp3", "John Coltrane", "Blue Train", "Locomotion", "02", "audio/tone48.mp3", "Jazz"},
    {"Davis - Kind of Blue", "01 So What.flac", "Miles Davis", "Kind of Blue", "So What", "01", "audio/tone.flac", "Jazz"},
    {"Davis - Kind of Blue", "02 Freddie Freeloader.ogg", "Miles Davis", "Kind of Blue", "Freddie Freeloader", "02", "audio/tone.ogg", "Jazz"},
    {"Prince - 1999", "01 1999.mp3", "Prince", "1999", "1999", "01", "audio/tone.mp3", "Funk"},
};

// The library the window opens (the data folder's "korvalune.edb").
bool buildLibrary(const QTemporaryDir& dir, QString* musicFolder) {
    // The same year is given to every track, which is why every song carries 1959.
    kvtest::LibraryOptions options;
    options.year = "1959";
    // Builds the album folders and the library file under the temporary folder; built.music is the
    // root that holds the album folders.
    const kvtest::FixtureLibrary built = kvtest::buildFixtureLibrary(dir.path(), kTracks, options);
    *musicFolder = built.music;
    // EXPECT rather than ASSERT because ASSERT_* can only be used in functions returning void;
    // callers ASSERT on the returned flag instead.
    EXPECT_TRUE(built.ok) << built.error.toStdString();
    return built.ok;
}

// Points the window at the temporary folder, so it opens the library and any settings file the
// test wrote there before constructing the window.
kv::ui::MainWindowOptions optionsFor(const QTemporaryDir& dir) {
    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    o.executablePath = dir.filePath(QStringLiteral("korvalune"));
    o.keychain = false;
    return o;
}

QString screenshotDir() {
    // The plain concatenation needs binDir() to end with a separator; cleanPath then folds the
    // "..", so a bin folder under build/debug gives build/debug/screenshots.
    const QString dir = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    // The trailing slash lets callers append a bare file name.
    return dir + u'/';
}

// Lets pending layout and paint events run, then saves the window.
void shot(QWidget& w, const QString& file) {
    QTest::qWait(50);
    // grab() renders the whole window into a pixmap; save() picks the image format from the ".png"
    // suffix.
    w.grab().save(file);
}

// Returns the display text of every row, top to bottom, in the column whose header equals caption;
// with no matching header c stays -1 and the list is empty, and with several matches the last one
// wins.
QStringList column(QTableView* grid, const QString& caption) {
    QStringList out;
    QAbstractItemModel* m = grid->model();
    int c = -1;
    for (int i = 0; i < m->columnCount(); ++i)
        if (m->headerData(i, Qt::Horizontal).toString() == caption)
            c = i;
    for (int r = 0; r < m->rowCount() && c >= 0; ++r)
        out << m->index(r, c).data().toString();
    return out;
}

// Selects the rows one by one in the given order, so {1, 0} leaves the selection model with row 1
// before row 0, which is what FocusedGrid later reports as selection order.
void selectRows(QTableView* grid, std::initializer_list<int> rows) {
    grid->clearSelection();
    for (int r : rows)
        grid->selectionModel()->select(grid->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST(LibraryViewsWindow, ThreeViewsOverALibraryFromFixtures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString music;
    ASSERT_TRUE(buildLibrary(dir, &music));

    auto w = std::make_unique<TMain1>(optionsFor(dir));
    w->resize(1200, 800);
    w->show();
    // Waits up to 20 s for the deferred start to finish and for no modal dialog to be open; before
    // that the grids may still be empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
    kv::ui::TLibraryViewsUi* views = w->libraryViews();
    ASSERT_NE(views, nullptr);

    // ---- album view
    w->setCurrentView(1);
    // View 1 is the album view; the test later uses 2 for the database view and 3 for the folder
    // view.
    QTableView* albums = w->albumGrid();
    QTableView* songs = w->songGrid();
    EXPECT_EQ(albums->model()->rowCount(), 3);
    ASSERT_GT(songs->model()->rowCount(), 0);
    // Status panel 1 holds the album count, panel 2 the song count and panel 3 the selection
    // count.
    EXPECT_EQ(w->statusText(1), "albums: 3");
    // Choosing an album loads its songs.
    const int kind = column(albums, "Album").indexOf("Kind of Blue");
    // indexOf gives -1 when no row holds the album.
    ASSERT_GE(kind, 0);
    albums->setFocus();
    // Making the row current with ClearAndSelect | Rows is what triggers loading that album's
    // songs into the song grid.
    albums->selectionModel()->setCurrentIndex(albums->model()->index(kind, 1),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(column(songs, "Title"), QStringList({"So What", "Freddie Freeloader"}));
    EXPECT_EQ(w->statusText(2), "songs: 2");
    EXPECT_EQ(w->statusText(3), "selected: 2") << "every song counts while the album list has the focus";
    // The fixture tones are short, so the pattern demands zero minutes and one to nine seconds,
    // e.g. "0:03".
    EXPECT_TRUE(QRegularExpression("^0:0[1-9]$").match(column(songs, "Duration").value(0)).hasMatch())
        << "durations show as minutes and seconds: " << column(songs, "Duration").value(0).toStdString();
    shot(*w, screenshotDir() + "views-album-view.png");

    // The letter bar filters the album list.
    kv::ui::LetterBar* bar = views->letterBar();
    // "#" keeps albums whose name does not start with a letter; only "1999" starts with a digit,
    // and the song grid follows the one album left.
    bar->button("#")->click();
    EXPECT_EQ(column(albums, "Album"), QStringList({"1999"}));
    EXPECT_EQ(column(songs, "Title"), QStringList({"1999"}));
    shot(*w, screenshotDir() + "views-letter-bar.png");
    bar->button("All")->click();
    EXPECT_EQ(albums->model()->rowCount(), 3);

    // The sort menu orders the album list (descending first).
    QMenu* sortAlbums = w->menuBar()->findChild<QMenu*>("SortAlbumsMenu");
    ASSERT_NE(sortAlbums, nullptr);
    QAction* byAlbum = sortAlbums->findChild<QAction*>("Sort_Album");
    ASSERT_NE(byAlbum, nullptr);
    // The first trigger sorts descending: "Kind of Blue" before "Blue Train" before "1999", with
    // the digit sorting lowest.
    byAlbum->trigger();
    EXPECT_EQ(column(albums, "Album"), QStringList({"Kind of Blue", "Blue Train", "1999"}));
    EXPECT_TRUE(byAlbum->isChecked());

    // Quick search in the album data.
    albums->selectionModel()->setCurrentIndex(albums->model()->index(0, 1),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The search starts from row 0 ("Kind of Blue") and matches the lower-case text against "John
    // Coltrane", so the next matching row is 1.
    w->searchBox()->setText("coltrane");
    w->Bar_SearchExecute();
    EXPECT_EQ(albums->currentIndex().row(), 1);
    EXPECT_EQ(column(songs, "Title"), QStringList({"Blue Train", "Locomotion"}));

    // The focused grid for commands: songs in selection order.
    songs->setFocus();
    // Row 1 (Locomotion) is selected first, then row 0.
    selectRows(songs, {1, 0});
    kv::library::FocusedGrid f = w->focusedGrid();
    EXPECT_EQ(f.kind, kv::library::FocusedGridKind::SongGrid);
    ASSERT_EQ(f.songs.rowCount(), 2);
    // paths keeps grid order, so index 0 is the first row regardless of selection.
    EXPECT_TRUE(f.songs.paths.at(0).endsWith("01 Blue Train.mp3"));
    EXPECT_EQ(f.songs.selection, (std::vector<int>{1, 0}));
    // selectedPaths follows the selection order, so Locomotion comes first.
    EXPECT_TRUE(f.songs.selectedPaths().at(0).endsWith("02 Locomotion.mp3"));
    EXPECT_EQ(w->statusText(3), "selected: 2");
    albums->setFocus();
    // The kind is read from the widget with focus at the time of the call.
    EXPECT_EQ(w->focusedGrid().kind, kv::library::FocusedGridKind::AlbumList);

    // ---- database view
    w->setCurrentView(2);
    QTableView* dbSongs = w->databaseSongGrid();
    QToolBox* nav = views->navigationBar();
    EXPECT_EQ(nav->itemText(0), "Album listing");
    // The database view starts on the album that was current in the album view, the two Blue Train
    // songs.
    EXPECT_EQ(dbSongs->model()->rowCount(), 2) << "the songs of the current album";
    views->quickFilterList()->item(0)->setSelected(true);
    // Selecting an item does not emit itemClicked, so the signal is emitted by hand to run the
    // quick filter.
    emit views->quickFilterList()->itemClicked(views->quickFilterList()->item(0)); // "Show all songs"
    EXPECT_EQ(dbSongs->model()->rowCount(), 5);
    nav->setCurrentIndex(2);
    kv::ui::FilterBuilder* builder = views->filterBuilder();
    builder->setConditions({{"artist", "=", "miles davis", false}, {"title", "begins with", "f", false}});
    // Values are quoted, conditions joined by AND, and "begins with" becomes LIKE with a trailing
    // %, so "f" turns into "f%".
    EXPECT_EQ(builder->expression(), "artist=\"miles davis\" AND title LIKE \"f%\"");
    builder->applyButton()->click();
    // Only one song is by Miles Davis and has a title starting with f.
    EXPECT_EQ(column(dbSongs, "Title"), QStringList({"Freddie Freeloader"}));
    EXPECT_EQ(w->statusText(2), "songs: 1");
    shot(*w, screenshotDir() + "views-database-view.png");
    // "Export database to file" writes the songs shown with their columns.
    QString exportError;
    // Writes only the songs the grid currently shows, here the single filtered row.
    ASSERT_TRUE(views->ExportSongs(dir.filePath("songs.csv"), &exportError)) << exportError.toStdString();
    const QString exported = QString::fromUtf8(kvtest::readAll(dir.filePath("songs.csv")));
    EXPECT_TRUE(exported.startsWith("Track,Title,Artist,Album,Duration")) << exported.toStdString();
    EXPECT_TRUE(exported.contains("02,Freddie Freeloader,Miles Davis,Kind of Blue,"));
    // Two CR LF pairs: one ends the header line and one ends the single data row.
    EXPECT_EQ(exported.count("\r\n"), 2);
    // A bad filter: a clear error, and the rows stay.
    builder->setExpression("title = ");
    builder->applyButton()->click();
    // The failed filter leaves the previous result in place.
    EXPECT_EQ(column(dbSongs, "Title"), QStringList({"Freddie Freeloader"}));
    auto* error = builder->findChild<QLabel*>("FilterError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith("Filter error")) << error->text().toStdString();
    EXPECT_TRUE(w->statusText(0).startsWith("filter error")) << "the message is lower-cased in the status bar";
    shot(*w, screenshotDir() + "views-filter-error.png");
    // The applied filter is in the recent list; applying it from there again.
    EXPECT_EQ(views->recentList()->count(), 1);
    // The recent entry is stored lower-cased.
    EXPECT_EQ(views->recentList()->item(0)->text(), "artist=\"miles davis\" and title like \"f%\"");
    emit views->quickFilterList()->itemClicked(views->quickFilterList()->item(0));
    EXPECT_EQ(dbSongs->model()->rowCount(), 5);
    // Reapplying the stored text returns true and brings back the one filtered row.
    EXPECT_TRUE(views->ApplyRecentFilter(0));
    EXPECT_EQ(dbSongs->model()->rowCount(), 1);

    // ---- folder view
    w->setCurrentView(3);
    kv::ui::FolderViewUi* folder = views->folderView();
    QTableView* files = w->fileGrid();
    // The grid is filled by a background reader, so the test waits for it to stop and for rows to
    // appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folder->readerRunning() && files->model()->rowCount() > 0; }, 20000));
    // The folder view opens on the folder of the current song, which is Freddie Freeloader from
    // the database view.
    EXPECT_EQ(folder->currentFolder(), music + "/Davis - Kind of Blue") << "the folder of the current song";
    EXPECT_EQ(column(files, "Filename"), QStringList({"01 So What.flac", "02 Freddie Freeloader.ogg"}));
    // Filenames appear first; the tag columns fill later, hence a second wait on the Title cell.
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(files, "Title").value(1) == "Freddie Freeloader"; }, 20000))
        << "the background reader fills the tag columns";
    EXPECT_EQ(w->statusText(1), "files: 2");
    EXPECT_EQ(w->statusText(0), "Directory selected: " + music + "/Davis - Kind of Blue");
    shot(*w, screenshotDir() + "views-folder-view.png");
    // Another folder from the tree.
    folder->ShowFolder(music + "/Prince - 1999");
    // Waiting on the Title cell also proves the reader finished for the new folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(files, "Title").value(0) == "1999"; }, 20000));
    files->setFocus();
    // Making row 0 current with ClearAndSelect selects it, which gives the single-entry selection
    // checked below.
    files->selectionModel()->setCurrentIndex(files->model()->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    f = w->focusedGrid();
    EXPECT_EQ(f.kind, kv::library::FocusedGridKind::FolderFiles);
    // The folder holds one file, and paths are full paths rather than bare names.
    EXPECT_EQ(f.files.paths, QStringList({music + "/Prince - 1999/01 1999.mp3"}));
    EXPECT_EQ(f.files.selection, (std::vector<int>{0}));
    // File mode hides the tag columns.
    folder->SetFileMode(true);
    // FirstTagColumn is the first of the columns that hold tag data rather than file data.
    EXPECT_TRUE(files->isColumnHidden(kv::library::FolderFilesModel::FirstTagColumn));
    folder->SetFileMode(false);
    EXPECT_FALSE(files->isColumnHidden(kv::library::FolderFilesModel::FirstTagColumn));

    // ---- back to the album view: the album of the file chosen last.
    w->setCurrentView(1);
    EXPECT_EQ(albums->model()->rowCount(), 3);
    ASSERT_TRUE(albums->currentIndex().isValid());
    // Column 1 holds the album name; the album view follows the file chosen last in the folder
    // view.
    EXPECT_EQ(albums->model()->index(albums->currentIndex().row(), 1).data().toString(), "1999");
    EXPECT_EQ(column(songs, "Title"), QStringList({"1999"}));
    shot(*w, screenshotDir() + "views-album-view-again.png");

    // Closing before the unique_ptr is destroyed lets the window run its close handling first.
    w->close();
}

TEST(LibraryViewsWindow, FolderViewListsEmptyFoldersAndReadsTagsAtOnceWithDirectLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString music;
    ASSERT_TRUE(buildLibrary(dir, &music));
    // An empty folder beside the music folders, used to check the empty-grid note.
    const QString empty = dir.filePath("empty folder");
    QDir().mkpath(empty);
    {
        // The settings are written and flushed before the window exists so it reads them at start;
        // the inner scope destroys this object before the window opens the same file.
        kv::Settings s(dir.filePath("korvalune.ini"), nullptr);
        s.set(kv::keys::DirectLoad, true);
        s.set(kv::keys::LastFolder, music + "/Coltrane - Blue Train");
        s.set(kv::keys::LastView, 3);
        s.flush();
    }
    auto w = std::make_unique<TMain1>(optionsFor(dir));
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
    kv::ui::FolderViewUi* folder = w->libraryViews()->folderView();
    QTableView* files = w->fileGrid();
    // Started in the folder view: the last folder, tags read during the listing.
    EXPECT_EQ(w->currentView(), 3);
    EXPECT_EQ(folder->currentFolder(), music + "/Coltrane - Blue Train");
    // With Direct load the tags are read while listing, so the titles are present with no wait.
    EXPECT_FALSE(folder->readerRunning()) << "with Direct load no background reader runs";
    EXPECT_EQ(column(files, "Title"), QStringList({"Blue Train", "Locomotion"}));
    EXPECT_EQ(folder->songCounter(), 2);

    // A folder without files.
    folder->ShowFolder(empty);
    // The folder has no files, so the grid has no rows.
    EXPECT_EQ(files->model()->rowCount(), 0);
    EXPECT_EQ(w->statusText(0), "Directory selected: " + empty);
    // The note is a child of the grid's viewport, shown when the grid is empty.
    auto* note = files->viewport()->findChild<QLabel*>("FileGridEmptyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    shot(*w, screenshotDir() + "views-folder-empty.png");
    // The folder tree focused: commands take every file, nothing selected.
    w->folderTree()->setFocus();
    // With the tree focused, commands take the whole file grid with no selection.
    EXPECT_EQ(w->focusedGrid().kind, kv::library::FocusedGridKind::FolderTree);

    // Sorting the songs by a header click, with the menu following.
    w->setCurrentView(1);
    QTableView* songs = w->songGrid();
    w->albumGrid()->setFocus();
    const int blue = column(w->albumGrid(), "Album").indexOf("Blue Train");
    ASSERT_GE(blue, 0);
    w->albumGrid()->selectionModel()->setCurrentIndex(w->albumGrid()->model()->index(blue, 1),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(column(songs, "Title"), QStringList({"Blue Train", "Locomotion"}));
    // Column 1 is Title; the signal is emitted directly, and the first click sorts descending.
    emit songs->horizontalHeader()->sectionClicked(1); // "Title": descending first
    // Descending by title puts Locomotion before Blue Train.
    EXPECT_EQ(column(songs, "Title"), QStringList({"Locomotion", "Blue Train"}));
    QMenu* sortSongs = w->menuBar()->findChild<QMenu*>("SortSongsMenu");
    ASSERT_NE(sortSongs, nullptr);
    // The sort menu's check mark follows a header click as well as its own actions.
    EXPECT_TRUE(sortSongs->findChild<QAction*>("Sort_Title")->isChecked());
    w->close();
}

// Folder and file names that are not valid UTF-8 (here Latin-1 bytes): the
// tree shows and opens such a folder, the file grid lists such a file with
// its tags, each odd byte shown as U+FFFD and the path keeping every byte.
TEST(LibraryViewsWindow, FolderViewBrowsesNamesThatAreNotUtf8) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString music;
    ASSERT_TRUE(buildLibrary(dir, &music));
    // Raw bytes are appended to the encoded temporary path so the folder name keeps the byte 0xE9
    // as is, with no UTF-8 conversion.
    const QByteArray folderBytes = QFile::encodeName(dir.path()) + "/Caf\xE9 Jazz";
    const QByteArray fileBytes = folderBytes + "/01 - D\xE9j\xE0.mp3";
    // POSIX mkdir takes the bytes unchanged; a QString path could not carry them.
    ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
    // Qt cannot remove such names: the test removes them itself.
    const std::unique_ptr<void, std::function<void(void*)>> cleanUp(reinterpret_cast<void*>(1), [&](void*) {
        ::unlink(fileBytes.constData());
        ::rmdir((folderBytes + "/Disc \xFF").constData());
        ::rmdir(folderBytes.constData());
    });
    {
        const QByteArray tone = kvtest::readAll(kvtest::fixturesDir() + "audio/tone.mp3");
        ASSERT_FALSE(tone.isEmpty());
        // O_EXCL makes the call fail if the name already exists, so the test writes a fresh file.
        const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // The full byte count must come back, or the file would hold a cut-off tone.
        ASSERT_EQ(::write(fd, tone.constData(), static_cast<size_t>(tone.size())), tone.size());
        ::close(fd);
    }
    const QString folderPath = kv::platform::pathFromNative(folderBytes);
    // The later comparisons rely on the path surviving the round trip from bytes to QString and
    // back unchanged.
    ASSERT_EQ(kv::platform::nativePath(folderPath), folderBytes);
    {
        // Direct load makes the file grid read tags while listing, so the bitrate can be checked
        // without waiting.
        kv::Settings s(dir.filePath("korvalune.ini"), nullptr);
        s.set(kv::keys::DirectLoad, true);
        s.set(kv::keys::LastView, 3);
        s.flush();
    }
    auto w = std::make_unique<TMain1>(optionsFor(dir));
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
    kv::ui::FolderViewUi* folder = w->libraryViews()->folderView();
    QTreeView* tree = w->folderTree();
    QTableView* files = w->fileGrid();

    // The folder chosen in the tree by a click.
    folder->ShowFolder(dir.path());
    const QModelIndex parent = tree->currentIndex();
    ASSERT_TRUE(parent.isValid());
    QModelIndex cafe;
    // The tree shows the odd byte as U+FFFD, written here as its three UTF-8 bytes.
    for (int r = 0; r < tree->model()->rowCount(parent); ++r)
        if (tree->model()->index(r, 0, parent).data().toString() == QString::fromUtf8("Caf\xEF\xBF\xBD Jazz"))
            cafe = tree->model()->index(r, 0, parent);
    ASSERT_TRUE(cafe.isValid()) << "the folder is in the tree, its odd byte shown as U+FFFD";
    tree->setCurrentIndex(cafe);
    // Lets the handling of the current-index change run, which opens the folder in the file grid.
    QCoreApplication::processEvents();
    // The current folder is the byte-keeping path, not the display name with U+FFFD.
    EXPECT_EQ(folder->currentFolder(), folderPath);
    ASSERT_EQ(files->model()->rowCount(), 1);
    EXPECT_EQ(files->model()->index(0, 0).data().toString(), QString::fromUtf8("01 - D\xEF\xBF\xBDj\xEF\xBF\xBD.mp3"));
    // Qt::UserRole holds the row's full path.
    const QString stored = files->model()->index(0, 0).data(Qt::UserRole).toString();
    EXPECT_EQ(kv::platform::nativePath(stored), fileBytes) << "the row's path keeps every byte";
    // A non-empty, non-zero bitrate shows the file's audio data was actually read.
    const QString bitrate = column(files, "Bitrate").value(0);
    EXPECT_TRUE(!bitrate.isEmpty() && bitrate != u"0") << "the file was read: " << bitrate.toStdString();
    shot(*w, screenshotDir() + "views-folder-not-utf8.png");

    // A folder made since is shown when its parent is opened again; one
    // removed goes.
    const QByteArray later = folderBytes + "/Disc \xFF";
    ASSERT_EQ(::mkdir(later.constData(), 0755), 0);
    // Collapsing and expanding again makes the tree list the folder's children anew.
    tree->collapse(cafe);
    tree->expand(cafe);
    ASSERT_EQ(tree->model()->rowCount(cafe), 1);
    EXPECT_EQ(kv::platform::nativePath(tree->model()->index(0, 0, cafe).data(Qt::UserRole).toString()), later);
    // Removed by the test so that the next expansion has nothing to list.
    ASSERT_EQ(::rmdir(later.constData()), 0);
    tree->collapse(cafe);
    tree->expand(cafe);
    // The removed folder no longer appears after the folder is reopened.
    EXPECT_EQ(tree->model()->rowCount(cafe), 0);
    w->close();
}
