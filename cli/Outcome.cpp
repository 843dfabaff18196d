#include "cli/Outcome.h"

#include <QtGlobal>

#include <csignal>

Outcome::Outcome(ExitStatus status)
    : m_status(status)
{
    Q_ASSERT(status != ExitStatus::Stopped);
}

Outcome::Outcome(const StopReason &reason)
    : m_status(ExitStatus::Stopped)
    , m_stopReason(reason)
{
}

int Outcome::exitStatus() const
{
    switch (m_status) {
    case ExitStatus::Passed: return 0;
    case ExitStatus::Failed: return 1;
    case ExitStatus::Error: break;
    case ExitStatus::Stopped:
        switch (m_stopReason->kind()) {
        // As a shell gives a process that the signal ended, though this one ended after its
        // summary.
        case StopReason::Kind::Signal: return 128 + m_stopReason->signalNumber();
        // As a process that SIGPIPE ended, which a pipeline expects of a writer whose reader left.
        case StopReason::Kind::OutputClosed: return 128 + SIGPIPE;
        // An error, as an output that could not be opened is.
        case StopReason::Kind::OutputFailed: break;
        }
        break;
    }
    return 2;
}
