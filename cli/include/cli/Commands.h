#pragma once

#include "cli/Outcome.h"

struct CommandLine;

// The commands that run without a window; each returns what it came to, which main() makes into
// the exit status.
Outcome runSend(const CommandLine &commandLine);
Outcome runReplay(const CommandLine &commandLine);
Outcome runCheck(const CommandLine &commandLine);
Outcome runMerge(const CommandLine &commandLine);
