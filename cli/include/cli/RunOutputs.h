#pragma once

#include <QString>

class HeadlessSession;
class Run;
class RunReport;
struct CommandLine;
struct RunSummary;

// Opens the files that the line asks a run to write (--junit, --results, --summary, --plot,
// --log-file) before any frame goes out: 0, or the exit status 2 after saying which file cannot
// be written.
int openRunOutputs(const CommandLine &commandLine, HeadlessSession &session, RunReport &report);

// What the run did, for its closing lines and its summary file; the command adds its own. The
// run ended as finished says unless it was stopped or its time was up.
RunSummary summaryOf(const CommandLine &commandLine, const Run &run, const HeadlessSession &session, const QString &finished);

// Writes what is written when the run is over; the exit status 2 when a report cannot be
// written, else 0.
int finishRunOutputs(HeadlessSession &session, RunReport &report, const RunSummary &summary);

// Prints the closing lines, writes what is written when the run is over and says the exit
// status: that of a stop, of a report that could not be written, or 1 for a failed exchange.
int closeRun(HeadlessSession &session, RunReport &report, const RunSummary &summary);
