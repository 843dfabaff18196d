/*
 * Turns nanosecond measurements into the two summary lines of a run: the round-trip spread and the
 * asked against the held rate. The functions keep no state; the round-trip line sorts its own copy
 * of the samples before reading percentiles from it.
 */
#include "cli/RoundTrips.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

qint64 percentile(const std::vector<qint64> &sorted, double percent)
{
    // Nearest rank, counted from 1: for 10 samples p99 gives ceil(9.9) = 10, so index 9. The clamp
    // needs at least one sample, which roundTripLine ensures by returning early on an empty list.
    const auto rank = qint64(std::ceil(percent / 100 * double(sorted.size())));
    return sorted.at(size_t(std::clamp<qint64>(rank, 1, qint64(sorted.size())) - 1));
}

// A rate as it was asked, in decimals, never as an exponent: "1000000", "0.5".
QString rateText(double rate)
{
    return QString::number(rate, 'f', QLocale::FloatingPointShortest);
}

} // namespace

QString millisecondsText(qint64 nanoseconds)
{
    const double milliseconds = double(nanoseconds) / 1e6;
    return QString::number(milliseconds, 'f', milliseconds < 1 ? 3 : 1);
}

QString roundTripLine(std::vector<qint64> nanoseconds)
{
    if (nanoseconds.empty())
        return {};
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return QStringLiteral("Round trip: min %1 ms, p50 %2 ms, p90 %3 ms, p99 %4 ms, max %5 ms")
        .arg(millisecondsText(nanoseconds.front()), millisecondsText(percentile(nanoseconds, 50)),
             millisecondsText(percentile(nanoseconds, 90)), millisecondsText(percentile(nanoseconds, 99)),
             millisecondsText(nanoseconds.back()));
}

QString rateLine(double asked, qint64 started, qint64 spanNanoseconds)
{
    QString held;
    // One start alone spans no time: it is on time by definition.
    if (started < 2 || spanNanoseconds <= 0) {
        held = rateText(asked);
    } else {
        // Starts bound one interval fewer than their count: 11 starts over one second held 10/s.
        const double rate = double(started - 1) * 1e9 / double(spanNanoseconds);
        held = QString::number(std::min(rate, asked), 'f', rate >= 100 ? 0 : 1);
    }
    return QStringLiteral("Rate: %1/s asked, %2/s held").arg(rateText(asked), held);
}
