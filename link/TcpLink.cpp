#include "link/TcpLink.h"

#include "core/CountText.h"
#include "core/EscapedText.h"
#include "core/EventLog.h"
#include "link/PortText.h"
#include "link/SplitPoint.h"
#include "link/TcpSocketControl.h"

#include <QHostAddress>
#include <QTimer>

#include <limits>
#include <utility>

TcpLink::TcpLink(TcpSocketControl &socket, EventLog &log, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_log(log)
{
    connect(&m_socket, &TcpSocketControl::Connected, this, &TcpLink::wskMessage_Connect);
    connect(&m_socket, &TcpSocketControl::DataArrival, this, &TcpLink::wskMessage_DataArrival);
    connect(&m_socket, &TcpSocketControl::ConnectionRequest, this, &TcpLink::wskMessage_ConnectionRequest);
    connect(&m_socket, &TcpSocketControl::Closed, this, &TcpLink::wskMessage_Close);
    connect(&m_socket, &TcpSocketControl::Error, this, &TcpLink::wskMessage_Error);
    connect(&m_socket, &TcpSocketControl::TlsFailed, this, &TcpLink::tlsFailed);
    connect(&m_socket, &TcpSocketControl::ListenFailed, this, &TcpLink::listenFailed);
    m_connectTimer.setSingleShot(true);
    m_replyTimer.setSingleShot(true);
    m_replyIdleTimer.setSingleShot(true);
    // A coarse timer may end a wait up to 5% early: "no reply within N seconds" is a full N.
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    m_replyIdleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpLink::connectTimedOut);
    connect(&m_replyTimer, &QTimer::timeout, this, &TcpLink::replyTimedOut);
    connect(&m_replyIdleTimer, &QTimer::timeout, this, &TcpLink::replyWentIdle);
    for (QTimer *step : {&m_firstPartTimer, &m_secondPartTimer}) {
        step->setSingleShot(true);
        step->setInterval(0);
    }
    connect(&m_firstPartTimer, &QTimer::timeout, this, [this] { writeFirstPart(m_stepOffer); });
    connect(&m_secondPartTimer, &QTimer::timeout, this, [this] { writeSecondPart(m_stepOffer); });
}

void TcpLink::InsertLog(const QString &message)
{
    m_log.InsertLog(message);
}

quint64 TcpLink::SendTCPPacket(const QString &Source, const QString &address, const QString &port)
{
    const quint64 offer = ++m_offers;
    if (m_stage != Stage::Idle || m_socket.State() != TcpSocketControl::sckClosed) {
        answerLater(offer, SendResult::Busy);
        return offer;
    }
    m_offer = offer;
    m_frame = Source;
    dropReply();
    m_split = qsizetype(splitPoint(Source.size()));
    if (!OpenTCPConnection(address, port)) {
        m_frame.clear();
        answerLater(offer, SendResult::Failed);
        return offer;
    }
    m_stage = Stage::Connecting;
    m_connectTimer.start(m_connectTimeoutMs);
    return offer;
}

void TcpLink::answerLater(quint64 offer, SendResult result)
{
    // The caller learns the number of its offer first.
    QMetaObject::invokeMethod(
        this, [this, offer, result] { Q_EMIT sendFinished(offer, result); }, Qt::QueuedConnection);
}

bool TcpLink::OpenTCPConnection(const QString &host, const QString &portText)
{
    const std::optional<quint16> port = parsePortText(portText);
    if (!port) {
        InsertLog(QStringLiteral("Event: Invalid port <") + portText
                  + QStringLiteral(">: a whole number from 1 to 65535 is needed, frame not sent"));
        return false;
    }
    if (host.trimmed().isEmpty()) {
        InsertLog(QStringLiteral("Event: Invalid address <") + host
                  + QStringLiteral(">: no receiver address given, frame not sent"));
        return false;
    }

    // A connection that ended without a reply leaves the flag set; it must not let this send
    // write before its own connection is established.
    m_TCPConnected = false;
    // Cleared so that a failure logged below cannot carry the text of an earlier attempt.
    m_connectError.clear();

    Q_EMIT connectionOpening();
    m_socket.setRemoteHost(host);
    m_socket.setRemotePort(*port);
    m_socket.Connect();
    InsertLog(QStringLiteral("TCP TCP Originate: Local port <") + QString::number(m_socket.RemotePort())
              + QStringLiteral("> Local IP <") + m_socket.RemoteHost() + QStringLiteral(" > "));
    if (m_socket.State() == TcpSocketControl::sckError) {
        // Failed inside Connect() (no descriptor left, no route, refused at once): said now, and
        // the socket is free for the next frame.
        InsertLog(QStringLiteral("Event: Connect failed: ") + m_connectError + QStringLiteral(", frame not sent"));
        m_socket.Close();
        return false;
    }
    return true;
}

bool TcpLink::stillOwnConnection(quint64 offer) const
{
    return offer == m_offer && m_socket.State() == TcpSocketControl::sckConnected;
}

void TcpLink::writeFirstPart(quint64 offer)
{
    if (offer != m_offer || m_stage != Stage::Connecting)
        return; // ended meanwhile, and said so
    if (!(m_TCPConnected && m_socket.State() == TcpSocketControl::sckConnected)) {
        // The receiver came and went, or replied, before the frame was written; what the socket
        // does now (closed or listening) is left as it is.
        abandonSend();
        return;
    }
    if (!m_socket.SendData(m_frame.left(m_split)) && !stillOwnConnection(offer)) {
        // The write found the connection gone (a reset), and the close has been said: nothing of
        // the frame went.
        abandonSend();
        return;
    }
    m_stage = Stage::Writing;
    if (m_bothPartsInOnePass) {
        writeSecondPart(offer);
        return;
    }
    // What is pending after the first write (a reply, a close, a Close click) is handled before
    // the second.
    m_stepOffer = offer;
    m_secondPartTimer.start();
}

void TcpLink::writeSecondPart(quint64 offer)
{
    if (offer != m_offer || m_stage != Stage::Writing)
        return;
    if (!stillOwnConnection(offer)) {
        cutShort();
        return;
    }
    const bool written = m_socket.SendData(m_frame.mid(m_split));
    // Written at once after the first, the second part is what finds a connection that ended
    // before it: its write fails (a reset), and the close has been said.
    if (m_bothPartsInOnePass && !(written && stillOwnConnection(offer))) {
        cutShort();
        return;
    }
    finishSend(SendResult::Written);
}

void TcpLink::cutShort()
{
    InsertLog(QStringLiteral("Event: Frame cut short: the connection ended after %1 of %2 characters")
                  .arg(m_split)
                  .arg(m_frame.size()));
    finishSend(SendResult::Failed);
}

// Ends the sending half of an offer. The stage is settled before the signal goes out, so a slot
// that runs directly on sendFinished sees Idle after a failure and AwaitingReply after a written
// frame. With a reply timeout of 0 no timer runs and the wait has no limit here.
void TcpLink::finishSend(SendResult result)
{
    m_connectTimer.stop();
    m_frame.clear();
    if (result == SendResult::Written) {
        m_stage = Stage::AwaitingReply;
        if (m_replyTimeoutMs > 0)
            m_replyTimer.start(m_replyTimeoutMs);
    } else {
        m_stage = Stage::Idle;
    }
    Q_EMIT sendFinished(m_offer, result);
}

void TcpLink::finishExchange(bool answered)
{
    dropReply();
    if (m_stage != Stage::AwaitingReply)
        return;
    m_replyTimer.stop();
    m_stage = Stage::Idle;
    Q_EMIT exchangeFinished(m_offer, answered);
}

void TcpLink::connectTimedOut()
{
    if (m_stage != Stage::Connecting)
        return;
    if (m_socket.IsHandshaking())
        InsertLog(QStringLiteral("Event: TLS failed: no handshake after %1, frame not sent")
                      .arg(secondsText(m_connectTimeoutMs / 1000.0)));
    else
        InsertLog(QStringLiteral("Event: Connect failed: no connection after %1, frame not sent")
                      .arg(secondsText(m_connectTimeoutMs / 1000.0)));
    m_socket.Close();
    finishSend(SendResult::Failed);
}

void TcpLink::replyTimedOut()
{
    if (m_stage != Stage::AwaitingReply)
        return;
    if (!m_reply.isEmpty())
        InsertLog(QStringLiteral("Event: Reply incomplete: not whole within %1, connection closed after %2: %3")
                      .arg(secondsText(m_replyTimeoutMs / 1000.0), bytesText(m_reply.size()))
                      .arg(escapedText(m_reply)));
    else
        InsertLog(QStringLiteral("Event: No reply within %1, connection closed").arg(secondsText(m_replyTimeoutMs / 1000.0)));
    m_socket.Close();
    finishExchange(false);
}

void TcpLink::abandonSend()
{
    InsertLog(QStringLiteral("Event: Connect abandoned: the connection was closed before the frame was written"));
    finishSend(SendResult::Failed);
}

// The socket's Close() raises no Closed event, so a send or exchange that was waiting on the
// connection has to be ended here, after the socket is closed.
void TcpLink::abandonAfterClose()
{
    switch (m_stage) {
    case Stage::Connecting: abandonSend(); break;
    case Stage::AwaitingReply: finishExchange(false); break;
    case Stage::Writing: // the second part finds the connection gone and says so
    case Stage::Idle: break;
    }
}

void TcpLink::wskMessage_Connect()
{
    InsertLog(QStringLiteral("Event: Connected"));
    m_TCPConnected = true;
    if (m_stage == Stage::Connecting) {
        // Whatever else this pass of the event loop brings is handled before the first write.
        m_stepOffer = m_offer;
        m_firstPartTimer.start();
    }
}

void TcpLink::wskMessage_Error(qint32, const QString &description)
{
    // Stored before the stage is looked at, since OpenTCPConnection reads it for an attempt that
    // fails while Connect() is still running.
    m_connectError = description;
    if (m_stage != Stage::Connecting || m_socket.State() != TcpSocketControl::sckError)
        return;
    InsertLog(QStringLiteral("Event: Connect failed: ") + m_connectError + QStringLiteral(", frame not sent"));
    m_socket.Close();
    finishSend(SendResult::Failed);
}

void TcpLink::tlsFailed(const QString &reason)
{
    switch (m_stage) {
    case Stage::Connecting:
        InsertLog(QStringLiteral("Event: TLS failed: ") + reason + QStringLiteral(", frame not sent"));
        m_socket.Close();
        finishSend(SendResult::Failed);
        break;
    case Stage::Writing: // the second part finds the connection gone and says so
    case Stage::AwaitingReply:
        InsertLog(QStringLiteral("Event: TLS failed: ") + reason);
        m_TCPConnected = false;
        m_socket.Close();
        finishExchange(false);
        break;
    case Stage::Idle: break;
    }
}

void TcpLink::wskMessage_DataArrival(qint32)
{
    if (m_replyEnd.isSet()) {
        gatherReply();
        return;
    }
    const QString reply = m_socket.GetData();
    takeReply(reply, reply.size() >= TcpSocketControl::MaxDataBytes);
}

void TcpLink::takeReply(const QString &reply, bool cut)
{
    InsertLog(QStringLiteral("Event: <") + m_socket.RemoteHostIP() + QStringLiteral("> Data Pkt Rxd"));
    if (m_stage == Stage::Writing && m_repliesOnlyToWholeFrames) {
        // The receiver answered part of a frame: no reply to the frame, which the second part
        // then finds cut short, and so not sent.
        InsertLog(QStringLiteral("Event: Data before the frame was whole, not taken as its reply: ") + escapedText(reply));
        m_TCPConnected = false;
        m_socket.Close();
        return;
    }
    if (cut)
        InsertLog(QStringLiteral("Event: Reply cut at %1: the rest was not read").arg(bytesText(reply.size())));
    ProcessRxMessage(reply);
    if (m_Processed < std::numeric_limits<qint32>::max())
        ++m_Processed;
    Q_EMIT replyReceived(reply);
    finishExchange(true);
}

void TcpLink::gatherReply()
{
    const qsizetype looked = m_reply.size();
    m_reply += m_socket.GetData();
    if (m_reply.size() == looked)
        return;
    Q_EMIT replyDataArrived();
    // Whatever came after the end in the same read is not the reply's.
    const qsizetype end = m_replyEnd.endIn(m_reply, looked);
    if (end >= 0 && end <= TcpSocketControl::MaxDataBytes) {
        takeReply(std::exchange(m_reply, QString()).left(end), false);
        return;
    }
    if (m_reply.size() >= TcpSocketControl::MaxDataBytes) {
        takeReply(std::exchange(m_reply, QString()).left(TcpSocketControl::MaxDataBytes), true);
        return;
    }
    if (m_replyEnd.idleMs > 0)
        m_replyIdleTimer.start(m_replyEnd.idleMs);
}

void TcpLink::replyWentIdle()
{
    if (!m_reply.isEmpty())
        takeReply(std::exchange(m_reply, QString()), false);
}

void TcpLink::closedMidReply()
{
    if (m_replyEnd.idleMs > 0) {
        // The close is the end of a reply that a time without a byte would have ended.
        takeReply(std::exchange(m_reply, QString()), false);
        return;
    }
    // No connection back is listened for: the reply had begun on this one.
    InsertLog(QStringLiteral("Event: Reply incomplete: the receiver closed after %1: %2")
                  .arg(bytesText(m_reply.size()), escapedText(m_reply)));
    m_TCPConnected = false;
    m_socket.Close();
    finishExchange(false);
}

void TcpLink::dropReply()
{
    m_reply.clear();
    m_replyIdleTimer.stop();
}

void TcpLink::ProcessRxMessage(const QString &)
{
    // The owner shows the reply, stamped, once it is counted (replyReceived).
    m_TCPConnected = false;
    m_socket.Close();
}

void TcpLink::wskMessage_ConnectionRequest(qint32 requestId)
{
    const QString requester = m_socket.RequestHostIP(requestId);
    // Tolerant conversion lets an IPv4 peer match when one side reports it in its IPv4-mapped IPv6
    // form; comparing the texts would refuse it.
    if (!QHostAddress(requester).isEqual(QHostAddress(m_listenPeer), QHostAddress::TolerantConversion)) {
        m_socket.Refuse(requestId);
        InsertLog(QStringLiteral("Event: Connect request id = ") + QString::number(requestId) + QStringLiteral(" from <")
                  + requester + QStringLiteral("> refused"));
        return;
    }
    // Accept needs a closed socket, and here it is normally still listening. The stage is
    // untouched, so an exchange awaiting its reply goes on over the new connection with its reply
    // timer still running.
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
    m_socket.Accept(requestId);
    InsertLog(QStringLiteral("Event: Connect request id = ") + QString::number(requestId) + QStringLiteral(" from <")
              + m_socket.RemoteHostIP() + QStringLiteral(">"));
}

void TcpLink::wskMessage_Close()
{
    if (!m_reply.isEmpty()) {
        closedMidReply();
        return;
    }
    InsertLog(QStringLiteral("Event: Port Closed"));
    m_listenPeer = m_socket.RemoteHostIP();
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
    if (!m_socket.CanListenBack()) {
        // Only a frame written whole awaits a reply; one that is not says so itself, as cut
        // short or abandoned, and is not sent.
        if (m_stage == Stage::AwaitingReply)
            InsertLog(QStringLiteral("Event: The receiver closed the TLS connection without a reply, and none can come back "
                                     "over TLS: frame not answered"));
        finishExchange(false);
        return;
    }
    if (!m_socket.Listen())
        listenFailed();
}

void TcpLink::listenFailed()
{
    // Another socket holds the port; the socket stays closed, so the next frame can go.
    InsertLog(QStringLiteral("Event: Listen failed on port %1: %2, no connection back can come")
                  .arg(m_socket.LocalPort())
                  .arg(m_socket.ListenError()));
    finishExchange(false);
}

void TcpLink::endIdleListen()
{
    dropReply();
    if (m_stage == Stage::Idle && m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
}

void TcpLink::close()
{
    dropReply();
    if (m_socket.State() != TcpSocketControl::sckClosed)
        m_socket.Close();
    abandonAfterClose();
}

void TcpLink::cmdClose_Click()
{
    close();
}

void TcpLink::Form_Unload()
{
    m_socket.Close();
    abandonAfterClose();
}
