#include "run/RunLinks.h"

#include "core/EventLog.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "run/ExchangeRecorder.h"
#include "run/HeadlessSession.h"
#include "run/PlannedStartTimer.h"
#include "run/RunJobs.h"

#include <QTimer>

#include <utility>

namespace {

constexpr int OutputFullRetryMs = 20;

} // namespace

struct RunLinks::Link
{
    explicit Link(const Clock &clock)
        : log(clock, TimeTexts::Style::TwentyFourHour)
    {
    }

    EventLog log;
    std::unique_ptr<TcpSocketControl> socket;
    std::unique_ptr<TcpLink> link;
    std::unique_ptr<ExchangeRecorder> recorder;
    // What the link waits for: the pass after its last exchange, its rest, or a paced start.
    QTimer wait;
    quint64 offer = 0;
    quint64 job = 0;
    qint64 plannedStart = 0;
    qint64 roundTrip = -1;
    bool failed = false; // the exchange in progress
    bool done = false;
    QString lines; // logged and not yet printed

    void add(const QString &line)
    {
        lines += line;
        lines += u'\n';
    }
};

RunLinks::RunLinks(RunJobs &jobs, HeadlessSession &session, const LinkSettings &settings, int links, bool record,
                   const std::optional<ReplyPattern> &expect)
    : m_jobs(jobs)
    , m_session(session)
    , m_settings(settings)
    , m_linkCount(links)
    , m_record(record)
    , m_expect(expect)
{
}

RunLinks::~RunLinks() = default;

void RunLinks::start()
{
    m_plannedStart = std::make_unique<PlannedStartTimer>();
    connect(m_plannedStart.get(), &PlannedStartTimer::timeout, this, [this] {
        if (m_pacer)
            takeNext(*m_pacer);
    });
    m_jobs.whenWorkArrives([this] { QMetaObject::invokeMethod(this, &RunLinks::lookAgain, Qt::QueuedConnection); });
    for (int number = 0; number < m_linkCount; ++number) {
        m_links.push_back(std::make_unique<Link>(m_clock));
        Link &slot = *m_links.back();
        slot.socket = makeSocket();
        slot.link = std::make_unique<TcpLink>(*slot.socket, slot.log);
        slot.link->setReplyTimeout(m_settings.replyTimeoutMs);
        slot.link->setConnectTimeout(m_settings.connectTimeoutMs);
        slot.wait.setSingleShot(true);
        slot.wait.setTimerType(Qt::PreciseTimer);
        connect(&slot.wait, &QTimer::timeout, this, [this, &slot] { takeNext(slot); });
        TcpLink *link = slot.link.get();
        if (m_record) {
            // Made before the link's other connections, so that a reply that does not match is
            // logged among the exchange's lines.
            slot.recorder = std::make_unique<ExchangeRecorder>(*link, slot.log, m_expect);
            slot.recorder->setReportNotSentAtOnce(true);
            connect(slot.recorder.get(), &ExchangeRecorder::finished, this, [this, &slot](const Exchange &exchange) {
                slot.failed = slot.failed || exchange.failed();
                // One clock reading for the round trip, so that the summary and the results agree.
                if (exchange.roundTripNs >= 0)
                    slot.roundTrip = exchange.roundTripNs;
                Q_EMIT exchangeRecorded(exchange);
            });
        }

        connect(&slot.log, &EventLog::lineAdded, this, [this, &slot](const QString &line) {
            note(slot, line);
            m_session.logToFile(line);
        });
        connect(link, &TcpLink::replyReceived, this, [this, &slot](const QString &reply) {
            const qint64 roundTrip = steadyNanoseconds() - slot.plannedStart;
            if (slot.roundTrip < 0)
                slot.roundTrip = roundTrip;
            note(slot, m_timeTexts.timeOfDay() + u' ' + HeadlessSession::replyLine(reply, roundTrip));
        });
        connect(link, &TcpLink::sendFinished, this, [this, &slot](quint64 offer, TcpLink::SendResult result) {
            if (offer != slot.offer)
                return;
            const bool written = result == TcpLink::SendResult::Written;
            ++(written ? m_totals.sent : m_totals.notSent);
            if (written)
                ++m_interval.sent;
            // What the run says of the send is among the exchange's own lines.
            m_jobs.answerSend(slot.job, written, slot.log);
            if (!written) {
                slot.failed = true;
                exchangeOver(slot);
            }
        });
        connect(link, &TcpLink::exchangeFinished, this, [this, &slot](quint64 offer, bool answered) {
            if (offer != slot.offer)
                return;
            if (answered) {
                ++m_totals.answered;
                ++m_interval.answered;
                if (slot.roundTrip >= 0)
                    m_interval.roundTrips.add(slot.roundTrip);
            } else {
                ++m_totals.notAnswered;
                ++m_interval.notAnswered;
                slot.failed = true;
            }
            exchangeOver(slot);
        });
        // The first jobs are taken in the first pass of the thread's event loop.
        slot.wait.start(0);
    }
}

std::unique_ptr<TcpSocketControl> RunLinks::makeSocket() const
{
    if (m_socketFactory)
        return m_socketFactory();
    auto socket = std::make_unique<QtTcpSocketControl>();
    socket->setOutgoingAddress(m_settings.bindAddress);
    if (m_settings.tls)
        socket->useTls(*m_settings.tls, m_settings.tlsName);
    return socket;
}

void RunLinks::takeNext(Link &slot)
{
    if (m_pacer == &slot)
        m_pacer = nullptr;
    // An output that a slow reader has not emptied holds back new frames, not the event loop.
    if (!m_closing && m_session.outputsFull()) {
        slot.wait.start(OutputFullRetryMs);
        return;
    }
    RunJobs::Take take = m_jobs.take();
    if (take.job) {
        startJob(slot, std::move(*take.job));
        // The next planned start has a link of this thread waiting for it.
        wakeParked(1);
        return;
    }
    if (take.waitUntil > 0 && m_pacer) {
        // One link of the thread waits for the next planned start; the others wait for it to
        // take its job, so that thousands of idle links cost what one does.
        m_parked.push_back(&slot);
        return;
    }
    if (take.waitUntil > 0) {
        m_pacer = &slot;
        m_plannedStart->startAt(take.waitUntil);
        return;
    }
    wakeParked(m_parked.size()); // no more work: every link learns so
    if (std::exchange(slot.done, true))
        return;
    // Nothing the link holds may speak after the run's summary.
    slot.link->endIdleListen();
    if (m_quiet)
        slot.lines.clear();
    print(slot, true);
    if (++m_linksDone < m_linkCount)
        return;
    for (const auto &each : m_links)
        m_totals.replies += each->link->Processed();
    Q_EMIT finished();
}

void RunLinks::lookAgain()
{
    // The other free links of the thread wait for this one to take its job, as for a planned start.
    if (!m_pacer)
        return;
    m_plannedStart->stop();
    takeNext(*m_pacer);
}

void RunLinks::startJob(Link &slot, RunJobs::Job job)
{
    slot.job = job.number;
    slot.plannedStart = job.plannedStart;
    slot.roundTrip = -1;
    slot.failed = false;
    slot.link->endIdleListen();
    slot.offer = slot.link->SendTCPPacket(job.frame, m_settings.address, m_settings.port);
    if (slot.recorder) {
        Exchange exchange;
        exchange.n = qint64(job.number) + 1;
        if (job.line >= 0)
            exchange.line = job.line;
        exchange.name = std::move(job.name);
        slot.recorder->offered(slot.offer, std::move(exchange), job.frame, job.plannedStart);
    }
}

void RunLinks::exchangeOver(Link &slot)
{
    ++m_interval.exchanges;
    if (slot.failed)
        ++m_interval.failures;
    else if (m_quiet)
        slot.lines.clear();
    linkIdle(slot);
}

RunLinks::Interval RunLinks::takeInterval()
{
    return std::exchange(m_interval, Interval());
}

void RunLinks::linkIdle(Link &slot)
{
    print(slot, true);
    // The next job waits for the pass after this one, out of the link's own handler.
    slot.wait.start(m_closing || m_jobs.spent() ? 0 : m_restMs);
}

void RunLinks::note(Link &slot, const QString &line)
{
    if (m_session.showsLinesAtOnce() && !m_quiet)
        m_session.printLine(line);
    else
        slot.add(line);
}

void RunLinks::print(Link &slot, bool flush)
{
    if (!slot.lines.isEmpty())
        m_session.printText(std::exchange(slot.lines, QString()));
    if (flush)
        m_session.flush();
}

void RunLinks::wakeParked(size_t count)
{
    for (; count > 0 && !m_parked.empty(); --count) {
        Link *parked = m_parked.front();
        m_parked.pop_front();
        parked->wait.start(0);
    }
}

void RunLinks::closeAll()
{
    m_closing = true;
    wakeParked(m_parked.size());
    if (m_pacer) {
        m_plannedStart->stop();
        m_pacer->wait.start(0);
    }
    for (const auto &slot : m_links) {
        slot->link->close();
        // A link resting or waiting for its paced start learns at once that the run is over.
        if (slot->wait.isActive())
            slot->wait.start(0);
    }
}

void RunLinks::removeLinks()
{
    // The link goes before the socket it holds a reference to.
    for (auto &slot : m_links) {
        slot->recorder.reset();
        slot->link.reset();
        slot->socket.reset();
    }
    m_links.clear();
    m_plannedStart.reset();
}
