#include "receiver/PlainConnection.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// What one notification reads at most; the receiver takes what it needs of it.
constexpr qsizetype ReadChunk = 65536;

} // namespace

PlainConnection::PlainConnection(QObject *parent)
    : FrameConnection(parent)
{
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &PlainConnection::receive);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &PlainConnection::sendPending);
}

PlainConnection::~PlainConnection()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void PlainConnection::open(int descriptor, const sockaddr *peer)
{
    m_descriptor = descriptor;
    m_peer.setAddress(peer);
    // Its port with it, for the verdict: once the peer has gone the system may no longer say.
    if (peer->sa_family == AF_INET)
        m_peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(peer)->sin_port);
    else if (peer->sa_family == AF_INET6)
        m_peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_port);
    else
        m_peerPort = 0;
    m_incoming.clear();
    m_outgoing.clear();
    m_closeWhenSent = false;
    // Each notifier is left disabled by its new descriptor.
    m_readNotifier.setSocket(descriptor);
    m_writeNotifier.setSocket(descriptor);
    m_readNotifier.setEnabled(true);
}

QByteArray PlainConnection::read(qint64 maxSize)
{
    // What a frame brings usually comes whole in one read, and is handed on as it came.
    if (maxSize >= m_incoming.size())
        return std::exchange(m_incoming, QByteArray());
    QByteArray taken = m_incoming.left(qsizetype(qMax<qint64>(0, maxSize)));
    m_incoming.remove(0, taken.size());
    return taken;
}

void PlainConnection::receive()
{
    char buffer[ReadChunk];
    const ssize_t received = ::recv(m_descriptor, buffer, sizeof buffer, 0);
    if (received > 0) {
        m_incoming.append(buffer, qsizetype(received));
        Q_EMIT readyRead();
        return;
    }
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (received == 0) {
        // The peer's FIN: nothing more comes, and the answer can still go.
        m_readNotifier.setEnabled(false);
        Q_EMIT readFinished();
        return;
    }
    close(); // reset, or another error of the connection
}

void PlainConnection::write(const QByteArray &bytes)
{
    if (m_descriptor < 0)
        return;
    m_outgoing += bytes;
    sendPending();
}

void PlainConnection::sendPending()
{
    while (m_descriptor >= 0 && !m_outgoing.isEmpty()) {
        const ssize_t sent = ::send(m_descriptor, m_outgoing.constData(), size_t(m_outgoing.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            m_outgoing.remove(0, qsizetype(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier.setEnabled(true);
            return;
        }
        close(); // the peer is gone
        return;
    }
    if (m_descriptor < 0)
        return;
    m_writeNotifier.setEnabled(false);
    if (m_closeWhenSent)
        close();
}

void PlainConnection::disconnectFromHost()
{
    // With nothing left to send, sendPending() closes at once; otherwise the write notifier drains
    // the rest first.
    m_closeWhenSent = true;
    sendPending();
}

void PlainConnection::abort()
{
    m_outgoing.clear();
    close();
}

void PlainConnection::close()
{
    if (m_descriptor < 0)
        return;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    Q_EMIT disconnected();
}
