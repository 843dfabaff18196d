#pragma once

#include "cli/Outcome.h"

#include <QString>

#include <optional>

class HeadlessSession;
class Run;
class RunReport;
struct CommandLine;
struct RunSummary;

// The option of --summary, --results and --junit whose FILE is "-", standard output, if one is;
// openRunOutputs() refuses a line with two.
std::optional<QString> standardOutputReport(const CommandLine &commandLine);
// Where the run's lines go: standard error when a report takes standard output, so that standard
// output holds the report alone.
int linesDescriptorOf(const CommandLine &commandLine);

// Opens the files that the line asks a run to write (--junit, --results, --summary, --plot,
// --log-file) before any frame goes out; false after saying which file cannot be written.
bool openRunOutputs(const CommandLine &commandLine, HeadlessSession &session, RunReport &report);

// What the run did, for its closing lines and its summary file; the command adds its own. The
// run ended as finished says unless it was stopped or its time was up.
RunSummary summaryOf(const CommandLine &commandLine, const Run &run, const HeadlessSession &session, const QString &finished);

// Writes what is written when the run is over; false when a report cannot be written.
// The summary, written last, keeps decidedStatus unless a report could not be written or the run
// was stopped meanwhile.
bool finishRunOutputs(HeadlessSession &session, RunReport &report, const RunSummary &summary, int decidedStatus);

// Decides what the run came to, prints the closing lines and the verdicts, writes what is written
// when the run is over, the summary with its exit status, and returns the outcome: stopped; an
// error for a report that could not be written or for what the command found (a data file not
// read to its end); failed for what the command found (nothing offered, a merge that lacks a
// shard) or as the summary judges its counts, its rate and its thresholds; else passed.
Outcome closeRun(HeadlessSession &session, RunReport &report, RunSummary summary, std::optional<ExitStatus> found = std::nullopt);
