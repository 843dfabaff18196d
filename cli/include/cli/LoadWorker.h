#pragma once

#include "cli/Exchange.h"
#include "cli/HeadlessFront.h"
#include "core/Clock.h"
#include "core/TimeTexts.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

// The links of one worker thread of a load run. It is moved to its thread before any link is
// made, so that the links, their sockets and their timers are made in, and belong to, that
// thread's event loop; the main thread reaches it by queued calls only and hears back by
// queued signals.
class LoadWorker : public QObject
{
    Q_OBJECT

public:
    // record: follow each exchange for the run's reports, its reply matched against expect.
    LoadWorker(const QString &address, const QString &port, int replyTimeoutMs, bool record = false,
               const std::optional<QString> &expect = std::nullopt);
    ~LoadWorker() override;

    // The steady clock that intended starts and round trips are read from, the same in every
    // thread.
    static qint64 steadyNanoseconds();

public Q_SLOTS:
    void addLink(int link);
    // Offers the frame of a job on a link that has no exchange in hand; the round trip counts
    // from intendedStart, a steadyNanoseconds() value.
    // name and line (-1 for none) are the reports' for it.
    void offer(int link, quint64 job, const QString &frame, qint64 intendedStart, const QString &name, qint64 line);
    void closeAll();
    // Deletes the links in their own thread, before the thread ends.
    void removeLinks();

Q_SIGNALS:
    void exchangeRecorded(const Exchange &exchange);
    // Log lines, each followed by a line feed. The lines of an exchange come with its answers
    // rather than one signal each: at a high exchange rate the main thread would otherwise spend
    // its time on queued calls.
    void linesReady(const QString &lines);
    void sendAnswered(int link, quint64 job, bool written, const QString &lines);
    // roundTrip is -1 when no reply came; replies counts the link's replies so far.
    void exchangeDone(int link, quint64 job, bool answered, qint64 roundTrip, qint32 replies, const QString &lines);

private:
    struct Link;

    QString m_address;
    QString m_port;
    int m_replyTimeoutMs;
    bool m_record = false;
    std::optional<QString> m_expect;
    SystemClock m_clock;
    TimeTexts m_timeTexts{m_clock, TimeTexts::Style::TwentyFourHour};
    std::map<int, std::unique_ptr<Link>> m_links;
};
