#include "link/QtTcpSocketControl.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcSocket, "ipnd.socket", QtWarningMsg)

QtTcpSocketControl::QtTcpSocketControl(QObject *parent)
    : TcpSocketControl(parent)
    , m_outgoing(new QTcpSocket(this))
{
    // One socket object serves every outgoing connection: making and dropping one per frame
    // costs more than the exchange itself on a fast link.
    watchOutgoing();
    connect(&m_listen, &ListenRetry::failed, this, [this] {
        qCDebug(lcSocket) << "listen on" << m_localAddress << m_localPort << "failed:" << m_listenError;
        m_state = sckClosed;
        Q_EMIT ListenFailed();
    });
}

void QtTcpSocketControl::watchOutgoing()
{
    watch(m_outgoing);
    // The receiver is always reached directly, as the application sets no proxy; saying so
    // spares a proxy query on every connection.
    m_outgoing->setProxy(QNetworkProxy::NoProxy);
    connect(m_outgoing, &QAbstractSocket::hostFound, this, [this] {
        if (m_socket == m_outgoing && m_state == sckResolvingHost)
            m_state = sckConnecting;
    });
    connect(m_outgoing, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_socket != m_outgoing)
            return;
        qCDebug(lcSocket) << "outgoing connection error" << error << m_outgoing->errorString() << "in state" << m_state;
        if (m_state == sckResolvingHost || m_state == sckConnecting) {
            m_state = sckError;
            Q_EMIT Error(qint32(error), m_outgoing->errorString());
        }
        // The errors of an established connection end in disconnected().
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
    if (!m_outgoingAddress.isNull()) {
        if (!bindOutgoing()) {
            // Said as a connection that failed: the frame is not sent.
            const QString reason = m_outgoing->errorString();
            QTimer::singleShot(0, this, [this, reason] {
                if (m_socket != m_outgoing || m_state != sckResolvingHost)
                    return;
                m_state = sckError;
                Q_EMIT Error(qint32(QAbstractSocket::AddressInUseError), reason);
            });
            return;
        }
    } else if (m_outgoingPort != 0) {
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

bool QtTcpSocketControl::bindOutgoing()
{
    // Bound before it connects, a socket would take its port at the bind, from the ports that no
    // socket holds, those of connections in TIME_WAIT included, and a fast run would soon have
    // none left; with IP_BIND_ADDRESS_NO_PORT the port is chosen at the connect, as without a
    // bind. Qt's bind() makes and binds the descriptor in one step, so it is made here.
    const int family = m_outgoingAddress.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    const int descriptor = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return m_outgoing->bind(m_outgoingAddress, m_outgoingPort);
    const int on = 1;
    if (m_outgoingPort == 0)
        ::setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    else
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(m_outgoingPort);
        const Q_IPV6ADDR bytes = m_outgoingAddress.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, &bytes, sizeof bytes);
        size = sizeof(sockaddr_in6);
    } else {
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(m_outgoingPort);
        ipv4->sin_addr.s_addr = htonl(m_outgoingAddress.toIPv4Address());
        size = sizeof(sockaddr_in);
    }
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), size) != 0
        || !m_outgoing->setSocketDescriptor(descriptor, QAbstractSocket::BoundState)) {
        const int error = errno;
        ::close(descriptor);
        // Said in Qt's words, as Qt's own bind would.
        m_outgoing->bind(m_outgoingAddress, m_outgoingPort);
        qCDebug(lcSocket) << "bind to" << m_outgoingAddress << "failed:" << qt_error_string(error);
        return false;
    }
    // Qt watches a descriptor it is given for reading at once, as it would a bound UDP socket; a
    // TCP socket that is still connecting then reads, and Qt warns on standard error, whenever the
    // connect fails. Its own bind() leaves the notifier off until the connection is made, and so
    // does this: Qt turns it on again with connected().
    for (QSocketNotifier *notifier : m_outgoing->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(false);
    }
    return true;
}

void QtTcpSocketControl::watch(QTcpSocket *socket)
{
    socket->setReadBufferSize(MaxDataBytes);
    connect(socket, &QAbstractSocket::connected, this, [this, socket] {
        if (socket != m_socket)
            return;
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
        connectionMade(socket);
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

qintptr QtTcpSocketControl::socketDescriptor() const
{
    return m_socket ? m_socket->socketDescriptor() : -1;
}

void QtTcpSocketControl::connectionMade(QTcpSocket *)
{
    m_state = sckConnected;
    Q_EMIT Connected();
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
    // What has come, up to the bound: QIODevice::read(n) makes room for n bytes first, which for
    // the bound is a MiB for every reply of a few bytes.
    return QString::fromLatin1(m_socket->read(std::min<qint64>(m_socket->bytesAvailable(), MaxDataBytes)));
}

void QtTcpSocketControl::Close()
{
    m_listen.stop();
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
    if (!m_listen.start())
        return false;
    m_state = sckListening; // also while it is tried again
    return true;
}

ListenRetry::Attempt QtTcpSocketControl::attemptListen()
{
    auto *server = new QTcpServer(this);
    const ListenRetry::Attempt attempt = ListenRetry::listenOnce(*server, m_localAddress, m_localPort, m_listenError);
    if (attempt != ListenRetry::Attempt::Listening) {
        delete server;
        return attempt;
    }
    m_server = server;
    m_localAddress = server->serverAddress();
    m_localPort = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &QtTcpSocketControl::takePendingConnections);
    m_state = sckListening;
    return ListenRetry::Attempt::Listening;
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
