#include "run/Pacing.h"

#include <algorithm>
#include <cmath>

Pacing::Step Pacing::pace(const Plan &plan, qint64 startedSoFar, qint64 elapsedNs, bool sourceSpent)
{
    // Nothing to wait for when no job can come: a paced run ends with its last frame, and a count
    // that comes before the deadline ends the run without it.
    if (sourceSpent)
        return {Step::Action::StopNoMore, 0};
    // Each start is planned from the first, not from the one before it, so that a late start is
    // not carried into the next ones.
    const qint64 planned = plan.rate ? qint64(std::min(LatestOffset, std::round(double(startedSoFar) * 1e9 / *plan.rate)))
                                     : elapsedNs;
    // No frame starts at the deadline or after it, whenever it was planned for: a rate that is
    // not held does not stretch the run. A paced run waits for the deadline itself, so that a
    // run for a time takes that time.
    if (plan.durationNs >= 0 && std::max(planned, elapsedNs) >= plan.durationNs) {
        if (elapsedNs < plan.durationNs)
            return {Step::Action::WaitUntil, plan.durationNs};
        return {Step::Action::StopAtDeadline, 0};
    }
    if (planned > elapsedNs)
        return {Step::Action::WaitUntil, planned};
    return {Step::Action::StartNow, planned};
}
