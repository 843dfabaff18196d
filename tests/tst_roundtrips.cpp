// The summary lines of a load run: round-trip percentiles by nearest rank, and the rate held.
#include "cli/RoundTrips.h"

#include <QTest>

#include <vector>

// Feeds fixed samples to roundTripLine() and rateLine() and compares the text they return, with no
// process or network involved. Each data function gives nanoseconds and the exact line expected,
// so the rows fix the arithmetic and the number of decimals together.
class tst_RoundTrips : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void percentiles_data()
    {
        QTest::addColumn<QList<qint64>>("nanoseconds");
        QTest::addColumn<QString>("line");
        QList<qint64> hundred;
        // Given from largest to smallest, so a function that took its input as sorted would swap
        // the minimum and the maximum.
        for (qint64 i = 100; i >= 1; --i)
            hundred.append(i * 1000000);
        QTest::newRow("one sample") << QList<qint64>{1000000}
                                    << "Round trip: min 1.0 ms, p50 1.0 ms, p90 1.0 ms, p99 1.0 ms, max 1.0 ms";
        QTest::newRow("1 to 100 ms, given in reverse")
            << hundred << "Round trip: min 1.0 ms, p50 50.0 ms, p90 90.0 ms, p99 99.0 ms, max 100.0 ms";
        QTest::newRow("below a millisecond")
            << QList<qint64>{999000, 213000, 500000}
            << "Round trip: min 0.213 ms, p50 0.500 ms, p90 0.999 ms, p99 0.999 ms, max 0.999 ms";
        // The rank is p percent of the count, rounded up: for three samples p50 gives 1.5, so the
        // second value, 3 ms, and p90 gives 2.7, so the third, 5 ms.
        QTest::newRow("three samples") << QList<qint64>{5000000, 1000000, 3000000}
                                       << "Round trip: min 1.0 ms, p50 3.0 ms, p90 5.0 ms, p99 5.0 ms, max 5.0 ms";
        // Without samples the line is empty, not a row of zeros.
        QTest::newRow("none") << QList<qint64>{} << "";
    }

    void percentiles()
    {
        QFETCH(QList<qint64>, nanoseconds);
        QFETCH(QString, line);
        QCOMPARE(roundTripLine(std::vector<qint64>(nanoseconds.cbegin(), nanoseconds.cend())), line);
    }

    void rate_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<qint64>("started");
        QTest::addColumn<qint64>("span");
        QTest::addColumn<QString>("line");
        // The rate held counts the gaps between starts, not the starts: 20 starts have 19 gaps,
        // and 19 in 0.19 s make 100/s.
        QTest::newRow("held") << 100.0 << qint64(20) << qint64(190000000) << "Rate: 100/s asked, 100/s held";
        QTest::newRow("not held") << 1000.0 << qint64(500) << qint64(1000000000) << "Rate: 1000/s asked, 499/s held";
        QTest::newRow("slow, with a decimal") << 50.0 << qint64(10) << qint64(1000000000) << "Rate: 50/s asked, 9.0/s held";
        // A single start has no gap and a span of 0, so there is nothing to divide, and the rate
        // asked is given as held.
        QTest::newRow("one start") << 100.0 << qint64(1) << qint64(0) << "Rate: 100/s asked, 100/s held";
        // The number must be written out in full, not as 1e+06.
        QTest::newRow("the highest rate, in decimals")
            << 1000000.0 << qint64(1) << qint64(0) << "Rate: 1000000/s asked, 1000000/s held";
        QTest::newRow("a slow rate") << 0.5 << qint64(1) << qint64(0) << "Rate: 0.5/s asked, 0.5/s held";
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

QTEST_APPLESS_MAIN(tst_RoundTrips)
#include "tst_roundtrips.moc"
