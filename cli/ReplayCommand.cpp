#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/RunMetrics.h"
#include "cli/RunOutputs.h"
#include "cli/RunSettings.h"
#include "core/CountText.h"
#include "core/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/LineFeed.h"
#include "replay/RecordSource.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/HeadlessSession.h"
#include "run/RecordJobs.h"
#include "run/Run.h"

#include <QFileInfo>

#include <cstdio>
#include <utility>

namespace {

QString budgetSpent(qint64 records)
{
    return QStringLiteral("SFIP: Budget of %1 spent before the end of the data file")
        .arg(countText(records, QStringLiteral("record"), QStringLiteral("records")));
}

} // namespace

Outcome runReplay(const CommandLine &commandLine)
{
    if (!descriptorsForRun(commandLine))
        return ExitStatus::Error;
    const std::optional<LinkSettings> settings = linkSettingsForRun(commandLine);
    if (!settings)
        return ExitStatus::Error;
    HeadlessSession session(linesDescriptorOf(commandLine));
    session.setQuiet(commandLine.quiet);
    RunReport report(QStringLiteral("ipnd-testgen replay ") + commandLine.dataFile);
    EventLog &log = session.log();
    RecordSource records(log);
    const bool standardInput = DataFileReader::isStandardInput(commandLine.dataFile);
    // The data file first: a replay that cannot read it leaves the files it would write alone.
    if (!(standardInput ? records.openStandardInput() : records.open(commandLine.dataFile))) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n", commandLine.dataFile.toLocal8Bit().constData());
        return ExitStatus::Error;
    }
    if (!openRunOutputs(commandLine, session, report))
        return ExitStatus::Error;
    RunMetrics metrics;
    if (!metrics.open(commandLine))
        return ExitStatus::Error;
    // The summary names the bytes that the records came from, read once, not what the path
    // holds by the end: a file renamed over meanwhile is another.
    if (commandLine.summaryFile && !standardInput)
        records.hashContent();
    const CommandLine::Shard shard = commandLine.shard.value_or(CommandLine::Shard{});
    records.setShard(shard.index, shard.count);

    const RunOptions options = runOptionsOf(commandLine);
    RecordJobs jobs(records, commandLine.packets, commandLine.asksForReports(), commandLine.giveUpAfterSeconds,
                    qint64(options.restMs) * 1'000'000);
    Run run(session, options, *settings, jobs);
    QObject::connect(&run, &Run::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    metrics.watch(run);
    run.run();
    // Standard input is read no further than the replay went.
    if (LineFeed *feed = records.feed())
        feed->stop();

    std::optional<qint64> recordsNotRead;
    bool recordsNotReadUnknown = false;
    if (!records.reachedEnd() && !session.stopReason() && !records.restIsKnown()) {
        // Standard input that has not ended may bring more at any time, or never: its rest is
        // neither waited for nor counted.
        if (!jobs.gaveUp() && commandLine.packets)
            log.InsertLog(budgetSpent(*commandLine.packets));
        recordsNotReadUnknown = true;
    } else if (!records.reachedEnd() && !session.stopReason()) {
        // The budget is spent, or the receiver took nothing; what the file still holds for this
        // shard is counted, not sent.
        const RecordSource::Rest rest = records.countRest();
        if (jobs.gaveUp()) {
            recordsNotRead = rest.records;
        } else if (rest.lines > 0 || records.hasReadError()) {
            log.InsertLog(budgetSpent(*commandLine.packets));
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
    RunSummary summary = summaryOf(commandLine, run, session, finished);
    summary.recordsNotSent = records.heldCount();
    summary.refusedLines = counts.linesRefused;
    summary.recordsNotFramed = counts.recordsNotFramed;
    summary.linesRead = counts.linesRead;
    summary.recordsNotRead = recordsNotRead;
    // Standard input cannot be read again: its summary names no data file.
    if (const std::optional<DataFileReader::Content> content = records.content())
        summary.dataFile =
            RunSummary::DataFile{QFileInfo(commandLine.dataFile).fileName(), content->size, QString::fromLatin1(content->sha256)};
    if (commandLine.shard)
        summary.shard = RunSummary::Shard{commandLine.shard->index, commandLine.shard->count};
    if (commandLine.quiet && records.hasReadError())
        session.printLine(QStringLiteral("SFIP: Data file read error: ") + records.readError());

    summary.recordsNotReadUnknown = recordsNotReadUnknown;
    std::optional<ExitStatus> found;
    if (records.hasReadError())
        found = ExitStatus::Error;
    else if (jobs.recordsOffered() == 0)
        found = ExitStatus::Failed; // nothing in the file was fit to send
    const Outcome outcome = closeRun(session, report, std::move(summary), found);
    metrics.linger(session);
    return outcome;
}
