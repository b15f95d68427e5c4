/*
 * Pure helpers for message boxes: cutting the first line, placing a box over the main window, and
 * turning CR LF into LF.
 */
#include "ui/MessagePlacement.h"

#include <QFont>
#include <QFontMetrics>

namespace kv::ui {

QString firstLineOf(const QString& text) {
    qsizetype end = text.indexOf(QLatin1String("\r\n"));
    const qsizetype lf = text.indexOf(u'\n');
    // An earlier lone LF wins: "a\nb\r\nc" gives "a".
    if (end < 0 || (lf >= 0 && lf < end))
        end = lf;
    return end < 0 ? text : text.left(end);
}

QPoint centredMessagePosition(const QRect& mainFrame, int firstLineWidth) {
    // C++ division truncates toward zero, as the placement rule expects.
    const int left = mainFrame.left() + (mainFrame.width() - firstLineWidth - 50) / 2;
    const int top = mainFrame.top() + (mainFrame.height() - 100) / 3;
    return {left, top};
}

QPoint centredMessagePosition(const QRect& mainFrame, const QFont& font, const QString& text) {
    return centredMessagePosition(mainFrame, QFontMetrics(font).horizontalAdvance(firstLineOf(text)));
}

QString displayText(const QString& text) {
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

} // namespace kv::ui
