/*
 * Sends one named test frame as many times as the command line asks and reports the result.
 * LoadRun pulls the jobs from a callback until the count is reached, and its sendAnswered signal
 * sorts them into sent and not sent. A frame that could not be written is counted and not offered
 * again. The exit status is 0 only if every exchange was answered and matched.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadRun.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "testframes/TestFrames.h"

int runLoadSend(const CommandLine &commandLine)
{
    HeadlessSession session(commandLine);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    LoadRun load(session, commandLine);
    QObject::connect(&load, &LoadRun::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    const QString frame = TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard());
    qint64 sent = 0;
    qint64 notSent = 0;
    quint64 offered = 0;
    QObject::connect(&load, &LoadRun::sendAnswered, [&](quint64, bool written) { ++(written ? sent : notSent); });
    load.run([&]() -> std::optional<LoadRun::Job> {
        // A count of 0 ends the run without a job.
        if (offered == quint64(commandLine.count))
            return std::nullopt;
        ++offered;
        // Job numbers start at 0 and names at 1, so job 0 of a count of 3 carries the number 1 in
        // its name.
        return LoadRun::Job{offered - 1, frame, QStringLiteral("%1 %2").arg(commandLine.frameName).arg(offered)};
    });

    for (const QString &line : load.reportLines())
        session.printLine(line);
    const int reportStatus = finishRunOutputs(session, report);
    session.printSummary(sent, load.replies(), load.answered(), notSent, 0, QString());
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    if (reportStatus != 0)
        return reportStatus;
    return notSent == 0 && load.notAnswered() == 0 && report.mismatches() == 0 ? 0 : 1;
}
