#pragma once

struct CommandLine;

// The commands that run without a window; each returns the exit status.
int runSend(const CommandLine &commandLine);
int runReplay(const CommandLine &commandLine);
int runCheck(const CommandLine &commandLine);

// send and replay over K links on worker threads, at a rate if asked; replay by shard.
int runLoadSend(const CommandLine &commandLine);
int runLoadReplay(const CommandLine &commandLine);
