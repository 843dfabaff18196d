#pragma once

#include "replay/RecordSource.h"
#include "run/RunJobs.h"

#include <QHash>
#include <QObject>

#include <optional>

// The framed records of a data file as jobs, in file order as links come free, so that the file
// is never held in memory: a record that a link could not take goes again, ahead of every later
// record, to the next free link; a record that cannot be framed is skipped. On standard input a
// record whose lines have not come yet is no job for now; the links wait until lines come.
class RecordJobs : public RunJobs::Source
{
public:
    // Offers in a row that no link could take, after which the receiver is taken to be gone.
    static constexpr int MaxOffersNotTaken = 20;

    // budget: the distinct records offered at most; none runs to the end of the file. named: the
    // reports name each record ("record 2 (line 7)").
    RecordJobs(RecordSource &records, std::optional<int> budget, bool named);
    ~RecordJobs() override;
    RecordJobs(const RecordJobs &) = delete;
    RecordJobs &operator=(const RecordJobs &) = delete;

    std::optional<RunJobs::Job> next(quint64 number) override;
    void sendAnswered(quint64 job, bool written, EventLog &linkLog) override;
    bool spent() const override;
    bool waitsForWork() const override;

    // Whether the receiver took none of MaxOffersNotTaken offers in a row.
    bool gaveUp() const { return m_gaveUp; }
    qint64 recordsOffered() const { return m_recordsOffered; }

private:
    bool budgetSpent() const { return m_budget && m_recordsOffered >= *m_budget; }

    RecordSource &m_records;
    std::optional<int> m_budget; // distinct records offered
    bool m_named;
    QHash<quint64, RecordSource::Record> m_offers; // by job, until the link answers
    QHash<qint64, qint64> m_numbers; // the reports' number of each record not yet sent, by place
    qint64 m_recordsOffered = 0;
    int m_offersNotTakenInARow = 0;
    bool m_gaveUp = false;
    QMetaObject::Connection m_arrivals; // standard input's lines wake the links
};
