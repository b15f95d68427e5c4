#pragma once

#include "app/HttpClient.h"
#include "tags/core/TagRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace kv::online {

// What the listen submitter needs to know: the account, the server and the
// logging switches. The password is only ever held here in memory; what
// goes over the wire is the protocol's one-time token.
struct ScrobblerConfig {
    QString server = QStringLiteral("http://post.audioscrobbler.com/");
    QString clientId = QStringLiteral("kvl");
    QString clientVersion = QStringLiteral("0.1");
    QString user;
    QString password;
    bool logHttp = false;  // requests and answers, without secrets
    bool logQueue = false; // what enters and leaves the queue
    QString dataFolder;    // the queue file and the log live here
    ProxySettings proxy;
};

// One played song waiting for submission.
struct ScrobbleEntry {
    QString artist;
    QString title;
    QString album;
    QString track;
    int lengthSeconds = 0;
    qint64 startedUtc = 0; // seconds since 1970, when playing began
    QString rating;        // "", "L" (love) or "B" (ban)

    bool operator==(const ScrobbleEntry&) const = default;
};

// Listen submission by the Audioscrobbler 1.2 protocol: a handshake with the
// user name and a token made from the hashed password, now-playing notices,
// and submissions of played songs (with love and ban as their rating).
// Everything runs asynchronously on the calling thread's event loop, so the
// player never waits for the server. Songs that cannot be sent (offline,
// server down or answering garbage) stay in a queue file in the data folder
// and go out later, oldest first, 50 to a request.
//
// The player's events map onto the calls: 0/1 `Init`, 2 `OpenSong`,
// 3 `CloseSong`, 4 `RestartSong`, 5 `PauseSong`, 6 `Close`, 7 `SendRating`
// ("L"), 8 `SendRating` ("B").
class TScrobbler : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Handshaking, Ready, BadAuth, Banned, BadTime };

    explicit TScrobbler(QObject* parent = nullptr);
    ~TScrobbler() override;

    // Events 0 and 1: (re)starts with an account; loads the queue kept from
    // earlier runs and tries to send it.
    void Init(const ScrobblerConfig& config);
    // Event 2: a song began playing (a song still open is closed first).
    void OpenSong(const kv::tags::TTAGRec& rec);
    // Event 3: the song ended or was stopped; queued when it was played long
    // enough (half its length or four minutes; songs under 30 s never), or
    // when it was loved or banned.
    void CloseSong();
    // Events 4 and 5.
    void RestartSong();
    void PauseSong();
    // Event 6: the program ends; the queue stays on disk.
    void Close();
    // Events 7 and 8: "L" or "B" for the playing song.
    void SendRating(const QString& rating);

    // The event table in one call (the record for event 2).
    void Notify(int event, const kv::tags::TTAGRec* rec = nullptr);

    State state() const { return m_state; }
    bool busy() const { return m_reply != nullptr; }
    QList<ScrobbleEntry> queue() const { return m_queue; }
    QString queueFile() const;
    QString logFile() const;

    // The protocol's token: md5(md5(password) + timestamp), in lower-case hex.
    static QString authToken(const QString& password, qint64 timestamp);

    // Tests set their own clocks: UTC seconds and a monotonic millisecond
    // count.
    void setClocks(std::function<qint64()> utcSeconds, std::function<qint64()> monotonicMs);
    // Delay before the next try after a failure, in ms (doubles on each
    // failure up to two hours); tests shorten it.
    void setRetryDelay(int ms) { m_firstRetryMs = m_retryMs = ms; }

signals:
    // No request is in flight and none is due: everything that could be
    // sent has been, or the next try waits for the retry timer.
    void settled();
    // The queue file could not be written: the songs waiting stay in
    // memory only until the program ends.
    void queueNotSaved(const QString& message);

private:
    void handshake();
    void onHandshake(QNetworkReply* reply);
    void sendNowPlaying();
    void onNowPlaying(QNetworkReply* reply);
    void submit();
    void onSubmit(QNetworkReply* reply, int count);
    void pump();
    void failLater(const QString& why);
    void post(const QString& url, const QByteArray& body, std::function<void(QNetworkReply*)> done);
    void get(const QString& url, std::function<void(QNetworkReply*)> done);
    void track(QNetworkReply* reply, std::function<void(QNetworkReply*)> done);
    void loadQueue();
    bool saveQueue();
    void log(bool enabled, const QString& line);
    static QString redact(QString text, const QString& name);
    qint64 playedMs() const;

    ScrobblerConfig m_config;
    bool m_started = false;
    State m_state = State::Idle;
    QString m_session, m_nowPlayingUrl, m_submitUrl;
    QList<ScrobbleEntry> m_queue;

    bool m_songOpen = false;
    ScrobbleEntry m_song;
    bool m_paused = false;
    qint64 m_playedMs = 0, m_runningSince = 0;
    bool m_nowPlayingDue = false;

    QNetworkAccessManager* m_net = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer* m_retry = nullptr;
    int m_firstRetryMs = 60 * 1000;
    int m_retryMs = 60 * 1000;
    int m_badSessions = 0;

    std::function<qint64()> m_utc;
    std::function<qint64()> m_mono;
};

} // namespace kv::online
