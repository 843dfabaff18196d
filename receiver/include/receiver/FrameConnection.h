#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

// One connection the receiver holds, whatever carries it: the receiver reads a frame from it,
// answers and closes it the same way over plain TCP and over TLS. It lives in the thread that
// made it.
class FrameConnection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Kept from the start: once the peer has gone the system may no longer say.
    virtual QHostAddress peerAddress() const = 0;
    virtual quint16 peerPort() const = 0;
    // The TLS version the handshake agreed on, as the verdict spells it (TLSv1.3); empty over
    // plain TCP.
    virtual QString tlsVersion() const { return QString(); }
    // Whether the TLS handshake resumed a session the receiver issued before.
    virtual bool tlsResumed() const { return false; }
    // What has come and not been read yet: at most maxSize bytes of it, or all.
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual QByteArray readAll() = 0;
    // Sent as the peer takes it.
    virtual void write(const QByteArray &bytes) = 0;
    // Closes once everything written is out.
    virtual void disconnectFromHost() = 0;
    // Closes at once; what is not out is dropped.
    virtual void abort() = 0;

Q_SIGNALS:
    void readyRead();
    // The peer sends no more; the connection is still open for the answer.
    void readFinished();
    // Closed, by either side; emitted once.
    void disconnected();
};
