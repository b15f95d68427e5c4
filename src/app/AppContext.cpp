/*
 * Holds the process-wide context: the single MainState, the host through which the core talks to
 * the user, and the settings pointer. setHost falls back to a silent host that answers No and
 * Cancel, so host() always has an object to return. settings() stays null until setSettings is
 * called.
 */
#include "app/AppContext.h"

#include "platform/EditJournal.h"

#include <QtDebug>

namespace kv {

namespace {

class SilentHost final : public AppHost {
public:
    void ShowCenteredMessage(const QString&) override {}
    bool AskYesNo(const QString&) override { return false; }
    Answer AskYesNoCancel(const QString&) override { return Cancel; }
};

SilentHost g_silent;
AppHost* g_host = &g_silent;
Settings* g_settings = nullptr;

} // namespace

MainState& mainState() {
    static MainState state;
    return state;
}

void startEditJournal(const QString& dataFolder) {
    QString folder = dataFolder;
    // The slash is added only to a non-empty folder, so an empty folder gives the relative path
    // "journal".
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    platform::setJournalFolder(folder + QStringLiteral("journal"));
    for (const QString& line : platform::recoverInterruptedWrites())
        qInfo().noquote() << line;
}

AppHost& host() {
    return *g_host;
}

void setHost(AppHost* h) {
    g_host = h ? h : &g_silent;
}

Settings* settings() {
    return g_settings;
}

void setSettings(Settings* s) {
    g_settings = s;
}

} // namespace kv
