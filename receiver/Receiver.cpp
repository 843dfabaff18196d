#include "receiver/Receiver.h"

#include "core/CountText.h"
#include "core/EscapedText.h"
#include "core/FrameLayout.h"
#include "receiver/PlainConnection.h"
#include "receiver/TlsConnection.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long what follows a frame's body may pause before it is counted.
constexpr int SettleMs = 500;

// While accepting waits for a descriptor, it looks again this often even when no connection of
// ours closes, for descriptors that come free elsewhere (the system's table of open files, say).
constexpr int AcceptRetryMs = 1000;

// Descriptors that accepting leaves free for the process's own needs: a file that Qt or the C
// library opens, or the pipe through which a sanitizer's runtime checks memory.
constexpr int DescriptorsKeptFree = 2;

// Whether the process could open one more descriptor besides those kept free. An accept that finds
// none fails and leaves the connection in the listen queue, where it keeps the listening socket
// readable; once the queue has been found empty, QTcpServer reports such a failure as a temporary
// one and tries again at once, as fast as the event loop turns. So accepting stops before it would
// fail.
bool descriptorFree(qintptr near)
{
    int probes[1 + DescriptorsKeptFree];
    int opened = 0;
    bool enough = true;
    for (int &probe : probes) {
        probe = ::fcntl(int(near), F_DUPFD_CLOEXEC, 0);
        if (probe < 0) {
            enough = errno != EMFILE && errno != ENFILE;
            break;
        }
        ++opened;
    }
    for (int i = 0; i < opened; ++i)
        ::close(probes[i]);
    return enough;
}

// Descriptors open in the process now, counted once: the rest of them are the connections'.
qsizetype descriptorsOpen()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
}

// The process's limit of descriptors; 0 when it cannot be read, so that each accept is probed.
qint64 descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(limit.rlim_cur);
}

// Far from the limit a descriptor is surely free and the probe, six system calls, is spared. The
// limit may change while the receiver runs (prlimit): one lowered shows as an accept that finds no
// descriptor, after which it is read again.
constexpr qsizetype SureMargin = 32;

// Plain connections kept, once ended, for those to come: enough for the receiver's usual load,
// without holding the peak of a burst for good.
constexpr size_t IdleConnectionsKept = 256;

// Whether a failed accept was for want of a descriptor or of memory, as QTcpServer tells it.
bool forWantOfResources(int error)
{
    switch (error) {
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
    case ENOMEM:
    case EFAULT:
    case ENOTSOCK: return true;
    default: break;
    }
    return false;
}

// What QTcpServer says of any other failed accept, so that the notice reads the same on either
// path.
QString acceptErrorText(int error)
{
    switch (error) {
    case EBADF:
    case EOPNOTSUPP: return QStringLiteral("Invalid socket descriptor");
    case ECONNABORTED: return QStringLiteral("The remote host closed the connection");
    case EPROTONOSUPPORT:
    case EPROTO:
    case EAFNOSUPPORT:
    case EINVAL: return QStringLiteral("Protocol type not supported");
    case EACCES:
    case EPERM: return QStringLiteral("Permission denied");
    default: break;
    }
    return QStringLiteral("Unknown error");
}

QString verdictName(FrameCheck::State state)
{
    switch (state) {
    case FrameCheck::State::Accepted: return QStringLiteral("accepted");
    case FrameCheck::State::Rejected: return QStringLiteral("rejected");
    case FrameCheck::State::Empty:
    case FrameCheck::State::Incomplete: break;
    }
    return QStringLiteral("empty connection");
}

} // namespace

Receiver::Receiver(const Options &options, QObject *parent)
    : Receiver(options, std::make_unique<Shared>(), nullptr, parent)
{
}

Receiver::Receiver(const Options &options, Shared &shared, QObject *parent)
    : Receiver(options, nullptr, &shared, parent)
{
}

Receiver::Receiver(const Options &options, std::unique_ptr<Shared> own, Shared *shared, QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_ownShared(std::move(own))
    , m_shared(shared ? *shared : *m_ownShared)
{
    m_queueWhileAccepting = maxPendingConnections();
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(AcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &Receiver::updateAccepting);
    connect(this, &QTcpServer::newConnection, this, &Receiver::updateAccepting);
    connect(this, &QTcpServer::acceptError, this, &Receiver::onAcceptError);
    connect(&m_acceptNotifier, &QSocketNotifier::activated, this, &Receiver::acceptPending);
}

Receiver::~Receiver()
{
    m_shared.connections -= m_connections.size() + m_handshakes.size();
    // Plain connections have no parent: held or idle, they are the receiver's to delete.
    if (!m_options.tls) {
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
            delete it.key();
    }
    for (const Idle &idle : m_idle)
        delete idle.socket;
    // The connections in their handshake go with the receiver, after the handshakes they would
    // report.
    for (TlsConnection *connection : std::as_const(m_handshakes))
        connection->disconnect(this);
}

bool Receiver::serve(qintptr listeningSocket)
{
    if (!setSocketDescriptor(listeningSocket))
        return false;
    startAccepting();
    return true;
}

bool Receiver::serve(const QHostAddress &address, quint16 port)
{
    // The system's longest listen queue, as the receivers on threads have it: Qt's 50 would drop
    // the handshakes of a burst beyond the connections held at once, whose senders then believe
    // their frames written.
    setListenBacklogSize(SOMAXCONN);
    if (!listen(address, port))
        return false;
    startAccepting();
    return true;
}

void Receiver::startAccepting()
{
    if (!m_options.tls) {
        // QTcpServer's accept names no peer and leaves the connection blocking, which costs a
        // getpeername and two fcntl calls for each: the receiver accepts itself, and QTcpServer,
        // whose queue of none is always full, takes none.
        setMaxPendingConnections(0);
        pauseAccepting();
        m_acceptNotifier.setSocket(socketDescriptor());
    }
    updateAccepting();
}

bool Receiver::framesSpent() const
{
    return m_options.exitAfter > 0 && m_shared.frames >= m_options.exitAfter;
}

void Receiver::incomingConnection(qintptr descriptor)
{
    // Over TLS alone: over plain TCP QTcpServer accepts nothing, and acceptPending takes each.
    // Until it is done the handshake holds a descriptor and a place among --max-connections.
    auto *connection = new TlsConnection(int(descriptor), *m_options.tls, m_options.frameTimeoutMs, this);
    m_handshakes.insert(connection);
    ++m_shared.connections;
    ++m_counts.connections;
    connect(connection, &TlsConnection::encrypted, this, [this, connection] { takeEncrypted(connection); });
    connect(connection, &TlsConnection::handshakeFailed, this,
            [this, connection](const QString &reason) { endHandshake(connection, reason); });
}

void Receiver::acceptPending()
{
    // Accepting is checked again before each connection, as QTcpServer does between two.
    while (updateAccepting()) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int descriptor =
            ::accept4(int(socketDescriptor()), reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            const int error = errno;
            if (error == EMFILE || error == ENFILE)
                m_descriptorLimit.reset();
            acceptFailed(forWantOfResources(error), acceptErrorText(error));
            return;
        }
        QTimer *timer = nullptr;
        PlainConnection *socket = idleConnection(timer);
        socket->open(descriptor, reinterpret_cast<const sockaddr *>(&peer));
        hold(socket, timer);
        ++m_shared.connections;
        ++m_counts.connections;
        socket->readNow(); // last: what it reads may end the connection
    }
}

PlainConnection *Receiver::idleConnection(QTimer *&timer)
{
    if (!m_idle.empty()) {
        const Idle idle = m_idle.back();
        m_idle.pop_back();
        timer = idle.timer;
        return idle.socket;
    }
    // Its own, not the receiver's child, so that the receiver's children are what they were
    // once the connections have ended.
    auto *socket = new PlainConnection;
    timer = watch(socket);
    // The peer sends no more: its frame is judged and answered on the open connection.
    connect(socket, &FrameConnection::readFinished, this, [this, socket] { onData(socket, true, false); });
    return socket;
}

void Receiver::keepIdle(PlainConnection *socket, QTimer *timer)
{
    // Whatever its last connection had set; the socket forgets its connection when opened again.
    timer->stop();
    timer->setSingleShot(true);
    if (m_idle.size() < IdleConnectionsKept) {
        m_idle.push_back(Idle{socket, timer});
        return;
    }
    socket->deleteLater(); // its disconnected signal may still be on its way
}

void Receiver::takeEncrypted(TlsConnection *connection)
{
    if (!m_handshakes.remove(connection))
        return;
    connection->disconnect(this);
    if (framesSpent()) {
        --m_shared.connections;
        connection->abort(); // the process is ending
        connection->deleteLater();
        updateAccepting();
        return;
    }
    hold(connection);
    updateAccepting();
}

void Receiver::endHandshake(TlsConnection *connection, const QString &reason)
{
    if (!m_handshakes.remove(connection))
        return;
    --m_shared.connections;
    reportFailedHandshake(*connection, reason);
    connection->deleteLater();
    updateAccepting();
}

QTimer *Receiver::watch(FrameConnection *socket)
{
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A reply held back for --delay-ms comes no sooner than asked, which a coarse timer does not
    // promise (it may fire 5% early).
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, socket] { onTimer(socket); });
    connect(socket, &FrameConnection::readyRead, this, [this, socket] { onData(socket, false, false); });
    connect(socket, &FrameConnection::disconnected, this, [this, socket] { endConnection(socket); });
    return timer;
}

void Receiver::hold(FrameConnection *socket, QTimer *timer)
{
    Connection connection;
    connection.timer = timer;
    // A sender that stops in the middle of a frame is judged on what it sent.
    connection.timer->start(m_options.frameTimeoutMs);
    m_connections.insert(socket, connection);
}

void Receiver::onAcceptError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError)
        m_descriptorLimit.reset(); // the limit may have been lowered
    acceptFailed(error == QAbstractSocket::SocketResourceError, errorString());
}

void Receiver::acceptFailed(bool forWantOfResources, const QString &reason)
{
    // An accept that failed for want of a descriptor or for any other reason is not tried again
    // at once: the connection it could not take is still queued, and would fail it again.
    stopAccepting();
    m_acceptRetry.start();
    if (forWantOfResources) {
        logNoDescriptor();
    } else if (!m_shared.acceptErrorLogged.exchange(true)) {
        Q_EMIT notice(QStringLiteral("cannot accept a connection (%1); trying again in a second").arg(reason));
    }
}

bool Receiver::updateAccepting()
{
    if (!isListening())
        return false;
    if (framesSpent()) {
        stopAccepting(); // the process is ending; what waits in the queue is not taken
        return false;
    }
    if (m_connections.size() + m_handshakes.size() >= m_options.maxConnections) {
        stopAccepting();
        if (!m_shared.limitLogged.exchange(true)) {
            const int open = m_shared.maxConnections > 0 ? m_shared.maxConnections : m_options.maxConnections;
            Q_EMIT notice(QStringLiteral("%1 open, as many as --max-connections allows; new "
                                         "connections wait until one closes")
                              .arg(countText(open, QStringLiteral("connection"), QStringLiteral("connections"))));
        }
        return false;
    }
    if (m_descriptorsAtStart < 0)
        m_descriptorsAtStart = descriptorsOpen();
    if (!m_descriptorLimit)
        m_descriptorLimit = descriptorLimit();
    const bool farFromLimit = *m_descriptorLimit - m_descriptorsAtStart - m_shared.connections > SureMargin;
    if (!farFromLimit && !descriptorFree(socketDescriptor())) {
        m_descriptorLimit.reset(); // it may have been raised meanwhile
        stopAccepting();
        m_acceptRetry.start();
        logNoDescriptor();
        return false;
    }
    if (!m_options.tls) {
        m_acceptNotifier.setEnabled(true);
        return true;
    }
    setMaxPendingConnections(m_queueWhileAccepting);
    resumeAccepting();
    return true;
}

void Receiver::stopAccepting()
{
    if (!m_options.tls) {
        m_acceptNotifier.setEnabled(false);
        return;
    }
    // QTcpServer goes on accepting in the pass that took the last connection allowed unless its
    // own queue of connections not yet taken is full, and a queue of none is always full.
    setMaxPendingConnections(0);
    pauseAccepting();
}

void Receiver::logNoDescriptor()
{
    if (m_shared.descriptorsLogged.exchange(true))
        return;
    Q_EMIT notice(QStringLiteral("no file descriptor free for a new connection; new connections wait until one "
                                 "closes"));
}

void Receiver::endConnection(FrameConnection *socket)
{
    onData(socket, true, true);
    const auto it = m_connections.constFind(socket);
    const bool held = it != m_connections.cend();
    QTimer *timer = held ? it->timer : nullptr;
    const bool last = held && it->last;
    if (held) {
        m_connections.erase(it);
        --m_shared.connections;
    }
    if (held && !m_options.tls)
        keepIdle(static_cast<PlainConnection *>(socket), timer);
    else
        socket->deleteLater();
    // The last frame's connection ends once its answer is out: the receiver is done.
    if (last)
        Q_EMIT done();
    updateAccepting(); // one may wait in the listen queue for its place
}

void Receiver::onData(FrameConnection *socket, bool ended, bool peerGone)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Cap what one connection may buffer: the longest frame and one byte more, which is enough to
    // tell that something follows the body.
    const QByteArray bytes = socket->read(qMax<qint64>(0, FrameLayout::MaxFrameLength + 1 - it->received.size()));
    const qsizetype dropped = socket->readAll().size();
    m_counts.bytes += bytes.size() + dropped;
    if (it->judged)
        return;
    it->received += bytes;
    it->dropped += dropped;
    FrameCheck check = FrameCheck::judge(it->received, ended, it->dropped);
    if (check.cutShort && it->timedOut)
        check.refusal = FrameCheck::Refusal::TimeOut;
    if (check.state == FrameCheck::State::Incomplete) {
        // A frame is judged once it stops arriving, not while it comes, however slowly.
        if (!bytes.isEmpty())
            it->timer->start(m_options.frameTimeoutMs);
        return;
    }
    if (check.bytesAfter > 0 && !ended) {
        // What follows the body is counted once it stops coming: the sender's next write may
        // still be on its way.
        if (bytes.size() + dropped > 0)
            it->timer->start(std::min(m_options.frameTimeoutMs, SettleMs));
        return;
    }
    it->judged = true;
    it->timer->stop();
    it->wait = Wait::Nothing;
    if (check.state != FrameCheck::State::Empty && m_options.exitAfter > 0) {
        // Past the frames asked for, nothing is judged or answered: the process is ending.
        const qint64 number = ++m_shared.frames;
        if (number > m_options.exitAfter) {
            socket->abort();
            return;
        }
        it->last = number == m_options.exitAfter;
    }
    const bool accepted = check.state == FrameCheck::State::Accepted;
    report(socket, check);

    if (peerGone)
        return;
    // A frame that stopped arriving is answered as any other, so that its sender learns of the
    // refusal; a connection that brought nothing gets no answer.
    if (check.state == FrameCheck::State::Empty || m_options.closeWithoutReply || (ended && m_options.noReply)) {
        socket->disconnectFromHost();
        return;
    }
    if (m_options.noReply) {
        if (it->last)
            Q_EMIT done(); // no answer goes out
        return;
    }
    it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->reply = accepted ? m_options.reply : m_options.rejectReply;
    if (m_options.delayMs > 0) {
        it->wait = Wait::ReplyDelay;
        it->timer->start(m_options.delayMs);
    } else {
        answer(socket, *it);
    }
}

void Receiver::onTimer(FrameConnection *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    switch (it->wait) {
    case Wait::FrameTimeout:
        it->timedOut = true;
        onData(socket, true, false);
        break;
    case Wait::ReplyDelay: answer(socket, *it); break;
    case Wait::NextPiece: writePiece(socket, *it); break;
    case Wait::Nothing: break;
    }
}

void Receiver::answer(FrameConnection *socket, Connection &connection)
{
    if (!m_options.replyInPieces) {
        socket->write(connection.reply);
        socket->disconnectFromHost();
        return;
    }
    // One byte at a time, 20 ms apart, then close.
    connection.wait = Wait::NextPiece;
    connection.timer->setSingleShot(false);
    connection.timer->start(20);
    writePiece(socket, connection);
}

void Receiver::writePiece(FrameConnection *socket, Connection &connection)
{
    if (connection.reply.isEmpty()) {
        connection.wait = Wait::Nothing;
        connection.timer->stop();
        socket->disconnectFromHost();
        return;
    }
    const QByteArray piece = connection.reply.left(1);
    connection.reply.remove(0, 1);
    // Last, as a failed write can end the connection and its state with it.
    socket->write(piece);
}

void Receiver::report(FrameConnection *socket, const FrameCheck &check)
{
    const QString peer = socket->peerAddress().toString();
    // The sender's own port, which tells its connections apart: the line its results give it.
    const quint16 peerPort = socket->peerPort();
    const QString name = verdictName(check.state);
    const QString tls = socket->tlsVersion();
    QString line;
    if (m_options.jsonLines) {
        QJsonObject object{{QStringLiteral("verdict"), name},
                           {QStringLiteral("code"), check.code},
                           {QStringLiteral("length"), check.bodyLength},
                           {QStringLiteral("bytes"), qint64(check.bytes)},
                           {QStringLiteral("fields"), check.fields},
                           {QStringLiteral("peer"), peer},
                           {QStringLiteral("peer_port"), int(peerPort)},
                           {QStringLiteral("reason"), check.reason}};
        if (!tls.isEmpty())
            object.insert(QStringLiteral("tls"), tls);
        // Said only of a handshake that resumed, so that the lines of full ones stay as they were.
        if (socket->tlsResumed())
            object.insert(QStringLiteral("resumed"), true);
        line = jsonControlsEscaped(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    } else if (check.state == FrameCheck::State::Empty) {
        line = QStringLiteral("empty connection peer=%1 peer_port=%2").arg(peer).arg(peerPort);
    } else {
        // In one pass: a code such as %4 that the peer sent is not taken for a place of the line.
        line = QStringLiteral("%1 code=%2 length=%3 bytes=%4 fields=%5 peer=%6 peer_port=%7")
                   .arg(name, escapedText(check.code), QString::number(check.bodyLength), QString::number(check.bytes),
                        QString::number(check.fields), peer, QString::number(peerPort));
        if (check.state == FrameCheck::State::Rejected)
            line += QStringLiteral(" reason=\"%1\"").arg(check.reason);
    }
    if (!tls.isEmpty() && !m_options.jsonLines)
        line += QStringLiteral(" tls=") + tls;
    Q_EMIT verdict(line);

    // A connection that brought nothing, a port probe say, is no frame: it is not counted
    // towards --exit-after.
    if (check.state == FrameCheck::State::Empty) {
        ++m_counts.empty;
        return;
    }
    ++m_counts.frames;
    if (check.state == FrameCheck::State::Accepted) {
        ++m_counts.accepted;
    } else {
        ++m_counts.rejected;
        ++m_counts.refused[size_t(check.refusal)];
    }
}

void Receiver::reportFailedHandshake(const TlsConnection &connection, const QString &reason)
{
    const QString peer = connection.peerAddress().toString();
    if (m_options.jsonLines) {
        const QJsonObject object{{QStringLiteral("verdict"), QStringLiteral("tls-failed")},
                                 {QStringLiteral("peer"), peer},
                                 {QStringLiteral("peer_port"), int(connection.peerPort())},
                                 {QStringLiteral("reason"), reason}};
        Q_EMIT verdict(jsonControlsEscaped(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))));
    } else {
        Q_EMIT verdict(QStringLiteral("tls-failed peer=%1 peer_port=%2 reason=\"%3\"")
                           .arg(peer, QString::number(connection.peerPort()), reason));
    }
    ++m_counts.tlsFailed;
}

Receiver::Counts &Receiver::Counts::operator+=(const Counts &other)
{
    frames += other.frames;
    accepted += other.accepted;
    rejected += other.rejected;
    empty += other.empty;
    tlsFailed += other.tlsFailed;
    connections += other.connections;
    bytes += other.bytes;
    for (size_t kind = 0; kind < refused.size(); ++kind)
        refused[kind] += other.refused[kind];
    return *this;
}

QString Receiver::Counts::summary(bool tls) const
{
    QString line = QStringLiteral("Summary: frames %1, accepted %2, rejected %3, empty connections %4")
                       .arg(frames)
                       .arg(accepted)
                       .arg(rejected)
                       .arg(empty);
    if (tls)
        line += QStringLiteral(", tls failed %1").arg(tlsFailed);
    return line;
}
