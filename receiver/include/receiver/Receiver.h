#pragma once

#include "receiver/FrameCheck.h"

#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class FrameConnection;
class PlainConnection;
class TlsConnection;
class TlsServerContext;

// A receiver for testing senders: one frame per connection, judged, answered and closed, with
// modes that misbehave on purpose. It holds at most maxConnections connections at a time and
// stops accepting while it has no descriptor for another; the connections waiting meanwhile stay
// in the listen queue. Each connection is read on its descriptor: over plain TCP by a
// PlainConnection, which the receiver accepts itself and keeps for the next one once the
// connection has ended; over TLS by a TlsConnection, which the receiver takes once its handshake
// is done.
class Receiver : public QTcpServer
{
    Q_OBJECT

public:
    struct Options
    {
        QByteArray reply = "ACK";
        QByteArray rejectReply = "NAK";
        bool closeWithoutReply = false;
        bool noReply = false;
        int delayMs = 0;
        bool replyInPieces = false;
        bool jsonLines = false;
        int frameTimeoutMs = 5000;
        qint64 exitAfter = 0; // frames; 0 runs until stopped
        int maxConnections = 256; // TLS connections in their handshake among them
        // Serves TLS with it, the handshake bounded by frameTimeoutMs; plain TCP without. One
        // context serves every receiver of the process.
        std::shared_ptr<const TlsServerContext> tls;
    };

    // What the receivers of one process share when each serves the port on a thread of its own.
    struct Shared
    {
        std::atomic<qint64> frames{0}; // towards exitAfter
        std::atomic<qint64> connections{0}; // held now, each a descriptor
        // Each limit is reported once for the process, whichever receiver reaches it.
        std::atomic<bool> limitLogged{false};
        std::atomic<bool> descriptorsLogged{false};
        std::atomic<bool> acceptErrorLogged{false};
        int maxConnections = 0; // over all the receivers, for what they report; 0: each its own
    };

    struct Counts
    {
        qint64 frames = 0;
        qint64 accepted = 0;
        qint64 rejected = 0;
        qint64 empty = 0;
        qint64 tlsFailed = 0; // handshakes that failed: no frames, not counted towards exitAfter
        qint64 connections = 0; // accepted, over TLS from the start of the handshake
        qint64 bytes = 0; // received, also those past what a connection keeps
        std::array<qint64, FrameCheck::RefusalKinds> refused{}; // the rejected by their kind

        Counts &operator+=(const Counts &other);
        // The count of failed handshakes only where TLS is served.
        QString summary(bool tls) const;
    };

    explicit Receiver(const Options &options, QObject *parent = nullptr);
    // One of several receivers on the same port; shared outlives them all.
    Receiver(const Options &options, Shared &shared, QObject *parent = nullptr);
    ~Receiver() override;

    const Counts &counts() const { return m_counts; }
    QString summary() const { return m_counts.summary(m_options.tls != nullptr); }
    // Starts accepting on a listening socket made elsewhere (one of several on the same port);
    // false when it cannot be used.
    bool serve(qintptr listeningSocket);
    // Listens on the address and port (0: any free port) and starts accepting; false, with
    // errorString() saying why, when it cannot listen.
    bool serve(const QHostAddress &address, quint16 port);

Q_SIGNALS:
    // One line for standard output for each connection: its frame's verdict, that it brought
    // nothing, or that its TLS handshake failed.
    void verdict(const QString &line);
    // One line for standard error about the receiver itself, such as that it stopped accepting.
    void notice(const QString &line);
    void done();

private:
    // Through serve(), which starts the receiver's own accepting over plain TCP.
    using QTcpServer::listen;

    // Whether --exit-after has its frames.
    bool framesSpent() const;

    // What the connection's one timer is counting down to.
    enum class Wait {
        FrameTimeout,
        ReplyDelay,
        NextPiece,
        Nothing,
    };

    // Everything kept for one connection. The timer is a child of the socket, so that both go
    // when the connection ends, or both serve the next one.
    struct Connection
    {
        QByteArray received;
        qsizetype dropped = 0; // bytes past what received may hold
        bool judged = false;
        bool last = false; // brought the frame that --exit-after waits for
        bool timedOut = false; // the frame time-out ended it
        QTimer *timer = nullptr;
        Wait wait = Wait::FrameTimeout;
        QByteArray reply; // what is still to be written
    };

    Receiver(const Options &options, std::unique_ptr<Shared> own, Shared *shared, QObject *parent);
    void incomingConnection(qintptr descriptor) override;
    // Over plain TCP: the accepting that QTcpServer would do, with what accept4 gives besides.
    void startAccepting();
    void acceptPending();
    PlainConnection *idleConnection(QTimer *&timer);
    void keepIdle(PlainConnection *socket, QTimer *timer);
    void takeEncrypted(TlsConnection *connection);
    void endHandshake(TlsConnection *connection, const QString &reason);
    // Wires a connection to the receiver, once for each object; what it gives is its timer.
    QTimer *watch(FrameConnection *socket);
    void hold(FrameConnection *socket) { hold(socket, watch(socket)); }
    void hold(FrameConnection *socket, QTimer *timer);
    void onAcceptError(QAbstractSocket::SocketError error);
    // forWantOfResources: no descriptor, or no memory, for another connection.
    void acceptFailed(bool forWantOfResources, const QString &reason);
    // ended: nothing more will come, the peer gone (connectionEnded) or silent too long.
    void onData(FrameConnection *socket, bool ended, bool peerGone);
    void onTimer(FrameConnection *socket);
    void endConnection(FrameConnection *socket);
    // Whether it accepts now.
    bool updateAccepting();
    void stopAccepting();
    void logNoDescriptor();
    void report(FrameConnection *socket, const FrameCheck &check);
    void reportFailedHandshake(const TlsConnection &connection, const QString &reason);
    void answer(FrameConnection *socket, Connection &connection);
    void writePiece(FrameConnection *socket, Connection &connection);

    Options m_options;
    std::unique_ptr<Shared> m_ownShared; // when the receiver is alone
    Shared &m_shared;
    QHash<FrameConnection *, Connection> m_connections;
    // Plain connections that have ended, each with its timer, for the next ones to come.
    struct Idle
    {
        PlainConnection *socket;
        QTimer *timer;
    };
    std::vector<Idle> m_idle;
    QSet<TlsConnection *> m_handshakes; // TLS connections in their handshake
    QTimer m_acceptRetry{this}; // a child, so that it moves to the receiver's thread with it
    QSocketNotifier m_acceptNotifier{QSocketNotifier::Read, this}; // plain TCP's, on the listening socket
    int m_queueWhileAccepting = 0; // QTcpServer's own pending-connection limit
    qsizetype m_descriptorsAtStart = -1; // counted when accepting first starts
    // RLIMIT_NOFILE as read when accepting first starts, and read again after a want of descriptors.
    std::optional<qint64> m_descriptorLimit;
    Counts m_counts;
};
