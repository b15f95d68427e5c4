/*
 * Collects player events about songs, decides which plays count as listens, and sends them to a
 * listen server by a handshake, now-playing and submission exchange over HTTP. The song calls
 * (OpenSong, PauseSong, RestartSong, CloseSong) measure play time with a replaceable monotonic
 * clock and append qualifying songs to m_queue, which is rewritten to a JSON file in the data
 * folder after each change. Each change then calls pump, which starts one request at a time and
 * picks handshake, now-playing or submission from the session and due flag; each answer handler
 * updates state and calls pump again, so the chain runs until nothing is due. Failures arm a
 * single-shot retry timer with a doubling delay, and settled is emitted whenever the chain stops.
 * Init must run before any request, since it creates the network manager and sets m_started.
 */
#include "online/scrobbler/Scrobbler.h"

#include "platform/AtomicReplace.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace kv::online {

namespace {

// onSubmit removes exactly this many from the front of the queue on an OK answer, so the two must
// agree through the count passed along.
constexpr int kPerRequest = 50;          // songs per submission
// Checked after each append and after loading; with 10001 entries the first (oldest) is removed,
// so the newest 10000 survive.
constexpr int kQueueLimit = 10000;       // oldest dropped beyond this
// Cap for the doubling retry delay: 7,200,000 ms, which still fits an int.
constexpr int kMaxRetryMs = 2 * 3600 * 1000;
// A stalled transfer ends with an error, which takes its handler's failure path.
constexpr int kTimeoutMs = 15000;

// Percent-encodes the UTF-8 text, so an '&' or '=' in a title cannot split or start a form field.
QByteArray formValue(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// Puts '&' before every field but the first; an empty value is still sent as "name=".
void addField(QByteArray& body, const QByteArray& name, const QString& value) {
    if (!body.isEmpty())
        body += '&';
    body += name + '=' + formValue(value);
}

// Only the first 4096 bytes are read. Lines are trimmed and trailing empty ones dropped, so a
// final newline does not add a line and value(0) is the first answer word.
QStringList answerLines(QNetworkReply* reply) {
    // Answers are a few short lines; anything long is not one of them.
    const QByteArray bytes = reply->read(4096);
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (QString& l : lines)
        l = l.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// toJson and fromJson must use the same keys, since the queue file is read back with fromJson on
// the next Init.
QJsonObject toJson(const ScrobbleEntry& e) {
    return QJsonObject{{QStringLiteral("artist"), e.artist},
                       {QStringLiteral("title"), e.title},
                       {QStringLiteral("album"), e.album},
                       {QStringLiteral("track"), e.track},
                       {QStringLiteral("length"), e.lengthSeconds},
                       {QStringLiteral("started"), e.startedUtc},
                       {QStringLiteral("rating"), e.rating}};
}

ScrobbleEntry fromJson(const QJsonObject& o) {
    ScrobbleEntry e;
    e.artist = o.value(QStringLiteral("artist")).toString();
    e.title = o.value(QStringLiteral("title")).toString();
    e.album = o.value(QStringLiteral("album")).toString();
    e.track = o.value(QStringLiteral("track")).toString();
    e.lengthSeconds = o.value(QStringLiteral("length")).toInt();
    // The seconds are read as a double and cast, since they may not fit an int.
    e.startedUtc = static_cast<qint64>(o.value(QStringLiteral("started")).toDouble());
    e.rating = o.value(QStringLiteral("rating")).toString();
    return e;
}

} // namespace

// The retry timer only re-enters pump. The default monotonic clock is a QElapsedTimer held by a
// shared pointer that the lambda captures, so it lives as long as m_mono.
TScrobbler::TScrobbler(QObject* parent) : QObject(parent) {
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { pump(); });
    m_utc = [] { return QDateTime::currentSecsSinceEpoch(); };
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    m_mono = [clock] { return clock->elapsed(); };
}

// Disconnecting first keeps the finished handler, which abort can trigger, from running on an
// object being destroyed.
TScrobbler::~TScrobbler() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

// Both functions must be set: playedMs, OpenSong and handshake call them unchecked.
void TScrobbler::setClocks(std::function<qint64()> utcSeconds, std::function<qint64()> monotonicMs) {
    m_utc = std::move(utcSeconds);
    m_mono = std::move(monotonicMs);
}

// Lower-case hex md5 of the password, followed by the timestamp in decimal, hashed again; for
// timestamp 42 the second hash is over the 32 hex characters plus "42".
QString TScrobbler::authToken(const QString& password, qint64 timestamp) {
    const QByteArray inner = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(
        QCryptographicHash::hash(inner + QByteArray::number(timestamp), QCryptographicHash::Md5).toHex());
}

// An empty data folder gives no file name: loadQueue then loads nothing and saveQueue reports
// success without writing.
QString TScrobbler::queueFile() const {
    return m_config.dataFolder.isEmpty() ? QString()
                                         : QDir(m_config.dataFolder).filePath(QStringLiteral("scrobbler-queue.json"));
}

QString TScrobbler::logFile() const {
    return m_config.dataFolder.isEmpty() ? QString()
                                         : QDir(m_config.dataFolder).filePath(QStringLiteral("logs/scrobbler.log"));
}

// Drops any request in flight and resets retry delay, session and state, so a changed account
// starts with a new handshake; this is the only way out of BadAuth, Banned or BadTime. The
// in-memory queue is replaced by the file's content before pump runs.
void TScrobbler::Init(const ScrobblerConfig& config) {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        // The finished handler is now disconnected, so nothing else would delete this reply.
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_retry->stop();
    m_retryMs = m_firstRetryMs;
    m_config = config;
    m_started = true;
    m_state = State::Idle;
    m_session.clear();
    m_badSessions = 0;
    // The manager is created once and kept across calls; only its proxy is set again each time.
    if (!m_net) {
        m_net = new QNetworkAccessManager(this);
        m_net->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    // A proxy needs both the switch and a server name; otherwise NoProxy is set explicitly, so an
    // earlier proxy does not linger.
    if (config.proxy.enabled && !config.proxy.server.isEmpty()) {
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, config.proxy.server, static_cast<quint16>(config.proxy.port));
        if (config.proxy.basic) {
            proxy.setUser(config.proxy.user);
            proxy.setPassword(config.proxy.password);
        }
        m_net->setProxy(proxy);
    } else {
        m_net->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    loadQueue();
    log(m_config.logHttp, QStringLiteral("start for user %1 at %2").arg(m_config.user, m_config.server));
    pump();
}

// Events 0 and 1 re-run Init with the stored config, but only after Init has run once; event 2
// without a record and unknown numbers do nothing.
void TScrobbler::Notify(int event, const kv::tags::TTAGRec* rec) {
    switch (event) {
    case 0:
    case 1:
        if (m_started)
            Init(m_config);
        break;
    case 2:
        if (rec)
            OpenSong(*rec);
        break;
    case 3:
        CloseSong();
        break;
    case 4:
        RestartSong();
        break;
    case 5:
        PauseSong();
        break;
    case 6:
        Close();
        break;
    case 7:
        SendRating(QStringLiteral("L"));
        break;
    case 8:
        SendRating(QStringLiteral("B"));
        break;
    default:
        break;
    }
}

// Time banked before the last pause plus the running stretch; e.g. 10,000 ms banked, resumed at
// 50,000, clock now 53,000 gives 13,000. A clock reading below m_runningSince adds nothing.
qint64 TScrobbler::playedMs() const {
    return m_playedMs + (m_paused ? 0 : std::max<qint64>(0, m_mono() - m_runningSince));
}

// A song still open is closed first so it can still be queued; the now-playing notice is due only
// when artist and title are both present.
void TScrobbler::OpenSong(const kv::tags::TTAGRec& rec) {
    if (m_songOpen)
        CloseSong();
    m_song = ScrobbleEntry{};
    m_song.artist = rec.Artist.trimmed();
    m_song.title = rec.Title.trimmed();
    m_song.album = rec.Album.trimmed();
    m_song.track = rec.Track.trimmed();
    // The record's duration is in ms and truncated: 215,999 ms gives 215 s; negative durations
    // become 0.
    m_song.lengthSeconds = std::max(0, rec.Duration / 1000);
    m_song.startedUtc = m_utc();
    m_songOpen = true;
    m_paused = false;
    m_playedMs = 0;
    m_runningSince = m_mono();
    m_nowPlayingDue = !m_song.artist.isEmpty() && !m_song.title.isEmpty();
    pump();
}

void TScrobbler::PauseSong() {
    if (!m_songOpen || m_paused)
        return;
    // The running stretch is banked before the flag is set, since playedMs ignores it once paused.
    m_playedMs = playedMs();
    m_paused = true;
}

void TScrobbler::RestartSong() {
    if (!m_songOpen || !m_paused)
        return;
    m_paused = false;
    // A new stretch starts at resume, so time spent paused is never counted.
    m_runningSince = m_mono();
}

// Any other rating is ignored; the rating travels with the song into the queue when it closes.
void TScrobbler::SendRating(const QString& rating) {
    if (m_songOpen && (rating == u"L" || rating == u"B"))
        m_song.rating = rating;
}

// Queued only with artist, title and at least 30 s length, and then when played enough or rated. A
// 200 s song needs 100 s, a 600 s song 240 s; a loved 40 s song played 5 s still goes in.
void TScrobbler::CloseSong() {
    if (!m_songOpen)
        return;
    const qint64 played = playedMs();
    m_songOpen = false;
    m_nowPlayingDue = false;
    const ScrobbleEntry& s = m_song;
    const bool named = !s.artist.isEmpty() && !s.title.isEmpty();
    const bool longEnough = s.lengthSeconds >= 30;
    const bool playedEnough = played >= 240 * 1000 || played * 2 >= qint64(s.lengthSeconds) * 1000;
    if (!named || !longEnough || (!playedEnough && s.rating.isEmpty())) {
        log(m_config.logQueue, QStringLiteral("not queued (%1 s played): %2 - %3")
                                   .arg(played / 1000)
                                   .arg(s.artist, s.title));
        return;
    }
    m_queue.append(s);
    while (m_queue.size() > kQueueLimit)
        m_queue.removeFirst();
    log(m_config.logQueue, QStringLiteral("queued: %1 - %2 (%3 waiting)").arg(s.artist, s.title).arg(m_queue.size()));
    // Saved before any sending, so the file keeps the song if the program is killed mid-request.
    saveQueue();
    pump();
}

// After this, m_started is false, so pump sends nothing until Init runs again; unsent songs stay
// in the file.
void TScrobbler::Close() {
    if (m_songOpen)
        CloseSong();
    saveQueue();
    m_retry->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_started = false;
    log(m_config.logHttp, QStringLiteral("closed"));
}

// ---- the protocol

void TScrobbler::pump() {
    // One request at a time: the handler of the one in flight calls pump again when it finishes.
    if (m_reply)
        return;
    // The three account answers stop sending until Init resets the state; a missing user or
    // password stops it too.
    const bool stopped = !m_started || m_state == State::BadAuth || m_state == State::Banned ||
                         m_state == State::BadTime || m_config.user.isEmpty() || m_config.password.isEmpty();
    const bool work = m_nowPlayingDue || !m_queue.isEmpty();
    // While the retry timer runs, its timeout re-enters pump, so nothing is sent early.
    if (stopped || !work || m_retry->isActive()) {
        emit settled();
        return;
    }
    // A session comes first, then the now-playing notice before any queued submission.
    if (m_session.isEmpty())
        handshake();
    else if (m_nowPlayingDue)
        sendNowPlaying();
    else
        submit();
}

// The timer runs with the current delay, which then doubles: with the default first delay, waits
// of 60, 120, 240 s and so on up to 7200 s. A successful handshake or submission, or Init,
// restores the first delay.
void TScrobbler::failLater(const QString& why) {
    log(m_config.logHttp, QStringLiteral("failed: %1; next try in %2 s").arg(why).arg(m_retryMs / 1000));
    m_retry->start(m_retryMs);
    m_retryMs = std::min(kMaxRetryMs, m_retryMs * 2);
    emit settled();
}

// m_reply is cleared before done runs, so done can call pump and start the next request. A
// finished signal from a reply that is no longer m_reply is ignored; the reply is deleted later,
// so done may still read it.
void TScrobbler::track(QNetworkReply* reply, std::function<void(QNetworkReply*)> done) {
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        if (m_reply != reply)
            return;
        m_reply = nullptr;
        reply->deleteLater();
        done(reply);
    });
}

// The handshake token in the "a" query item is masked in the log.
void TScrobbler::get(const QString& url, std::function<void(QNetworkReply*)> done) {
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(kTimeoutMs);
    log(m_config.logHttp, QStringLiteral("GET ") + redact(url, QStringLiteral("a")));
    track(m_net->get(req), std::move(done));
}

// The session id in the "s" field is masked in the log.
void TScrobbler::post(const QString& url, const QByteArray& body, std::function<void(QNetworkReply*)> done) {
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(kTimeoutMs);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    log(m_config.logHttp, QStringLiteral("POST %1 %2").arg(url, redact(QString::fromUtf8(body), QStringLiteral("s"))));
    track(m_net->post(req, body), std::move(done));
}

// The same timestamp goes into "t" and into the token, so the server can rebuild the token from
// the password it knows.
void TScrobbler::handshake() {
    m_state = State::Handshaking;
    const qint64 ts = m_utc();
    QUrl url(m_config.server);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("hs"), QStringLiteral("true"));
    q.addQueryItem(QStringLiteral("p"), QStringLiteral("1.2.1"));
    q.addQueryItem(QStringLiteral("c"), m_config.clientId);
    q.addQueryItem(QStringLiteral("v"), m_config.clientVersion);
    q.addQueryItem(QStringLiteral("u"), QString::fromLatin1(QUrl::toPercentEncoding(m_config.user)));
    q.addQueryItem(QStringLiteral("t"), QString::number(ts));
    q.addQueryItem(QStringLiteral("a"), authToken(m_config.password, ts));
    url.setQuery(q);
    get(url.toString(QUrl::FullyEncoded), [this](QNetworkReply* r) { onHandshake(r); });
}

// Success needs "OK", a non-empty session and valid now-playing and submission URLs on lines two
// to four. BANNED, BADAUTH and BADTIME halt sending without a retry; any other answer, including
// none, retries later.
void TScrobbler::onHandshake(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) {
        m_state = State::Idle;
        failLater(reply->errorString());
        return;
    }
    const QStringList lines = answerLines(reply);
    const QString first = lines.value(0);
    log(m_config.logHttp, QStringLiteral("handshake answer: ") + first.left(80));
    if (first == u"OK" && lines.size() >= 4 && !lines[1].isEmpty() && QUrl(lines[2]).isValid() &&
        QUrl(lines[3]).isValid()) {
        m_session = lines[1];
        m_nowPlayingUrl = lines[2];
        m_submitUrl = lines[3];
        m_state = State::Ready;
        m_retryMs = m_firstRetryMs;
        pump();
        return;
    }
    if (first == u"BANNED") {
        m_state = State::Banned;
    } else if (first == u"BADAUTH") {
        m_state = State::BadAuth;
    } else if (first == u"BADTIME") {
        m_state = State::BadTime;
    } else {
        m_state = State::Idle;
        failLater(QStringLiteral("handshake: ") + (first.isEmpty() ? QStringLiteral("no answer") : first.left(80)));
        return;
    }
    // No retry timer is armed here; pump would stop anyway because of the state.
    log(m_config.logHttp, QStringLiteral("submission stopped until the account settings change"));
    emit settled();
}

// The flag is cleared before sending, so the notice goes out once per song even when it fails. An
// unknown length is sent empty.
void TScrobbler::sendNowPlaying() {
    m_nowPlayingDue = false;
    QByteArray body;
    addField(body, "s", m_session);
    addField(body, "a", m_song.artist);
    addField(body, "t", m_song.title);
    addField(body, "b", m_song.album);
    addField(body, "l", m_song.lengthSeconds > 0 ? QString::number(m_song.lengthSeconds) : QString());
    addField(body, "n", m_song.track);
    addField(body, "m", QString());
    post(m_nowPlayingUrl, body, [this](QNetworkReply* r) { onNowPlaying(r); });
}

// Any answer but BADSESSION is accepted. BADSESSION drops the session so pump handshakes again,
// and the notice is resent if the song is still open.
void TScrobbler::onNowPlaying(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) {
        // A missed now-playing notice is not worth a retry.
        log(m_config.logHttp, QStringLiteral("now playing: ") + reply->errorString());
        pump();
        return;
    }
    const QString first = answerLines(reply).value(0);
    log(m_config.logHttp, QStringLiteral("now playing answer: ") + first.left(80));
    if (first == u"BADSESSION") {
        m_session.clear();
        m_nowPlayingDue = m_songOpen;
    }
    pump();
}

// Fields are numbered [0] to [count-1]; each song is marked "P" with its start time. The count is
// captured so onSubmit removes exactly the songs sent, even if more were queued meanwhile.
void TScrobbler::submit() {
    const int count = std::min<int>(kPerRequest, int(m_queue.size()));
    QByteArray body;
    addField(body, "s", m_session);
    for (int i = 0; i < count; ++i) {
        const ScrobbleEntry& e = m_queue[i];
        const QByteArray n = '[' + QByteArray::number(i) + ']';
        addField(body, "a" + n, e.artist);
        addField(body, "t" + n, e.title);
        addField(body, "i" + n, QString::number(e.startedUtc));
        addField(body, "o" + n, QStringLiteral("P"));
        addField(body, "r" + n, e.rating);
        addField(body, "l" + n, QString::number(e.lengthSeconds));
        addField(body, "b" + n, e.album);
        addField(body, "n" + n, e.track);
        addField(body, "m" + n, QString());
    }
    post(m_submitUrl, body, [this, count](QNetworkReply* r) { onSubmit(r, count); });
}

// BADSESSION leads to a fresh handshake twice in a row; from the third, each one goes to failLater
// until an OK or Init resets the count.
void TScrobbler::onSubmit(QNetworkReply* reply, int count) {
    if (reply->error() != QNetworkReply::NoError) {
        failLater(reply->errorString());
        return;
    }
    const QString first = answerLines(reply).value(0);
    log(m_config.logHttp, QStringLiteral("submission answer: ") + first.left(80));
    if (first == u"OK") {
        for (int i = 0; i < count && !m_queue.isEmpty(); ++i)
            m_queue.removeFirst();
        log(m_config.logQueue, QStringLiteral("sent %1, %2 waiting").arg(count).arg(m_queue.size()));
        saveQueue();
        m_retryMs = m_firstRetryMs;
        m_badSessions = 0;
        pump();
        return;
    }
    if (first == u"BADSESSION" && ++m_badSessions < 3) {
        m_session.clear();
        pump();
        return;
    }
    failLater(QStringLiteral("submission: ") + (first.isEmpty() ? QStringLiteral("no answer") : first.left(80)));
}

// ---- queue file and log

void TScrobbler::loadQueue() {
    // A missing, unreadable or non-array file leaves the queue empty; entries without artist or
    // title are dropped, and at most 64 MiB is read.
    m_queue.clear();
    QFile f(queueFile());
    if (queueFile().isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QJsonArray list = QJsonDocument::fromJson(f.read(64 * 1024 * 1024)).array();
    for (const QJsonValue& v : list) {
        const ScrobbleEntry e = fromJson(v.toObject());
        if (!e.artist.isEmpty() && !e.title.isEmpty())
            m_queue.append(e);
    }
    while (m_queue.size() > kQueueLimit)
        m_queue.removeFirst();
    log(m_config.logQueue, QStringLiteral("%1 waiting from earlier").arg(m_queue.size()));
}

// An empty queue removes the file rather than writing an empty list. On failure the reason is
// logged and queueNotSaved emitted, and the queue stays in memory.
bool TScrobbler::saveQueue() {
    const QString name = queueFile();
    if (name.isEmpty())
        return true;
    const auto failed = [&](const QString& why) {
        const QString message = QStringLiteral("the listen queue %1 is not saved: %2")
                                    .arg(QDir::toNativeSeparators(name), why);
        log(m_config.logQueue, message);
        emit queueNotSaved(message);
        return false;
    };
    if (m_queue.isEmpty()) {
        QFile gone(name);
        if (gone.exists() && !gone.remove())
            return failed(gone.errorString());
        return true;
    }
    QDir().mkpath(QFileInfo(name).absolutePath());
    QJsonArray list;
    for (const ScrobbleEntry& e : m_queue)
        list.append(toJson(e));
    QString error;
    if (!platform::replaceFileContents(name, QJsonDocument(list).toJson(QJsonDocument::Compact), &error))
        return failed(error);
    return true;
}

// The pattern needs start, '?' or '&' before the name, so only a field named exactly that matches;
// the captured separator is put back. "s=abc&a=x" with "s" becomes "s=***&a=x".
QString TScrobbler::redact(QString text, const QString& name) {
    // The handshake token and the session id are as good as the password for
    // a while: the log never shows them.
    const QRegularExpression secret(QStringLiteral("(^|[?&])") + QRegularExpression::escape(name) +
                                    QStringLiteral("=[^&]*"));
    return text.replace(secret, QStringLiteral("\\1") + name + QStringLiteral("=***"));
}

// The file is opened and closed for every line; each line starts with the local time in ISO form.
void TScrobbler::log(bool enabled, const QString& line) {
    if (!enabled || logFile().isEmpty())
        return;
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    QFile f(logFile());
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write((QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
}

} // namespace kv::online
