#include "metrics/MetricsEndpoint.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace {

// The content type of Prometheus's text exposition format.
const QByteArray ContentType = QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");

} // namespace

std::optional<MetricsEndpoint::Address> MetricsEndpoint::parse(const QString &text)
{
    QString host;
    QString port = text;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(u':'))
            return std::nullopt; // an IPv6 address takes brackets before its port
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535 || port.startsWith(u'+'))
        return std::nullopt;
    Address address{QHostAddress(QHostAddress::LocalHost), quint16(number)};
    if (colon >= 0 && !address.host.setAddress(host))
        return std::nullopt;
    return address;
}

QString MetricsEndpoint::addressText(const QHostAddress &host, quint16 port)
{
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host.toString() + u']' : host.toString();
    return shown + u':' + QString::number(port);
}

MetricsEndpoint::MetricsEndpoint(Source source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_server(std::make_unique<QHttpServer>())
{
    m_server->route(QStringLiteral("/metrics"), [this](const QHttpServerRequest &request) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            QHttpServerResponse refused(QHttpServerResponder::StatusCode::MethodNotAllowed);
            refused.setHeader("Allow", "GET");
            return refused;
        }
        return QHttpServerResponse(ContentType, m_source());
    });
}

MetricsEndpoint::~MetricsEndpoint() = default;

bool MetricsEndpoint::listen(const Address &address)
{
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(address.host, address.port)) {
        m_error = QStringLiteral("cannot listen on %1 for --metrics: %2")
                      .arg(addressText(address.host, address.port), listener->errorString());
        return false;
    }
    m_listener = listener.release();
    // The HTTP server takes the listener as its child.
    m_server->bind(m_listener);
    return true;
}

quint16 MetricsEndpoint::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}
