// The cost of counting round trips in the histogram: one add() per answered exchange, and once a
// second, for each thread, adding its interval into the total and reading two percentiles.
#include "report/LatencyHistogram.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

int main()
{
    // Loopback round trips, 50 us to 5 ms, spread on a log scale.
    std::mt19937_64 random(1);
    std::lognormal_distribution<double> spread(std::log(300000.0), 0.8);
    std::vector<qint64> values(1 << 20);
    for (qint64 &value : values)
        value = qint64(spread(random));

    LatencyHistogram histogram;
    constexpr int Rounds = 20;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < Rounds; ++round) {
        for (const qint64 value : values)
            histogram.add(value);
    }
    const double add = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
        / (double(Rounds) * double(values.size()));

    LatencyHistogram total;
    constexpr int Seconds = 2000;
    qint64 sink = 0;
    start = std::chrono::steady_clock::now();
    for (int second = 0; second < Seconds; ++second) {
        LatencyHistogram interval = histogram; // what a thread hands over
        sink += interval.percentile(50) + interval.percentile(99);
        total.add(interval);
    }
    const double perSecond =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / Seconds;

    std::printf("LatencyHistogram::add: %.1f ns an exchange\n", add);
    std::printf("once a second, a thread's interval copied, added and two percentiles read: %.1f us (%lld)\n", perSecond,
                static_cast<long long>(sink % 10));
    return 0;
}
