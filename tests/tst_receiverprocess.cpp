// ipnd-receiver run as a process on 127.0.0.1: its options, its verdicts, its threads, and what it
// does when it runs out of file descriptors.
#include "support/Processes.h"
#include "testframes/TestFrames.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

using namespace Programs;

Q_DECLARE_METATYPE(ReceiverProcess::Verdicts)

class tst_ReceiverProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // On several threads every frame is judged once, --exit-after counts the frames of all of
    // them, and the summary adds them up.
    void referenceReceiverOnThreadsJudgesEveryFrameOnce()
    {
        ReceiverProcess receiver({"--threads", "4", "--exit-after", "40"});
        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "40", "--connections", "8"});
        QCOMPARE(result.status, 0);
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after its frames");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(
            anyPeerPort(receiver.verdicts()),
            QStringList(40, QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=PORT")));
        const QString err = receiver.errorOutput();
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 40, accepted 40, rejected 0, empty connections 0")),
                 qPrintable(err));
    }

    // A burst of connections beyond what it holds at once waits in the listen queue, on one
    // thread and on several, and every frame of it is answered: none is dropped by a queue too
    // short for the burst.
    void referenceReceiverAnswersABurstBeyondItsConnections_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("one thread") << QStringList{"--max-connections", "16"};
        QTest::newRow("two threads") << QStringList{"--max-connections", "16", "--threads", "2"};
    }

    void referenceReceiverAnswersABurstBeyondItsConnections()
    {
        QFETCH(QStringList, options);
        ReceiverProcess receiver(options + QStringList{"--delay-ms", "300"}, {"--listen", "127.0.0.1:0"},
                                 ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                       + QStringList{"--count", "200", "--connections", "200", "--threads", "2",
                                                     "--connect-timeout", "60", "--reply-timeout", "60", "--quiet"},
                                   120000);
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 200, replies 200, frames not sent 0, refused lines 0, run ended: count"));
    }

    // Under a sender faster than its frames, it judges exactly --exit-after frames, on one thread
    // and on several, and then stops.
    void referenceReceiverStopsAfterExactlyItsFrames_data()
    {
        QTest::addColumn<QStringList>("threads");
        QTest::newRow("one thread") << QStringList{};
        QTest::newRow("four threads") << QStringList{"--threads", "4"};
    }

    void referenceReceiverStopsAfterExactlyItsFrames()
    {
        QFETCH(QStringList, threads);
        ReceiverProcess receiver(QStringList{"--exit-after", "10"} + threads);
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                   + QStringList{"--count", "400", "--connections", "8", "--reply-timeout", "5"});
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after its frames");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(
            anyPeerPort(receiver.verdicts()),
            QStringList(10, QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=PORT")));
        QVERIFY2(receiver.errorOutput().contains(QStringLiteral("Summary: frames 10, accepted 10,")),
                 qPrintable(receiver.errorOutput()));
        QVERIFY2(result.status == 1 || result.status == 0, qPrintable(result.err));
    }

    // Verdicts that standard output cannot take stop the receiver, on one thread or several: a
    // full device says so and exits with 2, a pipe whose reader left exits as SIGPIPE would have
    // it (141) without a word; the summary is said either way.
    void referenceReceiverStopsOnVerdictsNotWritten_data()
    {
        QTest::addColumn<ReceiverProcess::Verdicts>("verdicts");
        QTest::addColumn<QStringList>("threads");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        const QString full = QStringLiteral("ipnd-receiver: cannot write the verdicts: No space left on device\n");
        QTest::newRow("a full device") << ReceiverProcess::Verdicts::OnAFullDevice << QStringList{} << 2 << full;
        QTest::newRow("a full device, four threads")
            << ReceiverProcess::Verdicts::OnAFullDevice << QStringList{"--threads", "4"} << 2 << full;
        QTest::newRow("a closed pipe") << ReceiverProcess::Verdicts::IntoAClosedPipe << QStringList{} << 141 << QString();
        QTest::newRow("a closed pipe, four threads")
            << ReceiverProcess::Verdicts::IntoAClosedPipe << QStringList{"--threads", "4"} << 141 << QString();
    }

    void referenceReceiverStopsOnVerdictsNotWritten()
    {
        QFETCH(ReceiverProcess::Verdicts, verdicts);
        QFETCH(QStringList, threads);
        QFETCH(int, status);
        QFETCH(QString, said);
        ReceiverProcess receiver(threads, {"--listen", "127.0.0.1:0"}, verdicts);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "1"});
        QVERIFY2(receiver.waitForExit(10000), "the receiver went on without its verdicts");
        QCOMPARE(receiver.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(receiver.process().exitCode(), status);
        const QString err = receiver.errorOutput();
        const qsizetype summary = err.indexOf(QStringLiteral("ipnd-receiver: Summary: frames 1, accepted 1,"));
        QVERIFY2(summary >= 0, qPrintable(err));
        QCOMPARE(err.count(QStringLiteral("cannot write")), said.isEmpty() ? 0 : 1);
        QVERIFY2(said.isEmpty() || err.indexOf(said) == summary - said.size(), qPrintable(err));
    }

    // A frame is judged once it stops arriving: a sender that goes on, however slowly, is never
    // cut off.
    void referenceReceiverWaitsForASlowFrame()
    {
        ReceiverProcess receiver({"--frame-timeout-ms", "1500"});
        const QByteArray frame = TestFrames::Standard().toLatin1();
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(sender.waitForConnected(5000));
        // Six pieces 400 ms apart: the frame takes well over the time-out, no gap comes near it.
        const qsizetype piece = frame.size() / 6 + 1;
        // The frame has 311 bytes, so a piece is 311 / 6 + 1 = 52 bytes: five full ones and a last
        // of 51. From the first piece to the last it takes at least 5 x 400 = 2000 ms, against a
        // time-out of 1500. Without the + 1 a seventh piece of 5 bytes would follow.
        for (qsizetype at = 0; at < frame.size(); at += piece) {
            sender.write(frame.mid(at, piece));
            QVERIFY(sender.waitForBytesWritten(5000));
            QTest::qWait(400);
        }
        // qWait runs the event loop, so the reply may already have been read in during the last
        // pause. waitForReadyRead waits for new data and would then time out, hence the look at
        // bytesAvailable first.
        QVERIFY2(sender.bytesAvailable() > 0 || sender.waitForReadyRead(10000), "no reply came");
        QCOMPARE(sender.readAll(), QByteArray("ACK"));
        QTRY_COMPARE(receiver.verdicts().size(), 1);
        QVERIFY2(receiver.verdicts().first().startsWith(QStringLiteral("accepted ")), qPrintable(receiver.verdicts().first()));
    }

    // A sender that half-closes after its frame (shutdown(SHUT_WR), nc -N) still gets its answer.
    void referenceReceiverAnswersASenderThatHalfCloses_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray frame = TestFrames::Standard().toLatin1();
        QTest::newRow("a whole frame") << frame << QStringList{} << QByteArray("ACK");
        QTest::newRow("a short frame") << frame.left(100) << QStringList{} << QByteArray("NAK");
        // The end of the sender's input arrives while the answer is still held back, and must not
        // cancel it.
        QTest::newRow("a whole frame, the answer delayed") << frame << QStringList{"--delay-ms", "300"} << QByteArray("ACK");
        QTest::newRow("on threads") << frame << QStringList{"--threads", "2"} << QByteArray("ACK");
    }

    void referenceReceiverAnswersASenderThatHalfCloses()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, reply);
        ReceiverProcess receiver(options);
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(sender.waitForConnected(5000));
        // Sent on the descriptor, past QTcpSocket's own write buffer, so that the whole frame is
        // with the kernel before the shutdown on the next line. disconnectFromHost would not do,
        // as it closes the connection in both directions.
        QCOMPARE(::send(int(sender.socketDescriptor()), frame.constData(), size_t(frame.size()), 0), ssize_t(frame.size()));
        QCOMPARE(::shutdown(int(sender.socketDescriptor()), SHUT_WR), 0);
        // Read on the descriptor: the answer, then the receiver's close.
        QByteArray answer;
        pollfd ready = {int(sender.socketDescriptor()), POLLIN, 0};
        char buffer[64];
        // got starts at 1 just to enter the loop. recv gives 0 once the receiver has closed, which
        // ends it; an answer that comes in several pieces is put together on the way.
        for (ssize_t got = 1; got > 0;) {
            QVERIFY2(::poll(&ready, 1, 10000) == 1, "no answer came");
            got = ::recv(ready.fd, buffer, sizeof buffer, 0);
            if (got > 0)
                answer.append(buffer, qsizetype(got));
        }
        QCOMPARE(answer, reply);
        QTRY_COMPARE(receiver.verdicts().size(), 1);
    }

    // On threads, one may run out of descriptors while holding no connection of its own: it looks
    // again by itself, so that no connection waits for good in its listen queue.
    void referenceReceiverThreadsOutOfDescriptorsTakeConnectionsAgain()
    {
        ReceiverProcess receiver({"--threads", "2", "--frame-timeout-ms", "600000"});
        const auto pid = pid_t(receiver.process().processId());
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        rlimit limit{};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = rlim_t(open + 4);
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        QStringList idleVerdicts;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
            QVERIFY(idle.back()->waitForConnected(5000));
            idleVerdicts.append(QStringLiteral("empty connection peer=127.0.0.1 peer_port=%1").arg(idle.back()->localPort()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(receiver.errorOutput().contains(QStringLiteral("no file descriptor free")), 10000);
        idle.clear();
        limit.rlim_cur = before;
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        // Every connection that waited in a listen queue is taken, on whichever thread it came to.
        idleVerdicts.sort();
        const auto verdictsInOrder = [&receiver] {
            QStringList lines = receiver.verdicts();
            lines.sort();
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(verdictsInOrder(), idleVerdicts, 20000);

        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "12", "--reply-timeout", "30"},
                    120000);
        QVERIFY2(result.status == 0,
                 qPrintable(QStringLiteral("receiver (running %1, exit code %2, crashed %3): ")
                                .arg(receiver.process().state() == QProcess::Running)
                                .arg(receiver.process().exitCode())
                                .arg(receiver.process().exitStatus() == QProcess::CrashExit)
                            + receiver.errorOutput() + receiver.verdicts().join(u'\n') + QStringLiteral("\nsender: ") + result.err
                            + result.out.join(u'\n').right(400)));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 12, replies 12, frames not sent 0, refused lines 0, run ended: count"));
        QTRY_COMPARE(receiver.verdicts().size(), idleVerdicts.size() + 12);
    }

    void referenceReceiverBadUsageExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString listen = QStringLiteral("--listen needs ADDRESS:PORT, such as 127.0.0.1:50003");
        QTest::newRow("listen on no address") << QStringList{"--listen", "nowhere"} << listen;
        QTest::newRow("listen on no address, after =") << QStringList{"--listen=nowhere"} << listen;
        QTest::newRow("listen without a value") << QStringList{"--listen"} << listen;
        QTest::newRow("no connections") << QStringList{"--max-connections", "0"}
                                        << "--max-connections needs a whole number of connections above 0";
        QTest::newRow("no connections, after =")
            << QStringList{"--max-connections=0"} << "--max-connections needs a whole number of connections above 0";
        QTest::newRow("no threads") << QStringList{"--threads", "0"} << "--threads needs a whole number of threads from 1 to 256";
        QTest::newRow("too many threads") << QStringList{"--threads=257"}
                                          << "--threads needs a whole number of threads from 1 to 256";
        QTest::newRow("negative delay") << QStringList{"--delay-ms=-1"} << "--delay-ms needs a whole number of milliseconds";
        QTest::newRow("reply without a text") << QStringList{"--jsonl", "--reply"} << "--reply needs a text";
        QTest::newRow("mode with a value") << QStringList{"--jsonl=1"} << "--jsonl takes no value";
        QTest::newRow("unknown option") << QStringList{"--bogus=1"} << "unknown option '--bogus'";
        QTest::newRow("-v, which is not the version") << QStringList{"-v"} << "unknown option '-v'";
        QTest::newRow("argument") << QStringList{"--", "--jsonl"} << "unexpected argument '--jsonl'";
        QTest::newRow("two modes") << QStringList{"--close-without-reply", "--no-reply"}
                                   << "--close-without-reply and --no-reply exclude each other";
        QTest::newRow("too many frames") << QStringList{"--exit-after", "99999999999"}
                                         << "--exit-after needs a whole number of frames from 1 to 2147483647";
        QTest::newRow("fewer connections than threads")
            << QStringList{"--max-connections", "1", "--threads", "4"}
            << "--max-connections 1 is fewer than --threads 4: each thread holds one connection at least";
    }

    void referenceReceiverBadUsageExitsWithTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = run(QStringLiteral(IPND_RECEIVER), arguments);
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err, "ipnd-receiver: " + error + "\nTry 'ipnd-receiver --help'.\n");
        QVERIFY(result.out.isEmpty());
    }

    // A port that another socket holds cannot be listened on, on one thread or on several: said,
    // with exit status 2.
    void referenceReceiverThatCannotListenExitsWithTwo_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("one thread") << "1";
        QTest::newRow("four threads") << "4";
    }

    void referenceReceiverThatCannotListenExitsWithTwo()
    {
        QFETCH(QString, threads);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString listen = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
        const Run result = run(QStringLiteral(IPND_RECEIVER), {"--listen", listen, "--threads", threads});
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err,
                 QStringLiteral("ipnd-receiver: cannot listen on %1: The bound address is already in use\n").arg(listen));
        QVERIFY(result.out.isEmpty());
    }

    void referenceReceiverShowsItsVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("-V") << "-V";
        QTest::newRow("--version") << "--version";
        QTest::newRow("with other options") << "--jsonl --version";
    }

    void referenceReceiverShowsItsVersion()
    {
        QFETCH(QString, option);
        const Run result = run(QStringLiteral(IPND_RECEIVER), option.split(u' '));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^ipnd-receiver \\d+\\.\\d+\\.\\d+")).match(result.out.first()).hasMatch(),
                 qPrintable(result.out.first()));
        QVERIFY(result.err.isEmpty());
    }

    // The help fits a terminal of 80 columns and lists every option, as the man page made from it
    // does.
    void referenceReceiverHelpFits80Columns()
    {
        const Run help = run(QStringLiteral(IPND_RECEIVER), {"--help"});
        QCOMPARE(help.status, 0);
        for (const QString &line : help.out)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        QCOMPARE(run(QStringLiteral(IPND_RECEIVER), {"-h"}).out, help.out);
        const QString text = help.out.join(u'\n');
        for (const char *option :
             {"-h, --help", "-V, --version", "--listen ADDRESS:PORT", "--reply TEXT", "--reject-reply TEXT",
              "--close-without-reply", "--no-reply", "--delay-ms N", "--reply-in-pieces", "--jsonl", "--frame-timeout-ms N",
              "--exit-after N", "--max-connections N", "--threads N", "--tls-cert FILE", "--tls-key FILE", "--tls-ca FILE"})
            QVERIFY2(text.contains(QStringLiteral("\n  ") + QLatin1String(option) + QStringLiteral("  ")), option);
    }

    // It says where it listens in the form --listen takes, [::1]:PORT for IPv6, and serves there.
    void referenceReceiverListensOnIpv6Loopback_data()
    {
        QTest::addColumn<QStringList>("threads");
        QTest::newRow("one thread") << QStringList{};
        QTest::newRow("two threads") << QStringList{"--threads", "2"};
    }

    void referenceReceiverListensOnIpv6Loopback()
    {
        QFETCH(QStringList, threads);
        if (QTcpServer probe; !probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
        ReceiverProcess receiver(threads + QStringList{"--exit-after", "1"}, {"--listen", "[::1]:0"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHostIPv6, receiver.port().toUShort());
        QVERIFY2(sender.waitForConnected(5000), "no connection to [::1]");
        const quint16 port = sender.localPort();
        sender.write(TestFrames::Min().toLatin1());
        QByteArray reply;
        QTRY_COMPARE_WITH_TIMEOUT((reply += sender.readAll()), QByteArray("ACK"), 10000);
        QVERIFY2(receiver.waitForExit(10000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.verdicts(),
                 QStringList{QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=::1 peer_port=%1").arg(port)});
        QCOMPARE(receiver.errorOutput(),
                 QStringLiteral("ipnd-receiver: listening on [::1]:%1\n"
                                "ipnd-receiver: Summary: frames 1, accepted 1, rejected 0, empty connections 0\n")
                     .arg(receiver.port()));
    }

    // Values as the next argument or after '=', the listen address among them.
    void referenceReceiverTakesValuesEitherWay_data()
    {
        QTest::addColumn<QStringList>("listen");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("next argument") << QStringList{"--listen", "127.0.0.1:0"}
                                       << QStringList{"--reply", "HELLO", "--exit-after", "1"};
        QTest::newRow("after =") << QStringList{"--listen=127.0.0.1:0"} << QStringList{"--reply=HELLO", "--exit-after=1"};
    }

    void referenceReceiverTakesValuesEitherWay()
    {
        QFETCH(QStringList, listen);
        QFETCH(QStringList, options);
        ReceiverProcess receiver(options, listen);
        // Port 0 has the system choose a free port. An empty port() means that none came to be
        // known, and the error output is shown to say why.
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port()));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QStringLiteral("Reply: ")).size(), 1);
        QVERIFY2(result.out.filter(QStringLiteral("Reply: ")).first().startsWith(QStringLiteral("Reply: HELLO (round trip")),
                 qPrintable(result.out.join(u'\n')));
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
    }

    void referenceReceiverRejectsBadFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("later"); // written a moment after the frame
        QTest::addColumn<QString>("verdict"); // %1 for the sender's port
        QByteArray fields52 = "3", fields54 = "3";
        for (int i = 1; i < 52; ++i)
            fields52 += "|x";
        for (int i = 1; i < 54; ++i)
            fields54 += "|x";
        QTest::newRow("52 fields") << "0420103" + fields52 << QByteArray()
                                   << "rejected code=042 length=103 bytes=110 fields=52 peer=127.0.0.1 peer_port=%1 "
                                      "reason=\"body has 52 fields, not 53\"";
        QTest::newRow("54 fields") << "0420107" + fields54 << QByteArray()
                                   << "rejected code=042 length=107 bytes=114 fields=54 peer=127.0.0.1 peer_port=%1 "
                                      "reason=\"body has 54 fields, not 53\"";
        QTest::newRow("code not digits") << QByteArray("X890304") + TestFrames::Standard().mid(7).toLatin1() << QByteArray()
                                         << "rejected code=X89 length=-1 bytes=311 fields=0 peer=127.0.0.1 peer_port=%1 "
                                            "reason=\"frame code is not three digits\"";
        QTest::newRow("length too large")
            << QByteArray("0890400") + TestFrames::Standard().mid(7).toLatin1() << QByteArray()
            << "rejected code=089 length=400 bytes=311 fields=0 peer=127.0.0.1 peer_port=%1 reason=\"body "
               "shorter than its length: 304 of 400 bytes\"";
        QTest::newRow("length too small")
            << QByteArray("0890300") + TestFrames::Standard().mid(7).toLatin1() << QByteArray()
            << "rejected code=089 length=300 bytes=307 fields=51 peer=127.0.0.1 peer_port=%1 reason=\"4 bytes after the body\"";
        QTest::newRow("control characters in the code")
            << QByteArray("\x1b\0\r", 3) << QByteArray()
            << "rejected code=\\x1b\\x00\\r length=-1 bytes=3 fields=0 peer=127.0.0.1 peer_port=%1 "
               "reason=\"frame code is not three digits\"";
        QTest::newRow("header cut short") << QByteArray("08901") << QByteArray()
                                          << "rejected code=089 length=-1 bytes=5 fields=0 peer=127.0.0.1 peer_port=%1 "
                                             "reason=\"header cut short: 5 of 7 bytes\"";
        // What follows the body is counted whole, also when it comes in a later write or past
        // the longest frame the receiver keeps.
        const QByteArray body = TestFrames::Standard().mid(7).toLatin1();
        QTest::newRow("length too small, the rest later")
            << "0890292" + body.left(293) << body.mid(293)
            << QString("rejected code=089 length=292 bytes=299 fields=" + QString::number(body.left(292).count('|') + 1)
                       + " peer=127.0.0.1 peer_port=%1 reason=\"12 bytes after the body\"");
        QByteArray longest = "3";
        for (int i = 1; i < 53; ++i)
            longest += "|x";
        longest += QByteArray(9999 - longest.size(), 'y');
        QTest::newRow("past the longest frame") << "0899999" + longest + "123456" << QByteArray("789012")
                                                << "rejected code=089 length=9999 bytes=10006 fields=53 peer=127.0.0.1 "
                                                   "peer_port=%1 reason=\"12 bytes after the body\"";
    }

    void referenceReceiverRejectsBadFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, later);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({"--frame-timeout-ms", "300"});
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(sender.waitForConnected(5000));
        const quint16 port = sender.localPort(); // the socket forgets it once closed
        sender.write(frame);
        if (!later.isEmpty()) {
            QVERIFY(sender.waitForBytesWritten(5000));
            QTest::qWait(20);
            sender.write(later);
        }
        QTRY_COMPARE(receiver.verdicts(), QStringList({verdict.arg(port)}));
        QTRY_COMPARE(sender.state(), QAbstractSocket::UnconnectedState);
    }

    void referenceReceiverJsonLinesAndCleanStop()
    {
        ReceiverProcess receiver({"--jsonl"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("noadd"), receiver.port())).status, 0);
        QTRY_COMPARE(receiver.verdicts().size(), 1);
        QCOMPARE(anyPeerPort(receiver.verdicts()),
                 QStringList({"{\"bytes\":164,\"code\":\"001\",\"fields\":53,\"length\":157,\"peer\":\"127.0.0.1\","
                              "\"peer_port\":PORT,\"reason\":\"\",\"verdict\":\"accepted\"}"}));
        const auto [status, err] = receiver.stop(SIGTERM);
        QCOMPARE(status, 0);
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 1, accepted 1, rejected 0")), qPrintable(err));
    }

    // A port probe is no frame: it is not counted and does not end a receiver that stops after
    // one frame.
    void referenceReceiverTakesAPortProbeForNoFrame()
    {
        ReceiverProcess receiver({"--exit-after", "1"});
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(probe.waitForConnected(5000));
        const QString probed = QStringLiteral("empty connection peer=127.0.0.1 peer_port=%1").arg(probe.localPort());
        probe.disconnectFromHost();
        QTRY_COMPARE(receiver.verdicts(), QStringList({probed}));
        QCOMPARE(testgen(sendArguments(QStringLiteral("min"), receiver.port())).status, 0);
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(receiver.verdicts().size(), 2);
        QCOMPARE(receiver.verdicts().first(), probed);
        QCOMPARE(anyPeerPort(receiver.verdicts().mid(1)),
                 QStringList({"accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=PORT"}));
        const QString err = receiver.errorOutput();
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 1, accepted 1, rejected 0, empty connections 1")),
                 qPrintable(err));
    }

    // With no descriptor free it waits for a connection to close instead of failing to accept
    // over and over, serves the connections it holds meanwhile, and says so once.
    void referenceReceiverOutOfDescriptorsWaitsForAClose()
    {
        ReceiverProcess receiver({"--frame-timeout-ms", "600000"});
        const auto pid = pid_t(receiver.process().processId());
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        QVERIFY(open > 0);
        rlimit limit{};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        // Room for a few connections and what the receiver keeps free for itself.
        limit.rlim_cur = rlim_t(open + 4);
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        // It takes the first few; the others wait in the listen queue.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        std::vector<quint16> idlePorts; // the sockets forget them once closed
        for (int i = 0; i < 6; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
            QVERIFY(idle.back()->waitForConnected(5000));
            idlePorts.push_back(idle.back()->localPort());
        }
        const QString notice =
            QStringLiteral("ipnd-receiver: no file descriptor free for a new connection; new connections wait until one closes");
        QTRY_VERIFY_WITH_TIMEOUT(receiver.errorOutput().contains(notice), 10000);

        QByteArray heldReply;
        idle.front()->write(TestFrames::Min().toLatin1());
        QTRY_COMPARE((heldReply += idle.front()->readAll()), QByteArray("ACK"));

        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(late.waitForConnected(5000));
        const quint16 latePort = late.localPort();
        late.write(TestFrames::Standard().toLatin1());
        for (const auto &socket : idle)
            socket->disconnectFromHost();
        QByteArray lateReply;
        QTRY_COMPARE_WITH_TIMEOUT((lateReply += late.readAll()), QByteArray("ACK"), 10000);

        QTRY_COMPARE(receiver.verdicts().size(), 7);
        QCOMPARE(receiver.verdicts().first(),
                 QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=%1")
                     .arg(idlePorts.front()));
        // The connections let in by the closes end in the order the event loop hears of them.
        QStringList lateOnes = receiver.verdicts().mid(1);
        QStringList expected{
            QStringLiteral("accepted code=089 length=304 bytes=311 fields=53 peer=127.0.0.1 peer_port=%1").arg(latePort)};
        for (size_t i = 1; i < idlePorts.size(); ++i)
            expected.append(QStringLiteral("empty connection peer=127.0.0.1 peer_port=%1").arg(idlePorts[i]));
        lateOnes.sort();
        expected.sort();
        QCOMPARE(lateOnes, expected);
        // Once, though it ran out again each time a close let one more connection in.
        QCOMPARE(receiver.errorOutput().count(notice), 1);
    }
};

// A QCoreApplication is made, as the sockets and the QTRY macros need an event loop; a GUI is not
// needed.
QTEST_GUILESS_MAIN(tst_ReceiverProcess)
#include "tst_receiverprocess.moc"
