// The headless commands send, replay and check, run as processes against ipnd-receiver and
// against receivers of the test's own, all on 127.0.0.1.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Programs;

class tst_HeadlessCommands : public QObject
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
        // Forty letters and no digit, the subject for the row that runs into the match limit.
        const QString aaa(40, u'a');
        QTest::newRow("a plain pattern") << "ACK"
                                         << "A.K"
                                         << "answered"
                                         << "";
        // Anything put after the pattern on the same line to anchor it would be swallowed by the
        // comment, and the match would then fail or go unanchored.
        QTest::newRow("a comment") << "ACK"
                                   << "(?x) ACK  # the receiver's accept"
                                   << "answered"
                                   << "";
        // The quote is left open, so an anchor appended to the pattern would be taken as literal
        // text and ACK would no longer match.
        QTest::newRow("quoted to the end") << "ACK"
                                           << "\\QACK"
                                           << "answered"
                                           << "";
        // The first alternative already matches at the start of the reply but leaves " OK" over.
        // The reply is accepted only if the engine goes on to the second alternative to cover the
        // whole text.
        QTest::newRow("the longer alternative") << "ACK OK"
                                                << "ACK|ACK OK"
                                                << "answered"
                                                << "";
        QTest::newRow("a prefix is not the whole reply") << "ACK OK"
                                                         << "ACK"
                                                         << "mismatch"
                                                         << "Event: Reply does not match ACK: ACK OK";
        // The pattern covers three characters and the reply has four, the last a control
        // character. The event line has to show it as a visible backslash sequence, not as the raw
        // byte.
        QTest::newRow("a control character, escaped") << "ACK\x01"
                                                      << "A.K"
                                                      << "mismatch"
                                                      << "Event: Reply does not match A.K: ACK\\x01";
        // The nested repeats can split forty letters in about 2 to the power 39 ways, and each
        // fails for want of a digit, so the engine stops at its limit. That is neither a match nor
        // a mismatch, hence a verdict of its own.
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

    void reportsOfFramesNotAnsweredAndNotSent()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        ReceiverProcess receiver({"--no-reply"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("min"), receiver.port())
                         + QStringList{"--reply-timeout", "0.3", "--results", results, "--junit", junit})
                     .status,
                 1);
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(lines.readLine()).object();
        QCOMPARE(object.value(QLatin1String("verdict")).toString(), QStringLiteral("not-answered"));
        QVERIFY(object.value(QLatin1String("reply")).isNull());
        // The frame's code and the length that its header states.
        QCOMPARE(object.value(QLatin1String("code")).toString(), QStringLiteral("099"));
        QCOMPARE(object.value(QLatin1String("length")).toInt(), 113);
        QFile report(junit);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray xml = report.readAll();
        QVERIFY(xml.contains("<failure message=\"frame not answered\""));
        // The test case took the time it waited for its reply.
        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("<testcase name=\"min 1\" classname=\"[^\"]*\" time=\"([0-9.]+)\""))
                .match(QString::fromUtf8(xml));
        QVERIFY2(time.hasMatch(), xml.constData());
        QVERIFY2(time.captured(1).toDouble() >= 0.3, qPrintable(time.captured(1)));
    }

    // A failed exchange's JUnit failure holds the lines that the log said while it lasted, with
    // its reply where it came and the verdict on the reply among them; not the line of its offer
    // itself, nor what the replay says of a record that was not sent.
    void failureHoldsTheExchangesOwnLines_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("failure");
        QTest::newRow("a reply that does not match")
            << false
            << QStringList{"Event: Connected", "RSFP: Data Sent: 3|42|record 00000", "Event: <127.0.0.1> Data Pkt Rxd",
                           "Reply: NAK", "Event: Reply does not match ACK: NAK"};
        QTest::newRow("a record not sent") << true << QStringList{"Event: Connect failed: Connection refused, frame not sent"};
    }

    void failureHoldsTheExchangesOwnLines()
    {
        QFETCH(bool, refused);
        QFETCH(QStringList, failure);
        QTemporaryDir dir;
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        ReceiverProcess receiver({"--reply", "NAK"});
        const QString port = refused ? QString::number(TestReceiver::closedPort()) : receiver.port();
        const Run result = testgen({"replay", writeRecords(dir, 1), "--period", "0", "--address", "127.0.0.1", "--port", port,
                                    "--expect", "ACK", "--junit", junit});
        QCOMPARE(result.status, 1);
        QFile file(junit);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QStringList failures;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("failure"))
                failures.append(xml.readElementText());
        }
        QVERIFY2(!failures.isEmpty(), "the report holds no failure");
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "), QRegularExpression::MultilineOption);
        QCOMPARE(failures.first().remove(time).split(u'\n'), failure);
    }

    // Each result's local_port is the peer_port of one verdict of the receiver and the other way
    // round: a run's results and the receiver's verdicts join one to one, in either form.
    void resultsJoinTheReceiversVerdictsByPort_data()
    {
        QTest::addColumn<QStringList>("verdictForm");
        QTest::newRow("text verdicts") << QStringList{};
        QTest::newRow("JSON lines") << QStringList{"--jsonl"};
    }

    void resultsJoinTheReceiversVerdictsByPort()
    {
        QFETCH(QStringList, verdictForm);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        ReceiverProcess receiver(verdictForm + QStringList{"--exit-after", "5"});
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.port())
                                   + QStringList{"--count", "5", "--connections", "2", "--results", results});
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after the five frames");
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QList<int> localPorts;
        for (const QByteArray &line : lines.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonValue port = QJsonDocument::fromJson(line).object().value(QLatin1String("local_port"));
            QVERIFY2(port.isDouble(), line.constData());
            localPorts.append(port.toInt());
        }
        QList<int> peerPorts;
        for (const QString &verdict : receiver.verdicts()) {
            QVERIFY2(peerPort(verdict) != 0, qPrintable(verdict));
            peerPorts.append(peerPort(verdict));
        }
        std::sort(localPorts.begin(), localPorts.end());
        std::sort(peerPorts.begin(), peerPorts.end());
        QCOMPARE(localPorts, peerPorts);
        QCOMPARE(QSet<int>(localPorts.cbegin(), localPorts.cend()).size(), 5);
    }

    void logFileKeepsEveryLogLine()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("run.log"));
        ReceiverProcess receiver;
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--log-file", logFile});
        QCOMPARE(result.status, 0);
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList kept = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Date, time and one blank at the start of the line. The same expression first proves that
        // the stamp is there and then strips it, so what remains can be compared with the output.
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList messages;
        // The line is taken by value because remove changes it in place.
        for (QString line : kept) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            messages.append(line.remove(stamp));
        }
        // The log holds the TCP and Event lines in the order of the output. Replies, the round
        // trip line and the summary go to the output alone, so they are filtered out before
        // comparing.
        QCOMPARE(messages, result.out.filter(QRegularExpression(QStringLiteral("^(TCP|Event)"))));

        // A directory cannot be opened for writing, whoever runs the test, which makes it a
        // dependable path for the failure.
        const Run refused =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--log-file", dir.path()});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.startsWith(QStringLiteral("ipnd-testgen: --log-file: cannot open the log file")),
                 qPrintable(refused.err));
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

    void dataFileReadErrorExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("summary");
        // On Linux this file can be opened, but offset 0 of a process's memory is not mapped, so
        // the first read fails with EIO.
        QTest::newRow("check") << QStringList{"check", "/proc/self/mem"}
                               << "Summary: lines 0, frames that would be sent 0, refused lines 0, records not sent 0, "
                                  "lines in no record sent 0";
    }

    void dataFileReadErrorExitsWithTwo()
    {
        // The file opens, but reading its first byte fails.
        QFETCH(QStringList, arguments);
        QFETCH(QString, summary);
        const Run result = testgen(arguments);
        QCOMPARE(result.status, 2);
        // The system's own text for EIO is asked for instead of being spelled out, so the
        // comparison does not hang on its wording. The summary must still come after the error,
        // with all its counts at zero.
        QCOMPARE(result.out, QStringList({"SFIP: Data file read error: " + qt_error_string(EIO), summary}));
    }

    void unansweredFramesFailTheRun_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        // Two ways to get no answer: the receiver ends the connection, or keeps it open and says
        // nothing. Both must be counted as unanswered, not as unsent.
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

    // The output goes away in the middle of a long run: a closed pipe ends the run at once with
    // the status of a process ended by SIGPIPE, a full device with 2.
    void outputThatCannotBeWrittenEndsTheRun_data()
    {
        QTest::addColumn<bool>("closedPipe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // 141 is 128 + 13, the number of SIGPIPE, which is how a shell reports a process ended by
        // that signal. Nothing is expected on standard error.
        QTest::newRow("closed pipe") << true << 141 << "";
        QTest::newRow("full device") << false << 2 << "ipnd-testgen: cannot write the output: No space left on device\n";
    }

    void outputThatCannotBeWrittenEndsTheRun()
    {
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        QFETCH(QString, error);
        TestReceiver receiver;
        // Far more frames than can be sent in the time allowed, so the run can end early only
        // because its output failed.
        const int count = 1000000;
        const QStringList arguments = QStringList{QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", QString::number(count)};
        QProcess process;
        // The spy is connected before the process starts, so that even a very quick end is not
        // missed.
        QSignalSpy finished(&process, &QProcess::finished);
        if (closedPipe) {
            // As a user would: the reader takes the first line and leaves.
            process.start(QStringLiteral("bash"),
                          QStringList{"-c", "\"$@\" | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"", "bash"}
                              + arguments);
        } else {
            // Writes to this device fail with "No space left on device", as on a full disk, while
            // opening it succeeds.
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
            process.start(arguments.first(), arguments.mid(1));
        }
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // In the pipe case the process started is bash, whose own exit code says nothing about the
        // sender. PIPESTATUS[0] is the sender's status, and the script prints it.
        if (closedPipe)
            QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), QStringLiteral("status %1\n").arg(status));
        else
            QCOMPARE(process.exitCode(), status);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
        // Under 100000 connections of the million asked for shows that the sending stopped with
        // the output and did not run on unseen.
        QVERIFY2(receiver.connectionCount() < count / 10, qPrintable(QString::number(receiver.connectionCount())));
    }

    void stopSignalEndsTheRunWithTheSummary_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("command");
        // Time-out and period are both 600 seconds, so that the signal finds the program waiting
        // and the end cannot come from the wait running out.
        const QStringList send = {"send", "min", "--count", "5", "--reply-timeout", "600"};
        const QStringList replay = {"replay", "records.dat", "--period", "600"};
        QTest::newRow("SIGINT while send waits for a reply") << int(SIGINT) << send;
        QTest::newRow("SIGTERM while send waits for a reply") << int(SIGTERM) << send;
        QTest::newRow("SIGHUP while send waits for a reply") << int(SIGHUP) << send;
        QTest::newRow("SIGTERM between replay cycles") << int(SIGTERM) << replay;
    }

    void stopSignalEndsTheRunWithTheSummary()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, command);
        const bool replay = command.first() == QLatin1String("replay");
        TestReceiver receiver(replay ? TestReceiver::Behaviour::Reply : TestReceiver::Behaviour::NeverReply);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("records.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0010101"
                   "3|41|alpha one\n"
                   "0020101"
                   "3|42|beta two\n"); // two records of one part
        file.close();
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      command + QStringList{"--address", "127.0.0.1", "--port", receiver.portText(), "--junit", "report.xml"});
        QVERIFY(receiver.waitForFrames(1, 10000));
        QByteArray output;
        if (replay) // stopped in the pause after the first cycle
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("Reply: ACK"), 10000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        output += process.readAllStandardOutput();
        const QStringList out = QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(out.last().startsWith(replay ? QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0")
                                              : QStringLiteral("Summary: frames sent 1, replies 0, frames not sent 0, "
                                                               "refused lines 0, frames not answered 1"))
                     && out.last().endsWith(QStringLiteral(", run ended: stopped")),
                 qPrintable(out.last()));
        QCOMPARE(receiver.connectionCount(), 1);
        QTRY_VERIFY(receiver.openConnections().isEmpty());

        // The report is written all the same, with the one frame offered.
        QFile report(dir.filePath(QStringLiteral("report.xml")));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&report);
        QStringList cases;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("testsuites")
                && xml.name() != QLatin1String("testsuite"))
                cases.append(xml.name().toString() + u' ' + xml.attributes().value(QLatin1String("name")).toString()
                             + xml.attributes().value(QLatin1String("message")).toString());
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(cases,
                 replay ? QStringList({"testcase record 1 (line 1)"})
                        : QStringList({"testcase min 1", "failure frame not answered"}));
    }

    void stopSignalEndsALoadRun()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "10", "--connections", "2", "--reply-timeout", "600"});
        // Stopped while both connections wait for their replies.
        QVERIFY(receiver.waitForFrames(2, 10000));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        const QStringList out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 2, run ended: stopped"));
        QCOMPARE(receiver.connectionCount(), 2);
        QTRY_VERIFY(receiver.openConnections().isEmpty());
    }

    // On a terminal each line shows as it happens, not once its exchange is over.
    void linesShowAtOnceOnATerminal()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        // The two ends of a pseudo-terminal: the test reads from the first, and the program gets
        // the second as its standard output.
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // This runs in the child before the program is loaded and puts the terminal in place of
        // the pipe that QProcess set up. The parent's copy of that end can be closed once the
        // child has been started.
        process.setChildProcessModifier([side] { ::dup2(side, STDOUT_FILENO); });
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"});
        ::close(side);
        QByteArray shown;
        // The outcome is kept and checked further down, so that the program is stopped and the
        // terminal closed even when the line did not show. With no reply coming for 600 seconds,
        // only output passed on at once can be seen within the 10 seconds.
        const bool connectedShown = QTest::qWaitFor(
            [&] {
                char bytes[4096];
                // The terminal is set not to block, so read returns -1 once nothing is waiting,
                // and the loop ends until the next poll.
                for (ssize_t got; (got = ::read(terminal, bytes, sizeof bytes)) > 0;)
                    shown.append(bytes, got);
                return shown.contains("Event: Connected");
            },
            10000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the run went on");
        ::close(terminal);
        QVERIFY2(connectedShown, shown.constData());
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
    }

    void repliesCannotForgeOutputLines()
    {
        TestReceiver receiver;
        // A line break followed by something that looks like a summary, then a NUL, a terminal
        // control sequence, a delete character and a tab.
        static const char reply[] = "ACK\r\n12:00:00 Summary: frames sent 9\0tail\x1b[2J\x7f\t";
        // The length is taken from the array, less the closing NUL. Measured as a C string, the
        // text would end at the NUL in its middle.
        receiver.setReply(QByteArray(reply, sizeof reply - 1));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText()));
        QCOMPARE(result.status, 0);
        const QStringList replies = result.out.filter(QStringLiteral("Reply: "));
        QCOMPARE(replies.size(), 1);
        // Line breaks and the tab appear as \r, \n and \t, the other control characters as two hex
        // digits, so the whole reply stays on one line.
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
        const Run result =
            run(QStringLiteral("bash"), QStringList{"-c", "ulimit -n 60 && exec \"$@\"", "bash"} + arguments, 60000);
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

    void replayOverFourConnectionsPutsEveryFrameOnTheWireOnce()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 60);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        QCOMPARE(listed.size(), 60);
        TestReceiver receiver;
        const Run replay = testgen(
            {"replay", dataFile, "--period", "0", "--connections", "4", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(replay.status, 0);
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        QCOMPARE(replay.out.filter(QRegularExpression(QStringLiteral("^RSFP: Data Sent: "))).size(), 60);
        QVERIFY2(isRoundTripLine(replay.out.at(replay.out.size() - 2)), qPrintable(replay.out.join(u'\n')));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 60, replies 60, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 60, run ended: end of file"));
    }

    // The receiver goes away while every connection waits for its reply, so that no connection is
    // half made when it goes; the records offered meanwhile are held and go, each once, over
    // whichever connections are free once it is back.
    void heldRecordsGoOnceOverTheConnectionsFreeLater()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 40);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        // While the receiver is away, a socket bound to its port and not listening refuses the
        // connections and keeps the port this test's (from a connection that would answer
        // itself, say); the receiver's listening sockets share the port with it.
        const auto portSocket = [](quint16 port, bool listening) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || (listening && ::listen(fd, 64) != 0)) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        const int keeper = portSocket(0, false);
        QVERIFY(keeper >= 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(::getsockname(keeper, reinterpret_cast<sockaddr *>(&bound), &length), 0);
        const quint16 port = ntohs(bound.sin_port);
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        receiver.close();
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      {"replay", dataFile, "--period", "0.01", "--packets", "100000", "--connections", "4", "--address",
                       "127.0.0.1", "--port", QString::number(port)});
        QVERIFY(receiver.waitForFrames(4, 10000));
        receiver.close();
        for (QTcpSocket *socket : receiver.openConnections())
            socket->write("ACK");
        QByteArray out;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += process.readAllStandardOutput();
                         return out.count("RSFP: Data Held: ") >= 4;
                     },
                     20000),
                 out.constData());
        receiver.setBehaviour(TestReceiver::Behaviour::Reply);
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QVERIFY2(finished.wait(30000), "the replay went on");
        ::close(keeper);
        out += process.readAllStandardOutput();

        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        const QString text = QString::fromLocal8Bit(out);
        QCOMPARE(text.count(QStringLiteral("RSFP: Data Sent: ")), 40);
        const auto held = text.count(QStringLiteral("RSFP: Data Held: "));
        QVERIFY2(text.trimmed().endsWith(QStringLiteral(", send attempts failed %1, run ended: end of file").arg(held)),
                 qPrintable(text.section(u'\n', -2)));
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
        // Only the first connection is cut off; the 19 after it are served as usual.
        receiver.closeNextConnections(1);
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.portText())
                                   + QStringList{"--count", "20", "--reply-timeout", "1"} + load);
        QCOMPARE(result.status, 1);
        // The first connection ends before its frame is written, or after it without a reply.
        static const QRegularExpression summary(
            QStringLiteral("^Summary: frames sent (\\d+), replies 19, frames not sent (\\d+), refused lines 0"));
        const QRegularExpressionMatch counts = summary.match(result.out.last());
        QVERIFY2(counts.hasMatch(), qPrintable(result.out.join(u'\n')));
        // The lost frame falls on one side or the other, 20 and 0 or 19 and 1, but the two counts
        // together must give all 20.
        QCOMPARE(counts.captured(1).toInt() + counts.captured(2).toInt(), 20);
        // The receiver's own tally agrees with the replies: 19 whole frames, none from the
        // connection that was cut off.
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
        // The run is allowed 30 seconds below, well short of the 100 seconds between starts at
        // this rate.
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
        // With 20 frames for 500 links, most links get nothing to send; their waiting must not
        // disturb the pacing.
        QTest::newRow("500 idle links on two threads") << QStringList{"--connections", "500", "--threads", "2"};
    }

    void rateSpacesTheStarts()
    {
        QFETCH(QStringList, links);
        TestReceiver receiver;
        QElapsedTimer elapsed;
        // The clock starts before the process does, so the measured time includes its start-up.
        // That can only lengthen it, and the lower bound still holds.
        elapsed.start();
        const Run result =
            testgen(sendArguments("min", receiver.portText()) + QStringList{"--count", "20", "--rate", "100"} + links);
        // 20 starts at 100 a second span 0.19 s at the least; only the lower bound is the rate's.
        QVERIFY2(elapsed.elapsed() >= 190, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.connectionCount(), 20);
        // A paced run adds one line before the two usual closing ones, so the rate is third from
        // the end, then the round trip line, then the summary.
        const QString rate = result.out.at(result.out.size() - 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^Rate: 100/s asked, \\d+(\\.\\d)?/s held$")).match(rate).hasMatch(),
                 qPrintable(rate));
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 2)), qPrintable(result.out.at(result.out.size() - 2)));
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
                 QStringList(2, QStringLiteral("Event: Connect failed: no connection after 1 seconds, frame not sent")));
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

// A main function with an event loop but no display, so the tests also run where there is no
// screen. The class is declared in this source file, so the generated moc code has to be included
// after it.
QTEST_GUILESS_MAIN(tst_HeadlessCommands)
#include "tst_headlesscommands.moc"
