/*
 * Performs a blocking GET with Qt's network stack, using a new QNetworkAccessManager for each call
 * and the proxy only when it is enabled and has a server. A local event loop runs until the reply
 * finishes. A guard timer aborts the reply one second after the transfer timeout. The call
 * succeeds when there is no network error and either no HTTP status (0) or a 2xx status; otherwise
 * it returns nullopt and fills in the error text when asked.
 */
#include "app/HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace kv {

std::optional<QByteArray> QtHttpClient::get(const QUrl& url, QString* error) {
    QNetworkAccessManager manager;
    if (m_proxy.enabled && !m_proxy.server.isEmpty())
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxy.server,
                                       static_cast<quint16>(m_proxy.port), m_proxy.user, m_proxy.password));
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    // Abort makes the reply emit finished, so the guard always ends the loop even when the
    // transfer timeout does not fire.
    QObject::connect(&guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard.start(m_timeoutMs + 1000);
    // A reply that is already finished has emitted its signal, so running the loop then would wait
    // for a signal that never comes.
    if (!reply->isFinished())
        loop.exec();
    std::optional<QByteArray> result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300)))
        result = reply->readAll();
    else if (error)
        *error = reply->errorString();
    reply->deleteLater();
    return result;
}

} // namespace kv
