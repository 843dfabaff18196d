// The connections of the send command run as a process, on 127.0.0.1 and ::1: where they go
// (--address as ipnd-receiver prints it), where they leave from (--bind), and connects that fail:
// refused, with no descriptor left, or taken by nothing within --connect-timeout.
#include "support/Processes.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

using namespace Programs;

class tst_SendConnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each link needs a descriptor: a --connections that the descriptor limit cannot meet, besides
    // the program's own and each thread's, is refused before anything is sent, naming the limit
    // (the hard one, to which the program raises its own), for send and replay alike.
    void connectionsBeyondTheDescriptorLimitAreRefused_data()
    {
        QTest::addColumn<QString>("limits"); // prlimit's soft:hard
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QStringList send = sendArguments(QStringLiteral("min"), QString::number(TestReceiver::closedPort()));
        const QStringList oneThread{"--threads", "1"};
        QTest::newRow("one thread") << "200:200" << send + oneThread + QStringList{"--connections", "134"} << 2
                                    << "ipnd-testgen: --connections 134: the descriptor limit of 200 allows at most 133 "
                                       "connections on 1 thread\n";
        QTest::newRow("as many as it allows")
            << "200:200" << send + oneThread + QStringList{"--connections", "133"} << 1 << QString();
        QTest::newRow("four threads") << "200:200" << send + QStringList{"--threads", "4", "--connections", "125"} << 2
                                      << "ipnd-testgen: --connections 125: the descriptor limit of 200 allows at most 124 "
                                         "connections on 4 threads\n";
        QTest::newRow("the threads of a rate by default")
            << "200:200" << send + QStringList{"--rate", "10", "--connections", "134"} << 2
            << "ipnd-testgen: --connections 134: the descriptor limit of 200 allows at most 133 connections on 1 thread\n";
        // A TLS run's handshakes cost more than a share of starts says: its rate leaves the threads
        // at the machine's cores.
        const int cores = QThread::idealThreadCount();
        QTest::newRow("the threads of a TLS rate by default")
            << "200:200" << send + QStringList{"--tls", "--rate", "10", "--connections", "134"} << 2
            << QStringLiteral(
                   "ipnd-testgen: --connections 134: the descriptor limit of 200 allows at most %1 connections on %2 %3\n")
                   .arg(136 - 3 * cores)
                   .arg(cores)
                   .arg(cores == 1 ? "thread" : "threads");
        // The threads by default follow the connections, and fewer would leave room for them.
        if (QThread::idealThreadCount() >= 4)
            QTest::newRow("fewer threads than by default")
                << "100:100" << send + QStringList{"--connections", "30"} << 2
                << QStringLiteral("ipnd-testgen: --connections 30: the descriptor limit of 100 allows at most %1 connections "
                                  "on %2 threads; --threads 2 leaves room for them\n")
                       .arg(std::max(0, 36 - 3 * std::min(30, QThread::idealThreadCount())))
                       .arg(std::min(30, QThread::idealThreadCount()));
        QTest::newRow("the hard limit, not the soft one")
            << "100:2000" << send + oneThread + QStringList{"--connections", "1934"} << 2
            << "ipnd-testgen: --connections 1934: the descriptor limit of 2000 allows at most 1933 connections on 1 "
               "thread\n";
        QTest::newRow("replay") << "200:200"
                                << QStringList{"replay", "/nonexistent/x.dat", "--address", "127.0.0.1", "--connections", "134"}
                + oneThread << 2
                                << "ipnd-testgen: --connections 134: the descriptor limit of 200 allows at most 133 "
                                   "connections on 1 thread\n";
    }

    void connectionsBeyondTheDescriptorLimitAreRefused()
    {
        QFETCH(QString, limits);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        const Run result = run(QStringLiteral("prlimit"),
                               QStringList{QStringLiteral("--nofile=") + limits, QStringLiteral(IPND_TESTGEN)} + arguments);
        QCOMPARE(result.err, error);
        QCOMPARE(result.status, status);
    }

    // The program raises its soft limit of descriptors to the hard one: it holds more connections at
    // once than the soft limit it was started with would allow.
    void connectionsPastTheSoftLimitAreHeld()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        const QStringList arguments = QStringList{"--nofile=64:1024", QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.portText())
            + QStringList{"--count", "200", "--connections", "200", "--threads", "1", "--reply-timeout", "1", "--quiet"};
        const Run result = run(QStringLiteral("prlimit"), arguments, 60000);
        QCOMPARE(result.status, 1);
        QVERIFY2(!result.out.isEmpty(), qPrintable(result.err));
        QCOMPARE(
            result.out.last(),
            QStringLiteral("Summary: frames sent 200, replies 0, frames not sent 0, refused lines 0, frames not answered 200, "
                           "run ended: count"));
        // The receiver may take the last of them from its listen queue after the sender has ended.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.connectionCount(), 200, 10000);
    }

    void refusedConnectionFailsTheRun()
    {
        const Run result = testgen(sendArguments(QStringLiteral("min"), QString::number(TestReceiver::closedPort())));
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.contains(QStringLiteral("Event: Connect failed: Connection refused, frame not sent")));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 1, refused lines 0, run ended: count"));
    }

    // A connection that cannot even be tried (no descriptor left) is said at once, with its
    // reason, and its link takes the next frame: no frame waits out the connect time-out.
    void connectThatFailsAtOnceIsSaidAtOnce()
    {
#ifdef IPND_SANITIZED
        QSKIP("the sanitizers' runtime needs a descriptor for its own checks, and this test uses them up");
#endif
        ReceiverProcess receiver;
        const QStringList arguments = QStringList{QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.port())
            + QStringList{"--count", "300", "--connections", "100", "--threads", "1"};
        // The limit leaves room for the links, as the program checks, but the descriptors it inherits
        // take most of it.
        const Run result =
            run(QStringLiteral("bash"),
                QStringList{"-c", "ulimit -n 200 && for fd in $(seq 3 159); do eval \"exec $fd</dev/null\"; done && exec \"$@\"",
                            "bash"}
                    + arguments,
                60000);
        QCOMPARE(result.status, 1);
        const QStringList failed = result.out.filter(QStringLiteral("Event: Connect failed: "));
        QVERIFY2(!failed.isEmpty(), qPrintable(result.out.join(u'\n').right(2000)));
        for (const QString &line : failed)
            QVERIFY2(
                QRegularExpression(QStringLiteral("^Event: Connect failed: [A-Z][a-z ]+, frame not sent$")).match(line).hasMatch()
                    && !line.contains(QStringLiteral("no connection after")),
                qPrintable(line));
        const QRegularExpressionMatch summary =
            QRegularExpression(
                QStringLiteral(
                    "^Summary: frames sent (\\d+), replies (\\d+), frames not sent (\\d+), refused lines 0, run ended: count$"))
                .match(result.out.last());
        QVERIFY2(summary.hasMatch(), qPrintable(result.out.last()));
        QCOMPARE(summary.captured(1).toInt() + summary.captured(3).toInt(), 300);
        QCOMPARE(summary.captured(3).toInt(), failed.size());
        QVERIFY(summary.captured(1).toInt() > 0);
    }

    // --connect-timeout bounds a connect that nothing takes (a full listen queue): each frame
    // counts as not sent after that time, not after the default ten seconds.
    void connectTimeoutEndsAConnectNothingTakes()
    {
        SilentReceiver silent;
        QVERIFY(silent.isReady());
        const Run result = testgen(sendArguments(QStringLiteral("min"), QString::number(silent.port()))
                                   + QStringList{"--count", "2", "--connect-timeout", "1"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.filter(QStringLiteral("Event: Connect failed: ")),
                 QStringList(2, QStringLiteral("Event: Connect failed: no connection after 1 second, frame not sent")));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 2, refused lines 0, run ended: count"));
    }

    // --bind sets where the connections leave from: the receiver sees that address, on every
    // path.
    void bindSetsTheSourceAddress_data()
    {
        QTest::addColumn<QStringList>("load");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections on two threads") << QStringList{"--connections", "3", "--threads", "2"};
    }

    void bindSetsTheSourceAddress()
    {
        QFETCH(QStringList, load);
        ReceiverProcess receiver;
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                   + QStringList{"--count", "6", "--bind", "127.0.0.2"} + load);
        QCOMPARE(result.status, 0);
        QTRY_COMPARE(receiver.verdicts().size(), 6);
        for (const QString &verdict : receiver.verdicts())
            QVERIFY2(verdict.contains(QStringLiteral(" peer=127.0.0.2 ")), qPrintable(verdict));
    }

    // A source address of the other family than the receiver's is refused before anything goes.
    void bindOfTheOtherFamilyIsRefused()
    {
        TestReceiver receiver;
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--bind", "::1"});
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err,
                 QStringLiteral("ipnd-testgen: --bind: '::1' and the receiver's address '127.0.0.1' are not of one "
                                "family (IPv4, IPv6)\n"));
        QCOMPARE(receiver.connectionCount(), 0);
    }

    // An address that cannot be bound is said for each frame, which is not sent.
    void bindToAnAddressNotOfThisMachine()
    {
        TestReceiver receiver;
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                   + QStringList{"--count", "2", "--bind", "192.0.2.1"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.filter(QStringLiteral("Event: Connect failed: ")).size(), 2);
        QCOMPARE(receiver.connectionCount(), 0);
    }

    // What ipnd-receiver prints as the address it listens on is what --address takes, [::1]:PORT
    // with the port in it.
    void theReceiversAddressPastesBack()
    {
        ReceiverProcess receiver({}, {"--listen", "[::1]:0"});
        if (receiver.port().isEmpty())
            QSKIP("no IPv6 loopback here");
        const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("listening on (\\[::1\\]:\\d+)")).match(receiver.errorOutput());
        QVERIFY2(listening.hasMatch(), qPrintable(receiver.errorOutput()));
        const Run result = testgen({"send", "min", "--address", listening.captured(1), "--count", "2"});
        QCOMPARE(result.status, 0);
        QTRY_COMPARE(receiver.verdicts().size(), 2);
        QVERIFY2(receiver.verdicts().first().contains(QStringLiteral(" peer=::1 ")), qPrintable(receiver.verdicts().first()));
    }
};

QTEST_GUILESS_MAIN(tst_SendConnect)
#include "tst_sendconnect.moc"
