#include "run/RunLinks.h"

#include "core/EscapedText.h"
#include "core/EventLog.h"
#include "link/DescriptorSocketControl.h"
#include "link/TcpLink.h"
#include "link/TcpSocketControl.h"
#include "link/TlsDescriptorSocketControl.h"
#include "run/HeadlessSession.h"
#include "run/LinkExchange.h"
#include "run/PlannedStartTimer.h"
#include "run/RunJobs.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int OutputFullRetryMs = 20;
// The links that take their first job in one pass of the event loop: thousands of them at once
// would hold back the paced start that is due meanwhile, and the replies already in.
constexpr size_t FirstJobsPerPass = 64;

} // namespace

struct RunLinks::Link
{
    Link(const Clock &clock, bool record)
        : log(clock, TimeTexts::Style::TwentyFourHour)
        , exchange(record)
    {
    }

    EventLog log;
    std::unique_ptr<TcpSocketControl> socket;
    std::unique_ptr<TcpLink> link;
    // What the link waits for: the pass after its last exchange, its rest, or a paced start.
    QTimer wait;
    quint64 offer = 0;
    quint64 job = 0;
    LinkExchange exchange; // the one in progress, or the last one
    bool done = false;
    bool abandoning = false; // its connection is being let go at the deadline
    QString lines; // logged and not yet printed
    qint64 lastBytesNs = 0; // when the last bytes of a reply under a reply end rule came
    // Under --quiet, which prints only a failed exchange's lines: the lines as logged, escaped
    // only if they are printed, and the reply line's parts, made into the line only then.
    struct HeldReply
    {
        size_t at; // among the held lines
        QString timeOfDay;
        QString reply;
        qint64 roundTripNs;
    };
    std::vector<QString> held;
    std::optional<HeldReply> heldReply;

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
    , m_expect(record ? expect : std::nullopt)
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
        m_links.push_back(std::make_unique<Link>(m_clock, m_record));
        Link &slot = *m_links.back();
        slot.socket = makeSocket();
        slot.link = std::make_unique<TcpLink>(*slot.socket, slot.log);
        slot.link->setReplyTimeout(m_settings.replyTimeoutMs);
        slot.link->setConnectTimeout(m_settings.connectTimeoutMs);
        slot.link->setReplyEnd(m_settings.replyEnd);
        slot.link->setRepliesOnlyToWholeFrames(true);
        slot.link->setBothPartsInOnePass(true);
        slot.wait.setSingleShot(true);
        slot.wait.setTimerType(Qt::PreciseTimer);
        connect(&slot.wait, &QTimer::timeout, this, [this, &slot] { takeNext(slot); });
        TcpLink *link = slot.link.get();
        connect(&slot.log, &EventLog::lineAdded, this, [this, &slot](const QString &logged) { lineLogged(slot, logged); });
        // Only the reports name the local port.
        if (m_record)
            connect(&link->wskMessage(), &TcpSocketControl::Connected, this, [this, &slot] { connected(slot); });
        // A reply that is gathered is whole at its last bytes, not when the link says so after a
        // time without a byte; without a rule the reply is its one read, and costs no reading here.
        if (m_settings.replyEnd.isSet())
            connect(link, &TcpLink::replyDataArrived, this, [&slot] { slot.lastBytesNs = steadyNanoseconds(); });
        connect(link, &TcpLink::replyReceived, this, [this, &slot](const QString &reply) { replied(slot, reply); });
        connect(link, &TcpLink::sendFinished, this, [this, &slot](quint64 offer, TcpLink::SendResult result) {
            if (offer == slot.offer)
                sendFinished(slot, result == TcpLink::SendResult::Written);
        });
        connect(link, &TcpLink::exchangeFinished, this, [this, &slot](quint64 offer, bool answered) {
            if (offer == slot.offer)
                exchangeFinished(slot, answered);
        });
    }
    // The first jobs are taken from the first pass of the thread's event loop on, a batch a pass,
    // from one timer: a timer for each link costs the event loop more with every timer it has.
    m_firstJobs = std::make_unique<QTimer>();
    connect(m_firstJobs.get(), &QTimer::timeout, this, &RunLinks::takeFirstJobs);
    m_firstJobs->start(0);
}

void RunLinks::takeFirstJobs()
{
    const size_t end = std::min(m_links.size(), m_nextFirstJob + FirstJobsPerPass);
    while (m_nextFirstJob < end)
        takeNext(*m_links[m_nextFirstJob++]);
    if (m_nextFirstJob == m_links.size())
        m_firstJobs->stop();
}

std::unique_ptr<TcpSocketControl> RunLinks::makeSocket() const
{
    if (m_socketFactory)
        return m_socketFactory();
    return defaultSocket(m_settings);
}

std::unique_ptr<TcpSocketControl> RunLinks::defaultSocket(const LinkSettings &settings)
{
    std::unique_ptr<DescriptorSocketControl> socket;
    if (settings.tls)
        socket = std::make_unique<TlsDescriptorSocketControl>(settings.tls, settings.tlsName);
    else
        socket = std::make_unique<DescriptorSocketControl>();
    socket->setOutgoingAddress(settings.bindAddress);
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
    if (!m_deadline) {
        if (const qint64 deadline = m_jobs.deadline(); deadline >= 0) {
            m_deadline = std::make_unique<QTimer>();
            m_deadline->setSingleShot(true);
            m_deadline->setTimerType(Qt::PreciseTimer);
            connect(m_deadline.get(), &QTimer::timeout, this, &RunLinks::abandonConnecting);
            m_deadline->start(int(std::max<qint64>(0, (deadline - steadyNanoseconds() + 999'999) / 1'000'000)));
        }
    }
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
        dropLines(slot);
    print(slot, true);
    if (++m_linksDone < m_linkCount)
        return;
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
    if (slot.exchange.isOpen()) // the link dropped the frame before this one without a word
        exchangeOver(slot, slot.exchange.fail(Exchange::Verdict::NotSent, steadyNanoseconds()));
    slot.job = job.number;
    slot.link->endIdleListen();
    slot.offer = slot.link->SendTCPPacket(job.frame, m_settings.address, m_settings.port);
    // What the offer logs before it returns is not among the exchange's lines.
    slot.exchange.start(std::move(job), m_record ? QDateTime::currentMSecsSinceEpoch() : 0);
}

void RunLinks::connected(Link &slot)
{
    // Taken as the connection is made, while it is the socket's: a frame that does not get
    // written on it has it too, and the socket's port of the connection before is never taken.
    if (slot.link->stage() == TcpLink::Stage::Connecting)
        slot.exchange.connected(slot.link->wskMessage().LocalPort());
}

void RunLinks::replied(Link &slot, const QString &reply)
{
    // One clock reading for the round trip, which the line, the histogram and the reports show:
    // that of the reply's last bytes when it was gathered.
    const qint64 roundTrip = slot.exchange.roundTripAt(m_settings.replyEnd.isSet() ? slot.lastBytesNs : steadyNanoseconds());
    ++m_interval.replies;
    slot.exchange.replied(reply, roundTrip);
    if (m_quiet) {
        slot.heldReply = Link::HeldReply{slot.held.size(), m_timeTexts.timeOfDay(), reply, roundTrip};
        return;
    }
    note(slot, m_timeTexts.timeOfDay() + u' ' + HeadlessSession::replyLine(reply, roundTrip));
}

void RunLinks::sendFinished(Link &slot, bool written)
{
    if (std::exchange(slot.abandoning, false)) {
        // Counted apart, and handed to no report: the frame was never the receiver's.
        ++m_interval.abandonedAtDeadline;
        slot.exchange.fail(Exchange::Verdict::NotSent, steadyNanoseconds());
        linkIdle(slot);
        return;
    }
    if (written) {
        ++m_interval.sent;
        slot.exchange.written();
        // What the run says of the send is among the exchange's own lines.
        m_jobs.answerSend(slot.job, true, slot.log);
        return;
    }
    // Handed to the reports before the job source hears of it: its answer may end the run, whose
    // reports are in another thread. What it logs of the frame is printed with the exchange's
    // lines, not kept in the record.
    exchangeOver(slot, slot.exchange.fail(Exchange::Verdict::NotSent, steadyNanoseconds()));
    m_jobs.answerSend(slot.job, false, slot.log);
    // No rest after a frame not written: a record held waits for the job source's own time
    // before it is offered again (a wait that doubles), which the rest would stretch to the period.
    linkIdle(slot, false);
}

void RunLinks::exchangeFinished(Link &slot, bool answered)
{
    // A reply that does not pass is said among the exchange's lines, before they are printed.
    if (answered && slot.exchange.record().roundTripNs >= 0)
        exchangeOver(slot, slot.exchange.answer(m_expect ? judged(slot) : Exchange::Verdict::Answered));
    else
        exchangeOver(slot, slot.exchange.fail(Exchange::Verdict::NotAnswered, steadyNanoseconds()));
    linkIdle(slot);
}

Exchange::Verdict RunLinks::judged(Link &slot)
{
    const QString &reply = *slot.exchange.record().reply;
    const ReplyPattern::Judgement judgement = m_expect->judge(reply);
    switch (judgement.outcome) {
    case ReplyPattern::Outcome::Match: break;
    case ReplyPattern::Outcome::NoMatch:
        slot.log.InsertLog(QStringLiteral("Event: Reply does not match %1: %2").arg(m_expect->text(), escapedText(reply)));
        return Exchange::Verdict::Mismatch;
    case ReplyPattern::Outcome::NotJudged:
        slot.log.InsertLog(QStringLiteral("Event: Reply could not be judged against %1 (%2): %3")
                               .arg(m_expect->text(), judgement.reason, escapedText(reply)));
        return Exchange::Verdict::NotJudged;
    }
    return Exchange::Verdict::Answered;
}

void RunLinks::exchangeOver(Link &slot, const Exchange &exchange)
{
    m_interval.add(exchange);
    if (m_quiet && !exchange.failed())
        dropLines(slot);
    if (m_record)
        Q_EMIT exchangeRecorded(exchange);
}

RunCounts RunLinks::takeInterval()
{
    return std::exchange(m_interval, RunCounts());
}

void RunLinks::linkIdle(Link &slot, bool rest)
{
    print(slot, true);
    // The next job waits for the pass after this one, out of the link's own handler.
    slot.wait.start(m_closing || m_jobs.spent() || !rest ? 0 : m_restMs);
}

void RunLinks::lineLogged(Link &slot, const QString &logged)
{
    // Under --quiet a line is printed only if its exchange fails: it is held as it came and
    // escaped only then, unless the record or the log file take it now.
    if (m_quiet && !m_record && !m_session.keepsLogFile()) {
        slot.held.push_back(logged);
        return;
    }
    const QString line = HeadlessSession::printedLogLine(logged);
    slot.exchange.logged(line);
    m_session.logToFile(line);
    if (m_quiet)
        slot.held.push_back(line); // escaped again if printed, which leaves it as it is
    else
        note(slot, line);
}

void RunLinks::note(Link &slot, const QString &line)
{
    if (m_session.showsLinesAtOnce() && !m_quiet) {
        m_session.printLine(line);
        m_printedSinceFlush = true;
    } else {
        slot.add(line);
    }
}

void RunLinks::dropLines(Link &slot)
{
    slot.lines.resize(0);
    slot.held.clear();
    slot.heldReply.reset();
}

void RunLinks::makeHeldLines(Link &slot)
{
    for (size_t index = 0; index <= slot.held.size(); ++index) {
        if (slot.heldReply && slot.heldReply->at == index)
            slot.add(slot.heldReply->timeOfDay + u' '
                     + HeadlessSession::replyLine(slot.heldReply->reply, slot.heldReply->roundTripNs));
        if (index < slot.held.size())
            slot.add(HeadlessSession::printedLogLine(slot.held[index]));
    }
    slot.held.clear();
    slot.heldReply.reset();
}

void RunLinks::print(Link &slot, bool flush)
{
    if (!slot.held.empty() || slot.heldReply)
        makeHeldLines(slot);
    if (!slot.lines.isEmpty()) {
        m_session.printText(slot.lines);
        // Its room is kept for the next exchange's lines.
        slot.lines.resize(0);
        m_printedSinceFlush = true;
    }
    if (flush && std::exchange(m_printedSinceFlush, false))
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

void RunLinks::abandonConnecting()
{
    for (const auto &slot : m_links) {
        // A connection already made writes its frame in the next pass: it goes to its end.
        if (slot->link->stage() != TcpLink::Stage::Connecting || slot->link->TCPConnected())
            continue;
        slot->abandoning = true;
        slot->log.InsertLog(QStringLiteral("Event: The run's time is up: the connection in progress is let go"));
        slot->link->close();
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
        slot->link.reset();
        slot->socket.reset();
    }
    m_links.clear();
    m_firstJobs.reset();
    m_plannedStart.reset();
    m_deadline.reset();
}
