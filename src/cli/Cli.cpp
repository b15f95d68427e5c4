/*
 * Runs the command-line tool. It reads the global options and finds the command by its first word.
 * It then sets up the data folder, the edit journal, settings and library file, and runs the
 * command. A host object answers the program's questions according to --yes. Output goes through
 * CliContext: JSON documents on standard output and messages on standard error. A usage error
 * prints the usage text and gives exit code 2.
 */
#include "cli/Cli.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/SecretStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

#include <cstdio>

namespace kv::cli {

void CliContext::printJson(const QJsonValue& value) const {
    QByteArray out;
    if (value.isObject())
        out = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    else if (value.isArray())
        out = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    else {
        // A bare value: wrap and strip the array brackets.
        out = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // A bare value is serialised as a one-element array and its brackets are cut off: "x"
        // becomes ["x"], then "x" followed by a newline.
        out = out.mid(1, out.size() - 2) + '\n';
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
}

void CliContext::message(const QString& text) const {
    // Text is passed through displayPath before UTF-8 encoding and is written to standard error
    // without an explicit flush.
    const QByteArray b = platform::displayPath(text).toUtf8() + '\n';
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

namespace {

// Prompts answered from the command line: --yes answers Yes, otherwise the
// question is refused (No / Cancel) and shown on standard error.
class CliHost final : public AppHost {
public:
    explicit CliHost(const CliContext& ctx) : m_ctx(ctx) {}
    void ShowCenteredMessage(const QString& text) override { m_ctx.message(text); }
    bool AskYesNo(const QString& text) override {
        // The question is echoed with the answer given, or with a hint to use --yes when it is
        // refused.
        m_ctx.message(text + (m_ctx.yes ? QStringLiteral(" [yes]") : QStringLiteral(" [no: use --yes]")));
        return m_ctx.yes;
    }
    // Without --yes a three-way question is answered Cancel, not No.
    Answer AskYesNoCancel(const QString& text) override { return AskYesNo(text) ? Yes : Cancel; }

private:
    const CliContext& m_ctx;
};

} // namespace

QString usageText() {
    QString text = QStringLiteral(
        "usage: korvalune-cli [--data-dir DIR] [--library FILE] [--yes] COMMAND …\n\ncommands:\n");
    for (const Command& c : commands())
        for (const QString& line : c.usage.split(u'\n'))
            text += QStringLiteral("  ") + line + u'\n';
    return text;
}

int runCli(const QStringList& argsIn) {
    CliContext ctx;
    QStringList args = argsIn;
    QString dataDir;
    QString library;
    // Global options are read only before the command name; the first word that does not start
    // with "--" ends them.
    while (!args.isEmpty() && args.front().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        const auto value = [&](QString& target) {
            if (args.isEmpty())
                throw UsageError{opt + QStringLiteral(" needs a value")};
            target = args.takeFirst();
        };
        try {
            if (opt == u"--data-dir")
                value(dataDir);
            else if (opt == u"--library")
                value(library);
            else if (opt == u"--yes")
                ctx.yes = true;
            else if (opt == u"--help") {
                std::fputs(usageText().toUtf8().constData(), stdout);
                return 0;
            } else
                throw UsageError{QStringLiteral("unknown option: ") + opt};
        } catch (const UsageError& e) {
            ctx.message(QStringLiteral("korvalune-cli: ") + e.message);
            std::fputs(usageText().toUtf8().constData(), stderr);
            return 2;
        }
    }
    if (args.isEmpty()) {
        std::fputs(usageText().toUtf8().constData(), stderr);
        return 2;
    }
    const QString name = args.takeFirst();
    const Command* command = nullptr;
    // Command names are compared exactly; if two entries shared a name, the later one would be
    // chosen.
    for (const Command& c : commands())
        if (c.name == name)
            command = &c;
    if (!command) {
        ctx.message(QStringLiteral("korvalune-cli: unknown command: ") + name);
        std::fputs(usageText().toUtf8().constData(), stderr);
        return 2;
    }

    if (!dataDir.isEmpty()) {
        QDir().mkpath(dataDir);
        // The --data-dir folder is created when missing and stored as an absolute path with a
        // trailing slash.
        ctx.dataFolder = platform::withSlash(QFileInfo(dataDir).absoluteFilePath());
    } else {
        ctx.dataFolder = platform::dataFolder();
    }
    mainState().FDataFolder = ctx.dataFolder;
    startEditJournal(ctx.dataFolder);
    const auto secrets = platform::makeSecretStore(QStringLiteral("korvalune"));
    Settings settings(ctx.dataFolder + platform::programName() + QStringLiteral(".ini"), secrets.get());
    ctx.settings = &settings;
    setSettings(&settings);
    if (library.isEmpty()) {
        // The library the desktop program would open: the last one used when
        // it is there, else the data folder's own (never a new file beside
        // the executable).
        ctx.libraryFile = ResolveStoredPath(settings.get(keys::LastDatabase), QString(), settings.get(keys::VirtualDrive));
        // The resolved last library is kept only if it names an existing file.
        if (!QFileInfo(ctx.libraryFile).isFile())
            ctx.libraryFile = ctx.dataFolder + platform::programName() + QStringLiteral(".edb");
    } else {
        ctx.libraryFile = QFileInfo(library).absoluteFilePath();
    }
    mainState().LibraryFile = ctx.libraryFile;
    mainState().FVirtualDrive = settings.get(keys::VirtualDrive);
    CliHost cliHost(ctx);
    setHost(&cliHost);

    int code = 1;
    try {
        // Only UsageError is caught here; any other exception leaves the host and settings
        // pointers set to these stack objects.
        code = command->run(ctx, args);
    } catch (const UsageError& e) {
        ctx.message(QStringLiteral("korvalune-cli: ") + e.message);
        ctx.message(QStringLiteral("usage:"));
        for (const QString& line : command->usage.split(u'\n'))
            ctx.message(QStringLiteral("  korvalune-cli ") + line);
        code = 2;
    }
    // The global host and settings are cleared because both objects are destroyed when this
    // function returns.
    setHost(nullptr);
    setSettings(nullptr);
    return code;
}

} // namespace kv::cli
