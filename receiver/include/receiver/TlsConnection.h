#pragma once

#include "link/TlsVerifyErrors.h"
#include "receiver/FrameConnection.h"

#include <QTimer>

class QSocketNotifier;
class TlsServerContext;

typedef struct ssl_st SSL;

// One accepted connection that speaks TLS, on its descriptor through OpenSSL with the
// receiver's one context. Its handshake starts with the peer's first byte, which must start a
// TLS record, and must be over within its time; then it is a FrameConnection like any other.
// It takes the peer's close for the end of the connection, as QSslSocket did: a TLS sender that
// half-closes after its frame has it judged, but gets no answer.
class TlsConnection : public FrameConnection
{
    Q_OBJECT

public:
    // Takes the descriptor, connected, and closes it in the end.
    TlsConnection(int descriptor, const TlsServerContext &context, int handshakeTimeoutMs, QObject *parent = nullptr);
    ~TlsConnection() override;

    QHostAddress peerAddress() const override { return m_peer; }
    quint16 peerPort() const override { return m_peerPort; }
    QString tlsVersion() const override { return m_version; }
    bool tlsResumed() const override { return m_resumed; }
    QByteArray read(qint64 maxSize) override;
    QByteArray readAll() override { return read(m_incoming.size()); }
    void write(const QByteArray &bytes) override;
    void disconnectFromHost() override;
    void abort() override;

Q_SIGNALS:
    // The handshake is over and the peer's certificate, if one was asked for, is taken.
    void encrypted();
    // The handshake failed, or did not end in its time; the connection is closed.
    void handshakeFailed(const QString &reason);

private:
    enum class Stage { BeforeHandshake, Handshaking, Encrypted, Closed };

    void onReadable();
    void onWritable();
    void firstByte();
    void handshake();
    // Why a handshake that OpenSSL took is refused; empty when it is not.
    QString refusal() const;
    void receive();
    void sendPending();
    void fail(const QString &reason);
    void close();
    void watchWrite(bool on);

    int m_descriptor;
    bool m_askClients;
    SSL *m_ssl;
    TlsVerifyErrors m_verifyErrors;
    Stage m_stage = Stage::BeforeHandshake;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
    QTimer m_handshakeTimer;
    int m_handshakeTimeoutMs;
    QString m_version;
    bool m_resumed = false;
    QByteArray m_incoming;
    QByteArray m_outgoing;
    bool m_closeWhenSent = false;
};
