#include "report/ClosingLines.h"

#include "report/LatencyHistogram.h"

#include <QLocale>

#include <algorithm>

namespace {

// A rate as it was asked, in decimals, never as an exponent: "1000000", "0.5"; a share of one,
// such as a third of 50, to three decimals: "16.667".
QString rateText(double rate)
{
    QString shortest = QString::number(rate, 'f', QLocale::FloatingPointShortest);
    const qsizetype point = shortest.indexOf(u'.');
    if (point < 0 || shortest.size() - point - 1 <= 3)
        return shortest;
    return QString::number(rate, 'f', 3);
}

// The rate held as the rate line writes it: never above the one asked.
QString heldRateText(double asked, double held)
{
    const double rate = std::min(held, asked);
    return QString::number(rate, 'f', rate >= 100 ? 0 : 1);
}

} // namespace

QString millisecondsText(qint64 nanoseconds)
{
    const double milliseconds = double(nanoseconds) / 1e6;
    return QString::number(milliseconds, 'f', milliseconds < 1 ? 3 : 1);
}

QString roundTripLine(const LatencyHistogram &roundTrips)
{
    if (roundTrips.isEmpty())
        return {};
    // A merge of summaries that kept no sum has no exact mean, and shows none.
    const qint64 mean = roundTrips.mean();
    const QString meanText = mean < 0 ? QString() : QStringLiteral(" mean %1 ms,").arg(millisecondsText(mean));
    return QStringLiteral("Round trip: min %1 ms,%2 p50 %3 ms, p90 %4 ms, p95 %5 ms, p99 %6 ms, p99.9 %7 ms, max %8 ms")
        .arg(millisecondsText(roundTrips.min()), meanText, millisecondsText(roundTrips.percentile(50)),
             millisecondsText(roundTrips.percentile(90)), millisecondsText(roundTrips.percentile(95)),
             millisecondsText(roundTrips.percentile(99)), millisecondsText(roundTrips.percentile(99.9)),
             millisecondsText(roundTrips.max()));
}

std::optional<double> heldRate(qint64 started, qint64 spanNanoseconds)
{
    if (started < 2 || spanNanoseconds <= 0)
        return std::nullopt;
    return double(started - 1) * 1e9 / double(spanNanoseconds);
}

QString rateLine(double asked, std::optional<double> held)
{
    const QString heldText = held ? heldRateText(asked, *held) : rateText(asked);
    return QStringLiteral("Rate: %1/s asked, %2/s held").arg(rateText(asked), heldText);
}

QString rateNotHeldLine(double asked, double held)
{
    return QStringLiteral("Rate not held: %1/s of %2/s asked").arg(heldRateText(asked, held), rateText(asked));
}

QString rateLine(double asked, qint64 started, qint64 spanNanoseconds)
{
    return rateLine(asked, heldRate(started, spanNanoseconds));
}
