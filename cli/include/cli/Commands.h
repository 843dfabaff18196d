#pragma once

struct CommandLine;

// The commands that run without a window; each returns the exit status.
int runSend(const CommandLine &commandLine);
int runReplay(const CommandLine &commandLine);
int runCheck(const CommandLine &commandLine);

// replay over K links, at a rate if asked, or by shard.
int runLoadReplay(const CommandLine &commandLine);
