// The summary lines of a load run: round trips counted in a bounded histogram, percentiles by
// nearest rank within the histogram's resolution, and the rate held.
#include "report/ClosingLines.h"
#include "report/LatencyHistogram.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

LatencyHistogram histogramOf(const QList<qint64> &nanoseconds)
{
    LatencyHistogram histogram;
    for (const qint64 value : nanoseconds)
        histogram.add(value);
    return histogram;
}

qint64 exactPercentile(std::vector<qint64> sorted, double percent)
{
    std::sort(sorted.begin(), sorted.end());
    // In tenths of a percent, in whole numbers: 99.9 / 100 in doubles is a hair above 0.999.
    const qint64 rank = (qint64(std::llround(percent * 10)) * qint64(sorted.size()) + 999) / 1000;
    return sorted.at(size_t(std::clamp<qint64>(rank, 1, qint64(sorted.size())) - 1));
}

} // namespace

class tst_ClosingLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data()
    {
        QTest::addColumn<QList<qint64>>("nanoseconds");
        QTest::addColumn<QString>("line");
        QList<qint64> hundred;
        for (qint64 i = 100; i >= 1; --i)
            hundred.append(i * 1000000);
        QTest::newRow("one sample")
            << QList<qint64>{1000000}
            << "Round trip: min 1.0 ms, mean 1.0 ms, p50 1.0 ms, p90 1.0 ms, p95 1.0 ms, p99 1.0 ms, p99.9 1.0 ms, max 1.0 ms";
        // The percentiles between the ends are their buckets' middles, within 1/256.
        QTest::newRow("1 to 100 ms, given in reverse")
            << hundred
            << "Round trip: min 1.0 ms, mean 50.5 ms, p50 50.0 ms, p90 89.9 ms, p95 95.0 ms, p99 99.1 ms, p99.9 100.0 ms, "
               "max 100.0 ms";
        QTest::newRow("below a millisecond")
            << QList<qint64>{999000, 213000, 500000}
            << "Round trip: min 0.213 ms, mean 0.571 ms, p50 0.501 ms, p90 0.999 ms, p95 0.999 ms, p99 0.999 ms, p99.9 0.999 "
               "ms, max 0.999 ms";
        // The 999th of 1,000 is p99.9, however 99.9 / 100 rounds in doubles.
        QList<qint64> thousand(999, 1000000);
        thousand.append(100000000);
        QTest::newRow("a thousand, one far out")
            << thousand
            << "Round trip: min 1.0 ms, mean 1.1 ms, p50 1.0 ms, p90 1.0 ms, p95 1.0 ms, p99 1.0 ms, p99.9 1.0 ms, max "
               "100.0 ms";
        QTest::newRow("none") << QList<qint64>{} << "";
    }

    void line()
    {
        QFETCH(QList<qint64>, nanoseconds);
        QFETCH(QString, line);
        QCOMPARE(roundTripLine(histogramOf(nanoseconds)), line);
    }

    // Every percentile lies within 1% of the exact one, over the whole range and past its ends;
    // min and max are exact; histograms added up are the histogram of all the samples.
    void resolution_data()
    {
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        QTest::newRow("loopback, 20 us to 2 ms") << qint64(20000) << qint64(2000000);
        QTest::newRow("the first power, 1 to 2 us") << qint64(1000) << qint64(2000);
        QTest::newRow("seconds, 1 ms to 60 s") << qint64(1000000) << qint64(60000000000);
        QTest::newRow("a day and more, into the last bucket") << qint64(80000000000000) << qint64(200000000000000);
    }

    void resolution()
    {
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        std::mt19937_64 random(qHash(QTest::currentDataTag()));
        // Spread evenly on a log scale, so that every power between the ends has samples.
        std::uniform_real_distribution<double> exponent(std::log(double(low)), std::log(double(high)));
        std::vector<qint64> samples;
        LatencyHistogram halves[2];
        for (int i = 0; i < 20000; ++i) {
            samples.push_back(qint64(std::exp(exponent(random))));
            halves[i % 2].add(samples.back());
        }
        LatencyHistogram whole = halves[0];
        whole.add(halves[1]);
        QCOMPARE(whole.count(), qint64(samples.size()));
        QCOMPARE(whole.min(), *std::min_element(samples.begin(), samples.end()));
        QCOMPARE(whole.max(), *std::max_element(samples.begin(), samples.end()));
        const qint64 highest = LatencyHistogram::LowestNs << LatencyHistogram::Powers;
        for (const double percent : {1.0, 10.0, 50.0, 90.0, 99.0, 99.9}) {
            const double exact = double(exactPercentile(samples, percent));
            const double counted = double(whole.percentile(percent));
            // Past the last bucket only the end bucket and the exact max are known.
            if (exact >= double(highest))
                QVERIFY(counted >= LatencyHistogram::bucketLow(LatencyHistogram::BucketCount - 1));
            else
                QVERIFY2(std::abs(counted - exact) <= exact / 100,
                         qPrintable(QStringLiteral("p%1: %2 against %3").arg(percent).arg(counted).arg(exact)));
        }
    }

    void buckets_data()
    {
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<int>("bucket");
        QTest::newRow("below 1 us: the first") << qint64(999) << 0;
        QTest::newRow("1 us") << qint64(1000) << 0;
        QTest::newRow("just below 2 us") << qint64(1999) << 127;
        QTest::newRow("2 us") << qint64(2000) << 128;
        QTest::newRow("past the range: the last") << qint64(1) << LatencyHistogram::BucketCount - 1;
    }

    void buckets()
    {
        QFETCH(qint64, nanoseconds);
        QFETCH(int, bucket);
        if (nanoseconds == 1)
            nanoseconds = std::numeric_limits<qint64>::max();
        QCOMPARE(LatencyHistogram::bucketOf(nanoseconds), bucket);
        if (bucket > 0 && bucket < LatencyHistogram::BucketCount - 1) {
            QVERIFY(LatencyHistogram::bucketLow(bucket) <= double(nanoseconds));
            QVERIFY(double(nanoseconds) < LatencyHistogram::bucketHigh(bucket));
        }
    }

    void rate_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<qint64>("started");
        QTest::addColumn<qint64>("span");
        QTest::addColumn<QString>("line");
        QTest::newRow("held") << 100.0 << qint64(20) << qint64(190000000) << "Rate: 100/s asked, 100/s held";
        QTest::newRow("not held") << 1000.0 << qint64(500) << qint64(1000000000) << "Rate: 1000/s asked, 499/s held";
        QTest::newRow("slow, with a decimal") << 50.0 << qint64(10) << qint64(1000000000) << "Rate: 50/s asked, 9.0/s held";
        QTest::newRow("one start") << 100.0 << qint64(1) << qint64(0) << "Rate: 100/s asked, 100/s held";
        QTest::newRow("the highest rate, in decimals")
            << 1000000.0 << qint64(1) << qint64(0) << "Rate: 1000000/s asked, 1000000/s held";
        QTest::newRow("a slow rate") << 0.5 << qint64(1) << qint64(0) << "Rate: 0.5/s asked, 0.5/s held";
        // A runner's share of 50/s over three, which no one typed.
        QTest::newRow("a share of a rate") << 50.0 / 3 << qint64(1) << qint64(0) << "Rate: 16.667/s asked, 16.667/s held";
        QTest::newRow("three decimals as typed") << 0.125 << qint64(1) << qint64(0) << "Rate: 0.125/s asked, 0.125/s held";
    }

    void rate()
    {
        QFETCH(double, asked);
        QFETCH(qint64, started);
        QFETCH(qint64, span);
        QFETCH(QString, line);
        QCOMPARE(rateLine(asked, started, span), line);
    }
};

QTEST_APPLESS_MAIN(tst_ClosingLines)
#include "tst_closinglines.moc"
