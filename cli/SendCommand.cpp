#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/RunMetrics.h"
#include "cli/RunOutputs.h"
#include "cli/RunSettings.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/FrameJobs.h"
#include "run/HeadlessSession.h"
#include "run/Run.h"
#include "testframes/TestFrames.h"

#include <utility>

Outcome runSend(const CommandLine &commandLine)
{
    if (!descriptorsForRun(commandLine))
        return ExitStatus::Error;
    const std::optional<LinkSettings> settings = linkSettingsForRun(commandLine);
    if (!settings)
        return ExitStatus::Error;
    HeadlessSession session(linesDescriptorOf(commandLine));
    session.setQuiet(commandLine.quiet);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (!openRunOutputs(commandLine, session, report))
        return ExitStatus::Error;
    RunMetrics metrics;
    if (!metrics.open(commandLine))
        return ExitStatus::Error;
    // The command line takes only the tables' names, so the lookup always finds its frame.
    // A run for a time alone has no count of its own.
    const std::optional<quint64> count =
        commandLine.durationSeconds && !commandLine.countGiven ? std::nullopt : std::optional<quint64>(commandLine.count);
    const CommandLine::Shard shard = commandLine.shard.value_or(CommandLine::Shard{});
    const FrameJobs::Shard runner{shard.index, shard.count};
    FrameJobs jobs(TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard()), count,
                   commandLine.asksForReports() ? commandLine.frameName : QString(), runner);
    Run run(session, runOptionsOf(commandLine), *settings, jobs);
    QObject::connect(&run, &Run::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    metrics.watch(run);
    run.run();

    RunSummary summary = summaryOf(commandLine, run, session, QStringLiteral("count"));
    // A runner's share of 0 sends nothing and, as a run whose every frame was answered, passes.
    if (commandLine.shard) {
        summary.shard = RunSummary::Shard{shard.index, shard.count};
        if (count) {
            summary.shard->countAsked = qint64(FrameJobs::share(*count, runner));
            summary.shard->wholeCount = qint64(*count);
        }
        summary.shard->wholeRate = commandLine.rate;
    }
    const Outcome outcome = closeRun(session, report, std::move(summary));
    metrics.linger(session);
    return outcome;
}
