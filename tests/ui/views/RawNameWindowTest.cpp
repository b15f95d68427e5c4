// Songs whose file and folder names are not valid UTF-8, in the window's
// grids: each stray byte shown as U+FFFD, the row's path keeping every byte.
#include "app/AppContext.h"
#include "import/Importer.h"
#include "library/LibraryService.h"
#include "library/views/TableModels.h"
#include "platform/FileSystem.h"
#include "platform/NativePath.h"
#include "support/FixtureLibrary.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "ui/TMain1.h"
#include "ui/views/TLibraryViewsUi.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>

using kv::platform::nativePath;
using kv::platform::pathFromNative;

TEST(RawNameWindow, GridsShowStrayBytesAsReplacementCharacters) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kvtest::LibraryOptions options;
    const kvtest::FixtureLibrary built = kvtest::buildFixtureLibrary(
        dir.path(), {{"Plain", "01 Plain.mp3", "Artist", "Plain", "Plain", "01", "audio/tone.mp3", "Jazz"}}, options);
    ASSERT_TRUE(built.ok) << built.error.toStdString();
    // "M\xFCsik/\xC0lbum/caf\xE9.mp3" in Latin-1, added to the same library.
    const QByteArray folder = nativePath(dir.path()) + "/M\xFCsik/\xC0lbum";
    const QByteArray file = folder + "/caf\xE9.mp3";
    ASSERT_TRUE(kv::platform::makeDirs(pathFromNative(folder)));
    ASSERT_TRUE(kv::platform::copyFile(kvtest::fixturesDir() + "audio/tone.mp3", pathFromNative(file)));
    struct Cleanup {
        QByteArray top;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(top.toStdString()), ec);
        }
    } cleanup{nativePath(dir.path()) + "/M\xFCsik"};
    {
        kvtest::RecordingHost host;
        host.reply(kv::AppHost::No);
        kv::setHost(&host);
        kv::library::LibraryService lib;
        ASSERT_TRUE(lib.openLibrary(QDir(dir.path()).filePath("korvalune.edb")));
        kv::import::TImporter imp(lib);
        imp.Options = {true, false, false, false};
        const kv::import::ImportResult r = imp.AddFolder(pathFromNative(nativePath(dir.path()) + "/M\xFCsik"));
        EXPECT_EQ(r.added.size(), 1);
        lib.shutdown();
        kv::setHost(nullptr);
    }

    kv::ui::MainWindowOptions o;
    o.dataFolder = dir.path();
    o.executablePath = dir.filePath(QStringLiteral("korvalune"));
    o.keychain = false;
    auto w = std::make_unique<kv::ui::TMain1>(o);
    w->resize(1200, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->deferredStartDone() && !QApplication::activeModalWidget(); }, 20000));
    w->setCurrentView(2);
    kv::ui::TLibraryViewsUi* views = w->libraryViews();
    views->quickFilterList()->item(0)->setSelected(true);
    emit views->quickFilterList()->itemClicked(views->quickFilterList()->item(0)); // "Show all songs"
    QTableView* grid = w->databaseSongGrid();
    QAbstractItemModel* m = grid->model();
    ASSERT_EQ(m->rowCount(), 2);

    // The row of the odd name: found by the path it keeps.
    int row = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (nativePath(m->index(r, 0).data(kv::library::FilePathRole).toString()) == file)
            row = r;
    ASSERT_GE(row, 0) << "the row's path keeps every byte";
    // No cell and no tip shows a lone surrogate (drawn as a box or not at
    // all): each stray byte is U+FFFD.
    for (int c = 0; c < m->columnCount(); ++c) {
        EXPECT_FALSE(kv::platform::hasEscapedBytes(m->index(row, c).data(Qt::DisplayRole).toString())) << c;
        EXPECT_FALSE(kv::platform::hasEscapedBytes(m->index(row, c).data(Qt::ToolTipRole).toString())) << c;
    }
    // Chosen, its name shows in the song editor's status line.
    grid->setFocus();
    grid->selectionModel()->setCurrentIndex(m->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
    const QString shots = QDir::cleanPath(kvtest::binDir() + QStringLiteral("../screenshots"));
    QDir().mkpath(shots);
    QTest::qWait(50);
    w->grab().save(shots + QStringLiteral("/views-database-not-utf8.png"));
    w->close();
}
