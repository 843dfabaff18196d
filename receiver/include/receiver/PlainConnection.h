#pragma once

#include "receiver/FrameConnection.h"

#include <QSocketNotifier>

struct sockaddr;

// One accepted connection, read and written on its descriptor. Unlike QTcpSocket, which takes
// the peer's FIN for the end of the connection and closes it, it takes it for the end of what the
// peer sends: a sender that half-closes after its frame (shutdown(SHUT_WR), nc -N) still gets its
// answer. It serves one connection after another, so that its notifiers are made once, not for
// each connection.
class PlainConnection : public FrameConnection
{
    Q_OBJECT

public:
    explicit PlainConnection(QObject *parent = nullptr);
    // Closes the connection it holds, without a word.
    ~PlainConnection() override;

    // Takes a connection, its descriptor accepted non-blocking and closed in the end, and its peer
    // as the accept gave it: nothing of the connection before stays.
    void open(int descriptor, const sockaddr *peer);
    // Reads what has come, as the read notifier does once told: the frame of a connection that
    // the accept found with its bytes in is read without waiting for the event loop to say so.
    void readNow() { receive(); }

    QHostAddress peerAddress() const override { return m_peer; }
    quint16 peerPort() const override { return m_peerPort; }
    QByteArray read(qint64 maxSize) override;
    QByteArray readAll() override { return read(m_incoming.size()); }
    void write(const QByteArray &bytes) override;
    void disconnectFromHost() override;
    void abort() override;

private:
    void receive();
    void sendPending();
    void close();

    int m_descriptor = -1;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    QSocketNotifier m_readNotifier{QSocketNotifier::Read, this};
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write, this};
    QByteArray m_incoming;
    QByteArray m_outgoing;
    bool m_closeWhenSent = false;
};
