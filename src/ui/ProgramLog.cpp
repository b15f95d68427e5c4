/*
 * Routes Qt's message output into a log file. installProgramLog opens the file once and installs
 * writeMessage as the handler. writeMessage formats each message as time, kind and text, then
 * writes it under a mutex, falling back to standard error when no file is open.
 */
#include "ui/ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cstdio>

namespace kv::ui {

namespace {

QFile* g_log = nullptr;
QMutex g_mutex;

void writeMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const char* kind = "debug";
    switch (type) {
    case QtDebugMsg: kind = "debug"; break;
    case QtInfoMsg: kind = "info"; break;
    case QtWarningMsg: kind = "warning"; break;
    case QtCriticalMsg: kind = "critical"; break;
    case QtFatalMsg: kind = "fatal"; break;
    }
    // The line is built before the lock is taken, so only the write and flush are serialised;
    // flushing each line keeps the file current.
    const QByteArray line = QStringLiteral("%1 [%2] %3\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                     QString::fromLatin1(kind), message)
                                .toUtf8();
    QMutexLocker lock(&g_mutex);
    if (g_log && g_log->isOpen()) {
        g_log->write(line);
        g_log->flush();
    } else {
        std::fputs(line.constData(), stderr);
    }
}

} // namespace

bool installProgramLog(const QString& logFile) {
    QDir().mkpath(QFileInfo(logFile).absolutePath());
    auto* file = new QFile(logFile);
    // On failure no handler is installed, so Qt's default output stays in place.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete file;
        return false;
    }
    {
        QMutexLocker lock(&g_mutex);
        // Assigned under the mutex writeMessage takes, so another thread sees either no file or an
        // open one.
        g_log = file; // kept for the whole run
    }
    qInstallMessageHandler(writeMessage);
    return true;
}

} // namespace kv::ui
