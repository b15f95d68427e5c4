#pragma once

// A test's own data folder, host and settings, and runs of korvalune-cli.

#include "app/AppContext.h"
#include "app/Settings.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kvtest {

// Copies the short MP3 fixture (audio/tone.mp3) to `path`, making its
// folders and leaving the copy writable; returns `path`.
QString copyTone(const QString& path);

// Answers the program's questions as the test says and records every text
// shown and asked. AskYesNo answers `answer`; AskYesNoCancel answers Yes for
// true and `refusal` for false.
class RecordingHost : public kv::AppHost {
public:
    QStringList messages;
    QStringList questions;
    bool answer = true;
    Answer refusal = Cancel;

    // Yes, No or Cancel for both kinds of question.
    void reply(Answer a) {
        answer = a == Yes;
        if (a != Yes)
            refusal = a;
    }
    void ShowCenteredMessage(const QString& text) override { messages << text; }
    bool AskYesNo(const QString& text) override {
        questions << text;
        return answer;
    }
    Answer AskYesNoCancel(const QString& text) override {
        questions << text;
        return answer ? Yes : refusal;
    }
};

// A temporary data folder for one test with its own settings file
// (korvalune.ini), the recording host and a fresh main state; the host and
// settings are taken back at the end.
struct TempEnvironment {
    QTemporaryDir dir;
    RecordingHost host;
    kv::Settings settings{dir.filePath("korvalune.ini"), nullptr};

    TempEnvironment();
    ~TempEnvironment();
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    QString path(const QString& name) const { return dir.filePath(name); }
    // Files moved to the trash land in the folder (XDG_DATA_HOME).
    void trashInside() const;
};

// One run of korvalune-cli.
struct CliRun {
    int code = -1; // -1 when it crashed or did not end
    QByteArray out;
    QByteArray err;
    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
};

// Runs korvalune-cli with the arguments and waits for its end. With
// `trashFolder` the tool's trash (XDG_DATA_HOME) is that folder. Without a
// "--data-dir" among the arguments the data folder is XDG_DATA_HOME's
// "korvalune", never the build folder the tool lies in.
CliRun runCli(const QStringList& args, const QString& trashFolder = {}, int timeoutMs = 120000);

} // namespace kvtest
