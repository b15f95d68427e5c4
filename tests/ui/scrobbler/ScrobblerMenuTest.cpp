// The listen-submission menu starts the submitter only when the menu entry,
// the "Enabled" setting, the user name and the stored password all allow
// it, and passes the player's events on only then.
#include "ui/scrobbler/ScrobblerMenu.h"

#include "app/Settings.h"
#include "platform/SecretStore.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Counts connections; answers every request with a failure so nothing is
// ever accepted.
struct CountingServer {
    QTcpServer server;
    int connections = 0;
    CountingServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nFAILED\n");
                    s->disconnectFromHost();
                });
            }
        });
    }
};

} // namespace

TEST(ScrobblerMenu, StartsOnlyWhenEnabledAndComplete) {
    QTemporaryDir dir;
    platform::MemorySecretStore secrets;
    Settings settings(dir.filePath(QStringLiteral("korvalune.ini")), &secrets);
    CountingServer fake;
    settings.set(keys::ScrobblerServer, QStringLiteral("http://127.0.0.1:%1/").arg(fake.server.serverPort()));
    ui::ScrobblerMenu menu(settings, dir.path());
    menu.scrobbler().setRetryDelay(60 * 60 * 1000);

    QStringList entries;
    for (QAction* a : menu.menu()->actions())
        if (!a->isSeparator())
            entries << a->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Enable scrobbler"), QStringLiteral("Log connection"),
                                    QStringLiteral("Log queue"), QStringLiteral("Love playing song"),
                                    QStringLiteral("Ban playing song")}));
    EXPECT_FALSE(menu.enabledAction()->isChecked());
    EXPECT_FALSE(menu.menu()->actions().last()->isEnabled());

    tags::TTAGRec rec;
    rec.Artist = QStringLiteral("A");
    rec.Title = QStringLiteral("T");
    rec.Duration = 100000;
    auto played = [&] {
        menu.Notify(2, &rec);
        QSignalSpy spy(&menu.scrobbler(), &online::TScrobbler::settled);
        for (int i = 0; i < 40 && menu.scrobbler().busy(); ++i)
            spy.wait(50);
        return fake.connections;
    };
    EXPECT_EQ(played(), 0); // disabled

    settings.set(keys::ScrobblerEnabled, true);
    settings.set(keys::ScrobblerUsername, QStringLiteral("me"));
    menu.ApplySettings();
    EXPECT_TRUE(menu.enabledAction()->isChecked());
    EXPECT_EQ(played(), 0); // no password yet

    settings.setPassword(QString::fromLatin1(keys::ScrobblerSection), QStringLiteral("pw"));
    menu.ApplySettings();
    EXPECT_EQ(played(), 1); // the handshake

    menu.enabledAction()->setChecked(false); // unchecked in the menu: silent again
    const int before = fake.connections;
    EXPECT_EQ(played(), before);
}
