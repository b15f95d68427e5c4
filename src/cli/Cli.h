#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kv {
class Settings;
namespace platform {
class SecretStore;
}
} // namespace kv

namespace kv::cli {

// Thrown by a command for a usage error (exit code 2).
struct UsageError {
    QString message;
};

// What every command gets: the global options and the opened settings store.
struct CliContext {
    QString dataFolder;   // with trailing '/'
    QString libraryFile;  // --library, else the settings' "Last database" resolved
    bool yes = false;     // --yes: answer Yes to the program's questions
    Settings* settings = nullptr;

    // JSON on standard output (UTF-8, one document, newline-terminated).
    // A file name that is not valid UTF-8 keeps its escaped bytes as
    // "\udc80".."\udcff" escapes (see platform/NativePath.h): the output is
    // plain UTF-8 and a reader gets the exact name back (Python's
    // os.fsencode() turns such a text into the name's bytes).
    void printJson(const QJsonValue& value) const;
    // A message on standard error.
    void message(const QString& text) const;
};

using CommandFn = std::function<int(CliContext&, QStringList args)>;

struct Command {
    QString name;    // first word, e.g. "settings"
    QString usage;   // one or more usage lines
    CommandFn run;
};

// Every command of the tool. Later features add theirs in CliCommands.cpp.
const std::vector<Command>& commands();

// The usage text of the whole tool.
QString usageText();

// Runs the tool with its arguments (without the program name); returns the
// exit code: 0 success, 1 failure, 2 usage error.
int runCli(const QStringList& args);

} // namespace kv::cli
