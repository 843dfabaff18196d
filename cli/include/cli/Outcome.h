#pragma once

#include "core/StopReason.h"

#include <optional>

// What a command of ipnd-testgen came to, as --help lists it.
enum class ExitStatus {
    // Every frame offered was sent and answered (check: every line went into a record that
    // would be sent; merge: the runs merged did so).
    Passed,
    // Some were not, a reply did not pass, or none was offered: nothing was fit to send.
    Failed,
    // Bad usage, an unusable address, port or file, a data file that could not be read to its
    // end, or an output that could not be written.
    Error,
    // The run was stopped before its work was done, for a reason that the outcome keeps.
    Stopped,
};

// A command's outcome, which the program's main() makes into its exit status: the status, and
// for a run that was stopped, why.
class Outcome
{
public:
    // Passed, Failed or Error.
    Outcome(ExitStatus status);
    Outcome(const StopReason &reason);

    ExitStatus status() const { return m_status; }
    std::optional<StopReason> stopReason() const { return m_stopReason; }

    // The process's exit status: the one place where ipnd-testgen's numbers are made.
    int exitStatus() const;

private:
    ExitStatus m_status;
    std::optional<StopReason> m_stopReason;
};
