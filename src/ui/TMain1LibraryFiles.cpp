// The main window's library file commands: Create new library, Open a
// different library, Save library as, and the nine library shortcut
// buttons. The library service does the file work; the window switches its
// grids off and on around it and keeps the shortcut buttons pressed right.

#include "ui/TMain1.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "library/LibraryService.h"
#include "organise/naming/NamingTemplate.h"
#include "ui/views/TLibraryViewsUi.h"
#include "ui/views/WindowLibraryUi.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace kv::ui {

void TMain1::CreateLibraryFileActions(QMenu* file) {
    const auto action = [&](const char* name, const QString& text, const QString& tip, const QKeySequence& key,
                            void (TMain1::*run)()) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(tip);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, run);
        file->addAction(a);
        return a;
    };
    Menu_NewLibrary = action("Menu_NewLibrary", QStringLiteral("Create new library"),
                             QStringLiteral("Create new library (Ctrl+N)"), QKeySequence(Qt::CTRL | Qt::Key_N),
                             &TMain1::NewLibrary);
    Menu_OpenLibrary = action("Menu_OpenLibrary", QStringLiteral("Open a different library"),
                              QStringLiteral("Open a different library (Ctrl+O)"), QKeySequence(Qt::CTRL | Qt::Key_O),
                              &TMain1::OpenLibrary);
    Menu_SaveLibraryAs = action("Menu_SaveLibraryAs", QStringLiteral("Save library as ..."),
                                QStringLiteral("Save library as ..."), {}, &TMain1::SaveLibraryAs);
}

void TMain1::CreateSelectAllAction(QMenu* menu) {
    Bar_SelectAll = new QAction(QStringLiteral("Select all visible songs"), this);
    Bar_SelectAll->setObjectName(QStringLiteral("Bar_SelectAll"));
    Bar_SelectAll->setToolTip(QStringLiteral("Select all visible songs (Ctrl+A)"));
    // A text box that has the focus keeps Ctrl+A for its own text.
    Bar_SelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    Bar_SelectAll->setShortcutContext(Qt::WindowShortcut);
    connect(Bar_SelectAll, &QAction::triggered, this, [this] {
        QTableView* grid = currentView() == 3 ? FFileGrid : (currentView() == 2 ? FDatabaseSongGrid : FSongGrid);
        if (!grid || !grid->model())
            return;
        grid->setFocus();
        grid->selectAll();
    });
    menu->addAction(Bar_SelectAll);
}

void TMain1::CreateLibraryShortcutButtons(QToolBar* bar) {
    for (int n = 1; n <= 9; ++n) {
        auto* b = new QToolButton(bar);
        // The ninth button's name is spelled as the others' were not.
        b->setObjectName(n == 9 ? QStringLiteral("BAR_ShortCut9") : QStringLiteral("Bar_ShortCut%1").arg(n));
        b->setText(QString::number(n));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        QAction* holder = bar->addWidget(b);
        // Checking is the program's business: a click only runs the command.
        connect(b, &QToolButton::clicked, this, [this, n, b] {
            b->setChecked(!b->isChecked());
            LibraryShortcutClick(n, QApplication::keyboardModifiers() & Qt::ControlModifier);
        });
        FShortcutButtons[static_cast<std::size_t>(n - 1)] = b;
        FShortcutHolders[static_cast<std::size_t>(n - 1)] = holder;
    }
    FLibraryUi->shortcuts = [this](int pressed) { UpdateLibraryShortcuts(pressed); };
    UpdateLibraryShortcuts(0);
}

void TMain1::UpdateLibraryShortcuts(int pressed) {
    const int shown = std::clamp(FSettings ? FSettings->get(keys::ShowShortcuts) : 0, 0, 9);
    for (int n = 1; n <= 9; ++n) {
        QToolButton* b = FShortcutButtons[static_cast<std::size_t>(n - 1)];
        if (!b)
            continue;
        const QString bound = library::LibraryService::shortcutFile(n);
        b->setChecked(n == pressed);
        b->setToolTip(bound.isEmpty() ? QStringLiteral("Library shortcut %1 (Ctrl+click binds it)").arg(n)
                                      : QDir::toNativeSeparators(bound));
        FShortcutHolders[static_cast<std::size_t>(n - 1)]->setVisible(n <= shown);
    }
}

QString TMain1::ChooseLibraryFile(bool save, const QString& start) {
    if (FChooseLibraryFileHook)
        return FChooseLibraryFileHook(save, start);
    QString folder = FSettings->get(keys::LibraryPath);
    if (folder.isEmpty())
        folder = QFileInfo(start).absolutePath();
    const QString preset = folder + QLatin1Char('/') + QFileInfo(start).fileName();
    const QString filter = QStringLiteral("Library (*.edb);;All files (*)");
    return save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save library"), preset, filter, nullptr,
                                               QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(this, QStringLiteral("Open library"), preset, filter);
}

QString TMain1::ApplyNewFileNameRule(const QString& chosen) const {
    // Lower case is the library service's part; proper case follows the tag
    // editor's button. The folder is the user's and stays as chosen.
    if (!Bar_SaveProperCase || !Bar_SaveProperCase->isChecked())
        return chosen;
    const QFileInfo fi(chosen);
    const QString name = organise::ProperCase(fi.completeBaseName());
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    return QDir(fi.path()).filePath(name + suffix);
}

bool TMain1::ChangeLibrary(const std::function<bool()>& change) {
    if (mainState().FBusy)
        return false;
    mainState().FBusy = true;
    // The grids let go of the open library; the album view stands in for
    // the folder view while the library changes.
    FLibraryViews->LibraryClosing();
    if (currentView() == 3)
        setCurrentView(1);
    const bool ok = change();
    if (!ok && !FLibrary->lastError().isEmpty())
        host().ShowCenteredMessage(FLibrary->lastError());
    // Whatever happened, the grids show the library that is open now.
    FLibraryViews->LibraryOpened();
    UpdateLibraryShortcuts(FLibrary->pressedShortcut());
    mainState().FBusy = false;
    return ok;
}

namespace {

// A library name in the folder that no file has yet: "New library.edb",
// else "New library 2.edb", "New library 3.edb" and so on.
QString unusedLibraryFile(const QString& folder) {
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString name =
            n == 1 ? QStringLiteral("New library.edb") : QStringLiteral("New library %1.edb").arg(n);
        const QString path = dir.filePath(name);
        // What the library service makes of the name counts as well.
        if (!QFileInfo::exists(path) && !QFileInfo::exists(library::LibraryService::libraryFileName(path)))
            return path;
    }
}

} // namespace

void TMain1::NewLibrary() {
    // The dialog offers a new name, never the open library's own.
    QString folder = FSettings->get(keys::LibraryPath);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QFileInfo(FLibrary->libraryFile()).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = FDataFolder;
    const QString chosen = ChooseLibraryFile(true, unusedLibraryFile(folder));
    if (chosen.isEmpty())
        return;
    ChangeLibrary([&] { return FLibrary->newLibrary(ApplyNewFileNameRule(chosen)); });
}

void TMain1::OpenLibrary() {
    const QString chosen = ChooseLibraryFile(false, FLibrary->libraryFile());
    if (chosen.isEmpty() || !QFileInfo::exists(chosen))
        return;
    ChangeLibrary([&] { return FLibrary->openLibrary(chosen); });
}

void TMain1::SaveLibraryAs() {
    if (!FLibrary->isLibraryOpen())
        return;
    const QString chosen = ChooseLibraryFile(true, FLibrary->libraryFile());
    if (chosen.isEmpty())
        return;
    ChangeLibrary([&] { return FLibrary->saveLibraryAs(ApplyNewFileNameRule(chosen)); });
}

void TMain1::LibraryShortcutClick(int n, bool controlHeld) {
    using R = library::LibraryService::ShortcutResult;
    const QString bound = library::LibraryService::shortcutFile(n);
    if (!controlHeld && !bound.isEmpty() && QFileInfo::exists(bound)) {
        ChangeLibrary([&] {
            const R r = FLibrary->activateShortcut(n, false);
            return r == R::Switched || r == R::AlreadyOpen;
        });
        return;
    }
    // Control held or nothing usable bound: Open library, and the button is
    // bound to the library that was opened.
    const QString before = FLibrary->libraryFile();
    OpenLibrary();
    const QString after = FLibrary->libraryFile();
    if (FLibrary->isLibraryOpen() && QFileInfo(after).absoluteFilePath() != QFileInfo(before).absoluteFilePath()) {
        library::LibraryService::bindShortcut(n, after);
        UpdateLibraryShortcuts(FLibrary->pressedShortcut());
    }
}

} // namespace kv::ui
