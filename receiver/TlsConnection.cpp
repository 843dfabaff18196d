#include "receiver/TlsConnection.h"

#include <QSslSocket>

#include <utility>

namespace {

// OpenSSL's spelling, which the verdict line shares with openssl s_client and most logs. Qt
// offers no older version unless asked, and the receiver never asks.
QString versionName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3: return QStringLiteral("TLSv1.3");
    case QSsl::TlsV1_2: return QStringLiteral("TLSv1.2");
    default: break;
    }
    return QStringLiteral("unknown");
}

} // namespace

TlsConnection::TlsConnection(QSslSocket *socket, const QHostAddress &peer, quint16 peerPort, QObject *parent)
    : FrameConnection(parent)
    , m_socket(socket)
    , m_peer(peer)
    , m_peerPort(peerPort)
    , m_version(versionName(socket->sessionProtocol()))
{
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, &FrameConnection::readyRead);
    // QSslSocket may say it twice, from the TLS layer and from the TCP one below it.
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        if (!std::exchange(m_ended, true))
            Q_EMIT disconnected();
    });
}

QByteArray TlsConnection::read(qint64 maxSize)
{
    return m_socket->read(qMax<qint64>(0, maxSize));
}

QByteArray TlsConnection::readAll()
{
    return m_socket->readAll();
}

void TlsConnection::write(const QByteArray &bytes)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void TlsConnection::disconnectFromHost()
{
    m_socket->disconnectFromHost();
}

void TlsConnection::abort()
{
    m_socket->abort();
}
