/*
 * Tests the verdict that FrameCheck::judge gives on the bytes received so far and on whether the
 * sender has ended. A frame is a three-digit code, a four-digit body length and a body of 53
 * fields parted by bars. The helpers below build frames with a chosen number of fields, and
 * TestFrames supplies ready ones. The same bytes can be Incomplete while more may come and
 * Rejected once the sender has stopped, so the rows vary both.
 */
#include "receiver/FrameCheck.h"
#include "testframes/TestFrames.h"

#include <QTest>

// Lets the enum travel through QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(FrameCheck::State)

namespace {
QByteArray body(int fields)
{
    // The first field is one byte and each further one adds two, so n fields take 2n - 1 bytes:
    // 105 for 53.
    QByteArray b = "3";
    for (int i = 1; i < fields; ++i)
        b += "|f";
    return b;
}
QByteArray frame(const QByteArray &code, const QByteArray &body)
{
    // The length is padded with zeros to four digits: code 042 and a body of 105 bytes start with
    // 0420105.
    return code + QByteArray::number(body.size()).rightJustified(4, '0') + body;
}
} // namespace

class tst_FrameCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<FrameCheck::State>("state");
        QTest::addColumn<QString>("reason");
        using S = FrameCheck::State;
        QTest::newRow("Standard") << TestFrames::Standard().toLatin1() << false << S::Accepted << "";
        QTest::newRow("Long") << TestFrames::Long().toLatin1() << false << S::Accepted << "";
        QTest::newRow("No Add") << TestFrames::NoAdd().toLatin1() << false << S::Accepted << "";
        QTest::newRow("Min") << TestFrames::Min().toLatin1() << false << S::Accepted << "";
        QTest::newRow("Max") << TestFrames::Max().toLatin1() << false << S::Accepted << "";
        QTest::newRow("first half only") << TestFrames::Standard().left(156).toLatin1() << false << S::Incomplete << "";
        QTest::newRow("header not yet in") << QByteArray("0890") << false << S::Incomplete << "";
        QTest::newRow("52 fields") << frame("042", body(52)) << false << S::Rejected << "body has 52 fields, not 53";
        QTest::newRow("54 fields") << frame("042", body(54)) << false << S::Rejected << "body has 54 fields, not 53";
        // With an empty code the helper yields only length and body, so any three characters can
        // be put in front while the length stays right.
        QTest::newRow("code not digits") << QByteArray("0A9") + frame("", body(53)).mid(0) << false << S::Rejected
                                         << "frame code is not three digits";
        // An unreadable length gives no number of bytes to wait for, so the verdict comes although
        // the sender has not ended.
        QTest::newRow("length not digits") << "089 304" + body(53) << false << S::Rejected << "body length is not four digits";
        QTest::newRow("length too large, sender stops")
            << "0890200" + body(53) << true << S::Rejected << "body shorter than its length: 105 of 200 bytes";
        // Bytes beyond the stated length settle the matter at once: 105 - 100 leaves 5.
        QTest::newRow("length too small") << "0890100" + body(53) << false << S::Rejected << "5 bytes after the body";
        QTest::newRow("empty body") << QByteArray("0890000") << false << S::Rejected << "body is empty";
        QTest::newRow("bad-length, sender stops") << TestFrames::negative(u"bad-length")->toLatin1() << true << S::Rejected
                                                  << "body shorter than its length: 304 of 305 bytes";
        // The same bytes as in the row before, but the missing one may still come.
        QTest::newRow("bad-length, still arriving")
            << TestFrames::negative(u"bad-length")->toLatin1() << false << S::Incomplete << "";
        QTest::newRow("short-length") << TestFrames::negative(u"short-length")->toLatin1() << false << S::Rejected
                                      << "1 byte after the body";
        QTest::newRow("fields-52") << TestFrames::negative(u"fields-52")->toLatin1() << false << S::Rejected
                                   << "body has 52 fields, not 53";
        QTest::newRow("fields-54") << TestFrames::negative(u"fields-54")->toLatin1() << false << S::Rejected
                                   << "body has 54 fields, not 53";
        // The code is already wrong, yet the verdict waits for the whole frame or for the sender
        // to stop.
        QTest::newRow("bad code, frame still arriving")
            << TestFrames::negative(u"bad-code")->left(100).toLatin1() << false << S::Incomplete << "";
        QTest::newRow("bad code, sender stops")
            << QByteArray("0X") + "9" << true << S::Rejected << "frame code is not three digits";
        QTest::newRow("bad-code") << TestFrames::negative(u"bad-code")->toLatin1() << false << S::Rejected
                                  << "frame code is not three digits";
        QTest::newRow("empty-body") << TestFrames::negative(u"empty-body")->toLatin1() << false << S::Rejected << "body is empty";
        QTest::newRow("header cut short") << QByteArray("08901") << true << S::Rejected << "header cut short: 5 of 7 bytes";
        // A connection that ends without a byte is Empty, which is kept apart from a rejected
        // frame.
        QTest::newRow("nothing sent, connection ended") << QByteArray() << true << S::Empty << "";
        QTest::newRow("nothing sent yet") << QByteArray() << false << S::Incomplete << "";
    }

    void verdicts()
    {
        QFETCH(QByteArray, received);
        QFETCH(bool, ended);
        QFETCH(FrameCheck::State, state);
        QFETCH(QString, reason);
        const FrameCheck check = FrameCheck::judge(received, ended);
        QCOMPARE(check.state, state);
        QCOMPARE(check.reason, reason);
    }
};

QTEST_APPLESS_MAIN(tst_FrameCheck)
#include "tst_framecheck.moc"
