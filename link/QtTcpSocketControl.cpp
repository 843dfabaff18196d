#include "link/QtTcpSocketControl.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcSocket, "ipnd.socket", QtWarningMsg)

QtTcpSocketControl::QtTcpSocketControl(QObject *parent)
    : TcpSocketControl(parent)
    , m_outgoing(new QTcpSocket(this))
{
    // One socket object serves every outgoing connection: making and dropping one per frame
    // costs more than the exchange itself on a fast link.
    watch(m_outgoing);
    // The receiver is always reached directly, as the application sets no proxy; saying so
    // spares a proxy query on every connection.
    m_outgoing->setProxy(QNetworkProxy::NoProxy);
    m_listenRetry.setSingleShot(true);
    m_listenRetry.setInterval(1);
    connect(&m_listenRetry, &QTimer::timeout, this, &QtTcpSocketControl::retryListen);
    connect(m_outgoing, &QAbstractSocket::hostFound, this, [this] {
        if (m_socket == m_outgoing && m_state == sckResolvingHost)
            m_state = sckConnecting;
    });
    connect(m_outgoing, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_socket != m_outgoing || (m_state != sckResolvingHost && m_state != sckConnecting))
            return; // errors of an established connection end in disconnected()
        m_state = sckError;
        Q_EMIT Error(qint32(error), m_outgoing->errorString());
    });
}

QtTcpSocketControl::~QtTcpSocketControl()
{
    QtTcpSocketControl::Close();
    dropRequests();
}

QString QtTcpSocketControl::RemoteHostIP() const
{
    return m_peerText;
}

void QtTcpSocketControl::setPeer(const QHostAddress &address)
{
    // The text is asked for with every reply; most connections go to the same peer as the last.
    if (address == m_peerAddress && !m_peerText.isNull())
        return;
    m_peerAddress = address;
    m_peerText = address.isNull() ? QString() : address.toString();
}

void QtTcpSocketControl::Connect()
{
    Close();
    dropRequests();

    m_socket = m_outgoing;
    m_state = sckResolvingHost;
    if (m_outgoingPort != 0) {
        const QHostAddress remote(RemoteHost().trimmed());
        if (remote.protocol() == QAbstractSocket::IPv4Protocol || remote.protocol() == QAbstractSocket::IPv6Protocol) {
            const QHostAddress any(remote.protocol() == QAbstractSocket::IPv4Protocol ? QHostAddress::AnyIPv4
                                                                                      : QHostAddress::AnyIPv6);
            if (!m_outgoing->bind(any, m_outgoingPort, QAbstractSocket::ReuseAddressHint))
                qCDebug(lcSocket) << "bind to port" << m_outgoingPort << "failed:" << m_outgoing->errorString();
        }
    }
    m_outgoing->connectToHost(RemoteHost(), quint16(RemotePort()));
}

void QtTcpSocketControl::watch(QTcpSocket *socket)
{
    socket->setReadBufferSize(MaxDataBytes);
    connect(socket, &QAbstractSocket::connected, this, [this, socket] {
        if (socket != m_socket)
            return;
        m_state = sckConnected;
        m_localAddress = socket->localAddress();
        m_localPort = socket->localPort();
        setPeer(socket->peerAddress());
        if (socket == m_outgoing) {
            // The receiver may close first and be listened for on this port. The connections
            // that this socket closed first linger in TIME_WAIT on their ports for a minute;
            // marked reusable, they do not keep a later listen off such a port.
            const int reuse = 1;
            if (::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
                qCDebug(lcSocket) << "SO_REUSEADDR not set on the outgoing connection";
        }
        Q_EMIT Connected();
    });
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        if (socket == m_socket && m_state == sckConnected)
            Q_EMIT DataArrival(qint32(qMin<qint64>(socket->bytesAvailable(), INT32_MAX)));
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        if (socket != m_socket || m_state != sckConnected)
            return;
        m_state = sckClosing;
        Q_EMIT Closed();
    });
}

void QtTcpSocketControl::detach()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    if (socket == m_outgoing) {
        socket->abort();
        return;
    }
    socket->disconnect(this);
    socket->abort();
    // The socket may be the sender of the signal being handled right now.
    socket->deleteLater();
}

bool QtTcpSocketControl::SendData(const QString &data)
{
    if (!m_socket || m_state != sckConnected)
        return false;
    const QByteArray bytes = data.toLatin1();
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // Hand the bytes to the system now, so that each call is a write of its own.
    m_socket->flush();
    return true;
}

QString QtTcpSocketControl::GetData()
{
    if (!m_socket)
        return QString();
    return QString::fromLatin1(m_socket->read(MaxDataBytes));
}

void QtTcpSocketControl::Close()
{
    m_listenRetry.stop();
    detach();
    if (m_server) {
        QTcpServer *server = m_server;
        m_server = nullptr;
        server->disconnect(this);
        server->close();
        server->deleteLater();
    }
    m_state = sckClosed;
}

bool QtTcpSocketControl::Listen()
{
    if (m_state != sckClosed)
        Close();
    m_listenError.clear();
    switch (attemptListen()) {
    case ListenAttempt::Listening: return true;
    case ListenAttempt::Failed: return false;
    case ListenAttempt::Retry: break;
    }
    // The connection just closed may hold its port until the peer has acknowledged the close
    // (LAST_ACK), a moment on a loaded machine; the bind is tried again for a short while, from
    // a timer, so that the event loop goes on meanwhile.
    m_listenDeadline = QDeadlineTimer(ListenRetryMs);
    m_state = sckListening;
    m_listenRetry.start();
    return true;
}

QtTcpSocketControl::ListenAttempt QtTcpSocketControl::attemptListen()
{
    auto *server = new QTcpServer(this);
    if (!server->listen(m_localAddress, m_localPort)) {
        m_listenError = server->errorString();
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        delete server;
        return inUse ? ListenAttempt::Retry : ListenAttempt::Failed;
    }
    m_server = server;
    m_localAddress = server->serverAddress();
    m_localPort = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &QtTcpSocketControl::takePendingConnections);
    m_state = sckListening;
    return ListenAttempt::Listening;
}

void QtTcpSocketControl::retryListen()
{
    const ListenAttempt attempt = attemptListen();
    if (attempt == ListenAttempt::Listening)
        return;
    if (attempt == ListenAttempt::Retry && !m_listenDeadline.hasExpired()) {
        m_listenRetry.start();
        return;
    }
    qCDebug(lcSocket) << "listen on" << m_localAddress << m_localPort << "failed:" << m_listenError;
    m_state = sckClosed;
    Q_EMIT ListenFailed();
}

void QtTcpSocketControl::takePendingConnections()
{
    // A handler may close the listen (and so drop the server) in the middle of this loop.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        socket->setParent(this);
        const qint32 id = m_nextRequestId++;
        m_requests.insert(id, socket);
        Q_EMIT ConnectionRequest(id);
    }
}

bool QtTcpSocketControl::Accept(qint32 requestId)
{
    QTcpSocket *socket = m_requests.take(requestId);
    if (!socket)
        return false;
    if (m_state != sckClosed)
        Close();
    watch(socket);
    m_socket = socket;
    m_state = sckConnected;
    m_localAddress = socket->localAddress();
    m_localPort = socket->localPort();
    setPeer(socket->peerAddress());
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // The peer left before it was accepted.
        QTimer::singleShot(0, this, [this, socket] {
            if (socket == m_socket && m_state == sckConnected) {
                m_state = sckClosing;
                Q_EMIT Closed();
            }
        });
    } else if (socket->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, [this, socket] {
            if (socket == m_socket && m_state == sckConnected && socket->bytesAvailable() > 0)
                Q_EMIT DataArrival(qint32(qMin<qint64>(socket->bytesAvailable(), INT32_MAX)));
        });
    }
    return true;
}

QString QtTcpSocketControl::RequestHostIP(qint32 requestId) const
{
    const QTcpSocket *socket = m_requests.value(requestId);
    return socket ? socket->peerAddress().toString() : QString();
}

void QtTcpSocketControl::Refuse(qint32 requestId)
{
    if (QTcpSocket *socket = m_requests.take(requestId)) {
        socket->abort();
        socket->deleteLater();
    }
}

void QtTcpSocketControl::dropRequests()
{
    for (QTcpSocket *socket : std::as_const(m_requests)) {
        socket->abort();
        socket->deleteLater();
    }
    m_requests.clear();
}
