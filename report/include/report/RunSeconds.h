#pragma once

#include <QtGlobal>

#include <vector>

// What one second of a run did, for the progress line, the plot and the summary: the exchanges
// that ended in it, how many of them failed, and the round trips of those answered.
struct RunSecond
{
    qint64 exchanges = 0;
    qint64 failures = 0;
    qint64 p50Ns = -1; // -1 when no exchange of the second was answered
    qint64 p99Ns = -1;
};

using RunSeconds = std::vector<RunSecond>; // from the run's start, one a second
