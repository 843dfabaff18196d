#include "link/DescriptorSocketControl.h"

#include <QAbstractSocket>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTimer>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

Q_LOGGING_CATEGORY(lcDescriptorSocket, "ipnd.socket.descriptor", QtWarningMsg)

namespace {

// Read at once from a readable descriptor; a reply that fills it is read on until the system has
// no more, so that a long reply is one read, as it is for Qt's socket.
constexpr qint64 ReadChunkBytes = 16 * 1024;
// A buffer grown past this by a long reply is let go once it has been taken, not kept per link.
constexpr qsizetype KeptBufferBytes = 64 * 1024;

// The listen for a connection back, handing each inbound descriptor on as it is accepted.
class InboundServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    sockaddr *data() { return reinterpret_cast<sockaddr *>(&storage); }
};

SocketAddress socketAddressOf(const QHostAddress &address, quint16 port)
{
    SocketAddress result;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&result.storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6->sin6_addr, &bytes, sizeof bytes);
        if (const QString scope = address.scopeId(); !scope.isEmpty()) {
            bool numeric = false;
            ipv6->sin6_scope_id = scope.toUInt(&numeric);
            if (!numeric)
                ipv6->sin6_scope_id = ::if_nametoindex(scope.toLatin1().constData());
        }
        result.size = sizeof(sockaddr_in6);
    } else {
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&result.storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        result.size = sizeof(sockaddr_in);
    }
    return result;
}

quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

struct SocketError
{
    QAbstractSocket::SocketError number;
    QString text;
};

// A connect that failed, in the words of Qt's sockets. A connection found failed once it is made
// (completing), for a reason they have no words of their own for, such as a receiver that reset
// it before it was seen made, they say refused.
SocketError connectError(int error, bool completing)
{
    switch (error) {
    case ECONNREFUSED:
    case EINVAL: return {QAbstractSocket::ConnectionRefusedError, QStringLiteral("Connection refused")};
    case ETIMEDOUT: return {QAbstractSocket::NetworkError, QStringLiteral("Connection timed out")};
    case EHOSTUNREACH: return {QAbstractSocket::NetworkError, QStringLiteral("Host unreachable")};
    case ENETUNREACH: return {QAbstractSocket::NetworkError, QStringLiteral("Network unreachable")};
    case EADDRINUSE: return {QAbstractSocket::NetworkError, QStringLiteral("The bound address is already in use")};
    case EADDRNOTAVAIL: return {QAbstractSocket::SocketAddressNotAvailableError, QStringLiteral("The address is not available")};
    case EACCES:
    case EPERM: return {QAbstractSocket::SocketAccessError, QStringLiteral("Permission denied")};
    default: break;
    }
    if (completing)
        return {QAbstractSocket::ConnectionRefusedError, QStringLiteral("Connection refused")};
    return {QAbstractSocket::UnknownSocketError, qt_error_string(error)};
}

// A descriptor that could not be made, in the words of Qt's sockets.
SocketError socketError(int error)
{
    switch (error) {
    case EPROTONOSUPPORT:
    case EAFNOSUPPORT:
    case EINVAL: return {QAbstractSocket::UnsupportedSocketOperationError, QStringLiteral("Protocol type not supported")};
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
    case ENOMEM: return {QAbstractSocket::SocketResourceError, QStringLiteral("Out of resources")};
    case EACCES: return {QAbstractSocket::SocketAccessError, QStringLiteral("Permission denied")};
    default: return {QAbstractSocket::UnknownSocketError, qt_error_string(error)};
    }
}

// A bind that failed, in the words of Qt's sockets.
QString bindError(int error)
{
    switch (error) {
    case EADDRINUSE: return QStringLiteral("The bound address is already in use");
    case EACCES: return QStringLiteral("The address is protected");
    case EINVAL: return QStringLiteral("Unsupported socket operation");
    case EADDRNOTAVAIL: return QStringLiteral("The address is not available");
    default: return qt_error_string(error);
    }
}

void setOption(int descriptor, int level, int option)
{
    const int on = 1;
    if (::setsockopt(descriptor, level, option, &on, sizeof on) != 0)
        qCDebug(lcDescriptorSocket) << "option" << level << option << "not set:" << qt_error_string(errno);
}

} // namespace

DescriptorSocketControl::DescriptorSocketControl(QObject *parent)
    : TcpSocketControl(parent)
{
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &DescriptorSocketControl::readable);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &DescriptorSocketControl::writable);
    connect(&m_listen, &ListenRetry::failed, this, [this] {
        qCDebug(lcDescriptorSocket) << "listen on" << m_localAddress << m_localPort << "failed:" << m_listenError;
        m_state = sckClosed;
        Q_EMIT ListenFailed();
    });
}

DescriptorSocketControl::~DescriptorSocketControl()
{
    // A layer above has let go of what it built on the descriptor in its own destructor; the
    // listen, a child, goes with this object.
    releaseDescriptor();
    dropRequests();
}

void DescriptorSocketControl::Connect()
{
    Close();
    dropRequests();
    m_state = sckResolvingHost;
    m_localKnown = false;
    // An address is taken as Qt's sockets take one, a host name looked up as they look it up
    // (from Qt's cache of recent lookups), and its addresses tried in turn.
    const QHostAddress literal(RemoteHost());
    if (!literal.isNull()) {
        m_addresses = {literal};
        connectToNextAddress(QAbstractSocket::UnknownSocketError, QString());
        return;
    }
    const quint64 attempt = m_attempt;
    QHostInfo::lookupHost(RemoteHost(), this, [this, attempt](const QHostInfo &info) { hostLookedUp(info, attempt); });
}

void DescriptorSocketControl::hostLookedUp(const QHostInfo &info, quint64 attempt)
{
    if (attempt != m_attempt || m_state != sckResolvingHost)
        return;
    m_addresses = info.addresses();
    // A connection bound to one family reaches addresses of that family only.
    if (!m_outgoingAddress.isNull()) {
        const QAbstractSocket::NetworkLayerProtocol family = m_outgoingAddress.protocol();
        m_addresses.removeIf([family](const QHostAddress &address) { return address.protocol() != family; });
    }
    if (info.error() != QHostInfo::NoError || m_addresses.isEmpty()) {
        m_state = sckError;
        Q_EMIT Error(qint32(QAbstractSocket::HostNotFoundError), QStringLiteral("Host not found"));
        return;
    }
    connectToNextAddress(QAbstractSocket::UnknownSocketError, QString());
}

void DescriptorSocketControl::connectToNextAddress(qint32 number, QString description)
{
    while (!m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
        const int descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            const SocketError error = socketError(errno);
            number = qint32(error.number);
            description = error.text;
            continue;
        }
        adopt(descriptor, true);
        if (!bindOutgoing(family, address)) {
            // Said as a connection that failed, once the caller has the offer in hand: the
            // frame is not sent.
            const QString reason = m_transportError;
            closeDescriptor();
            m_addresses.clear();
            const quint64 attempt = m_attempt;
            QTimer::singleShot(0, this, [this, attempt, reason] {
                if (attempt != m_attempt)
                    return;
                m_state = sckError;
                Q_EMIT Error(qint32(QAbstractSocket::AddressInUseError), reason);
            });
            return;
        }
        setPeer(address);
        SocketAddress peer = socketAddressOf(address, quint16(RemotePort()));
        if (::connect(descriptor, peer.data(), peer.size) == 0) {
            m_state = sckConnecting;
            connectDone();
            return;
        }
        if (errno == EINPROGRESS) {
            m_state = sckConnecting;
            watchWrite(true);
            return;
        }
        const SocketError error = connectError(errno, false);
        number = qint32(error.number);
        description = error.text;
        closeDescriptor();
    }
    m_state = sckError;
    Q_EMIT Error(number, description);
}

bool DescriptorSocketControl::bindOutgoing(int family, const QHostAddress &peer)
{
    if (m_outgoingAddress.isNull() && m_outgoingPort == 0)
        return true;
    QHostAddress local = m_outgoingAddress;
    if (local.isNull()) {
        // A port alone leaves from any address of the receiver's family.
        local = QHostAddress(peer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    } else if ((family == AF_INET6) != (local.protocol() == QAbstractSocket::IPv6Protocol)) {
        m_transportError = QStringLiteral("The address is not available");
        return false;
    }
    // Bound before it connects, a socket would take its port at the bind, from the ports that no
    // socket holds, those of connections in TIME_WAIT included, and a fast run would soon have
    // none left; with IP_BIND_ADDRESS_NO_PORT the port is chosen at the connect, as without a
    // bind.
    if (m_outgoingPort == 0)
        setOption(m_descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT);
    SocketAddress address = socketAddressOf(local, m_outgoingPort);
    if (::bind(m_descriptor, address.data(), address.size) == 0)
        return true;
    const int error = errno;
    qCDebug(lcDescriptorSocket) << "bind to" << local << m_outgoingPort << "failed:" << qt_error_string(error);
    if (m_outgoingAddress.isNull())
        return true; // a port that cannot be had is the system's to choose, as for Qt's bind
    m_transportError = bindError(error);
    return false;
}

void DescriptorSocketControl::adopt(int descriptor, bool outgoing)
{
    m_descriptor = descriptor;
    m_transportError.clear();
    // The receiver's delayed acknowledgement of the first part would otherwise hold back the
    // second; set before the connect, it holds for a handshake's first bytes too.
    setOption(descriptor, IPPROTO_TCP, TCP_NODELAY);
    // The receiver may close first and be listened for on this port. The connections that this
    // socket closed first linger in TIME_WAIT on their ports for a minute; marked reusable, they
    // do not keep a later listen off such a port.
    if (outgoing)
        setOption(descriptor, SOL_SOCKET, SO_REUSEADDR);
    m_readNotifier.setSocket(descriptor);
    m_writeNotifier.setSocket(descriptor);
}

void DescriptorSocketControl::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    transportClosing();
    releaseDescriptor();
}

void DescriptorSocketControl::releaseDescriptor()
{
    if (m_descriptor < 0)
        return;
    // Off before the descriptor goes: the event loop must not watch a number the system may give
    // to the next descriptor it makes.
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_pendingWrite.clear();
}

void DescriptorSocketControl::watchRead(bool on)
{
    if (m_descriptor >= 0)
        m_readNotifier.setEnabled(on);
}

void DescriptorSocketControl::watchWrite(bool on)
{
    if (m_descriptor >= 0)
        m_writeNotifier.setEnabled(on);
}

void DescriptorSocketControl::writable()
{
    if (descriptorWritable())
        return;
    if (m_state == sckConnecting && !m_transportUp) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error == 0) {
            connectDone();
            return;
        }
        const SocketError failed = connectError(error, true);
        closeDescriptor();
        connectToNextAddress(qint32(failed.number), failed.text);
        return;
    }
    flushPending();
}

void DescriptorSocketControl::connectDone()
{
    watchWrite(false);
    m_transportUp = true;
    transportConnected();
}

void DescriptorSocketControl::transportConnected()
{
    connectionReady();
}

void DescriptorSocketControl::connectionReady()
{
    m_state = sckConnected;
    watchRead(true);
    if (!m_pendingWrite.isEmpty())
        watchWrite(true);
    Q_EMIT Connected();
}

void DescriptorSocketControl::transportFailed(const QString &reason)
{
    m_state = sckError;
    watchRead(false);
    watchWrite(false);
    Q_EMIT TlsFailed(reason);
}

qint64 DescriptorSocketControl::transportRead(char *data, qint64 size)
{
    const ssize_t read = ::recv(m_descriptor, data, size_t(size), 0);
    if (read > 0)
        return read;
    if (read == 0)
        return -2;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    m_transportError = qt_error_string(errno);
    return -1;
}

qint64 DescriptorSocketControl::transportWrite(const char *data, qint64 size)
{
    const ssize_t written = ::send(m_descriptor, data, size_t(size), MSG_NOSIGNAL);
    if (written >= 0)
        return written;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    m_transportError = qt_error_string(errno);
    return -1;
}

void DescriptorSocketControl::readable()
{
    if (descriptorReadable())
        return;
    if (m_state != sckConnected) {
        watchRead(false);
        return;
    }
    char chunk[ReadChunkBytes];
    bool arrived = false;
    for (;;) {
        const qint64 room = std::min<qint64>(MaxDataBytes - m_received.size(), ReadChunkBytes);
        if (room <= 0) {
            // Read again once GetData has taken what is held.
            watchRead(false);
            break;
        }
        const qint64 read = transportRead(chunk, room);
        if (read < 0) {
            if (arrived)
                break; // the end is read again and said after the reply
            qCDebug(lcDescriptorSocket) << "connection ended:" << m_transportError;
            peerGone();
            return;
        }
        if (read == 0)
            break;
        m_received.append(chunk, read);
        arrived = true;
        if (read < room)
            break;
    }
    if (arrived)
        Q_EMIT DataArrival(qint32(m_received.size()));
}

void DescriptorSocketControl::peerGone()
{
    if (m_state != sckConnected)
        return;
    // The listen for a connection back is on this connection's address and port.
    if (!m_localKnown)
        fetchLocal();
    closeDescriptor();
    m_state = sckClosing;
    Q_EMIT Closed();
}

bool DescriptorSocketControl::SendData(const QString &data)
{
    if (m_descriptor < 0 || m_state != sckConnected)
        return false;
    // One byte a character, as Qt's toLatin1 makes them, into a buffer kept for the next write.
    m_writeBytes.resize(data.size());
    char *bytes = m_writeBytes.data();
    for (const QChar character : data)
        *bytes++ = character.unicode() > 0xff ? '?' : char(character.unicode());
    if (!m_pendingWrite.isEmpty()) {
        m_pendingWrite += m_writeBytes;
        return true;
    }
    const qint64 written = transportWrite(m_writeBytes.constData(), m_writeBytes.size());
    if (written < 0) {
        qCDebug(lcDescriptorSocket) << "write failed:" << m_transportError;
        peerGone();
        return false;
    }
    if (written < m_writeBytes.size()) {
        m_pendingWrite = m_writeBytes.mid(written);
        watchWrite(true);
    }
    return true;
}

void DescriptorSocketControl::flushPending()
{
    if (m_pendingWrite.isEmpty() || m_state != sckConnected) {
        watchWrite(false);
        return;
    }
    const qint64 written = transportWrite(m_pendingWrite.constData(), m_pendingWrite.size());
    if (written < 0) {
        qCDebug(lcDescriptorSocket) << "write failed:" << m_transportError;
        peerGone();
        return;
    }
    m_pendingWrite.remove(0, written);
    if (m_pendingWrite.isEmpty())
        watchWrite(false);
}

QString DescriptorSocketControl::GetData()
{
    if (m_received.isEmpty())
        return QString();
    QString data = QString::fromLatin1(m_received);
    if (m_received.capacity() > KeptBufferBytes)
        m_received = QByteArray();
    else
        m_received.resize(0);
    if (m_state == sckConnected)
        watchRead(true);
    return data;
}

void DescriptorSocketControl::Close()
{
    ++m_attempt;
    m_listen.stop();
    closeDescriptor();
    m_addresses.clear();
    m_received.resize(0);
    m_transportUp = false;
    if (m_server) {
        QTcpServer *server = m_server;
        m_server = nullptr;
        server->close();
        // The server may be the sender of the event being handled right now.
        server->deleteLater();
    }
    m_state = sckClosed;
}

void DescriptorSocketControl::fetchLocal() const
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    m_localAddress = QHostAddress(reinterpret_cast<const sockaddr *>(&address));
    m_localPort = portOf(address);
    m_localKnown = true;
}

quint16 DescriptorSocketControl::LocalPort() const
{
    if (!m_localKnown)
        fetchLocal();
    return m_localPort;
}

QString DescriptorSocketControl::LocalIP() const
{
    if (!m_localKnown)
        fetchLocal();
    return m_localAddress.toString();
}

void DescriptorSocketControl::setPeer(const QHostAddress &address)
{
    // The text is asked for with every reply; most connections go to the same peer as the last.
    if (address == m_peerAddress && !m_peerText.isNull())
        return;
    m_peerAddress = address;
    m_peerText = address.isNull() ? QString() : address.toString();
}

bool DescriptorSocketControl::Listen()
{
    if (m_state != sckClosed)
        Close();
    m_listenError.clear();
    if (!m_listen.start())
        return false;
    m_state = sckListening; // also while it is tried again
    return true;
}

ListenRetry::Attempt DescriptorSocketControl::attemptListen()
{
    auto *server = new InboundServer(this);
    const ListenRetry::Attempt attempt = ListenRetry::listenOnce(*server, m_localAddress, m_localPort, m_listenError);
    if (attempt != ListenRetry::Attempt::Listening) {
        delete server;
        return attempt;
    }
    server->onIncoming = [this, server](qintptr descriptor) { incoming(server, descriptor); };
    m_server = server;
    m_localAddress = server->serverAddress();
    m_localPort = server->serverPort();
    m_localKnown = true;
    m_state = sckListening;
    return ListenRetry::Attempt::Listening;
}

void DescriptorSocketControl::incoming(QTcpServer *server, qintptr descriptor)
{
    if (server != m_server) {
        ::close(int(descriptor));
        return;
    }
    const qint32 id = m_nextRequestId++;
    m_requests.insert(id, int(descriptor));
    Q_EMIT ConnectionRequest(id);
}

bool DescriptorSocketControl::Accept(qint32 requestId)
{
    const auto found = m_requests.constFind(requestId);
    if (found == m_requests.cend())
        return false;
    const int descriptor = found.value();
    m_requests.erase(found);
    if (m_state != sckClosed)
        Close();
    // Qt's server accepts a blocking descriptor.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        qCDebug(lcDescriptorSocket) << "accepted connection left blocking:" << qt_error_string(errno);
    adopt(descriptor, false);
    m_state = sckConnected;
    m_transportUp = true;
    m_localKnown = false;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    setPeer(::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &size) == 0
                ? QHostAddress(reinterpret_cast<const sockaddr *>(&peer))
                : QHostAddress());
    // What the peer sent before it was accepted, or its leaving, is read from the next pass.
    watchRead(true);
    return true;
}

QString DescriptorSocketControl::RequestHostIP(qint32 requestId) const
{
    const auto found = m_requests.constFind(requestId);
    if (found == m_requests.cend())
        return QString();
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(found.value(), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return QString();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer)).toString();
}

void DescriptorSocketControl::Refuse(qint32 requestId)
{
    const auto found = m_requests.constFind(requestId);
    if (found == m_requests.cend())
        return;
    ::close(found.value());
    m_requests.erase(found);
}

void DescriptorSocketControl::dropRequests()
{
    for (const int descriptor : std::as_const(m_requests))
        ::close(descriptor);
    m_requests.clear();
}
