// The send command run as a process against ipnd-receiver and receivers of the test's own on
// 127.0.0.1: the built-in frames and the receiver's verdicts on them, what --expect judges,
// replies that are slow, in pieces, missing or hostile, and the load of --count, --connections
// and --rate.
#include "support/Processes.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;

class tst_SendCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInFramesAreAcceptedByTheReferenceReceiver_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("verdict"); // the port of testgen's connection as PORT
        QTest::newRow("standard") << "standard"
                                  << "accepted code=089 length=304 bytes=311 fields=53 peer=127.0.0.1 peer_port=PORT";
        QTest::newRow("long") << "long"
                              << "accepted code=999 length=688 bytes=695 fields=53 peer=127.0.0.1 peer_port=PORT";
        QTest::newRow("noadd") << "noadd"
                               << "accepted code=001 length=157 bytes=164 fields=53 peer=127.0.0.1 peer_port=PORT";
        QTest::newRow("min") << "min"
                             << "accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=PORT";
        QTest::newRow("max") << "max"
                             << "accepted code=999 length=706 bytes=713 fields=53 peer=127.0.0.1 peer_port=PORT";
    }

    void builtInFramesAreAcceptedByTheReferenceReceiver()
    {
        QFETCH(QString, frame);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({"--reply", "0001 OK"});
        const Run result = testgen(sendArguments(frame, receiver.port()));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.size(), 6);
        QCOMPARE(result.out.at(0),
                 QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port()));
        QCOMPARE(result.out.at(1), QStringLiteral("Event: Connected"));
        QCOMPARE(result.out.at(2), QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Reply: 0001 OK \\(round trip \\d+\\.\\d+ ms\\)$"))
                     .match(result.out.at(3))
                     .hasMatch(),
                 qPrintable(result.out.at(3)));
        QVERIFY2(isRoundTripLine(result.out.at(4)), qPrintable(result.out.at(4)));
        QCOMPARE(result.out.at(5),
                 QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, run ended: count"));
        QTRY_COMPARE(anyPeerPort(receiver.verdicts()), QStringList({verdict}));
    }

    void negativeFramesAreRefusedByTheReferenceReceiver_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("verdict"); // the port of testgen's connection as PORT
        QTest::newRow("bad-length")
            << "bad-length"
            << "rejected code=089 length=305 bytes=311 fields=0 peer=127.0.0.1 peer_port=PORT reason=\"body shorter "
               "than its length: 304 of 305 bytes\"";
        QTest::newRow("short-length")
            << "short-length"
            << "rejected code=089 length=303 bytes=310 fields=53 peer=127.0.0.1 peer_port=PORT reason=\"1 byte after the body\"";
        QTest::newRow("fields-52") << "fields-52"
                                   << "rejected code=089 length=302 bytes=309 fields=52 peer=127.0.0.1 peer_port=PORT "
                                      "reason=\"body has 52 fields, not 53\"";
        QTest::newRow("fields-54") << "fields-54"
                                   << "rejected code=089 length=306 bytes=313 fields=54 peer=127.0.0.1 peer_port=PORT "
                                      "reason=\"body has 54 fields, not 53\"";
        QTest::newRow("bad-code") << "bad-code"
                                  << "rejected code=08X length=-1 bytes=311 fields=0 peer=127.0.0.1 peer_port=PORT "
                                     "reason=\"frame code is not three digits\"";
        QTest::newRow("empty-body")
            << "empty-body"
            << "rejected code=089 length=0 bytes=7 fields=1 peer=127.0.0.1 peer_port=PORT reason=\"body is empty\"";
    }

    void negativeFramesAreRefusedByTheReferenceReceiver()
    {
        QFETCH(QString, frame);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({"--frame-timeout-ms", "300"});
        const Run result = testgen(sendArguments(frame, receiver.port()) + QStringList{"--expect", "NAK"});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QRegularExpression(QStringLiteral("^Reply: NAK \\(round trip \\d+\\.\\d+ ms\\)$"))).size(), 1);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, run ended: count"));
        QTRY_COMPARE(anyPeerPort(receiver.verdicts()), QStringList({verdict}));
    }

    // The pattern matches the whole reply as written, comments, quotes and alternations too; a
    // reply that the engine gives up on is not judged, and fails the run as a mismatch does.
    void expectJudgesTheWholeReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("event"); // the exchange's event line, if any
        const QString aaa(40, u'a');
        QTest::newRow("a plain pattern") << "ACK"
                                         << "A.K"
                                         << "answered"
                                         << "";
        QTest::newRow("a comment") << "ACK"
                                   << "(?x) ACK  # the receiver's accept"
                                   << "answered"
                                   << "";
        QTest::newRow("quoted to the end") << "ACK"
                                           << "\\QACK"
                                           << "answered"
                                           << "";
        QTest::newRow("the longer alternative") << "ACK OK"
                                                << "ACK|ACK OK"
                                                << "answered"
                                                << "";
        QTest::newRow("a prefix is not the whole reply") << "ACK OK"
                                                         << "ACK"
                                                         << "mismatch"
                                                         << "Event: Reply does not match ACK: ACK OK";
        QTest::newRow("a control character, escaped") << "ACK\x01"
                                                      << "A.K"
                                                      << "mismatch"
                                                      << "Event: Reply does not match A.K: ACK\\x01";
        QTest::newRow("past the match limit")
            << aaa << "(a+)+\\d"
            << "not-judged"
            << "Event: Reply could not be judged against (a+)+\\d (match limit exceeded): " + aaa;
    }

    void expectJudgesTheWholeReply()
    {
        QFETCH(QString, reply);
        QFETCH(QString, pattern);
        QFETCH(QString, verdict);
        QFETCH(QString, event);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        ReceiverProcess receiver({"--reply", reply});
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                   + QStringList{"--expect", pattern, "--results", results});
        QString summary = QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0");
        if (verdict == QLatin1String("mismatch"))
            summary += QStringLiteral(", replies not matching 1");
        if (verdict == QLatin1String("not-judged"))
            summary += QStringLiteral(", replies not judged 1");
        summary += QStringLiteral(", run ended: count");
        QCOMPARE(result.out.last(), summary);
        QCOMPARE(result.status, verdict == QLatin1String("answered") ? 0 : 1);
        QCOMPARE(result.out.filter(QStringLiteral("Event: Reply ")), event.isEmpty() ? QStringList() : QStringList{event});
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(lines.readLine()).object().value(QLatin1String("verdict")).toString(), verdict);
    }

    void countSendsOneConnectionEach()
    {
        TestReceiver receiver;
        const Run result = testgen({"send", "long", "--count", "3", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(result.status, 0);
        const QByteArray frame = TestFrames::Long().toLatin1();
        QCOMPARE(receiver.received(), QList<QByteArray>({frame, frame, frame}));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 3, replies 3, frames not sent 0, refused lines 0, run ended: count"));
    }

    void unansweredFramesFailTheRun_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        QTest::newRow("closes without reply") << QStringList{"--close-without-reply"};
        QTest::newRow("never replies") << QStringList{"--no-reply"};
    }

    void unansweredFramesFailTheRun()
    {
        QFETCH(QStringList, receiverOptions);
        ReceiverProcess receiver(receiverOptions);
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                   + QStringList{"--count", "2", "--reply-timeout", "0.3"});
        QCOMPARE(result.status, 1);
        // After a close by the receiver, a busy machine may keep the listen off the port.
        const qsizetype listenFailures = result.out.filter(QStringLiteral("Event: Listen failed on port ")).size();
        QCOMPARE(result.out.count(QStringLiteral("Event: No reply within 0.3 seconds, connection closed")) + listenFailures, 2);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 2, run ended: count"));
        QTRY_COMPARE(receiver.verdicts().size(), 2);
    }

    void listenThatCannotBeHadEndsTheWaitAtOnce()
    {
        TestReceiver receiver(TestReceiver::Behaviour::TakePortAndClose);
        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"}, 60000);
        QCOMPARE(result.status, 1);
        const QStringList failed = result.out.filter(QStringLiteral("Event: Listen failed on port "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().endsWith(QStringLiteral(": The bound address is already in use, no connection back can come")),
                 qPrintable(failed.first()));
        QVERIFY(result.out.filter(QStringLiteral("Event: No reply within")).isEmpty());
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 1, run ended: count"));
    }

    void repliesCannotForgeOutputLines()
    {
        TestReceiver receiver;
        static const char reply[] = "ACK\r\n12:00:00 Summary: frames sent 9\0tail\x1b[2J\x7f\t";
        receiver.setReply(QByteArray(reply, sizeof reply - 1));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText()));
        QCOMPARE(result.status, 0);
        const QStringList replies = result.out.filter(QStringLiteral("Reply: "));
        QCOMPARE(replies.size(), 1);
        QVERIFY2(replies.first().startsWith(
                     QStringLiteral("Reply: ACK\\r\\n12:00:00 Summary: frames sent 9\\x00tail\\x1b[2J\\x7f\\t (round trip ")),
                 qPrintable(replies.first()));
        QCOMPARE(result.out.filter(QStringLiteral("Summary: ")).size(), 2); // the reply's, escaped, and the run's
        QVERIFY(result.out.last().startsWith(QStringLiteral("Summary: frames sent 1, replies 1")));
    }

    void slowAndPiecemealRepliesAreAnswers()
    {
        ReceiverProcess delayed({"--delay-ms", "200"});
        const Run slow = testgen(sendArguments(QStringLiteral("max"), delayed.port()));
        QCOMPARE(slow.status, 0);
        // The reply comes no sooner than the receiver was asked to hold it back.
        const QRegularExpressionMatch roundTrip = QRegularExpression(QStringLiteral("^Reply: ACK \\(round trip ([0-9.]+) ms\\)$"))
                                                      .match(slow.out.filter(QStringLiteral("Reply: ")).value(0));
        QVERIFY2(roundTrip.hasMatch(), qPrintable(slow.out.join(u'\n')));
        QVERIFY2(roundTrip.captured(1).toDouble() >= 200.0, qPrintable(roundTrip.captured(0)));

        ReceiverProcess pieces({"--reply-in-pieces", "--reply", "ACKNOWLEDGED"});
        const Run result = testgen(sendArguments(QStringLiteral("standard"), pieces.port()));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QStringLiteral("Reply: ")).size(), 1);
        QVERIFY(result.out.filter(QStringLiteral("Reply: ")).first().startsWith(QStringLiteral("Reply: A (round trip")));
    }

    // A send that fails may leave the socket listening for a connection back; the next frame
    // does not wait for it, nor is it dropped as if the link were busy.
    void framesGoOnAfterASendThatFailed_data()
    {
        QTest::addColumn<QStringList>("load");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections") << QStringList{"--connections", "3"};
    }

    void framesGoOnAfterASendThatFailed()
    {
        QFETCH(QStringList, load);
        TestReceiver receiver;
        receiver.closeNextConnections(1);
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.portText())
                                   + QStringList{"--count", "20", "--reply-timeout", "1"} + load);
        QCOMPARE(result.status, 1);
        // The first connection ends before its frame is written, or after it without a reply.
        static const QRegularExpression summary(
            QStringLiteral("^Summary: frames sent (\\d+), replies 19, frames not sent (\\d+), refused lines 0"));
        const QRegularExpressionMatch counts = summary.match(result.out.last());
        QVERIFY2(counts.hasMatch(), qPrintable(result.out.join(u'\n')));
        QCOMPARE(counts.captured(1).toInt() + counts.captured(2).toInt(), 20);
        QCOMPARE(receiver.received().count(TestFrames::Standard().toLatin1()), 19);
    }

    void sendSpreadsTheCountOverTheConnections()
    {
        TestReceiver receiver;
        const Run result =
            testgen(sendArguments("min", receiver.portText()) + QStringList{"--count", "40", "--connections", "4"});
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.received(), QList<QByteArray>(40, TestFrames::Min().toLatin1()));
        QCOMPARE(result.out.count(QStringLiteral("Event: Connected")), 40);
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 2)), qPrintable(result.out.at(result.out.size() - 2)));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 40, replies 40, frames not sent 0, refused lines 0, run ended: count"));
    }

    // A paced run ends with its last frame, not a period later.
    void pacedRunEndsWithItsLastFrame()
    {
        TestReceiver receiver;
        // At one frame in 100 s, a wait for the next planned start would outlast the run's time.
        const Run result =
            testgen(sendArguments("min", receiver.portText()) + QStringList{"--count", "1", "--rate", "0.01"}, 30000);
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.connectionCount(), 1);
    }

    // However many links wait, the starts are paced over all of them.
    void rateSpacesTheStarts_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList{};
        QTest::newRow("eight links on two threads") << QStringList{"--connections", "8", "--threads", "2"};
        QTest::newRow("500 idle links on two threads") << QStringList{"--connections", "500", "--threads", "2"};
    }

    void rateSpacesTheStarts()
    {
        QFETCH(QStringList, links);
        TestReceiver receiver;
        QElapsedTimer elapsed;
        elapsed.start();
        // The receiver runs in this process, slow under valgrind: one link may not hold the rate,
        // which this test does not judge.
        const Run result = testgen(sendArguments("min", receiver.portText())
                                   + QStringList{"--count", "20", "--rate", "100", "--threshold", "rate>=0%"} + links);
        // 20 starts at 100 a second span 0.19 s at the least; only the lower bound is the rate's.
        QVERIFY2(elapsed.elapsed() >= 190, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.connectionCount(), 20);
        const QString rate = result.out.at(result.out.size() - 4);
        QVERIFY2(QRegularExpression(QStringLiteral("^Rate: 100/s asked, \\d+(\\.\\d)?/s held$")).match(rate).hasMatch(),
                 qPrintable(rate));
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 3)), qPrintable(result.out.at(result.out.size() - 3)));
        QVERIFY2(result.out.last().startsWith(QStringLiteral("Threshold rate>=0%: passed (rate ")),
                 qPrintable(result.out.last()));
    }
};

QTEST_GUILESS_MAIN(tst_SendCommand)
#include "tst_sendcommand.moc"
