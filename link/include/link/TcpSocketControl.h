#pragma once

#include <QObject>
#include <QString>

// The one socket of the program, with the members, operations and events that the link's
// handlers use. Every state but sckClosed counts as busy.
class TcpSocketControl : public QObject
{
    Q_OBJECT

public:
    enum SocketState {
        sckClosed = 0,
        sckListening = 2,
        sckResolvingHost = 4,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };
    Q_ENUM(SocketState)

    // GetData takes at most this much; a receiver that floods the connection cannot make the
    // program buffer more.
    static constexpr qsizetype MaxDataBytes = 1024 * 1024;

    using QObject::QObject;

    virtual SocketState State() const = 0;

    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    qint32 RemotePort() const { return m_remotePort; }
    void setRemotePort(qint32 port) { m_remotePort = port; }

    // The peer of the current connection, or of the last one after it closed.
    virtual QString RemoteHostIP() const = 0;

    // Starts a connection to RemoteHost:RemotePort and returns at once; Connected or Error follows.
    virtual void Connect() = 0;
    // Hands the text to the connection, one byte per character; false when not connected.
    virtual bool SendData(const QString &data) = 0;
    // Everything received and not yet taken, one character per byte, up to MaxDataBytes.
    virtual QString GetData() = 0;
    // Ends whatever the socket holds; State becomes sckClosed. Raises no Close event.
    virtual void Close() = 0;
    // Listens on the local address and port of the last connection; false when that fails at
    // once, and the socket is then closed and ListenError() says why. A port still held for a
    // moment by the connection just closed may be tried again for a while: the socket counts as
    // listening meanwhile, and ListenFailed follows if it never comes free.
    virtual bool Listen() = 0;
    virtual QString ListenError() const = 0;
    // The local port of the current connection or listen, or of the last one after it closed.
    virtual quint16 LocalPort() const = 0;
    // Takes the inbound connection of a ConnectionRequest; the socket must be closed first.
    virtual bool Accept(qint32 requestId) = 0;
    // The address of a peer whose request is pending, and a way to turn it away.
    virtual QString RequestHostIP(qint32 requestId) const = 0;
    virtual void Refuse(qint32 requestId) = 0;
    // Whether a receiver that closed may be listened for on the connection's port: not over TLS,
    // where there is no certificate to offer a connection back.
    virtual bool CanListenBack() const { return true; }
    // Whether the connection is made and its TLS handshake still goes on.
    virtual bool IsHandshaking() const { return false; }

Q_SIGNALS:
    void Connected();
    void DataArrival(qint32 bytesTotal);
    void ConnectionRequest(qint32 requestId);
    // The peer closed the connection.
    void Closed();
    // An outgoing connection attempt failed; the socket is left in sckError.
    void Error(qint32 number, const QString &description);
    // The TLS handshake failed, or the receiver refused it after the frame was written; the
    // socket is left in sckError.
    void TlsFailed(const QString &reason);
    // A listen tried again never got its port; the socket is closed and ListenError() says why.
    void ListenFailed();

private:
    QString m_remoteHost;
    qint32 m_remotePort = 0;
};
