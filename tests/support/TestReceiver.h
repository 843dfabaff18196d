#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

// A receiver on 127.0.0.1 that reads each connection's frame by its header and then behaves as
// told, well or badly.
class TestReceiver : public QTcpServer
{
    Q_OBJECT

public:
    enum class Behaviour {
        Reply, // the reply text, once the whole frame is in
        ReplyInPieces, // the reply text in two pieces, PieceGapMs apart
        ReplyAndClose, // the reply text, then close at once
        CloseWithoutReply, // close once the whole frame is in
        CloseOnConnect, // close before anything is read
        NeverReply, // keep the connection open and say nothing
        ReplyOnConnect, // the reply text as soon as the connection opens
        CloseMidFrame, // close as soon as the first bytes are in
        ResetAfterFrame, // reset the connection once the whole frame is in
        Flood, // answer with 64 MiB, as fast as the sender takes it
        ReplyInBytes, // the reply text one byte at a time, PieceGapMs apart
        TakePortAndClose, // listen on the sender's own port, then close without reply
    };
    static constexpr qint64 FloodBytes = 64 * 1024 * 1024;
    // Wide enough that the sender has taken the first piece before the next comes, even under
    // valgrind on a loaded machine.
    static constexpr int PieceGapMs = 250;

    explicit TestReceiver(Behaviour behaviour = Behaviour::Reply, QObject *parent = nullptr);
    ~TestReceiver() override;

    quint16 port() const { return serverPort(); }
    QString portText() const { return QString::number(serverPort()); }
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    void setReply(const QByteArray &reply) { m_reply = reply; }
    // The next n connections are closed as they come, before anything is read, whatever the
    // behaviour.
    void closeNextConnections(int n) { m_closeNext = n; }

    // What each connection carried, in the order they were accepted.
    const QList<QByteArray> &received() const { return m_received; }
    int connectionCount() const { return int(m_received.size()); }
    // Waits until n connections have delivered a whole frame (or the time is up).
    bool waitForFrames(int n, int timeoutMs = 5000);
    // The sockets that are still open at the receiver.
    QList<QTcpSocket *> openConnections() const;
    // How much of the flood the sender took before it closed.
    qint64 floodWritten() const { return m_floodWritten; }

    // A port on 127.0.0.1 that nothing listens on, nor will while the test program runs.
    static quint16 closedPort();
    // A port on 127.0.0.1 that was free a moment ago, for a connection to leave from.
    static quint16 freePort();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, int index);
    int completeFrames() const;

    Behaviour m_behaviour;
    int m_closeNext = 0;
    QByteArray m_reply = "ACK";
    QList<QByteArray> m_received;
    QList<QTcpSocket *> m_sockets;
    qint64 m_floodWritten = 0;
    QList<QTcpServer *> m_portsTaken;
};

bool isWholeFrame(const QByteArray &bytes);
