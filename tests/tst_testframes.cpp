/*
 * Compares the five built-in frames with their expected layout: a three-digit code, a four-digit
 * body length, then a body of 53 fields parted by bars. The lengths are checked against each other
 * and against splitPoint, so the table here and the frames have to change together. A second test
 * looks at single fields that are easily damaged when a frame is copied.
 */
#include "link/SplitPoint.h"
#include "testframes/TestFrames.h"

#include <QTest>

class tst_TestFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("bodyLength");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("firstWrite");
        QTest::addColumn<QString>("field2");
        QTest::newRow("Standard") << TestFrames::Standard() << "089"
                                  << "0304" << 311 << 156 << "890302";
        QTest::newRow("Long") << TestFrames::Long() << "999"
                              << "0688" << 695 << 348 << "9990304";
        QTest::newRow("No Add") << TestFrames::NoAdd() << "001"
                                << "0157" << 164 << 82 << "10306";
        QTest::newRow("Min") << TestFrames::Min() << "099"
                             << "0113" << 120 << 60 << "990303";
        QTest::newRow("Max") << TestFrames::Max() << "999"
                             << "0706" << 713 << 356 << "9990305";
    }

    void layout()
    {
        QFETCH(QString, frame);
        QFETCH(QString, code);
        QFETCH(QString, bodyLength);
        QFETCH(int, length);
        QFETCH(int, firstWrite);
        QFETCH(QString, field2);

        QCOMPARE(frame.size(), length);
        QCOMPARE(frame.left(3), code);
        QCOMPARE(frame.mid(3, 4), bodyLength);
        // The seven characters of code and length do not count towards the body: Standard has 311
        // - 7 = 304, written 0304.
        QCOMPARE(frame.size() - 7, bodyLength.toInt());
        const QStringList fields = frame.mid(7).split(u'|');
        QCOMPARE(fields.size(), 53);
        QCOMPARE(fields.at(0), QStringLiteral("3"));
        QCOMPARE(fields.at(1), field2);
        QCOMPARE(fields.at(2), QStringLiteral("2007-11-14"));
        QCOMPARE(int(splitPoint(frame.size())), firstWrite);
        // Printable ASCII only, so one character is one byte and the lengths above hold on the
        // wire as well.
        for (const QChar c : frame)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() < 0x7f);
    }

    void fieldsThatCatchCopyingMistakes()
    {
        // A closing bar means that the last field is empty; losing it would give 52 fields and a
        // length that is one short.
        QVERIFY(TestFrames::NoAdd().endsWith(u'|'));
        QVERIFY(TestFrames::Min().endsWith(u'|'));
        // The split keeps empty fields, so the index is the field's true position in the body.
        const QStringList longFields = TestFrames::Long().mid(7).split(u'|');
        QCOMPARE(longFields.at(19), QStringLiteral("NEXT_DOOR_ QQQQQQQQQQQQQQQQQQW"));
        QCOMPARE(longFields.at(19).size(), 30);
        const QStringList maxFields = TestFrames::Max().mid(7).split(u'|');
        // Three times the 11-character name and then CUST_NZ make 33 + 7 = 40 characters; the odd
        // ending shows that the field was not cut or filled up by repetition.
        QCOMPARE(maxFields.at(6), QStringLiteral("CUST_NAME_1CUST_NAME_1CUST_NAME_1CUST_NZ"));
        QCOMPARE(maxFields.at(8).size(), 80);
        QCOMPARE(TestFrames::Min().mid(7).split(u'|').at(39), QStringLiteral("MOBIL"));
    }
};

QTEST_APPLESS_MAIN(tst_TestFrames)
#include "tst_testframes.moc"
