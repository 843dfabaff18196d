#pragma once

#include "core/Clock.h"
#include "core/TimeTexts.h"
#include "report/Exchange.h"
#include "report/RunCounts.h"
#include "run/LinkSettings.h"
#include "run/ReplyPattern.h"
#include "run/RunJobs.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HeadlessSession;
class PlannedStartTimer;
class QTimer;
class TcpSocketControl;

// The links of one thread of a run. Each free link takes its next job from the run's shared
// jobs and prints its exchange's lines itself, so that an exchange costs no call between
// threads. When the worker is moved to a thread of its own, it must be before start(), so that the
// links, their sockets and their timers are made in, and belong to, that thread's event loop.
class RunLinks : public QObject
{
    Q_OBJECT

public:
    // Makes a link's socket, in the links' own thread.
    using SocketFactory = std::function<std::unique_ptr<TcpSocketControl>()>;

    // record: follow each exchange for the run's reports, its reply matched against expect.
    RunLinks(RunJobs &jobs, HeadlessSession &session, const LinkSettings &settings, int links, bool record = false,
             const std::optional<ReplyPattern> &expect = std::nullopt);
    ~RunLinks() override;

    // The links' sockets come from here, when set before start(); by default each is the one
    // defaultSocket() makes.
    void setSocketFactory(SocketFactory factory) { m_socketFactory = std::move(factory); }
    // The socket that a link has when no factory is set: bound as the settings say, each write
    // sent at once (TCP_NODELAY), as a load tool's should be; a DescriptorSocketControl, or over
    // TLS a TlsDescriptorSocketControl with the run's one TLS context.
    static std::unique_ptr<TcpSocketControl> defaultSocket(const LinkSettings &settings);
    // A link rests this long after its exchange before it takes the next job (replay's period).
    void setRestMs(int milliseconds) { m_restMs = milliseconds; }
    // Quiet: only the lines of an exchange that failed are printed, once it is over.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    // Called in the links' thread: what they did since the last call. The run adds these up,
    // once a second and once they are finished, so that the exchanges themselves share nothing.
    RunCounts takeInterval();

public Q_SLOTS:
    // Makes the links and sets each to take its first job.
    void start();
    // Closes every link; what is in progress ends as the link says.
    void closeAll();
    // Deletes the links in their own thread, before the thread ends.
    void removeLinks();

Q_SIGNALS:
    void exchangeRecorded(const Exchange &exchange);
    // Every link has found no more work.
    void finished();

private:
    struct Link;

    std::unique_ptr<TcpSocketControl> makeSocket() const;
    void takeNext(Link &link);
    // The next batch of links that have not yet taken a job take their first.
    void takeFirstJobs();
    // Work has come for a source that had none: the link that waits for it looks again.
    void lookAgain();
    // Sets that many parked links to take their next job.
    void wakeParked(size_t count);
    void startJob(Link &link, RunJobs::Job job);
    // The link's events, each of which updates its exchange's record.
    void connected(Link &link);
    void replied(Link &link, const QString &reply);
    void sendFinished(Link &link, bool written);
    void exchangeFinished(Link &link, bool answered);
    // The verdict of --expect on the reply of an answered exchange, said in its lines when it does
    // not pass.
    Exchange::Verdict judged(Link &link);
    // The exchange's record is closed: it is counted, and handed to the reports when the run
    // records.
    void exchangeOver(Link &link, const Exchange &exchange);
    // The link prints its lines and takes its next job after its rest, or at the next pass.
    void linkIdle(Link &link, bool rest = true);
    // The run's time is up: a link still connecting, or in its handshake, lets its frame go, so
    // that the run ends within the reply time-out rather than the connect time-out.
    void abandonConnecting();
    // A line of the link's log: kept for the record and the log file, and noted, or under
    // --quiet held as it is, since it may never be printed.
    void lineLogged(Link &link, const QString &logged);
    // A line of the link's exchange: printed at once on a terminal, kept for print() otherwise.
    void note(Link &link, const QString &line);
    // Under --quiet: the held lines made into the printed ones, in their order, or dropped.
    void makeHeldLines(Link &link);
    void dropLines(Link &link);
    void print(Link &link, bool flush);

    RunJobs &m_jobs;
    HeadlessSession &m_session;
    LinkSettings m_settings;
    SocketFactory m_socketFactory;
    int m_linkCount;
    int m_restMs = 0;
    int m_linksDone = 0;
    bool m_record = false;
    bool m_closing = false;
    bool m_quiet = false;
    // Whether a line went to the session since its output was last handed on: a link that
    // printed nothing (a passing exchange under --quiet) wakes no one.
    bool m_printedSinceFlush = false;
    std::optional<ReplyPattern> m_expect;
    SystemClock m_clock;
    TimeTexts m_timeTexts{m_clock, TimeTexts::Style::TwentyFourHour};
    std::vector<std::unique_ptr<Link>> m_links;
    Link *m_pacer = nullptr; // the link that waits for the next planned start
    std::unique_ptr<PlannedStartTimer> m_plannedStart; // the pacer's
    std::unique_ptr<QTimer> m_deadline; // set once the run's first job is taken, when it has a time
    std::unique_ptr<QTimer> m_firstJobs; // walks the links that have not yet taken a job
    size_t m_nextFirstJob = 0;
    std::deque<Link *> m_parked; // free links that wait for the pacer to take its job
    RunCounts m_interval; // since the run last took it
};
