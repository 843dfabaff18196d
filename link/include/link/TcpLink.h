#pragma once

#include "core/TimeTexts.h"

#include <QObject>
#include <QString>

class Clock;
class EventLog;
class Front;
class TcpSocketControl;

// The sending side of the link: one frame per connection, written in two parts, and the handling
// of what the receiver does afterwards (reply, close, connecting back).
class TcpLink : public QObject
{
    Q_OBJECT

public:
    enum class SendResult {
        Written, // both parts handed to the connection
        Busy, // the socket was not closed: dropped without a trace
        Failed, // not written, or cut short; the event log says why
    };

    static constexpr int DefaultConnectTimeoutMs = 10000;

    TcpLink(TcpSocketControl &socket, Front &front, EventLog &log, const Clock &clock, QObject *parent = nullptr);

    SendResult SendTCPPacket(const QString &Source);

    bool TCPConnected() const { return m_TCPConnected; }
    qint32 Processed() const { return m_Processed; }
    TcpSocketControl &wskMessage() { return m_socket; }
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }

Q_SIGNALS:
    void connectionOpening();
    void frameWritten();
    void replyReceived(const QString &reply);

public Q_SLOTS:
    void cmdClose_Click();
    void Form_Unload();

private Q_SLOTS:
    void wskMessage_Connect();
    void wskMessage_DataArrival(qint32 bytesTotal);
    void wskMessage_ConnectionRequest(qint32 requestId);
    void wskMessage_Close();
    void wskMessage_Error(qint32 number, const QString &description);

private:
    bool OpenTCPConnection();
    bool waitForConnection(quint64 attempt);
    bool stillOwnConnection(quint64 attempt) const;
    void ProcessRxMessage(const QString &reply);
    void InsertLog(const QString &message);

    TcpSocketControl &m_socket;
    Front &m_front;
    EventLog &m_log;

    bool m_TCPConnected = false;
    qint32 m_Processed = 0;
    quint64 m_attempt = 0; // counts connections opened, so a wait can tell its own from a newer one
    QString m_connectError;
    QString m_listenPeer; // the receiver allowed to connect back while the socket listens
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    TimeTexts m_timeTexts;
};
