#pragma once

#include <QString>

#include <vector>

// The summary's round-trip line from every sample, in nanoseconds: nearest-rank percentiles.
QString roundTripLine(std::vector<qint64> nanoseconds);
// The summary's rate line: frames started over the time from the first intended start to the
// last actual one.
QString rateLine(double asked, qint64 started, qint64 spanNanoseconds);
// Milliseconds with three decimals below one, one decimal above.
QString millisecondsText(qint64 nanoseconds);
