#include "link/TcpLink.h"

#include "core/EventLog.h"
#include "core/Front.h"
#include "link/PortText.h"
#include "link/SplitPoint.h"
#include "link/TcpSocketControl.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <limits>

TcpLink::TcpLink(TcpSocketControl &socket, Front &front, EventLog &log, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_front(front)
    , m_log(log)
    , m_timeTexts(clock)
{
    connect(&m_socket, &TcpSocketControl::Connected, this, &TcpLink::wskMessage_Connect);
    connect(&m_socket, &TcpSocketControl::DataArrival, this, &TcpLink::wskMessage_DataArrival);
    connect(&m_socket, &TcpSocketControl::ConnectionRequest, this, &TcpLink::wskMessage_ConnectionRequest);
    connect(&m_socket, &TcpSocketControl::Closed, this, &TcpLink::wskMessage_Close);
    connect(&m_socket, &TcpSocketControl::Error, this, &TcpLink::wskMessage_Error);
}

void TcpLink::InsertLog(const QString &message)
{
    m_log.InsertLog(message);
}

TcpLink::SendResult TcpLink::SendTCPPacket(const QString &Source)
{
    const qsizetype split = qsizetype(splitPoint(Source.size()));
    const QString firstPart = Source.left(split);
    const QString secondPart = Source.mid(split);

    if (m_socket.State() != TcpSocketControl::sckClosed)
        return SendResult::Busy;

    if (!OpenTCPConnection())
        return SendResult::Failed;
    const quint64 attempt = m_attempt;

    if (!waitForConnection(attempt))
        return SendResult::Failed;

    m_socket.SendData(firstPart);
    QCoreApplication::processEvents();
    if (!stillOwnConnection(attempt)) {
        InsertLog(QStringLiteral("Event: Frame cut short: the connection ended after %1 of %2 characters")
                      .arg(firstPart.size())
                      .arg(Source.size()));
        return SendResult::Failed;
    }
    m_socket.SendData(secondPart);
    Q_EMIT frameWritten();
    return SendResult::Written;
}

bool TcpLink::OpenTCPConnection()
{
    const QString portText = m_front.text(Control::txbPort);
    const std::optional<quint16> port = parsePortText(portText);
    if (!port) {
        InsertLog(QStringLiteral("Event: Invalid port <") + portText
                  + QStringLiteral(">: a whole number from 1 to 65535 is needed, frame not sent"));
        return false;
    }
    const QString host = m_front.text(Control::txbAddress);
    if (host.trimmed().isEmpty()) {
        InsertLog(QStringLiteral("Event: Invalid address <") + host
                  + QStringLiteral(">: no receiver address given, frame not sent"));
        return false;
    }

    // A connection that ended without a reply leaves the flag set; it must not let this send
    // write before its own connection is established.
    m_TCPConnected = false;
    m_connectError.clear();
    ++m_attempt;

    Q_EMIT connectionOpening();
    m_socket.setRemoteHost(host);
    m_socket.setRemotePort(*port);
    m_socket.Connect();
    InsertLog(QStringLiteral("TCP TCP Originate: Local port <") + QString::number(m_socket.RemotePort())
              + QStringLiteral("> Local IP <") + m_socket.RemoteHost() + QStringLiteral(" > "));
    return true;
}

bool TcpLink::stillOwnConnection(quint64 attempt) const
{
    return attempt == m_attempt && m_socket.State() == TcpSocketControl::sckConnected;
}

bool TcpLink::waitForConnection(quint64 attempt)
{
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [&timedOut] { timedOut = true; });
    deadline.start(m_connectTimeoutMs);

    // Each pass handles what is pending or sleeps until something arrives; the deadline timer
    // wakes the last one.
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (attempt != m_attempt) {
            InsertLog(QStringLiteral("Event: Connect abandoned: the socket was closed and reused, frame not sent"));
            return false;
        }
        const TcpSocketControl::SocketState state = m_socket.State();
        if (m_TCPConnected && state == TcpSocketControl::sckConnected)
            return true;
        if (state == TcpSocketControl::sckError) {
            InsertLog(QStringLiteral("Event: Connect failed: ") + m_connectError + QStringLiteral(", frame not sent"));
            m_socket.Close();
            return false;
        }
        if (state == TcpSocketControl::sckClosed || m_TCPConnected) {
            // Closed by the operator, or the receiver came and went before the frame was
            // written; what the socket does now (closed or listening) is left as it is.
            InsertLog(QStringLiteral("Event: Connect abandoned: the connection was closed before the frame was written"));
            return false;
        }
        if (timedOut) {
            InsertLog(QStringLiteral("Event: Connect failed: no connection after %1 seconds, frame not sent")
                          .arg(m_connectTimeoutMs / 1000.0));
            m_socket.Close();
            return false;
        }
    }
}

void TcpLink::wskMessage_Connect()
{
    InsertLog(QStringLiteral("Event: Connected"));
    m_TCPConnected = true;
}

void TcpLink::wskMessage_Error(qint32, const QString &description)
{
    m_connectError = description;
}

void TcpLink::wskMessage_DataArrival(qint32)
{
    const QString reply = m_socket.GetData();
    InsertLog(QStringLiteral("Event: <") + m_socket.RemoteHostIP() + QStringLiteral("> Data Pkt Rxd"));
    if (reply.size() >= TcpSocketControl::MaxDataBytes)
        InsertLog(QStringLiteral("Event: Reply cut at %1 bytes: the rest was not read").arg(reply.size()));
    ProcessRxMessage(reply);
    if (m_Processed < std::numeric_limits<qint32>::max())
        ++m_Processed;
    m_front.setText(Control::lbProcessed, QString::number(m_Processed));
    Q_EMIT replyReceived(reply);
}

void TcpLink::ProcessRxMessage(const QString &reply)
{
    m_front.setText(Control::txbMessage, m_timeTexts.dateAndTime() + u' ' + reply);
    m_TCPConnected = false;
    m_socket.Close();
}

void TcpLink::wskMessage_ConnectionRequest(qint32 requestId)
{
    const QString requester = m_socket.RequestHostIP(requestId);
    if (!QHostAddress(requester).isEqual(QHostAddress(m_listenPeer), QHostAddress::TolerantConversion)) {
        m_socket.Refuse(requestId);
        InsertLog(QStringLiteral("Event: Connect request id = ") + QString::number(requestId) + QStringLiteral(" from <")
                  + requester + QStringLiteral("> refused"));
        return;
    }
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
    m_socket.Accept(requestId);
    InsertLog(QStringLiteral("Event: Connect request id = ") + QString::number(requestId) + QStringLiteral(" from <")
              + m_socket.RemoteHostIP() + QStringLiteral(">"));
}

void TcpLink::wskMessage_Close()
{
    InsertLog(QStringLiteral("Event: Port Closed"));
    m_listenPeer = m_socket.RemoteHostIP();
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
    if (!m_socket.Listen()) {
        // Another socket holds the port; the socket stays closed, so the next frame can go.
        InsertLog(QStringLiteral("Event: Listen failed on port %1: %2, no connection back can come")
                      .arg(m_socket.LocalPort())
                      .arg(m_socket.ListenError()));
    }
}

void TcpLink::cmdClose_Click()
{
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
}

void TcpLink::Form_Unload()
{
    m_socket.Close();
}
