#pragma once

struct CommandLine;

// The commands that run without a window; each returns the exit status.
int runSend(const CommandLine &commandLine);
int runReplay(const CommandLine &commandLine);
int runCheck(const CommandLine &commandLine);
int runMerge(const CommandLine &commandLine);
