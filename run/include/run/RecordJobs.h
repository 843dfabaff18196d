#pragma once

#include "replay/RecordSource.h"
#include "run/RunJobs.h"

#include <QHash>
#include <QObject>

#include <optional>

// The framed records of a data file as jobs, in file order as links come free, so that the file
// is never held in memory: a record that a link could not take goes again, ahead of every later
// record, to the next free link, after a wait that doubles while the receiver takes nothing, until
// it has taken nothing for the give-up time; a record that cannot be framed is skipped. On standard input a
// record whose lines have not come yet is no job for now; the links wait until lines come.
class RecordJobs : public RunJobs::Source
{
public:
    // A record not taken is offered again this long after, then twice as long each time.
    static constexpr qint64 FirstBackoffNs = 50'000'000;
    // The longest wait between offers, unless the replay's period is longer.
    static constexpr qint64 LongestBackoffNs = 1'000'000'000;
    static constexpr double DefaultGiveUpSeconds = 60;

    // budget: the distinct records offered at most; none runs to the end of the file. named: the
    // reports name each record ("record 2 (line 7)"). giveUpSeconds: the replay ends once no record
    // has been taken for this long. periodNs: the links' rest, which a wait between offers is never
    // shorter than at its longest.
    RecordJobs(RecordSource &records, std::optional<int> budget, bool named, double giveUpSeconds = DefaultGiveUpSeconds,
               qint64 periodNs = 0);
    ~RecordJobs() override;
    RecordJobs(const RecordJobs &) = delete;
    RecordJobs &operator=(const RecordJobs &) = delete;

    std::optional<RunJobs::Job> next(quint64 number) override;
    void sendAnswered(quint64 job, bool written, EventLog &linkLog) override;
    bool spent() const override;
    bool waitsForWork() const override;
    qint64 notBefore() const override { return m_retryAt; }

    // Whether the receiver took no record for the give-up time.
    bool gaveUp() const { return m_gaveUp; }
    qint64 recordsOffered() const { return m_recordsOffered; }

private:
    bool budgetSpent() const { return m_budget && m_recordsOffered >= *m_budget; }

    RecordSource &m_records;
    std::optional<int> m_budget; // distinct records offered
    bool m_named;
    struct Offer
    {
        RecordSource::Record record;
        quint64 round = 0; // the backoff round it was offered in
    };

    QHash<quint64, Offer> m_offers; // by job, until the link answers
    QHash<qint64, qint64> m_numbers; // the reports' number of each record not yet sent, by place
    qint64 m_recordsOffered = 0;
    double m_giveUpSeconds;
    qint64 m_giveUpNs;
    qint64 m_longestBackoffNs;
    qint64 m_lastTakenNs = -1; // steady time of the last record taken, or of the first offer
    // Since the last record taken: the wait before the next offer, and the offer time it ends.
    // Offers that were out together fail together; only the first of them lengthens the wait.
    qint64 m_backoffNs = 0;
    qint64 m_retryAt = 0;
    quint64 m_round = 0;
    bool m_gaveUp = false;
    QMetaObject::Connection m_arrivals; // standard input's lines wake the links
};
