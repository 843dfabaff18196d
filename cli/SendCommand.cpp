#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadRun.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "testframes/TestFrames.h"

int runSend(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    HeadlessSession session(commandLine);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    // The command line takes only the tables' names, so the lookup always finds its frame.
    const QString frame = TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard());
    quint64 offered = 0;
    // Only the reports name the frames.
    const bool named = commandLine.asksForReports();
    LoadRun load(session, commandLine, [&]() -> std::optional<LoadJobs::Job> {
        if (offered == quint64(commandLine.count))
            return std::nullopt;
        ++offered;
        return LoadJobs::Job{offered - 1, frame,
                             named ? QStringLiteral("%1 %2").arg(commandLine.frameName).arg(offered) : QString()};
    });
    QObject::connect(&load, &LoadRun::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    load.run();

    if (commandLine.asksForLoad()) {
        for (const QString &line : load.reportLines())
            session.printLine(line);
    }
    const int reportStatus = finishRunOutputs(session, report);
    session.printSummary(load.sent(), load.replies(), load.answered(), load.notSent(), 0, QString());
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    if (reportStatus != 0)
        return reportStatus;
    return load.notSent() == 0 && load.notAnswered() == 0 && report.mismatches() == 0 ? 0 : 1;
}
