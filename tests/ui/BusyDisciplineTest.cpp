// The busy discipline: the counted wait cursor, the input hook that
// swallows input while busy and turns Escape into the stop request, the
// Escape rule for other windows and the error handler's triage.
#include "app/AppContext.h"
#include "app/Utilities.h"
#include "ui/BusyInput.h"
#include "ui/ErrorHandler.h"
#include "ui/TWaitCursor.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using kv::mainState;

namespace {

struct StateReset {
    StateReset() { reset(); }
    ~StateReset() { reset(); }
    static void reset() {
        auto& st = mainState();
        st.FBusy = false;
        st.FStopRequested = false;
        st.FStopQuestionOpen = false;
        st.FLoading = false;
    }
};

// A stand-in main window: a line edit and a button.
struct FakeMain {
    QWidget window;
    QLineEdit* edit;
    QPushButton* button;
    int clicks = 0;
    FakeMain() {
        auto* layout = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        button = new QPushButton(QStringLiteral("Go"), &window);
        layout->addWidget(edit);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.resize(300, 120);
        window.show();
        window.activateWindow();
    }
};

} // namespace

TEST(WaitCursor, CountsNestedWaitsAndOwnsTheBusyFlag) {
    StateReset reset;
    QWidget w;
    {
        kv::ui::TWaitCursor wait(&w);
        wait.BeginWait();
        wait.BeginWait();
        EXPECT_TRUE(mainState().FBusy);
        EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                  Qt::WaitCursor);
        wait.EndWait(); // 2 -> 1: still busy
        EXPECT_TRUE(mainState().FBusy);
        EXPECT_EQ(wait.count(), 1);
        wait.EndWait(); // 1 -> 0: idle, cursor back
        EXPECT_FALSE(mainState().FBusy);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        wait.EndWait(); // a count of 0 stays 0
        EXPECT_EQ(wait.count(), 0);

        // EndWait at 0 leaves a busy flag set by someone else alone.
        mainState().FBusy = true;
        wait.EndWait();
        EXPECT_TRUE(mainState().FBusy);

        wait.BeginWait();
        wait.BeginWait();
        wait.BeginWait();
        wait.ResetWait();
        EXPECT_EQ(wait.count(), 0);
        EXPECT_FALSE(mainState().FBusy);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        wait.BeginWait();
    }
    // Destroying it restores the cursor.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BusyInput, SwallowsInputToTheMainWindowWhileBusyAndTurnsEscapeIntoTheStopRequest) {
    StateReset reset;
    FakeMain main;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
    kv::ui::BusyInputFilter filter(&main.window);
    qApp->installEventFilter(&filter);
    main.edit->setFocus();

    // Idle: input reaches the window.
    QTest::keyClicks(main.edit, QStringLiteral("ab"));
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(main.edit->text(), QStringLiteral("ab"));
    EXPECT_EQ(main.clicks, 1);
    QTest::keyClick(main.edit, Qt::Key_Escape);
    EXPECT_FALSE(mainState().FStopRequested) << "Escape is only a stop request while busy";

    // Busy: keys, clicks and Escape are swallowed; Escape raises the request.
    mainState().FBusy = true;
    QTest::keyClicks(main.edit, QStringLiteral("cd"));
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(main.edit->text(), QStringLiteral("ab"));
    EXPECT_EQ(main.clicks, 1);
    EXPECT_FALSE(mainState().FStopRequested);
    QTest::keyClick(main.edit, Qt::Key_Escape);
    EXPECT_TRUE(mainState().FStopRequested);

    // The long loop's ConfirmStop (the silent host answers No) always
    // clears the request.
    kv::ConfirmStop();
    EXPECT_FALSE(mainState().FStopRequested);

    // While the stop question is open, Escape is left to the question.
    mainState().FStopQuestionOpen = true;
    QTest::keyClick(main.edit, Qt::Key_Escape);
    EXPECT_FALSE(mainState().FStopRequested);
    mainState().FStopQuestionOpen = false;

    // Idle again: input flows.
    mainState().FBusy = false;
    QTest::keyClicks(main.edit, QStringLiteral("e"));
    EXPECT_EQ(main.edit->text(), QStringLiteral("abe"));
    qApp->removeEventFilter(&filter);
}

TEST(BusyInput, OtherWindowsKeepTheirInputWhileBusy) {
    StateReset reset;
    FakeMain main;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
    kv::ui::BusyInputFilter filter(&main.window);
    qApp->installEventFilter(&filter);

    QWidget other;
    auto* edit = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    mainState().FBusy = true;
    QTest::keyClicks(edit, QStringLiteral("xyz"));
    EXPECT_EQ(edit->text(), QStringLiteral("xyz"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(mainState().FStopRequested);

    // The main window is not the active one: its input is not touched either.
    EXPECT_FALSE(filter.targetsMainWindow(edit));
    EXPECT_TRUE(filter.targetsMainWindow(main.edit));
    qApp->removeEventFilter(&filter);
}

TEST(BusyInput, PumpMessagesRunsPendingWorkButDropsInputWhileBusy) {
    StateReset reset;
    FakeMain main;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
    kv::ui::BusyInputFilter filter(&main.window);
    qApp->installEventFilter(&filter);
    main.edit->setFocus();

    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    mainState().FBusy = true;
    // Posted input, as it would arrive from the window system during a loop.
    QCoreApplication::postEvent(main.edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q")));
    QCoreApplication::postEvent(main.edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    kv::ui::PumpMessages();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(main.edit->text().isEmpty());
    EXPECT_TRUE(mainState().FStopRequested);

    // FlushInput drops pending input whoever it is for.
    mainState().FBusy = false;
    QCoreApplication::postEvent(main.edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, QStringLiteral("w")));
    kv::ui::FlushPendingInput(&filter, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.edit->text().isEmpty());
    qApp->removeEventFilter(&filter);
}

TEST(EscapeRule, UnhandledEscapeClosesAnotherTopLevelWindowOnly) {
    StateReset reset;
    QWidget main;
    QWidget viewer;
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));

    QKeyEvent handled(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    handled.accept();
    EXPECT_FALSE(kv::ui::closeOnUnhandledEscape(&viewer, &handled, &main));
    EXPECT_TRUE(viewer.isVisible());

    QKeyEvent withShift(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    withShift.ignore();
    EXPECT_FALSE(kv::ui::closeOnUnhandledEscape(&viewer, &withShift, &main));

    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    other.ignore();
    EXPECT_FALSE(kv::ui::closeOnUnhandledEscape(&viewer, &other, &main));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    escape.ignore();
    // The main window is never closed this way.
    EXPECT_FALSE(kv::ui::closeOnUnhandledEscape(&viewer, &escape, &viewer));
    EXPECT_TRUE(kv::ui::closeOnUnhandledEscape(&viewer, &escape, &main));
    EXPECT_FALSE(viewer.isVisible());

    // Dialogs handle Escape themselves.
    QDialog dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_FALSE(kv::ui::closeOnUnhandledEscape(&dialog, &escape, &main));
    EXPECT_TRUE(dialog.isVisible());
}

TEST(ErrorHandler, TriageByLowerCasedMessage) {
    using kv::ui::ErrorAction;
    struct Case {
        const char* message;
        ErrorAction action;
    };
    const Case cases[] = {
        {"Runtime error 216 at 0040A1B2", ErrorAction::Drop},
        {"Access violation at address 00000000", ErrorAction::Drop},
        {"Codec!", ErrorAction::CodecAdvice},
        {"Cannot open file \"C:\\x.mp3\"", ErrorAction::StatusPanel},
        {"", ErrorAction::StatusPanel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::ui::classifyApplicationError(QString::fromLatin1(c.message).toLower()), c.action) << c.message;
}

TEST(ErrorHandler, HandsTheLowerCasedMessageOnAndIgnoresReentry) {
    std::vector<QString> seen;
    kv::ui::setApplicationErrorHandler([&](const QString& lowered, kv::ui::ErrorAction) {
        seen.push_back(lowered);
        // A second error while the first is handled is ignored.
        kv::ui::reportApplicationError(QStringLiteral("Nested"));
    });
    kv::ui::reportApplicationError(QStringLiteral("Disk FULL"));
    kv::ui::reportApplicationError(QStringLiteral("Second"));
    kv::ui::setApplicationErrorHandler({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], QStringLiteral("disk full"));
    EXPECT_EQ(seen[1], QStringLiteral("second"));
}
