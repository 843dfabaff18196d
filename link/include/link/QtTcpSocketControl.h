#pragma once

#include "link/ListenRetry.h"
#include "link/TcpSocketControl.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// TcpSocketControl over QTcpSocket and QTcpServer: the window's, which speaks plain TCP alone.
class QtTcpSocketControl : public TcpSocketControl
{
    Q_OBJECT

public:
    explicit QtTcpSocketControl(QObject *parent = nullptr);
    ~QtTcpSocketControl() override;

    SocketState State() const override { return m_state; }
    QString RemoteHostIP() const override;
    void Connect() override;
    bool SendData(const QString &data) override;
    QString GetData() override;
    void Close() override;
    bool Listen() override;
    QString ListenError() const override { return m_listenError; }
    quint16 LocalPort() const override { return m_localPort; }
    bool Accept(qint32 requestId) override;
    QString RequestHostIP(qint32 requestId) const override;
    void Refuse(qint32 requestId) override;

    QString LocalIP() const { return m_localAddress.toString(); }
    // Outgoing connections to an address given as IPv4 or IPv6 numbers leave from this local
    // port; 0, the default, lets the system pick one.
    void setOutgoingPort(quint16 port) { m_outgoingPort = port; }
    // Outgoing connections leave from this local address; a null one lets the system pick.
    void setOutgoingAddress(const QHostAddress &address) { m_outgoingAddress = address; }
    // The system's descriptor of the connection in hand, -1 without one.
    qintptr socketDescriptor() const;

private:
    ListenRetry::Attempt attemptListen();
    void watch(QTcpSocket *socket);
    void watchOutgoing();
    void connectionMade(QTcpSocket *socket);
    bool bindOutgoing();
    void setPeer(const QHostAddress &address);
    void detach();
    void takePendingConnections();
    void dropRequests();

    SocketState m_state = sckClosed;
    QTcpSocket *m_outgoing;
    QPointer<QTcpSocket> m_socket; // the connection in hand: m_outgoing or an accepted one
    QPointer<QTcpServer> m_server;
    QHash<qint32, QTcpSocket *> m_requests;
    qint32 m_nextRequestId = 1;
    QHostAddress m_localAddress;
    quint16 m_localPort = 0;
    quint16 m_outgoingPort = 0;
    QHostAddress m_outgoingAddress;
    QString m_listenError;
    ListenRetry m_listen{[this] { return attemptListen(); }, this};
    QHostAddress m_peerAddress;
    QString m_peerText;
};
