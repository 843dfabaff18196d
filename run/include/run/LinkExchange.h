#pragma once

#include "report/Exchange.h"
#include "run/RunJobs.h"

#include <QString>
#include <QStringList>

// The exchange that a link of a run has in hand, kept as the link's events come: the one record
// of it from which the printed reply line, the counts and the reports all take their figures.
// The link worker hears the link's signals and reads the clock, once an event, and hands the
// reading in; this hears nothing and reads no clock. What only the reports need (the name, the
// frame's code and length, the local port, the wall time it started, the log lines) is kept only
// when the run records; the rest costs a few stores an event, as every exchange pays it.
class LinkExchange
{
public:
    explicit LinkExchange(bool record)
        : m_record(record)
    {
    }

    // The job's frame has been offered to the link; its name is taken. startedMs, the wall time
    // in milliseconds since the epoch, is for the reports.
    void start(RunJobs::Job &&job, qint64 startedMs)
    {
        m_startNs = job.plannedStart;
        m_open = true;
        if (m_record) {
            startRecord(std::move(job), startedMs);
            return;
        }
        m_exchange.sent = false;
        m_exchange.roundTripNs = -1;
    }
    bool isOpen() const { return m_open; }
    // The round trip of a reply that came at nowNs, a steady-clock time.
    qint64 roundTripAt(qint64 nowNs) const { return nowNs - m_startNs; }

    // A line of the link's log while the exchange lasts.
    void logged(const QString &line)
    {
        if (m_record && m_open)
            m_lines.append(line);
    }
    // The connection for the frame is made; its local port is the one the receiver sees.
    void connected(quint16 localPort)
    {
        if (m_record && m_open)
            m_exchange.localPort = localPort;
    }
    void written() { m_exchange.sent = true; }
    // A reply came; the first is the exchange's.
    void replied(const QString &reply, qint64 roundTripNs)
    {
        if (!m_open || m_exchange.roundTripNs >= 0)
            return;
        m_exchange.roundTripNs = roundTripNs;
        if (m_record)
            keepReply(reply);
    }

    // Over with its reply: it took its round trip.
    const Exchange &answer(Exchange::Verdict verdict) { return finish(verdict, m_exchange.roundTripNs); }
    // Over without a reply that counts (not sent, not answered), at nowNs.
    const Exchange &fail(Exchange::Verdict verdict, qint64 nowNs) { return finish(verdict, nowNs - m_startNs); }

    const Exchange &record() const { return m_exchange; }

private:
    void startRecord(RunJobs::Job &&job, qint64 startedMs);
    void keepReply(const QString &reply);
    const Exchange &finish(Exchange::Verdict verdict, qint64 durationNs)
    {
        m_open = false;
        m_exchange.verdict = verdict;
        m_exchange.durationNs = durationNs;
        if (m_record)
            finishRecord();
        return m_exchange;
    }
    void finishRecord();

    Exchange m_exchange;
    QStringList m_lines; // what the log has said while the exchange lasts
    qsizetype m_replyLineAt = 0; // where among them the reply came
    qint64 m_startNs = 0;
    bool m_record;
    bool m_open = false;
};
