/*
 * Builds the scrobbler submenu and keeps its check marks, the stored scrobbler settings and the
 * TScrobbler submitter in step. Toggling a log entry writes its setting and calls ApplySettings,
 * which rereads the settings with signals blocked and restarts the submitter through start. The
 * enable entry runs LastFMEnabledClick without writing a setting. The song the player last
 * announced is remembered so that a restart can announce it again.
 */
#include "ui/scrobbler/ScrobblerMenu.h"

#include "app/Settings.h"

#include <QAction>
#include <QMenu>

namespace kv::ui {

ScrobblerMenu::ScrobblerMenu(Settings& settings, QString dataFolder, QObject* parent)
    : QObject(parent), m_settings(settings), m_dataFolder(std::move(dataFolder)) {
    // The menu is created without a parent, since a QMenu can only have a widget parent, and it is
    // deleted once this object is destroyed.
    m_menu = new QMenu(QStringLiteral("Audioscrobbler"));
    connect(this, &QObject::destroyed, m_menu, &QObject::deleteLater);
    LastFMEnabled = m_menu->addAction(QStringLiteral("Enable scrobbler"));
    LastFMEnabled->setCheckable(true);
    m_menu->addSeparator();
    LastFMLogHttp = m_menu->addAction(QStringLiteral("Log connection"));
    LastFMLogHttp->setCheckable(true);
    LastFMLogQueue = m_menu->addAction(QStringLiteral("Log queue"));
    LastFMLogQueue->setCheckable(true);
    m_menu->addSeparator();
    LastFMLove = m_menu->addAction(QStringLiteral("Love playing song"));
    LastFMBan = m_menu->addAction(QStringLiteral("Ban playing song"));

    connect(LastFMEnabled, &QAction::toggled, this, [this](bool on) { LastFMEnabledClick(on); });
    connect(LastFMLogHttp, &QAction::toggled, this, [this](bool on) {
        m_settings.set(keys::ScrobblerLogHttp, on);
        ApplySettings();
    });
    connect(LastFMLogQueue, &QAction::toggled, this, [this](bool on) {
        m_settings.set(keys::ScrobblerLogQueue, on);
        ApplySettings();
    });
    // Love and ban are passed on as player events 7 and 8.
    connect(LastFMLove, &QAction::triggered, this, [this] { Notify(7); });
    connect(LastFMBan, &QAction::triggered, this, [this] { Notify(8); });
    ApplySettings();
}

bool ScrobblerMenu::active() {
    return LastFMEnabled->isChecked() && m_settings.get(keys::ScrobblerEnabled) &&
           !m_settings.get(keys::ScrobblerUsername).isEmpty() &&
           !m_settings.password(QString::fromLatin1(keys::ScrobblerSection)).isEmpty();
}

void ScrobblerMenu::ApplySettings() {
    // Blocking the toggled signals keeps these setChecked calls from writing the settings back or
    // re-entering LastFMEnabledClick.
    const QSignalBlocker b1(LastFMEnabled), b2(LastFMLogHttp), b3(LastFMLogQueue);
    const bool configured = m_settings.get(keys::ScrobblerEnabled);
    LastFMEnabled->setChecked(configured);
    LastFMLogHttp->setChecked(m_settings.get(keys::ScrobblerLogHttp));
    LastFMLogQueue->setChecked(m_settings.get(keys::ScrobblerLogQueue));
    for (QAction* a : {LastFMLogHttp, LastFMLogQueue, LastFMLove, LastFMBan})
        a->setEnabled(configured);
    start();
}

void ScrobblerMenu::start() {
    if (!active()) {
        m_scrobbler.Close();
        return;
    }
    online::ScrobblerConfig c;
    c.server = m_settings.get(keys::ScrobblerServer);
    c.user = m_settings.get(keys::ScrobblerUsername);
    c.password = m_settings.password(QString::fromLatin1(keys::ScrobblerSection)); // in memory only
    c.logHttp = m_settings.get(keys::ScrobblerLogHttp);
    c.logQueue = m_settings.get(keys::ScrobblerLogQueue);
    c.dataFolder = m_dataFolder;
    m_scrobbler.Init(c);
    // A song that was already playing when the submitter started is announced at once.
    if (m_hasPlaying)
        m_scrobbler.OpenSong(m_playing);
}

void ScrobblerMenu::LastFMEnabledClick(bool on) {
    // Only the menu check changes here; the stored Enabled setting stays as it is, and active
    // still requires it.
    for (QAction* a : {LastFMLogHttp, LastFMLogQueue, LastFMLove, LastFMBan})
        a->setEnabled(on);
    if (on) {
        start(); // events 1 and 2: start, and announce the playing song
    } else {
        m_scrobbler.CloseSong(); // event 3
        m_scrobbler.Close();
    }
}

void ScrobblerMenu::Notify(int event, const tags::TTAGRec* rec, bool playingFileExists) {
    // The playing song is recorded even while inactive, so that start can announce it later; event
    // 3 forgets it.
    if (event == 2 && rec) {
        m_playing = *rec;
        m_hasPlaying = true;
    } else if (event == 3) {
        m_hasPlaying = false;
    }
    // When active, events below 2 and events 3 and 6 always pass; any other event is dropped if
    // the playing file is missing, e.g. a love (7) for a file that no longer exists.
    if (!active() || (event >= 2 && event != 6 && event != 3 && !playingFileExists))
        return;
    m_scrobbler.Notify(event, rec);
}

} // namespace kv::ui
