// Listen submission against a fake server on the loopback interface: the
// handshake, now-playing and submission requests as the protocol has them,
// the play-time rules, the queue kept on disk while the server is down or
// answers garbage, sessions that expire, love and ban, and a log that never
// shows the password, the token or the session.
#include "online/scrobbler/Scrobbler.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using kv::online::ScrobbleEntry;
using kv::online::ScrobblerConfig;
using kv::online::TScrobbler;
using kv::tags::TTAGRec;

namespace {

struct Request {
    QString method;
    QString path;
    QHash<QString, QString> fields; // query items or form fields, decoded
};

// Builds a map from an `application/x-www-form-urlencoded` string by splitting on '&' and dropping
// pairs that have no '='. For example, "u=listener+%26+co" yields u → "listener & co". A repeated
// key keeps the last value, because QHash::insert replaces it.
QHash<QString, QString> decodeForm(const QByteArray& form) {
    QHash<QString, QString> out;
    for (const QByteArray& pair : form.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray value = pair.mid(eq + 1);
        // Pluses become spaces before percent-decoding, so an encoded %2B still comes out as a
        // literal '+'; keys get no such replacement.
        value.replace('+', ' ');
        out.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

// A small HTTP/1.1 server: every request is recorded and answered by the
// current handler with a 200 and the handler's text (or not at all when the
// handler returns a null string, which leaves the client waiting).
class FakeServer : public QObject {
public:
    // A missing handler, or one that returns a null QString, means the request is recorded but
    // never answered.
    std::function<QString(const Request&)> handler;
    // Every completed request in arrival order, recorded before the handler runs, so unanswered
    // requests are counted too.
    QList<Request> requests;

    FakeServer() {
        // The system picks a free loopback port; base() reads it back, so tests never hard-code
        // the port.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection on each signal, since several can arrive before the
            // slot runs.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // The trailing slash makes url("np") give ".../np", whose recorded path is "/np".
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
    QString url(const char* path) const { return base() + QLatin1String(path); }
    // Filters by exact path, e.g. of("/") returns only handshakes and of("/submit") only
    // submissions.
    QList<Request> of(const char* path) const {
        QList<Request> out;
        for (const Request& r : requests)
            if (r.path == QLatin1String(path))
                out << r;
        return out;
    }

private:
    // Accumulates bytes per socket until the headers and a body of Content-Length bytes have
    // arrived, then parses, records and answers one request.
    void onData(QTcpSocket* s) {
        QByteArray& buf = buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Header lines keep their trailing '\r', which trimmed() removes; matching via toLower()
        // makes the header name case-insensitive, and mid(15) skips the 15 characters of
        // "content-length:".
        const QList<QByteArray> head = buf.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray& line : head)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The request is incomplete until the "\r\n\r\n" separator (4 bytes) plus the whole body
        // has been read; with no Content-Length the body length is 0.
        if (buf.size() < end + 4 + length)
            return;
        // The request line "METHOD target HTTP/1.1" splits on spaces into the method and the
        // path-with-query.
        const QList<QByteArray> first = head.value(0).trimmed().split(' ');
        const QUrl target(QString::fromLatin1(first.value(1)));
        Request r;
        r.method = QString::fromLatin1(first.value(0));
        r.path = target.path();
        // GET fields come from the query string, kept fully encoded so decodeForm does the only
        // decoding; other methods take them from the body.
        r.fields = r.method == u"GET" ? decodeForm(target.query(QUrl::FullyEncoded).toLatin1())
                                      : decodeForm(buf.mid(end + 4, length));
        // The buffer is dropped before the handler runs, so a later request on the same socket
        // starts fresh.
        buffers.remove(s);
        requests << r;
        const QString answer = handler ? handler(r) : QString();
        // With no reply and no disconnect, the client's request stays open; the slow-server test
        // relies on this.
        if (answer.isNull())
            return;
        const QByteArray body = answer.toUtf8();
        // Connection: close plus disconnectFromHost ends each exchange, so the client opens a new
        // connection per request.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// Answers like a working service.
QString goodService(const FakeServer& fake, const Request& r) {
    if (r.path == u"/")
        return QStringLiteral("OK\nsession-42\n%1\n%2\n").arg(fake.url("np"), fake.url("submit"));
    // Any non-handshake request must carry the session id handed out above, otherwise it gets
    // BADSESSION.
    if (r.fields.value(QStringLiteral("s")) != u"session-42")
        return QStringLiteral("BADSESSION\n");
    return QStringLiteral("OK\n");
}

// Builds a tag record with Duration in milliseconds. The album contains a non-ASCII letter to
// check UTF-8 form encoding, and the track "7" shows up as n[0] in submissions.
TTAGRec song(const QString& artist, const QString& title, int seconds) {
    TTAGRec rec;
    rec.Artist = artist;
    rec.Title = title;
    rec.Album = QStringLiteral("Album \u00D6");
    rec.Track = QStringLiteral("7");
    rec.Duration = seconds * 1000;
    return rec;
}

// utc and mono are fake clocks read through setClocks. Tests advance mono to simulate play time,
// and keep utc fixed so the token and timestamps are predictable.
struct Harness {
    QTemporaryDir dir;
    FakeServer fake;
    qint64 utc = 1700000000;
    qint64 mono = 0;

    ScrobblerConfig config(bool logs = true) const {
        ScrobblerConfig c;
        c.server = fake.base();
        // A space and an ampersand check that the user name survives URL encoding.
        c.user = QStringLiteral("listener & co");
        c.password = QStringLiteral("secret pw");
        c.dataFolder = dir.path();
        c.logHttp = logs;
        c.logQueue = logs;
        return c;
    }
    void attach(TScrobbler& s) {
        // The lambdas capture this, so the Harness must outlive the scrobbler; each test declares
        // it first so it is destroyed last.
        s.setClocks([this] { return utc; }, [this] { return mono; });
        s.setRetryDelay(50);
    }
};

// Waits until the submitter has nothing in flight and nothing due now.
bool settle(TScrobbler& s) {
    // The spy is created before busy() is checked so a settled signal emitted in between is not
    // missed.
    QSignalSpy spy(&s, &TScrobbler::settled);
    // If nothing seems in flight, one event pass lets queued work start before the loop checks
    // busy() again.
    if (!s.busy() && spy.isEmpty())
        QCoreApplication::processEvents();
    // At most 200 waits of 50 ms, about ten seconds, before giving up.
    for (int i = 0; i < 200 && s.busy(); ++i)
        spy.wait(50);
    return !s.busy();
}

} // namespace

// Pins the token for this password and time; the same value is expected as field "a" of the
// handshake and must never appear in the log.
TEST(Scrobbler, TokenIsHashOfHashedPasswordAndTime) {
    EXPECT_EQ(TScrobbler::authToken(QStringLiteral("secret pw"), 1700000000),
              QStringLiteral("38b875b92bfce85e34f0055f2c395d01"));
}

TEST(Scrobbler, HandshakeNowPlayingAndSubmission) {
    Harness h;
    h.fake.handler = [&](const Request& r) { return goodService(h.fake, r); };
    TScrobbler s;
    h.attach(s);
    s.Init(h.config());
    ASSERT_TRUE(settle(s));
    // Init alone contacts nobody; the handshake waits for the first song.
    EXPECT_TRUE(h.fake.requests.isEmpty()); // nothing to send yet

    s.OpenSong(song(QStringLiteral("AC/DC"), QStringLiteral("T.N.T. & more"), 200));
    ASSERT_TRUE(settle(s));
    const auto hs = h.fake.of("/");
    ASSERT_EQ(hs.size(), 1);
    EXPECT_EQ(hs[0].method, QStringLiteral("GET"));
    EXPECT_EQ(hs[0].fields.value(QStringLiteral("hs")), QStringLiteral("true"));
    EXPECT_EQ(hs[0].fields.value(QStringLiteral("p")), QStringLiteral("1.2.1"));
    EXPECT_EQ(hs[0].fields.value(QStringLiteral("u")), QStringLiteral("listener & co"));
    // "t" is the Harness utc clock, the same time used for the token.
    EXPECT_EQ(hs[0].fields.value(QStringLiteral("t")), QStringLiteral("1700000000"));
    EXPECT_EQ(hs[0].fields.value(QStringLiteral("a")), QStringLiteral("38b875b92bfce85e34f0055f2c395d01"));
    EXPECT_EQ(s.state(), TScrobbler::State::Ready);
    const auto np = h.fake.of("/np");
    ASSERT_EQ(np.size(), 1);
    EXPECT_EQ(np[0].fields.value(QStringLiteral("s")), QStringLiteral("session-42"));
    EXPECT_EQ(np[0].fields.value(QStringLiteral("a")), QStringLiteral("AC/DC"));
    EXPECT_EQ(np[0].fields.value(QStringLiteral("t")), QStringLiteral("T.N.T. & more"));
    EXPECT_EQ(np[0].fields.value(QStringLiteral("b")), QStringLiteral("Album \u00D6"));
    EXPECT_EQ(np[0].fields.value(QStringLiteral("l")), QStringLiteral("200"));

    // 120 of the 200 seconds played, more than half.
    h.mono += 120 * 1000; // past half of the song
    s.CloseSong();
    ASSERT_TRUE(settle(s));
    const auto sub = h.fake.of("/submit");
    ASSERT_EQ(sub.size(), 1);
    const auto& f = sub[0].fields;
    EXPECT_EQ(f.value(QStringLiteral("a[0]")), QStringLiteral("AC/DC"));
    EXPECT_EQ(f.value(QStringLiteral("t[0]")), QStringLiteral("T.N.T. & more"));
    // i[0] equals the start time, since utc never moves in this test.
    EXPECT_EQ(f.value(QStringLiteral("i[0]")), QStringLiteral("1700000000"));
    EXPECT_EQ(f.value(QStringLiteral("o[0]")), QStringLiteral("P"));
    EXPECT_EQ(f.value(QStringLiteral("l[0]")), QStringLiteral("200"));
    EXPECT_EQ(f.value(QStringLiteral("n[0]")), QStringLiteral("7"));
    // No rating was given, so r[0] is empty.
    EXPECT_TRUE(f.value(QStringLiteral("r[0]")).isEmpty());
    EXPECT_TRUE(s.queue().isEmpty());
    // Once the queue is empty the queue file is removed.
    EXPECT_FALSE(QFile::exists(s.queueFile()));
    EXPECT_EQ(h.fake.of("/").size(), 1); // one session serves all
}

// Each case gets a fresh harness and an unreachable server, so the queue size alone tells whether
// the play counted. For example, 150 of 300 s is half and counts while 149 does not; 240 s counts
// in a 1200 s song; 100+40 s across a pause stays under 150 but 100+60 s does not; a 29 s song
// never counts; a rating counts after only 10 or 5 s.
TEST(Scrobbler, PlayTimeRules) {
    // length s, played before a pause, paused, played after, rating, queued
    const struct {
        const char* name;
        int length, before, paused, after;
        const char* rating;
        bool queued;
    } cases[] = {
        {"half played", 300, 150, 0, 0, "", true},
        {"just short of half", 300, 149, 0, 0, "", false},
        {"four minutes of a long song", 1200, 240, 0, 0, "", true},
        {"pause does not count", 300, 100, 600, 40, "", false},
        {"played across a pause", 300, 100, 600, 60, "", true},
        {"too short a song", 29, 29, 0, 0, "", false},
        {"loved early", 300, 10, 0, 0, "L", true},
        {"banned early", 300, 5, 0, 0, "B", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        TScrobbler s;
        h.attach(s);
        ScrobblerConfig cfg = h.config();
        // Port 1 refuses connections, so nothing ever leaves the queue.
        cfg.server = QStringLiteral("http://127.0.0.1:1/"); // nothing listens: everything stays queued
        s.Init(cfg);
        s.OpenSong(song(QStringLiteral("Artist"), QStringLiteral("Title"), c.length));
        h.mono += c.before * 1000;
        s.PauseSong();
        h.mono += c.paused * 1000;
        s.RestartSong();
        h.mono += c.after * 1000;
        // An empty rating string means no rating is sent.
        if (*c.rating)
            s.SendRating(QString::fromLatin1(c.rating));
        s.CloseSong();
        ASSERT_EQ(s.queue().size(), c.queued ? 1 : 0);
        if (c.queued) {
            // The rating letter travels with the queued entry.
            EXPECT_EQ(s.queue()[0].rating, QString::fromLatin1(c.rating));
        }
        s.Close();
    }
}

// In phase one an offline scrobbler writes the queue to disk. In phase two a new scrobbler loads
// it, survives two garbage answers, and delivers it.
TEST(Scrobbler, QueueSurvivesServerDownAndGarbage) {
    Harness h;
    ScrobblerConfig cfg = h.config();
    // The live address is saved because cfg is reused and pointed at the dead port in between.
    const QString liveServer = cfg.server;
    {
        // Offline: the song is queued and kept on disk when the program ends.
        TScrobbler s;
        h.attach(s);
        cfg.server = QStringLiteral("http://127.0.0.1:1/");
        s.Init(cfg);
        s.OpenSong(song(QStringLiteral("One"), QStringLiteral("First"), 100));
        h.mono += 100 * 1000;
        s.CloseSong();
        ASSERT_TRUE(settle(s));
        s.Close();
    }
    // The queue file name sits directly in the data folder.
    ASSERT_TRUE(QFile::exists(QDir(h.dir.path()).filePath(QStringLiteral("scrobbler-queue.json"))));

    // Garbage and failures: still queued, tried again later.
    int garbage = 2;
    h.fake.handler = [&](const Request& r) -> QString {
        if (garbage > 0) {
            --garbage;
            return QString::fromLatin1(QByteArray(3000, '\x7f'));
        }
        return goodService(h.fake, r);
    };
    TScrobbler s;
    h.attach(s);
    cfg.server = liveServer;
    s.Init(cfg);
    ASSERT_EQ(s.queue().size(), 1);
    // Up to 40 waits of 100 ms until the queue is empty and nothing is in flight.
    for (int i = 0; i < 40 && (!s.queue().isEmpty() || s.busy()); ++i) {
        QSignalSpy spy(&s, &TScrobbler::settled);
        spy.wait(100);
    }
    EXPECT_TRUE(s.queue().isEmpty());
    const auto sub = h.fake.of("/submit");
    ASSERT_EQ(sub.size(), 1);
    EXPECT_EQ(sub[0].fields.value(QStringLiteral("t[0]")), QStringLiteral("First"));
    // Two refused handshakes plus the good one make at least three; the submission itself goes out
    // once.
    EXPECT_GE(h.fake.of("/").size(), 3);
}

TEST(Scrobbler, ExpiredSessionAndRefusedAccount) {
    Harness h;
    // Only the first submission is told its session expired.
    bool expired = true;
    h.fake.handler = [&](const Request& r) -> QString {
        if (r.path == u"/submit" && expired) {
            expired = false;
            return QStringLiteral("BADSESSION\n");
        }
        return goodService(h.fake, r);
    };
    TScrobbler s;
    h.attach(s);
    s.Init(h.config());
    s.OpenSong(song(QStringLiteral("A"), QStringLiteral("B"), 60));
    h.mono += 60 * 1000;
    s.CloseSong();
    for (int i = 0; i < 20 && (!s.queue().isEmpty() || s.busy()); ++i)
        settle(s);
    EXPECT_TRUE(s.queue().isEmpty());
    // Counts: the first handshake, plus a new one after BADSESSION.
    EXPECT_EQ(h.fake.of("/").size(), 2);       // handshake again after the expired session
    EXPECT_EQ(h.fake.of("/submit").size(), 2); // and the submission repeated

    // A refused account stops all traffic until the settings change.
    h.fake.requests.clear();
    h.fake.handler = [](const Request&) { return QStringLiteral("BADAUTH\n"); };
    TScrobbler refused;
    h.attach(refused);
    refused.Init(h.config());
    refused.OpenSong(song(QStringLiteral("A"), QStringLiteral("B"), 60));
    ASSERT_TRUE(settle(refused));
    EXPECT_EQ(refused.state(), TScrobbler::State::BadAuth);
    h.mono += 60 * 1000;
    refused.CloseSong();
    ASSERT_TRUE(settle(refused));
    // The single request is the refused handshake; closing the song sends nothing more.
    EXPECT_EQ(h.fake.requests.size(), 1);
    EXPECT_EQ(refused.queue().size(), 1); // kept for when the account works
}

TEST(Scrobbler, SlowServerNeverHoldsTheCaller) {
    Harness h;
    // The handler returns a null string, so the server records requests but never replies.
    h.fake.handler = [](const Request&) { return QString(); }; // never answers
    TScrobbler s;
    h.attach(s);
    s.Init(h.config());
    s.OpenSong(song(QStringLiteral("A"), QStringLiteral("B"), 60));
    h.mono += 60 * 1000;
    s.CloseSong(); // returns at once with the request still open
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(s.queue().size(), 1);
    s.OpenSong(song(QStringLiteral("C"), QStringLiteral("D"), 60));
    // Close ends the open request, so busy() is false right after.
    s.Close();
    EXPECT_FALSE(s.busy());
}

TEST(Scrobbler, LogHasNoSecrets) {
    Harness h;
    h.fake.handler = [&](const Request& r) { return goodService(h.fake, r); };
    TScrobbler s;
    h.attach(s);
    s.Init(h.config(true));
    s.OpenSong(song(QStringLiteral("Artist"), QStringLiteral("Title"), 60));
    ASSERT_TRUE(settle(s));
    h.mono += 60 * 1000;
    s.CloseSong();
    ASSERT_TRUE(settle(s));
    const QString log = QString::fromUtf8(kvtest::readAll(s.logFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("GET ")));
    EXPECT_TRUE(log.contains(QStringLiteral("queued: Artist - Title")));
    // The password token field is logged masked as "a=***".
    EXPECT_TRUE(log.contains(QStringLiteral("a=***")));
    for (const char* secret : {"secret pw", "38b875b92bfce85e34f0055f2c395d01", "session-42"})
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret;
}

TEST(Scrobbler, AQueueFileThatCannotBeSavedIsReported) {
    // Each case supplies a data folder in which the queue file cannot be written.
    struct Case {
        const char* what;
        std::function<QString(const QTemporaryDir&)> folder; // the data folder to use
    };
    const Case cases[] = {
        {"the data folder lies under a plain file",
         [](const QTemporaryDir& d) {
             // A plain file named "plain" blocks creating "plain/data".
             kvtest::writeAll(d.filePath(QStringLiteral("plain")), "x");
             return d.filePath(QStringLiteral("plain/data"));
         }},
        {"a folder stands where the queue file goes",
         [](const QTemporaryDir& d) {
             // A directory occupies the queue file's path, so the file cannot be written there.
             QDir().mkpath(d.filePath(QStringLiteral("data/scrobbler-queue.json/inside")));
             return d.filePath(QStringLiteral("data"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        TScrobbler s;
        h.attach(s);
        QSignalSpy notSaved(&s, &TScrobbler::queueNotSaved);
        ScrobblerConfig cfg = h.config(false);
        cfg.server = QStringLiteral("http://127.0.0.1:1/"); // nothing listens: the song stays queued
        cfg.dataFolder = c.folder(h.dir);
        s.Init(cfg);
        s.OpenSong(song(QStringLiteral("Artist"), QStringLiteral("Title"), 100));
        h.mono += 100 * 1000;
        s.CloseSong();
        ASSERT_EQ(s.queue().size(), 1) << "the song waits in memory all the same";
        ASSERT_GE(notSaved.size(), 1);
        // The message is the first argument of the first queueNotSaved signal.
        const QString message = notSaved.front().front().toString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("the listen queue "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("is not saved"))) << message.toStdString();
        s.Close();
    }
}
