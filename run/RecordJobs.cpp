#include "run/RecordJobs.h"

#include "core/Clock.h"
#include "core/EventLog.h"
#include "replay/LineFeed.h"
#include "replay/ReplayTexts.h"

#include <algorithm>
#include <utility>

RecordJobs::RecordJobs(RecordSource &records, std::optional<int> budget, bool named, double giveUpSeconds, qint64 periodNs)
    : m_records(records)
    , m_budget(budget)
    , m_named(named)
    , m_giveUpSeconds(giveUpSeconds)
    , m_giveUpNs(qint64(giveUpSeconds * 1e9))
    , m_longestBackoffNs(std::max(LongestBackoffNs, periodNs))
{
    if (LineFeed *feed = records.feed())
        m_arrivals = QObject::connect(feed, &LineFeed::linesArrived, feed, [this] { workArrived(); });
}

RecordJobs::~RecordJobs()
{
    QObject::disconnect(m_arrivals);
}

std::optional<RunJobs::Job> RecordJobs::next(quint64 number)
{
    if (m_gaveUp)
        return std::nullopt;
    std::optional<RecordSource::Record> record;
    if (m_records.holdsRecords()) {
        record = m_records.next();
    } else if (!budgetSpent() && !m_records.reachedEnd()) {
        do
            record = m_records.next();
        while (record && record->frame.outcome != RecordFrame::Outcome::Framed);
    }
    if (!record)
        return std::nullopt;
    if (!record->held)
        m_numbers.insert(record->place, ++m_recordsOffered);
    const qint64 offered = m_numbers.value(record->place);
    RunJobs::Job job{number, record->frame.frame,
                     m_named ? QStringLiteral("record %1 (line %2)").arg(offered).arg(record->line) : QString(), record->line};
    // The receiver has had the give-up time to take something from the first offer on.
    if (m_lastTakenNs < 0)
        m_lastTakenNs = steadyNanoseconds();
    m_offers.insert(number, Offer{*record, m_round});
    return job;
}

void RecordJobs::sendAnswered(quint64 job, bool written, EventLog &linkLog)
{
    Offer offer = m_offers.take(job);
    const qint64 now = steadyNanoseconds();
    if (written) {
        m_lastTakenNs = now;
        m_backoffNs = 0;
        m_retryAt = 0;
        m_numbers.remove(offer.record.place);
        linkLog.InsertLog(ReplayTexts::dataSent(offer.record.text));
        return;
    }
    linkLog.InsertLog(ReplayTexts::dataHeld(offer.record.text));
    m_records.hold(std::move(offer.record));
    if (m_gaveUp)
        return;
    const qint64 giveUpAt = m_lastTakenNs + m_giveUpNs;
    if (now >= giveUpAt) {
        linkLog.InsertLog(ReplayTexts::replayStopped(m_giveUpSeconds));
        m_gaveUp = true;
        return;
    }
    if (offer.round != m_round)
        return; // offered before the wait now running began
    ++m_round;
    m_backoffNs = m_backoffNs == 0 ? FirstBackoffNs : std::min(2 * m_backoffNs, m_longestBackoffNs);
    // The last offer goes at the give-up time, so that the replay ends then and not a wait later.
    m_retryAt = std::min(now + m_backoffNs, giveUpAt);
}

bool RecordJobs::spent() const
{
    return m_gaveUp || (!m_records.holdsRecords() && (budgetSpent() || m_records.reachedEnd()));
}

bool RecordJobs::waitsForWork() const
{
    return !spent() && m_records.waitsForLines();
}
