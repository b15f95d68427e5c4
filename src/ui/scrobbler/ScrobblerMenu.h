#pragma once

#include "online/scrobbler/Scrobbler.h"

#include <QObject>

class QAction;
class QMenu;

namespace kv {
class Settings;
}

namespace kv::ui {

// The listen-submission menu ("Enable scrobbler", "Log connection", "Log
// queue", "Love playing song", "Ban playing song") and the submitter it
// drives. The player reports its events through `Notify`; nothing is sent
// unless the menu entry is checked, "Enabled" is on and both the user name
// and the password are filled in.
class ScrobblerMenu : public QObject {
    Q_OBJECT
public:
    ScrobblerMenu(Settings& settings, QString dataFolder, QObject* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    QAction* enabledAction() const { return LastFMEnabled; }
    online::TScrobbler& scrobbler() { return m_scrobbler; }

    // Reads the section again (after the options dialog) and restarts.
    void ApplySettings();
    // The player's events 2-8; 6 when the program ends. `playingFileExists`
    // gates the song events as the player knows them.
    void Notify(int event, const tags::TTAGRec* rec = nullptr, bool playingFileExists = true);

private:
    bool active();
    void start();
    void LastFMEnabledClick(bool on);

    Settings& m_settings;
    QString m_dataFolder;
    online::TScrobbler m_scrobbler;
    QMenu* m_menu = nullptr;
    QAction* LastFMEnabled = nullptr;
    QAction* LastFMLogHttp = nullptr;
    QAction* LastFMLogQueue = nullptr;
    QAction* LastFMLove = nullptr;
    QAction* LastFMBan = nullptr;
    tags::TTAGRec m_playing;
    bool m_hasPlaying = false;
};

} // namespace kv::ui
