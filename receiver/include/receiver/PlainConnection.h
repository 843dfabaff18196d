#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QSocketNotifier;

// One accepted connection, read and written on its descriptor. Unlike QTcpSocket, which takes
// the peer's FIN for the end of the connection and closes it, it takes it for the end of what the
// peer sends: a sender that half-closes after its frame (shutdown(SHUT_WR), nc -N) still gets its
// answer. It lives in the thread that made it.
class PlainConnection : public QObject
{
    Q_OBJECT

public:
    // Takes the descriptor, connected, and closes it in the end.
    explicit PlainConnection(int descriptor, QObject *parent = nullptr);
    ~PlainConnection() override;

    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }
    // What has come and not been read yet: at most maxSize bytes of it, or all.
    QByteArray read(qint64 maxSize);
    QByteArray readAll() { return read(m_incoming.size()); }
    // Sent as the peer takes it.
    void write(const QByteArray &bytes);
    // Closes once everything written is out.
    void disconnectFromHost();
    // Closes at once; what is not out is dropped.
    void abort();

Q_SIGNALS:
    void readyRead();
    // The peer sends no more; the connection is still open for the answer.
    void readFinished();
    // Closed, by either side; emitted once.
    void disconnected();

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
