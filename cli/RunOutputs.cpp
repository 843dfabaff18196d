#include "cli/RunOutputs.h"

#include "cli/CommandLine.h"
#include "cli/HeadlessSession.h"
#include "cli/RunReport.h"

#include <cstdio>

namespace {

int refuse(const QString &problem)
{
    std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
    return 2;
}

} // namespace

int openRunOutputs(const CommandLine &commandLine, HeadlessSession &session, RunReport &report)
{
    if (const QString problem = report.open(commandLine.junitFile, commandLine.resultsFile); !problem.isEmpty())
        return refuse(problem);
    if (commandLine.logFile) {
        if (const QString problem = session.openLogFile(*commandLine.logFile); !problem.isEmpty())
            return refuse(QStringLiteral("--log-file: ") + problem);
    }
    return 0;
}

int finishRunOutputs(HeadlessSession &session, RunReport &report)
{
    session.setMismatches(report.mismatches());
    if (const QString problem = report.finish(); !problem.isEmpty())
        return refuse(problem);
    return 0;
}
