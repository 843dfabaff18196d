#pragma once

#include "link/ListenRetry.h"
#include "link/TcpSocketControl.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>

class QHostInfo;
class QTcpServer;

// TcpSocketControl on a non-blocking descriptor of its own, for the headless links: what an
// exchange needs and nothing else. The descriptor is made with each connection and watched by two
// notifiers that the control makes once and points at each new descriptor; writes go out with
// send(MSG_NOSIGNAL), what does not fit waits for the descriptor to be writable, and reads go into
// a buffer that the control keeps, up to MaxDataBytes. Every connection sends each write at once
// (TCP_NODELAY) and is marked reusable (SO_REUSEADDR), so that the receiver may close and be
// listened for on its port; a bound one takes its port at the connect
// (IP_BIND_ADDRESS_NO_PORT). Errors are said in the words of Qt's sockets, which the window's
// control uses, so that both say the same. The listen for a connection back is a QTcpServer, as
// rare as a receiver that closes.
//
// A layer above (TLS) derives from it: the protected members are the transport it builds on.
class DescriptorSocketControl : public TcpSocketControl
{
    Q_OBJECT

public:
    explicit DescriptorSocketControl(QObject *parent = nullptr);
    ~DescriptorSocketControl() override;

    SocketState State() const override { return m_state; }
    QString RemoteHostIP() const override { return m_peerText; }
    void Connect() override;
    bool SendData(const QString &data) override;
    QString GetData() override;
    void Close() override;
    bool Listen() override;
    QString ListenError() const override { return m_listenError; }
    quint16 LocalPort() const override;
    bool Accept(qint32 requestId) override;
    QString RequestHostIP(qint32 requestId) const override;
    void Refuse(qint32 requestId) override;
    bool IsHandshaking() const override { return m_state == sckConnecting && m_transportUp; }

    QString LocalIP() const;
    // Outgoing connections leave from this local port; 0, the default, lets the system pick one.
    void setOutgoingPort(quint16 port) { m_outgoingPort = port; }
    // Outgoing connections leave from this local address; a null one lets the system pick.
    void setOutgoingAddress(const QHostAddress &address) { m_outgoingAddress = address; }
    // The system's descriptor of the connection in hand, -1 without one.
    qintptr socketDescriptor() const { return m_descriptor; }

protected:
    // The TCP connection is made; the default says Connected at once. A layer above starts its
    // own handshake here and calls connectionReady() when it is done.
    virtual void transportConnected();
    // Reads and writes on the connection; the defaults are recv and send(MSG_NOSIGNAL). They
    // return the bytes moved, 0 for none now (would block), -1 on an error (errno or text set
    // via setTransportError), -2 on an orderly end by the peer.
    virtual qint64 transportRead(char *data, qint64 size);
    virtual qint64 transportWrite(const char *data, qint64 size);
    // The descriptor is about to be closed; a layer above lets go of what it built on it.
    virtual void transportClosing() { }
    // Called by a layer above when it wants to know of readability / writability.
    void watchRead(bool on);
    void watchWrite(bool on);
    // Called on a readable / writable descriptor before the default handling; a layer above
    // drives its handshake from here and returns true when it took the event.
    virtual bool descriptorReadable() { return false; }
    virtual bool descriptorWritable() { return false; }
    int descriptor() const { return m_descriptor; }
    void setTransportError(const QString &text) { m_transportError = text; }
    // Said by a layer above: its handshake is done, and the connection is made (Connected).
    void connectionReady();
    // Said by a layer above: its handshake failed, or its peer refused it after it; the socket is
    // left in sckError and TlsFailed follows.
    void transportFailed(const QString &reason);

private:
    void hostLookedUp(const QHostInfo &info, quint64 attempt);
    // Tries the addresses left in turn; when none is left, the attempt ends in sckError and
    // Error() with the last failure.
    void connectToNextAddress(qint32 number, QString description);
    // false when the bind that --bind asks for fails; m_transportError says why.
    bool bindOutgoing(int family, const QHostAddress &peer);
    void adopt(int descriptor, bool outgoing);
    void closeDescriptor();
    // As closeDescriptor(), without a word to a layer above.
    void releaseDescriptor();
    void readable();
    void writable();
    void connectDone();
    void flushPending();
    // The peer ended the connection, or it broke: said once, as Closed.
    void peerGone();
    void fetchLocal() const;
    void setPeer(const QHostAddress &address);
    ListenRetry::Attempt attemptListen();
    void incoming(QTcpServer *server, qintptr descriptor);
    void dropRequests();

    SocketState m_state = sckClosed;
    int m_descriptor = -1;
    QSocketNotifier m_readNotifier{QSocketNotifier::Read, this};
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write, this};
    bool m_transportUp = false; // the TCP connection is made (a layer above may still shake hands)
    quint64 m_attempt = 0; // each Connect and each Close is a new one, for host lookups that come late
    QList<QHostAddress> m_addresses; // left to try for the host in hand
    QByteArray m_pendingWrite; // written and not yet taken by the system
    QByteArray m_received; // read and not yet taken by GetData
    QByteArray m_writeBytes; // the bytes of the last write, its room kept for the next
    QString m_transportError;
    quint16 m_outgoingPort = 0;
    QHostAddress m_outgoingAddress;
    // The local end of the connection in hand or the last one, asked of the system when needed.
    mutable QHostAddress m_localAddress;
    mutable quint16 m_localPort = 0;
    mutable bool m_localKnown = false;
    QHostAddress m_peerAddress;
    QString m_peerText;
    QPointer<QTcpServer> m_server;
    QHash<qint32, int> m_requests; // inbound connections not yet accepted or refused
    qint32 m_nextRequestId = 1;
    QString m_listenError;
    ListenRetry m_listen{[this] { return attemptListen(); }, this};
};
