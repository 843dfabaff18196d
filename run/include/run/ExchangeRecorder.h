#pragma once

#include "report/Exchange.h"

#include "run/ReplyPattern.h"

#include <QObject>
#include <QStringList>

#include <optional>

class EventLog;
class TcpLink;

// Follows one link's exchanges: what the log says while one lasts, its reply and round trip, and
// its verdict, with the reply matched against what is expected. It lives in the link's thread.
class ExchangeRecorder : public QObject
{
    Q_OBJECT

public:
    // expect: the pattern that the whole reply must match; none takes any reply.
    ExchangeRecorder(TcpLink &link, EventLog &log, const std::optional<ReplyPattern> &expect, QObject *parent = nullptr);

    // The frame of that offer has been handed to the link; startNs, a steady-clock time, is where
    // its round trip counts from.
    void offered(quint64 offer, Exchange exchange, const QString &frame, qint64 startNs);

    // A frame not sent is reported at the next pass of the event loop by default, so that what
    // the replay logs about it is among its lines; at once when its reports go to another thread
    // whose run may end on the same answer.
    void setReportNotSentAtOnce(bool atOnce) { m_notSentAtOnce = atOnce; }

Q_SIGNALS:
    void finished(const Exchange &exchange);

private:
    void finish(Exchange::Verdict verdict);

    EventLog &m_log;
    std::optional<ReplyPattern> m_expect;
    std::optional<quint64> m_offer;
    Exchange m_exchange;
    QStringList m_lines; // what the log has said while the exchange lasts
    qsizetype m_replyLineAt = 0; // where among them the reply came
    qint64 m_startNs = 0;
    bool m_notSentAtOnce = false;
};
