#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QTcpServer;

// An HTTP endpoint that serves GET /metrics and nothing else (405 for another method, 404 for
// another path), its text made on the main thread at each scrape from what the program has
// already counted: a scrape takes no part in the program's own timing. It listens on a socket of
// our own, handed to Qt's server, so that a listen that fails is said in our words.
class MetricsEndpoint : public QObject
{
    Q_OBJECT

public:
    struct Address
    {
        QHostAddress host;
        quint16 port = 0;
    };
    // PORT on the loopback address, or ADDRESS:PORT, [IPv6]:PORT; port 0 takes any free one.
    static std::optional<Address> parse(const QString &text);
    // The address as --metrics takes it: an IPv6 address in brackets.
    static QString addressText(const QHostAddress &host, quint16 port);

    using Source = std::function<QByteArray()>;
    explicit MetricsEndpoint(Source source, QObject *parent = nullptr);
    ~MetricsEndpoint() override;

    // False, with error() saying why, when the address cannot be listened on.
    bool listen(const Address &address);
    QString error() const { return m_error; }
    quint16 port() const;

private:
    Source m_source;
    QTcpServer *m_listener = nullptr; // owned by the HTTP server once bound
    std::unique_ptr<QHttpServer> m_server;
    QString m_error;
};
