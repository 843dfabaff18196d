#pragma once

#include <QString>

#include <optional>

class LatencyHistogram;

// The summary's round-trip line: min, the exact mean, nearest-rank percentiles and max; empty
// without a round trip.
QString roundTripLine(const LatencyHistogram &roundTrips);
// Frames started a second, over the time from the first intended start to the last actual one;
// none when fewer than two started, as one start alone spans no time.
std::optional<double> heldRate(qint64 started, qint64 spanNanoseconds);
// The summary's rate line: the rate held never shows above the one asked, and a run without a
// rate held is on time by definition.
QString rateLine(double asked, std::optional<double> held);
QString rateLine(double asked, qint64 started, qint64 spanNanoseconds);
// The verdict on a run that held less of its rate than it should: the figures as the rate line
// writes them.
QString rateNotHeldLine(double asked, double held);
// Milliseconds with three decimals below one, one decimal above.
QString millisecondsText(qint64 nanoseconds);
