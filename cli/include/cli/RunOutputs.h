#pragma once

class HeadlessSession;
class RunReport;
struct CommandLine;

// Opens the files that the line asks a run to write (--junit, --results, --log-file) before any
// frame goes out: 0, or the exit status 2 after saying which file cannot be written.
int openRunOutputs(const CommandLine &commandLine, HeadlessSession &session, RunReport &report);

// Writes what is written when the run is over and hands the summary its count of replies that
// did not match; the exit status 2 when the JUnit report cannot be written, else 0.
int finishRunOutputs(HeadlessSession &session, RunReport &report);
