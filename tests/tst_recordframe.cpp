#include "replay/RecordFrame.h"

#include <QTest>

class tst_RecordFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("frameOrRefusal");
        const int framed = int(RecordFrame::Outcome::Framed);
        const int tooShort = int(RecordFrame::Outcome::TooShort);
        const int refused = int(RecordFrame::Outcome::Refused);
        // The frame is a 0, the two-digit code from characters 3 and 4, the length in four digits,
        // then the record: 21 characters with code 42 give 0420021.
        QTest::newRow("example") << "3|42|alpha|beta|gamma" << framed << "04200213|42|alpha|beta|gamma";
        QTest::newRow("ten characters are too short") << "3|42|alpha" << tooShort << "";
        QTest::newRow("eleven are framed") << "3|42|alphab" << framed << "04200113|42|alphab";
        QTest::newRow("code 07") << "3|07|alphab" << framed << "00700113|07|alphab";
        QTest::newRow("code 00") << "3|00|alphab" << framed << "00000113|00|alphab";
        // Four characters plus 9995 make 9999, the largest length four digits can hold; one more
        // must be refused.
        QTest::newRow("9999 characters") << "3|99" + QString(9995, u'x') << framed
                                         << "0999999" + QStringLiteral("3|99") + QString(9995, u'x');
        QTest::newRow("10000 characters") << "3|99" + QString(9996, u'x') << refused
                                          << "RSFP: Record not sent: its 10000 characters do not fit the four-digit body length";
        QTest::newRow("letter in the code") << "3|4a|alphab" << refused
                                            << "RSFP: Record not sent: characters 3 and 4 <4a> are not a two-digit frame code";
        // Characters are counted from 1 whatever the field borders are, so a longer first field
        // puts a separator into the code's place.
        QTest::newRow("field 1 of two characters")
            << "31|4|alphabet" << refused << "RSFP: Record not sent: characters 3 and 4 <|4> are not a two-digit frame code";
        QTest::newRow("blank in the code") << "3| 4|alphabet" << refused
                                           << "RSFP: Record not sent: characters 3 and 4 < 4> are not a two-digit frame code";
    }

    void framing()
    {
        QFETCH(QString, record);
        QFETCH(int, outcome);
        QFETCH(QString, frameOrRefusal);
        const RecordFrame result = RecordFrame::build(record);
        QCOMPARE(int(result.outcome), outcome);
        // A row that is too short compares the frame with an empty string, so build() must leave
        // the frame empty.
        QCOMPARE(outcome == int(RecordFrame::Outcome::Refused) ? result.refusal : result.frame, frameOrRefusal);
        if (result.outcome == RecordFrame::Outcome::Framed)
            QCOMPARE(result.frame.mid(3, 4).toInt(), record.size());
    }
};

QTEST_APPLESS_MAIN(tst_RecordFrame)
#include "tst_recordframe.moc"
