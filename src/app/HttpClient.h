#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace kv {

// Proxy of the program's HTTP clients (section "Internet proxy").
struct ProxySettings {
    bool enabled = false;
    QString server;
    int port = 0;
    QString user;
    QString password;
    bool basic = true;
};

// A blocking GET that keeps the event loop running meanwhile. The desktop and
// the command line use the Qt network stack; tests substitute their own.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The body of a successful response; nullopt on any failure (`error`
    // then says why).
    virtual std::optional<QByteArray> get(const QUrl& url, QString* error = nullptr) = 0;
    virtual void setTimeout(int ms) { m_timeoutMs = ms; }
    virtual void setProxy(const ProxySettings& proxy) { m_proxy = proxy; }

protected:
    int m_timeoutMs = 10000;
    ProxySettings m_proxy;
};

class QtHttpClient final : public HttpClient {
public:
    std::optional<QByteArray> get(const QUrl& url, QString* error = nullptr) override;
};

} // namespace kv
