/*
 * Declares the Qt-backed socket control, which presents a single connection in hand, m_socket,
 * whether Connect made it or Accept took it. Inbound sockets are kept under a request number in
 * m_requests, and Accept, RequestHostIP and Refuse name them by that number.
 */
#pragma once

#include "TcpSocketControl.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// TcpSocketControl over QTcpSocket and QTcpServer.
class QtTcpSocketControl : public TcpSocketControl
{
    Q_OBJECT

public:
    explicit QtTcpSocketControl(QObject *parent = nullptr);
    ~QtTcpSocketControl() override;

    int State() const override { return m_state; }
    QString RemoteHostIP() const override;
    void Connect() override;
    bool SendData(const QString &data) override;
    QString GetData() override;
    void Close() override;
    bool Listen() override;
    bool Accept(qint32 requestId) override;
    QString RequestHostIP(qint32 requestId) const override;
    void Refuse(qint32 requestId) override;

    static constexpr int ListenRetryMs = 200;

    quint16 LocalPort() const { return m_localPort; }
    QString LocalIP() const { return m_localAddress.toString(); }

private:
    void watch(QTcpSocket *socket);
    void detach();
    void takePendingConnections();
    void dropRequests();

    int m_state = sckClosed;
    QTcpSocket *m_outgoing;
    // QPointer turns null when the socket it points to is destroyed, so this can become empty
    // without being assigned; m_outgoing is a plain pointer and gives no such notice.
    QPointer<QTcpSocket> m_socket; // the connection in hand: m_outgoing or an accepted one
    QPointer<QTcpServer> m_server;
    QHash<qint32, QTcpSocket *> m_requests;
    qint32 m_nextRequestId = 1;
    QHostAddress m_localAddress;
    quint16 m_localPort = 0;
    QHostAddress m_peerAddress;
};
