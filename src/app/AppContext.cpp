#include "app/AppContext.h"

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
