#pragma once

#include "report/RunSummary.h"
#include "run/LinkSettings.h"
#include "run/RunOptions.h"

#include <QString>

#include <optional>

struct CommandLine;

// The one place where a parsed command line becomes what a run is given.

// Where and how the links reach the receiver, or none with the reason in problem.
std::optional<LinkSettings> linkSettingsOf(const CommandLine &commandLine, QString &problem);
// The same for a run, once the receiver's address is found to be one that can be used: the
// reason goes to standard error, as does the warning that --tls-insecure checks nothing.
std::optional<LinkSettings> linkSettingsForRun(const CommandLine &commandLine);
// Room for the run's connections: the soft limit of descriptors raised to the hard one, and false
// for a --connections that the limit cannot meet, the reason on standard error.
bool descriptorsForRun(const CommandLine &commandLine);
// How the run goes: load, pacing, the reply that must match and what it prints.
RunOptions runOptionsOf(const CommandLine &commandLine);
// What makes the run alike to others, for its summary: its frame, TLS, reply pattern, rate and
// receiver as the line gave them.
RunSummary::Setup runSetupOf(const CommandLine &commandLine);
