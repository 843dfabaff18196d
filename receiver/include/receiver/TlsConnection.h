#pragma once

#include "receiver/FrameConnection.h"

class QSslSocket;

// One connection that QSslServer handed over once its handshake was done, read and written through
// its QSslSocket, as TLS must be. QSslSocket takes the peer's close for the end of the connection:
// a TLS sender that half-closes after its frame has it judged, but gets no answer.
class TlsConnection : public FrameConnection
{
    Q_OBJECT

public:
    // Takes the socket, encrypted; the peer as it was when the connection came, since the socket
    // forgets it once closed.
    TlsConnection(QSslSocket *socket, const QHostAddress &peer, quint16 peerPort, QObject *parent = nullptr);

    QHostAddress peerAddress() const override { return m_peer; }
    quint16 peerPort() const override { return m_peerPort; }
    QString tlsVersion() const override { return m_version; }
    QByteArray read(qint64 maxSize) override;
    QByteArray readAll() override;
    void write(const QByteArray &bytes) override;
    void disconnectFromHost() override;
    void abort() override;

private:
    QSslSocket *m_socket;
    QHostAddress m_peer;
    quint16 m_peerPort;
    QString m_version;
    bool m_ended = false;
};
