// Placement of centred message boxes over the main window.
#include "ui/MessagePlacement.h"
#include "ui/QtAppHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using kv::ui::centredMessagePosition;
using kv::ui::firstLineOf;

// Each case gives a frame, an already measured text width and the expected top-left corner, so the
// integer overload is checked with no font involved and every value can be worked by hand.
TEST(MessagePlacement, ArithmeticOfThePlacementRule) {
    struct Case {
        QRect frame;
        int width;
        QPoint expected;
    };
    const Case cases[] = {
        // left = 10 + (790 - 200 - 50) / 2 = 280; top = 10 + (580 - 100) / 3 = 170
        {QRect(10, 10, 790, 580), 200, QPoint(280, 170)},
        // odd differences truncate: (801 - 100 - 50) / 2 = 325 (325.5); (581 - 100) / 3 = 160 (160.33)
        {QRect(0, 0, 801, 581), 100, QPoint(325, 160)},
        // text wider than the window: negative halves truncate toward zero
        // (100 - 300 - 50) / 2 = -125; (50 - 100) / 3 = -16 (-16.67)
        {QRect(500, 400, 100, 50), 300, QPoint(375, 384)},
        // (100 - 1 - 50) / 2 = 24 (24.5); (100 - 100) / 3 = 0
        {QRect(0, 0, 100, 100), 1, QPoint(24, 0)},
    };
    // The array has no labels, so the streamed frame and width identify the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(centredMessagePosition(c.frame, c.width), c.expected)
            << c.frame.x() << "," << c.frame.y() << " " << c.frame.width() << "x" << c.frame.height() << " w "
            << c.width;
}

// firstLineOf cuts at whichever break comes first, "\r\n" or "\n", and returns the text without
// it. displayText turns "\r\n" into "\n".
TEST(MessagePlacement, FirstLineEndsAtTheFirstLineBreak) {
    EXPECT_EQ(firstLineOf(QStringLiteral("A new version of Korvalune was found!\r\nDo you want to continue?")),
              QStringLiteral("A new version of Korvalune was found!"));
    // With no break, the whole text is the first line.
    EXPECT_EQ(firstLineOf(QStringLiteral("one line")), QStringLiteral("one line"));
    // The first break here is a bare "\n", so the "\r\n" after "b" never matters.
    EXPECT_EQ(firstLineOf(QStringLiteral("a\nb\r\nc")), QStringLiteral("a"));
    EXPECT_EQ(firstLineOf(QString()), QString());
    EXPECT_EQ(kv::ui::displayText(QStringLiteral("x\r\ny")), QStringLiteral("x\ny"));
}

// The font overload measures only the text before the first break. It must equal the integer
// overload given the width of "Short", so the long second line cannot widen or shift the box.
TEST(MessagePlacement, OnlyTheFirstLineCountsForTheWidth) {
    const QRect frame(0, 0, 1000, 700);
    // Both sides measure with the same default font, so the result does not depend on which font
    // that is.
    QFont font;
    const QString shortFirst = QStringLiteral("Short\r\nA much much much longer second line of the message");
    EXPECT_EQ(centredMessagePosition(frame, font, shortFirst),
              centredMessagePosition(frame, QFontMetrics(font).horizontalAdvance(QStringLiteral("Short"))));
}

TEST(MessagePlacement, ShownBoxesSitWhereTheRuleSays) {
    QWidget main;
    main.setGeometry(120, 90, 900, 640);
    main.show();
    // Waits for the window to be exposed so that frameGeometry describes the shown window before
    // the expected point is taken from it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    kv::ui::QtAppHost host(&main, nullptr);

    const QString text = QStringLiteral("This library is in readonly mode!");
    const QPoint expected = centredMessagePosition(main.frameGeometry(), main.font(), text);
    EXPECT_EQ(host.placementFor(text), expected);

    // The far-off sentinel makes the position check fail if no message box ever appears.
    QPoint seen(-99999, -99999);
    QString seenText;
    // ShowCenteredMessage blocks in a modal loop. This zero-delay timer fires inside that loop,
    // reads the active box's position and text, then clicks Ok to end it. With no active box it
    // does nothing.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->pos();
        seenText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    // Returns only after the timer's click has closed the box.
    host.ShowCenteredMessage(text);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seenText, text);

    // Questions are placed by the same rule and report Yes only for Yes.
    const QString question = QStringLiteral("Do you want to stop processing files?");
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->pos();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(host.AskYesNo(question));
    // The expected point is worked out from the question's own first line, not from the earlier
    // message.
    EXPECT_EQ(seen, centredMessagePosition(main.frameGeometry(), main.font(), question));

    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    // Only "Continue?" counts for placement here. Clicking Yes must come back as kv::AppHost::Yes.
    EXPECT_EQ(host.AskYesNoCancel(QStringLiteral("Continue?\r\nReally?")), kv::AppHost::Yes);
}
