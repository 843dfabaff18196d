#pragma once

#include "link/TcpSocketControl.h"

#include <QHash>
#include <QStringList>

#include <functional>

// A socket whose events the test raises itself, in exactly the order it needs. It records what
// the link does to it.
class ScriptedSocket : public TcpSocketControl
{
    Q_OBJECT

public:
    SocketState State() const override { return m_state; }
    QString RemoteHostIP() const override { return m_peer; }
    void Connect() override
    {
        ++connects;
        m_state = sckConnecting;
    }
    bool SendData(const QString &data) override
    {
        if (m_state != sckConnected)
            return false;
        if (int(written.size()) + 1 == resetAtWrite) {
            // As a descriptor's write finds a reset: the close is said, and nothing went.
            peerCloses();
            return false;
        }
        written.append(data);
        if (onWrite)
            onWrite(int(written.size()));
        return true;
    }
    QString GetData() override
    {
        const QString data = m_pending.left(MaxDataBytes);
        m_pending.clear();
        return data;
    }
    void Close() override
    {
        ++closes;
        m_state = sckClosed;
    }
    bool Listen() override
    {
        if (!listenError.isEmpty()) {
            m_state = sckClosed;
            return false;
        }
        ++listens;
        m_state = sckListening;
        return true;
    }
    bool Accept(qint32 requestId) override
    {
        if (!m_requests.contains(requestId))
            return false;
        m_peer = m_requests.take(requestId);
        m_state = sckConnected;
        return true;
    }
    QString ListenError() const override { return listenError; }
    bool CanListenBack() const override { return canListenBack; }
    quint16 LocalPort() const override { return localPort; }
    QString RequestHostIP(qint32 requestId) const override { return m_requests.value(requestId); }
    void Refuse(qint32 requestId) override
    {
        m_requests.remove(requestId);
        refused.append(requestId);
    }

    // Events as a receiver would cause them.
    void connectionEstablished(const QString &peer = QStringLiteral("127.0.0.1"))
    {
        m_peer = peer;
        m_state = sckConnected;
        Q_EMIT Connected();
    }
    void attemptFails(const QString &description)
    {
        m_state = sckError;
        Q_EMIT Error(61, description);
    }
    void dataArrives(const QString &data)
    {
        m_pending += data;
        // Reports everything not yet read: 3 characters left over and 5 new ones announce 8.
        Q_EMIT DataArrival(qint32(m_pending.size()));
    }
    void peerCloses()
    {
        m_state = sckClosing;
        Q_EMIT Closed();
    }
    void peerAsksToConnect(qint32 requestId, const QString &peer)
    {
        // Stored before the signal, so that the handler can already look up the host and accept or
        // refuse the id.
        m_requests.insert(requestId, peer);
        Q_EMIT ConnectionRequest(requestId);
    }

    // Called after each write with the number of writes so far.
    std::function<void(int)> onWrite;
    QStringList written;
    QList<qint32> refused;
    int connects = 0;
    int closes = 0;
    int listens = 0;
    QString listenError; // set: every Listen fails with it
    int resetAtWrite = 0; // set: the write of that number (from 1) finds the connection reset
    quint16 localPort = 41234;
    bool canListenBack = true; // false: as over TLS, no connection back is listened for

private:
    SocketState m_state = sckClosed;
    QString m_peer;
    QString m_pending;
    QHash<qint32, QString> m_requests;
};
