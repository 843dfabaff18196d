#include "run/RecordJobs.h"

#include "core/EventLog.h"
#include "replay/LineFeed.h"
#include "replay/ReplayTexts.h"

#include <utility>

RecordJobs::RecordJobs(RecordSource &records, std::optional<int> budget, bool named)
    : m_records(records)
    , m_budget(budget)
    , m_named(named)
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
    m_offers.insert(number, *record);
    return job;
}

void RecordJobs::sendAnswered(quint64 job, bool written, EventLog &linkLog)
{
    RecordSource::Record record = m_offers.take(job);
    if (written) {
        m_offersNotTakenInARow = 0;
        m_numbers.remove(record.place);
        linkLog.InsertLog(ReplayTexts::dataSent(record.text));
        return;
    }
    linkLog.InsertLog(ReplayTexts::dataHeld(record.text));
    m_records.hold(std::move(record));
    if (++m_offersNotTakenInARow == MaxOffersNotTaken) {
        linkLog.InsertLog(ReplayTexts::replayStopped(MaxOffersNotTaken));
        m_gaveUp = true;
    }
}

bool RecordJobs::spent() const
{
    return m_gaveUp || (!m_records.holdsRecords() && (budgetSpent() || m_records.reachedEnd()));
}

bool RecordJobs::waitsForWork() const
{
    return !spent() && m_records.waitsForLines();
}
