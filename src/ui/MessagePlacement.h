#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QFont;

namespace kv::ui {

// The text up to its first line break (CR LF, or a lone LF).
QString firstLineOf(const QString& text);

// Where a centred message box goes over the main window: left = window's
// left + (window's width − w − 50) / 2 and top = window's top + (window's
// height − 100) / 3, integer divisions, w the pixel width of the text's
// first line in the window's font.
QPoint centredMessagePosition(const QRect& mainFrame, int firstLineWidth);

// The same with w measured in `font`.
QPoint centredMessagePosition(const QRect& mainFrame, const QFont& font, const QString& text);

// Message texts use CR LF line breaks; boxes show plain LF.
QString displayText(const QString& text);

} // namespace kv::ui
