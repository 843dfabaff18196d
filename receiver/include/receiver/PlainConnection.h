#pragma once

#include "receiver/FrameConnection.h"

class QSocketNotifier;

// One accepted connection, read and written on its descriptor. Unlike QTcpSocket, which takes
// the peer's FIN for the end of the connection and closes it, it takes it for the end of what the
// peer sends: a sender that half-closes after its frame (shutdown(SHUT_WR), nc -N) still gets its
// answer.
class PlainConnection : public FrameConnection
{
    Q_OBJECT

public:
    // Takes the descriptor, connected, and closes it in the end.
    explicit PlainConnection(int descriptor, QObject *parent = nullptr);
    ~PlainConnection() override;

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

    int m_descriptor;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
    QByteArray m_incoming;
    QByteArray m_outgoing;
    bool m_closeWhenSent = false;
};
