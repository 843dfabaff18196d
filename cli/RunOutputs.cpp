#include "cli/RunOutputs.h"

#include "cli/CommandLine.h"
#include "cli/RunSettings.h"
#include "core/FileIdentity.h"
#include "replay/DataFileReader.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/HeadlessSession.h"
#include "run/Run.h"

#include <QElapsedTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int StoppedWaitMs = 1000;

bool refuse(const QString &problem)
{
    std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
    return false;
}

// Two outputs in one file garble each other, and an output in the data file destroys it: such a
// line is refused before any file is opened.
QString sharedFileProblem(const CommandLine &commandLine)
{
    struct Named
    {
        QString option;
        QString path;
    };
    std::vector<Named> outputs;
    std::optional<QString> standardOutput;
    for (const auto &[option, path] : {std::pair{QStringLiteral("--junit"), commandLine.junitFile},
                                       std::pair{QStringLiteral("--results"), commandLine.resultsFile},
                                       std::pair{QStringLiteral("--log-file"), commandLine.logFile},
                                       std::pair{QStringLiteral("--summary"), commandLine.summaryFile},
                                       std::pair{QStringLiteral("--plot"), commandLine.plotFile}}) {
        if (!path)
            continue;
        if (!RunReport::isStandardOutput(*path)) {
            outputs.push_back({option, *path});
            continue;
        }
        // Standard output holds one document or stream for another program; the picture and the
        // log are for files.
        if (option == QLatin1String("--log-file") || option == QLatin1String("--plot"))
            return QStringLiteral("%1: '-' (standard output) is only for --summary, --results and --junit").arg(option);
        if (standardOutput)
            return QStringLiteral("%1 and %2 both name standard output ('-'): one of them at most may")
                .arg(*standardOutput, option);
        standardOutput = option;
    }
    std::optional<FileIdentity> dataFile;
    if (commandLine.command == CommandLine::Command::Replay)
        // Standard input is the data file that "-" names.
        dataFile = DataFileReader::isStandardInput(commandLine.dataFile) ? FileIdentity::ofDescriptor(STDIN_FILENO)
                                                                         : FileIdentity::of(commandLine.dataFile);
    for (const QString &summary : commandLine.summaries) {
        for (const Named &output : outputs) {
            if (FileIdentity::of(output.path).sameAs(FileIdentity::of(summary)))
                return QStringLiteral("%1: '%2' is a summary being merged").arg(output.option, output.path);
        }
    }
    const FileIdentity standardOutputFile = FileIdentity::ofDescriptor(STDOUT_FILENO);
    const FileIdentity standardError = FileIdentity::ofDescriptor(STDERR_FILENO);
    for (size_t index = 0; index < outputs.size(); ++index) {
        const FileIdentity output = FileIdentity::of(outputs[index].path);
        if (dataFile && output.sameAs(*dataFile))
            return QStringLiteral("%1: '%2' is the data file").arg(outputs[index].option, outputs[index].path);
        if (output.sameAs(standardOutputFile))
            return QStringLiteral("%1: '%2' is standard output").arg(outputs[index].option, outputs[index].path);
        if (output.sameAs(standardError))
            return QStringLiteral("%1: '%2' is standard error").arg(outputs[index].option, outputs[index].path);
        for (size_t other = 0; other < index; ++other) {
            if (output.sameAs(FileIdentity::of(outputs[other].path)))
                return QStringLiteral("%1 and %2 name one file: '%3'")
                    .arg(outputs[other].option, outputs[index].option, outputs[index].path);
        }
    }
    return {};
}

} // namespace

std::optional<QString> standardOutputReport(const CommandLine &commandLine)
{
    for (const auto &[option, path] : {std::pair{QStringLiteral("--summary"), commandLine.summaryFile},
                                       std::pair{QStringLiteral("--results"), commandLine.resultsFile},
                                       std::pair{QStringLiteral("--junit"), commandLine.junitFile}}) {
        if (path && RunReport::isStandardOutput(*path))
            return option;
    }
    return std::nullopt;
}

int linesDescriptorOf(const CommandLine &commandLine)
{
    return standardOutputReport(commandLine) ? STDERR_FILENO : STDOUT_FILENO;
}

bool openRunOutputs(const CommandLine &commandLine, HeadlessSession &session, RunReport &report)
{
    if (const QString problem = sharedFileProblem(commandLine); !problem.isEmpty())
        return refuse(problem);
    if (const QString problem =
            report.open(commandLine.junitFile, commandLine.resultsFile, commandLine.summaryFile, commandLine.plotFile);
        !problem.isEmpty())
        return refuse(problem);
    OutputChannel *standardOutput = report.standardOutputChannel();
    if (standardOutput)
        session.watchStandardOutput(*standardOutput, standardOutputReport(commandLine).value_or(QString()) + u':');
    if (OutputChannel *results = report.resultsChannel(); results && results != standardOutput)
        session.watchOutput(*results, QStringLiteral("--results:"));
    if (commandLine.logFile) {
        if (const QString problem = session.openLogFile(*commandLine.logFile); !problem.isEmpty())
            return refuse(QStringLiteral("--log-file: ") + problem);
    }
    report.begin();
    return true;
}

bool finishRunOutputs(HeadlessSession &session, RunReport &report, const RunSummary &summary, int decidedStatus)
{
    // A run that is being stopped, or is stopped while it waits here, waits a second in all for
    // readers that take nothing.
    QElapsedTimer sinceStop;
    const OutputChannel::WaitLeft waitLeft = [&session, &sinceStop]() -> int {
        if (!session.stopReason())
            return -1;
        if (!sinceStop.isValid())
            sinceStop.start();
        return int(qMax<qint64>(0, StoppedWaitMs - sinceStop.elapsed()));
    };
    session.finishLogFile(waitLeft);
    // Said as the run's other output failures are, once for the run.
    // The summary keeps the status the process exits with: a report or the log file that could
    // not be written, or a stop while they were, changes the one decided before.
    const RunReport::ExitStatusNow exitStatusNow = [&session, decidedStatus](bool othersWritten) {
        if (const std::optional<StopReason> stopped = session.stopReason())
            return Outcome(*stopped).exitStatus();
        return othersWritten ? decidedStatus : Outcome(ExitStatus::Error).exitStatus();
    };
    if (const QString problem = report.finish(waitLeft, &summary, exitStatusNow); !problem.isEmpty()) {
        session.outputFailed(problem);
        return false;
    }
    return true;
}

RunSummary summaryOf(const CommandLine &commandLine, const Run &run, const HeadlessSession &session, const QString &finished)
{
    RunSummary summary;
    summary.command = commandLine.command == CommandLine::Command::Replay ? QStringLiteral("replay") : QStringLiteral("send");
    summary.runId = RunSummary::newRunId();
    summary.commandLine = commandLine.arguments;
    summary.started = run.startedAt();
    summary.startLateSeconds = run.startLateSeconds();
    summary.elapsedSeconds = run.elapsedSeconds();
    summary.counts = run.counts();
    summary.framesStarted = run.framesStarted();
    summary.startsSpanSeconds = run.startsSpanSeconds();
    summary.setup = runSetupOf(commandLine);
    summary.setup->threads = run.threads();
    summary.rateAsked = run.rateAsked();
    summary.rateHeld = run.rateHeld();
    summary.seconds = run.seconds();
    summary.thresholds = commandLine.thresholds;
    if (const std::optional<StopReason> stopped = session.stopReason())
        summary.runEnded = stopped->kind() == StopReason::Kind::Signal ? QStringLiteral("stopped")
                                                                       : QStringLiteral("output failed");
    else if (run.reachedDeadline())
        summary.runEnded = QStringLiteral("duration");
    else
        summary.runEnded = finished;
    return summary;
}

Outcome closeRun(HeadlessSession &session, RunReport &report, RunSummary summary, std::optional<ExitStatus> found)
{
    // Decided before the reports are written, so that the summary keeps the status the process
    // exits with.
    const Outcome decided = [&]() -> Outcome {
        if (const std::optional<StopReason> stopped = session.stopReason())
            return *stopped;
        if (found)
            return *found;
        return summary.failed() ? ExitStatus::Failed : ExitStatus::Passed;
    }();
    summary.exitStatus = decided.exitStatus();
    const QStringList lines = summary.closingLines();
    for (qsizetype index = 0; index + 1 < lines.size(); ++index)
        session.printLine(lines.at(index));
    const bool reportsWritten = finishRunOutputs(session, report, summary, summary.exitStatus.value_or(0));
    const QStringList last = QStringList{lines.constLast()} + summary.verdictLines();
    for (qsizetype index = 0; index + 1 < last.size(); ++index)
        session.printLine(last.at(index));
    session.printSummary(last.constLast());
    // A stop while the reports were written, or one that could not be, comes after the summary.
    if (const std::optional<StopReason> stopped = session.stopReason())
        return *stopped;
    if (!reportsWritten)
        return ExitStatus::Error;
    return decided;
}
