#pragma once

#include <QtGlobal>

#include <optional>

// When a run's next frame may start, as a function of the plan, the frames started so far and
// the time since the first start, so that its rules are tested without a clock. RunJobs reads the
// clock once per take and asks this under its lock.
namespace Pacing {

// Planned starts past a century are as good as never; they stay in range.
constexpr double LatestOffset = 3.2e18;

struct Plan
{
    std::optional<double> rate; // frames started per second over all links; none for as fast as the links go
    qint64 durationNs = -1; // no frame starts once this long has passed since the first; -1: no deadline
};

struct Step
{
    enum class Action {
        StartNow, // ask the source for the next job: its planned start is atNs
        WaitUntil, // look again at atNs
        StopAtDeadline, // the run's time is up
        StopNoMore, // the source has no job left, whether or not the time is up
    };
    Action action = Action::StopNoMore;
    qint64 atNs = 0; // from the first start
};

// startedSoFar: the frames started before this one; elapsedNs: the time since the first start;
// sourceSpent: no job can come any more.
Step pace(const Plan &plan, qint64 startedSoFar, qint64 elapsedNs, bool sourceSpent);

} // namespace Pacing
