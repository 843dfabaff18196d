#include "TestReceiver.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

bool isWholeFrame(const QByteArray &bytes)
{
    // Seven bytes of header come first, and the last four of them give the body length in decimal
    // digits. A header ending in "0012" needs 7 + 12 = 19 bytes; surplus bytes still count as
    // whole.
    if (bytes.size() < 7)
        return false;
    bool ok = false;
    const int bodyLength = bytes.mid(3, 4).toInt(&ok);
    return ok && bytes.size() >= 7 + bodyLength;
}

TestReceiver::TestReceiver(Behaviour behaviour, QObject *parent)
    : QTcpServer(parent)
    , m_behaviour(behaviour)
{
    connect(this, &QTcpServer::newConnection, this, &TestReceiver::onNewConnection);
    // Room in the listen queue for every connection a test makes at once, so that a test slowed
    // down (under valgrind) takes them all late rather than the system dropping their handshakes.
    setListenBacklogSize(1024);
    listen(QHostAddress::LocalHost, 0);
}

TestReceiver::~TestReceiver()
{
    for (QTcpSocket *socket : std::as_const(m_sockets)) {
        // Must precede the delete: a socket closing in its destructor would otherwise run the
        // handler that edits m_sockets during this loop.
        socket->disconnect(this);
        socket->disconnect(socket);
        delete socket;
    }
}

void TestReceiver::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        // Entries are only appended, so the index stays valid when sockets come and go.
        const int index = int(m_received.size());
        m_received.append(QByteArray());
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_sockets.removeOne(socket);
            socket->deleteLater();
        });
        // With m_closeNext at 2, this and the next connection are closed and the count stops at 0.
        // They still have an empty entry in m_received.
        if (m_behaviour == Behaviour::CloseOnConnect || (m_closeNext > 0 && m_closeNext--)) {
            socket->disconnectFromHost();
            continue;
        }
        if (m_behaviour == Behaviour::ReplyOnConnect) {
            socket->write(m_reply);
            socket->flush();
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { onReadyRead(socket, index); });
    }
}

void TestReceiver::onReadyRead(QTcpSocket *socket, int index)
{
    QByteArray &bytes = m_received[index];
    // Taken before the append, so a connection is answered once, when its frame becomes whole, and
    // not again for later bytes.
    const bool wasWhole = isWholeFrame(bytes);
    bytes += socket->readAll();
    if (m_behaviour == Behaviour::CloseMidFrame && !wasWhole) {
        socket->disconnectFromHost();
        return;
    }
    if (wasWhole || !isWholeFrame(bytes))
        return;
    bytes.squeeze(); // kept for the whole test: without the read buffer's spare room

    switch (m_behaviour) {
    case Behaviour::Reply: socket->write(m_reply); break;
    case Behaviour::ReplyInPieces: {
        const QByteArray first = m_reply.left(m_reply.size() / 2);
        const QByteArray rest = m_reply.mid(m_reply.size() / 2);
        socket->write(first);
        socket->flush();
        // The socket is the timer's context, so the call is dropped if the socket is deleted
        // first.
        QTimer::singleShot(PieceGapMs, socket, [socket, rest] {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(rest);
        });
        break;
    }
    case Behaviour::ReplyAndClose:
        socket->write(m_reply);
        socket->disconnectFromHost();
        break;
    case Behaviour::CloseWithoutReply: socket->disconnectFromHost(); break;
    case Behaviour::TakePortAndClose: {
        // The sender's socket allows address reuse, so another listen may take its port while
        // it is connected; the sender's own listen after the close then cannot have it.
        auto *taker = new QTcpServer(this);
        taker->listen(QHostAddress::LocalHost, socket->peerPort());
        m_portsTaken.append(taker);
        socket->disconnectFromHost();
        break;
    }
    case Behaviour::ResetAfterFrame: {
        // Lingering for zero seconds makes the close send a reset instead of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        socket->abort();
        break;
    }
    case Behaviour::Flood: {
        // Topped up as the sender takes it, so the receiver itself holds little.
        const QByteArray chunk(256 * 1024, 'F');
        // Queues chunks until 512 KiB are waiting; bytesWritten calls it again as they drain.
        const auto topUp = [this, socket, chunk] {
            while (socket->bytesToWrite() < 2 * chunk.size() && m_floodWritten < FloodBytes
                   && socket->state() == QAbstractSocket::ConnectedState) {
                socket->write(chunk);
                m_floodWritten += chunk.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
        break;
    }
    case Behaviour::ReplyInBytes:
        for (qsizetype i = 0; i < m_reply.size(); ++i) {
            QTimer::singleShot(int(PieceGapMs * i), socket, [socket, piece = m_reply.mid(i, 1)] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(piece);
            });
        }
        break;
    case Behaviour::NeverReply:
    case Behaviour::CloseOnConnect:
    case Behaviour::ReplyOnConnect:
    case Behaviour::CloseMidFrame: break;
    }
}

int TestReceiver::completeFrames() const
{
    int n = 0;
    for (const QByteArray &bytes : m_received)
        n += isWholeFrame(bytes) ? 1 : 0;
    return n;
}

bool TestReceiver::waitForFrames(int n, int timeoutMs)
{
    return QTest::qWaitFor([this, n] { return completeFrames() >= n; }, timeoutMs);
}

QList<QTcpSocket *> TestReceiver::openConnections() const
{
    return m_sockets;
}

quint16 TestReceiver::closedPort()
{
    // Bound and never listening: a connect to it is refused, and no other listen on port 0, in
    // this test or in another running beside it, is given the port while it is held. Held until
    // the test program ends.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (held < 0 || ::bind(held, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(held, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no port could be held on 127.0.0.1: %s", std::strerror(errno));
    return ntohs(address.sin_port);
}

quint16 TestReceiver::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
