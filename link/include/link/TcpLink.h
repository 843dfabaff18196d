#pragma once

#include "core/FrameSender.h"
#include "link/ReplyEnd.h"

#include <QObject>
#include <QString>
#include <QTimer>

class EventLog;
class TcpSocketControl;

// The sending side of the link: one frame per connection, written in two parts, and the handling
// of what the receiver does afterwards (reply, close, connecting back). It is driven by the
// socket's events and by timers only: a send is offered and answered later by signals, as Qt's
// network examples do, so that nothing waits inside a call.
class TcpLink : public QObject
{
    Q_OBJECT

public:
    using SendResult = FrameSender::SendResult;

    // Where the frame of the current send is.
    enum class Stage {
        Idle, // no send in hand
        Connecting, // the connection is being made
        Writing, // the first part is out, the second follows after one pass of the event loop (or at once)
        AwaitingReply, // both parts are out; the reply may come on this connection or a connection back
    };

    static constexpr int DefaultConnectTimeoutMs = 10000;

    TcpLink(TcpSocketControl &socket, EventLog &log, QObject *parent = nullptr);

    // Offers a frame for the receiver at that address and port, as the operator typed them, and
    // returns the number of the offer. sendFinished() answers it later, once: Busy or Failed at
    // the next pass of the event loop when it cannot go at all (a port or address that cannot be
    // used is said in the log and fails), Failed or Written once the connection has been tried.
    // After Written, exchangeFinished() follows.
    quint64 SendTCPPacket(const QString &Source, const QString &address, const QString &port);

    bool TCPConnected() const { return m_TCPConnected; }
    qint32 Processed() const { return m_Processed; }
    TcpSocketControl &wskMessage() { return m_socket; }
    Stage stage() const { return m_stage; }
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }
    // A written frame without a reply within this time ends its exchange as not answered and its
    // connection is closed. 0, the default, waits for as long as the socket is not closed.
    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }
    // When a reply is whole. Without a rule, as in the window, the first read is the reply; with
    // one, the reply is gathered until a rule holds, cut at TcpSocketControl::MaxDataBytes, and a
    // close or the reply time-out before a rule holds leaves it incomplete, not answered (a close
    // ends it under the idle rule). Set before the first send.
    void setReplyEnd(const ReplyEnd &end) { m_replyEnd = end; }
    // Whether data that comes before the frame's second part is written is no reply to it: said,
    // not counted, and the frame, cut short, is not sent. The window takes it as the reply, shows
    // and counts it; a run, which counts replies against frames, does not.
    void setRepliesOnlyToWholeFrames(bool on) { m_repliesOnlyToWholeFrames = on; }
    // Whether the second part is written as soon as the first is, still a write of its own,
    // rather than after one pass of the event loop: a run's links do not wait, the window does.
    // Nothing the receiver sends can then come between the parts; a connection that ended
    // before the second write is seen by that write, and the frame is cut short.
    void setBothPartsInOnePass(bool on) { m_bothPartsInOnePass = on; }

    // A send that failed after the receiver closed leaves the socket listening for a connection
    // back while no send is in hand; no reply comes for a frame that was not written, so a run
    // that goes on to its next frame ends that listen first. Nothing is logged.
    void endIdleListen();
    // Closes the connection or the listen, whichever the socket holds, and ends the send or the
    // exchange in hand as its stage says: a connection not yet made fails its send, a frame
    // awaiting its reply is not answered. The window's Close does this, and so does a run that
    // stops.
    void close();

Q_SIGNALS:
    void connectionOpening();
    void sendFinished(quint64 offer, FrameSender::SendResult result);
    // Bytes of a reply came under a reply end rule: the reply is whole at the last of them if
    // replyReceived() follows in the same event, or at the last of them before a time without a
    // byte. Never emitted without a rule.
    void replyDataArrived();
    // A reply came and was counted: Processed() includes it.
    void replyReceived(const QString &reply);
    // The exchange of a written frame is over: its reply came (answered), or none can come any
    // more (no reply in time, the listen after a close failed, or the socket was closed).
    void exchangeFinished(quint64 offer, bool answered);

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
    bool OpenTCPConnection(const QString &address, const QString &portText);
    void writeFirstPart(quint64 offer);
    void writeSecondPart(quint64 offer);
    // The connection ended between the two parts: the frame is not sent.
    void cutShort();
    void connectTimedOut();
    void replyTimedOut();
    void answerLater(quint64 offer, SendResult result);
    void finishSend(SendResult result);
    void finishExchange(bool answered);
    // The connection went before the frame's first part: the send ends, failed.
    void abandonSend();
    void abandonAfterClose();
    void listenFailed();
    void tlsFailed(const QString &reason);
    bool stillOwnConnection(quint64 offer) const;
    void ProcessRxMessage(const QString &reply);
    // The reply is whole: said, the connection closed, counted and handed on.
    void takeReply(const QString &reply, bool cut);
    // Under a reply end rule: what came is added to the reply in hand, which ends if a rule holds.
    void gatherReply();
    void replyWentIdle();
    // The receiver closed while a reply under a rule was in hand.
    void closedMidReply();
    void dropReply();
    void InsertLog(const QString &message);

    TcpSocketControl &m_socket;
    EventLog &m_log;

    bool m_TCPConnected = false;
    qint32 m_Processed = 0;
    Stage m_stage = Stage::Idle;
    quint64 m_offers = 0; // offers made so far; the current send's number is m_offer
    quint64 m_offer = 0;
    QString m_frame; // the frame of the current send
    qsizetype m_split = 0;
    QString m_connectError;
    QString m_listenPeer; // the receiver allowed to connect back while the socket listens
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_replyTimeoutMs = 0;
    QTimer m_connectTimer{this};
    QTimer m_replyTimer{this};
    ReplyEnd m_replyEnd;
    bool m_repliesOnlyToWholeFrames = false;
    bool m_bothPartsInOnePass = false;
    QString m_reply; // what came of a reply under a rule, while it is not whole
    QTimer m_replyIdleTimer{this};
    // The steps that wait for one pass of the event loop. A zero-interval timer rather than a
    // posted call: it needs no wake-up of the loop, which is two system calls per step.
    QTimer m_firstPartTimer{this};
    QTimer m_secondPartTimer{this};
    quint64 m_stepOffer = 0; // the offer the pending step belongs to
};
