/*
 * Checks that splitPoint halves a length and sends a tie to the even neighbour, from an empty
 * frame to lengths beyond 32 bits. Each row is compared with a fixed result and, where a double
 * can hold the half exactly, with the standard library's rounding too.
 */
#include "link/SplitPoint.h"

#include <QTest>

class tst_SplitPoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void halfWithTiesToEven_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("first");
        QTest::newRow("empty") << qint64(0) << qint64(0);
        QTest::newRow("1: 0.5 goes to 0") << qint64(1) << qint64(0);
        QTest::newRow("3: 1.5 goes to 2") << qint64(3) << qint64(2);
        QTest::newRow("Standard 311") << qint64(311) << qint64(156);
        QTest::newRow("Long 695") << qint64(695) << qint64(348);
        QTest::newRow("Max 713") << qint64(713) << qint64(356);
        QTest::newRow("113") << qint64(113) << qint64(56);
        QTest::newRow("No Add 164") << qint64(164) << qint64(82);
        QTest::newRow("Min 120") << qint64(120) << qint64(60);
        QTest::newRow("65534") << qint64(65534) << qint64(32767);
        QTest::newRow("65535, past a 16-bit split") << qint64(65535) << qint64(32768);
        QTest::newRow("10 million and 1") << qint64(10000001) << qint64(5000000);
        QTest::newRow("beyond 32 bits") << qint64(8589934595) << qint64(4294967298);
    }

    void halfWithTiesToEven()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, first);
        // For 311 the half is 155.5 and goes up to 156; for 713 it is 356.5 and goes down to 356.
        // Below 2^52 a double still has room for the .5, so nearbyint, in its default mode, sees a
        // true tie.
        QCOMPARE(qint64(splitPoint(length)), first);
        // The banker's rounding of length / 2, as a cross-check.
        if (length < (qint64(1) << 52))
            QCOMPARE(qint64(std::nearbyint(length / 2.0)), first);
    }
};

QTEST_APPLESS_MAIN(tst_SplitPoint)
#include "tst_splitpoint.moc"
