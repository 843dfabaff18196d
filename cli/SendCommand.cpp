#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/RunOutputs.h"
#include "cli/RunSettings.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/FrameJobs.h"
#include "run/HeadlessSession.h"
#include "run/Run.h"
#include "testframes/TestFrames.h"

Outcome runSend(const CommandLine &commandLine)
{
    const std::optional<LinkSettings> settings = linkSettingsForRun(commandLine);
    if (!settings)
        return ExitStatus::Error;
    HeadlessSession session(linesDescriptorOf(commandLine));
    session.setQuiet(commandLine.quiet);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (!openRunOutputs(commandLine, session, report))
        return ExitStatus::Error;
    // The command line takes only the tables' names, so the lookup always finds its frame.
    // A run for a time alone has no count of its own.
    const std::optional<quint64> count =
        commandLine.durationSeconds && !commandLine.countGiven ? std::nullopt : std::optional<quint64>(commandLine.count);
    FrameJobs jobs(TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard()), count,
                   commandLine.asksForReports() ? commandLine.frameName : QString());
    Run run(session, runOptionsOf(commandLine), *settings, jobs);
    QObject::connect(&run, &Run::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    run.run();

    return closeRun(session, report, summaryOf(commandLine, run, session, QStringLiteral("count")));
}
