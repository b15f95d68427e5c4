#pragma once

#include <QString>

namespace kv::ui {

// Sends the program's messages (qDebug/qInfo/qWarning/…) to `logFile`, one
// line each with its time, appended and flushed at once. The folder is
// created when missing. False when the file cannot be opened (messages then
// keep going to standard error).
bool installProgramLog(const QString& logFile);

} // namespace kv::ui
