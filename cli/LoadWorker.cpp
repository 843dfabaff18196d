/*
 * Runs a group of TCP links inside one worker thread and reports to the main thread by signals.
 * offer() starts an exchange on a link; its end comes back as sendAnswered and, if the frame was
 * written, a later exchangeDone. Log lines written during an exchange are gathered and travel with
 * these signals, so that they arrive together; other lines go out at once. The links must be
 * created, used and removed in the worker's thread, with removeLinks() called before that thread
 * ends.
 */
#include "cli/LoadWorker.h"

#include "cli/ExchangeRecorder.h"
#include "core/EscapedText.h"
#include "core/EventLog.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"

#include <chrono>
#include <utility>

struct LoadWorker::Link
{
    explicit Link(const Clock &clock)
        : log(clock, TimeTexts::Style::TwentyFourHour)
    {
    }

    HeadlessFront front;
    EventLog log;
    std::unique_ptr<QtTcpSocketControl> socket;
    std::unique_ptr<TcpLink> link;
    std::unique_ptr<ExchangeRecorder> recorder;
    // The number SendTCPPacket() gave the current send; `job` is the run's own number, which the
    // signals carry back.
    quint64 offer = 0;
    quint64 job = 0;
    qint64 intendedStart = 0;
    // Stays at -1 until the first reply of the exchange.
    qint64 roundTrip = -1;
    bool inExchange = false;
    QString lines; // logged since the last signal to the main thread

    void add(const QString &line)
    {
        lines += line;
        lines += u'\n';
    }
    QString takeLines() { return std::exchange(lines, QString()); }
};

LoadWorker::LoadWorker(const QString &address, const QString &port, int replyTimeoutMs, bool record,
                       const std::optional<QString> &expect)
    : m_address(address)
    , m_port(port)
    , m_replyTimeoutMs(replyTimeoutMs)
    , m_record(record)
    , m_expect(expect)
{
}

LoadWorker::~LoadWorker() = default;

qint64 LoadWorker::steadyNanoseconds()
{
    // The steady clock is the same for all threads of the process, so a start planned in the main
    // thread can be compared with a time taken here.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LoadWorker::addLink(int number)
{
    // On the heap, so that the references to `slot` in the handlers below stay valid when the
    // entry moves into the map.
    auto entry = std::make_unique<Link>(m_clock);
    Link &slot = *entry;
    slot.front.setText(Control::txbAddress, m_address);
    slot.front.setText(Control::txbPort, m_port);
    slot.socket = std::make_unique<QtTcpSocketControl>();
    slot.link = std::make_unique<TcpLink>(*slot.socket, slot.front, slot.log, m_clock);
    slot.link->setReplyTimeout(m_replyTimeoutMs);
    TcpLink *link = slot.link.get();
    if (m_record) {
        // Made before the link's other connections, so that a reply that does not match is
        // logged before the exchange's lines go to the main thread.
        slot.recorder = std::make_unique<ExchangeRecorder>(*link, slot.log, m_expect);
        slot.recorder->setReportNotSentAtOnce(true);
        connect(slot.recorder.get(), &ExchangeRecorder::finished, this, &LoadWorker::exchangeRecorded);
    }

    connect(&slot.log, &EventLog::lineAdded, this, [this, &slot](const QString &line) {
        slot.add(line);
        if (!slot.inExchange)
            Q_EMIT linesReady(slot.takeLines());
    });
    connect(link, &TcpLink::replyReceived, this, [this, &slot](const QString &reply) {
        // Measured from the planned start, so a delay before sending counts: planned at 100 ms,
        // sent at 130 and answered at 150 gives 50 ms. Only the first reply sets the exchange's
        // round trip, while each reply gets a line with its own time.
        const qint64 roundTrip = steadyNanoseconds() - slot.intendedStart;
        if (slot.roundTrip < 0)
            slot.roundTrip = roundTrip;
        // Escaped, so that a reply can neither end the line nor forge one of the program's own.
        slot.add(QStringLiteral("%1 Reply: %2 (round trip %3 ms)")
                     .arg(m_timeTexts.timeOfDay(), escapedText(reply))
                     .arg(roundTrip / 1000000));
    });
    connect(link, &TcpLink::sendFinished, this, [this, number, &slot](quint64 offer, TcpLink::SendResult result) {
        // An answer to an earlier send must not be credited to the job now on the link.
        if (offer != slot.offer)
            return;
        const bool written = result == TcpLink::SendResult::Written;
        // After a failed send no exchangeFinished is awaited, so later lines go out at once again.
        slot.inExchange = written;
        Q_EMIT sendAnswered(number, slot.job, written, slot.takeLines());
    });
    connect(link, &TcpLink::exchangeFinished, this, [this, number, &slot, link](quint64 offer, bool answered) {
        if (offer != slot.offer)
            return;
        slot.inExchange = false;
        Q_EMIT exchangeDone(number, slot.job, answered, answered ? slot.roundTrip : -1, link->Processed(), slot.takeLines());
    });
    m_links[number] = std::move(entry);
}

void LoadWorker::offer(int link, quint64 job, const QString &frame, qint64 intendedStart, const QString &name, qint64 line)
{
    const auto found = m_links.find(link);
    if (found == m_links.end())
        return;
    Link &slot = *found->second;
    slot.job = job;
    slot.intendedStart = intendedStart;
    slot.roundTrip = -1;
    // Set before the send, so that lines logged during SendTCPPacket() are gathered for
    // sendAnswered.
    slot.inExchange = true;
    slot.offer = slot.link->SendTCPPacket(frame);
    if (slot.recorder) {
        Exchange exchange;
        // Exchanges are numbered from 1: job 0 becomes exchange 1. A negative line means that the
        // job has none, and the field stays unset.
        exchange.n = qint64(job) + 1;
        if (line >= 0)
            exchange.line = line;
        exchange.name = name;
        slot.recorder->offered(slot.offer, std::move(exchange), frame, intendedStart);
    }
}

void LoadWorker::closeAll()
{
    // Only closes the connections; the links and their handlers remain, so an exchange still open
    // can report its end.
    for (const auto &entry : m_links)
        entry.second->link->cmdClose_Click();
}

void LoadWorker::removeLinks()
{
    // The link goes before the socket it holds a reference to.
    for (auto &entry : m_links) {
        // The recorder was built on the link, so it goes first. The log and the front, which the
        // link also refers to, go last, when the map is cleared.
        entry.second->recorder.reset();
        entry.second->link.reset();
        entry.second->socket.reset();
    }
    m_links.clear();
}
