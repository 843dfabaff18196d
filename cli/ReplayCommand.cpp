#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LinkSettings.h"
#include "cli/Run.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "cli/RunSummary.h"
#include "core/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/LineFeed.h"
#include "replay/RecordSource.h"

#include <QHash>

#include <utility>

namespace {

// Offers in a row that no link could take, after which the receiver is taken to be gone.
constexpr int MaxOffersNotTaken = 20;

// The framed records of a data file as jobs, in file order as links come free, so that the file
// is never held in memory: a record that a link could not take goes again, ahead of every later
// record, to the next free link; a record that cannot be framed is skipped. On standard input a
// record whose lines have not come yet is no job for now; the links wait until lines come.
class ReplayJobs : public RunJobs::Source
{
public:
    ReplayJobs(const CommandLine &commandLine, RecordSource &records)
        : m_records(records)
        , m_budget(commandLine.packets)
        , m_named(commandLine.asksForReports())
    {
        if (LineFeed *feed = records.feed())
            m_arrivals = QObject::connect(feed, &LineFeed::linesArrived, feed, [this] { workArrived(); });
    }
    ~ReplayJobs() override { QObject::disconnect(m_arrivals); }
    ReplayJobs(const ReplayJobs &) = delete;
    ReplayJobs &operator=(const ReplayJobs &) = delete;

    std::optional<RunJobs::Job> next(quint64 number) override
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
                         m_named ? QStringLiteral("record %1 (line %2)").arg(offered).arg(record->line) : QString(),
                         record->line};
        m_offers.insert(number, *record);
        return job;
    }

    void sendAnswered(quint64 job, bool written, EventLog &linkLog) override
    {
        RecordSource::Record record = m_offers.take(job);
        if (written) {
            m_offersNotTakenInARow = 0;
            m_numbers.remove(record.place);
            linkLog.InsertLog(QStringLiteral("RSFP: Data Sent: ") + record.text);
            return;
        }
        ++m_offersNotTaken;
        linkLog.InsertLog(QStringLiteral("RSFP: Data Held: ") + record.text);
        m_records.hold(std::move(record));
        if (++m_offersNotTakenInARow == MaxOffersNotTaken) {
            linkLog.InsertLog(
                QStringLiteral("RSFP: Replay stopped: the receiver took no frame in %1 cycles").arg(MaxOffersNotTaken));
            m_gaveUp = true;
        }
    }

    bool spent() const override { return m_gaveUp || (!m_records.holdsRecords() && (budgetSpent() || m_records.reachedEnd())); }
    bool waitsForWork() const override { return !spent() && m_records.waitsForLines(); }

    bool gaveUp() const { return m_gaveUp; }
    qint64 recordsOffered() const { return m_recordsOffered; }
    qint64 offersNotTaken() const { return m_offersNotTaken; }

private:
    bool budgetSpent() const { return m_budget && m_recordsOffered >= *m_budget; }

    RecordSource &m_records;
    std::optional<int> m_budget; // distinct records offered
    bool m_named;
    QHash<quint64, RecordSource::Record> m_offers; // by job, until the link answers
    QHash<qint64, qint64> m_numbers; // the reports' number of each record not yet sent, by place
    qint64 m_recordsOffered = 0;
    qint64 m_offersNotTaken = 0;
    int m_offersNotTakenInARow = 0;
    bool m_gaveUp = false;
    QMetaObject::Connection m_arrivals; // standard input's lines wake the links
};

} // namespace

int runReplay(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    const std::optional<LinkSettings> settings = LinkSettings::forRun(commandLine);
    if (!settings)
        return 2;
    HeadlessSession session;
    session.setQuiet(commandLine.quiet);
    RunReport report(QStringLiteral("ipnd-testgen replay ") + commandLine.dataFile);
    EventLog &log = session.log();
    RecordSource records(log);
    const bool standardInput = DataFileReader::isStandardInput(commandLine.dataFile);
    // The data file first: a replay that cannot read it leaves the files it would write alone.
    if (!(standardInput ? records.openStandardInput() : records.open(commandLine.dataFile))) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n", commandLine.dataFile.toLocal8Bit().constData());
        return 2;
    }
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    const CommandLine::Shard shard = commandLine.shard.value_or(CommandLine::Shard{});
    records.setShard(shard.index, shard.count);

    ReplayJobs jobs(commandLine, records);
    Run run(session, commandLine, *settings, jobs);
    QObject::connect(&run, &Run::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    if (!commandLine.rate)
        run.setRestMs(int(commandLine.periodSeconds * 1000));
    run.run();
    // Standard input is read no further than the replay went.
    if (LineFeed *feed = records.feed())
        feed->stop();

    std::optional<qint64> recordsNotRead;
    bool recordsNotReadUnknown = false;
    if (!records.reachedEnd() && !session.stopStatus() && !records.restIsKnown()) {
        // Standard input that has not ended may bring more at any time, or never: its rest is
        // neither waited for nor counted.
        if (!jobs.gaveUp() && commandLine.packets)
            log.InsertLog(
                QStringLiteral("SFIP: Budget of %1 records spent before the end of the data file").arg(*commandLine.packets));
        recordsNotReadUnknown = true;
    } else if (!records.reachedEnd() && !session.stopStatus()) {
        // The budget is spent, or the receiver took nothing; what the file still holds for this
        // shard is counted, not sent.
        const RecordSource::Rest rest = records.countRest();
        if (jobs.gaveUp()) {
            recordsNotRead = rest.records;
        } else if (rest.lines > 0 || records.hasReadError()) {
            log.InsertLog(
                QStringLiteral("SFIP: Budget of %1 records spent before the end of the data file").arg(*commandLine.packets));
            recordsNotRead = rest.records;
        }
    }

    const RecordSource::Counts &counts = records.counts();
    QString finished = QStringLiteral("end of file");
    if (records.hasReadError())
        finished = QStringLiteral("read error");
    else if (jobs.gaveUp())
        finished = QStringLiteral("receiver took nothing");
    else if (recordsNotRead || recordsNotReadUnknown)
        finished = QStringLiteral("packets");
    RunSummary summary = summaryOf(commandLine, run, report, session, finished);
    summary.framesNotSent = records.heldCount();
    summary.refusedLines = counts.linesRefused;
    summary.recordsNotFramed = counts.recordsNotFramed;
    summary.linesRead = counts.linesRead;
    summary.sendAttemptsFailed = jobs.offersNotTaken();
    summary.recordsNotRead = recordsNotRead;
    // Standard input cannot be read again: its summary names no data file.
    if (commandLine.summaryFile && !standardInput)
        summary.dataFile = dataFileIdentity(commandLine.dataFile);
    if (commandLine.shard)
        summary.shard = RunSummary::Shard{commandLine.shard->index, commandLine.shard->count};
    if (commandLine.quiet && records.hasReadError())
        session.printLine(QStringLiteral("SFIP: Data file read error: ") + records.readError());

    summary.recordsNotReadUnknown = recordsNotReadUnknown;
    const int status = closeRun(session, report, summary);
    if (session.stopStatus() || status == 2)
        return status;
    if (records.hasReadError())
        return 2;
    if (jobs.recordsOffered() == 0)
        return 1; // nothing in the file was fit to send
    return status;
}
